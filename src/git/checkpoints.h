// Checkpoints: the whole work tree saved as a commit that only a private ref
// points to, made through a temporary index so that the branch, the index
// and the files stay exactly as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qv::git {

namespace fs = std::filesystem;

inline constexpr std::string_view kCheckpointRefs = "refs/quorvallen/checkpoints";
inline constexpr std::string_view kTrackedOnlyTrailer = "Quorvallen-Scope: tracked";
// A tree holds no empty folders; a checkpoint names them in its message.
inline constexpr std::string_view kEmptyFolderTrailer = "Quorvallen-Empty-Folder: ";
// Checkpoint refs are shared by every work tree of a repository; one made in
// a linked work tree names its folder, so each folder sees its own alone.
inline constexpr std::string_view kWorkTreeTrailer = "Quorvallen-Worktree: ";
inline constexpr size_t kMaxEmptyFolders = 1000;
inline constexpr std::string_view kCheckpointAuthor = "Quorvallen";
inline constexpr std::string_view kCheckpointEmail = "checkpoints@quorvallen.app";
// Above this many untracked files a snapshot updates tracked files only.
inline constexpr size_t kMaxUntrackedInSnapshot = 5000;
inline constexpr size_t kKeptCheckpoints = 50;
inline constexpr size_t kCountedCheckpoints = 20;

struct SnapshotTree {
  std::string tree;
  bool complete = false;  // untracked files were taken in
};

// The tree of the work tree in `folder`. `links` are entries linked into an
// agent worktree, kept out unless git ignores them already. `must_hold` are
// untracked paths that the tree has to contain whatever the untracked count:
// the snapshot fails rather than leave one of them out.
Result<SnapshotTree> snapshot_tree(const fs::path& folder, const std::vector<std::string>& links,
                                   const std::vector<std::string>& must_hold = {});

// The snapshot a checkpoint keeps: the work tree with no links left out and
// every file's own bytes, as no conversion of git's changed them.
Result<SnapshotTree> checkpoint_tree(const fs::path& folder,
                                     const std::vector<std::string>& must_hold = {});

struct CheckpointRef {
  std::string refname;
  std::string commit;
  std::string tree;
  std::string subject;
  bool tracked_only = false;
  std::vector<std::string> empty_folders;  // relative paths, as bytes
  // The linked work tree it was made in; none for the main one.
  std::optional<std::string> work_tree;
};

// The empty folders of the work tree that git does not ignore, relative to
// `folder`, at most kMaxEmptyFolders.
std::vector<std::string> empty_folders(const fs::path& folder);

// Records of for-each-ref in the checkpoint format, in git's order.
std::vector<CheckpointRef> parse_checkpoint_refs(std::string_view output);

// The checkpoints made in the work tree of `folder`, newest first; empty when
// git fails.
std::vector<CheckpointRef> list_checkpoints(const fs::path& folder);

// "refs/quorvallen/checkpoints/{ms}".
std::string checkpoint_ref_name(uint64_t ms);

// The full id of a new checkpoint, or of the newest one when the work tree
// has not changed since. `must_hold` as for snapshot_tree.
Result<std::string> create_checkpoint(const fs::path& folder, const std::string& label,
                                      const std::vector<std::string>& must_hold = {});

// The `git_checkpoints` answer for a repository's top folder: newest first,
// with how far the work tree has moved since each of the newest 20.
json checkpoint_list(const fs::path& top);

// Puts the work tree back to the checkpoint whose ref ends with "/" + id,
// byte for byte, after saving the present state; answers how many paths
// differed. `written` is told how many files are back after each one.
Result<uint32_t> restore_checkpoint(const fs::path& top, const std::string& id,
                                    const std::function<void(size_t)>& written = {});

}  // namespace qv::git
