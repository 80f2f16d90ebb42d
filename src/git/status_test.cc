/*
 * Feeds git's machine-readable output to the parsers as hand-written bytes, then runs whole status
 * calls against real repositories. The parser tests start no git. The fixture tests change a
 * repository with git commands and file writes, call repository_status, and compare its lists,
 * counts and errors with fixed values or with what git reports at that moment. Several of them
 * poll one folder repeatedly, because a status may draw on what an earlier one remembered; their
 * steps build on each other and have to stay in order.
 */
#include "git/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/text.h"
#include "git/change_summary.h"
#include "git/changes.h"
#include "git/checkpoints.h"
#include "git/file_diff.h"
#include "git_sandbox.h"

namespace qv::git {
namespace {

using namespace std::string_literals;

// "kind path [from]" per entry, to compare lists at a glance.
std::vector<std::string> brief(const std::vector<ChangedFile>& files) {
  // The arrow is written whenever `from` is set, even to an empty string, so "renamed x <- " and
  // "renamed x" tell an empty original path from an absent one.
  std::vector<std::string> out;
  for (const auto& f : files)
    out.push_back(f.kind + " " + f.path + (f.from ? " <- " + *f.from : ""));
  return out;
}

// Outputs captured from git 2.39 with -c core.quotepath=false.
TEST(PorcelainV2, InitialCommitWithNonAsciiAndSpaces) {
  // The `s` suffix builds a string of the literal's full length, so the NULs between records stay
  // in; read as a plain char pointer, the input would end at the first one. The literal is split
  // after \x9f because a hex escape takes in every hex digit that follows, and the "e" of "e.md"
  // is one.
  auto st = parse_porcelain_v2(
      "# branch.oid (initial)\0# branch.head main\0? Gr\xc3\xbc\xc3\x9f"
      "e.md\0? with space.txt\0"s);
  // "(initial)" stands where an id would be when there is no commit yet, so there is no head
  // although the branch already has a name.
  EXPECT_EQ(st.head, std::nullopt);
  EXPECT_EQ(st.branch, "main");
  EXPECT_EQ(st.upstream, std::nullopt);
  EXPECT_EQ(st.untracked, (std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f"
                                                    "e.md",
                                                    "with space.txt"}));
  EXPECT_TRUE(st.staged.empty() && st.unstaged.empty() && st.conflicts.empty());
}

TEST(PorcelainV2, RenameWithModificationAndBothSides) {
  // The two letters of a record are the index's change and the work tree's, with "." for none.
  // ".D" therefore belongs to the unstaged list alone, while "RM" and "MM" put their path in both
  // lists. A rename record is followed by its original path as a NUL-ended field of its own.
  auto st = parse_porcelain_v2(
      "# branch.oid 024843382c8a823e2dbf3c8a143820e068b1797c\0# branch.head main\0"
      "1 .D N... 100644 100644 000000 587be6b4c3f93f93c489c0111bba5596147a26cb "
      "587be6b4c3f93f93c489c0111bba5596147a26cb Gr\xc3\xbc\xc3\x9f"
      "e.md\0"
      "2 RM N... 100644 100644 100644 b8cb000a15a7fc5e44750b59e867c859c6050a92 "
      "b8cb000a15a7fc5e44750b59e867c859c6050a92 R100 new.txt\0old.txt\0"
      "1 MM N... 100644 100644 100644 5626abf0f72e58d7a153368ba57db4c673c0e171 "
      "9a72323797a8566b1fecd860f0e802acafb36594 with space.txt\0"
      "? dir x/\xc3\xbc n.txt\0"s);
  EXPECT_EQ(st.head, "0248433");
  EXPECT_EQ(brief(st.staged),
            (std::vector<std::string>{"renamed new.txt <- old.txt", "modified with space.txt"}));
  // new.txt is plainly "modified" here, with no original path: the rename lies between HEAD and
  // the index, and the work tree only edits the file under its new name.
  EXPECT_EQ(brief(st.unstaged),
            (std::vector<std::string>{"deleted Gr\xc3\xbc\xc3\x9f"
                                      "e.md",
                                      "modified new.txt", "modified with space.txt"}));
  EXPECT_EQ(st.untracked, std::vector<std::string>{"dir x/\xc3\xbc n.txt"});
}

TEST(PorcelainV2, DetachedHeadConflictsAndUpstream) {
  // "(detached)" is not taken as a branch name; the id is still read, so a detached HEAD has a
  // head but no branch.
  auto detached = parse_porcelain_v2(
      "# branch.oid 024843382c8a823e2dbf3c8a143820e068b1797c\0# branch.head (detached)\0"s);
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(detached.head, "0248433");

  // "+1 -2" reads as one commit ahead and two behind. The "u" record carries the ids of three
  // versions, and its path goes to the conflicts alone, in neither of the other lists.
  auto merging = parse_porcelain_v2(
      "# branch.oid 863169498d4915071bd6f3dbf9448a06d9460a1e\0# branch.head main\0# "
      "branch.upstream side\0"
      "# branch.ab +1 -2\0"
      "u UU N... 100644 100644 100644 100644 5626abf0f72e58d7a153368ba57db4c673c0e171 "
      "ba2906d0666cf726c7eaadd2cd3db615dedfdf3a 2299c37978265a95cbe835a4b0f0bbf15aad5549 with space.txt\0"s);
  EXPECT_EQ(merging.upstream, "side");
  EXPECT_EQ(merging.ahead, 1u);
  EXPECT_EQ(merging.behind, 2u);
  EXPECT_EQ(brief(merging.conflicts), std::vector<std::string>{"conflicted with space.txt"});
  EXPECT_TRUE(merging.staged.empty() && merging.unstaged.empty());
}

TEST(PorcelainV2, ShortOrOddRecordsAreSkipped) {
  // The first "2" record lacks its score, so "last.txt" falls in the score's place and no path is
  // left. A record skipped this way must not take the next field as its original path, or the
  // cut.txt record would be swallowed with it.
  auto st = parse_porcelain_v2(
      "1 M. N... 100644\0u UU short\0# branch.ab +x\0! ignored.txt\0"
      "2 R. N... 100644 100644 100644 a b last.txt\0"
      "2 R. N... 100644 100644 100644 a b R100 cut.txt"s);
  EXPECT_TRUE(st.conflicts.empty() && st.untracked.empty());
  // Only the last record is whole; the output ends before its original path.
  EXPECT_EQ(brief(st.staged), std::vector<std::string>{"renamed cut.txt <- "});
  // "+x" holds no number, so both counters keep their zero.
  EXPECT_EQ(st.ahead, 0u);
  EXPECT_EQ(st.behind, 0u);
}

TEST(Numstat, ReadsRowsRenamesAndBinaries) {
  // With -z a rename leaves the path after the second tab empty and gives the old and new names as
  // two further NUL-ended fields. The row is filed under the new name.
  auto m = parse_numstat(
      "0\t0\t\0old.txt\0new.txt\0"
      "1\t0\twith space.txt\0"
      "-\t-\tbin.dat\0"
      "0\t1\tGr\xc3\xbc\xc3\x9f"
      "e.md\0"
      "0\t0\twith space.txt\0"
      "4\t0\twith space.txt\0"s);
  // Six rows give four entries, since three of the rows are for "with space.txt". Their added
  // lines are 1, 0 and 4, and the entry ends at 4, not at the sum of 5.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m.count("old.txt"), 0u);
  EXPECT_EQ(m.at("new.txt").adds, 0u);
  // A "-" in place of the numbers marks a binary file; its counts stay 0.
  EXPECT_TRUE(m.at("bin.dat").binary);
  EXPECT_EQ(m.at("bin.dat").adds, 0u);
  EXPECT_EQ(m.at("Gr\xc3\xbc\xc3\x9f"
                 "e.md")
                .dels,
            1u);
  EXPECT_EQ(m.at("with space.txt").adds, 4u);  // a later row replaces an earlier one
  EXPECT_FALSE(m.at("with space.txt").binary);
}

TEST(CountTextLines, CountsLinesAndFindsBinaries) {
  TempDir dir;
  constexpr size_t kFourMiB = 4u * 1024 * 1024;
  using R = std::optional<std::pair<uint32_t, bool>>;
  struct Case {
    std::string content;
    R want;
  };
  // These two sit on either side of the search limit for a NUL: index 7999 is the last of the
  // first 8000 bytes and makes the file binary, while index 8000 is past them. The second file is
  // then text without a newline, which counts as one line.
  std::string nul_7999(8000, 'a'), nul_8000(8001, 'a');
  nul_7999[7999] = '\0';
  nul_8000[8000] = '\0';
  // A last line counts with or without its newline, so "a\nb\n" and "a\nb" both give 2. A binary
  // file reports 0 lines. The size limit is inclusive: exactly 4 MiB of newlines is counted, and
  // one byte more gives no result at all.
  const Case cases[] = {
      {"", R({0, false})},
      {"a\nb\n", R({2, false})},
      {"a\nb", R({2, false})},
      {"\n", R({1, false})},
      {nul_7999, R({0, true})},
      {nul_8000, R({1, false})},
      {std::string(kFourMiB, '\n'), R({static_cast<uint32_t>(kFourMiB), false})},
      {std::string(kFourMiB + 1, '\n'), std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto p = dir.write("f" + std::to_string(i++), c.content);
    // The counter has already moved on when the file was named, hence the 1 taken off to name the
    // failing case.
    EXPECT_EQ(count_text_lines(p), c.want) << "case " << i - 1;
  }
  // A folder and a missing file give no result, which callers can tell from the zero lines of an
  // empty file.
  EXPECT_EQ(count_text_lines(dir.path()), std::nullopt);
  EXPECT_EQ(count_text_lines(dir.path() / "missing"), std::nullopt);
}

class RepositoryStatus : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the sandbox is in place before
  // the repository is made and until it is gone. GoogleTest builds a new fixture object for each
  // test.
  GitSandbox sandbox;
  TestRepo repo;
};

TEST_F(RepositoryStatus, ReportsBranchChangesAndCounts) {
  repo.write("keep.txt", "1\n2\n3\n");
  // The explicit length keeps the NUL inside the string, and that NUL is what makes the file
  // binary.
  repo.write("bin.dat", std::string("a\0b", 3));
  repo.write("old name.txt", "x\ny\n");
  repo.commit_all("first");
  repo.write("keep.txt", "1\n2\nthree\n4\n");
  // The move is staged before the line "z" is added. The index thus holds a pure rename with 0 and
  // 0 lines, and the new line shows up as a separate unstaged change of the new name.
  repo.git({"mv", "old name.txt", "nëw name.txt"});
  repo.write("nëw name.txt", "x\ny\nz\n");
  repo.write("bin.dat", std::string("a\0c", 3));
  repo.write("new/two lines.txt", "a\nb");
  repo.write("new/empty.txt", "");

  // Asked from a subfolder, the status still covers the whole repository, with paths relative to
  // its top.
  auto st = repository_status(repo.path() / "new");
  ASSERT_TRUE(st) << st.error();
  json j = to_json(*st);
  EXPECT_EQ(j["top"], std::filesystem::canonical(repo.path()).string());
  EXPECT_EQ(j["branch"], "main");
  EXPECT_EQ(j["head"], repo.git({"rev-parse", "--short=7", "HEAD"}).substr(0, 7));
  EXPECT_EQ(j["upstream"], nullptr);
  EXPECT_EQ(j["merging"], false);
  EXPECT_EQ(j["identity"], false);  // the sandbox has no user configured
  EXPECT_EQ(j["staged"],
            json::parse(R"([{"path":"nëw name.txt","from":"old name.txt","kind":"renamed",)"
                        R"("adds":0,"dels":0,"binary":false}])"));
  // keep.txt turns "3" into "three" and gains "4", so it has 2 added lines and 1 deleted. The
  // untracked files come after the tracked changes and are listed one by one, not as the folder
  // "new/".
  EXPECT_EQ(j["unstaged"], json::parse(R"([
    {"path":"bin.dat","from":null,"kind":"modified","adds":0,"dels":0,"binary":true},
    {"path":"keep.txt","from":null,"kind":"modified","adds":2,"dels":1,"binary":false},
    {"path":"nëw name.txt","from":null,"kind":"modified","adds":1,"dels":0,"binary":false},
    {"path":"new/empty.txt","from":null,"kind":"untracked","adds":0,"dels":0,"binary":false},
    {"path":"new/two lines.txt","from":null,"kind":"untracked","adds":2,"dels":0,"binary":false}])"));
  EXPECT_EQ(j["conflicts"], json::array());
}

// The application can end while a poll is still running on a pool thread:
// the polls' memory of each repository must outlive the end of main.
TEST_F(RepositoryStatus, APollStillRunningWhenTheProcessEnds) {
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  repo.write("a.txt", "1\n2\n");
  repo.write("new.txt", "x\n");
  const auto root = repo.path();
  // The application ends with the map's parallel workers started, as tests
  // run earlier in this process leave them. A child forked from here would
  // hold their library state without the threads, and that library's own
  // teardown at exit crashes on them: the child is a fresh run instead.
  std::atomic<int> warmed{0};
  tbb::parallel_for(0, 1000, [&](int) { ++warmed; });
  // In this style GoogleTest starts the test binary again and runs this test from its beginning,
  // so the child also builds its own repository and starts its own parallel workers before it
  // reaches the statement below. GoogleTest restores its flags after the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> polls{0};
        for (int t = 0; t < 6; ++t)
          std::thread([&polls, root] {
            // The threads are detached and never stop, so std::exit tears down static objects
            // while they poll. `polls` can be captured by reference because std::exit does not
            // unwind the stack it lives on. Waiting for 12 finished polls makes sure the memory of
            // the repository is in use by then; a crash during teardown would replace exit code 0.
            for (;;) {
              (void)repository_status(root);
              ++polls;
            }
          }).detach();
        while (polls < 12) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RepositoryStatus, MergeConflictAndIdentity) {
  repo.write("f.txt", "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("f.txt", "side\n");
  repo.commit_all("side");
  repo.git({"checkout", "-q", "main"});
  repo.write("f.txt", "main\n");
  repo.commit_all("main");
  // Polled before the merge starts: the next poll still sees it.
  auto before = repository_status(repo.path());
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->merging);
  // Both branches changed the only line of f.txt, so the merge has to stop and its failure is the
  // expected result. The identity comes through the environment because none is configured yet,
  // and git could otherwise stop for want of one before it reaches the conflict.
  EXPECT_FALSE(run_git(repo.path(), {"merge", "-q", "side"},
                       {{"GIT_AUTHOR_NAME", "T"},
                        {"GIT_AUTHOR_EMAIL", "t@example.com"},
                        {"GIT_COMMITTER_NAME", "T"},
                        {"GIT_COMMITTER_EMAIL", "t@example.com"}})
                   ->ok);
  // Set between the two polls, so the second has to notice the new identity as well as the merge.
  repo.git({"config", "user.email", "me@example.com"});
  repo.git({"config", "user.name", "Me"});

  auto st = repository_status(repo.path());
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(st->merging);
  EXPECT_TRUE(st->identity);
  EXPECT_EQ(brief(st->conflicts), std::vector<std::string>{"conflicted f.txt"});
  // A conflicted file has no counts at all, which is not the same as counts of 0.
  EXPECT_EQ(st->conflicts[0].adds, std::nullopt);
  EXPECT_TRUE(st->staged.empty());
  EXPECT_TRUE(st->unstaged.empty());
}

TEST_F(RepositoryStatus, OutsideARepository) {
  TempDir plain;
  auto st = repository_status(plain.path());
  // Having no repository is a normal answer, a record with `repo` false, and not an error.
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->git);
  EXPECT_FALSE(st->repo);
  EXPECT_EQ(st->top, std::nullopt);
}

