#include "git/changes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "base/text.h"
#include "git/checkpoints.h"
#include "git/runner.h"
#include "git/status.h"
#include "git_sandbox.h"

namespace qv::git {
namespace {

class Changes : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  TestRepo repo;

  std::string staged_names() { return repo.git({"diff", "--cached", "--name-only"}); }
  // The id of the newest checkpoint, as the page passes it.
  std::string newest_id() {
    auto refs = list_checkpoints(repo.path());
    return refs.empty() ? "" : refs[0].refname.substr(refs[0].refname.rfind('/') + 1);
  }
  void discard_then_restore(const std::string& extra_untracked_dir, int extra);
};

// Content that a text-mode round trip would spoil.
const std::string kModified = std::string("line\r\nbytes \xff\xfe\0 end", 18);
const std::string kUntracked = std::string("\x89PNG\r\n\x1a\n\0\0no newline", 21);

void Changes::discard_then_restore(const std::string& extra_untracked_dir, int extra) {
  repo.write("mod.txt", "original\n");
  repo.write("gone.txt", "tracked, deleted in the work tree\n");
  repo.write("same.txt", "unchanged\n");
  repo.commit_all("first");
  repo.write("mod.txt", kModified);
  std::filesystem::remove(repo.path() / "gone.txt");
  repo.write("new.bin", kUntracked);
  for (int i = 0; i < extra; ++i) repo.write(extra_untracked_dir + "/" + std::to_string(i), "");
  // Restoring writes files, so git refreshes their cached stats in the
  // index; what the index holds stays the same.
  std::string index_before = repo.git({"ls-files", "--stage"});

  ASSERT_TRUE(discard_paths(repo.path(), {"mod.txt", "gone.txt", "new.bin"}));
  EXPECT_EQ(repo.read("mod.txt"), "original\n");
  EXPECT_EQ(repo.read("gone.txt"), "tracked, deleted in the work tree\n");
  EXPECT_FALSE(repo.exists("new.bin"));
  auto refs = list_checkpoints(repo.path());
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].subject, "Before discarding 3 files");
  EXPECT_EQ(refs[0].tracked_only, extra > 5000);

  auto changed = restore_checkpoint(repo.path(), newest_id());
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 3u);
  EXPECT_EQ(repo.read("mod.txt"), kModified);
  EXPECT_EQ(repo.read("new.bin"), kUntracked);
  EXPECT_FALSE(repo.exists("gone.txt"));
  EXPECT_EQ(repo.read("same.txt"), "unchanged\n");
  EXPECT_EQ(repo.git({"ls-files", "--stage"}), index_before);
  if (extra) {
    EXPECT_TRUE(repo.exists(extra_untracked_dir + "/0"));
  }
  EXPECT_EQ(list_checkpoints(repo.path())[0].subject,
            "Before restoring \u201c"
            "Before discarding 3 files\u201d");
}

TEST_F(Changes, DiscardThenRestoreBringsEverythingBack) { discard_then_restore("", 0); }

// Too many untracked files for a full snapshot: the safety checkpoint still
// holds the file the discard deletes.
TEST_F(Changes, DiscardThenRestoreWithManyUntrackedFiles) { discard_then_restore("many", 5001); }

TEST_F(Changes, PathsAreLiteralAndLimitedToListedChanges) {
  repo.write("[x].md", "bracket\n");
  repo.write("x.md", "plain\n");
  repo.write("keep.txt", "keep\n");
  repo.commit_all("first");
  repo.write("[x].md", "bracket changed\n");
  repo.write("x.md", "plain changed\n");
  repo.write("a*.txt", "star\n");
  repo.write("ab.txt", "ab\n");

  ASSERT_TRUE(stage_paths(repo.path(), {"a*.txt", "[x].md"}, true));
  EXPECT_EQ(staged_names(), "[x].md\na*.txt\n");
  ASSERT_TRUE(stage_paths(repo.path(), {"a*.txt", "[x].md"}, false));
  EXPECT_EQ(staged_names(), "");

  ASSERT_TRUE(
      discard_paths(repo.path(), {"a*.txt", "[x].md", ".", "*", ":/", "keep.txt", "../outside"}));
  EXPECT_FALSE(repo.exists("a*.txt"));
  EXPECT_EQ(repo.read("ab.txt"), "ab\n");
  EXPECT_EQ(repo.read("[x].md"), "bracket\n");
  EXPECT_EQ(repo.read("x.md"), "plain changed\n");
  EXPECT_EQ(repo.read("keep.txt"), "keep\n");
  EXPECT_EQ(list_checkpoints(repo.path())[0].subject, "Before discarding 7 files");
}

