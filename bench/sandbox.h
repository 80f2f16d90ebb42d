// A place of its own for a benchmark's repository: a fresh temporary folder
// that HOME, the configuration and the data folder point into, with the
// system's git configuration off, so no run reads or writes the user's.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "git/runner.h"

namespace qv::bench {

// The folder, named from `prefix` (such as "/tmp/qv-git-bench-").
inline std::filesystem::path sandbox_home(const std::string& prefix) {
  std::string tmpl = prefix + "XXXXXX";
  std::filesystem::path base = ::mkdtemp(tmpl.data());
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::unsetenv("APPDATA");
  return base;
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// Makes `repo` a repository whose one commit holds all of its files; ends
// the process when git fails.
inline void commit_everything(const std::filesystem::path& repo) {
  git::EnvPairs who = {{"GIT_AUTHOR_NAME", "B"},
                       {"GIT_AUTHOR_EMAIL", "b@example.com"},
                       {"GIT_COMMITTER_NAME", "B"},
                       {"GIT_COMMITTER_EMAIL", "b@example.com"}};
  for (const git::Args& args : {git::Args{"init", "-q"}, git::Args{"add", "-A"},
                                git::Args{"-c", "gc.auto=0", "commit", "-q", "-m", "bench"}}) {
    auto r = git::git_text_env(repo, args, who);
    if (!r) {
      std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
      std::exit(1);
    }
  }
}

}  // namespace qv::bench
