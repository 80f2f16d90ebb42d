// The changes of one file as hunks of numbered lines, ready for the page to
// draw: staged, unstaged, an untracked file shown whole, a file of an agent
// worktree against the commit it started from, or two revisions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qv::git {

namespace fs = std::filesystem;

// No answer holds more lines than this; the rest is cut and flagged.
inline constexpr size_t kMaxDiffLines = 6000;

struct DiffLine {
  char t = ' ';  // ' ' context, '+' added, '-' deleted
  std::string text;
  std::optional<uint32_t> old_no;
  std::optional<uint32_t> new_no;
};

struct DiffHunk {
  std::string header;  // git's function context after the closing "@@"
  std::vector<DiffLine> lines;
};

struct FileDiff {
  std::string path;
  bool binary = false;
  bool truncated = false;
  uint32_t adds = 0;
  uint32_t dels = 0;
  std::vector<DiffHunk> hunks;
};

// Reads the output of `git diff` for one file.
FileDiff parse_diff(std::string path, std::string_view output);

// Every line of a text as an added line, up to the cap.
FileDiff whole_file_diff(std::string path, std::string_view text);

json to_json(const FileDiff& d);

// The path inside `base` that a page path names, links resolved (all of
// them with `resolve_last`, else all but the last component, which git
// reads as a link of its own); "That path is outside the project" when it
// leads out of `base`.
Result<fs::path> path_inside(const fs::path& base, const std::string& rel, bool resolve_last);

// The `git_diff` answer for a repository's top folder: `source` is "index",
// "worktree", "untracked", "wt:" and a worktree name, or two commits joined
// by "..". `from` is the old name of a staged rename, whose diff then shows
// only what changed beyond the move.
Result<FileDiff> file_diff(const std::string& top, const std::string& path,
                           const std::string& source,
                           const std::optional<std::string>& from = std::nullopt);

}  // namespace qv::git
