/*
 * Holds the walk to two measures: git itself, and its own answers path by path. Each git fixture
 * builds a throwaway repository, takes the file list from git ls-files and compares it with what
 * walk() yields from the same tree. That tree then goes through expect_rules_agree_with_walk,
 * which puts PathRules beside a full walk, entry by entry and folder by folder. The later tests
 * use expectations written by hand for behaviour git has no say in, such as .ignore files, depth
 * limits and stopping early. Running them needs a POSIX shell and git on the PATH.
 */
#include "walk/walk.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests_common.h"

namespace qv::walk {
namespace {

// Runs a shell command line and returns its standard output.
std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // A shell that cannot be started looks the same as a command that printed nothing, so callers
  // must check for output they expect.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// git with a private home, so no configuration of this machine leaks in.
std::string git(const std::filesystem::path& dir, const std::filesystem::path& home,
                const std::string& args, const std::string& xdg = "") {
  // The assignments precede the word git and so hold for that one command. The default XDG folder,
  // home/xdg, is the one git_like() hands to the walk, so both sides find the same global excludes
  // file. Paths are put in single quotes, so they must not contain one.
  std::string env = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                    (xdg.empty() ? (home / "xdg").string() : xdg) + "' GIT_CONFIG_NOSYSTEM=1 ";
  return shell("cd '" + dir.string() + "' && " + env + "git " + args + " 2>/dev/null");
}

// A set, because git prints its list in its own order while the walk follows the file system's. By
// default git prints names holding quotes, backslashes, control characters or non-ASCII bytes in a
// quoted form, which would not equal the walk's rel; fixture names keep clear of these.
std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) out.insert(l);
  return out;
}

std::set<std::string> walked_files(const std::filesystem::path& root, Options o) {
  std::set<std::string> out;
  walk(root, o, [&](const Entry& e) {
    // git's list names no folders, so only files are kept. Symbolic links fall out as well, since
    // the walk gives them a type of their own.
    if (e.is_file()) out.insert(e.rel);
    return true;
  });
  return out;
}

// PathRules, asked about every entry on disk one at a time, agrees with a
// walk of the whole root, and its walk below each walked folder gives what
// the whole walk gave there, in the same order.
void expect_rules_agree_with_walk(const std::filesystem::path& root, const Options& o) {
  // Kept in walk order, because the comparisons per folder below check the order as well as the
  // names.
  std::vector<std::pair<std::string, EntryType>> walked;
  walk(root, o, [&](const Entry& e) {
    walked.emplace_back(e.rel, e.type);
    return true;
  });
  std::set<std::string> visited;
  for (const auto& [rel, type] : walked) visited.insert(rel);
  PathRules rules(root, o);
  size_t judged = 0;
  // This iterator knows no ignore rules, so visits() is also asked about entries deep inside
  // ignored folders, where it must say no because a folder on the way is not entered.
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    // The link test has to come first: is_directory() and is_regular_file() look through a link,
    // so a link to a folder would be judged as a folder, while the walk reports kSymlink.
    EntryType type = it->is_symlink()        ? EntryType::kSymlink
                     : it->is_directory()    ? EntryType::kDir
                     : it->is_regular_file() ? EntryType::kFile
                                             : EntryType::kOther;
    EXPECT_EQ(rules.visits(rel, type), visited.count(rel) > 0) << rel;
    ++judged;
  }
  // Demands at least one entry on disk that the walk passed over; otherwise visits() would never
  // have been tested on a refusal. A tree given to this helper must therefore contain something
  // hidden, filtered or ignored.
  ASSERT_GT(judged, visited.size());
  // A copy, as another thread would use, answers the same.
  PathRules copy(rules);
  // The walk never reports its root, so the root is added by hand as the empty path.
  std::vector<std::string> folders{""};
  for (const auto& [rel, type] : walked)
    if (type == EntryType::kDir) folders.push_back(rel);
  // One pair of judges serves all folders in turn, so rules left over from one folder would show
  // up as a wrong answer for a later one.
  for (const std::string& folder : folders) {
    std::vector<std::string> below, listed, expected, expected_listed;
    copy.walk_below(folder, [&](const Entry& e) {
      below.push_back(e.rel);
      return true;
    });
    rules.list(folder, [&](const Entry& e) {
      listed.push_back(e.rel);
      return true;
    });
    // The trailing slash keeps a sibling such as "srcs/x" out of "src", and the folder itself too.
    const std::string prefix = folder.empty() ? "" : folder + "/";
    for (const auto& [rel, t] : walked) {
      if (!rel.starts_with(prefix)) continue;
      expected.push_back(rel);
      // For folder "src" the prefix is 4 long: "src/deep/er" has another slash after it and
      // belongs only to the full walk below, while "src/g.ts" has none and is listed too.
      if (rel.find('/', prefix.size()) == std::string::npos) expected_listed.push_back(rel);
    }
    EXPECT_EQ(below, expected) << folder;
    EXPECT_EQ(listed, expected_listed) << folder;
  }
}

