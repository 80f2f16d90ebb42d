#include "organizer/apply.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/appdata.h"
#include "base/files.h"
#include "git_sandbox.h"
#include "organizer/paths.h"
#include "organizer/scan.h"
#include "tests_common.h"

namespace qv::organizer {
namespace {

namespace fs = std::filesystem;

// Every file below the root but the .git folder, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      out[it->path().lexically_relative(root).string()] = slurp(it->path());
  }
  return out;
}

Op create(std::string id, std::string path, std::string content) {
  Op op;
  op.kind = OpKind::kCreate;
  op.id = std::move(id);
  op.path = std::move(path);
  op.content = std::move(content);
  return op;
}

Op append(std::string id, std::string path, std::string content) {
  Op op = create(std::move(id), std::move(path), std::move(content));
  op.kind = OpKind::kAppend;
  return op;
}

Op move(std::string id, std::string from, std::string to) {
  Op op;
  op.kind = OpKind::kMove;
  op.id = std::move(id);
  op.from = std::move(from);
  op.to = std::move(to);
  return op;
}

Op path_op(OpKind kind, std::string id, std::string path) {
  Op op;
  op.kind = kind;
  op.id = std::move(id);
  op.path = std::move(path);
  return op;
}

class Apply : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  TestRepo repo;
  std::string root = repo.top();

  size_t runs() const {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(organizer_dir(root), ec), end; !ec && it != end; ++it) ++n;
    return n;
  }
};

TEST_F(Apply, ScannedBatchAndUndoRestoreEveryByteAndTheIndex) {
  repo.write(".env", "API_KEY=abc\n");
  repo.write(".gitignore", "node_modules");
  repo.write("debug.log", "log line\n");
  repo.write("data.csv", "1,2\n");
  repo.write("data (1).csv", "1,2\n");
  repo.write("notes.md", "# notes\n");
  repo.write("shot.png", "png bytes");
  repo.commit_all("first");
  const auto before = snapshot(repo.path());
  const std::string index_before = repo.git({"ls-files", "-s"});

  auto scan = scan_project(root);
  ASSERT_TRUE(scan);
  auto result = apply_ops(root, scan->ops);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->failed, std::vector<std::string>{});
  EXPECT_EQ(result->applied, scan->ops.size());

  // The effects, seen on disk and in git.
  EXPECT_EQ(repo.read(".env.example"), "API_KEY=\n");
  EXPECT_EQ(
      repo.read(".gitignore"),
      "node_modules\n\n# Added by Quorvallen\n.env\n.env.local\n*.log\n.DS_Store\nThumbs.db\n");
  EXPECT_TRUE(repo.exists("README.md"));
  EXPECT_FALSE(repo.exists("debug.log"));
  EXPECT_FALSE(repo.exists("data (1).csv"));
  EXPECT_EQ(repo.read("docs/assets/shot.png"), "png bytes");
  EXPECT_EQ(repo.read("docs/data.csv"), "1,2\n");
  EXPECT_EQ(repo.read(".env"), "API_KEY=abc\n");
  EXPECT_EQ(repo.git({"ls-files", ".env"}), "");
  auto run = latest_run(root);
  ASSERT_TRUE(run);
  EXPECT_EQ(slurp(*run / "bin" / "debug.log"), "log line\n");
  EXPECT_EQ(mode_of(*run) & 077, 0u);

  auto undone = undo_latest(root);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, result->applied);
  EXPECT_EQ(snapshot(repo.path()), before);
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);
  EXPECT_FALSE(repo.exists("docs"));
  EXPECT_EQ(runs(), 0u);
  EXPECT_EQ(undo_latest(root).error(), "Nothing to undo");
}

