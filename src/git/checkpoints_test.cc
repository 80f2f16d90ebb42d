/*
 * Exercises saving, listing, pruning and comparing snapshots of a work tree, on real git
 * repositories made for each run. The fixture's tests build a state with plain file writes and git
 * commands, call the checkpoint functions, then ask git itself which tree, message and refs
 * resulted. Checkpoints live as refs under one prefix, named by a number that orders them in time,
 * and each work tree of a repository has its own list. The last tests cover what is kept between
 * snapshots: cached file stats and an index, neither of which may change the result.
 */
#include "git/checkpoints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

#include "base/appdata.h"
#include "base/text.h"
#include "git/runner.h"
#include "git/status.h"
#include "git_sandbox.h"

namespace qv::git {
namespace {

using namespace std::string_literals;

// A record has five fields split by NUL (ref name, commit, tree, subject, trailers) and ends with
// \x01 and a line feed. The s suffix keeps the NULs, which would end a plain C string. The
// literals are broken after \0 on purpose: written in one piece, \0 followed by the 4 of the first
// commit id would be read as the single octal escape \04.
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
  // The second record's trailer field is empty, which reads as a full snapshot and not as a broken
  // record.
  EXPECT_FALSE(refs[1].tracked_only);
  EXPECT_TRUE(parse_checkpoint_refs("").empty());
  // A record with too few fields is dropped whole rather than returned half filled.
  EXPECT_TRUE(parse_checkpoint_refs("only\0three\0parts\x01"s).empty());
}

// Members are built in order and destroyed in reverse, so the sandbox is in place before the
// repository is made and outlasts it.
class Checkpoints : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  TestRepo repo;

  size_t ref_count() {
    // The format prints the letter x for each ref, one to a line, so the line feeds are the refs.
    // This counts the refs of all linked work trees together, unlike list_checkpoints, which gives
    // those of one folder.
    auto out = repo.git({"for-each-ref", "--format=x", std::string(kCheckpointRefs)});
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }
  std::string show(const std::string& commit, const std::string& path) {
    // Reads the file as the commit stores it, whatever the work tree holds by now.
    return repo.git({"show", commit + ":" + path});
  }
  // Files of the work tree with their contents, .git left out.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(repo.path())) {
      auto rel = std::filesystem::relative(e.path(), repo.path()).string();
      // The iterator still walks through .git, so its entries are dropped here by their relative
      // path. Without this, the objects and refs a checkpoint adds would look like changes to the
      // user's files.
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
  // a.txt now has three versions: committed, staged and on disk. Each has its own text, so the
  // saved one tells which of them the checkpoint took.
  repo.write("a.txt", "one in the tree\n");
  std::filesystem::remove(repo.path() / "b.txt");
  repo.write("new/c.txt", "three\n");
  repo.write("debug.log", "ignored\n");

  std::string head = *head_commit(repo.path());
  // The index is compared byte for byte, so a rewrite that kept the same entries but altered a
  // cached stat would also be noticed.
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
  // b.txt is missing because it was deleted on disk, though HEAD and the index still hold it, and
  // debug.log because it is ignored.
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", *id}), ".gitignore\na.txt\nnew/c.txt\n");
  // The parent is HEAD, and author and committer are a fixed name rather than the user's identity.
  // The message ends with a line feed of its own and git log adds another, hence the two at the
  // end.
  EXPECT_EQ(
      repo.git({"log", "-1", "--format=%P|%an|%ae|%cn|%B", *id}),
      head + "|Quorvallen|" + std::string(kCheckpointEmail) + "|Quorvallen|Saved by hand\n\n");
  auto listed = list_checkpoints(repo.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].commit, *id);
  EXPECT_FALSE(listed[0].tracked_only);
  // What the snapshot keeps aside is reused: a later one leaves no more.
  auto kept = [&] {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(app_data_dir() / "tmp"))
      names.insert(e.path().filename().string());
    return names;
  };
  auto before = kept();
  repo.write("a.txt", "edited again\n");
  ASSERT_TRUE(create_checkpoint(repo.path(), "later"));
  EXPECT_EQ(kept(), before);
}