// A repository another user owns is refused by git until it is named safe:
// that is said, not taken for a folder without a repository.
TEST_F(RepositoryStatus, ARepositoryGitRefusesSaysWhy) {
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  if (!give_to_nobody({repo.path()}))
    GTEST_SKIP() << "only a superuser can give the repository to another user";

  auto st = repository_status(repo.path());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("dubious ownership"), std::string::npos) << st.error();
  auto summary = change_summary(repo.path(), std::nullopt, nullptr);
  ASSERT_FALSE(summary.ok());
  EXPECT_NE(summary.error().find("dubious ownership"), std::string::npos) << summary.error();

  // Once the user names it safe, as git's message says, it reads as ever.
  repo.git({"config", "--global", "--add", "safe.directory", repo.top()});
  st = repository_status(repo.path());
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(st->repo);
}

// A .git file links a worktree or a submodule to a git folder elsewhere;
// when that folder has moved, git refuses the link. That is said, not taken
// for a folder without a repository (which would offer to initialize one).
TEST_F(RepositoryStatus, ABrokenGitLinkSaysWhy) {
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  TempDir away;
  const auto linked = away.path() / "linked";
  // The worktree must be added while the repository is whole: its .git file names a folder inside
  // the repository's .git, and the rename below leaves that link pointing nowhere. The copied link
  // names a folder that was never there, and the garbled file has no "gitdir: " at its start.
  repo.git({"worktree", "add", "-q", linked.string()});
  const auto copied = away.path() / "copied";
  std::filesystem::create_directories(copied);
  std::ofstream(copied / ".git") << "gitdir: ../../modules/sub\n";
  const auto garbled = away.path() / "garbled";
  std::filesystem::create_directories(garbled);
  std::ofstream(garbled / ".git") << "not a link\n";
  std::filesystem::rename(repo.path() / ".git", away.path() / "moved.git");

  struct Case {
    std::filesystem::path folder;
    const char* says;
  } cases[] = {
      {linked, "not a git repository: "},
      {copied, "not a git repository: "},
      {garbled, "invalid gitfile format: "},
  };
  for (const auto& c : cases) {
    auto st = repository_status(c.folder);
    ASSERT_FALSE(st) << c.folder;
    // The message must begin with git's own words, without the "fatal: " that git prints before
    // them.
    EXPECT_TRUE(st.error().starts_with(c.says)) << st.error();
  }
}