TEST_F(Changes, DiscardOfOnePathOrNoneStillSavesACheckpoint) {
  repo.write("f.txt", "1\n");
  repo.commit_all("first");
  repo.write("f.txt", "2\n");
  ASSERT_TRUE(discard_paths(repo.path(), {}));
  EXPECT_EQ(repo.read("f.txt"), "2\n");
  EXPECT_EQ(list_checkpoints(repo.path())[0].subject, "Before discarding 0 files");
  ASSERT_TRUE(discard_paths(repo.path(), {"f.txt"}));
  EXPECT_EQ(repo.read("f.txt"), "1\n");
  // The work tree equalled the newest checkpoint: no second ref.
  EXPECT_EQ(list_checkpoints(repo.path()).size(), 1u);
}

// A submodule is a repository of its own: a discard leaves its commit and
// its files alone and says so, rather than reporting a change it never made.
TEST_F(Changes, DiscardLeavesASubmoduleAloneAndSaysSo) {
  repo.write("a.txt", "one\n");
  repo.add_submodule("sub", "f.txt", "v1\n");
  repo.commit_all("with a submodule");
  repo.write("a.txt", "two\n");
  repo.write("sub/f.txt", "v2\n");
  repo.commit_in_submodule("sub", "v2");
  repo.write("sub/f.txt", "v3\n");

  auto r = discard_paths(repo.path(), {"sub", "a.txt"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Could not discard sub (a submodule is a repository of its own: discard inside it)");
  EXPECT_EQ(repo.read("a.txt"), "one\n");
  EXPECT_EQ(repo.read("sub/f.txt"), "v3\n");
  EXPECT_EQ(repo.git({"-C", "sub", "log", "-1", "--format=%s"}), "v2\n");
}

// An application started with another repository named in its environment
// (from a git hook, an alias, a shell that exported GIT_DIR) still works on
// the project it was given, and leaves the other repository alone.
TEST_F(Changes, TheProjectIsTheRepositoryWhateverTheEnvironmentNames) {
  TestRepo other;
  other.write("f.txt", "other's\n");
  other.commit_all("other");
  other.write("f.txt", "other's own edit\n");
  repo.write("f.txt", "project's\n");
  repo.commit_all("first");
  repo.write("f.txt", "project edit\n");
  const std::string other_git = (other.path() / ".git").string();
  sandbox.env().set("GIT_DIR", other_git);
  sandbox.env().set("GIT_WORK_TREE", other.top());
  sandbox.env().set("GIT_INDEX_FILE", other_git + "/index");
  sandbox.env().set("GIT_OBJECT_DIRECTORY", other_git + "/objects");

  auto status = repository_status(repo.top());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(std::filesystem::path(status->top.value_or("")),
            std::filesystem::canonical(repo.path()));
  ASSERT_TRUE(discard_paths(repo.path(), {"f.txt"}));
  EXPECT_EQ(repo.read("f.txt"), "project's\n");
  EXPECT_EQ(other.read("f.txt"), "other's own edit\n");
  EXPECT_EQ(list_checkpoints(repo.path()).size(), 1u);
  EXPECT_EQ(list_checkpoints(other.path()).size(), 0u);

  // Every variable by which git itself lets a repository be chosen for it is
  // kept from git's runs.
  sandbox.env().set("GIT_DIR", std::nullopt);
  sandbox.env().set("GIT_WORK_TREE", std::nullopt);
  sandbox.env().set("GIT_INDEX_FILE", std::nullopt);
  sandbox.env().set("GIT_OBJECT_DIRECTORY", std::nullopt);
  const std::string local = repo.git({"rev-parse", "--local-env-vars"});
  for (auto name : split_nonempty(local, '\n'))
    EXPECT_NE(std::find(std::begin(kRepositoryVariables), std::end(kRepositoryVariables), name),
              std::end(kRepositoryVariables))
        << name;
}

TEST_F(Changes, UnstagingARenameUnstagesBothNames) {
  repo.write("old.md", "a file that moves\n");
  repo.write("keep.md", "a file that stays\n");
  repo.commit_all("first");

  // A rename staged with git mv.
  repo.git({"mv", "old.md", "new.md"});
  ASSERT_TRUE(stage_paths(repo.path(), {"new.md"}, false));
  EXPECT_EQ(staged_names(), "");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " D old.md\n?? new.md\n");

  // Stage all and Unstage all with a file moved in the work tree: the page
  // stages every changed path and unstages the staged ones by their names.
  repo.write("keep.md", "changed\n");
  ASSERT_TRUE(stage_paths(repo.path(), {"keep.md", "new.md", "old.md"}, true));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "M  keep.md\nR  old.md -> new.md\n");
  ASSERT_TRUE(stage_paths(repo.path(), {"keep.md", "new.md"}, false));
  EXPECT_EQ(staged_names(), "");

  // Unstaging only the other file leaves the rename staged, whole.
  ASSERT_TRUE(stage_paths(repo.path(), {"keep.md", "new.md", "old.md"}, true));
  ASSERT_TRUE(stage_paths(repo.path(), {"keep.md"}, false));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M keep.md\nR  old.md -> new.md\n");
}

