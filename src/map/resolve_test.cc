/*
 * Pins down how import paths and config text are turned into ids of project files. Pure string
 * functions are checked against tables of input and expected output, and a failing row prints its
 * input. Lookups that depend on which files exist get a ResolveContext filled by hand, while the
 * folder check works on a real temporary directory. Each test builds its own data, so they share
 * no state and can run in any order.
 */
#include "map/resolve.h"

#include <gtest/gtest.h>

#include "tests_common.h"

namespace qv {
namespace {

TEST(StripJsonComments, Table) {
  struct C {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"// only a comment", ""},
      {"/* only */", ""},
      {"{\"a\": 1} // tail\n", "{\"a\": 1} \n"},
      {"{\"a\": 1, // why\r\n\"b\": 2}", "{\"a\": 1, \n\"b\": 2}"},
      {"{\"u\": \"http://x/*y*/\"}", "{\"u\": \"http://x/*y*/\"}"},
      {"{\"q\": \"a\\\"//b\"}", "{\"q\": \"a\\\"//b\"}"},
      {"[1, /* two\nlines */ 2]", "[1,  2]"},
      {"[1, 2 , \n ]", "[1, 2  \n ]"},
      {"{\"a\": [1,],}", "{\"a\": [1]}"},
      {"{\"s\": \",}\"}", "{\"s\": \"}\"}"},  // the cleaner does not know strings for commas
      {"[1,\xC2\xA0]", "[1\xC2\xA0]"},        // no-break space counts as white space
      {"[1, ", "[1, "},
      {"/*/ still open */x", "x"},
      {"/* never closed", ""},
      {"a/b", "a/b"},
      {"a/", "a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_json_comments(c.in), c.out) << c.in;
}

TEST(ProbeLog, KeepsEachQuestionWholeSortedAndOnce) {
  ResolveContext ctx;
  ctx.add_file("src/a.ts");
  std::string log;
  {
    // Questions are noted only while this object lives, so the one asked after the block must
    // leave no key.
    ProbeLog noting(log);
    EXPECT_TRUE(ctx.has_file("src/a.ts"));
    // The explicit length carries the name past its zero byte; without it the view would end at
    // "odd".
    EXPECT_FALSE(ctx.has_file(std::string_view("odd\0name.ts", 11)));
    EXPECT_TRUE(ctx.has_folder("src"));
    EXPECT_FALSE(ctx.has_file(""));
    // Folder keys start with a slash and file keys do not, which keeps the two empty names apart
    // as "/" and "".
    EXPECT_FALSE(ctx.has_folder(""));
    // Repeats the first question: six are asked, five keys come out.
    EXPECT_TRUE(ctx.has_file("src/a.ts"));
  }
  EXPECT_FALSE(ctx.has_file("asked after the log ended"));
  sort_probes(log);
  std::vector<std::string> keys;
  for_each_probe(log, [&](std::string_view key) { keys.emplace_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"", "/", "/src", std::string("odd\0name.ts", 11),
                                            "src/a.ts"}));
}

TEST(NormalizeSlashPath, Table) {
  struct C {
    const char* in;
    // An empty string is the top folder itself ("a/.."), while nullopt means the path climbs above
    // it ("a/../..").
    std::optional<std::string> out;
  } cases[] = {
      {"a/./b//c", "a/b/c"},  {"/src/x", "src/x"},       {"a/..", ""},        {".", ""},
      {"../x", std::nullopt}, {"a/../..", std::nullopt}, {"a/b/../c", "a/c"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_slash_path(c.in), c.out) << c.in;
  EXPECT_EQ(join_relative("src/app", "../lib/x"), "src/lib/x");
  EXPECT_EQ(join_relative("", "./x"), "x");
  EXPECT_EQ(join_relative("a", "../../x"), std::nullopt);
}

TEST(ModuleLabel, Table) {
  struct C {
    const char* id;
    const char* label;
  } cases[] = {
      {"main.ts", "(root)"},
      {"scripts/build.ts", "scripts"},
      {"src/components/Button.tsx", "src/components"},
      {"packages/ui/src/index.ts", "packages/ui"},
      {"api/src/main.py", "api/src"},
      {"api/src/routes/users.py", "api/routes"},
      {"docs/guide/intro.py", "docs"},
      {"Src/a/b.ts", "Src"},
      {"src/a.ts", "src"},
  };
  // A lower-case "src" at the front adds the next folder to the label; "Src/a/b.ts" stays "Src"
  // because case counts.
  for (const auto& c : cases) EXPECT_EQ(module_label(c.id), c.label) << c.id;
}

TEST(ResolveJsImport, ProbesInOrder) {
  ResolveContext ctx;
  ctx.known_files = {
      "src/util.ts",    "src/both.js", "src/both.ts", "src/Button.tsx", "src/components/index.ts",
      "src/types.d.ts", "index.ts",    "src/m.mts",   "src/decl.d.ts",  "src/decl.d.mts"};
  struct C {
    const char* cand;
    std::optional<std::string> found;
  } cases[] = {
      {"src/util.js", "src/util.ts"},
      {"src/both.js", "src/both.js"},
      {"src/Button", "src/Button.tsx"},
      {"src/Button.jsx", "src/Button.tsx"},
      {"src/components", "src/components/index.ts"},
      {"src/types", "src/types.d.ts"},
      {"", "index.ts"},
      {"src/m.mjs", "src/m.mts"},
      {"src/decl.js", "src/decl.d.ts"},
      {"src/decl.mjs", "src/decl.d.mts"},
      {"src/nothing", std::nullopt},
  };
  // An exact name wins, so both.js is not replaced by both.ts. Otherwise .js leads to .ts or
  // .d.ts, and .mjs to .mts or .d.mts.
  for (const auto& c : cases) EXPECT_EQ(resolve_js_import(ctx, c.cand), c.found) << c.cand;
}

TEST(IsAssetSpecifier, Table) {
  EXPECT_TRUE(is_asset_specifier("./logo.SVG"));
  EXPECT_TRUE(is_asset_specifier("./styles.module.css"));
  EXPECT_TRUE(is_asset_specifier("font.woff2"));
  for (const char* spec : {"./Page.astro", "./post.mdx", "./a.styl", "./b.sss", "./clip.mov"})
    EXPECT_TRUE(is_asset_specifier(spec)) << spec;
  EXPECT_FALSE(is_asset_specifier("./logo"));
  EXPECT_FALSE(is_asset_specifier("./logo."));
  EXPECT_FALSE(is_asset_specifier("./x.ts"));
}

TEST(AliasTargets, KeepsStringsBelowTheTop) {
  json v = json::parse(R"(["./src/*", 3, "../../outside", "././lib"])");
  // The number is skipped, and "../../outside" is dropped because it climbs two levels from the
  // one-level base "app".
  EXPECT_EQ(alias_targets(v, "app"), (std::vector<std::string>{"app/src/*", "app/lib"}));
  EXPECT_TRUE(alias_targets(json("src/*"), "").empty());
}

TEST(PythonModules, RootsAndFilesInOrder) {
  ResolveContext ctx;
  ctx.python_roots = {"", "src"};
  std::vector<std::string> order = {"myapp.py",     "myapp.pyi",     "myapp/__init__.py",
                                    "src/myapp.py", "src/myapp.pyi", "src/myapp/__init__.py"};
  // Each candidate wins once every earlier one is gone.
  for (size_t i = order.size(); i-- > 0;) {
    // Filling from the back makes each new file outrank those present: at i = 3 only the three src
    // candidates are known and src/myapp.py must win.
    ctx.known_files.insert(order[i]);
    EXPECT_EQ(python_module_in_roots(ctx, "myapp"), order[i]);
  }
}

TEST(FirstExistingDir, OnlyFolders) {
  TempDir dir;
  dir.write("src/a.py", "");
  dir.write("lib", "a file");
  // Every folder that exists is returned, in the order given and as written; "lib" exists but is a
  // file.
  EXPECT_EQ(first_existing_dir(dir.path(), {"", "src", "lib", "none"}),
            (std::vector<std::string>{"", "src"}));
}

}  // namespace
}  // namespace qv
