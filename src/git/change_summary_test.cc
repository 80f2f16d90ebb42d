#include "git/change_summary.h"

#include <gtest/gtest.h>

#include <map>

#include "base/text.h"
#include "git_sandbox.h"

namespace qv::git {
namespace {

namespace fs = std::filesystem;

TEST(HunkRanges, NewSideOfEachHeader) {
  struct Case {
    std::string header;
    std::vector<LineRange> ranges;
  };
  const std::vector<Case> cases = {
      {"@@ -1,2 +3,4 @@ fn main()", {{3, 6}}},
      {"@@ -12,3 +12,0 @@", {{12, 12}}},  // only deletes: the line it follows
      {"@@ -5 +5 @@", {{5, 5}}},          // no count: one line
      {"@@ -1 ++x,y @@", {{0, 0}}},       // not numbers: line 0, one line
      {"@@ -7,1", {}},                    // no new side: skipped
  };
  for (const Case& c : cases) {
    HunkMap hunks = parse_hunk_ranges("+++ b/src/a.ts\r\n" + c.header + "\n");
    EXPECT_EQ(hunks["src/a.ts"], c.ranges) << c.header;
  }
  HunkMap two = parse_hunk_ranges(
      "diff --git a/x b/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n+++ b/dir/y z\t\n@@ -0,0 +1,3 @@\n");
  EXPECT_EQ(two["x"], (std::vector<LineRange>{{1, 1}}));
  EXPECT_EQ(two["dir/y z"], (std::vector<LineRange>{{1, 3}}));
}

TEST(HunkRanges, NamesAsGitWritesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"+++ b/with space.ts\t", "with space.ts"},                 // a tab after a name with a space
      {"+++ b/plain.ts", "plain.ts"},                             // nothing after a plain name
      {"+++ \"b/q\\\"uote\\\\d \\t.ts\"\t", "q\"uote\\d \t.ts"},  // C-quoted
      {"+++ \"b/caf\\303\\251.ts\"", "caf\xc3\xa9.ts"},           // octal bytes
  };
  for (const auto& [line, name] : cases) {
    HunkMap hunks = parse_hunk_ranges(line + "\n@@ -1 +2 @@\n");
    EXPECT_EQ(hunks[name], (std::vector<LineRange>{{2, 2}})) << line;
  }
  // A deleted file's hunks belong to no file, not to the one before it.
  HunkMap gone = parse_hunk_ranges("+++ b/a\n@@ -1 +1 @@\n+++ /dev/null\n@@ -1,3 +0,0 @@\n");
  EXPECT_EQ(gone["a"], (std::vector<LineRange>{{1, 1}}));
}

std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