// Whether some process works in `dir`: git runs with -C, so its working
// folder is the repository's, and so is that of a filter it starts.
bool someone_works_in(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    auto cwd = std::filesystem::read_symlink(e.path() / "cwd", ec);
    if (!ec && cwd == dir) return true;
  }
  return false;
}

TEST_F(Changes, StagingOrUnstagingCutShortLosesNothing) {
  const auto top = std::filesystem::canonical(repo.path());
  // The gits a killed application leaves become this process's children.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct Unreap {
    ~Unreap() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unreap;
  std::vector<std::string> paths = {"new.md"};
  for (int i = 0; i < 400; ++i) {
    paths.push_back("f/" + std::to_string(i) + ".txt");
    repo.write(paths.back(), "first " + std::to_string(i) + "\n");
  }
  repo.write("old.md", "a file that moves\n");
  // Text files pass a filter that the test defines when it wants git held
  // in the middle of its work.
  repo.write(".gitattributes", "*.txt filter=held\n");
  repo.commit_all("first");
  for (size_t i = 1; i < paths.size(); ++i) repo.write(paths[i], "second\r\n" + paths[i]);
  repo.git({"mv", "old.md", "new.md"});
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 1; i < paths.size(); ++i) files.emplace_back(paths[i], repo.read(paths[i]));
  files.emplace_back("new.md", repo.read("new.md"));

  const auto index = top / ".git" / "index";
  const auto marker = top / ".git" / "held";
  auto index_bytes = [&] {
    std::ifstream in(index, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  for (bool stage : {true, false}) {
    if (!stage) {
      ASSERT_TRUE(stage_paths(top, paths, true));
    }
    const std::string saved = index_bytes();
    const std::string before = repo.git({"ls-files", "--stage"});
    auto done = stage_paths(top, paths, stage);
    ASSERT_TRUE(done) << done.error();
    const std::string after = repo.git({"ls-files", "--stage"});
    ASSERT_NE(before, after);

    // The application killed with the git it started while git holds the
    // index's lock in the middle of staging (held there by the filter);
    // then the application alone, at growing times after the start.
    std::vector<int> delays_us = {0, 300, 1000, 3000, 10000, 30000, 100000};
    if (stage) delays_us.insert(delays_us.begin(), -1);
    for (int delay : delays_us) {
      SCOPED_TRACE((stage ? "stage, " : "unstage, ") + std::to_string(delay) + " us");
      std::ofstream(index, std::ios::binary) << saved;
      if (delay < 0) {
        // The filter's parent is git.
        const std::string m = "'" + marker.string() + "'";
        repo.git({"config", "filter.held.clean",
                  "echo $PPID >" + m + ".new && mv " + m + ".new " + m + "; sleep 60; cat"});
      }
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) ::_exit(stage_paths(top, paths, stage).ok() ? 0 : 1);
      if (delay < 0) {
        ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(marker); }));
        std::ifstream in(marker);
        pid_t git = 0;
        in >> git;
        ASSERT_GT(git, 1);
        ::kill(-git, SIGKILL);  // git leads a process group with its filter
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
      }
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, nullptr, 0), child);
      // A git run left alone ends by itself.
      EXPECT_TRUE(wait_for([&] { return no_child_left() && !someone_works_in(top); }));

      const std::string now = repo.git({"ls-files", "--stage"});
      EXPECT_TRUE(now == before || now == after) << now;
      for (const auto& [rel, bytes] : files) EXPECT_EQ(repo.read(rel), bytes) << rel;
      EXPECT_FALSE(repo.exists("old.md"));
      // git's own lock may be left, named in git's message until it is
      // removed: a git that loses its pipes with the application may end
      // before its write.
      const bool locked = std::filesystem::exists(top / ".git" / "index.lock");
      if (delay < 0) {
        EXPECT_EQ(now, before);
        EXPECT_TRUE(locked);
        repo.git({"config", "--unset", "filter.held.clean"});
        std::filesystem::remove(marker);
      }
      std::filesystem::remove(top / ".git" / "index.lock");
    }
    std::ofstream(index, std::ios::binary) << saved;
  }
}

