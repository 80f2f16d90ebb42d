// The repository changes the Changes view makes on the user's behalf.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace qv::git {

namespace fs = std::filesystem;

// What staging did, for the status read after it.
struct Staged {
  // Nothing is left unstaged or untracked in the work tree: every change
  // was asked for and staged.
  bool everything = false;
  // Paths staged as deleted, and new files staged, when every change was:
  // git may now pair some of them as renames.
  std::vector<std::string> rename_sides;
};

// Stages (`stage` true) or unstages exactly the given paths; unstaging the
// new name of a staged rename unstages its old name too.
Result<Staged> stage_paths(const fs::path& top, const std::vector<std::string>& paths, bool stage);

// Commits with the trimmed message, after staging everything when `all`;
// answers the new HEAD's short id.
Result<std::string> commit(const fs::path& top, const std::string& message, bool all);

// Throws away the work-tree changes of the given paths after a safety
// checkpoint that holds everything the discard deletes. Only paths that the
// status lists as unstaged, untracked or conflicted are touched.
Status discard_paths(const fs::path& top, const std::vector<std::string>& paths);

// Sets the user's global name and e-mail address, running git in `root`.
Status set_identity(const fs::path& root, const std::string& name, const std::string& email);

// Creates a repository in `root`.
Status init_repository(const fs::path& root);

}  // namespace qv::git
