// Git's ignore rules: the pattern language of .gitignore (also used by
// .ignore files, the repository's info/exclude and the global excludes file),
// and where git finds the global excludes file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::walk {

// Git's wildcard match with slashes treated as path separators: "*", "?" and
// brackets never match "/", "**" between slashes (or at either end) matches
// any number of folders, a backslash quotes the next character.
bool wildmatch(std::string_view pattern, std::string_view text);

enum class Verdict { kNone, kIgnore, kKeep };

// The patterns of one ignore file, matched against paths relative to the
// folder the file applies to.
class IgnoreFile {
 public:
  // Parses the file's text; unreadable files simply have no patterns.
  static IgnoreFile parse(std::string_view text);
  // Reads a small regular file without following a link in its final name
  // (git does not follow in-tree ignore files either) and without blocking;
  // anything else counts as an empty file.
  static IgnoreFile read(const std::filesystem::path& file);

  // The last pattern that matches decides: kIgnore, or kKeep for a negated
  // one; kNone when none matches. rel is the path below the file's folder
  // with "/" separators.
  Verdict match(std::string_view rel, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string glob;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // holds a slash: matched against the whole path
  };
  std::vector<Pattern> patterns_;
};

// The parts of the environment that decide which git configuration files are
// read; from_process() takes them from this process.
struct GitEnvironment {
  std::string home;
  std::string xdg_config_home;
  bool no_system = false;  // GIT_CONFIG_NOSYSTEM
  static GitEnvironment from_process();
};

// Where a repository keeps its data: the folder holding .git and the common
// git folder (the main one for a linked worktree).
struct Repository {
  std::filesystem::path top;
  std::filesystem::path common_dir;
  // The repository's own folder: .git, or where a .git file points (a
  // worktree's), which holds its index.
  std::filesystem::path git_dir;
};

// The repository the folder lies in (the folder itself or one above), if any.
std::optional<Repository> find_repository(const std::filesystem::path& folder);

// The user's global excludes file: core.excludesFile of git's configuration
// (system unless switched off, then the user's files, then the repository's),
// else $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore.
std::filesystem::path global_excludes_path(const GitEnvironment& env, const Repository* repo);

}  // namespace qv::walk