// A discard cut short by the application's end, at any moment: every file is
// either as the user had it, or as the discard makes it while the newest
// checkpoint holds the user's bytes.
TEST_F(Changes, DiscardCutShortLosesNothing) {
  const auto top = std::filesystem::canonical(repo.path());
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct Unreap {
    ~Unreap() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unreap;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    paths.push_back("t/" + std::to_string(i) + ".txt");
    repo.write(paths.back(), "committed " + std::to_string(i) + "\n");
  }
  repo.commit_all("first");
  for (int i = 0; i < 300; ++i) paths.push_back("u/" + std::to_string(i) + ".bin");

  auto write_mine = [&](const std::string& round) {
    std::map<std::string, std::string> mine;
    for (const auto& p : paths) {
      mine[p] = p + " as the user had it in round " + round + "\r\n";
      repo.write(p, mine[p]);
    }
    return mine;
  };
  auto discard_in_child = [&] {
    pid_t child = ::fork();
    if (child == 0) ::_exit(discard_paths(top, paths).ok() ? 0 : 1);
    return child;
  };
  auto back_to_the_commit = [&] {
    for (const auto& p : paths)
      if (p.starts_with("u/")) std::filesystem::remove(top / p);
    repo.git({"checkout", "-q", "--", "t"});
  };
  // A whole discard, timed, gives the moments to cut the others at: every
  // twentieth of its length.
  write_mine("whole");
  const auto began = std::chrono::steady_clock::now();
  pid_t whole = discard_in_child();
  ASSERT_GE(whole, 0);
  ASSERT_EQ(::waitpid(whole, nullptr, 0), whole);
  const auto length = std::chrono::steady_clock::now() - began;
  back_to_the_commit();

  for (int step = 0; step <= 20; ++step) {
    SCOPED_TRACE("cut at " + std::to_string(step * 5) + "%");
    const auto mine = write_mine(std::to_string(step));
    pid_t child = discard_in_child();
    ASSERT_GE(child, 0);
    std::this_thread::sleep_for(length * step / 20);
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(wait_for([&] { return no_child_left() && !someone_works_in(top); }));

    auto refs = list_checkpoints(top);
    for (const auto& p : paths) {
      const bool tracked = p.starts_with("t/");
      const bool on_disk = repo.exists(p);
      if (on_disk && repo.read(p) == mine.at(p)) continue;
      // Discarded: back to the commit, or gone when it was new.
      if (tracked) {
        EXPECT_EQ(repo.read(p), "committed " + p.substr(2, p.size() - 6) + "\n") << p;
      } else {
        EXPECT_FALSE(on_disk) << p;
      }
      ASSERT_FALSE(refs.empty()) << p << " changed without a checkpoint";
      EXPECT_EQ(repo.git({"cat-file", "blob", refs[0].commit + ":" + p}), mine.at(p)) << p;
    }
    // The next round starts from the commit.
    for (int i = 0; i < 300; ++i)
      std::filesystem::remove(top / ("u/" + std::to_string(i) + ".bin"));
  }
}

