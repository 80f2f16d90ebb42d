// The small helpers that the scan, apply and undo share: where a project's
// runs live, the one way a project-relative path becomes a path on disk, the
// move that never replaces, the organizer's git, and file hashing and
// comparison that read files as streams.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "organizer/ops.h"

namespace qv::organizer {

namespace fs = std::filesystem;

// The application's data folder, "organizer", then the project key of the
// root with its links resolved, where new runs are filed.
fs::path organizer_dir(std::string_view root);

// Every folder that may hold the project's runs: organizer_dir(), then the
// folder of the root's key as given, where earlier versions filed them.
std::vector<fs::path> organizer_dirs(std::string_view root);

// The newest run folder of the project (the greatest name, across
// organizer_dirs(), among the folders holding a regular "journal.json", or
// the "journal.log" of an apply that was cut off), or none.
std::optional<fs::path> latest_run(std::string_view root);

// The project's paths for one apply or undo: the root is resolved once and
// each folder is judged once, so that thousands of operations cost no more
// than their own renames.
//
// Refused with "Unsafe path {rel}": an empty path or the root itself, an
// absolute path, a leading "/" or "\", a drive or share prefix, any ".."
// segment ("\" counts as a separator), a ".git" segment, and a path whose
// folders a link leads outside the root or into a ".git" folder.
class ProjectPaths {
 public:
  // Fails with the system's text when the root cannot be resolved.
  static Result<ProjectPaths> open(std::string_view root);

  // An entry acted on itself (created, moved, binned, untracked): the
  // canonical root joined with the path's segments. A link in the final
  // name is the entry: it is moved as a link, never followed.
  Result<fs::path> entry(std::string_view rel);
  // The same as a plain string: no path object to build, for the thousands
  // of entries of one apply.
  Result<std::string> place(std::string_view rel);

  // A file whose contents are read or written (append, restore): as
  // entry(), and a link in the final name must lead to a place inside the
  // project, which is then the answer, so the link itself stays a link.
  Result<fs::path> contents(std::string_view rel);

  const fs::path& root() const { return root_; }

 private:
  explicit ProjectPaths(fs::path root) : root_(std::move(root)), root_text_(root_.native()) {}
  bool folder_inside(std::string_view folder);

  fs::path root_;
  std::string root_text_;
  std::unordered_map<std::string, bool> folders_;  // judged folders
};

// The same rule for one path: ProjectPaths::open(root), then entry(rel).
Result<fs::path> safe_join(std::string_view root, std::string_view rel);

// The path's segments joined by "/", without empty and "." segments.
std::string normal_rel(std::string_view rel);

// The identity of the entry itself (links not followed), or none.
std::optional<FileIdentity> identity_of(const char* path);
inline std::optional<FileIdentity> identity_of(const fs::path& path) {
  return identity_of(path.c_str());
}

// Moves `source` to `target`, creating the target's missing folders unless
// told they exist. Never replaces: anything at the target fails the move
// with the system's text. Across file systems a regular file or a link is
// copied as it is (mode, owner where allowed, access and modification times;
// a link stays a link) to partial_copy_of(target) (replacing one left by a
// move cut off), flushed, renamed into place, and only then is the source
// deleted: a move cut off at any point leaves the source whole.
Status move_path(const fs::path& source, const fs::path& target, bool make_parents = true);

// move_path into a folder that exists, on plain strings.
Status move_file(const std::string& source, const std::string& target);

// Where move_path builds a copy across file systems before it is whole.
fs::path partial_copy_of(const fs::path& target);

// Writes `text` as the whole file `target` with exactly `mode`: first to
// partial_copy_of(target) (replacing one left by a write cut off), flushed,
// then renamed into place, so a write cut off at any point leaves the
// target as it was. With `replace` false an
// existing target fails the write with the system's text.
Status write_whole(const fs::path& target, std::string_view text, mode_t mode, bool replace);

// True when both entries are regular files with the same mode and bytes, or
// links to the same text.
bool same_entry(const fs::path& a, const fs::path& b);

// git's standard output when git ran in `root` and exited with 0; nothing
// otherwise. Runs through the application's git runner (fixed options,
// repository hooks off).
std::optional<std::string> organizer_git(std::string_view root,
                                         const std::vector<std::string>& args);

// Lower-case hex SHA-256 of a text, and of a file read as a stream without
// following a link in its final name (none when it cannot be read).
std::string sha256_hex(std::string_view text);
std::optional<std::string> file_sha256(const fs::path& file);

// True when both files can be read and hold the same bytes; compared in
// chunks, never read whole.
bool same_file_contents(const fs::path& a, const fs::path& b);

// Full Unicode lower-casing (simple case mapping) of UTF-8 text; bytes that
// are not valid UTF-8 come out as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace qv::organizer
