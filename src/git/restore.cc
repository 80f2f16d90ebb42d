// Putting the work tree back to a checkpoint. Only files change: the branch,
// HEAD and the index stay as they are.
#include "base/text.h"
#include "base/utf8.h"
#include "git/checkpoints.h"
#include "git/runner.h"

namespace qv::git {

Result<uint32_t> restore_checkpoint(const fs::path& top, const std::string& id) {
  // The entry is read before the safety checkpoint, whose pruning may drop
  // its ref: the restore goes on from the ids read here.
  std::optional<CheckpointRef> entry;
  for (auto& r : list_checkpoints(top)) {
    if (r.refname.ends_with("/" + id)) {
      entry = std::move(r);
      break;
    }
  }
  if (!entry) return Err("That checkpoint no longer exists");

  QV_CHECK_OK(create_checkpoint(top, "Before restoring \u201c" + entry->subject + "\u201d"));
  QV_TRY(SnapshotTree now, snapshot_tree(top, {}));
  QV_TRY(std::string diff, git_text(top, {"diff", "--name-status", "--no-renames", "--no-ext-diff",
                                          "-z", now.tree, entry->tree}));

  auto pieces = split_nonempty(diff, '\0');
  uint32_t count = 0;
  std::vector<std::string> write_back;
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    std::string_view status = pieces[i];
    std::string path(pieces[i + 1]);
    ++count;
    if (status != "D") {
      write_back.push_back(std::move(path));
      continue;
    }
    // A tracked-only checkpoint knows nothing of untracked files: their
    // absence from it says nothing, so they stay.
    if (entry->tracked_only &&
        !git_text(top, {"ls-files", "--error-unmatch", "--", literal_pathspec(path)}))
      continue;
    std::error_code ignored;
    fs::remove(top / path, ignored);
  }
  QV_CHECK_OK(
      git_with_pathspecs(top, {"restore", "--source=" + entry->commit, "--worktree"}, write_back));
  return count;
}

}  // namespace qv::git