// A checkpoint or a commit cut short by the application's end, at any
// moment, leaves the work tree as it was and the index and HEAD as they were
// or as the commit makes them; the next checkpoint holds the work tree whole.
TEST_F(Changes, CheckpointOrCommitCutShortLosesNothing) {
  const auto top = std::filesystem::canonical(repo.path());
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct Unreap {
    ~Unreap() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unreap;
  for (int i = 0; i < 200; ++i) repo.write("t/" + std::to_string(i) + ".txt", "committed\n");
  repo.commit_all("first");
  repo.git({"config", "user.name", "User"});
  repo.git({"config", "user.email", "user@example.com"});
  const std::string first = *head_commit(top);

  const std::pair<const char*, std::function<bool()>> actions[] = {
      {"checkpoint", [&] { return create_checkpoint(top, "Saved by hand").ok(); }},
      {"commit", [&] { return commit(top, "the user's commit", true).ok(); }},
  };
  for (const auto& [what, action] : actions) {
    std::chrono::steady_clock::duration length{};
    for (int step = -1; step <= 10; ++step) {
      SCOPED_TRACE(std::string(what) + " cut at " + std::to_string(step * 10) + "%");
      repo.git({"reset", "-q", "--hard", first});
      repo.git({"clean", "-qfd"});
      std::map<std::string, std::string> mine;
      for (int i = 0; i < 200; i += 2) mine["t/" + std::to_string(i) + ".txt"] = "edited\r\n";
      for (int i = 0; i < 100; ++i) mine["u/" + std::to_string(i) + ".txt"] = "new\n";
      for (const auto& [rel, bytes] : mine) repo.write(rel, bytes);
      const std::string index_before = repo.git({"ls-files", "--stage"});

      // A whole run first gives the moments to cut the others at.
      ASSERT_TRUE(run_cut_short(step, length, [&] { return action(); }));
      ASSERT_TRUE(wait_for([&] { return no_child_left() && !someone_works_in(top); }));

      for (const auto& [rel, bytes] : mine) EXPECT_EQ(repo.read(rel), bytes) << rel;
      // git's own locks (the index's, HEAD's or the branch's), left when a
      // commit's git, which runs the user's hooks, went with the application.
      std::vector<std::filesystem::path> locks;
      for (const auto& e : std::filesystem::recursive_directory_iterator(top / ".git"))
        if (e.path().extension() == ".lock") locks.push_back(e.path());
      if (std::string_view(what) == "checkpoint") {
        EXPECT_TRUE(locks.empty());
      }
      for (const auto& lock : locks) std::filesystem::remove(lock);
      const std::string head = *head_commit(top);
      if (std::string_view(what) == "checkpoint") {
        EXPECT_EQ(head, first);
        EXPECT_EQ(repo.git({"ls-files", "--stage"}), index_before);
      } else if (head == first) {
        // Cut before the commit: at most the files were staged.
        const std::string index_now = repo.git({"ls-files", "--stage"});
        repo.git({"add", "-A"});
        EXPECT_TRUE(index_now == index_before || index_now == repo.git({"ls-files", "--stage"}));
      } else {
        EXPECT_EQ(repo.git({"log", "-1", "--format=%s%n%P"}), "the user's commit\n" + first + "\n");
        EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
      }

      // Whatever was cut, a checkpoint now holds the work tree as it is.
      auto id = create_checkpoint(top, "after");
      ASSERT_TRUE(id) << id.error();
      const std::string listed = repo.git({"ls-tree", "-r", "--name-only", *id});
      EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 300);
      for (const auto& [rel, bytes] : mine)
        EXPECT_EQ(repo.git({"cat-file", "blob", *id + ":" + rel}), bytes) << rel;
    }
  }
}