TEST_F(Checkpoints, BeforeTheFirstCommitHasNoParent) {
  repo.write("x.txt", "x");
  auto id = create_checkpoint(repo.path(), "early");
  ASSERT_TRUE(id) << id.error();
  // With no parent, %P is empty and only the line feed of git log is left.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%P", *id}), "\n");
  EXPECT_EQ(show(*id, "x.txt"), "x");
  // The branch still has no commit: the checkpoint is reachable through its own ref and did not
  // become the first commit.
  EXPECT_FALSE(head_commit(repo.path()));
}

// A file this user may not read (another user's, a container's data) is
// left out of a checkpoint, which holds the rest, where it once failed every
// checkpoint and so every merge, discard and restore. One that must be held
// still fails it. Run as root, the checks drop to an ordinary user in a
// child, as root reads any file.
TEST_F(Checkpoints, AFileThisUserCannotReadIsLeftOut) {
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  repo.write("a.txt", "two\n");
  const auto locked = repo.write("locked.txt", "secret\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // The checks may run in a child process, where a failed EXPECT would not reach this one, so the
  // outcome travels as an exit code with one bit for each check. A result of 6, say, means that
  // both the file list (2) and the content of a.txt (4) were wrong.
  const int failed = exit_code_as_ordinary_user({repo.path(), sandbox.home()}, [&] {
    int failed = 0;
    auto id = create_checkpoint(repo.path(), "with a locked file");
    if (!id) {
      std::fprintf(stderr, "checkpoint: %s\n", id.error().c_str());
      failed |= 1;
    } else {
      if (repo.git({"ls-tree", "-r", "--name-only", *id}) != "a.txt\n") failed |= 2;
      if (show(*id, "a.txt") != "two\n") failed |= 4;
    }
    // The third argument names files the checkpoint must hold. Success is the failure here: it
    // would mean the unreadable file was dropped without a word.
    if (create_checkpoint(repo.path(), "holding it", {"locked.txt"})) failed |= 8;
    return failed;
  });
  ::chmod(locked.c_str(), 0600);
  EXPECT_EQ(failed, 0);
}

TEST_F(Checkpoints, ReusesTheNewestWhenNothingChanged) {
  repo.write("f.txt", "1");
  repo.commit_all("first");
  repo.write("f.txt", "2");
  auto first = create_checkpoint(repo.path(), "one");
  auto again = create_checkpoint(repo.path(), "two");
  ASSERT_TRUE(first && again);
  // The second call returns the existing commit and adds no ref, so its label "two" is not stored
  // anywhere.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(ref_count(), 1u);

  repo.write("f.txt", "3");
  auto changed = create_checkpoint(repo.path(), "three");
  repo.write("f.txt", "2");  // equals the older checkpoint, not the newest
  auto back = create_checkpoint(repo.path(), "four");
  ASSERT_TRUE(changed && back);
  EXPECT_NE(*changed, *first);
  // Only the newest checkpoint is a candidate for reuse. Handing back the older equal one would
  // leave "three" at the top of the list, although the folder no longer looks like that.
  EXPECT_NE(*back, *first);
  EXPECT_EQ(ref_count(), 3u);
  auto listed = list_checkpoints(repo.path());
  EXPECT_EQ(listed[0].subject, "four");
  EXPECT_EQ(listed[2].subject, "one");
}

// The main work tree and a linked one share their refs, not their files: each
// lists, reuses, prunes and restores its own checkpoints alone.
TEST_F(Checkpoints, EachWorkTreeOfARepositoryHasItsOwn) {
  repo.write("f.txt", "committed\n");
  repo.commit_all("first");
  TempDir outside;
  const auto linked = outside.path() / "linked folder";
  // A linked work tree has its own files, index and HEAD but shares the refs of the repository, so
  // checkpoints of both folders end up under the same prefix.
  repo.git({"worktree", "add", "-q", "-b", "other", linked.string()});
  repo.write("f.txt", "main's edit\n");
  repo.write("mine.txt", "only in main\n");
  std::ofstream(linked / "f.txt", std::ios::binary) << "linked edit\n";

  auto in_main = create_checkpoint(repo.path(), "in main");
  auto in_linked = create_checkpoint(linked, "in linked");
  ASSERT_TRUE(in_main && in_linked);
  EXPECT_NE(*in_main, *in_linked);
  auto main_list = list_checkpoints(repo.path());
  auto linked_list = list_checkpoints(linked);
  ASSERT_EQ(main_list.size(), 1u);
  ASSERT_EQ(linked_list.size(), 1u);
  EXPECT_EQ(main_list[0].commit, *in_main);
  EXPECT_EQ(linked_list[0].commit, *in_linked);
  EXPECT_EQ(checkpoint_list(linked).size(), 1u);

  // A checkpoint of the other folder is not one of this folder's to restore.
  const std::string linked_id =
      linked_list[0].refname.substr(linked_list[0].refname.rfind('/') + 1);
  // The id is the last part of the ref name. The ref does exist in the shared repository, so the
  // refusal must come from whose checkpoint it is, not from a failed lookup.
  auto restored = restore_checkpoint(repo.path(), linked_id);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "That checkpoint no longer exists");
  EXPECT_EQ(repo.read("f.txt"), "main's edit\n");
  EXPECT_EQ(repo.read("mine.txt"), "only in main\n");
  // The refused restore added no checkpoint of its own: there is still one for each folder.
  EXPECT_EQ(ref_count(), 2u);

  // Unchanged since its own newest: the linked folder reuses it.
  EXPECT_EQ(*create_checkpoint(linked, "again"), *in_linked);
  // Pruning in one folder leaves the other's checkpoints alone.
  std::string updates;
  // These refs all point at the main folder's commit and therefore count as its own. With "in
  // main" and "later" that folder would have 52, which is cut to 50.
  for (uint64_t i = 0; i < 50; ++i)
    updates += "create " + checkpoint_ref_name(1600000000000 + i) + " " + *in_main + "\n";
  ASSERT_TRUE(run_git(repo.path(), {"update-ref", "--stdin"}, {}, updates)->ok);
  repo.write("f.txt", "main's later edit\n");
  ASSERT_TRUE(create_checkpoint(repo.path(), "later"));
  EXPECT_EQ(list_checkpoints(repo.path()).size(), 50u);
  ASSERT_EQ(list_checkpoints(linked).size(), 1u);
  EXPECT_EQ(list_checkpoints(linked)[0].commit, *in_linked);

  // A line break in a label (a file name) cannot make it read as a trailer.
  repo.write("f.txt", "main's last edit\n");
  auto odd = create_checkpoint(
      repo.path(), "Before discarding a\n\n" + std::string(kWorkTreeTrailer) + linked.string());
  ASSERT_TRUE(odd);
  // Had the label's last line been taken for a trailer, this checkpoint would belong to the linked
  // folder and be missing from the top of this list.
  EXPECT_EQ(list_checkpoints(repo.path())[0].commit, *odd);
}

