// The project walk: every entry below a folder, depth first, honouring git's
// ignore rules (.gitignore at every level, the repository's info/exclude and
// the global excludes file, inside a git repository only) and .ignore files,
// with an entry filter that prunes whole folders. The map, the file list,
// the checks and the organizer all walk with it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "walk/ignore.h"

namespace qv::walk {

enum class EntryType { kFile, kDir, kSymlink, kOther };

struct Entry {
  std::filesystem::path path;  // the root joined with the names below it
  std::string rel;             // path below the root with "/" separators
  std::string name;            // the final name
  EntryType type = EntryType::kOther;
  size_t depth = 0;  // entries directly in the root are depth 1

  bool is_dir() const { return type == EntryType::kDir; }
  bool is_file() const { return type == EntryType::kFile; }
};

struct Options {
  bool skip_hidden = true;  // names beginning with "." are passed over
  bool git_ignore = true;   // .gitignore, info/exclude, global excludes
  bool dot_ignore = true;   // .ignore files (also outside a repository)
  // Read the ignore files of the folders between the repository's top and
  // the root too; the repository's own exclude files are read either way.
  bool parent_ignores = false;
  std::optional<size_t> max_depth;
  // True to keep the entry; a folder that is dropped is not entered. Runs
  // before the ignore rules.
  std::function<bool(const Entry&)> filter;
  // Where git's configuration is looked up; the process environment when
  // unset.
  std::optional<GitEnvironment> git_env;
  // Called, when set, with each folder the walk enters (the root included)
  // just before its names are read; from whichever thread walks it.
  std::function<void(const std::filesystem::path&)> on_list;
};

// Calls visit for every entry below root (never for root itself), depth
// first: each folder's entries in the order the file system lists them, a
// folder's contents right after the folder. Symbolic links are reported, not
// followed. Folders that cannot be read are passed over. visit returns false
// to stop the walk. A root that is not a folder yields nothing.
void walk(const std::filesystem::path& root, const Options& options,
          const std::function<bool(const Entry&)>& visit);

// What walk() of one root decides about single paths below it, for
// following changes without walking the whole tree again. Each folder's
// ignore files (and whether it holds ".git") are read the first time a path
// below it is asked about and kept: make a new one after an ignore file
// changes.
class PathRules {
 public:
  PathRules(const std::filesystem::path& root, Options options);
  ~PathRules();
  // Another judge of the same root, for use on another thread (the options'
  // filter must bear that). The two share the folders' ignore files and
  // ".git" marks that either reads.
  PathRules(const PathRules& other);
  PathRules& operator=(const PathRules&) = delete;

  // Whether walk() would visit the entry at rel ("/"-separated, below the
  // root) when it has the given type: every folder above it is visited and
  // entered, and the entry passes the filter and the ignore rules. The
  // file system is not asked what the entry is.
  bool visits(std::string_view rel, EntryType type);

  // Whether ignore files of folders above the root take part (only with
  // Options::parent_ignores, and only those the walk would read).
  bool reads_ignores_above();

  // Visits, in walk() order, the entries walk() visits below the folder at
  // rel ("" for the root: all of walk()); nothing when walk() would not
  // enter that folder.
  void walk_below(std::string_view rel, const std::function<bool(const Entry&)>& visit);

  // The same for the folder's own entries only, not what lies below them.
  void list(std::string_view rel, const std::function<bool(const Entry&)>& visit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::walk
