#include "git/checkpoints.h"

#include <gtest/gtest.h>

#include "base/appdata.h"
#include "git/runner.h"
#include "git_sandbox.h"

namespace qv::git {
namespace {

using namespace std::string_literals;

TEST(CheckpointRefs, ReadsForEachRefRecords) {
  // Captured from for-each-ref with the checkpoint format.
  auto refs = parse_checkpoint_refs(
      "refs/quorvallen/checkpoints/1765000000001\0"
      "4a5704dc5afab076699a0581f9f122ab23f53ae7\0"
      "d19c62b0c87ee2fd4a9dd502942d407adc48ee48\0Before x\0Quorvallen-Scope: tracked\x01\n"
      "refs/quorvallen/checkpoints/1765000000000\0"
      "6a8fb44eef8ea3f7168bac1b23776edeaffe05b8\0"
      "d19c62b0c87ee2fd4a9dd502942d407adc48ee48\0Saved by hand\0\x01\n"s);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].refname, "refs/quorvallen/checkpoints/1765000000001");
  EXPECT_EQ(refs[0].commit, "4a5704dc5afab076699a0581f9f122ab23f53ae7");
  EXPECT_EQ(refs[0].tree, "d19c62b0c87ee2fd4a9dd502942d407adc48ee48");
  EXPECT_EQ(refs[0].subject, "Before x");
  EXPECT_TRUE(refs[0].tracked_only);
  EXPECT_EQ(refs[1].subject, "Saved by hand");
  EXPECT_FALSE(refs[1].tracked_only);
  EXPECT_TRUE(parse_checkpoint_refs("").empty());
  EXPECT_TRUE(parse_checkpoint_refs("only\0three\0parts\x01"s).empty());
}

class Checkpoints : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  TestRepo repo;

  size_t ref_count() {
    auto out = repo.git({"for-each-ref", "--format=x", std::string(kCheckpointRefs)});
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }
  std::string show(const std::string& commit, const std::string& path) {
    return repo.git({"show", commit + ":" + path});
  }
  // Files of the work tree with their contents, .git left out.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(repo.path())) {
      auto rel = std::filesystem::relative(e.path(), repo.path()).string();
      if (rel.starts_with(".git/") || rel == ".git" || !e.is_regular_file()) continue;
      out[rel] = repo.read(rel);
    }
    return out;
  }
};

TEST_F(Checkpoints, SavesTheWorkTreeAndTouchesNothing) {
  repo.write(".gitignore", "*.log\n");
  repo.write("a.txt", "one\n");
  repo.write("b.txt", "two\n");
  repo.commit_all("first");
  repo.write("a.txt", "one staged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "one in the tree\n");
  std::filesystem::remove(repo.path() / "b.txt");
  repo.write("new/c.txt", "three\n");
  repo.write("debug.log", "ignored\n");

  std::string head = *head_commit(repo.path());
  std::string index_before = repo.read(".git/index");
  auto files_before = files();
  std::string status_before = repo.git({"status", "--porcelain=v2"});

  auto id = create_checkpoint(repo.path(), "Saved by hand");
  ASSERT_TRUE(id) << id.error();

  EXPECT_EQ(*head_commit(repo.path()), head);
  EXPECT_EQ(repo.read(".git/index"), index_before);
  EXPECT_EQ(files(), files_before);
  EXPECT_EQ(repo.git({"status", "--porcelain=v2"}), status_before);

  EXPECT_EQ(show(*id, "a.txt"), "one in the tree\n");
  EXPECT_EQ(show(*id, "new/c.txt"), "three\n");
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", *id}), ".gitignore\na.txt\nnew/c.txt\n");
  EXPECT_EQ(
      repo.git({"log", "-1", "--format=%P|%an|%ae|%cn|%B", *id}),
      head + "|Quorvallen|" + std::string(kCheckpointEmail) + "|Quorvallen|Saved by hand\n\n");
  auto listed = list_checkpoints(repo.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].commit, *id);
  EXPECT_FALSE(listed[0].tracked_only);
  // The temporary index is gone.
  EXPECT_TRUE(std::filesystem::is_empty(app_data_dir() / "tmp"));
}