// A map of the test's own making, by file id.
SummaryLookup lookup_in(std::map<std::string, SummaryFile> files) {
  return [files = std::move(files)](const std::string& id) -> std::optional<SummaryFile> {
    auto it = files.find(id);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

class ChangeSummaryTest : public ::testing::Test {
 protected:
  GitSandbox sandbox_;
};

TEST_F(ChangeSummaryTest, ListsChangedFilesWithTheSymbolsTheyTouch) {
  TestRepo repo;
  repo.write("src/store.ts", numbered(1, 30));
  repo.write("src/body.ts", numbered(1, 10));
  repo.write("src/gone.ts", numbered(1, 3));
  repo.write("src/both.ts", numbered(1, 5));
  repo.commit_all("start");
  std::string store = numbered(1, 30);
  store.replace(store.find("12\n"), 3, "twelve\n");  // inside the method get
  store.replace(store.find("29\n"), 3, "two-nine\n");
  repo.write("src/store.ts", store);
  std::string body = numbered(1, 10);
  body.replace(body.find("7\n"), 2, "");  // in the class body, outside its method
  repo.write("src/body.ts", body);
  fs::remove(repo.path() / "src/gone.ts");
  repo.write("src/both.ts", "0\n" + numbered(1, 5));
  repo.git({"add", "src/both.ts"});
  repo.write("src/both.ts", "0\n" + numbered(1, 5) + "6\n");
  repo.write("src/new.ts", numbered(1, 7));

  SummaryLookup lookup = lookup_in({
      {"src/store.ts",
       {{{"Store", "class", 5, 28, true},
         {"Store.get", "method", 10, 14, false},
         {"Store.put", "method", 16, 20, false},
         {"helper", "function", 29, 30, false}},
        true}},
      {"src/body.ts",
       {{{"Body", "class", 1, 10, false}, {"Body.run", "method", 2, 4, false}}, false}},
      {"src/new.ts",
       {{{"local", "function", 1, 2, false},
         {"Thing", "class", 3, 4, true},
         {"CONST", "const", 5, 5, false},
         {"api", "const", 6, 7, true}},
        false}},
  });
  auto summary = change_summary(repo.path(), std::nullopt, lookup);
  ASSERT_TRUE(summary.ok()) << summary.error();
  // The file staged and changed again is listed once, with its staged kind
  // and its counts against HEAD.
  EXPECT_EQ(summary->text,
            "main \u00b7 5 files changed (+11 \u22126). Hunks for one file: changes(path).\n"
            "M src/both.ts +2 \u22120\n"
            "M src/body.ts +0 \u22121 \u2014 Body L1\n"
            "D src/gone.ts +0 \u22123\n"
            "M src/store.ts +2 \u22122 \u2014 Store.get L10, helper L29 [broken]\n"
            "A src/new.ts +7 \u22120 \u2014 Thing L3, api L6, local L1\n");
  // Never below what the zero-context diff would have cost to read.
  std::string diff = repo.git({"diff", "HEAD", "--no-color", "-U0"});
  EXPECT_GE(summary->base, (diff.size() + 3) / 4);
}

TEST_F(ChangeSummaryTest, NamesWithSpacesGetTheirSymbols) {
  TestRepo repo;
  repo.write("src/my store.ts", numbered(1, 10));
  repo.write("src/q\"uote.ts", numbered(1, 10));
  repo.commit_all("start");
  std::string text = numbered(1, 10);
  text.replace(text.find("3\n"), 2, "three\n");
  repo.write("src/my store.ts", text);
  repo.write("src/q\"uote.ts", text);
  SummaryLookup lookup = lookup_in({
      {"src/my store.ts", {{{"Store", "class", 2, 5, true}}, false}},
      {"src/q\"uote.ts", {{{"quoted", "function", 1, 4, false}}, false}},
  });
  auto summary = change_summary(repo.path(), std::nullopt, lookup);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->text,
            "main \u00b7 2 files changed (+2 \u22122). Hunks for one file: changes(path).\n"
            "M src/my store.ts +1 \u22121 \u2014 Store L2\n"
            "M src/q\"uote.ts +1 \u22121 \u2014 quoted L1\n");
}

TEST_F(ChangeSummaryTest, TheUsersDiffPrefixesLoseNoSymbol) {
  TestRepo repo;
  repo.write("src/store.ts", numbered(1, 10));
  repo.commit_all("start");
  std::string text = numbered(1, 10);
  text.replace(text.find("3\n"), 2, "three\n");
  repo.write("src/store.ts", text);
  SummaryLookup lookup = lookup_in({{"src/store.ts", {{{"Store", "class", 2, 5, true}}, false}}});
  for (const char* setting : {"diff.noprefix=true", "diff.mnemonicPrefix=true", "diff.srcPrefix=x/",
                              "diff.dstPrefix=y/"}) {
    const std::string s = setting;
    const std::string key = s.substr(0, s.find('=')), value = s.substr(s.find('=') + 1);
    repo.git({"config", "--global", key, value});
    auto summary = change_summary(repo.path(), std::nullopt, lookup);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->text,
              "main \u00b7 1 file changed (+1 \u22121). Hunks for one file: changes(path).\n"
              "M src/store.ts +1 \u22121 \u2014 Store L2\n")
        << setting;
    repo.git({"config", "--global", "--unset", key});
  }
}

TEST_F(ChangeSummaryTest, ARootBelowTheTopListsOnlyItsFiles) {
  TestRepo repo;
  repo.write("web/app/main.ts", "a\n");
  repo.write("other.ts", "a\n");
  repo.commit_all("start");
  repo.write("web/app/main.ts", "b\n");
  repo.write("other.ts", "b\n");
  SummaryLookup lookup = lookup_in({{"main.ts", {{{"main", "function", 1, 1, false}}, false}}});
  auto summary = change_summary(repo.path() / "web/app", std::nullopt, lookup);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->text,
            "main \u00b7 1 file changed (+1 \u22121). Hunks for one file: changes(path).\n"
            "M main.ts +1 \u22121 \u2014 main L1\n");
}