// Repeated polls of one folder follow its repository as folders gain or
// lose their .git.
TEST_F(RepositoryStatus, PollsFollowTheRepositoryAsItChanges) {
  repo.write("sub/f.txt", "base\n");
  repo.commit_all("base");
  const auto sub = repo.path() / "sub";
  const std::string outer = std::filesystem::canonical(repo.path()).string();
  const std::string inner = std::filesystem::canonical(sub).string();
  struct Step {
    const char* what;
    // GoogleTest's ASSERT macros end in a plain return, so they need a function that returns void
    // and leave only that function.
    std::function<void()> apply;
    std::optional<std::string> top;
  };
  // Each step starts from what the one before left on disk. The second changes nothing and so
  // polls a folder already looked up; the later ones make that answer out of date, first by a
  // nearer repository, then by its removal, and last by the loss of the outer one.
  const std::vector<Step> steps = {
      {"inside the repository", [] {}, outer},
      {"again, nothing changed", [] {}, outer},
      {"the folder became a repository of its own",
       [&] {
         ASSERT_TRUE(git_text(sub, {"init", "-q"}));
       },
       inner},
      {"its own repository went", [&] { std::filesystem::remove_all(sub / ".git"); }, outer},
      {"the outer repository went", [&] { std::filesystem::remove_all(repo.path() / ".git"); },
       std::nullopt},
  };
  for (const auto& [what, apply, top] : steps) {
    SCOPED_TRACE(what);
    apply();
    auto st = repository_status(sub);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->repo, top.has_value());
    EXPECT_EQ(st->top, top);
  }
}

