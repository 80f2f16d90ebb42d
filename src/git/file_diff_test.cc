/*
 * Checks the diff code at two levels. The first tests feed fixed text to parse_diff and
 * whole_file_diff and compare hunks, line numbers, counts and flags, with no repository involved.
 * The later ones build a small repository in a sandbox and go through file_diff, so that the
 * choice of source, the path checks and git's own output are exercised together. Refusals are
 * compared by their exact error text, since several different inputs have to end in the same
 * answer.
 */
#include "git/file_diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "git/status.h"
#include "git/worktree.h"
#include "git_sandbox.h"

namespace qv::git {
namespace {

// A modified file whose new version has no final newline, with git's header
// lines before the first hunk and a function context after the second.
const char* kModifiedDiff =
    "diff --git a/src/app.ts b/src/app.ts\n"
    "index 83db48f..bf269f4 100644\n"
    "--- a/src/app.ts\n"
    "+++ b/src/app.ts\n"
    "@@ -1,3 +1,3 @@\n"
    " import x from \"x\";\r\n"
    "-const a = 1;\n"
    "+const a = 2;\n"
    " \n"
    "@@ -10,2 +10,3 @@ export function main() {\n"
    " call();\n"
    "-end();\n"
    "\\ No newline at end of file\n"
    "+end();\n"
    "+done();\n"
    "\\ No newline at end of file\n";

TEST(FileDiff, ParsesHunksWithNumberedLines) {
  FileDiff d = parse_diff("src/app.ts", kModifiedDiff);
  EXPECT_EQ(to_text(to_json(d)),
            R"({"path":"src/app.ts","binary":false,"truncated":false,"adds":3,"dels":2,"hunks":[)"
            R"({"header":"","lines":[)"
            R"({"t":" ","text":"import x from \"x\";","old":1,"new":1},)"
            R"({"t":"-","text":"const a = 1;","old":2,"new":null},)"
            R"({"t":"+","text":"const a = 2;","old":null,"new":2},)"
            R"({"t":" ","text":"","old":3,"new":3}]},)"
            R"({"header":"export function main() {","lines":[)"
            R"({"t":" ","text":"call();","old":10,"new":10},)"
            R"({"t":"-","text":"end();","old":11,"new":null},)"
            R"({"t":"+","text":"end();","old":null,"new":11},)"
            R"({"t":"+","text":"done();","old":null,"new":12}]}]})");
}

TEST(FileDiff, SpecialOutputs) {
  struct Case {
    const char* output;
    bool binary;
    size_t hunks;
    const char* first_line;  // t, text, old, new of the first line, or ""
  } cases[] = {
      {"", false, 0, ""},
      {"diff --git a/i.png b/i.png\nBinary files a/i.png and b/i.png differ\n", true, 0, ""},
      {"GIT binary patch\nliteral 5\n", true, 0, ""},
      // A new file: old counter at 0, new lines numbered from 1.
      {"--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n", false, 1, "+one|null|1"},
      // A single-line hunk has no counts after its starts.
      {"@@ -7 +7 @@\n-a\n+b\n", false, 1, "-a|7|null"},
      // An empty line is context; a line with another first character is kept whole.
      {"@@ -4,2 +4,2 @@\n\n", false, 1, " |4|4"},
      {"@@ -4,2 +4,2 @@\n~odd\n", false, 1, " ~odd|4|4"},
      // Unreadable numbers count as 0.
      {"@@ -x,1 +y,1 @@\n ctx\n", false, 1, " ctx|0|0"},
  };
  // An output that leaves no hunk has no first line to look at, so first_line is compared only
  // where a hunk is expected.
  for (const auto& c : cases) {
    FileDiff d = parse_diff("p", c.output);
    EXPECT_EQ(d.binary, c.binary) << c.output;
    EXPECT_FALSE(d.truncated);
    ASSERT_EQ(d.hunks.size(), c.hunks) << c.output;
    if (c.hunks) {
      // at() throws on a hunk without lines, which fails the test, where an index would read past
      // the end.
      const DiffLine& l = d.hunks[0].lines.at(0);
      auto num = [](const std::optional<uint32_t>& n) {
        return n ? std::to_string(*n) : std::string("null");
      };
      EXPECT_EQ(std::string(1, l.t) + l.text + "|" + num(l.old_no) + "|" + num(l.new_no),
                c.first_line);
    }
  }
}

TEST(FileDiff, CapsAtSixThousandLinesKeepingLaterHunks) {
  std::string out = "--- a/big\n+++ b/big\n@@ -1,3500 +1,3500 @@ first\n";
  // 3500 pairs make 7000 lines, past the cap of 6000. The cut falls after pair 3000, as each pair
  // takes two places.
  for (int i = 0; i < 3500; ++i) out += "-old\n+new\n";
  out += "@@ -9000,2 +9000,2 @@ second\n-x\n+y\n";
  FileDiff d = parse_diff("big", out);
  EXPECT_TRUE(d.truncated);
  ASSERT_EQ(d.hunks.size(), 2u);
  EXPECT_EQ(d.hunks[0].lines.size(), kMaxDiffLines);
  // A hunk header is handled before the cap is looked at, so a hunk after the cut still appears
  // with its header but without lines.
  EXPECT_TRUE(d.hunks[1].lines.empty());
  EXPECT_EQ(d.hunks[1].header, "second");
  // The counts cover kept lines only: 3000 additions and 3000 deletions, not the 3501 of each in
  // the output.
  EXPECT_EQ(d.adds, 3000u);
  EXPECT_EQ(d.dels, 3000u);
  EXPECT_EQ(d.hunks[0].lines.back().new_no, 3000u);
}

// The sizes sit on both sides of the cap: exactly 6000 lines is complete, 6001 is cut. A last line
// without a newline counts like any other, and an empty text gives no hunk at all.
TEST(FileDiff, WholeFileAsAddedLines) {
  struct Case {
    size_t lines;
    bool final_newline;
    bool truncated;
  } cases[] = {{0, false, false},   {1, false, false},  {3, true, false},
               {6000, true, false}, {6001, true, true}, {6001, false, true}};
  for (const auto& c : cases) {
    std::string text;
    // Lines end in "\r\n", so the text comparison below also proves that the "\r" is dropped. Only
    // the last line can go without its ending.
    for (size_t i = 1; i <= c.lines; ++i)
      text += "line " + std::to_string(i) + (i < c.lines || c.final_newline ? "\r\n" : "");
    FileDiff d = whole_file_diff("f", text);
    size_t kept = std::min(c.lines, kMaxDiffLines);
    EXPECT_EQ(d.truncated, c.truncated) << c.lines;
    EXPECT_EQ(d.adds, kept);
    EXPECT_EQ(d.dels, 0u);
    ASSERT_EQ(d.hunks.size(), kept ? 1u : 0u) << c.lines;
    if (kept) {
      EXPECT_EQ(d.hunks[0].header, "");
      EXPECT_EQ(d.hunks[0].lines.size(), kept);
      EXPECT_EQ(d.hunks[0].lines.back().text, "line " + std::to_string(kept));
      EXPECT_EQ(d.hunks[0].lines.back().new_no, kept);
      EXPECT_FALSE(d.hunks[0].lines.back().old_no);
    }
  }
}

}  // namespace
}  // namespace qv::git