TEST_F(Checkpoints, KeepsTheNewest50AndCountsTheNewest20) {
  repo.write("f.txt", "a\nb\n");
  repo.commit_all("first");
  std::string head = *head_commit(repo.path());
  std::string updates;
  // Fifty refs numbered from 1600000000000 to 1600000000049, made by a single git process that
  // reads them from its input. The checkpoint created below is the 51st, so the one ending in 000
  // has to go.
  for (uint64_t i = 0; i < 50; ++i)
    updates += "create " + checkpoint_ref_name(1600000000000 + i) + " " + head + "\n";
  ASSERT_TRUE(run_git(repo.path(), {"update-ref", "--stdin"}, {}, updates)->ok);
  // Against the commit "a, b" this is two lines added (B and c) and one removed (b), the counts
  // expected for each older entry below.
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
  // The work tree has not changed since the newest checkpoint, so no files differ from it. The
  // counts compare a checkpoint with the files as they are now, not with its parent.
  EXPECT_EQ(list[0]["files"], 0);
  // The planted refs point at an ordinary commit, so the label is that commit's subject, "first".
  // The time comes from the number in the ref name, not from the commit's date.
  EXPECT_EQ(list[1], json::parse(R"({"id":"1600000000049","commit":")" + head.substr(0, 7) +
                                 R"(","label":"first","at":1600000000049,"trackedOnly":false,)"
                                 R"("files":1,"adds":2,"dels":1})"));
  EXPECT_EQ(list[19]["files"], 1);
  // Counting stops after the first 20 entries. Later ones carry null, which is not the same as 0:
  // not counted, rather than no difference.
  EXPECT_EQ(list[20]["files"], nullptr);
  EXPECT_EQ(list[20]["adds"], nullptr);
  EXPECT_EQ(list[49]["dels"], nullptr);
}

