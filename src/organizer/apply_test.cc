/*
 * Drives apply_ops and undo_latest against real temporary git repositories and judges them by what
 * is left on disk, in git's index and in the run's journal. A typical test writes files, applies a
 * batch built by hand or by scan_project, checks the effects, undoes the batch and compares the
 * project with its start. The runs live in a data folder that the sandbox's environment chooses,
 * so a test can move that folder or put it on another file system. Some tests write a journal by
 * hand to reach states that a plain apply would not produce. Others put a user's change between
 * apply and undo, which the undo must leave alone.
 */
#include "organizer/apply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "base/appdata.h"
#include "base/files.h"
#include "git_sandbox.h"
#include "organizer/index_fixture.h"
#include "organizer/paths.h"
#include "organizer/scan.h"
#include "tests_common.h"

namespace qv::organizer {
namespace {

namespace fs = std::filesystem;

// Maps each file's path to its contents. Modes are not compared here, and folders do not appear,
// so tests that care about either check them separately.
std::map<std::string, std::string> snapshot(const fs::path& root) { return files_below(root); }

Op create(std::string id, std::string path, std::string content) {
  Op op;
  op.kind = OpKind::kCreate;
  op.id = std::move(id);
  op.path = std::move(path);
  op.content = std::move(content);
  return op;
}

// An append fills the same fields as a create, so it is built as one and then given its own kind.
Op append(std::string id, std::string path, std::string content) {
  Op op = create(std::move(id), std::move(path), std::move(content));
  op.kind = OpKind::kAppend;
  return op;
}

// A move is described by from and to; path stays empty.
Op move(std::string id, std::string from, std::string to) {
  Op op;
  op.kind = OpKind::kMove;
  op.id = std::move(id);
  op.from = std::move(from);
  op.to = std::move(to);
  return op;
}

// For the kinds that need nothing beyond a path, here kUntrack and kBin.
Op path_op(OpKind kind, std::string id, std::string path) {
  Op op;
  op.kind = kind;
  op.id = std::move(id);
  op.path = std::move(path);
  return op;
}

// The order of the members matters: they are initialised from top to bottom, so the sandbox stands
// before the repository is made, and root can ask the finished repo for its path.
class Apply : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  TestRepo repo;
  std::string root = repo.top();

  // Counts whatever lies in the project's organizer folder, with or without a journal, so it also
  // notices a run folder left behind that latest_run would pass over. A folder that does not exist
  // sets ec and counts as 0.
  size_t runs() const {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(organizer_dir(root), ec), end; !ec && it != end; ++it) ++n;
    return n;
  }
};

TEST_F(Apply, ScannedBatchAndUndoRestoreEveryByteAndTheIndex) {
  repo.write(".env", "API_KEY=abc\n");
  // There is no line break at the end, so the appended rules would run into node_modules unless
  // the operation's own text begins with one.
  repo.write(".gitignore", "node_modules");
  repo.write("debug.log", "log line\n");
  repo.write("data.csv", "1,2\n");
  repo.write("data (1).csv", "1,2\n");
  repo.write("notes.md", "# notes\n");
  repo.write("shot.png", "png bytes");
  repo.commit_all("first");
  const auto before = snapshot(repo.path());
  // The long listing holds mode, blob id and path of every tracked file, so comparing it later
  // shows a changed entry as well as a missing one.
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
  // This copy has the same bytes as data.csv. The copy leaves the project while the original is
  // moved to docs.
  EXPECT_FALSE(repo.exists("data (1).csv"));
  EXPECT_EQ(repo.read("docs/assets/shot.png"), "png bytes");
  EXPECT_EQ(repo.read("docs/data.csv"), "1,2\n");
  EXPECT_EQ(repo.read(".env"), "API_KEY=abc\n");
  // Untracking takes the file out of the index while the line above shows it still on disk with
  // its secret.
  EXPECT_EQ(repo.git({"ls-files", ".env"}), "");
  auto run = latest_run(root);
  ASSERT_TRUE(run);
  EXPECT_EQ(slurp(*run / "bin" / "debug.log"), "log line\n");
  // The mask keeps the bits of group and others: 0700 gives 0, while 0750 would give 050 and fail.
  // The bin can hold private files, so nobody but the owner may enter the run.
  EXPECT_EQ(mode_of(*run) & 077, 0u);

  auto undone = undo_latest(root);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->undone, result->applied);
  EXPECT_EQ(undone->failed, std::vector<std::string>{});
  EXPECT_EQ(snapshot(repo.path()), before);
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);
  // The snapshot lists no folders, so an empty docs left behind would pass the comparison above
  // and has to be looked for here.
  EXPECT_FALSE(repo.exists("docs"));
  EXPECT_EQ(runs(), 0u);
  EXPECT_EQ(undo_latest(root).error(), "Nothing to undo");
}

