/*
 * Connects the git commands the page can call to the functions that carry them out. Each handler
 * reads its arguments, checks them before touching a repository, usually resolves the given root
 * to the top of its repository, calls one operation and turns the result into JSON. An error from
 * any of these steps becomes the command's error. The handlers run on the task pool and, apart
 * from one hook, keep no state here.
 */
#include "git/commands.h"

#include "framework/dispatch.h"
#include "git/changes.h"
#include "git/checkpoints.h"
#include "git/file_diff.h"
#include "git/runner.h"
#include "git/status.h"
#include "git/worktree.h"

namespace qv {

namespace {

// null for a command without a result, or its message.
Result<json> done(const Status& s) {
  // Only the message is carried over, since Status and Result<json> are different types.
  if (!s) return Err(s.error());
  return json();
}

}  // namespace

// The hooks are taken by value so that the callback can be moved into the handler, which outlives
// this call along with the table.
void add_git_commands(CommandTable& table, GitHooks hooks) {
  table.add("git_status", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    QV_ARGS_OK(a);
    // The root goes in as given. Resolving the top first, as other commands do, would refuse a
    // folder that is not a repository.
    QV_TRY(git::GitStatus status, git::repository_status(root));
    return git::to_json(status);
  });
  table.add("git_stage", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto paths = a.text_list("paths");
    auto stage = a.flag("stage");
    QV_ARGS_OK(a);
    // The listed paths are relative to the top of the repository, so a root that is a subfolder
    // has to be resolved before they are used.
    QV_TRY(std::string top, git::repository_top(root));
    QV_TRY(git::Staged staged, git::stage_paths(top, paths, stage));
    // The page draws from this answer rather than asking for a status of
    // its own; null when the status cannot be read, and the page asks. With
    // everything staged there is nothing untracked to look for.
    auto status = git::repository_status(root, !staged.everything, staged.rename_sides);
    // By now the paths are staged. An unreadable status must not become an error, or the page
    // would take the staging itself as failed.
    return status ? git::to_json(*status) : json();
  });
  table.add("git_commit", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto message = a.text("message");
    auto all = a.flag("all");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    QV_TRY(std::string id, git::commit(top, message, all));
    return json(id);
  });
  table.add("git_discard", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto paths = a.text_list("paths");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    return done(git::discard_paths(top, paths));
  });
  table.add("git_identity", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto name = a.text("name");
    auto email = a.text("email");
    QV_ARGS_OK(a);
    return done(git::set_identity(root, name, email));
  });
  table.add("git_init", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    QV_ARGS_OK(a);
    // No repository_top here: it fails for a folder without a repository, which is just the case
    // this command exists for.
    return done(git::init_repository(root));
  });
  table.add("git_checkpoint", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto label = a.text("label");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    // Answers the full commit id, while the entries of git_checkpoints show its first seven
    // characters.
    QV_TRY(std::string id, git::create_checkpoint(top, label));
    return json(id);
  });
  table.add("git_checkpoints", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    return git::checkpoint_list(top);
  });
  table.add("git_restore", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto id = a.text("id");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    QV_TRY(uint32_t count, git::restore_checkpoint(top, id));
    return json(count);
  });
  table.add("git_diff", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto path = a.text("path");
    auto source = a.text("source");
    // May be left out by the caller, in which case the diff gets an empty optional.
    auto from = a.opt_text("from");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    QV_TRY(git::FileDiff diff, git::file_diff(top, path, source, from));
    return git::to_json(diff);
  });
  table.add("git_worktrees", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    return git::list_worktrees(top);
  });
  table.add("git_worktree_create", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto agent = a.text("agent");
    auto label = a.opt_text("label");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    return git::create_worktree(top, agent, label);
  });
  table.add("git_worktree_merge", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto name = a.text("name");
    auto message = a.text("message");
    QV_ARGS_OK(a);
    QV_TRY(std::string top, git::repository_top(root));
    return git::merge_worktree(top, name, message);
  });
  table.add("git_worktree_remove", RunMode::kTaskPool,
            [removed = std::move(hooks.worktree_removed)](Args& a) -> Result<json> {
              auto root = a.text("root");
              auto name = a.text("name");
              QV_ARGS_OK(a);
              QV_TRY(std::string top, git::repository_top(root));
              // On failure the handler returns here, so the hook hears only of folders that were
              // really removed.
              QV_TRY(std::filesystem::path folder, git::remove_worktree(top, name));
              // The hook is empty when the table was built with default hooks, and calling an
              // empty std::function throws. It runs on the pool's thread as part of the command,
              // so the page's answer waits for it.
              if (removed) removed(folder);
              return json();
            });
}

}  // namespace qv