TEST_F(Checkpoints, NamesThatAreNoNumberListAtZero) {
  repo.write("f.txt", "a");
  repo.commit_all("first");
  // The ref points straight at HEAD, a commit without any trailer, and its last part is not a
  // number. It is listed all the same, with time 0.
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
  // 5000 untracked files still fit in a full snapshot. The two files added next bring them to
  // 5002, and the snapshot falls back to tracked files.
  for (int i = 0; i < 5000; ++i) repo.write("many/" + std::to_string(i), "");
  auto full = snapshot_tree(repo.path(), {});
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->complete);

  repo.write("many/extra", "");
  repo.write("kept.txt", "must be held\n");
  // kept.txt is untracked but named as one that must be held, so it gets into the tree even though
  // the other untracked files stay out.
  auto partial = snapshot_tree(repo.path(), {}, {"kept.txt"});
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_FALSE(partial->complete);
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", partial->tree}), "kept.txt\nt.txt\n");

  auto id = create_checkpoint(repo.path(), "big");
  ASSERT_TRUE(id) << id.error();
  // The reduced scope is recorded as a trailer in the commit message, and tracked_only is read
  // back from there when listing.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B", *id}), "big\n\nQuorvallen-Scope: tracked\n\n");
  EXPECT_TRUE(list_checkpoints(repo.path())[0].tracked_only);
  EXPECT_EQ(checkpoint_list(repo.path())[0]["trackedOnly"], true);
}

// Every file of the work tree dated a minute back, so that git can trust
// the stats it caches for them (a file as new as the index is re-read).
void age_files(const std::filesystem::path& top) {
  auto then = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  for (auto& e : std::filesystem::recursive_directory_iterator(top)) {
    if (e.path().filename() == ".git") continue;
    if (e.is_regular_file()) std::filesystem::last_write_time(e.path(), then);
  }
}

// A clean filter runs for a file whose cached stat does not match: a refresh
// that finds nothing changed must not run it again for every edited file.
TEST(CleanFilters, RunOnceForEachChangeAcrossRefreshes) {
  struct Refresher {
    const char* name;
    std::function<json(const TestRepo&)> refresh;
  };
  const std::vector<Refresher> refreshers = {
      {"status", [](const TestRepo& r) { return to_json(*repository_status(r.path())); }},
      {"checkpoint list", [](const TestRepo& r) { return checkpoint_list(r.path()); }},
  };
  for (const auto& [name, refresh] : refreshers) {
    SCOPED_TRACE(name);
    GitSandbox sandbox;
    TestRepo repo;
    // The counter file lies beside the repository. Inside it, the file would show up as untracked
    // and change the very status being compared.
    auto runs = repo.path().parent_path() / (repo.path().filename().string() + "-runs");
    // The filter adds a line to the counter on each run and passes the content through unchanged.
    // Under .git the script is not part of the work tree.
    auto script =
        repo.write(".git/count.sh", "#!/bin/sh\necho x >> '" + runs.string() + "'\ncat\n");
    ::chmod(script.c_str(), 0755);
    repo.git({"config", "filter.count.clean", script.string()});
    repo.write(".gitattributes", "*.txt filter=count\n");
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "two\n");
    repo.commit_all("first");
    // Made before the edits, so that the checkpoint list has an entry to compare the changed files
    // with.
    ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
    repo.write("a.txt", "one\nmore\n");
    repo.write("new.txt", "untracked\n");
    age_files(repo.path());
    auto count = [&] {
      // If the filter has not run, the file does not exist, the stream yields nothing and the
      // count is 0.
      std::ifstream in(runs);
      return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    };

    json first = refresh(repo);
    auto after_first = count();
    // Proves that the filter is hooked up; otherwise the equal counts below would hold without
    // meaning anything.
    EXPECT_GT(after_first, 0);
    EXPECT_EQ(refresh(repo), first);
    EXPECT_EQ(count(), after_first);

    // A change is seen, and read once.
    repo.write("b.txt", "two\nthree\n");
    // Without this b.txt could be as new as the index, and git would rightly read it again on the
    // second refresh.
    age_files(repo.path());
    json changed = refresh(repo);
    EXPECT_NE(changed, first);
    auto after_change = count();
    EXPECT_GT(after_change, after_first);
    EXPECT_EQ(refresh(repo), changed);
    EXPECT_EQ(count(), after_change);
    std::filesystem::remove(runs);
  }
}