// Eleven of the twelve operations fail, each for its own reason, and the one good create stands
// after ten of them. It can succeed only if a failure does not end the batch.
TEST_F(Apply, FailuresAreIsolatedAndNamed) {
  repo.write("README.md", "mine");
  repo.write("a.md", "a");
  repo.write("docs/a.md", "other");
  // Paths are refused by their form as well as by where they lead: a/../b would stay inside the
  // project, and a backslash or a drive letter means nothing special on this platform, yet none of
  // them is accepted.
  auto result = apply_ops(
      root, {create("c1", "README.md", "new"), create("c2", "../escape.txt", "x"),
             create("c3", "/etc/escape", "x"), create("c4", "\\share\\x", "x"),
             create("c5", "C:/x", "x"), create("c6", "a/../b", "x"),
             create("c7", ".git/hooks/x", "x"), append("a1", "missing/dir/file.txt", "x"),
             move("m1", "a.md", "docs/a.md"), path_op(OpKind::kUntrack, "u1", "untracked.txt"),
             create("ok", "docs/new/ok.md", "fine"), path_op(OpKind::kBin, "b1", "gone.log")});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->applied, 1u);
  // Messages come in the order of the operations, the untrack included, although git is run for
  // untracks as a group.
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
  // Entries are written ahead of the work, so those of failed operations have to be gone again by
  // the end. One success must leave exactly one entry, or the undo would try to reverse things
  // that never happened.
  auto journal = parse_journal(slurp(*latest_run(root) / "journal.json"));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->size(), 1u);
}

// An empty batch and a batch in which everything fails must both clear away their run folder.
// Otherwise the next undo would pick an empty run instead of the last one that changed something.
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
  // The first append extends an existing file, and the second names a file that is not there,
  // which creates it instead of failing.
  auto result = apply_ops(root, {append("1", "a.txt", "b"), append("2", "new.txt", "n")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->applied, 2u);
  // No line break is put between old and new text: "a" and "b" give "ab". Whoever builds the
  // operation must include any separator.
  EXPECT_EQ(repo.read("a.txt"), "ab");
  EXPECT_EQ(mode_of(repo.path() / "a.txt"), 0640u);
  EXPECT_EQ(repo.read("new.txt"), "n");
  EXPECT_EQ(undo_latest(root)->undone, 2u);
  EXPECT_EQ(repo.read("a.txt"), "a");
  // The mode is checked after the apply and again after the undo, since both write the file and
  // either could fall back to a default mode.
  EXPECT_EQ(mode_of(repo.path() / "a.txt"), 0640u);
  // The file did not exist: its old text, empty, is written back.
  EXPECT_TRUE(repo.exists("new.txt"));
  EXPECT_EQ(repo.read("new.txt"), "");
}