// Sets the walk up to answer as git does: git lists dotfiles and knows no .ignore files, and it
// never lists .git, which has to be filtered out once hidden names are let through. The final true
// matches the GIT_CONFIG_NOSYSTEM=1 that git() sets.
Options git_like(const std::filesystem::path& home) {
  Options o;
  o.skip_hidden = false;
  o.dot_ignore = false;
  o.filter = [](const Entry& e) { return e.name != ".git"; };
  o.git_env = GitEnvironment{home.string(), (home / "xdg").string(), true};
  return o;
}

struct GitCase {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  // Left empty, no such file is written by the test; the same goes for the global one.
  std::string exclude;    // .git/info/exclude
  std::string global;     // the global excludes file
  bool global_in_config;  // named by core.excludesFile, else the default place
};

// GoogleTest finds this through the type's namespace and prints the case's name rather than its
// raw bytes.
void PrintTo(const GitCase& c, std::ostream* os) { *os << c.name; }

class WalkMatchesGit : public ::testing::TestWithParam<GitCase> {};

TEST_P(WalkMatchesGit, SameFilesAsLsFiles) {
  const GitCase& c = GetParam();
  TempDir home, repo;
  // The "ok" appears only when init succeeded, so a missing git fails here and not later as a
  // puzzling difference between lists.
  ASSERT_EQ(git(repo.path(), home.path(), "init -q . && echo ok"), "ok\n");
  for (const auto& [path, text] : c.files) repo.write(path, text);
  if (!c.exclude.empty()) repo.write(".git/info/exclude", c.exclude);
  if (!c.global.empty()) {
    if (c.global_in_config) {
      home.write("my-excludes", c.global);
      // The quotes, the "~" and the trailing comment are part of the test: the walk's reading of
      // the configuration must arrive at the same path as git's.
      home.write(".gitconfig",
                 "[user]\n\tname = x\n[core]\n\texcludesFile = \"~/my-excludes\" ; set here\n");
    } else {
      home.write("xdg/git/ignore", c.global);
    }
  }
  // Nothing is ever added to the index, so the names come from --others, and --exclude-standard
  // applies the .gitignore files, info/exclude and the global file to them.
  auto expected =
      lines(git(repo.path(), home.path(), "ls-files --cached --others --exclude-standard"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(walked_files(repo.path(), git_like(home.path())), expected);
  expect_rules_agree_with_walk(repo.path(), git_like(home.path()));
}

// Several cases turn on the rule that an ignored folder is not entered. In "negations", "tmp" is
// ignored, so "!tmp/x.txt" cannot bring its file back, while "!logs/" readmits the folder itself
// and with it logs/one.txt. In "nested_ignore_files" the nearest file decides: sub/a.log is kept
// by sub's "!*.log", and sub/deeper/a.log is dropped again by the "*.log" beside it. In
// "exclude_and_global_from_config" b.keep survives because .gitignore is asked before the global
// file.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, WalkMatchesGit,
    ::testing::Values(
        GitCase{"negations",
                {{".gitignore", "*.log\n!keep.log\nlogs/\n!logs/\ntmp\n!tmp/x.txt\n"},
                 {"a.log", ""},
                 {"keep.log", ""},
                 {"src/b.log", ""},
                 {"src/keep.log", ""},
                 {"logs/one.txt", ""},
                 {"tmp/x.txt", ""},
                 {"tmp/y.txt", ""},
                 {"src/main.ts", ""}},
                "",
                "",
                false},
        GitCase{"anchored_and_stars",
                {{".gitignore",
                  "/top.txt\ndocs/*.md\na/**/b\n**/cache\nfoo/**\n!foo/keep/**\nx/**/*.gen\n"},
                 {"top.txt", ""},
                 {"sub/top.txt", ""},
                 {"docs/a.md", ""},
                 {"docs/deep/b.md", ""},
                 {"a/b", ""},
                 {"a/x/y/b", ""},
                 {"a/b2", ""},
                 {"cache/z", ""},
                 {"p/q/cache/z", ""},
                 {"foo/one", ""},
                 {"foo/keep/two", ""},
                 {"x/g.gen", ""},
                 {"x/1/2/g.gen", ""},
                 {"x/g.src", ""},
                 {"readme", ""}},
                "",
                "",
                false},
        GitCase{"folder_only",
                {{".gitignore", "out/\nbin/\n*.o/\n"},
                 {"out/a.txt", ""},
                 {"src/out", "a file named out"},
                 {"bin/tool", ""},
                 {"lib/bin/tool", ""},
                 {"c.o", "a file"},
                 {"d.o/e", ""},
                 {"keep.txt", ""}},
                "",
                "",
                false},
        GitCase{"nested_ignore_files",
                {{".gitignore", "*.log\n/build\nsecret*\n"},
                 {"sub/.gitignore", "!*.log\n/local.txt\n*.tmp\n"},
                 {"sub/deeper/.gitignore", "!secret.txt\n*.log\n"},
                 {"a.log", ""},
                 {"sub/a.log", ""},
                 {"sub/deeper/a.log", ""},
                 {"sub/local.txt", ""},
                 {"sub/deeper/local.txt", ""},
                 {"sub/x.tmp", ""},
                 {"x.tmp", ""},
                 {"build/o", ""},
                 {"sub/build/o", ""},
                 {"secret.key", ""},
                 {"sub/deeper/secret.txt", ""},
                 {"sub/secret.txt", ""}},
                "",
                "",
                false},
        GitCase{"exclude_and_global_from_config",
                {{".gitignore", "!*.keep\n"},
                 {"a.bak", ""},
                 {"b.keep", ""},
                 {"c.tmp", ""},
                 {"d/e.tmp", ""},
                 {"d/f.txt", ""},
                 {"g.txt", ""}},
                "*.bak\n",
                "*.tmp\n*.keep\n",
                true},
        GitCase{"global_default_place",
                {{"a.swp", ""},
                 {"dir/b.swp", ""},
                 {"dir/c.txt", ""},
                 {"nested/.gitignore", "!b.swp\n"},
                 {"nested/b.swp", ""}},
                "",
                "*.swp\n",
                false},
        GitCase{"patterns",
                {{".gitignore",
                  "# a comment\n\\#hash\n\\!bang\nspace\\ \ntrail   "
                  "\nq?.c\n[abc]*.x\n[!a]z.y\n*.[0-9]\n"},
                 {"#hash", ""},
                 {"!bang", ""},
                 {"space ", ""},
                 {"trail", ""},
                 {"q1.c", ""},
                 {"q12.c", ""},
                 {"a1.x", ""},
                 {"d1.x", ""},
                 {"bz.y", ""},
                 {"az.y", ""},
                 {"f.1", ""},
                 {"f.a", ""},
                 {"ok", ""}},
                "",
                "",
                false}),
    [](const ::testing::TestParamInfo<GitCase>& info) { return std::string(info.param.name); });

TEST(Walk, OutsideRepositoryGitRulesDoNotApplyButDotIgnoreDoes) {
  TempDir home, dir;
  dir.write(".gitignore", "*.log\n");
  dir.write(".ignore", "*.tmp\n");
  dir.write("a.log", "");
  dir.write("b.tmp", "");
  dir.write("c.ts", "");
  Options o;
  o.git_env = GitEnvironment{home.path().string(), "", true};
  // Both ignore files are missing from the result because hidden names are skipped by default;
  // their rules are read all the same. The test counts on the temporary folder not lying inside a
  // repository.
  EXPECT_EQ(walked_files(dir.path(), o), (std::set<std::string>{"a.log", "c.ts"}));
}

TEST(Walk, DotIgnoreOverridesGitignore) {
  TempDir home, dir;
  ASSERT_EQ(git(dir.path(), home.path(), "init -q . && echo ok"), "ok\n");
  dir.write(".gitignore", "gen/\n");
  dir.write(".ignore", "!gen/\n");
  dir.write("gen/a.ts", "");
  Options o;
  o.git_env = GitEnvironment{home.path().string(), "", true};
  // The .ignore files are asked first and "!gen/" settles the folder, so the .gitignore is not
  // consulted for it and the walk enters.
  EXPECT_EQ(walked_files(dir.path(), o), (std::set<std::string>{"gen/a.ts"}));
  expect_rules_agree_with_walk(dir.path(), o);
}

TEST(Walk, RootBelowRepositoryTopUsesRepositoryRulesButNotParentIgnoreFiles) {
  TempDir home, repo;
  ASSERT_EQ(git(repo.path(), home.path(), "init -q . && echo ok"), "ok\n");
  repo.write(".gitignore", "*.gen\n");
  // Anchored at the repository's top, not at the walk's root: the walk sees "skip.txt", puts its
  // prefix "app" before it and matches "app/skip.txt".
  repo.write(".git/info/exclude", "/app/skip.txt\n");
  repo.write("app/a.gen", "");
  repo.write("app/skip.txt", "");
  repo.write("app/main.ts", "");
  Options o;
  o.git_env = GitEnvironment{home.path().string(), "", true};
  EXPECT_EQ(walked_files(repo.path() / "app", o), (std::set<std::string>{"a.gen", "main.ts"}));
  EXPECT_FALSE(PathRules(repo.path() / "app", o).reads_ignores_above());
  // With dot_ignore on, this also reads .ignore files in every folder up to the file system's
  // root, so the last check needs a temporary folder with none above it.
  o.parent_ignores = true;
  EXPECT_EQ(walked_files(repo.path() / "app", o), (std::set<std::string>{"main.ts"}));
  EXPECT_TRUE(PathRules(repo.path() / "app", o).reads_ignores_above());
  // The top's own ignore file is not above its root.
  EXPECT_FALSE(PathRules(repo.path(), o).reads_ignores_above());
}

TEST(Walk, HiddenFilterDepthAndOrder) {
  TempDir dir;
  dir.write(".hidden/a.ts", "");
  dir.write(".b.ts", "");
  dir.write("node_modules/x/index.js", "");
  dir.write("src/deep/er/f.ts", "");
  dir.write("src/g.ts", "");
  std::filesystem::create_symlink(dir.path() / "src", dir.path() / "link");
  Options o;
  o.filter = [](const Entry& e) { return !(e.is_dir() && e.name == "node_modules"); };
  std::vector<std::string> seen;
  walk(dir.path(), o, [&](const Entry& e) {
    seen.push_back(e.rel);
    return true;
  });
  // Whether src/deep or src/g.ts comes first is up to the file system, so the full list is
  // compared without order.
  std::set<std::string> all(seen.begin(), seen.end());
  EXPECT_EQ(all, (std::set<std::string>{"src", "src/deep", "src/deep/er", "src/deep/er/f.ts",
                                        "src/g.ts", "link"}));
  // Depth first: a folder's contents come right after it.
  auto pos = [&](const std::string& s) {
    return std::find(seen.begin(), seen.end(), s) - seen.begin();
  };
  // Exact neighbours can be demanded here because src/deep and src/deep/er hold one entry each.
  EXPECT_EQ(pos("src/deep/er"), pos("src/deep") + 1);
  EXPECT_EQ(pos("src/deep/er/f.ts"), pos("src/deep/er") + 1);

  expect_rules_agree_with_walk(dir.path(), o);

  // src/deep sits at depth 2, so it is still visited but not entered; src/g.ts, also at depth 2,
  // is the only file left.
  o.max_depth = 2;
  EXPECT_EQ(walked_files(dir.path(), o), (std::set<std::string>{"src/g.ts"}));
  expect_rules_agree_with_walk(dir.path(), o);
}

// Each folder the walk enters is announced before its names are read: a
// file made there at that moment is walked. Folders the walk passes over
// are not announced.
TEST(Walk, AnnouncesEachFolderBeforeReadingIt) {
  TempDir d;
  d.write("a/b/one.txt", "");
  d.write("skip/x.txt", "");
  d.write(".hidden/y.txt", "");
  Options o;
  o.filter = [](const Entry& e) { return e.name != "skip"; };
  std::vector<std::string> announced;
  o.on_list = [&](const std::filesystem::path& dir) {
    // A path relative to itself comes out as ".", so the root is given the empty name here.
    const std::string rel = dir == d.path() ? "" : dir.lexically_relative(d.path()).string();
    announced.push_back(rel);
    // The temporary stream is closed at the end of the statement, so the file exists by the time
    // the callback returns and the folder is opened.
    std::ofstream(dir / "made-then.txt") << "";
  };
  std::vector<std::string> seen;
  walk(d.path(), o, [&](const Entry& e) {
    seen.push_back(e.rel);
    return true;
  });
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ(announced, (std::vector<std::string>{"", "a", "a/b"}));
  for (const char* made : {"made-then.txt", "a/made-then.txt", "a/b/made-then.txt"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), made), seen.end()) << made;
}