// The tree a snapshot gives is the one a fresh copy of the real index with
// every work-tree file added gives, whatever happened between snapshots.
TEST_F(Checkpoints, KeptSnapshotIndexGivesTheTreeOfAFreshOne) {
  repo.write(".gitignore", "*.key\n");
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.write("tracked.key", "secret kept on purpose\n");
  // Tracked although .gitignore matches it, so -f is needed. Ignore rules do not apply to tracked
  // files, and a snapshot must go on holding this one.
  repo.git({"add", "-f", "tracked.key"});
  repo.commit_all("first");

  // The reference result, made by git alone: a copy of the real index takes in the work tree and
  // is written as a tree. GIT_INDEX_FILE keeps the user's index out of it, and the copy lies
  // outside the repository so that "add -A" does not pick it up.
  auto fresh_tree = [&] {
    auto index = repo.path().parent_path() / (repo.path().filename().string() + "-index");
    std::filesystem::copy_file(repo.path() / ".git/index", index,
                               std::filesystem::copy_options::overwrite_existing);
    EnvPairs env = {{"GIT_INDEX_FILE", index.string()}};
    repo.git({"add", "-A"}, env);
    std::string tree = repo.git({"write-tree"}, env);
    std::filesystem::remove(index);
    return std::string(trim_ascii(tree));
  };
  struct Step {
    const char* what;
    std::function<void()> apply;
  };
  // The steps build on one another, so their order matters. For example, notes.key.txt is first
  // snapshotted as untracked and then becomes ignored: an index kept from the earlier snapshot
  // still knows it, while a fresh copy never did, so it has to leave the tree.
  const std::vector<Step> steps = {
      {"nothing yet", [] {}},
      {"edit", [&] { repo.write("a.txt", "a edited\n"); }},
      {"untracked file", [&] { repo.write("notes.key.txt", "draft\n"); }},
      {"untracked file later ignored", [&] { repo.write(".gitignore", "*.key\nnotes.key.txt\n"); }},
      {"ignored again edited", [&] { repo.write("notes.key.txt", "secret now\n"); }},
      {"tracked file deleted", [&] { std::filesystem::remove(repo.path() / "b.txt"); }},
      {"tracked file back", [&] { repo.write("b.txt", "b back\n"); }},
      {"tracked ignored file deleted",
       [&] { std::filesystem::remove(repo.path() / "tracked.key"); }},
      {"tracked ignored file back", [&] { repo.write("tracked.key", "secret changed\n"); }},
      {"staged by the user",
       [&] {
         repo.git({"add", "a.txt"});
       }},
      {"new file after staging", [&] { repo.write("c.txt", "c\n"); }},
      {"tracked file replaced by a folder",
       [&] {
         std::filesystem::remove(repo.path() / "c.txt");
         std::filesystem::remove(repo.path() / "b.txt");
         repo.write("b.txt/inner.txt", "inside\n");
       }},
      {"and back to a file",
       [&] {
         std::filesystem::remove_all(repo.path() / "b.txt");
         repo.write("b.txt", "b again\n");
       }},
  };
  for (const auto& [what, apply] : steps) {
    SCOPED_TRACE(what);
    apply();
    auto snap = snapshot_tree(repo.path(), {});
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(snap->tree, fresh_tree());
  }
  // A fixed list as well, in case both ways of building the tree were wrong alike: notes.key.txt
  // is ignored, c.txt is gone, and tracked.key is still held.
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", snapshot_tree(repo.path(), {})->tree}),
            ".gitignore\na.txt\nb.txt\ntracked.key\n");
}

}  // namespace
}  // namespace qv::git
