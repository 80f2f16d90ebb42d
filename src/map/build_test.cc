/*
 * Checks the project map end to end: a test writes a small project into a temporary folder, builds
 * its map with a cache, and compares nodes, edges, counts and the list of changed files with what
 * that project must give. One golden fixture pins the whole result as text, and the later tests
 * each vary one condition, such as size, file limit, repository, ignore files, odd names or many
 * folders. Builds meant to be independent get a cache of their own, since a shared one carries
 * parses and the changed list from one build to the next. The last test calls the path and
 * language helpers directly, without a build.
 */
#include "map/build.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "map/map_fixture.h"
#include "tests_common.h"
#include "walk/walk.h"

namespace qv {
namespace {

// The map as lines of text: nodes with their problems, then edges.
std::string summary(const ProjectMap& m) {
  std::ostringstream s;
  for (const auto& n : m.nodes) {
    // Package and missing nodes have no language, so "-" stands in for it and keeps the columns of
    // the golden text readable.
    s << n.id << " | " << n.kind << " " << n.status << " " << (n.lang.empty() ? "-" : n.lang) << " "
      << n.module << "\n";
    for (const auto& p : n.problems)
      s << "  ! " << p.kind << " " << p.line << " " << p.message << "\n";
  }
  for (const auto& e : m.edges)
    s << e.source << " -> " << e.target << " " << e.status << " " << e.line << " " << e.spec
      << "\n";
  s << "files " << m.files << (m.truncated ? " truncated" : "") << "\n";
  return s.str();
}

// Makes dir a repository without the user's git settings: HOME and XDG_CONFIG_HOME point at an
// empty folder and the system file is switched off, so no global ignore list or template can
// change which files count. That folder is needed only while the command runs. The path stands in
// single quotes, so it must hold none itself. A failed ASSERT returns from this helper only, and
// the calling test goes on.
void git_init(const std::filesystem::path& dir) {
  TempDir home;
  std::string cmd = "cd '" + dir.string() + "' && HOME='" + home.path().string() +
                    "' XDG_CONFIG_HOME='" + home.path().string() +
                    "' GIT_CONFIG_NOSYSTEM=1 git init -q .";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Each file here accounts for something in GoldenFixture's expected text, by its presence or its
// absence. Ten files end up in the map; node_modules, build, the hidden file, the README and the
// ignored generated folder must leave no trace. Line numbers in that text count lines of these
// strings, so adding a line to one shifts them.
void write_fixture(const TempDir& d) {
  d.write("package.json", R"({"name": "demo", "dependencies": {"react": "18"}})");
  // The comment and the trailing commas are deliberate: strict JSON allows neither, yet the alias
  // must still be read, or "@/util" in src/main.ts would not reach src/util.ts.
  d.write("tsconfig.json",
          "{\n  // aliases\n  \"compilerOptions\": {\"paths\": {\"@/*\": [\"./src/*\"]},},\n}\n");
  // Takes effect only because the test also makes the folder a repository.
  d.write(".gitignore", "generated/\n");
  d.write("src/main.ts",
          "import { App } from \"./App\";\n"
          "import React from \"react\";\n"
          "import pad from \"left-pad\";\n"
          "import \"./missing\";\n"
          "import css from \"./style.css\";\n"
          "import { util } from \"@/util\";\n"
          "// FIXME: tidy this\n"
          "export const main = () => App;\n");
  d.write("src/App.tsx", "// TODO: more\nexport function App() {\n  return <div />;\n}\n");
  d.write("src/util.ts", "export const util = 1;\n");
  d.write("src/broken.ts", "export function ( {\n");
  d.write("src/uses_broken.ts", "import { x } from \"./broken\";\nexport const y = x;\n");
  d.write("app/__init__.py", "");
  d.write("app/models.py", "class User:\n    pass\n");
  d.write("app/main.py", "import os\nfrom . import models\nfrom .gone import thing\n");
  // Lists no dependencies, yet the `use serde` in src/lib.rs is expected to be an ok edge without
  // an "undeclared" problem, unlike left-pad in src/main.ts.
  d.write("Cargo.toml", "[package]\nname = \"demo\"\n");
  // The two Rust files import each other: `mod lost` breaks lib.rs, and net.rs, which uses the
  // crate root, is at risk for it.
  d.write("src/lib.rs", "mod net;\nmod lost;\nuse serde::Deserialize;\n");
  d.write("src/net.rs", "use crate::Thing;\npub fn f() {}\n");
  d.write("node_modules/react/index.js", "module.exports = {};\n");
  d.write("generated/out.ts", "export {};\n");
  d.write(".hidden.ts", "export {};\n");
  d.write("README.md", "# demo\n");
  d.write("build/x.ts", "export {};\n");
}

TEST(MapBuild, GoldenFixture) {
  TempDir d;
  write_fixture(d);
  git_init(d.path());
  ParseCache cache;
  ProjectMap m = build_project_map(d.path(), 100, cache);
  EXPECT_EQ(m.root, d.path().string());
  // The cache was empty, so there is no earlier build to differ from, and new files are not
  // reported as changes.
  EXPECT_TRUE(m.changed.empty());
  // Nodes come in byte order of their ids, which puts "src/App.tsx" before "src/broken.ts", and
  // edges by source and then line. A broken file puts its importers at risk, but the risk goes no
  // further: src/lib.rs imports src/net.rs, itself at risk, by an edge that is still ok. The final
  // count takes source files only, 10 of the 17 nodes; the other 7 are packages and missing
  // targets.
  EXPECT_EQ(summary(m),
            "app/__init__.py | file unknown python app\n"
            "app/main.py | file broken python app\n"
            "  ! broken-import 3 No module '.gone'\n"
            "app/models.py | file unknown python app\n"
            "missing:app|.gone | missing broken - app\n"
            "missing:src|./missing | missing broken - src\n"
            "missing:src|mod:lost | missing broken - src\n"
            "pkg:left-pad | package unknown - packages\n"
            "pkg:os | package unknown - packages\n"
            "pkg:react | package unknown - packages\n"
            "pkg:serde | package unknown - packages\n"
            "src/App.tsx | file unknown typescript src\n"
            "src/broken.ts | file broken typescript src\n"
            "  ! syntax 1 Syntax errors found while parsing\n"
            "src/lib.rs | file broken rust src\n"
            "  ! broken-import 2 File for `mod lost;` not found\n"
            "src/main.ts | file broken typescript src\n"
            "  ! fixme 7 FIXME / HACK marker\n"
            "  ! undeclared 3 'left-pad' is not listed in package.json\n"
            "  ! broken-import 4 Cannot find './missing'\n"
            "src/net.rs | file risk rust src\n"
            "  ! depends-on-broken 1 Imports src/lib.rs, which is broken\n"
            "src/uses_broken.ts | file risk typescript src\n"
            "  ! depends-on-broken 1 Imports src/broken.ts, which is broken\n"
            "src/util.ts | file unknown typescript src\n"
            "app/main.py -> pkg:os ok 1 os\n"
            "app/main.py -> app/models.py ok 2 .\n"
            "app/main.py -> missing:app|.gone broken 3 .gone\n"
            "src/lib.rs -> src/net.rs ok 1 mod:net\n"
            "src/lib.rs -> missing:src|mod:lost broken 2 mod:lost\n"
            "src/lib.rs -> pkg:serde ok 3 use:serde::Deserialize\n"
            "src/main.ts -> src/App.tsx ok 1 ./App\n"
            "src/main.ts -> pkg:react ok 2 react\n"
            "src/main.ts -> pkg:left-pad risk 3 left-pad\n"
            "src/main.ts -> missing:src|./missing broken 4 ./missing\n"
            "src/main.ts -> src/util.ts ok 6 @/util\n"
            "src/net.rs -> src/lib.rs risk 1 use:crate::Thing\n"
            "src/uses_broken.ts -> src/broken.ts risk 1 ./broken\n"
            "files 10\n");
  // The parse's figures reach the node.
  for (const auto& n : m.nodes)
    if (n.id == "src/App.tsx") {
      EXPECT_EQ(n.loc, 4u);
      EXPECT_EQ(n.todos, 1u);
      ASSERT_FALSE(n.symbols.empty());
      EXPECT_EQ(n.symbols[0].name, "App");
    }
}

// Four states of one tree pass through a single cache, which is what the changed list is measured
// against.
TEST(MapBuild, CacheReuseAndChangedPaths) {
  TempDir d;
  d.write("a.ts", "export const a = 1;\n");
  d.write("b.ts", "export const b = 1;\n");
  d.write("c.py", "x = 1\n");
  ParseCache cache;
  ProjectMap first = build_project_map(d.path(), 100, cache);
  EXPECT_TRUE(first.changed.empty());
  EXPECT_EQ(cache.size(), 3u);

  ProjectMap same = build_project_map(d.path(), 100, cache);
  EXPECT_TRUE(same.changed.empty());
  EXPECT_EQ(same.nodes, first.nodes);

  // The new text is 43 bytes where the old was 20, so the size alone shows the change, even if
  // both writes fall within one tick of the file clock.
  d.write("a.ts", "export const a = 2;\nexport const more = 3;\n");
  std::filesystem::remove(d.path() / "b.ts");
  ProjectMap after = build_project_map(d.path(), 100, cache);
  // The removed file comes before the rewritten one, so the order is not alphabetical, and the
  // untouched c.py is not named.
  EXPECT_EQ(after.changed, (std::vector<std::string>{"b.ts", "a.ts"}));
  // The entry of the removed b.ts must go, or the next build would report it as removed once more.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.at("a.ts").parsed.loc, 2u);
}

// Files of the same bytes are parsed once per build; every file still gets
// the parse of its own bytes in its own language, the same as when it is
// mapped alone.
TEST(MapBuild, FilesOfTheSameBytesKeepTheirOwnParse) {
  // 45 bytes long, as is the text of twin.ts below, so a parse shared on size alone would give one
  // of them the wrong symbol.
  const std::string ts = "export function one(x: number) { return x; }\n";
  struct C {
    const char* id;
    std::string text;
    const char* symbol;  // the one symbol expected
    bool syntax_error;
  } cases[] = {
      {"a/same.ts", ts, "one", false},
      {"b/same.ts", ts, "one", false},
      {"c/same.mts", ts, "one", false},
      // The same size, other bytes.
      {"d/twin.ts", "export function two(x: number) { return x; }\n", "two", false},
      // The same bytes in another language: a type annotation is no JavaScript.
      {"e/same.js", ts, "one", true},
  };
  TempDir d;
  for (const C& c : cases) d.write(c.id, c.text);
  ParseCache cache;
  ProjectMap m = build_project_map(d.path(), 100, cache);
  // Equal files share a parse but not a node: all five must be in the map.
  ASSERT_EQ(m.files, std::size(cases));
  for (const C& c : cases) {
    auto node = std::find_if(m.nodes.begin(), m.nodes.end(),
                             [&](const MapNode& n) { return n.id == c.id; });
    ASSERT_NE(node, m.nodes.end()) << c.id;
    ASSERT_FALSE(node->symbols.empty()) << c.id;
    EXPECT_EQ(node->symbols[0].name, c.symbol) << c.id;
    // The JavaScript copy must show the error and still yield its symbol, so a parse borrowed from
    // the TypeScript files would be noticed here.
    const bool syntax = std::any_of(node->problems.begin(), node->problems.end(),
                                    [](const MapProblem& p) { return p.kind == "syntax"; });
    EXPECT_EQ(syntax, c.syntax_error) << c.id;

    TempDir alone;
    alone.write(c.id, c.text);
    ParseCache alone_cache;
    ProjectMap single = build_project_map(alone.path(), 100, alone_cache);
    ASSERT_EQ(single.nodes.size(), 1u) << c.id;
    // Compares the whole node, not just its symbol, with the one the file gets in a tree of its
    // own, where there is no twin to borrow a parse from. The id is the same in both trees, so
    // nothing in the node may differ.
    EXPECT_EQ(single.nodes[0], *node) << c.id;
  }
}

TEST(MapBuild, LimitsSizesAndLanguages) {
  TempDir d;
  // Exactly kMaxMappedFileBytes, which is still mapped; the next file is one byte longer and is
  // left out.
  d.write("exact.ts", std::string(1'000'000, ' '));
  d.write("over.ts", std::string(1'000'001, ' '));
  d.write("src/App.TSX", "");
  d.write("x.MJS", "");
  d.write("types.d.ts", "");
  // A name without a dot is taken as an extension itself, so "py" is Python, while "Makefile"
  // matches no language.
  d.write("py", "");
  d.write("Makefile", "");
  d.write("notes.txt", "");
  // Bytes that are not UTF-8 inside a file do not keep it out of the map.
  d.write("bad.ts", "const s = \"\xff\xfe\";\n");
  ParseCache cache;
  ProjectMap m = build_project_map(d.path(), 100, cache);
  std::vector<std::string> ids;
  for (const auto& n : m.nodes) ids.push_back(n.id + ":" + n.lang);
  EXPECT_EQ(ids, (std::vector<std::string>{"bad.ts:typescript", "exact.ts:typescript", "py:python",
                                           "src/App.TSX:typescript", "types.d.ts:typescript",
                                           "x.MJS:javascript"}));
  EXPECT_FALSE(m.truncated);

  // The tree has six mappable files. A limit of 6 is met but cuts nothing, so the map is not
  // truncated; 5 drops one file, and 0 gives an empty map that is still marked as cut.
  struct C {
    uint64_t max;
    uint64_t files;
    bool truncated;
  } cases[] = {{6, 6, false}, {5, 5, true}, {0, 0, true}};
  for (const auto& c : cases) {
    ParseCache fresh;
    ProjectMap t = build_project_map(d.path(), c.max, fresh);
    EXPECT_EQ(t.files, c.files) << c.max;
    EXPECT_EQ(t.truncated, c.truncated) << c.max;
  }
}

TEST(MapBuild, MissingRootOrFileRootGivesAnEmptyMap) {
  TempDir d;
  auto f = d.write("a.ts", "");
  // The second root exists but is a regular file, not a folder.
  for (const auto& root : {d.path() / "nope", f}) {
    ParseCache cache;
    ProjectMap m = build_project_map(root, 10, cache);
    EXPECT_TRUE(m.nodes.empty());
    EXPECT_EQ(m.files, 0u);
    EXPECT_FALSE(m.truncated);
  }
}

TEST(MapBuild, GitignoreCountsOnlyInsideARepository) {
  TempDir outer;
  outer.write(".gitignore", "*.ts\n");  // above the root: never read
  outer.write("proj/.gitignore", "gen.ts\n");
  outer.write("proj/gen.ts", "");
  outer.write("proj/main.ts", "");
  ParseCache cache;
  // Without a repository neither ignore file counts, so both sources are mapped.
  EXPECT_EQ(build_project_map(outer.path() / "proj", 10, cache).files, 2u);
  git_init(outer.path() / "proj");
  ParseCache cache2;
  // Now the project's own .gitignore hides gen.ts. The count would be 0 if the outer "*.ts" were
  // read too.
  EXPECT_EQ(build_project_map(outer.path() / "proj", 10, cache2).files, 1u);
}

// A FIFO or a link to an endless device under a configuration name is
// passed over: the build ends, and the plain configuration files still
// count.
TEST(MapBuild, OddConfigurationFilesNeitherBlockNorExhaustMemory) {
  // A valid alias file: if the link to it were followed, "@x/b" would no longer be a package in
  // the last case.
  TempDir outside;
  outside.write("tsconfig.json", R"({"compilerOptions": {"paths": {"@x/*": ["./src/*"]}}})");
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  auto fifo = [](const char* rel) {
    return [rel](const std::filesystem::path& root) {
      std::filesystem::create_directories((root / rel).parent_path());
      ASSERT_EQ(::mkfifo((root / rel).c_str(), 0600), 0);
    };
  };
  // The target is captured by value because the caller passes a temporary path that is gone before
  // the case runs.
  auto link = [](const char* rel, std::filesystem::path to) {
    return [rel, to](const std::filesystem::path& root) {
      std::filesystem::create_directories((root / rel).parent_path());
      std::filesystem::create_symlink(to, root / rel);
    };
  };
  const Case cases[] = {
      {"fifo package.json", fifo("pkgs/a/package.json")},
      {"fifo tsconfig", fifo("tsconfig.json")},
      {"fifo .gitignore", fifo("src/.gitignore")},
      {"fifo .ignore", fifo(".ignore")},
      {"zero package.json", link("pkgs/a/package.json", "/dev/zero")},
      {"zero jsconfig", link("jsconfig.json", "/dev/zero")},
      {"zero .gitignore", link(".gitignore", "/dev/zero")},
      {"zero .ignore", link("src/.ignore", "/dev/zero")},
      {"tsconfig out of the project", link("tsconfig.json", outside.path() / "tsconfig.json")},
  };
  for (const Case& c : cases) {
    TempDir d;
    git_init(d.path());
    d.write("package.json", R"({"name": "demo", "dependencies": {"react": "18"}})");
    d.write("src/a.ts", "import React from 'react';\nimport { b } from '@x/b';\n");
    d.write("src/b.ts", "export const b = 1;\n");
    // Comes after the plain files, and none of the odd names is one of theirs, since mkfifo and
    // create_symlink fail on a name that exists.
    c.make(d.path());
    ParseCache cache;
    ProjectMap m = build_project_map(d.path(), 100, cache);
    EXPECT_EQ(m.files, 2u) << c.what;
    std::vector<std::string> edges;
    for (const auto& e : m.edges) edges.push_back(e.target + " " + e.status);
    // The same answer holds for all nine cases: "react" is ok because the root package.json was
    // still read, and "@x/b" stays an undeclared package because no alias was taken from the odd
    // file.
    EXPECT_EQ(edges, (std::vector<std::string>{"pkg:react ok", "pkg:@x/b risk"})) << c.what;
  }
}

// A configuration link that stays inside the project is followed.
TEST(MapBuild, ConfigurationLinkInsideTheProjectIsRead) {
  TempDir d;
  d.write("config/tsconfig.base.json", R"({"compilerOptions": {"paths": {"@x/*": ["./src/*"]}}})");
  // The target is relative to the link's own folder, here the root.
  std::filesystem::create_symlink("config/tsconfig.base.json", d.path() / "tsconfig.json");
  d.write("src/a.ts", "import { b } from '@x/b';\n");
  d.write("src/b.ts", "export const b = 1;\n");
  ParseCache cache;
  ProjectMap m = build_project_map(d.path(), 100, cache);
  ASSERT_EQ(m.edges.size(), 1u);
  EXPECT_EQ(m.edges[0].target, "src/b.ts");
}

// Names that differ only in bytes outside UTF-8 keep ids of their own, and
// an unchanged tree reports nothing changed.
TEST(MapBuild, IdsOfOddNamesAreDistinctAndStable) {
  TempDir d;
  // This name and the next are each invalid UTF-8 in a single byte; putting one replacement
  // character for both would merge two files into one id.
  d.write("x\xff.ts", "export const a = 1;\n");
  d.write("x\xfe.ts", "export const b = 1;\n");
  d.write("back\\slash.ts", "export const c = 1;\n");
  ParseCache cache;
  EXPECT_EQ(node_ids(build_project_map(d.path(), 100, cache)),
            (std::vector<std::string>{"back%5Cslash.ts", "x%FE.ts", "x%FF.ts"}));
  // Ids are the cache's keys, so an id that came out differently the second time would show here
  // as a change.
  EXPECT_TRUE(build_project_map(d.path(), 100, cache).changed.empty());
}

// A skip-listed name is a real source folder where git tracks files under
// it; untracked ones, and all of them outside a repository, stay skipped. A
// tracked file that .gitignore matches stays, as git keeps it; one that a
// .ignore file names, or in a hidden folder, stays out.
TEST(MapBuild, SkipListedFoldersThatGitTracksAreMapped) {
  struct Case {
    bool repo;
    std::vector<std::string> ids;
  } cases[] = {
      {true,
       {"src/build/x.ts", "src/env.d.ts", "src/main.ts", "vendor/lib/dist/w.ts",
        "vendor/lib/y.ts"}},
      {false, {"src/main.ts"}},
  };
  for (const Case& c : cases) {
    TempDir d;
    d.write("src/main.ts", "");
    d.write("src/build/x.ts", "");
    d.write("vendor/lib/y.ts", "");
    d.write("vendor/lib/node_modules/z.ts", "");
    d.write("vendor/lib/dist/w.ts", "");
    d.write("node_modules/dep/index.js", "");
    if (c.repo) {
      git_init(d.path());
      d.write("src/env.d.ts", "");
      d.write("src/draft.ts", "");
      d.write(".hidden/h.ts", "");
      d.write(".gitignore", "*.d.ts\n");
      d.write(".ignore", "draft.ts\n");
      // Adding to the index is enough for git to track a file, so no commit and no user identity
      // is needed. The -f is there because git refuses a path that its .gitignore matches, as
      // "*.d.ts" does env.d.ts.
      std::string add =
          "cd '" + d.path().string() +
          "' && git add src/build/x.ts vendor/lib/y.ts vendor/lib/dist/w.ts src/main.ts && "
          "git add -f src/env.d.ts src/draft.ts .hidden/h.ts";
      ASSERT_EQ(std::system(add.c_str()), 0);
    }
    ParseCache cache;
    EXPECT_EQ(node_ids(build_project_map(d.path(), 100, cache)), c.ids) << c.repo;
    // The file limit holds across the tracked folders too.
    ParseCache cut_cache;
    // One below the full count: 4 of 5 files in the repository, and 0 of 1 outside it.
    ProjectMap cut = build_project_map(d.path(), c.ids.size() - 1, cut_cache);
    EXPECT_EQ(cut.files, c.ids.size() - 1) << c.repo;
    EXPECT_TRUE(cut.truncated) << c.repo;
  }
}

// A tree of more folders than a walk lists one after the other: the rest
// are listed side by side, and each folder's ignore files still count
// wherever they lie. Cut at a file limit, the map keeps the files a plain
// walk meets first.
TEST(MapBuild, ManyFoldersMapWhatAPlainWalkFindsFirst) {
  TempDir d;
  git_init(d.path());
  // Gives 15 outer folders of 20 inner ones, each with a "deep" folder: 615 folders and 600 source
  // files. Folder i lies in f(i / 20), so 41 is under f2 and 290 under f14, as the ignore files
  // below rely on.
  for (int i = 0; i < 300; ++i) {
    const std::string folder = "f" + std::to_string(i / 20) + "/g" + std::to_string(i);
    d.write(folder + "/m" + std::to_string(i) + ".ts", "export const x = 1;\n");
    d.write(folder + "/deep/n" + std::to_string(i) + ".py", "import os\n");
  }
  d.write("f2/g41/deep/.gitignore", "*.py\n");
  d.write("f14/g290/.ignore", "m290.ts\n");
  d.write("f9/.hidden/h.ts", "");
  d.write("f11/dist/o.ts", "");
  d.write("f12/g250/deep/build/b.ts", "");

  // The source files a walk with the map's rules meets, in its order.
  walk::Options o;
  o.filter = [](const walk::Entry& e) {
    return skip_listed_dirs(e.path, e.is_dir(), e.type == walk::EntryType::kSymlink);
  };
  std::vector<std::string> walked;
  walk::walk(d.path(), o, [&](const walk::Entry& e) {
    if (e.is_file() && language_for_path(e.rel)) walked.push_back(e.rel);
    return true;
  });
  // 600 files less the two ignored ones, n41.py and m290.ts; the hidden, dist and build files
  // never count. It must be fatal, since the limits below index into this list.
  ASSERT_EQ(walked.size(), 598u);
  for (size_t limit : {walked.size(), size_t{451}, size_t{37}}) {
    // The walk's first files up to the limit are the expected set. Both sides are sorted
    // afterwards, so the test fixes which files are kept and not their order in the map.
    std::vector<std::string> want(walked.begin(), walked.begin() + limit);
    std::sort(want.begin(), want.end());
    ParseCache cache;
    ProjectMap m = build_project_map(d.path(), limit, cache);
    std::vector<std::string> got;
    // The Python files import os, which adds a package node that the walk knows nothing of.
    for (const MapNode& n : m.nodes)
      if (n.kind == "file") got.push_back(n.id);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << limit;
  }
}

TEST(PathHelpers, RelativeSlashPathAndLanguage) {
  EXPECT_EQ(relative_slash_path("/w/p", "/w/p/src/a.ts"), "src/a.ts");
  EXPECT_EQ(relative_slash_path("/w/p/", "/w/p/src/a.ts"), "src/a.ts");
  EXPECT_EQ(relative_slash_path("/w/p", "/w/p"), "");
  // "/w/p" is a prefix of the text "/w/pp" but not a parent folder. The root itself, by contrast,
  // gives an empty id and not none.
  EXPECT_EQ(relative_slash_path("/w/p", "/w/pp/a.ts"), std::nullopt);
  // "%" is escaped too, or an id could not be turned back without doubt. Well-formed UTF-8 stays
  // as it is. In the last name E2 82 opens a three-byte character that "A" cuts short, so those
  // two bytes are escaped and the "A" is kept.
  struct Escape {
    const char* name;
    const char* id;
  } escapes[] = {
      {"a\\b.ts", "a%5Cb.ts"},
      {"100%.ts", "100%25.ts"},
      {"x\xff.ts", "x%FF.ts"},
      {"x\xfe.ts", "x%FE.ts"},
      {"caf\xc3\xa9.ts", "caf\xc3\xa9.ts"},
      {"\xe2\x82\x41.ts", "%E2%82A.ts"},
  };
  for (const auto& e : escapes) {
    EXPECT_EQ(relative_slash_path("/w/p", std::filesystem::path("/w/p/src") / e.name),
              std::string("src/") + e.id)
        << e.id;
    // An id and the names on disk turn into each other.
    EXPECT_EQ(file_id_of_path(std::string("src/") + e.name), std::string("src/") + e.id);
    EXPECT_EQ(file_id_path(std::string("src/") + e.id), std::string("src/") + e.name);
  }
  // Letter case is ignored, and a bare "ts" counts as its own extension. The dot in
  // "docs.old/readme" belongs to the folder and must not be taken for one in the file's name.
  struct C {
    const char* id;
    std::optional<SourceLanguage> lang;
  } cases[] = {
      {"a.ts", SourceLanguage::kTypeScript},
      {"a.mts", SourceLanguage::kTypeScript},
      {"a.cts", SourceLanguage::kTypeScript},
      {"A.TSX", SourceLanguage::kTsx},
      {"a.jsx", SourceLanguage::kJavaScript},
      {"a.cjs", SourceLanguage::kJavaScript},
      {"a.pyi", SourceLanguage::kPython},
      {"lib.rs", SourceLanguage::kRust},
      {"ts", SourceLanguage::kTypeScript},
      {"docs.old/readme", std::nullopt},
      {"a.", std::nullopt},
      {"a.d", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_for_path(c.id), c.lang) << c.id;
}

}  // namespace
}  // namespace qv