TEST_F(Apply, AppendNeverReplacesWhatItCannotRead) {
  // The byte e9 opens a three-byte sequence in UTF-8, and nothing follows it here, so the file is
  // not valid UTF-8. The old text goes into a JSON journal, which could not hold such bytes
  // exactly.
  repo.write("latin1.txt", "caf\xe9");
  fs::create_directories(repo.path() / "folder");
  auto unreadable = repo.write("locked.txt", "secret");
  ::chmod(unreadable.c_str(), 0000);
  // Permission bits do not stop the superuser from reading. Run as root, the third append
  // succeeds, so there is no third failure to look at and the file's text does change.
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

// Pins the journal's exact text, because runs already on disk must stay readable. Entries stand in
// the order of the operations, and the undo walks them backwards.
TEST_F(Apply, JournalIsPrettyAndInOrder) {
  repo.write("a.txt", "a");
  repo.write("m.md", "m");
  auto result = apply_ops(
      root, {create("1", "c.txt", "c"), append("2", "a.txt", "b"), move("3", "m.md", "docs/m.md")});
  ASSERT_TRUE(result);
  std::string text = slurp(*latest_run(root) / "journal.json");
  // A rename keeps the file's identity, which the entry records.
  auto moved = identity_of(repo.path() / "docs/m.md");
  ASSERT_TRUE(moved);
  // Each sha256 is of what the apply wrote, not of what was there before: the Restore entry
  // carries the old text "a" beside the hash of "ab". The undo can so tell whether the file is
  // still as the apply left it. The made list names the folders the move had to create, which the
  // undo may remove once they are empty.
  const std::string want =
      "[\n  {\n    \"Delete\": \"c.txt\",\n    \"sha256\": \"" + sha256_hex("c") +
      "\"\n  },\n  {\n    \"Restore\": [\n      \"a.txt\",\n" +
      "      \"a\"\n    ],\n    \"sha256\": \"" + sha256_hex("ab") +
      "\"\n  },\n  {\n    \"MoveBack\": {\n      \"from\": \"docs/m.md\",\n" +
      "      \"to\": \"m.md\"\n    },\n    \"file\": {\n" +
      "      \"dev\": " + std::to_string(moved->dev) + ",\n" +
      "      \"ino\": " + std::to_string(moved->ino) + ",\n" +
      "      \"size\": 1,\n      \"mtime\": " + std::to_string(moved->mtime_ns) +
      ",\n      \"mode\": " + std::to_string(moved->mode) + "\n    },\n" +
      "    \"made\": [\n      \"docs\"\n    ]\n  }\n]";
  EXPECT_EQ(text, want);
  EXPECT_EQ(undo_latest(root)->undone, 3u);
  EXPECT_EQ(snapshot(repo.path()),
            (std::map<std::string, std::string>{{"a.txt", "a"}, {"m.md", "m"}}));
}

TEST_F(Apply, LinksNeverLeadOutsideOrIntoGit) {
  TempDir outside;
  outside.write("id_rsa", "PRIVATE");
  outside.write("docs/keep.md", "keep");
  // Three links with harmless names: docs leads to a folder outside, .gitignore to a file outside,
  // and meta to the repository's own .git.
  fs::create_directory_symlink(outside.path() / "docs", repo.path() / "docs");
  fs::create_symlink(outside.path() / "id_rsa", repo.path() / ".gitignore");
  fs::create_directory_symlink(repo.path() / ".git", repo.path() / "meta");
  repo.write("plan.md", "plan");
  // None of these paths looks wrong as text, so they can be refused only by following the links.
  // The last one would carry a file of the outside folder into the bin.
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
  // A file made through meta would have become a live git hook, so the target is checked as well
  // as the message.
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/post-commit"));
  EXPECT_EQ(repo.read("plan.md"), "plan");
}

// Both names mean something else to git when read as patterns: a*.env also matches ab.env, and
// :(glob)x stands for the file x. The files ab.env and x are there to show a pattern that reached
// too far.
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
  EXPECT_EQ(undo_latest(root)->undone, 2u);
  EXPECT_EQ(repo.git({"ls-files"}), ":(glob)x\na*.env\nab.env\nx\n");
}

// The undo compares each file with the hash of what the apply wrote. Both files have grown since,
// so neither is deleted or restored, and neither counts as undone.
TEST_F(Apply, UndoKeepsTheUsersLaterEdits) {
  repo.write(".gitignore", "a\n");
  ASSERT_EQ(apply_ops(root, {create("1", "README.md", "# x\n"), append("2", ".gitignore", "b\n")})
                ->applied,
            2u);
  repo.write("README.md", "# x\nmy words\n");
  repo.write(".gitignore", "a\nb\nc\n");
  auto undone = undo_latest(root);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->undone, 0u);
  EXPECT_EQ(repo.read("README.md"), "# x\nmy words\n");
  EXPECT_EQ(repo.read(".gitignore"), "a\nb\nc\n");
}

// An undo cut off midway leaves a file that several operations wrote in
// one of its earlier states; the next undo takes the rest back and calls
// none of it a change of the user's.
TEST_F(Apply, UndoAfterAnUndoCutOffAmongWritesToOneFile) {
  // The journal still holds its three entries in every case, since only the file is changed by
  // hand. The undo must work out from the file's contents how far the earlier one came.
  struct Case {
    const char* left;  // what the cut-off undo had written back; null: removed
    uint64_t undone;   // by the next undo
  };
  // Created as "x\n", then "a\n" and "b\n" appended, one operation each.
  for (const Case& c : {Case{"x\na\n", 2}, Case{"x\n", 1}, Case{nullptr, 0}}) {
    SCOPED_TRACE(c.left ? c.left : "removed");
    ASSERT_EQ(apply_ops(root, {create("1", ".gitignore", "x\n"), append("2", ".gitignore", "a\n"),
                               append("3", ".gitignore", "b\n")})
                  ->applied,
              3u);
    if (c.left)
      repo.write(".gitignore", c.left);
    else
      fs::remove(repo.path() / ".gitignore");
    auto undone = undo_latest(root);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->failed, std::vector<std::string>{});
    // With "x\na\n" on disk the last append is already taken back, so the first append and the
    // create remain: 2. With "x\n" only the create remains: 1. With no file nothing remains: 0.
    EXPECT_EQ(undone->undone, c.undone);
    EXPECT_FALSE(repo.exists(".gitignore"));
    // The run goes even when nothing was left to take back, which also gives the next round a
    // clean start.
    EXPECT_EQ(runs(), 0u);
  }
}