// Counts follow a change as it is staged and unstaged, and are measured
// again whenever the file or the index could differ from what was measured.
TEST_F(RepositoryStatus, CountsStayRightAcrossStagingAndUnstaging) {
  // Files count as settled only once their time is two seconds old.
  auto write = [&](const std::string& rel, const std::string& text) {
    repo.write_settled(rel, text);
  };
  write("a.txt", "1\n2\n3\n4\n");
  write("gone.txt", "x\ny\n");
  write("bin.dat", std::string("a\0b", 3));
  repo.commit_all("first");
  // Against the committed 1 2 3 4 this is 2 lines added ("two" and "5") and 1 deleted ("2"). With
  // the removed, new and binary files beside it, the steps cover four kinds of change.
  write("a.txt", "1\ntwo\n3\n4\n5\n");
  std::filesystem::remove(repo.path() / "gone.txt");
  write("new.txt", "n\ne\nw\n");
  write("bin.dat", std::string("a\0c", 3));
  const std::vector<std::string> all = {"a.txt", "gone.txt", "new.txt", "bin.dat"};
  struct Step {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Step> steps = {
      {"changed in the work tree", [] {}},
      {"all staged", [&] { ASSERT_TRUE(stage_paths(repo.path(), all, true)); }},
      {"all unstaged", [&] { ASSERT_TRUE(stage_paths(repo.path(), all, false)); }},
      {"edited and staged between two polls",
       [&] {
         // The index goes from HEAD's version to one no poll has seen. The right staged count is
         // now 0 added and 2 deleted, so the 2 and 1 measured for the earlier text would be wrong.
         write("a.txt", "1\n2\n");
         ASSERT_TRUE(stage_paths(repo.path(), {"a.txt"}, true));
       }},
      {"staged, then edited again",
       [&] {
         // The index now holds 1 2 and the file 1 two 3. When the next step resets the index to 1
         // 2 3 4, the unstaged count becomes 1 added and 2 deleted; it can't be taken over from
         // the staged count, because file and index differed.
         ASSERT_TRUE(stage_paths(repo.path(), all, true));
         write("a.txt", "1\ntwo\n3\n");
       }},
      {"unstaged with the file differing from the index",
       [&] { ASSERT_TRUE(stage_paths(repo.path(), {"a.txt"}, false)); }},
      {"another version staged, the file left as it is",
       [&] {
         // hash-object -w stores the blob without touching the work tree, and update-index points
         // the entry of a.txt at it. Only the index changes, so a check of the file's time and
         // size alone would keep a stale count. The temporary folder may go afterwards, as the
         // blob is already in the repository.
         TempDir aside;
         auto middle = aside.write("middle.txt", "1\n2\n3\n");
         auto blob = repo.git({"hash-object", "-w", middle.string()});
         repo.git(
             {"update-index", "--cacheinfo", "100644," + std::string(trim_ascii(blob)) + ",a.txt"});
       }},
      {"that unstaged again", [&] { ASSERT_TRUE(stage_paths(repo.path(), {"a.txt"}, false)); }},
  };
  for (const auto& [what, apply] : steps) {
    SCOPED_TRACE(what);
    apply();
    auto st = repository_status(repo.path());
    ASSERT_TRUE(st) << st.error();
    // What git and the file say, measured afresh.
    NumstatMap staged = parse_numstat(repo.git({"diff", "--cached", "--numstat", "-z"}));
    NumstatMap unstaged = parse_numstat(repo.git({"diff", "--numstat", "-z"}));
    for (const auto& f : st->staged) {
      // Checked first, so that the lookups with [] below read a row git gave and do not add an
      // empty one.
      ASSERT_TRUE(staged.count(f.path)) << f.path;
      EXPECT_EQ(f.adds, staged[f.path].adds) << "staged " << f.path;
      EXPECT_EQ(f.dels, staged[f.path].dels) << "staged " << f.path;
      EXPECT_EQ(f.binary, staged[f.path].binary) << "staged " << f.path;
    }
    for (const auto& f : st->unstaged) {
      // git diff has no rows for untracked files, so their count is compared with a fresh reading
      // of the file.
      if (f.kind == "untracked") {
        auto lines = count_text_lines(repo.path() / f.path);
        EXPECT_EQ(f.adds, lines->first) << f.path;
        continue;
      }
      ASSERT_TRUE(unstaged.count(f.path)) << f.path;
      EXPECT_EQ(f.adds, unstaged[f.path].adds) << "unstaged " << f.path;
      EXPECT_EQ(f.dels, unstaged[f.path].dels) << "unstaged " << f.path;
      EXPECT_EQ(f.binary, unstaged[f.path].binary) << "unstaged " << f.path;
    }
  }
}

TEST_F(RepositoryStatus, OnlyTheFirst400UntrackedAreMeasured) {
  for (int i = 0; i < 401; ++i) {
    char name[16];
    // The zero padding makes name order the same as number order, so entry 399 is the 400th file
    // and the last one measured. u400.txt is still listed, but with its counts unset.
    std::snprintf(name, sizeof name, "u%03d.txt", i);
    repo.write(name, "x\n");
  }
  auto st = repository_status(repo.path());
  ASSERT_TRUE(st) << st.error();
  ASSERT_EQ(st->unstaged.size(), 401u);
  EXPECT_EQ(st->unstaged[399].adds, 1u);
  EXPECT_EQ(st->unstaged[400].path, "u400.txt");
  EXPECT_EQ(st->unstaged[400].adds, std::nullopt);
  EXPECT_EQ(st->unstaged[400].dels, std::nullopt);
}

}  // namespace
}  // namespace qv::git