TEST_F(ChangeSummaryTest, NoChangesDetachedHeadAndTheTailOfALongList) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("start");
  auto clean = change_summary(repo.path(), std::nullopt, nullptr);
  ASSERT_TRUE(clean.ok());
  EXPECT_EQ(clean->text, "main: no uncommitted changes.\n");
  EXPECT_EQ(clean->base, (clean->text.size() + 3) / 4);

  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(change_summary(repo.path(), std::nullopt, nullptr)->text,
            "HEAD: no uncommitted changes.\n");
  for (int i = 0; i < 61; ++i) repo.write("f" + std::to_string(100 + i) + ".txt", "x\n");
  auto many = change_summary(repo.path(), std::nullopt, nullptr);
  ASSERT_TRUE(many.ok());
  std::vector<std::string_view> lines = split_nonempty(many->text, '\n');
  ASSERT_EQ(lines.size(), 62u);
  EXPECT_EQ(lines.front(),
            "detached HEAD \u00b7 61 files changed (+61 \u22120). Hunks for one file: "
            "changes(path).");
  EXPECT_EQ(lines[60], "A f159.txt +1 \u22120");
  EXPECT_EQ(lines.back(), "\u2026and 1 more");
}

TEST_F(ChangeSummaryTest, ARepositoryWithoutCommitsUsesTheStagedDiff) {
  TestRepo repo;
  repo.write("a.ts", "1\n2\n");
  repo.git({"add", "a.ts"});
  SummaryLookup lookup = lookup_in({{"a.ts", {{{"f", "function", 2, 2, true}}, false}}});
  auto whole = change_summary(repo.path(), std::nullopt, lookup);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->text,
            "main \u00b7 1 file changed (+2 \u22120). Hunks for one file: changes(path).\n"
            "A a.ts +2 \u22120 \u2014 f L2\n");
  // Without a commit, a file in the index is new as a whole.
  auto one = change_summary(repo.path(), "a.ts", lookup);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->text, "new file a.ts (2 lines)\n   1 +1\n   2 +2\n");
}

TEST_F(ChangeSummaryTest, OneFileShowsItsHunksOrTheStartOfANewFile) {
  TestRepo repo;
  repo.write("a.txt", numbered(1, 10));
  repo.write("same.txt", "x\n");
  repo.commit_all("start");
  std::string changed = numbered(1, 10);
  changed.replace(changed.find("5\n"), 2, "five\n");
  repo.write("a.txt", changed);
  auto hunks = change_summary(repo.path(), "a.txt", nullptr);
  ASSERT_TRUE(hunks.ok()) << hunks.error();
  EXPECT_EQ(hunks->text, "--- a/a.txt\n+++ b/a.txt\n@@ -3,5 +3,5 @@\n 3\n 4\n-5\n+five\n 6\n 7\n");
  EXPECT_EQ(hunks->base, (hunks->text.size() + 3) / 4);

  EXPECT_EQ(change_summary(repo.path(), "same.txt", nullptr)->text,
            "same.txt: no uncommitted changes\n");
  EXPECT_EQ(change_summary(repo.path(), "nothing/here.ts", nullptr)->text,
            "nothing/here.ts: no uncommitted changes\n");

  repo.write("big.txt", numbered(1, 500));
  auto fresh = change_summary(repo.path(), "big.txt", nullptr);
  ASSERT_TRUE(fresh.ok());
  std::vector<std::string_view> lines = split_nonempty(fresh->text, '\n');
  ASSERT_EQ(lines.size(), 401u);
  EXPECT_EQ(lines[0], "new file big.txt (500 lines)");
  EXPECT_EQ(lines[1], "   1 +1");
  EXPECT_EQ(lines[400], " 400 +400");

  repo.write("bytes.bin", std::string("\xff\xfe\x00", 3));
  EXPECT_EQ(change_summary(repo.path(), "bytes.bin", nullptr)->text,
            "new file bytes.bin (3 bytes, not text)\n");
}

// A binary file has no lines for git to count: it is called binary, not
// "+0 −0", which would read as a file with nothing changed.
TEST_F(ChangeSummaryTest, BinaryFilesAreCalledBinary) {
  TestRepo repo;
  repo.write("logo.png", std::string("\x89PNG\0\x01", 7));
  repo.write("a.txt", "a\n");
  repo.commit_all("start");
  repo.write("logo.png", std::string("\x89PNG\0\x02\x03", 8));
  repo.write("a.txt", "b\n");
  repo.write("new.bin", std::string("\0\xff", 2));
  auto summary = change_summary(repo.path(), std::nullopt, nullptr);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->text,
            "main \u00b7 3 files changed (+1 \u22121). Hunks for one file: changes(path).\n"
            "M a.txt +1 \u22121\n"
            "M logo.png (binary)\n"
            "A new.bin (binary)\n");
}

