// Project-relative paths as the page sends them, and the project's file list
// as the Code view shows it. Every file command turns a relative path into a
// path on disk through resolve_project_path, the one place that refuses a
// path reaching outside the project, whether by "..", by being absolute, or
// through a link inside the project that leads out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

// The one message for every refused path.
inline constexpr std::string_view kOutsideProject = "That path is outside the project";

// The canonical root with the relative path's segments appended ("\" counts
// as "/"; empty and "." segments are dropped). Refused: any ".." segment, an
// absolute path, and a path whose nearest existing ancestor does not lie in
// the canonical root (compared by whole segments). A path that does not
// exist yet is accepted when its nearest existing ancestor is inside. A root
// that cannot be resolved answers the system's error text.
Result<std::filesystem::path> resolve_project_path(std::string_view root, std::string_view rel);

// The project's regular files below `root`, at most `limit` of them, as
// "/"-separated relative paths sorted byte by byte. The walk honours the
// ignore files (git's only inside a repository, those of the folders above
// the root too), includes hidden names, never enters or lists ".git", and
// does not follow links. The cut at `limit` is made in walk order, before
// sorting. What cannot be read is left out; a missing root gives nothing.
std::vector<std::string> list_project_files(const std::filesystem::path& root, uint64_t limit);

}  // namespace qv