// A file of the user's now stands where a binned one came from. The undo must neither overwrite it
// nor drop the binned copy, so the run stays until the place is free.
TEST_F(Apply, FileThatCannotLeaveTheBinKeepsTheRun) {
  repo.write("old.log", "first");
  repo.write("x.tmp", "tmp");
  ASSERT_EQ(
      apply_ops(root, {path_op(OpKind::kBin, "1", "old.log"), path_op(OpKind::kBin, "2", "x.tmp")})
          ->applied,
      2u);
  const fs::path run = *latest_run(root);
  repo.write("old.log", "a new file by the user");
  EXPECT_EQ(undo_latest(root)->undone, 1u);
  EXPECT_EQ(repo.read("old.log"), "a new file by the user");
  EXPECT_EQ(repo.read("x.tmp"), "tmp");
  EXPECT_EQ(slurp(run / "bin" / "old.log"), "first");
  EXPECT_EQ(latest_run(root), run);
  // Once the way is clear the same run brings the file back and goes.
  fs::remove(repo.path() / "old.log");
  // The count is 1 and not 2: x.tmp came back in the first undo, and its entry no longer stands in
  // the journal.
  EXPECT_EQ(undo_latest(root)->undone, 1u);
  EXPECT_EQ(repo.read("old.log"), "first");
  EXPECT_FALSE(fs::exists(run));
}

// A FromBin entry may name only files within its own run's bin. The first entry here is an
// absolute path elsewhere; the second begins with the right folder but climbs out of it by "..",
// so comparing the beginning of the text would not be enough.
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
  EXPECT_EQ(undo_latest(root)->undone, 0u);
  EXPECT_FALSE(repo.exists("loot.txt"));
  EXPECT_EQ(slurp(outside.path() / "loot.txt"), "elsewhere");
}

// Passing the same time twice forces both runs to want the same name. The second must get a
// different one that still sorts after the first, because the undo takes b.txt back before a.txt.
TEST_F(Apply, SameMillisecondGivesTwoRuns) {
  const auto now = std::chrono::system_clock::now();
  ASSERT_EQ(apply_ops(root, {create("1", "a.txt", "a")}, now)->applied, 1u);
  ASSERT_EQ(apply_ops(root, {create("1", "b.txt", "b")}, now)->applied, 1u);
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(undo_latest(root)->undone, 1u);
  EXPECT_FALSE(repo.exists("b.txt"));
  EXPECT_TRUE(repo.exists("a.txt"));
  EXPECT_EQ(undo_latest(root)->undone, 1u);
  EXPECT_FALSE(repo.exists("a.txt"));
  EXPECT_EQ(undo_latest(root).error(), "Nothing to undo");
}

TEST_F(Apply, UnreadableJournalKeepsTheRun) {
  const fs::path run = organizer_dir(root) / "000000000000001";
  fs::create_directories(run);
  // The text ends on its second line with the array still open, and the error has to name that
  // line.
  ASSERT_TRUE(write_new_file(run / "journal.json", "[\n  {\"Delete\": 5}", 0600));
  auto undone = undo_latest(root);
  ASSERT_FALSE(undone);
  EXPECT_NE(undone.error().find("line 2"), std::string::npos) << undone.error();
  // A journal that cannot be decoded may still be the only record of where files went, so the
  // failed undo leaves it in place.
  EXPECT_TRUE(fs::exists(run / "journal.json"));
}

TEST_F(Apply, RunsWithoutAJournalAreNotUndone) {
  ASSERT_EQ(apply_ops(root, {create("1", "a.txt", "a")})->applied, 1u);
  // Both folders have names that sort after the real run, so they would be chosen first if the
  // name alone decided. The second has a journal.json that is itself a folder, so the existence of
  // that name is not enough either.
  fs::create_directories(organizer_dir(root) / "999999999999999");
  fs::create_directories(organizer_dir(root) / "999999999999998" / "journal.json");
  EXPECT_EQ(undo_latest(root)->undone, 1u);
  EXPECT_FALSE(repo.exists("a.txt"));
}

