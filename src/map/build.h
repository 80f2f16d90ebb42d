// The map build: walk a project folder, parse its source files (in parallel,
// reusing the parse of every file unchanged since the previous build with the
// same cache) and hand them to the module graph. A plain function of the
// root, the file limit and a cache, so the agent tools server can call it in
// its own process as the desktop application does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "map/languages.h"
#include "map/model.h"

namespace qv {

// Files larger than this are left out of the map.
inline constexpr uint64_t kMaxMappedFileBytes = 1'000'000;

struct ParseCacheEntry {
  ParsedFile parsed;
  int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
  uint64_t size = 0;
  // The file's inode: a file replaced by another of the same size and time
  // (a rename over it) is parsed again.
  uint64_t inode = 0;
  SourceLanguage language = SourceLanguage::kTypeScript;
};

// File id -> the parse of the file as the last build saw it. A build needs
// its cache to itself for its whole run.
using ParseCache = std::unordered_map<std::string, ParseCacheEntry>;

// Never fails: a missing root gives an empty map, unreadable files are left
// out. After the call the cache holds exactly the files of this map.
// `tracked_skipped`, when given, receives the skip-listed folders (ids) that
// were mapped all the same because git tracks files under them.
ProjectMap build_project_map(const std::filesystem::path& root, uint64_t max_files,
                             ParseCache& cache,
                             std::vector<std::string>* tracked_skipped = nullptr);

// The file id of path below root ("" for root itself), or none when path
// does not lie under root (compared by whole components). Within each name
// "%", "\\" and bytes outside well-formed UTF-8 are written as "%XX".
std::optional<std::string> relative_slash_path(const std::filesystem::path& root,
                                               const std::filesystem::path& path);

}  // namespace qv