namespace qv::git {
namespace {

TEST(GitDiff, SourcesOfOneRepository) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("a.txt", "one\ntwo\n");
  // Taken as a wildcard, this name would also match a.txt, which has an unstaged change by the
  // time it is asked for. The expected "0+0-" therefore proves that the name is taken literally.
  repo.write("*", "a file named star\n");
  repo.commit_all("first");
  repo.write("a.txt", "one\nTWO\n");
  repo.commit_all("second");
  // From here a.txt differs in three places: the commit ends at "TWO", the index adds "three" and
  // the work tree adds "zero" on top. "index" must show only "three" and "worktree" only "zero",
  // so mixing up the two comparisons fails a case.
  repo.write("a.txt", "one\nTWO\nthree\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "zero\none\nTWO\nthree\n");
  repo.write("new.txt", "x\ny");
  // A lone 0xE9 byte is not valid UTF-8. Such a file comes back as an empty diff with neither flag
  // set, not as altered text.
  repo.write("bad.txt", "caf\xE9\n");
  // The length is given because the NUL byte would otherwise end the string after "a".
  repo.write("bin.dat", std::string("a\0b", 3));

  // Puts a whole answer on one line, or the error text in its place, so that successes and
  // refusals share one table.
  auto brief = [&](const std::string& path, const std::string& source) -> std::string {
    auto d = file_diff(repo.top(), path, source);
    if (!d) return d.error();
    std::string s = std::to_string(d->adds) + "+" + std::to_string(d->dels) + "-";
    if (d->binary) s += " binary";
    for (const auto& h : d->hunks)
      for (const auto& l : h.lines) s += " " + std::string(1, l.t) + l.text;
    return s;
  };
  struct Case {
    const char* path;
    const char* source;
    const char* want;
  } cases[] = {
      {"a.txt", "index", "1+0-  one  TWO +three"},
      {"a.txt", "worktree", "1+0- +zero  one  TWO  three"},
      {"a.txt", "HEAD~1..HEAD", "1+1-  one -two +TWO"},
      {"a.txt", "index..HEAD", "Bad diff range"},  // "index" is no commit here
      {"*", "worktree", "0+0-"},                   // the one file named "*", unchanged
      {"new.txt", "untracked", "2+0- +x +y"},
      {"bad.txt", "untracked", "0+0-"},
      {"bin.dat", "untracked", "0+0- binary"},
      {"a.txt", "HEAD", "Bad diff range"},
      {"a.txt", "wt:nobody-1", "That worktree no longer exists"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brief(c.path, c.source), c.want) << c.path << " " << c.source;
}

// A new file this user may not read has no text to show: the diff says so,
// where it once read as a file too large to show. Run as root, the check
// drops to an ordinary user in a child, as root reads any file.
TEST(GitDiff, AnUnreadableNewFileIsReportedAsUnreadable) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  const auto locked = repo.write("locked.txt", "secret\n");
  // With no permission bits left, the open in untracked_diff fails before the file is measured,
  // and that failure carries the reason into the message.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // The callback's return value is the verdict, 0 for the expected error. What it got instead goes
  // to stderr.
  const int failed = exit_code_as_ordinary_user({repo.path(), sandbox.home()}, [&] {
    auto d = file_diff(repo.top(), "locked.txt", "untracked");
    const std::string want = "Could not read locked.txt: Permission denied";
    if (!d.ok() && d.error() == want) return 0;
    std::fprintf(stderr, "got %s\n", d.ok() ? "a diff" : d.error().c_str());
    return 1;
  });
  ::chmod(locked.c_str(), 0600);
  EXPECT_EQ(failed, 0);
}

TEST(GitDiff, AStagedRenameShowsOnlyWhatChangedBeyondTheMove) {
  GitSandbox sandbox;
  TestRepo repo;
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\n";
  repo.write("old.md", text);
  repo.write("keep.md", text);
  repo.commit_all("first");
  repo.git({"mv", "old.md", "new.md"});
  repo.git({"mv", "keep.md", "kept.md"});
  // One line added to 40 leaves the files similar enough for git to pair them as a rename, so only
  // that line should show. It has to be staged as well, because the "index" source does not look
  // at the work tree.
  repo.write("kept.md", text + "one more\n");
  repo.git({"add", "kept.md"});

  // Without the old name git would see only new.md, and show it as a new file with 40 added lines.
  auto pure = file_diff(repo.top(), "new.md", "index", "old.md");
  ASSERT_TRUE(pure) << pure.error();
  EXPECT_TRUE(pure->hunks.empty());
  EXPECT_EQ(pure->adds + pure->dels, 0u);
  auto edited = file_diff(repo.top(), "kept.md", "index", "keep.md");
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->adds, 1u);
  EXPECT_EQ(edited->dels, 0u);
  // The old name passes the same path check as the new one, so a good path does not carry a bad
  // `from` through.
  EXPECT_EQ(file_diff(repo.top(), "new.md", "index", "../x").error(),
            "That path is outside the project");
}

TEST(GitDiff, AConflictedFileShowsItsMarkersAgainstTheCheckedOutCommit) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("c.ts", "export const a = 1;\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("c.ts", "export const a = 2;\n");
  repo.commit_all("other");
  repo.git({"checkout", "-q", "main"});
  repo.write("c.ts", "export const a = 3;\n");
  repo.commit_all("mine");
  auto merged = run_git(repo.path(), {"merge", "-q", "other"},
                        {{"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}});
  // The merge has to run and then stop on the conflict. A clean merge would leave nothing unmerged
  // to test.
  ASSERT_TRUE(merged && !merged->ok);
  // These unmerged entries are what the "worktree" source asks for when the plain diff has no
  // hunks, before it compares with HEAD.
  ASSERT_NE(repo.git({"ls-files", "-u"}), "");

  auto d = file_diff(repo.top(), "c.ts", "worktree");
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->hunks.size(), 1u);
  // HEAD holds "a = 3", which stays in the file between the markers as context, so nothing is
  // deleted.
  EXPECT_EQ(d->dels, 0u);
  EXPECT_EQ(d->adds, 4u);  // the three markers and the other side's line
}

TEST(GitDiff, RefusesRangesThatAreNotTwoCommits) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  // Each source breaks one rule for a side: it is empty, starts with "-", names nothing, or names
  // a tree or a file where a commit is needed. An empty side is refused although git itself would
  // read it as HEAD.
  for (const char* source :
       {"..HEAD", "HEAD..", "..", "-p..HEAD", "HEAD..--output=x", "--output=/tmp/x..HEAD",
        "nosuch..HEAD", "HEAD^{tree}..HEAD", "HEAD..HEAD:a.txt"}) {
    auto d = file_diff(repo.top(), "a.txt", source);
    ASSERT_FALSE(d.ok()) << source;
    EXPECT_EQ(d.error(), "Bad diff range") << source;
  }
  // Had "--output=x" reached git as an option, the diff would have been written to this file.
  EXPECT_FALSE(fs::exists(repo.path() / "x"));
}

TEST(GitDiff, RefusesPathsOutsideTheRepository) {
  GitSandbox sandbox;
  TestRepo repo;
  TempDir elsewhere;
  auto secret = elsewhere.write("secret.txt", "secret\n");
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  fs::create_symlink(elsewhere.path(), repo.path() / "out");
  fs::create_symlink(secret, repo.path() / "secret-link");
  // "HEAD..HEAD" is a valid range, so its refusal comes from the path check and not from the
  // commit check.
  for (const char* source : {"index", "worktree", "untracked", "HEAD..HEAD"}) {
    // "a/../../x" leaves the repository only once it is normalized, and "out/secret.txt" only once
    // the folder link is followed. The empty path and "." name no file below the top folder.
    for (std::string path : {std::string("../x"), std::string("a/../../x"), secret.string(),
                             std::string(""), std::string("."), std::string("out/secret.txt")}) {
      auto d = file_diff(repo.top(), path, source);
      ASSERT_FALSE(d.ok()) << source << " " << path;
      EXPECT_EQ(d.error(), "That path is outside the project") << source << " " << path;
    }
  }
  // Shown as git stores a link, its target's name on one line, and never
  // read through: neither a file outside nor one inside is its content.
  fs::create_symlink("a.txt", repo.path() / "inner-link");
  fs::create_symlink(elsewhere.path(), repo.path() / "folder-link");
  for (auto [name, target] : {std::pair<std::string, std::string>{"secret-link", secret.string()},
                              {"inner-link", "a.txt"},
                              {"folder-link", elsewhere.path().string()}}) {
    // The last component is not resolved, so the link itself counts as inside wherever it points.
    auto d = file_diff(repo.top(), name, "untracked");
    ASSERT_TRUE(d.ok()) << name << " " << d.error();
    EXPECT_EQ(d->adds, 1u) << name;
    ASSERT_EQ(d->hunks.size(), 1u) << name;
    ASSERT_EQ(d->hunks[0].lines.size(), 1u) << name;
    EXPECT_EQ(d->hunks[0].lines[0].text, target);
    // The line count must agree with the diff: one line, not binary, even for a link to a folder.
    EXPECT_EQ(count_text_lines(repo.path() / name), std::make_pair(1u, false)) << name;
  }
  // Git has no entry for this untracked link, but the question is still answered, as the link's
  // own path lies inside.
  auto link = file_diff(repo.top(), "secret-link", "worktree");
  ASSERT_TRUE(link.ok()) << link.error();
}

TEST(GitDiff, WorktreeSourceComparesWithItsBase) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.write("node_modules/m.js", "m\n");
  auto wt = create_worktree(repo.top(), "Codex", std::nullopt);
  ASSERT_TRUE(wt.ok()) << wt.error();
  const fs::path dir = (*wt)["path"].get<std::string>();
  // Neither change is staged or committed in the worktree. Both must still show, since the
  // comparison is between the base commit and a snapshot tree of the folder, which also takes in
  // the new n.txt.
  std::ofstream(dir / "a.txt", std::ios::app) << "b\n";
  std::ofstream(dir / "n.txt") << "n\n";
  struct Case {
    const char* path;
    uint32_t adds;
    size_t hunks;
  } cases[] = {{"a.txt", 1, 1}, {"n.txt", 1, 1}};
  for (const auto& c : cases) {
    auto d = file_diff(repo.top(), c.path, "wt:codex-1");
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->adds, c.adds) << c.path;
    EXPECT_EQ(d->hunks.size(), c.hunks) << c.path;
  }
  // The shared folder is the project's own, reached through a link.
  for (const char* path : {"../a.txt", "node_modules/m.js"})
    EXPECT_EQ(file_diff(repo.top(), path, "wt:codex-1").error(), "That path is outside the project")
        << path;
}

}  // namespace
}  // namespace qv::git