TEST_F(Apply, TheProjectOpenedByAnotherPathFindsItsRuns) {
  TempDir elsewhere;
  const fs::path link = elsewhere.path() / "link";
  fs::create_directory_symlink(repo.path(), link);
  const std::string name = repo.path().filename().string();
  // Five spellings of one folder: a slash at the end, a link, a link with a slash, a detour
  // through the parent, and a final dot. Runs must be filed by the folder these resolve to and not
  // by the text.
  const std::string others[] = {root + "/", link.string(), link.string() + "/",
                                root + "/../" + name, root + "/."};
  for (const std::string& other : others) {
    // Applied by one path, seen and undone by the other, both ways round.
    for (auto [applied_by, undone_by] : {std::pair{root, other}, std::pair{other, root}}) {
      ASSERT_EQ(apply_ops(applied_by, {create("1", "a.txt", "a")})->applied, 1u);
      auto scan = scan_project(undone_by);
      ASSERT_TRUE(scan) << scan.error();
      EXPECT_TRUE(scan->can_undo) << applied_by << " then " << undone_by;
      auto undone = undo_latest(undone_by);
      ASSERT_TRUE(undone) << applied_by << " then " << undone_by << ": " << undone.error();
      EXPECT_EQ(undone->undone, 1u);
      EXPECT_FALSE(repo.exists("a.txt"));
      // No run may remain here, or the next pair would undo this one's work and still look right.
      EXPECT_FALSE(latest_run(root)) << applied_by << " then " << undone_by;
    }
  }
}

TEST_F(Apply, RunsFiledUnderTheRootAsGivenAreStillFound) {
  // Earlier versions filed runs under the key of the root's text: a project
  // opened by a link kept them there.
  TempDir elsewhere;
  const fs::path link = elsewhere.path() / "link";
  fs::create_directory_symlink(repo.path(), link);
  const fs::path old_dir = app_data_dir() / "organizer" / project_key(link.string());
  // Guards the setup: if the key of the link's text and that of the resolved folder were the same,
  // the test would not reach the older place at all.
  ASSERT_NE(old_dir, organizer_dir(link.string()));
  auto t = std::chrono::system_clock::now();
  ASSERT_EQ(apply_ops(root, {create("1", "old.txt", "o")}, t)->applied, 1u);
  fs::create_directories(old_dir.parent_path());
  // Moves the whole run to where the link's text would have filed it. The next apply then makes
  // the present folder anew, and the project has runs in two places.
  fs::rename(organizer_dir(root), old_dir);
  // One second later gives this run the later name, so that newest has one clear answer across the
  // two folders.
  ASSERT_EQ(apply_ops(root, {create("1", "new.txt", "n")}, t + std::chrono::seconds(1))->applied,
            1u);

  EXPECT_TRUE(scan_project(link.string())->can_undo);
  // The newer run in the present folder goes first, then the older one; the order follows the
  // runs' times and not the folder they lie in.
  EXPECT_EQ(undo_latest(link.string())->undone, 1u);
  EXPECT_FALSE(repo.exists("new.txt"));
  EXPECT_TRUE(repo.exists("old.txt"));
  EXPECT_TRUE(scan_project(link.string())->can_undo);
  EXPECT_EQ(undo_latest(link.string())->undone, 1u);
  EXPECT_FALSE(repo.exists("old.txt"));
  EXPECT_FALSE(scan_project(link.string())->can_undo);
  EXPECT_EQ(undo_latest(link.string()).error(), "Nothing to undo");
}

TEST_F(Apply, UndoRemovesOnlyEmptiedDocsFolders) {
  repo.write("logo.png", "l");
  repo.write("notes.md", "n");
  ASSERT_EQ(apply_ops(root, {move("1", "logo.png", "docs/assets/logo.png"),
                             move("2", "notes.md", "docs/notes.md")})
                ->applied,
            2u);
  // Added after the apply. The undo empties docs/assets and removes it, but docs, which the apply
  // also made, now holds a file of the user's and must stay.
  repo.write("docs/guide.md", "stays");
  EXPECT_EQ(undo_latest(root)->undone, 2u);
  EXPECT_FALSE(repo.exists("docs/assets"));
  EXPECT_EQ(repo.read("docs/guide.md"), "stays");
  EXPECT_EQ(repo.read("logo.png"), "l");
}

TEST_F(Apply, UndoKeepsDocsFoldersThatWereThereBefore) {
  // Empty folders the user made, which the cleanup then filled.
  fs::create_directories(repo.path() / "docs" / "screenshots");
  ::chmod((repo.path() / "docs").c_str(), 0750);
  repo.write("notes.md", "n");
  repo.write("Screenshot 1.png", "s");
  repo.write("logo.png", "l");
  ASSERT_EQ(apply_ops(root, {move("1", "notes.md", "docs/notes.md"),
                             move("2", "Screenshot 1.png", "docs/screenshots/Screenshot 1.png"),
                             move("3", "logo.png", "docs/assets/logo.png")})
                ->applied,
            3u);
  EXPECT_EQ(undo_latest(root)->undone, 3u);
  // This folder is empty again after the undo, just like docs/assets, but the apply did not make
  // it. Being empty is therefore not reason enough to remove a folder.
  EXPECT_TRUE(fs::is_directory(repo.path() / "docs" / "screenshots"));
  // The unusual mode shows that docs is still the user's folder and was not removed and made
  // again.
  EXPECT_EQ(mode_of(repo.path() / "docs"), 0750u);
  EXPECT_FALSE(repo.exists("docs/assets"));
  EXPECT_EQ(repo.read("logo.png"), "l");
}