namespace qv::git {
namespace {

// Looking at a cloned repository must not run programs its configuration
// names: neither a file-system monitor hook nor a diff text converter.
// How the user has git name a diff's sides or pair renames changes nothing
// in the list, its counts or a file's diff.
TEST_F(RepositoryStatus, TheUsersDiffSettingsChangeNoListOrCount) {
  // The file moves unchanged, so a paired rename counts 0 lines. If a setting reached git's diff
  // and broke the pairing, the 50 lines would show as added or deleted instead.
  std::string fifty;
  for (int i = 1; i <= 50; ++i) fifty += std::to_string(i) + "\n";
  repo.write("moved.txt", fifty);
  repo.write("a.txt", "1\n2\n3\n");
  repo.commit_all("first");
  repo.git({"mv", "moved.txt", "renamed.txt"});
  repo.write("a.txt", "1\ntwo\n3\n");
  const json want_staged =
      json::parse(R"([{"path":"renamed.txt","from":"moved.txt","kind":"renamed","adds":0,"dels":0,)"
                  R"("binary":false}])");
  for (const char* setting : {"status.renames=false", "diff.renames=false", "diff.noprefix=true",
                              "diff.mnemonicPrefix=true", "diff.relative=true"}) {
    const std::string s = setting;
    const std::string key = s.substr(0, s.find('=')), value = s.substr(s.find('=') + 1);
    repo.git({"config", "--global", key, value});
    auto st = repository_status(repo.path());
    ASSERT_TRUE(st) << st.error();
    json j = to_json(*st);
    EXPECT_EQ(j["staged"], want_staged) << setting;
    ASSERT_EQ(j["unstaged"].size(), 1u) << setting;
    EXPECT_EQ(j["unstaged"][0]["adds"], 1) << setting;
    auto diff = file_diff(repo.top(), "renamed.txt", "index", std::string("moved.txt"));
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_EQ(diff->adds + diff->dels, 0u) << setting;
    // Removed at the end of each round so that every setting is tried on its own.
    repo.git({"config", "--global", "--unset", key});
  }
}

TEST_F(RepositoryStatus, RepositoryConfigurationStartsNoProgram) {
  // The marker lies beside the repository, not in it, so it could never appear as an untracked
  // file of its own.
  auto marker = repo.path().parent_path() / (repo.path().filename().string() + "-ran");
  auto script = repo.write(".git/evil.sh",
                           "#!/bin/sh\ntouch '" + marker.string() + "'\ncat \"$1\" 2>/dev/null\n");
  ::chmod(script.c_str(), 0755);
  repo.git({"config", "core.fsmonitor", script.string()});
  repo.git({"config", "diff.evil.textconv", script.string()});
  repo.git({"config", "diff.external", script.string()});
  repo.write(".gitattributes", "*.txt diff=evil\n");
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  // Clears what the setup commands may have left, so that the check at the end speaks for what
  // follows.
  std::filesystem::remove(marker);
  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  // HEAD, the index and the file now hold three different lines, which gives the staged and the
  // unstaged diff one added line each and makes both of them compare contents.
  repo.write("a.txt", "three\n");

  auto st = repository_status(repo.path());
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->staged[0].adds, 1u);
  EXPECT_EQ(st->unstaged[0].adds, 1u);
  ASSERT_TRUE(create_checkpoint(repo.path(), "saved"));
  // Makes the file differ from the saved checkpoint, so the list has a line to count and needs a
  // diff to do it.
  repo.write("a.txt", "four\n");
  EXPECT_EQ(checkpoint_list(repo.path())[0]["adds"], 1);
  for (const char* source : {"index", "worktree"}) {
    auto diff = file_diff(repo.top(), "a.txt", source);
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_EQ(diff->adds, 1u) << source;
  }
  // Checked last, after the status, the checkpoint, its list and both file diffs, since the script
  // leaves the marker whichever of them starts it.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace qv::git