TEST_F(Apply, FailuresAreIsolatedAndNamed) {
  repo.write("README.md", "mine");
  repo.write("a.md", "a");
  repo.write("docs/a.md", "other");
  auto result = apply_ops(
      root, {create("c1", "README.md", "new"), create("c2", "../escape.txt", "x"),
             create("c3", "/etc/escape", "x"), create("c4", "\\share\\x", "x"),
             create("c5", "C:/x", "x"), create("c6", "a/../b", "x"),
             create("c7", ".git/hooks/x", "x"), append("a1", "missing/dir/file.txt", "x"),
             move("m1", "a.md", "docs/a.md"), path_op(OpKind::kUntrack, "u1", "untracked.txt"),
             create("ok", "docs/new/ok.md", "fine"), path_op(OpKind::kBin, "b1", "gone.log")});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->applied, 1u);
  EXPECT_EQ(result->failed,
            (std::vector<std::string>{
                "c1: README.md already exists", "c2: Unsafe path ../escape.txt",
                "c3: Unsafe path /etc/escape", "c4: Unsafe path \\share\\x", "c5: Unsafe path C:/x",
                "c6: Unsafe path a/../b", "c7: Unsafe path .git/hooks/x",
                "a1: No such file or directory (os error 2)", "m1: docs/a.md already exists",
                "u1: git could not untrack untracked.txt",
                "b1: No such file or directory (os error 2)"}));
  EXPECT_EQ(repo.read("README.md"), "mine");
  EXPECT_EQ(repo.read("a.md"), "a");
  EXPECT_EQ(repo.read("docs/a.md"), "other");
  EXPECT_EQ(repo.read("docs/new/ok.md"), "fine");
  auto journal = parse_journal(slurp(*latest_run(root) / "journal.json"));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->size(), 1u);
}

TEST_F(Apply, NothingAppliedLeavesNoRun) {
  for (const std::vector<Op>& ops :
       {std::vector<Op>{}, std::vector<Op>{create("c1", "../x", "x"), move("m1", "no", "where")}}) {
    auto result = apply_ops(root, ops);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->applied, 0u);
    EXPECT_EQ(runs(), 0u);
    EXPECT_FALSE(latest_run(root));
  }
}

