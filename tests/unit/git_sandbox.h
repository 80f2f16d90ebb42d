// A sandbox for tests that run real git: HOME, the configuration folders and
// the data folder point into a temporary folder and the system configuration
// is off, so no test reads or writes the user's own git settings or data.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/runner.h"
#include "tests_common.h"

namespace qv {

class GitSandbox {
 public:
  GitSandbox() {
    auto home = home_.path().string();
    env_.set("HOME", home);
    env_.set("XDG_CONFIG_HOME", home + "/.config");
    env_.set("XDG_DATA_HOME", home + "/.local/share");
    env_.set("APPDATA", std::nullopt);
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    // Whatever the machine sets for git must not steer these tests.
    for (const char* name :
         {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL",
          "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"})
      env_.set(name, std::nullopt);
  }
  const std::filesystem::path& home() const { return home_.path(); }
  ScopedEnv& env() { return env_; }

 private:
  TempDir home_;
  ScopedEnv env_;
};

// A work tree for one test, with helpers that run git through the runner.
class TestRepo {
 public:
  explicit TestRepo(bool init = true) {
    if (init) git({"init", "-q", "-b", "main"});
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string top() const { return dir_.path().string(); }
  std::filesystem::path write(const std::string& rel, const std::string& content) const {
    return dir_.write(rel, content);
  }
  // A file a minute old: settled, as the status counts a file two seconds
  // after its last change.
  std::filesystem::path write_settled(const std::string& rel, const std::string& content) const {
    auto p = write(rel, content);
    std::filesystem::last_write_time(
        p, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    return p;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(dir_.path() / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(dir_.path() / rel); }
  // Output of a git run that must succeed.
  std::string git(const git::Args& args, const git::EnvPairs& env = {}) const {
    auto out = git::git_text_env(dir_.path(), args, env);
    if (!out) throw std::runtime_error("git " + args.front() + ": " + out.error());
    return *out;
  }
  // A commit of everything, with an identity given for this run only.
  void commit_all(const std::string& message) const {
    git({"add", "-A"});
    commit_staged(message);
  }
  // A commit of what the index holds as it stands.
  void commit_staged(const std::string& message) const {
    git({"commit", "-q", "-m", message}, kIdentity);
  }
  // A repository of its own at `name`, its one file `file` committed there,
  // checked out in place as a submodule would be; the outer repository
  // records it with its next commit.
  void add_submodule(const std::string& name, const std::string& file,
                     const std::string& content) const {
    TestRepo inner;
    inner.write(file, content);
    inner.commit_all("first");
    std::filesystem::create_directories(path() / name);
    std::filesystem::rename(inner.path() / ".git", path() / name / ".git");
    git({"-C", name, "checkout", "-q", "--", "."});
  }
  // A commit inside the submodule `name` of every change to its tracked files.
  void commit_in_submodule(const std::string& name, const std::string& message) const {
    git({"-C", name, "commit", "-q", "-am", message}, kIdentity);
  }

 private:
  inline static const git::EnvPairs kIdentity = {{"GIT_AUTHOR_NAME", "T"},
                                                 {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                                 {"GIT_COMMITTER_NAME", "T"},
                                                 {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  TempDir dir_;
};

}  // namespace qv
