// The version-control commands of the page.
#pragma once

#include <filesystem>
#include <functional>

namespace qv {

class CommandTable;

struct GitHooks {
  // Runs after git_worktree_remove removed a worktree, with its folder.
  std::function<void(const std::filesystem::path& folder)> worktree_removed;
};

// git_status, git_stage, git_commit, git_discard, git_identity, git_init,
// git_checkpoint, git_checkpoints, git_restore, git_diff, git_worktrees,
// git_worktree_create, git_worktree_merge and git_worktree_remove, all on
// the blocking pool.
void add_git_commands(CommandTable& table, GitHooks hooks = {});

}  // namespace qv