TEST_F(Apply, AppendAddsNothingBetweenAndUndoWritesTheOldTextBack) {
  repo.write("a.txt", "a");
  ::chmod((repo.path() / "a.txt").c_str(), 0640);
  auto result = apply_ops(root, {append("1", "a.txt", "b"), append("2", "new.txt", "n")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->applied, 2u);
  EXPECT_EQ(repo.read("a.txt"), "ab");
  EXPECT_EQ(mode_of(repo.path() / "a.txt"), 0640u);
  EXPECT_EQ(repo.read("new.txt"), "n");
  EXPECT_EQ(*undo_latest(root), 2u);
  EXPECT_EQ(repo.read("a.txt"), "a");
  EXPECT_EQ(mode_of(repo.path() / "a.txt"), 0640u);
  // The file did not exist: its old text, empty, is written back.
  EXPECT_TRUE(repo.exists("new.txt"));
  EXPECT_EQ(repo.read("new.txt"), "");
}

TEST_F(Apply, AppendNeverReplacesWhatItCannotRead) {
  repo.write("latin1.txt", "caf\xe9");
  fs::create_directories(repo.path() / "folder");
  auto unreadable = repo.write("locked.txt", "secret");
  ::chmod(unreadable.c_str(), 0000);
  const bool root_user = ::geteuid() == 0;
  auto result = apply_ops(root, {append("1", "latin1.txt", "x"), append("2", "folder", "x"),
                                 append("3", "locked.txt", "x")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->failed[0], "1: latin1.txt is not UTF-8 text");
  EXPECT_EQ(result->failed[1], "2: Is a directory (os error 21)");
  if (!root_user) {
    EXPECT_EQ(result->failed[2], "3: Permission denied (os error 13)");
  }
  EXPECT_EQ(repo.read("latin1.txt"), "caf\xe9");
  ::chmod(unreadable.c_str(), 0600);
  if (!root_user) {
    EXPECT_EQ(repo.read("locked.txt"), "secret");
  }
}

TEST_F(Apply, JournalIsPrettyAndInOrder) {
  repo.write("a.txt", "a");
  repo.write("m.md", "m");
  auto result = apply_ops(
      root, {create("1", "c.txt", "c"), append("2", "a.txt", "b"), move("3", "m.md", "docs/m.md")});
  ASSERT_TRUE(result);
  std::string text = slurp(*latest_run(root) / "journal.json");
  const std::string want = "[\n  {\n    \"Delete\": \"c.txt\",\n    \"sha256\": \"" +
                           sha256_hex("c") +
                           "\"\n  },\n  {\n    \"Restore\": [\n      \"a.txt\",\n" +
                           "      \"a\"\n    ],\n    \"sha256\": \"" + sha256_hex("ab") +
                           "\"\n  },\n  {\n    \"MoveBack\": {\n      \"from\": \"docs/m.md\",\n" +
                           "      \"to\": \"m.md\"\n    }\n  }\n]";
  EXPECT_EQ(text, want);
  EXPECT_EQ(*undo_latest(root), 3u);
  EXPECT_EQ(snapshot(repo.path()),
            (std::map<std::string, std::string>{{"a.txt", "a"}, {"m.md", "m"}}));
}

TEST_F(Apply, LinksNeverLeadOutsideOrIntoGit) {
  TempDir outside;
  outside.write("id_rsa", "PRIVATE");
  outside.write("docs/keep.md", "keep");
  fs::create_directory_symlink(outside.path() / "docs", repo.path() / "docs");
  fs::create_symlink(outside.path() / "id_rsa", repo.path() / ".gitignore");
  fs::create_directory_symlink(repo.path() / ".git", repo.path() / "meta");
  repo.write("plan.md", "plan");
  auto result = apply_ops(
      root, {create("1", "docs/new.md", "x"), append("2", ".gitignore", "*.log\n"),
             move("3", "plan.md", "docs/plan.md"), create("4", "meta/hooks/post-commit", "x"),
             path_op(OpKind::kBin, "5", "docs/keep.md")});
  ASSERT_TRUE(result);
  EXPECT_EQ(
      result->failed,
      (std::vector<std::string>{
          "1: Unsafe path docs/new.md", "2: Unsafe path .gitignore", "3: Unsafe path docs/plan.md",
          "4: Unsafe path meta/hooks/post-commit", "5: Unsafe path docs/keep.md"}));
  EXPECT_EQ(snapshot(outside.path()),
            (std::map<std::string, std::string>{{"id_rsa", "PRIVATE"}, {"docs/keep.md", "keep"}}));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/post-commit"));
  EXPECT_EQ(repo.read("plan.md"), "plan");
}

TEST_F(Apply, PathsReachGitLiterally) {
  repo.write("a*.env", "1");
  repo.write("ab.env", "2");
  repo.write(":(glob)x", "3");
  repo.write("x", "4");
  repo.commit_all("names");
  auto result = apply_ops(
      root, {path_op(OpKind::kUntrack, "1", "a*.env"), path_op(OpKind::kUntrack, "2", ":(glob)x")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->applied, 2u);
  EXPECT_EQ(repo.git({"ls-files"}), "ab.env\nx\n");
  EXPECT_EQ(*undo_latest(root), 2u);
  EXPECT_EQ(repo.git({"ls-files"}), ":(glob)x\na*.env\nab.env\nx\n");
}

TEST_F(Apply, UndoKeepsTheUsersLaterEdits) {
  repo.write(".gitignore", "a\n");
  ASSERT_EQ(apply_ops(root, {create("1", "README.md", "# x\n"), append("2", ".gitignore", "b\n")})
                ->applied,
            2u);
  repo.write("README.md", "# x\nmy words\n");
  repo.write(".gitignore", "a\nb\nc\n");
  auto undone = undo_latest(root);
  ASSERT_TRUE(undone);
  EXPECT_EQ(*undone, 0u);
  EXPECT_EQ(repo.read("README.md"), "# x\nmy words\n");
  EXPECT_EQ(repo.read(".gitignore"), "a\nb\nc\n");
}

TEST_F(Apply, FileThatCannotLeaveTheBinKeepsTheRun) {
  repo.write("old.log", "first");
  repo.write("x.tmp", "tmp");
  ASSERT_EQ(
      apply_ops(root, {path_op(OpKind::kBin, "1", "old.log"), path_op(OpKind::kBin, "2", "x.tmp")})
          ->applied,
      2u);
  const fs::path run = *latest_run(root);
  repo.write("old.log", "a new file by the user");
  EXPECT_EQ(*undo_latest(root), 1u);
  EXPECT_EQ(repo.read("old.log"), "a new file by the user");
  EXPECT_EQ(repo.read("x.tmp"), "tmp");
  EXPECT_EQ(slurp(run / "bin" / "old.log"), "first");
  EXPECT_EQ(latest_run(root), run);
  // Once the way is clear the same run brings the file back and goes.
  fs::remove(repo.path() / "old.log");
  EXPECT_EQ(*undo_latest(root), 1u);
  EXPECT_EQ(repo.read("old.log"), "first");
  EXPECT_FALSE(fs::exists(run));
}

TEST_F(Apply, BinPathsOutsideTheRunsBinAreRefused) {
  TempDir outside;
  outside.write("loot.txt", "elsewhere");
  const fs::path run = organizer_dir(root) / "000000000000001";
  fs::create_directories(run / "bin");
  std::string journal =
      "[{\"FromBin\": {\"bin\": " + json((outside.path() / "loot.txt").string()).dump() +
      ", \"to\": \"loot.txt\"}}, {\"FromBin\": {\"bin\": " +
      json((run / "bin" / ".." / ".." / "x").string()).dump() + ", \"to\": \"x\"}}]";
  ASSERT_TRUE(write_new_file(run / "journal.json", journal, 0600));
  EXPECT_EQ(*undo_latest(root), 0u);
  EXPECT_FALSE(repo.exists("loot.txt"));
  EXPECT_EQ(slurp(outside.path() / "loot.txt"), "elsewhere");
}

TEST_F(Apply, SameMillisecondGivesTwoRuns) {
  const auto now = std::chrono::system_clock::now();
  ASSERT_EQ(apply_ops(root, {create("1", "a.txt", "a")}, now)->applied, 1u);
  ASSERT_EQ(apply_ops(root, {create("1", "b.txt", "b")}, now)->applied, 1u);
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(*undo_latest(root), 1u);
  EXPECT_FALSE(repo.exists("b.txt"));
  EXPECT_TRUE(repo.exists("a.txt"));
  EXPECT_EQ(*undo_latest(root), 1u);
  EXPECT_FALSE(repo.exists("a.txt"));
  EXPECT_EQ(undo_latest(root).error(), "Nothing to undo");
}

TEST_F(Apply, InterruptedApplyCanStillBeUndone) {
  repo.write(".gitignore", "a\n");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process ends abruptly after the second operation.
    (void)apply_ops(root,
                    {create("1", "README.md", "r"), append("2", ".gitignore", "b\n"),
                     create("3", "never.txt", "n")},
                    std::chrono::system_clock::now(), [](size_t done) {
                      if (done == 2) ::_exit(0);
                    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(repo.exists("never.txt"));
  EXPECT_EQ(repo.read(".gitignore"), "a\nb\n");
  EXPECT_EQ(*undo_latest(root), 2u);
  EXPECT_FALSE(repo.exists("README.md"));
  EXPECT_EQ(repo.read(".gitignore"), "a\n");
}

TEST_F(Apply, UnreadableJournalKeepsTheRun) {
  const fs::path run = organizer_dir(root) / "000000000000001";
  fs::create_directories(run);
  ASSERT_TRUE(write_new_file(run / "journal.json", "[\n  {\"Delete\": 5}", 0600));
  auto undone = undo_latest(root);
  ASSERT_FALSE(undone);
  EXPECT_NE(undone.error().find("line 2"), std::string::npos) << undone.error();
  EXPECT_TRUE(fs::exists(run / "journal.json"));
}

TEST_F(Apply, RunsWithoutAJournalAreNotUndone) {
  ASSERT_EQ(apply_ops(root, {create("1", "a.txt", "a")})->applied, 1u);
  fs::create_directories(organizer_dir(root) / "999999999999999");
  fs::create_directories(organizer_dir(root) / "999999999999998" / "journal.json");
  EXPECT_EQ(*undo_latest(root), 1u);
  EXPECT_FALSE(repo.exists("a.txt"));
}

TEST_F(Apply, UndoRemovesOnlyEmptiedDocsFolders) {
  repo.write("logo.png", "l");
  repo.write("notes.md", "n");
  ASSERT_EQ(apply_ops(root, {move("1", "logo.png", "docs/assets/logo.png"),
                             move("2", "notes.md", "docs/notes.md")})
                ->applied,
            2u);
  repo.write("docs/guide.md", "stays");
  EXPECT_EQ(*undo_latest(root), 2u);
  EXPECT_FALSE(repo.exists("docs/assets"));
  EXPECT_EQ(repo.read("docs/guide.md"), "stays");
  EXPECT_EQ(repo.read("logo.png"), "l");
}

}  // namespace
}  // namespace qv::organizer
