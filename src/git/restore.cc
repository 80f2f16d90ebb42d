// Putting the work tree back to a checkpoint. Only files change: the branch,
// HEAD and the index stay as they are.
#include <unordered_set>

#include "base/text.h"
#include "base/utf8.h"
#include "git/checkpoints.h"
#include "git/exact_files.h"
#include "git/protect.h"
#include "git/runner.h"
#include "git/status.h"

namespace qv::git {

namespace {

// One line of `diff-tree -r -z`: ":old new oldid newid status" then the path.
struct TreeChange {
  std::string_view old_mode, new_mode, new_id, status;
  std::string path;
};

std::vector<TreeChange> parse_raw_diff(std::string_view out) {
  std::vector<TreeChange> changes;
  auto pieces = split_nonempty(out, '\0');
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    std::string_view head = pieces[i];
    if (!head.starts_with(":")) break;
    auto fields = split_nonempty(head.substr(1), ' ');
    if (fields.size() < 5) break;
    changes.push_back({fields[0], fields[1], fields[3], fields[4], std::string(pieces[i + 1])});
  }
  return changes;
}

}  // namespace

Result<uint32_t> restore_checkpoint(const fs::path& top, const std::string& id,
                                    const std::function<void(size_t)>& written) {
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

  // Untracked files the restore would write over (or that stand where the
  // checkpoint has a folder or a file) must be in the safety checkpoint,
  // however many untracked files there are.
  QV_TRY(std::string target_listing,
         git_bytes(top, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", entry->tree}));
  std::unordered_set<std::string> target_files;
  for (auto p : split_nonempty(target_listing, '\0')) target_files.emplace(p);
  QV_TRY(std::string others, git_bytes(top, {"ls-files", "--others", "--exclude-standard", "-z"}));
  std::vector<std::string> untracked;
  for (auto p : split_nonempty(others, '\0')) untracked.emplace_back(p);
  std::vector<std::string> must_hold = overlapping(untracked, target_files);

  QV_TRY(std::string safety,
         create_checkpoint(top, "Before restoring \u201c" + entry->subject + "\u201d", must_hold));
  // The comparison starts from the safety checkpoint itself, so every file
  // the restore changes is one that checkpoint holds.
  QV_TRY(std::string safety_tree_out, git_text(top, {"rev-parse", safety + "^{tree}"}));
  const std::string safety_tree(trim_ascii(safety_tree_out));
  QV_TRY(HeldFiles held, HeldFiles::of_tree(top, safety_tree));
  QV_TRY(std::string diff,
         git_bytes(top, {"diff-tree", "-r", "-z", "--no-renames", safety_tree, entry->tree}));

  std::unordered_set<std::string> tracked;
  if (entry->tracked_only) {
    QV_TRY(std::string listed, git_bytes(top, {"ls-files", "-z"}));
    for (auto p : split_nonempty(listed, '\0')) tracked.emplace(p);
  }

  // What will be done, decided in full before anything changes.
  std::vector<std::string> deletions, submodules;
  std::vector<BlobFile> write_back;
  uint32_t count = 0;
  for (auto& change : parse_raw_diff(diff)) {
    if (change.old_mode == kGitlinkMode || change.new_mode == kGitlinkMode) {
      // A submodule is a repository of its own: its commit is recorded, but
      // its files are not the checkpoint's to put back.
      submodules.push_back(std::move(change.path));
      continue;
    }
    ++count;
    if (change.status == "D") {
      // A tracked-only checkpoint knows nothing of untracked files: their
      // absence from it says nothing, so they stay.
      if (entry->tracked_only && !tracked.count(change.path)) continue;
      deletions.push_back(std::move(change.path));
    } else {
      write_back.push_back(
          {std::move(change.path), std::string(change.new_mode), std::string(change.new_id)});
    }
  }
  std::vector<std::string> unheld;
  for (const auto& f : write_back) held.collect_in_the_way(top, f.path, unheld);
  if (!unheld.empty())
    return Err(
        "Restoring would overwrite files that no checkpoint holds, so nothing was changed: " +
        name_list(unheld));

  // A file that cannot be deleted (another user's, say) stays, and is named.
  std::vector<std::string> undeleted;
  for (const auto& p : deletions) {
    if (std::error_code ec; !fs::remove(top / p, ec) && ec) {
      undeleted.push_back(utf8_lossy(p) + " (" + ec.message() + ")");
      continue;
    }
    remove_emptied_folders(top, p);
  }
  // A folder the checkpoint has a file in place of is empty of held files
  // now; its empty folders go so the file can take its place.
  for (const auto& f : write_back) remove_empty_tree(top / f.path);
  // The checkpoint's bytes as they are: git's checkout would convert line
  // endings and run filters on the way out.
  QV_CHECK_OK(write_blobs(top, write_back, written));
  // The checkpoint's empty folders, where nothing stands in their place.
  for (const auto& folder : entry->empty_folders) {
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(top / folder, ignored)))
      fs::create_directories(top / folder, ignored);
  }
  std::string notes;
  if (!undeleted.empty()) notes += "; these files could not be deleted: " + name_list(undeleted);
  if (!submodules.empty())
    notes += "; these submodules were not restored: " + name_list(submodules);
  if (!notes.empty()) return Err("Restored " + std::to_string(count) + " files" + notes);
  return count;
}

}  // namespace qv::git
