// Agent worktrees: a branch "quorv/{name}" checked out in the application's
// data folder, with the project's dependency folders linked in and its .env
// files copied, beside a small record of who it is for and where it started.
// Records, listing, creation, merge and removal.
#pragma once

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

struct WorktreeMeta {
  std::string name;
  std::string agent;
  std::string base;  // full commit id of HEAD at creation
  std::optional<std::string> from_branch;
  uint64_t created = 0;            // ms since the Unix epoch
  std::vector<std::string> links;  // linked folders, then copied .env files
};

// The record as two-space indented JSON without a final line break.
std::string meta_to_text(const WorktreeMeta& m);

// A record file's text; fails on missing or mistyped required keys, a key
// given twice or text after the object.
Result<WorktreeMeta> parse_meta(std::string_view text);

// app data/worktrees/{project key of top}.
fs::path worktrees_dir(const std::string& top);
fs::path worktree_meta_path(const std::string& top, const std::string& name);

// Every readable record of the project, oldest first.
std::vector<WorktreeMeta> list_worktree_metas(const std::string& top);

// The record of that exact name, or "That worktree no longer exists".
Result<WorktreeMeta> find_worktree_meta(const std::string& top, const std::string& name);

// Writes the record through a temporary sibling and a rename, so a crash
// never leaves a half-written record that would hide the worktree.
Status write_worktree_meta(const std::string& top, const WorktreeMeta& m);

// The listing entry of a record with its statistics; never fails (what git
// cannot tell counts as zero, empty or false).
json worktree_info(const std::string& top, const WorktreeMeta& m);

// Answers of the commands: the listing, a new worktree, a merge, a removal
// (which answers the folder that was removed).
json list_worktrees(const std::string& top);
Result<json> create_worktree(const std::string& top, const std::string& agent,
                             const std::optional<std::string>& label);
Result<json> merge_worktree(const std::string& top, const std::string& name,
                            const std::string& message);
Result<fs::path> remove_worktree(const std::string& top, const std::string& name);

// Commits everything in a worktree folder on its branch, shared links and
// copies left out.
Status commit_pending_work(const fs::path& folder, const std::vector<std::string>& links,
                           const std::string& message);

// ASCII letters and digits kept (letters lower-cased), every other character
// one "-", hyphens at both ends dropped.
std::string slugify(std::string_view text);

// The first part of a new worktree's name: the label's slug when the label
// is not blank, else the agent's; at most 32 characters unless only the
// agent's full slug is left.
std::string worktree_slug(const std::string& agent, const std::optional<std::string>& label);

}  // namespace qv::git