TEST_F(Apply, BinnedFilesComeBackAfterTheDataFolderMoved) {
  repo.write("a.log", "first");
  repo.write("logs/b.log", "second");
  ASSERT_EQ(apply_ops(root, {path_op(OpKind::kBin, "1", "a.log"),
                             path_op(OpKind::kBin, "2", "logs/b.log")})
                ->applied,
            2u);
  // The journal names its files from the run folder, not from where the
  // data folder happened to be.
  auto entries = parse_journal(slurp(*latest_run(root) / "journal.json"));
  ASSERT_TRUE(entries);
  EXPECT_EQ((*entries)[1].bin, "bin/logs/b.log");

  const fs::path elsewhere = sandbox.home() / "elsewhere";
  fs::create_directories(elsewhere);
  // The folder keeps its last name under the new parent, so that app_data_dir finds it there once
  // the variable below is changed. The rename has to come first, because afterwards app_data_dir
  // would already answer with the new place.
  fs::rename(app_data_dir(), elsewhere / app_data_dir().filename());
  sandbox.env().set("XDG_DATA_HOME", elsewhere.string());
  auto undone = undo_latest(root);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->undone, 2u);
  EXPECT_EQ(undone->failed, std::vector<std::string>{});
  EXPECT_EQ(repo.read("a.log"), "first");
  EXPECT_EQ(repo.read("logs/b.log"), "second");
}

TEST_F(Apply, AbsoluteBinPathsOfOlderJournalsFollowTheRunFolder) {
  repo.write("old.log", "binned");
  const fs::path run = organizer_dir(root) / "000001700000000000";
  fs::create_directories(run / "bin");
  fs::rename(repo.path() / "old.log", run / "bin" / "old.log");
  // Shares just its ending with the present run: the run's name, bin and the file. The start of
  // the path no longer exists, so the file can be found only by taking that ending from where the
  // run is now.
  const std::string elsewhere = "/no/longer/here/organizer/key/000001700000000000/bin/old.log";
  ASSERT_TRUE(write_new_file(
      run / "journal.json",
      "[{\"FromBin\": {\"bin\": \"" + elsewhere + "\", \"to\": \"old.log\"}}]", 0600));
  auto undone = undo_latest(root);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->undone, 1u);
  EXPECT_EQ(repo.read("old.log"), "binned");
  EXPECT_FALSE(fs::exists(run));
}

TEST_F(Apply, PartialUndoKeepsWhatItCouldNotTakeBackAndSaysWhy) {
  repo.write("a.log", "a");
  repo.write("sub/b.log", "b");
  repo.write("notes.md", "n");
  repo.write("keep.txt", "k");
  ASSERT_EQ(
      apply_ops(root, {path_op(OpKind::kBin, "1", "a.log"), path_op(OpKind::kBin, "2", "sub/b.log"),
                       move("3", "notes.md", "docs/notes.md"), append("4", "keep.txt", "+")})
          ->applied,
      4u);
  const fs::path run = *latest_run(root);
  // In the way of the undo: a file where a folder was, and a user's file
  // where a moved one was.
  fs::remove(repo.path() / "sub");
  // Binning b.log left sub empty, so it could be removed and replaced by a file. Bringing
  // sub/b.log back now needs a folder where a file stands.
  repo.write("sub", "not a folder");
  repo.write("notes.md", "the user's new notes");
  auto undone = undo_latest(root);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->undone, 2u);
  // The undo goes from the last entry to the first: keep.txt is restored, notes.md is blocked,
  // sub/b.log is blocked, a.log comes back. That gives two undone, and the move's message stands
  // before the bin's.
  EXPECT_EQ(undone->failed,
            (std::vector<std::string>{
                "notes.md could not move back from docs/notes.md: something else is in its place "
                "now",
                "sub/b.log could not come back from the bin: Not a directory (os error 20). It "
                "stays at " +
                    (run / "bin/sub/b.log").string()}));
  EXPECT_EQ(repo.read("a.log"), "a");
  EXPECT_EQ(repo.read("keep.txt"), "k");
  // What could not come back stays journaled, and a later undo takes it.
  auto left = parse_journal(slurp(run / "journal.json"));
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  // The entries left over keep the order of the apply, bin before move, although their failures
  // were reported the other way round. A later undo relies on that order to walk backwards again.
  EXPECT_EQ((*left)[0].kind, UndoKind::kFromBin);
  EXPECT_EQ((*left)[1].kind, UndoKind::kMoveBack);
  fs::remove(repo.path() / "sub");
  fs::remove(repo.path() / "notes.md");
  undone = undo_latest(root);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->undone, 2u);
  EXPECT_EQ(undone->failed, std::vector<std::string>{});
  EXPECT_EQ(repo.read("sub/b.log"), "b");
  EXPECT_EQ(repo.read("notes.md"), "n");
  EXPECT_FALSE(fs::exists(run));
}

