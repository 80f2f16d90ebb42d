// The one way this application runs git: a fixed set of options and
// environment, optional input, both outputs captured, and git's failure text
// turned into one short message for the user. Every repository command goes
// through here; nothing is cached except the version check of each git binary.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv::git {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;
// Added to git's environment after the fixed variables, in order.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// One finished git run. A non-zero exit is not a failure of the run itself.
struct GitOutput {
  std::string out;              // standard output as UTF-8 (bad bytes become U+FFFD), untrimmed
  std::string err;              // error output decoded the same way, trimmed at both ends
  std::optional<int32_t> code;  // absent when git was ended by a signal
  bool ok = false;              // exit code 0
};

// The oldest git whose behaviour these commands rely on.
inline constexpr int kMinGitMajor = 2;
inline constexpr int kMinGitMinor = 38;

inline constexpr std::string_view kNotInstalled = "Git is not installed";
inline constexpr std::string_view kNotARepository = "This folder is not a git repository";
inline constexpr std::string_view kNoIdentity = "NO_IDENTITY";

// Generous limits: a git run that outlives them is stuck (a credential
// helper waiting for nobody, a grandchild holding a pipe), not slow.
inline constexpr std::chrono::milliseconds kWorkDeadline{120'000};
inline constexpr std::chrono::milliseconds kStatusDeadline{30'000};

// Variables that choose a repository, its index, objects or configuration
// other than the folder a run is given: never passed on to git from this
// process's environment.
inline constexpr std::string_view kRepositoryVariables[] = {"GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                            "GIT_CONFIG",
                                                            "GIT_CONFIG_PARAMETERS",
                                                            "GIT_CONFIG_COUNT",
                                                            "GIT_OBJECT_DIRECTORY",
                                                            "GIT_DIR",
                                                            "GIT_WORK_TREE",
                                                            "GIT_IMPLICIT_WORK_TREE",
                                                            "GIT_GRAFT_FILE",
                                                            "GIT_INDEX_FILE",
                                                            "GIT_NO_REPLACE_OBJECTS",
                                                            "GIT_REPLACE_REF_BASE",
                                                            "GIT_PREFIX",
                                                            "GIT_INTERNAL_SUPER_PREFIX",
                                                            "GIT_SHALLOW_FILE",
                                                            "GIT_COMMON_DIR"};

// How far one run may reach beyond git itself.
struct RunOptions {
  // The repository's hooks run only for the user's own commands (a commit
  // from the Changes view); the application's own runs switch them off, so
  // a hook planted in a shared .git never runs because a view was opened.
  bool user_hooks = false;
  // The run and its whole process group are killed when this passes.
  std::chrono::milliseconds deadline = kWorkDeadline;
  // False for runs whose arguments every git understands (ls-files): they
  // need not wait for the first run's `git --version` of the process.
  bool check_version = true;
};

// Runs git in `dir` (passed with -C) with the fixed options, then `args`.
// Fails with "Git is not installed", a too-old-git message, "Could not run
// git: {}", "git {} did not finish in {} s and was stopped" or the operating
// system's text when waiting fails.
Result<GitOutput> run_git(const fs::path& dir, const Args& args, const EnvPairs& env = {},
                          const std::optional<std::string>& input = std::nullopt,
                          const RunOptions& options = {});

// Standard output of a successful run, else git's message (git_error_message).
Result<std::string> git_text(const fs::path& dir, const Args& args);
Result<std::string> git_text_env(const fs::path& dir, const Args& args, const EnvPairs& env,
                                 const RunOptions& options = {});

// Standard output of a successful run exactly as git wrote it: paths in
// `-z` output stay the bytes the file system holds, valid UTF-8 or not.
Result<std::string> git_bytes(const fs::path& dir, const Args& args, const EnvPairs& env = {},
                              const RunOptions& options = {});

// The same with `input` on git's standard input.
Result<std::string> git_bytes_input(const fs::path& dir, const Args& args, const std::string& input,
                                    const EnvPairs& env = {});

// "-c merge.{name}.driver=false" for every merge driver the repository's
// configuration names: a merge the application runs never starts a program
// from the repository; a file with such a driver merges as a conflict.
Args merge_driver_overrides(const fs::path& dir);

// Every line of git's error output with leading "fatal: " and "error: "
// removed, blank and "hint:" lines dropped, joined by one space; "git {}
// failed" with the first argument when nothing is left.
std::string git_error_message(std::string_view error_text, const Args& args);

// "NO_IDENTITY" when the message says git does not know the user, else the
// message unchanged.
std::string identity_error(std::string message);

// The message is git's refusal of a repository that is there all the same:
// one another user owns and that is not listed as safe (safe.directory), or
// a .git file (a linked worktree's, a submodule's) whose git folder has
// moved or that is garbled.
bool is_refused_repository(std::string_view message);

// The repository's top folder, HEAD's full id, or a path in the git folder;
// none on any failure.
std::optional<std::string> git_top_level(const fs::path& dir);
std::optional<std::string> head_commit(const fs::path& dir);
std::optional<fs::path> git_path(const fs::path& dir, const std::string& name);

// The path's metadata can be read, links followed.
bool path_exists(const fs::path& path);

// A file's identity as stat shows it (inode, size, modification time);
// empty when it cannot be read.
std::string stat_signature(const fs::path& path);

// What one file on disk looks like now, links not followed (inode, size,
// modification time, mode): "gone" when it is missing, empty when it was
// written within the last two seconds, where a second write in the same
// clock tick would not show.
std::string settled_signature(const fs::path& path);

// Copies the index file `from` to `to` through a file beside `to` that is
// renamed into place, so that a git run reading `to` meanwhile sees a whole
// file. The copy keeps the original's modification time: git trusts a cached
// file stat only for files older than the index file, and a fresh time would
// make a file changed in the same second as the last index write look
// unchanged.
bool copy_index_file(const fs::path& from, const fs::path& to);

// ":!name" for every link name that git does not already ignore in `dir`.
std::vector<std::string> link_excludes(const fs::path& dir, const std::vector<std::string>& links);

// A file path as a pathspec that matches exactly that path: no wildcards, no
// magic, whatever characters the name holds.
std::string literal_pathspec(std::string_view path);

// Runs `args` with the paths as literal pathspecs on standard input
// (NUL-separated), so that path lists of any length stay off the command
// line and no path is read as an option or a pattern. An empty list runs
// nothing and succeeds.
Status git_with_pathspecs(const fs::path& dir, const Args& args,
                          const std::vector<std::string>& paths, const EnvPairs& env = {});

// "git version 2.39.5" and vendor suffixes -> (major, minor).
std::optional<std::pair<int, int>> parse_git_version(std::string_view version_output);

// Git can be found and is recent enough; else the message for the user.
Status git_available();

}  // namespace qv::git
