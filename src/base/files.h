// Files that others read back are replaced whole: written to a sibling
// temporary file, flushed to disk, then renamed over the target, so a reader
// never sees half a file and an interrupted write leaves the old one intact.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace qv {

// The system's text for an errno value.
std::string os_error(int err);

// The same followed by " (os error {n})": how file and process failures
// reach the user.
std::string os_error_text(int err);

// A file's bytes read through one descriptor, with the metadata of that very
// open file (so size and modification time belong to what was read).
struct FileBytes {
  std::string bytes;
  struct stat st {};
};

// Reads the file (links followed), at most `max_bytes` of it; st_size tells
// the whole size. Errors are os_error_text messages.
Result<FileBytes> read_file_and_stat(const std::filesystem::path& file,
                                     size_t max_bytes = std::numeric_limits<size_t>::max());

// True when two stats show the same file with the same size and modification
// time: nothing wrote to it, and it was not replaced, in between.
bool file_unchanged(const struct stat& a, const struct stat& b);

// Whether anything is at `path` itself: a link counts, even one to nothing.
bool lexists(const std::filesystem::path& path);

// The metadata of what `path` leads to (links followed), or of the entry
// itself (`lstat_of`); none when there is nothing to read it from.
std::optional<struct stat> stat_of(const std::filesystem::path& path);
std::optional<struct stat> lstat_of(const std::filesystem::path& path);

// Creates `file` exclusively (never through a link) with exactly `mode`,
// writes `text` and flushes it to disk; a failure removes what was created.
Status write_new_file(const std::filesystem::path& file, std::string_view text, mode_t mode);

// Creates `dir` and its missing parents, each new folder with `mode` (the
// umask narrows it); os_error_text on failure.
Status make_dirs(const std::filesystem::path& dir, mode_t mode = 0777);

struct ReplaceOptions {
  // Mode of the new file; the umask narrows it unless `exact_mode` is set.
  mode_t mode = 0600;
  // Give the file exactly `mode` (an edited file keeps its permission bits).
  bool exact_mode = false;
  // Give the file this owner and group, as far as this user may (else the
  // group alone), before its mode: an edited file stays its owner's.
  std::optional<std::pair<uid_t, gid_t>> owner;
  // Asked once the new text is on disk, right before the rename: false
  // abandons the replace and removes the temporary file.
  std::function<bool()> before_rename;
};

// Appends everything from the descriptor's position to its end to `out`.
// Fails with the system's error text; the descriptor stays open.
Status read_rest(int fd, std::string& out);

// The bytes of a file from `offset` to its end, read through one open file
// (a file that grows meanwhile is read as far as it had grown). Fails with
// the system's error text.
Result<std::string> read_file_bytes(const std::filesystem::path& path, uint64_t offset = 0);

// Owns one file descriptor, closed when the owner lets go of it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_;
};

// Replaces `dest` with `text`. The temporary file has a name of its own for
// every call (overlapping replaces never share one), is created exclusively
// (never through a link) beside the target, and is removed again on failure.
// True when replaced, false when `before_rename` declined; os_error_text
// messages otherwise.
Result<bool> replace_file(const std::filesystem::path& dest, std::string_view text,
                          const ReplaceOptions& options);
Status replace_file(const std::filesystem::path& dest, std::string_view text, mode_t mode = 0600);

// A replace cut short by the end of its process leaves its temporary file
// (the target's name, "." and the writer's process id, "-", a number,
// `suffix`) beside the target. Removes those whose writer no longer runs;
// every replace_file that succeeds calls this.
void remove_stale_temporaries(const std::filesystem::path& target,
                              std::string_view suffix = ".tmp");

// Writes `text` to `backup` with `mode` unless something exists under that
// name already: the first backup keeps the original and is never replaced.
// The text is written aside and linked into place, so a backup is never
// partial. Failures are ignored: a backup never stops the edit it guards.
void write_backup_once(const std::filesystem::path& backup, std::string_view text, mode_t mode);

// Opens a regular file of at most `max_bytes` for reading, as
// read_regular_file does (no link in the final name, no blocking), and
// answers it with its size; the errors are read_regular_bytes's.
Result<std::pair<Fd, uint64_t>> open_regular_file(const std::filesystem::path& path,
                                                  uint64_t max_bytes);

// The contents of a regular file of at most `max_bytes`. Never blocks on a
// FIFO or device and never follows a symbolic link in the final name:
// nothing when the file is missing, is not a regular file (a link, a FIFO, a
// device), is larger than `max_bytes` (also when it grows past it while being
// read) or cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

// A small file of a project that the project's own configuration names:
// read as read_regular_file does (never blocking on a FIFO), and through a
// link in its final name only when the link leads to a file inside `root`.
std::optional<std::string> read_project_config(const std::filesystem::path& root,
                                               const std::filesystem::path& path,
                                               uint64_t max_bytes);

// The same with the reason of a failure: the system's text ("Too many levels
// of symbolic links" for a link, "File too large" past `max_bytes`), or "not
// a regular file".
Result<std::string> read_regular_bytes(const std::filesystem::path& path, uint64_t max_bytes);

// The path with the links of its folder resolved but its own name kept, so
// that /bin/bash and /usr/bin/bash compare equal where /bin links to usr/bin
// while a program still starts under the name it was given (a shell or a
// multi-call program behaves by that name). Unchanged when the folder cannot
// be resolved.
std::filesystem::path resolve_folder_links(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on `file`, created with mode 0600 when
// missing, held until the object goes. Every open of the file is a separate
// holder, so threads of one process exclude each other as processes do.
class FileLock {
 public:
  static Result<FileLock> take(const std::filesystem::path& file);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qv