TEST_F(Apply, UndoUnderAnImmutableRootKeepsEveryEntry) {
  repo.write(".gitignore", "a\n");
  repo.write("x.log", "x");
  repo.write("notes.md", "n");
  ASSERT_EQ(
      apply_ops(root, {create("1", "README.md", "r"), append("2", ".gitignore", "b\n"),
                       path_op(OpKind::kBin, "3", "x.log"), move("4", "notes.md", "docs/notes.md")})
          ->applied,
      4u);
  // The immutable flag stops even root from adding, removing or renaming names directly in the
  // folder. Setting it needs privileges and a file system that supports it, hence the skip.
  if (std::system(("chattr +i " + root + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  auto undone = undo_latest(root);
  // Lifted before any check, because a failed ASSERT returns at once and the temporary folder
  // could then not be removed.
  std::system(("chattr -i " + root).c_str());
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->undone, 0u);
  const std::string refused = ": Operation not permitted (os error 1)";
  // One refusal for each kind of entry, last operation first. The flag is on the folder and not on
  // .gitignore, whose bytes could still be written in place, so its refusal shows that a restore
  // needs to change the folder itself.
  EXPECT_EQ(undone->failed, (std::vector<std::string>{
                                "notes.md could not move back from docs/notes.md" + refused,
                                "x.log could not come back from the bin" + refused +
                                    ". It stays at " + (*latest_run(root) / "bin/x.log").string(),
                                ".gitignore could not be restored" + refused,
                                "README.md could not be removed" + refused}));
  // The first undo lost nothing: with the flag gone the same journal serves again, and all four
  // entries are taken back.
  auto again = undo_latest(root);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->undone, 4u);
  EXPECT_EQ(again->failed, std::vector<std::string>{});
  EXPECT_EQ(snapshot(repo.path()), (std::map<std::string, std::string>{
                                       {".gitignore", "a\n"}, {"x.log", "x"}, {"notes.md", "n"}}));
}

TEST_F(Apply, UndoNeverRemovesABinFileThatNoEntryNames) {
  repo.write("a.log", "a");
  ASSERT_EQ(apply_ops(root, {path_op(OpKind::kBin, "1", "a.log")})->applied, 1u);
  const fs::path run = *latest_run(root);
  // Put into the bin by hand, so no entry tells where it belongs. Clearing the bin as a whole
  // would destroy it.
  ASSERT_TRUE(write_new_file(run / "bin" / "stray.log", "not named", 0600));
  auto undone = undo_latest(root);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->undone, 1u);
  EXPECT_EQ(undone->failed, std::vector<std::string>{(run / "bin/stray.log").string() +
                                                     " stays: no journal entry names it"});
  EXPECT_EQ(slurp(run / "bin" / "stray.log"), "not named");
  // The folder still exists because of the stray file, but it no longer counts as a run, so it
  // does not stand in the way of undoing older ones.
  EXPECT_FALSE(latest_run(root));
}

// The bin on another file system than the project: /dev/shm, where there is one.
TEST_F(Apply, MovesAcrossFileSystemsKeepModesTimesAndLinks) {
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  TempDir data;
  const fs::path shm = fs::path("/dev/shm") / ("qv-organizer-" + std::to_string(::getpid()));
  fs::create_directories(shm);
  // Places the bin on a memory file system. A rename cannot cross from one file system to another,
  // so each file has to be copied, and whatever a rename keeps for free must be carried over on
  // purpose.
  sandbox.env().set("XDG_DATA_HOME", shm.string());
  ::umask(022);
  auto shared = repo.write("shared.tmp", "rw for all");
  auto tool = repo.write("tool.bak", "#!/bin/sh\n");
  ::chmod(shared.c_str(), 0666);
  ::chmod(tool.c_str(), 0775);
  // The first pair is the access time, the second the modification time, each as seconds and
  // nanoseconds. Times long past cannot be mistaken for those of a fresh copy.
  const struct timespec old_times[2] = {{1'000'000'000, 111}, {1'100'000'000, 222}};
  ::utimensat(AT_FDCWD, tool.c_str(), old_times, 0);
  // The link is binned after its target has left the project, so by then it points at nothing. It
  // must travel as a link; following it would fail or copy the wrong thing.
  fs::create_symlink("tool.bak", repo.path() / "latest.log");
  struct stat before {};
  ::stat(tool.c_str(), &before);

  auto result = apply_ops(
      root, {path_op(OpKind::kBin, "1", "shared.tmp"), path_op(OpKind::kBin, "2", "tool.bak"),
             path_op(OpKind::kBin, "3", "latest.log")});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->failed, std::vector<std::string>{});
  const fs::path bin = *latest_run(root) / "bin";
  // Under the umask of 022 a newly made file would get 0644 here and 0755 for the tool, so the
  // modes have to be set after the copy is created.
  EXPECT_EQ(mode_of(bin / "shared.tmp"), 0666u);
  EXPECT_EQ(mode_of(bin / "tool.bak"), 0775u);
  EXPECT_TRUE(fs::is_symlink(bin / "latest.log"));

  auto undone = undo_latest(root);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->failed, std::vector<std::string>{});
  EXPECT_EQ(mode_of(shared), 0666u);
  EXPECT_EQ(mode_of(tool), 0775u);
  struct stat after {};
  ::stat(tool.c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Making a copy reads the original, which can itself change the access time, so the old value
  // must be taken before reading and set again at the end.
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(fs::read_symlink(repo.path() / "latest.log"), "tool.bak");
  EXPECT_EQ(repo.read("shared.tmp"), "rw for all");
  fs::remove_all(shm, ec);
}

