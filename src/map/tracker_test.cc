/*
 * Checks that a project map brought up to date from a list of reported paths equals a map built
 * from nothing over the same tree. Each parameterised case writes a small tree, builds from it,
 * changes it and passes the reported paths to the tracker, both as a ProjectMap and as JSON text.
 * The plain tests cover unreported edits, the file limit, and the text of a full build from parsed
 * or stored caches. A tracker is used with the same cache from its build through its updates, and
 * the build comes first. Build times differ between runs, so they are set to 0 before maps or
 * texts are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "base/json.h"
#include "git_sandbox.h"
#include "map/build.h"
#include "map/cache_store.h"
#include "tests_common.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The map as lines of text, so a difference shows where it is.
std::string lines_of(const ProjectMap& m) {
  std::ostringstream s;
  for (const auto& n : m.nodes) {
    // Symbols are only counted here, so two maps that differ just in a symbol's name give equal
    // lines; the comparison of the whole maps in expect_same_as_cold catches that.
    s << n.id << " | " << n.kind << " " << n.status << " " << n.symbols.size() << " syms\n";
    for (const auto& p : n.problems)
      s << "  ! " << p.kind << " " << p.line << " " << p.message << "\n";
  }
  for (const auto& e : m.edges)
    s << e.source << " -> " << e.target << " " << e.status << " " << e.line << "\n";
  s << "files " << m.files << "\n";
  return s.str();
}

// The map of the tree as it is, built from nothing.
ProjectMap cold_build(const fs::path& root) {
  // The cache starts empty, so no parse kept by the tracker under test can reach the map it is
  // measured against.
  ParseCache cache;
  ProjectMap m = build_project_map(root, 1000, cache);
  m.took_ms = 0;
  return m;
}

// Takes the map by value, because it blanks the two fields that tell how the map was made rather
// than what the tree holds: the time taken and the list of changed files. The rest must match a
// cold build of root as it stands at the moment of the call.
void expect_same_as_cold(ProjectMap updated, const fs::path& root) {
  updated.took_ms = 0;
  updated.changed.clear();
  ProjectMap cold = cold_build(root);
  // The lines come first for a readable difference; the second check covers the fields that
  // lines_of leaves out.
  EXPECT_EQ(lines_of(updated), lines_of(cold));
  EXPECT_EQ(updated, cold);
}

// One row of the table below. The name also becomes the end of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct ChangeCase {
  const char* name;
  bool repository;
  std::vector<std::pair<std::string, std::string>> files;
  // Makes the change in the tree and answers the paths the watcher reports.
  std::function<std::vector<std::string>(TestRepo&)> change;
  // Compared as a vector, so the order counts. It is empty where a change only affects how imports
  // resolve, or touches files that stay out of the map.
  std::vector<std::string> changed;  // the update's `changed`
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class TrackerUpdate : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(TrackerUpdate, EqualsAColdBuildOfTheChangedTree) {
  const ChangeCase& c = GetParam();
  GitSandbox sandbox;
  TestRepo repo(c.repository);
  for (const auto& [rel, text] : c.files) repo.write(rel, text);
  // Staging is enough for git to track the files, so no commit is needed. Files matched by a
  // case's .gitignore are passed over by `add -A` and start out untracked.
  if (c.repository) repo.git({"add", "-A"});

  // The struct form and the text form each get their own tracker and cache, so neither can profit
  // from work the other has done.
  ParseCache cache, text_cache;
  MapTracker tracker, text_tracker;
  ProjectMap before = tracker.build(repo.path(), 1000, cache);
  // Two empty maps would compare equal, so the test stops here if the first build found nothing.
  ASSERT_FALSE(before.nodes.empty());
  // The text form keeps the text of unchanged files from its last map.
  std::string text;
  text_tracker.build_json(repo.path(), 1000, text_cache, text);
  json before_text = json::parse(text);
  before.took_ms = 0;
  before_text["tookMs"] = 0;
  // Both sides are compared as parsed documents, so spacing and the order of keys in the text play
  // no part.
  EXPECT_EQ(before_text, json::parse(project_map_to_json(before)));
  // Each file's text kept after the first map, as the open map's watcher does.
  text_tracker.keep_texts();

  std::vector<fs::path> paths;
  // The call to change is what alters the tree, so it must run once, after both first builds and
  // before both updates. Its answers are relative to the root: "src/b.ts" becomes the full path a
  // watcher would give.
  for (const std::string& rel : c.change(repo)) paths.push_back(repo.path() / rel);
  // From the map before, as the agent tools server keeps it.
  ProjectMap previous = before;
  ProjectMap after = tracker.update(repo.path(), 1000, cache, paths, nullptr, &previous);
  EXPECT_EQ(after.changed, c.changed);
  // The same paths go to the second tracker, which has not yet seen the change. On entry `text`
  // still holds the first map's JSON; afterwards it must be a whole document again, as it is
  // parsed next.
  text_tracker.update_json(repo.path(), 1000, text_cache, paths, text);
  json after_text = json::parse(text);
  after_text["tookMs"] = 0;
  after.took_ms = 0;
  EXPECT_EQ(after_text, json::parse(project_map_to_json(after)));
  expect_same_as_cold(after, repo.path());

  // The cache holds exactly the files of the map.
  std::vector<std::string> cached;
  // A parse left behind for a deleted file, or one missing for a new file, shows up as a
  // difference between the two lists.
  for (const auto& [id, entry] : cache) cached.push_back(id);
  std::sort(cached.begin(), cached.end());
  // This list is not sorted, unlike the one above, so the check also requires the map to hold its
  // file nodes in order of id.
  std::vector<std::string> mapped;
  for (const auto& n : after.nodes)
    if (n.kind == "file") mapped.push_back(n.id);
  EXPECT_EQ(cached, mapped);
}

// Renaming fails when the target's folder does not exist, so that folder is made first; one that
// is already there is no error.
void move(TestRepo& r, const std::string& from, const std::string& to) {
  fs::create_directories((r.path() / to).parent_path());
  fs::rename(r.path() / from, r.path() / to);
}

const std::vector<std::pair<std::string, std::string>> kImportsB = {
    {"package.json", R"({"name": "demo"})"},
    {"src/a.ts", "import { b } from \"./b\";\nexport const a = b;\n"},
    {"src/other.ts", "import { a } from \"./a\";\nexport const o = a;\n"},
};

// Each row is one run of the test above. The function at the end names the run after its row in
// place of a number, so a single case can be picked out with a test filter.
INSTANTIATE_TEST_SUITE_P(
    Changes, TrackerUpdate,
    ::testing::Values(
        ChangeCase{"added_file_mends_a_broken_import",
                   false,
                   kImportsB,
                   [](TestRepo& r) -> std::vector<std::string> {
                     // Only the new file is reported, yet the edge from a.ts must change from
                     // broken to found, so the update has to resolve imports of files that nobody
                     // touched.
                     r.write("src/b.ts", "export const b = 1;\n");
                     return {"src/b.ts"};
                   },
                   {"src/b.ts"}},
        ChangeCase{
            "deleted_file_breaks_its_importers",
            false,
            {kImportsB[0], kImportsB[1], kImportsB[2], {"src/b.ts", "export const b = 1;\n"}},
            [](TestRepo& r) -> std::vector<std::string> {
              // The reported path no longer exists by the time the update looks at it, and it must
              // still appear in `changed`.
              fs::remove(r.path() / "src/b.ts");
              return {"src/b.ts"};
            },
            {"src/b.ts"}},
        ChangeCase{"renamed_file_moves_what_imports_reach",
                   false,
                   {kImportsB[0],
                    kImportsB[1],
                    kImportsB[2],
                    {"src/b.ts", "export const b = 1;\n"},
                    {"src/c.ts", "import { b } from \"./b.js\";\nimport \"./d\";\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // One move works in both directions: "./b" in a.ts and "./b.js" in c.ts lose
                     // their target, while "./d" in c.ts, broken until now, gains one.
                     move(r, "src/b.ts", "src/d.ts");
                     return {"src/b.ts", "src/d.ts"};
                   },
                   {"src/b.ts", "src/d.ts"}},
        ChangeCase{
            "imported_file_breaks_and_its_importers_are_at_risk",
            false,
            {kImportsB[0], kImportsB[1], kImportsB[2], {"src/b.ts", "export const b = 1;\n"}},
            [](TestRepo& r) -> std::vector<std::string> {
              // The new text does not parse, but the file is still there for a.ts to import. The
              // effect has to travel on to other.ts, which reaches b.ts only through a.ts.
              r.write("src/b.ts", "export const b = ;;(\n");
              return {"src/b.ts"};
            },
            {"src/b.ts"}},
        ChangeCase{"extension_swap_changes_the_twin_found",
                   false,
                   {kImportsB[0],
                    kImportsB[1],
                    {"src/b.ts", "export const b = 1;\n"},
                    {"src/b.tsx", "export const b = 2;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // With b.ts gone, "./b" can only mean b.tsx, a file that was there all along
                     // and is not reported.
                     fs::remove(r.path() / "src/b.ts");
                     return {"src/b.ts"};
                   },
                   {"src/b.ts"}},
        ChangeCase{"folder_with_an_index_file_appears",
                   false,
                   {kImportsB[0], {"src/a.ts", "import { l } from \"./lib\";\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // Only the folder is reported, so the update has to look inside it to find
                     // the two files listed in `changed`.
                     r.write("src/lib/index.ts", "export { l } from \"./l\";\n");
                     r.write("src/lib/l.ts", "export const l = 1;\n");
                     return {"src/lib"};
                   },
                   {"src/lib/index.ts", "src/lib/l.ts"}},
        ChangeCase{"folder_moved_out_of_the_project",
                   false,
                   {kImportsB[0],
                    {"src/a.ts", "import { l } from \"./lib\";\nimport \"./lib/deep/x\";\n"},
                    {"src/lib/index.ts", "export const l = 1;\n"},
                    {"src/lib/deep/x.ts", "export const x = 1;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // The folder goes to a dot-named one under the same root, and only its old
                     // path is reported. Both files must be found from what the tracker knew
                     // before, as nothing is left to list at that path. The expected order is by
                     // path: "deep" before "index".
                     fs::rename(r.path() / "src/lib", r.path() / ".moved-away");
                     return {"src/lib"};
                   },
                   {"src/lib/deep/x.ts", "src/lib/index.ts"}},
        ChangeCase{"index_no_longer_tracks_a_skip_listed_folder",
                   true,
                   {{"src/a.ts", "import { v } from \"../vendor/lib\";\n"},
                    {"vendor/lib.ts", "export const v = 1;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // `--cached` takes the folder out of git's index and leaves the files on
                     // disk, so the report names the index alone and vendor/lib.ts must leave the
                     // map without having been touched.
                     r.git({"rm", "-r", "-q", "--cached", "vendor"});
                     return {".git/index"};
                   },
                   {"vendor/lib.ts"}},
        ChangeCase{"python_folder_begins_to_hold_files",
                   false,
                   {{"pkg/sub/m.py", "from .. import helpers\nimport pkg.util\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // At first pkg holds nothing but a subfolder. The new file answers `import
                     // pkg.util`, while the `helpers` that m.py takes from `..`, which is pkg as
                     // well, still has no file.
                     r.write("pkg/util.py", "X = 1\n");
                     return {"pkg/util.py"};
                   },
                   {"pkg/util.py"}},
        ChangeCase{
            "python_package_begins_to_install_an_import_hook",
            false,
            {{"six/__init__.py", "import sys\n"}, {"app.py", "from six.moves import urllib\n"}},
            [](TestRepo& r) -> std::vector<std::string> {
              // A package that adds to sys.meta_path can supply modules that have no file, such as
              // six.moves. The import in app.py must therefore be judged anew although only the
              // package's own text changed.
              r.write("six/__init__.py", "import sys\nsys.meta_path.append(_importer)\n");
              return {"six/__init__.py"};
            },
            {"six/__init__.py"}},
        ChangeCase{"python_package_stops_installing_an_import_hook",
                   false,
                   {{"six/__init__.py", "import sys\nsys.meta_path.append(_importer)\n"},
                    {"app.py", "from six.moves import urllib\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // The reverse of the case before: once the hook is gone, a verdict kept for
                     // app.py from the first map would be out of date.
                     r.write("six/__init__.py", "import sys\n");
                     return {"six/__init__.py"};
                   },
                   {"six/__init__.py"}},
        ChangeCase{"python_top_folder_becomes_a_package",
                   false,
                   {{"test/__init__.py", ""}, {"test/test_x.py", "from test.support import run\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // The name `test` belongs both to a folder here and to a package of Python's
                     // standard library, so turning the top folder into a package can bear on what
                     // `test.support` means. The importing file is not reported.
                     r.write("__init__.py", "");
                     return {"__init__.py"};
                   },
                   {"__init__.py"}},
        ChangeCase{"python_src_root_appears",
                   false,
                   {{"main.py", "import lib.x\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // `import lib.x` matches no path from the project's root, only one from src.
                     // The report names just the new top folder, two levels above the file.
                     r.write("src/lib/x.py", "X = 1\n");
                     return {"src"};
                   },
                   {"src/lib/x.py"}},
        ChangeCase{"rust_module_file_added",
                   false,
                   {{"Cargo.toml", "[package]\nname = \"demo\"\n"},
                    {"src/lib.rs", "mod foo;\nuse crate::foo::bar;\npub fn f() {}\n"},
                    {"src/main.rs", "use demo::foo;\nfn main() {}\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // The one file answers three references: `mod foo;` and `crate::foo::bar` in
                     // lib.rs, and `demo::foo` in main.rs, which goes through the package name in
                     // Cargo.toml.
                     r.write("src/foo.rs", "pub fn bar() {}\n");
                     return {"src/foo.rs"};
                   },
                   {"src/foo.rs"}},
        ChangeCase{"rust_path_attribute_placed_on_a_module",
                   false,
                   {{"Cargo.toml", "[package]\nname = \"demo\"\n"},
                    {"src/lib.rs", "mod a;\nmod imp;\n"},
                    {"src/a.rs", "use crate::imp::X;\n"},
                    {"src/imp.rs", "pub struct X;\n"},
                    {"src/wrapper.rs", "pub struct X;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // Both imp.rs and wrapper.rs exist before and after; only the attribute
                     // decides which one is the module `imp`. The `crate::imp::X` in a.rs must
                     // follow it although a.rs did not change.
                     r.write("src/lib.rs", "mod a;\n#[path = \"wrapper.rs\"]\nmod imp;\n");
                     return {"src/lib.rs"};
                   },
                   {"src/lib.rs"}},
        ChangeCase{"ignored_file_edited_stays_out",
                   true,
                   {{".gitignore", "gen/\n"},
                    {"a.ts", "import \"./gen/x\";\n"},
                    {"gen/x.ts", "export const x = 1;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // Being reported must not be enough to bring a file into the map: gen/x.ts is
                     // ignored and untracked, so `changed` stays empty.
                     r.write("gen/x.ts", "export const x = 2;\n");
                     return {"gen/x.ts"};
                   },
                   {}},
        ChangeCase{
            "build_output_appears_for_its_importers",
            true,
            {{".gitignore", "gen/\n"}, {"a.ts", "import \"./dist/x.js\";\nimport \"./gen/y\";\n"}},
            [](TestRepo& r) -> std::vector<std::string> {
              // Neither new file counts as changed, although .gitignore names only gen/ and not
              // dist. What the two imports in a.ts now lead to is covered by the comparison with
              // the cold build.
              r.write("dist/x.js", "export const x = 1;\n");
              r.write("gen/y.ts", "export const y = 1;\n");
              return {"dist", "gen/y.ts"};
            },
            {}},
        ChangeCase{"build_output_removed_breaks_its_importers",
                   false,
                   {{"a.ts", "import \"./dist/x.js\";\n"}, {"dist/x.js", "export const x = 1;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // The removed file was never a changed file of the map, so the only thing the
                     // update can show is the state of the import in a.ts.
                     fs::remove_all(r.path() / "dist");
                     return {"dist"};
                   },
                   {}},
        ChangeCase{"ignored_file_that_git_tracks_is_kept",
                   true,
                   {{".gitignore", "gen/\n"}, {"a.ts", "import \"./gen/y\";\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // git refuses to add an ignored path without `-f`. Once it is in the index
                     // the file belongs to the map, even though the ignore rule still matches it.
                     r.write("gen/y.ts", "export const y = 1;\n");
                     r.git({"add", "-f", "gen/y.ts"});
                     return {"gen/y.ts"};
                   },
                   {"gen/y.ts"}},
        ChangeCase{"ignore_file_edited",
                   true,
                   {{".gitignore", "gen/\n"},
                    {"a.ts", "import \"./gen/x\";\n"},
                    {"gen/x.ts", "export const x = 1;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // gen/x.ts was on disk from the start and is not reported; it enters because
                     // the rule that hid it is gone. The edited .gitignore itself is not listed in
                     // `changed`.
                     r.write(".gitignore", "other/\n");
                     return {".gitignore"};
                   },
                   {"gen/x.ts"}},
        ChangeCase{"path_alias_edited",
                   false,
                   {{"tsconfig.json", R"({"compilerOptions": {"paths": {"@/*": ["./src/*"]}}})"},
                    {"a.ts", "import \"@/x\";\n"},
                    {"lib/x.ts", "export const x = 1;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // "@/x" moves from src/x, which does not exist, to lib/x.ts, which does. No
                     // source file differs, so `changed` is empty and only the edge is new.
                     r.write("tsconfig.json",
                             R"({"compilerOptions": {"paths": {"@/*": ["./lib/*"]}}})");
                     return {"tsconfig.json"};
                   },
                   {}},
        ChangeCase{"file_replaced_by_a_link",
                   false,
                   {kImportsB[0], kImportsB[1], {"src/b.ts", "export const b = 1;\n"}},
                   [](TestRepo& r) -> std::vector<std::string> {
                     // The path exists both before and after, so checking for existence alone
                     // would take this for an ordinary edit; the update has to treat the link as a
                     // cold build does.
                     fs::remove(r.path() / "src/b.ts");
                     fs::create_symlink(r.path() / "src/a.ts", r.path() / "src/b.ts");
                     return {"src/b.ts"};
                   },
                   {"src/b.ts"}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Between configuration changes only the reported paths are looked at: a
// file changed without a report stays as it was until a change makes the
// whole tree be walked again.
TEST(Tracker, LooksOnlyAtReportedPathsUntilTheConfigurationChanges) {
  TempDir d;
  d.write("a.ts", "export const a = 1;\n");
  d.write("b.ts", "export const b = 1;\n");
  ParseCache cache;
  MapTracker tracker;
  tracker.build(d.path(), 1000, cache);

  // Both files change, but only a.ts is passed to the update below, which leaves b.ts out of date
  // in the map.
  d.write("b.ts", "export const b = 2;\nexport const c = 3;\n");
  d.write("a.ts", "export const a = 2;\n");
  ProjectMap m = tracker.update(d.path(), 1000, cache, {d.path() / "a.ts"});
  EXPECT_EQ(m.changed, std::vector<std::string>{"a.ts"});

  // The configuration file makes the update walk the whole tree, which brings up the earlier edit
  // of b.ts. Only from here on can the map equal a cold build.
  d.write("package.json", "{}");
  m = tracker.update(d.path(), 1000, cache, {d.path() / "package.json"});
  EXPECT_EQ(m.changed, std::vector<std::string>{"b.ts"});
  expect_same_as_cold(m, d.path());
}

// A map cut at the file limit is built whole again, as the walk's order
// decides which files it holds.
TEST(Tracker, MapAtTheFileLimitIsBuiltWhole) {
  TempDir d;
  d.write("a.ts", "export const a = 1;\n");
  d.write("b.ts", "export const b = 1;\n");
  ParseCache cache;
  MapTracker tracker;
  // Two files under a limit of two fit exactly, and a map that is just full does not count as cut.
  EXPECT_TRUE(tracker.build(d.path(), 2, cache).truncated == false);
  d.write("c.ts", "export const c = 1;\n");
  ProjectMap m = tracker.update(d.path(), 2, cache, {d.path() / "c.ts"});
  EXPECT_TRUE(m.truncated);
  EXPECT_EQ(m.files, 2u);
  // The cache must shrink with the map: three files exist by now, and the parse of the one left
  // out may not stay behind.
  EXPECT_EQ(cache.size(), 2u);
}

// The parses of `cache` as a stored cache holds them: left in its bytes.
ParseCache stored_copy(const fs::path& root, const ParseCache& cache) {
  // The bytes are held by a shared pointer that is also handed to the decoder, because the decoded
  // parses go on reading from them after this function has returned.
  auto bytes = std::make_shared<const std::string>(encode_parse_cache(root.string(), cache));
  auto stored = decode_parse_cache(*bytes, root.string(), bytes);
  EXPECT_TRUE(stored.has_value());
  // An ASSERT can only be used in a function returning void, so a failed decode is recorded above
  // and an empty cache lets the caller go on.
  return stored ? std::move(*stored) : ParseCache{};
}

// The text of a full build of root from `cache`, with the time it took
// written as 0. The text is compared as it stands: reading a map of several
// MB back as a document would cost the test far more than the build.
std::string start_text(MapTracker& tracker, const fs::path& root, ParseCache& cache) {
  std::string text;
  tracker.build_json(root, 100, cache, text);
  const std::string key = "\"tookMs\":";
  // The search runs from the end, so the same characters earlier in the text are not taken for the
  // field. With `"tookMs":137,` the range from..to covers 137 and the result reads `"tookMs":0,`.
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return text;
  const size_t from = at + key.size();
  const size_t to = text.find_first_not_of("0123456789", from);
  return text.replace(from, to - from, "0");
}

// A start's text is the map at every size: a small map's written on one
// thread, a large one's in runs across threads with its memory readied
// while the map is built and its largest nodes in pieces, from parses held
// or stored. A name repeated on one line is shown once in each.
TEST(Tracker, TextOfAStartIsTheMapAtEverySize) {
  struct Size {
    // The rows come to 6, 18000 and 108000 distinct functions in all.
    const char* name;
    int files, symbols;  // per file
  } sizes[] = {{"small", 3, 2}, {"a few MB", 6, 3000}, {"over 10 MB", 24, 4500}};
  for (const Size& size : sizes) {
    TempDir d;
    for (int i = 0; i < size.files; ++i) {
      // The files import each other in a ring, with the last one wrapping round to m0, and each
      // also has one import that leads nowhere, so the text holds both kinds of edge.
      std::string text = "import { f0 } from './m" + std::to_string((i + 1) % size.files) +
                         "';\nimport gone from './gone" + std::to_string(i) + "';\n";
      for (int k = 0; k < size.symbols; ++k) {
        const std::string f =
            "export function f" + std::to_string(k) + "(a: number): number { return a; }";
        // The function in the middle is written twice on its line, once per file: with 2 symbols
        // that is f1, with 3000 it is f1500.
        text += k == size.symbols / 2 ? f + " " + f + "\n" : f + "\n";
      }
      d.write("m" + std::to_string(i) + ".ts", text);
    }
    ParseCache cache;
    ProjectMap map = build_project_map(d.path(), 100, cache);
    // At most 24 files are written, well under the limit of 100, so a lower count means that files
    // were missed and not that the map was cut.
    ASSERT_EQ(map.files, static_cast<uint64_t>(size.files)) << size.name;
    map.took_ms = 0;
    const std::string expected = project_map_to_json(map);

    struct C {
      const char* name;
      ParseCache cache;
    } cases[] = {{"parsed", cache}, {"stored", stored_copy(d.path(), cache)}};
    for (C& c : cases) {
      // A new tracker for each case makes this a first build, with no text left over from the
      // other cache.
      MapTracker tracker;
      EXPECT_EQ(start_text(tracker, d.path(), c.cache), expected) << size.name << ", " << c.name;
    }
  }
}

// The map's text shows a name repeated on one line once, as the map does,
// whether the parse holds its symbols itself or leaves them in a stored
// cache's bytes, and whether the text is written afresh or from kept texts.
TEST(Tracker, TextShowsARepeatedSymbolOnceWhereverTheParseKeepsIt) {
  TempDir d;
  d.write("over.ts",
          "export function f() {} export function f() {}\n"
          "export const g = 1;\n");
  ParseCache cache;
  ProjectMap map = build_project_map(d.path(), 100, cache);
  const std::vector<MapSymbol>& parsed = cache.at("over.ts").parsed.symbols;
  // The parse must really hold both entries for f, or the single f in the node below would prove
  // nothing about leaving out repeats.
  ASSERT_EQ(
      std::count_if(parsed.begin(), parsed.end(), [](const MapSymbol& s) { return s.name == "f"; }),
      2);
  ASSERT_EQ(map.nodes.size(), 1u);
  std::vector<std::string> shown;
  for (const SymbolRef s : map.nodes[0].symbols) shown.emplace_back(s.name);
  EXPECT_EQ(shown, (std::vector<std::string>{"f", "g"}));
  map.took_ms = 0;
  const json expected = json::parse(project_map_to_json(map));

  ParseCache stored = stored_copy(d.path(), cache);
  // An empty list here shows that the symbols were left in the stored bytes; otherwise both cases
  // below would take the same route.
  ASSERT_TRUE(stored.at("over.ts").parsed.symbols.empty());
  struct C {
    const char* name;
    ParseCache cache;
  } cases[] = {{"parsed", ParseCache{}}, {"stored", std::move(stored)}};
  // The "parsed" case starts from an empty cache, so its build has to parse over.ts itself, while
  // the "stored" one begins with the decoded parse.
  for (C& c : cases) {
    MapTracker tracker;
    EXPECT_EQ(json::parse(start_text(tracker, d.path(), c.cache)), expected) << c.name;
    tracker.keep_texts();
    std::string text;
    // No path is reported, so nothing has changed and the map can be written from the texts kept
    // just before.
    tracker.update_json(d.path(), 100, c.cache, {}, text);
    json kept = json::parse(text);
    kept["tookMs"] = 0;
    EXPECT_EQ(kept, expected) << c.name;
  }
}

}  // namespace
}  // namespace qv
