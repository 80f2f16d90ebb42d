// What is uncommitted in a project, told in a few hundred characters for an
// agent: the changed files with their line counts and the functions or
// classes each change touches, or one file's diff hunks. The symbols come
// from the caller's project map through a lookup; no file is parsed here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace qv::git {

namespace fs = std::filesystem;

inline constexpr std::string_view kNotAGitRepository = "Not a git repository";
inline constexpr std::string_view kOutsideProject = "That path is outside the project";

// Files listed at most, symbols named for a new file at most, and lines shown
// of an untracked file at most.
inline constexpr size_t kSummaryMaxFiles = 60;
inline constexpr size_t kSummaryMaxNewSymbols = 8;
inline constexpr size_t kSummaryMaxNewLines = 400;

// An untracked file larger than this is not read to be shown.
inline constexpr uint64_t kSummaryMaxNewFileBytes = 64ull << 20;

struct SummarySymbol {
  std::string name;
  std::string kind;
  uint64_t line = 0;  // first line, 1-based
  uint64_t end = 0;   // last line, inclusive
  bool exported = false;
};

// What the caller's map knows of one changed file.
struct SummaryFile {
  std::vector<SummarySymbol> symbols;  // in the file's order
  bool broken = false;                 // the file's health is "broken"
};

// The mapped file whose id is the given project-relative path; none when the
// map has no such file.
using SummaryLookup = std::function<std::optional<SummaryFile>(const std::string& id)>;

struct ChangeSummary {
  std::string text;
  uint64_t base = 0;  // tokens the agent would otherwise have read
};

// Without a path: every changed file under `root`. With a path (relative to
// `root`, or absolute): that file's hunks with two lines of context, or the
// first lines of an untracked file. Fails with "Not a git repository", or
// with "That path is outside the project" for a path that leaves the root
// once its links are resolved.
Result<ChangeSummary> change_summary(const fs::path& root, const std::optional<std::string>& path,
                                     const SummaryLookup& lookup);

struct LineRange {
  uint32_t first = 0;
  uint32_t last = 0;
  bool operator==(const LineRange&) const = default;
};

// The new-side line ranges of a zero-context diff, by the path after "+++ b/",
// in the order met. A hunk that only deletes touches the line it follows.
using HunkMap = std::unordered_map<std::string, std::vector<LineRange>>;
HunkMap parse_hunk_ranges(std::string_view diff);

}  // namespace qv::git
