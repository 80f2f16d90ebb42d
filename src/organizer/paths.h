// The small helpers that the scan, apply and undo share: where a project's
// runs live, the one way a project-relative path becomes a path on disk, the
// move that never replaces, the organizer's git, and file hashing and
// comparison that read files as streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv::organizer {

namespace fs = std::filesystem;

// The application's data folder, "organizer", then the root's project key.
fs::path organizer_dir(std::string_view root);

// The newest run folder of the project (the greatest name among the folders
// holding a regular "journal.json"), or none.
std::optional<fs::path> latest_run(std::string_view root);

// A path inside the project for `rel`, or "Unsafe path {rel}". Refused: an
// absolute path, a leading "/" or "\", a drive or share prefix, any ".."
// segment ("\" counts as a separator), a ".git" segment, and any path that
// a link along it leads outside the root or into its ".git" folder.
Result<fs::path> safe_join(std::string_view root, std::string_view rel);

// Moves `source` to `target`, creating the target's missing folders. Never
// replaces: anything at the target fails the move with the system's text.
// Across file systems the file is copied (to a target created exclusively)
// and the source then deleted.
Status move_path(const fs::path& source, const fs::path& target);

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
