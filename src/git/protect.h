// What a restore or a discard may overwrite or delete: only what a snapshot
// taken before it holds. Ignored files and files no snapshot took in are
// never destroyed; the operation refuses them by name instead.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.h"

namespace qv::git {

namespace fs = std::filesystem;

// The file paths of a tree, as bytes.
class HeldFiles {
 public:
  static Result<HeldFiles> of_tree(const fs::path& top, const std::string& tree);
  bool holds(const std::string& rel) const { return files_.count(rel) > 0; }
  // Appends what putting a file at `rel` would overwrite or delete on disk
  // without the tree holding it: a file or link where one of its folders
  // goes, the entry at `rel` itself, or anything below it when it is a
  // folder.
  void collect_in_the_way(const fs::path& top, const std::string& rel,
                          std::vector<std::string>& out) const;

 private:
  std::unordered_set<std::string> files_;
};

// Paths among `paths` that equal one of `files`, lie below one of them, or
// name a folder above one of them: the entries that writing `files` touches.
std::vector<std::string> overlapping(const std::vector<std::string>& paths,
                                     const std::unordered_set<std::string>& files);

// The paths for a message: the first ten as text, then "and {} more".
std::string name_list(const std::vector<std::string>& paths);

// Removes the folders above `rel` that its removal left empty, up to `top`.
void remove_emptied_folders(const fs::path& top, const std::string& rel);

// When `dir` is a folder (not a link), removes it if it holds nothing but
// empty folders.
void remove_empty_tree(const fs::path& dir);

}  // namespace qv::git
