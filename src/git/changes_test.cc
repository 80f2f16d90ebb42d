#include "git/changes.h"

#include <gtest/gtest.h>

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