TEST_F(Checkpoints, BeforeTheFirstCommitHasNoParent) {
  repo.write("x.txt", "x");
  auto id = create_checkpoint(repo.path(), "early");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(repo.git({"log", "-1", "--format=%P", *id}), "\n");
  EXPECT_EQ(show(*id, "x.txt"), "x");
  EXPECT_FALSE(head_commit(repo.path()));
}

TEST_F(Checkpoints, ReusesTheNewestWhenNothingChanged) {
  repo.write("f.txt", "1");
  repo.commit_all("first");
  repo.write("f.txt", "2");
  auto first = create_checkpoint(repo.path(), "one");
  auto again = create_checkpoint(repo.path(), "two");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(ref_count(), 1u);

  repo.write("f.txt", "3");
  auto changed = create_checkpoint(repo.path(), "three");
  repo.write("f.txt", "2");  // equals the older checkpoint, not the newest
  auto back = create_checkpoint(repo.path(), "four");
  ASSERT_TRUE(changed && back);
  EXPECT_NE(*changed, *first);
  EXPECT_NE(*back, *first);
  EXPECT_EQ(ref_count(), 3u);
  auto listed = list_checkpoints(repo.path());
  EXPECT_EQ(listed[0].subject, "four");
  EXPECT_EQ(listed[2].subject, "one");
}

TEST_F(Checkpoints, KeepsTheNewest50AndCountsTheNewest20) {
  repo.write("f.txt", "a\nb\n");
  repo.commit_all("first");
  std::string head = *head_commit(repo.path());
  std::string updates;
  for (uint64_t i = 0; i < 50; ++i)
    updates += "create " + checkpoint_ref_name(1600000000000 + i) + " " + head + "\n";
  ASSERT_TRUE(run_git(repo.path(), {"update-ref", "--stdin"}, {}, updates)->ok);
  repo.write("f.txt", "a\nB\nc\n");

  auto id = create_checkpoint(repo.path(), "newest");
  ASSERT_TRUE(id) << id.error();
  auto listed = list_checkpoints(repo.path());
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front().commit, *id);
  EXPECT_EQ(listed.back().refname, checkpoint_ref_name(1600000000001));  // the oldest went

  json list = checkpoint_list(repo.path());
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["label"], "newest");
  EXPECT_EQ(list[0]["files"], 0);
  EXPECT_EQ(list[1], json::parse(R"({"id":"1600000000049","commit":")" + head.substr(0, 7) +
                                 R"(","label":"first","at":1600000000049,"trackedOnly":false,)"
                                 R"("files":1,"adds":2,"dels":1})"));
  EXPECT_EQ(list[19]["files"], 1);
  EXPECT_EQ(list[20]["files"], nullptr);
  EXPECT_EQ(list[20]["adds"], nullptr);
  EXPECT_EQ(list[49]["dels"], nullptr);
}

TEST_F(Checkpoints, NamesThatAreNoNumberListAtZero) {
  repo.write("f.txt", "a");
  repo.commit_all("first");
  repo.git({"update-ref", std::string(kCheckpointRefs) + "/manual", *head_commit(repo.path())});
  json list = checkpoint_list(repo.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "manual");
  EXPECT_EQ(list[0]["at"], 0);
}

TEST_F(Checkpoints, ManyUntrackedFilesMakeATrackedOnlySnapshot) {
  repo.write("t.txt", "tracked\n");
  repo.commit_all("first");
  repo.write("t.txt", "changed\n");
  for (int i = 0; i < 5000; ++i) repo.write("many/" + std::to_string(i), "");
  auto full = snapshot_tree(repo.path(), {});
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->complete);

  repo.write("many/extra", "");
  repo.write("kept.txt", "must be held\n");
  auto partial = snapshot_tree(repo.path(), {}, {"kept.txt"});
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_FALSE(partial->complete);
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", partial->tree}), "kept.txt\nt.txt\n");

  auto id = create_checkpoint(repo.path(), "big");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B", *id}), "big\n\nQuorvallen-Scope: tracked\n\n");
  EXPECT_TRUE(list_checkpoints(repo.path())[0].tracked_only);
  EXPECT_EQ(checkpoint_list(repo.path())[0]["trackedOnly"], true);
}

}  // namespace
}  // namespace qv::git