// A new file whose lines were not counted (too large to read for it, or
// one this user may not read) shows no counts: "+0 −0" read as an empty file.
TEST_F(ChangeSummaryTest, ANewFileWhoseLinesWereNotCountedShowsNoCounts) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("start");
  repo.write("a.txt", "b\n");
  std::string big;
  for (int i = 0; i < 500000; ++i) big += "line of a large log\n";
  repo.write("big.log", big);
  repo.write("empty.txt", "");
  auto summary = change_summary(repo.path(), std::nullopt, nullptr);
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->text,
            "main \u00b7 3 files changed (+1 \u22121). Hunks for one file: changes(path).\n"
            "M a.txt +1 \u22121\n"
            "A big.log (lines not counted)\n"
            "A empty.txt +0 \u22120\n");
}

// A staged rename is one change, whichever of its two names is asked for:
// its hunks, not the whole file deleted under one name and added under the
// other.
TEST_F(ChangeSummaryTest, ARenamedFileShowsItsHunksUnderEitherName) {
  TestRepo repo;
  repo.write("src/old name.ts", numbered(1, 12));
  repo.commit_all("start");
  repo.git({"mv", "src/old name.ts", "src/n\xc3\xa9w name.ts"});
  std::string changed = numbered(1, 12);
  changed.replace(changed.find("6\n"), 2, "six\n");
  repo.write("src/n\xc3\xa9w name.ts", changed);
  repo.git({"add", "-A"});
  for (const char* asked : {"src/n\xc3\xa9w name.ts", "src/old name.ts"}) {
    auto hunks = change_summary(repo.path(), std::string(asked), nullptr);
    ASSERT_TRUE(hunks.ok()) << hunks.error();
    EXPECT_NE(hunks->text.find("rename from src/old name.ts\n"), std::string::npos) << asked;
    EXPECT_NE(hunks->text.find("@@ -4,5 +4,5 @@\n 4\n 5\n-6\n+six\n 7\n 8\n"), std::string::npos)
        << asked << "\n"
        << hunks->text;
    EXPECT_EQ(hunks->text.find("+1\n"), std::string::npos) << asked;
  }
}

// An ignored file and git's own files are no uncommitted work: their text
// (keys in a .env, credentials in a remote's URL) is not shown as new.
TEST_F(ChangeSummaryTest, IgnoredFilesAndGitsOwnAreNoChange) {
  TestRepo repo;
  repo.write(".gitignore", ".env\nbuild/\n");
  repo.write("a.txt", "a\n");
  repo.commit_all("start");
  repo.write(".env", "API_KEY=k\n");
  repo.write("build/out.txt", "built\n");
  repo.write("fresh.txt", "fresh\n");
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {".env", ".env: no uncommitted changes\n"},
      {"build/out.txt", "build/out.txt: no uncommitted changes\n"},
      {".git/config", ".git/config: no uncommitted changes\n"},
      {".git/HEAD", ".git/HEAD: no uncommitted changes\n"},
      {"fresh.txt", "new file fresh.txt (1 lines)\n   1 +fresh\n"},
  };
  for (const Case& c : cases) {
    auto answer = change_summary(repo.path(), c.path, nullptr);
    ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error();
    EXPECT_EQ(answer->text, c.text) << c.path;
  }
}

TEST_F(ChangeSummaryTest, RefusesPathsThatLeaveTheProject) {
  TestRepo repo;
  TempDir outside;
  outside.write("secret.txt", "secret\n");
  repo.write("a.txt", "a\n");
  repo.commit_all("start");
  fs::create_symlink(outside.path() / "secret.txt", repo.path() / "link.txt");
  fs::create_symlink(outside.path(), repo.path() / "out");
  for (const std::string& path : {(outside.path() / "secret.txt").string(),
                                  std::string("../") + outside.path().filename().string(),
                                  std::string("link.txt"), std::string("out/secret.txt")}) {
    auto answer = change_summary(repo.path(), path, nullptr);
    ASSERT_FALSE(answer.ok()) << path << ": " << answer->text;
    EXPECT_EQ(answer.error(), kOutsideProject) << path;
  }
  // A link inside the project that stays inside is shown as any file is, but
  // an untracked link is not followed to read what it names.
  fs::create_symlink(repo.path() / "a.txt", repo.path() / "inner.txt");
  EXPECT_EQ(change_summary(repo.path(), "inner.txt", nullptr)->text,
            "inner.txt: no uncommitted changes\n");
  EXPECT_EQ(change_summary(repo.path(), (repo.path() / "a.txt").string(), nullptr)->text,
            repo.path().string() + "/a.txt: no uncommitted changes\n");
}

TEST_F(ChangeSummaryTest, FailsOutsideARepository) {
  TempDir plain;
  for (const std::optional<std::string>& path : {std::optional<std::string>(), {"a.txt"}}) {
    auto answer = change_summary(plain.path(), path, nullptr);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kNotAGitRepository);
  }
}

}  // namespace
}  // namespace qv::git
