// Files that others read back are replaced whole: written to a sibling
// temporary file, flushed to disk, then renamed over the target, so a reader
// never sees half a file and an interrupted write leaves the old one intact.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

// The system's text for an errno value.
std::string os_error(int err);

// Replaces `dest` with `text`. The temporary file is created exclusively
// (never through a link) with `mode`, beside the target under a name that
// does not keep the target's extension; it is removed again on failure.
Status replace_file(const std::filesystem::path& dest, std::string_view text, mode_t mode = 0600);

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