TEST(Walk, StopsWhenVisitSaysSo) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) dir.write("f" + std::to_string(i), "");
  int n = 0;
  // The first call returns true with n at 1, the second false with n at 2. A walk that went on
  // regardless would count all five files.
  walk(dir.path(), {}, [&](const Entry&) { return ++n < 2; });
  EXPECT_EQ(n, 2);
}

TEST(Walk, RootThatIsAFileOrMissingYieldsNothing) {
  TempDir dir;
  auto f = dir.write("file.ts", "");
  // Neither a file nor a missing path can be opened as a folder, so the walk ends before its first
  // visit.
  EXPECT_TRUE(walked_files(f, {}).empty());
  EXPECT_TRUE(walked_files(dir.path() / "nope", {}).empty());
}

TEST(Wildmatch, Table) {
  struct C {
    const char* pat;
    const char* text;
    bool match;
  } cases[] = {
      {"*.ts", "a.ts", true},      {"*.ts", "d/a.ts", false},   {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true}, {"**/b", "b", true},         {"**/b", "x/y/b", true},
      {"a/**", "a/x/y", true},     {"a/**", "a", false},        {"a**b", "axb", true},
      {"a**b", "a/b", false},      {"?", "/", false},           {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},    {"[]]x", "]x", true},        {"\\*", "*", true},
      {"\\*", "a", false},         {"[[:digit:]]", "7", true},  {"*", "", true},
      {"a/*/c", "a/b/c", true},    {"a/*/c", "a/b/d/c", false}, {"[a", "[a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildmatch(c.pat, c.text), c.match) << c.pat << " vs " << c.text;
}

}  // namespace
}  // namespace qv::walk