TEST_F(Changes, StagingBeforeTheFirstCommit) {
  repo.write("a.txt", "a");
  repo.write("b.txt", "b");
  ASSERT_TRUE(stage_paths(repo.path(), {"a.txt", "b.txt"}, true));
  ASSERT_TRUE(stage_paths(repo.path(), {"a.txt"}, false));
  EXPECT_EQ(repo.git({"ls-files"}), "b.txt\n");
  EXPECT_TRUE(stage_paths(repo.path(), {}, true));
}

TEST_F(Changes, CommitNeedsAMessageAndAnIdentity) {
  repo.write("a.txt", "a\n");
  EXPECT_EQ(commit(repo.path(), " \n\t\xE2\x80\x83", true).error(), "Write a commit message first");
  EXPECT_EQ(repo.git({"ls-files"}), "");  // nothing was staged

  EXPECT_EQ(commit(repo.path(), "first", true).error(), "NO_IDENTITY");
  ASSERT_TRUE(set_identity(repo.path(), "  Ada Lovelace ", " ada@example.com\n"));
  EXPECT_EQ(repo.git({"config", "--global", "user.name"}), "Ada Lovelace\n");
  EXPECT_EQ(repo.git({"config", "--global", "user.email"}), "ada@example.com\n");

  auto id = commit(repo.path(), "\n  Subject line\n\nBody text  \n\n", true);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, head_commit(repo.path())->substr(0, 7));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Subject line\n\nBody text\n\n");

  auto nothing = commit(repo.path(), "again", false);
  ASSERT_FALSE(nothing);
  EXPECT_NE(nothing.error(), "");
}

// A conflict the user met on the command line (a merge, a cherry-pick) is
// still unresolved when a commit of everything comes from a view that had
// not seen it yet: git's own commit -a refuses, and so must this, rather
// than stage the conflict markers as the resolution and commit them.
TEST_F(Changes, CommitOfEverythingLeavesAnUnresolvedConflictAlone) {
  ASSERT_TRUE(set_identity(repo.path(), "N", "n@example.com"));
  for (const std::string operation : {"merge", "cherry-pick"}) {
    SCOPED_TRACE(operation);
    TestRepo r;
    r.write("a.txt", "a\nb\nc\n");
    r.commit_all("one");
    r.git({"checkout", "-q", "-b", "theirs"});
    r.write("a.txt", "a\nTHEIRS\nc\n");
    r.commit_all("theirs");
    r.git({"checkout", "-q", "main"});
    r.write("a.txt", "a\nOURS\nc\n");
    r.commit_all("ours");
    auto started = run_git(r.path(), {operation, "theirs"});
    ASSERT_TRUE(started && !started->ok);
    r.write("notes.txt", "untracked\n");
    const std::string head = *head_commit(r.path());
    const std::string index = r.git({"ls-files", "-s"});

    auto committed = commit(r.path(), "everything", true);
    ASSERT_FALSE(committed) << *committed;
    EXPECT_NE(committed.error().find("a.txt"), std::string::npos) << committed.error();
    EXPECT_EQ(*head_commit(r.path()), head);
    EXPECT_EQ(r.git({"ls-files", "-s"}), index);  // the three stages, nothing staged
    EXPECT_EQ(r.git({"status", "--porcelain"}), "UU a.txt\n?? notes.txt\n");
  }
}

TEST_F(Changes, IdentityAndInitRules) {
  const std::pair<const char*, const char*> bad[] = {
      {"", "a@b.c"}, {"Name", "  "}, {"Name", "no-at-sign"}};
  for (const auto& [name, email] : bad)
    EXPECT_EQ(set_identity(repo.path(), name, email).error(), "Enter a name and an email address");
  TempDir plain;
  ASSERT_TRUE(init_repository(plain.path()));
  EXPECT_TRUE(git_top_level(plain.path()));
  ASSERT_TRUE(set_identity(plain.path() / "..", "N", "n@example.com"));
}

}  // namespace
}  // namespace qv::git
