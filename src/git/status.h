// The state of a project's repository as the Changes view and the status bar
// show it, and the readers of line counts that other git features share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qv::git {

// The mode git gives a submodule's entry (a commit of another repository).
inline constexpr std::string_view kGitlinkMode = "160000";

namespace fs = std::filesystem;

struct ChangedFile {
  std::string path;                 // relative to the repository top, "/" separators
  std::optional<std::string> from;  // original path of a staged rename or copy
  std::string kind;  // modified, added, deleted, renamed, copied, typechange, untracked, conflicted
  std::optional<uint32_t> adds;
  std::optional<uint32_t> dels;
  bool binary = false;
};

struct GitStatus {
  bool git = false;
  bool repo = false;
  std::optional<std::string> top;
  std::optional<std::string> branch;
  std::optional<std::string> head;  // first 7 characters of HEAD's id
  std::optional<std::string> upstream;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  bool merging = false;
  bool identity = true;
  std::vector<ChangedFile> staged;
  std::vector<ChangedFile> unstaged;
  std::vector<ChangedFile> conflicts;
};

// What `status --porcelain=v2 --branch -z` says, before line counts.
struct PorcelainStatus {
  std::optional<std::string> branch;
  std::optional<std::string> head;
  std::optional<std::string> upstream;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  std::vector<ChangedFile> staged;
  std::vector<ChangedFile> unstaged;  // without the untracked files
  std::vector<ChangedFile> conflicts;
  std::vector<std::string> untracked;
  // Of each ordinary, renamed or copied path: "{HEAD id} {index id} {work-tree mode}".
  std::unordered_map<std::string, std::string> ids;
};

PorcelainStatus parse_porcelain_v2(std::string_view output);

struct LineCounts {
  uint32_t adds = 0;
  uint32_t dels = 0;
  bool binary = false;
};
using NumstatMap = std::unordered_map<std::string, LineCounts>;

// Rows of `diff --numstat -z`; a later row for a path replaces an earlier one.
NumstatMap parse_numstat(std::string_view output);

// Line counts of `diff --numstat -z` with the extra arguments; empty when
// git fails. Text conversion and external diff programs never run.
NumstatMap numstat_map(const fs::path& dir, const std::vector<std::string>& extra);

// (lines, binary) of a regular file up to 4 MiB; a link is its one line of
// target name, as git stores it; none otherwise.
std::optional<std::pair<uint32_t, bool>> count_text_lines(const fs::path& path);

// The status of a repository whose top folder is known.
Result<GitStatus> parse_status(const std::string& top);

// The `git_status` command: a record also when git or the repository is
// missing; fails when git is too old to use or the status run fails.
// `list_untracked` false skips the walk for untracked files, for a status
// taken right after every one of them was staged. `rename_sides`: paths just
// staged as deleted or new, whose renames are counted beside the status.
Result<GitStatus> repository_status(const fs::path& root, bool list_untracked = true,
                                    const std::vector<std::string>& rename_sides = {});

// The path without the "/" that ends a folder the status lists whole (a
// nested repository).
std::string_view without_slash(std::string_view path);

// The index file of the repository at `top` when `paths` names exactly the
// unstaged and untracked changes its last status found, and that status
// found no conflict; none otherwise.
std::optional<fs::path> index_if_every_change(const std::string& top,
                                              const std::vector<std::string>& paths);

// Those of `paths` (as the file system names them) that the last status of
// the repository at `top` listed as untracked.
std::vector<std::string> listed_untracked(const std::string& top,
                                          const std::vector<std::string_view>& paths);

// The paths as the file system names them. A name that is not UTF-8 reaches
// the page as text with U+FFFD for its bad bytes; such text is matched back
// to the one changed path the status lists with it. Other paths, and text
// that matches no path or several, stay as given.
Result<std::vector<std::string>> listed_paths(const fs::path& top,
                                              const std::vector<std::string>& paths);

// The common start of a repository command: git usable, then the top folder
// of `root`, looked up as the status looks it up (with git once, then
// checked on disk); fails with "Git is not installed", the version message or
// "This folder is not a git repository".
Result<std::string> repository_top(const fs::path& root);

// The top folder of the repository that `root` is in, none when it is in
// none. git's refusal of a repository another user owns is an error: a
// repository all the same.
Result<std::optional<std::string>> find_repository_top(const fs::path& root);

json to_json(const ChangedFile& f);
json to_json(const GitStatus& s);

// The kind of change a git status letter names (A, C, D, R, T), else
// "modified".
const char* change_kind(char letter);

}  // namespace qv::git