TEST_F(Apply, UndoOfAnUntrackRestoresTheIndexEntryExactly) {
  // One committed as executable while the disk says otherwise, one
  // committed with CRLF before a rule that normalises line ends.
  repo.write(".env", "A=1\n");
  repo.write("keys/.env.local", "B=2\r\nC=3\r\n");
  repo.commit_all("secrets");
  make_index_differ_from_disk(repo);
  const std::string index = repo.git({"ls-files", "-s"});
  // Guards the setup: 100755 is git's mode for an executable file. Without such an entry, adding
  // the files again from disk would pass the test too.
  ASSERT_NE(index.find("100755"), std::string::npos);

  auto result = apply_ops(root, {path_op(OpKind::kUntrack, "1", ".env"),
                                 path_op(OpKind::kUntrack, "2", "keys/.env.local")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->applied, 2u);
  EXPECT_EQ(repo.git({"ls-files", "keys", ".env"}), "");
  auto undone = undo_latest(root);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->undone, 2u);
  // Adding the files anew would take mode and line ends from the disk and the present rules,
  // giving another mode or blob id. Equal listings show that the old entries themselves were put
  // back.
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
}

TEST_F(Apply, UntrackInAFolderOfTheRepositoryIsUndoneInThatFolder) {
  // The project is one package of a larger repository: git names its
  // files from the repository's top, the project from its own folder.
  repo.write("README.md", "# top\n");
  repo.write("pkg/.env", "A=1\n");
  // Git puts a name with a tab in quotes and escapes it in its normal listings, and a tab also
  // separates the fields of ls-files -s. The name survives only if git's output is read with that
  // in mind.
  repo.write("pkg/tab\tname.pem", "key\n");
  repo.commit_all("package");
  const std::string index = repo.git({"ls-files", "-s"});
  const std::string pkg = (repo.path() / "pkg").string();

  auto result = apply_ops(pkg, {path_op(OpKind::kUntrack, "1", ".env"),
                                path_op(OpKind::kUntrack, "2", "tab\tname.pem")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->applied, 2u);
  EXPECT_EQ(repo.git({"ls-files", "pkg"}), "");
  auto undone = undo_latest(pkg);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->failed, std::vector<std::string>{});
  EXPECT_EQ(undone->undone, 2u);
  // Compares the index of the whole repository, so an entry put back at the top instead of under
  // pkg would show up as well.
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
}

// The counterpart of the links that lead outside: this one stays within the project, so the append
// is allowed and changes the file it points to.
TEST_F(Apply, AppendWritesThroughALinkInsideTheProject) {
  repo.write("config/ignore-rules", "node_modules\n");
  fs::create_symlink("config/ignore-rules", repo.path() / ".gitignore");
  auto result = apply_ops(root, {append("1", ".gitignore", "*.log\n")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->failed, std::vector<std::string>{});
  // Writing a new file over the link's own name would turn the link into a regular file and leave
  // config/ignore-rules without the new rule. The same is checked after the undo.
  EXPECT_TRUE(fs::is_symlink(repo.path() / ".gitignore"));
  EXPECT_EQ(repo.read("config/ignore-rules"), "node_modules\n*.log\n");
  EXPECT_EQ(undo_latest(root)->undone, 1u);
  EXPECT_TRUE(fs::is_symlink(repo.path() / ".gitignore"));
  EXPECT_EQ(repo.read("config/ignore-rules"), "node_modules\n");
}

}  // namespace
}  // namespace qv::organizer
