// The server's project state: paths of agents resolved to mapped files, and
// the map rebuilt at a call only when it is more than two seconds old.
#include "mcp/project.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "base/utf8.h"
#include "git_sandbox.h"
#include "map/build.h"
#include "tests_common.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

MapNode node(std::string id, std::string kind = "file") {
  MapNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  return n;
}

McpProjectState state_with(const std::string& root, const std::vector<std::string>& files) {
  McpProjectState s;
  s.root = root;
  for (const std::string& f : files) s.map.nodes.push_back(node(f));
  s.map.nodes.push_back(node("pkg:react", "package"));
  s.map.nodes.push_back(node("missing:src|./gone", "missing"));
  return s;
}

std::string resolved(const McpProjectState& s, std::string_view raw) {
  auto r = resolve_map_path(s, raw);
  return r.ok() ? "= " + *r : "! " + r.error();
}

TEST(ResolveMapPath, Cases) {
  McpProjectState s =
      state_with("/work/shop", {"app.ts", "src/map/mod.rs", "src/a/util.ts", "src/b/util.ts"});
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"src/map/mod.rs", "= src/map/mod.rs"},
      {"  src/map/mod.rs\t", "= src/map/mod.rs"},
      {"src\\map\\mod.rs", "= src/map/mod.rs"},
      {"./src/map/mod.rs", "= src/map/mod.rs"},
      {"././app.ts", "= app.ts"},
      {"/work/shop/src/map/mod.rs", "= src/map/mod.rs"},
      {"map/mod.rs", "= src/map/mod.rs"},
      {"mod.rs", "= src/map/mod.rs"},
      {"od.rs", "! No mapped file matches 'od.rs'. Use `search` to find it."},
      {"util.ts", "! 'util.ts' is ambiguous: src/a/util.ts, src/b/util.ts"},
      {"Src/map/mod.rs", "! No mapped file matches 'Src/map/mod.rs'. Use `search` to find it."},
      {"pkg:react", "! No mapped file matches 'pkg:react'. Use `search` to find it."},
      {"", "! No mapped file matches ''. Use `search` to find it."},
      {"/work/shop", "! No mapped file matches '/work/shop'. Use `search` to find it."},
      {"/etc/passwd", "! That path is outside the project"},
      {"/work/shopping/app.ts", "! That path is outside the project"},
      {"../shop/app.ts", "! That path is outside the project"},
      {"src/../../app.ts", "! That path is outside the project"},
      {"src/../app.ts", "! No mapped file matches 'src/../app.ts'. Use `search` to find it."},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(s, c.raw), c.want) << c.raw;
}

// A path that holds a NUL names no file, though the part before it does.
TEST(ResolveMapPath, APathWithANulNamesNoFile) {
  TempDir project, links, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  project.write("app.ts", "export {}\n");
  std::filesystem::create_directory_symlink(project.path(), links.path() / "proj");
  McpProjectState s =
      create_project_state(canonical_root(project.path().string()), [] { return Time{}; });
  const std::string nul("\0", 1);
  struct Case {
    std::string raw;
    std::string want;
  } cases[] = {
      {"app.ts" + nul + ".py",
       "! No mapped file matches 'app.ts" + nul + ".py'. Use `search` to find it."},
      {(links.path() / "proj/app.ts").string() + nul, "! No mapped file matches '" +
                                                          (links.path() / "proj/app.ts").string() +
                                                          nul + "'. Use `search` to find it."},
      {"app.ts", "= app.ts"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(s, c.raw), c.want) << c.raw;
}

TEST(ResolveMapPath, NamesAtMostEightCandidates) {
  std::vector<std::string> files;
  for (char c = 'a'; c <= 'k'; ++c) files.push_back(std::string("src/") + c + "/mod.rs");
  McpProjectState s = state_with("/p", files);
  EXPECT_EQ(resolved(s, "mod.rs"),
            "! 'mod.rs' is ambiguous: src/a/mod.rs, src/b/mod.rs, src/c/mod.rs, src/d/mod.rs, "
            "src/e/mod.rs, src/f/mod.rs, src/g/mod.rs, src/h/mod.rs");
}

bool mapped(const McpProjectState& s, std::string_view id) {
  return std::any_of(s.map.nodes.begin(), s.map.nodes.end(),
                     [&](const MapNode& n) { return n.id == id; });
}

TEST(ResolveMapPath, RefusesAMappedFileThatLinksOutside) {
  TempDir project, elsewhere;
  project.write("inside.ts", "export {}\n");
  auto secret = elsewhere.write("secret.ts", "secret\n");
  ASSERT_EQ(::symlink(secret.c_str(), (project.path() / "link.ts").c_str()), 0);
  ASSERT_EQ(::symlink("inside.ts", (project.path() / "alias.ts").c_str()), 0);
  McpProjectState s = state_with(project.path().string(), {"alias.ts", "inside.ts", "link.ts"});
  EXPECT_EQ(resolved(s, "inside.ts"), "= inside.ts");
  EXPECT_EQ(resolved(s, "alias.ts"), "= alias.ts");
  EXPECT_EQ(resolved(s, "link.ts"), "! That path is outside the project");
}

// The map leaves out links that lead outside the project; a path through one
// is still refused as outside, not sent to `search`.
TEST(ResolveMapPath, RefusesAnUnmappedLinkThatLeadsOutside) {
  TempDir project, elsewhere, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  project.write("inside.ts", "export {}\n");
  auto secret = elsewhere.write("secret.ts", "secret\n");
  std::filesystem::create_symlink(secret, project.path() / "link.ts");
  std::filesystem::create_directory_symlink(elsewhere.path(), project.path() / "out");
  McpProjectState s =
      create_project_state(canonical_root(project.path().string()), [] { return Time{}; });
  ASSERT_FALSE(mapped(s, "link.ts"));
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"link.ts", "! That path is outside the project"},
      {"out/secret.ts", "! That path is outside the project"},
      {"out/none.ts", "! That path is outside the project"},
      {"none.ts", "! No mapped file matches 'none.ts'. Use `search` to find it."},
      {"inside.ts", "= inside.ts"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(s, c.raw), c.want) << c.raw;
}

// A file that is on disk but not in the map (too large to map, in a build
// output folder, not source code) is said to be there, not sent to `search`,
// which cannot find it either.
TEST(ResolveMapPath, SaysAFileOnDiskIsLeftOutOfTheMap) {
  TempDir project, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  project.write("app.ts", "export {}\n");
  project.write("huge.ts", std::string(kMaxMappedFileBytes + 1, '\n'));
  project.write("dist/index.js", "export {}\n");
  project.write("README.md", "# shop\n");
  McpProjectState s =
      create_project_state(canonical_root(project.path().string()), [] { return Time{}; });
  const std::string left_out = "': the file exists, but the map leaves it out.";
  struct Case {
    std::string raw;
    std::string want;
  } cases[] = {
      {"huge.ts",
       "! No mapped file matches 'huge.ts': it holds 1000001 bytes, more than the "
       "1000000 the map reads of one file."},
      {"dist/index.js", "! No mapped file matches 'dist/index.js" + left_out},
      {"./README.md", "! No mapped file matches './README.md" + left_out},
      {"none.ts", "! No mapped file matches 'none.ts'. Use `search` to find it."},
      {"dist", "! No mapped file matches 'dist'. Use `search` to find it."},
      {"app.ts", "= app.ts"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(s, c.raw), c.want) << c.raw;
}

// A path of any length is answered, as the short one would be: an agent's
// request of a few hundred kilobytes once overflowed the stack.
TEST(ResolveMapPath, AnswersPathsOfAnyLength) {
  TempDir project, elsewhere, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  project.write("src/inside.ts", "export {}\n");
  std::filesystem::create_directory_symlink(elsewhere.path(), project.path() / "out");
  McpProjectState s =
      create_project_state(canonical_root(project.path().string()), [] { return Time{}; });
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "a/";
  const std::string none = "! No mapped file matches '";
  struct Case {
    std::string raw;
    std::string want;
  } cases[] = {
      {deep + "x.ts", none + deep + "x.ts'. Use `search` to find it."},
      {"src/" + deep + "x.ts", none + "src/" + deep + "x.ts'. Use `search` to find it."},
      {"out/" + deep + "x.ts", "! That path is outside the project"},
      {s.root + "/" + deep + "x.ts",
       none + s.root + "/" + deep + "x.ts'. Use `search` to find it."},
      {"/" + deep + "x.ts", "! That path is outside the project"},
      {std::string(5000, '/') + "x.ts", "! That path is outside the project"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(s, c.raw), c.want) << c.raw.substr(0, 40);
}

// Paths as agents write them for files reached through links and files
// whose names hold "%": the project's root through a link, a folder linked
// inside it, a name whose id escapes it.
TEST(ResolveMapPath, LinksAndNamesWithPercent) {
  TempDir project, links, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  project.write("shared/util.py", "def f():\n    pass\n");
  project.write("100%.py", "x = 1\n");
  std::filesystem::create_directory_symlink(project.path(), links.path() / "proj");
  std::filesystem::create_directory_symlink("shared", project.path() / "app");
  const std::string through = (links.path() / "proj").string();
  McpProjectState s = create_project_state(canonical_root(through), [] { return Time{}; });
  struct Case {
    std::string raw;
    const char* want;
  } cases[] = {
      {through + "/shared/util.py", "= shared/util.py"},
      {through + "/app/util.py", "= shared/util.py"},
      {"app/util.py", "= shared/util.py"},
      {"100%.py", "= 100%25.py"},
      {"100%25.py", "= 100%25.py"},
      {through + "/../elsewhere.py", "! That path is outside the project"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(s, c.raw), c.want) << c.raw;
  auto read = call_tool(s, "read_lines", json{{"path", "100%.py"}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->text, "100%25.py:1-1 of 1\n   1\u2502x = 1\n");
}

TEST(McpProjectState, StartsFromAndKeepsTheStoredParseCache) {
  TempDir project, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  project.write("a.ts", "export const a = 1;\n");
  const std::string root = canonical_root(project.path().string());
  ParseCacheStore store(data.path() / "p.bin", root);
  Time now{};
  auto clock = [&] { return now; };
  // The first start parses everything and stores it right away.
  create_project_state(root, clock, store);
  ParseCache stored = store.load();
  ASSERT_EQ(stored.size(), 1u);

  // A later start uses the stored parse (planted so that its use shows).
  ParsedFile& a = stored.at("a.ts").parsed;
  a.symbols = parsed_symbols(a);
  a.symbols.at(0).name = "planted";
  ASSERT_TRUE(store.save(stored).ok());
  McpProjectState s = create_project_state(root, clock, store);
  ASSERT_FALSE(s.map.nodes.at(0).symbols.empty());
  ASSERT_EQ(s.map.nodes.at(0).symbols[0].name, "planted");

  // A call that parses anew writes nothing back: that waits for a quiet
  // moment of the server.
  auto stored_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& [id, e] : store.load()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  project.write("b.ts", "export const b = 2;\n");
  now += milliseconds(2001);
  refresh_project_state(s);
  ASSERT_TRUE(mapped(s, "b.ts"));
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"a.ts"});
  keep_parse_cache(s);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"a.ts", "b.ts"}));
}

// Without a watch (here one that cannot be made) the map is rebuilt by its
// age.
TEST(McpProjectState, RebuildsOnlyWhenTheMapIsOverTwoSecondsOld) {
  TempDir project, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  project.write("a.ts", "export const a = 1;\n");
  Time now{};
  McpProjectState s = create_project_state(
      canonical_root(project.path().string()), [&] { return now; }, std::nullopt,
      std::make_shared<ProjectWatch>(project.path() / "none"));
  EXPECT_EQ(s.watch, nullptr);
  ASSERT_TRUE(mapped(s, "a.ts"));
  project.write("b.ts", "export const b = 2;\n");
  ASSERT_TRUE(health_write(project.path().string(),
                           json::parse(R"({"files":{"a.ts":{"evidence":["Tests"]}}})"))
                  .ok());

  struct Step {
    milliseconds at;
    bool sees_b;
  } steps[] = {
      {milliseconds(1000), false},  // within two seconds of the build
      {milliseconds(2000), false},  // exactly two seconds is not enough
      {milliseconds(-500), false},  // a clock that went back rebuilds nothing
      {milliseconds(2001), true},   // older than two seconds: rebuilt
  };
  for (const Step& step : steps) {
    now = Time{} + step.at;
    auto answer = call_tool(s, "no-such-tool", nullptr);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Unknown tool no-such-tool");
    EXPECT_EQ(mapped(s, "b.ts"), step.sees_b) << step.at.count();
    EXPECT_EQ(s.health.evidence.count("a.ts"), step.sees_b ? 1u : 0u) << step.at.count();
  }
  // The rebuild's time is the new reference.
  project.write("c.ts", "export const c = 3;\n");
  now = Time{} + milliseconds(4001);
  (void)call_tool(s, "", nullptr);
  EXPECT_FALSE(mapped(s, "c.ts"));
  now = Time{} + milliseconds(4002);
  (void)call_tool(s, "", nullptr);
  EXPECT_TRUE(mapped(s, "c.ts"));
}

// With the watch, each call answers from the tree as it is, however soon
// after an edit and whatever the map's age: the clock never moves here.
TEST(McpProjectState, AWatchedMapAnswersEveryCallFromTheTreeAsItIs) {
  TempDir project, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  std::string lead;
  for (int i = 0; i < 10; ++i) lead += "x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  project.write("m.py", lead + "\n# Reads.\ndef read():\n    return 1\n");
  const std::string root = canonical_root(project.path().string());
  auto watch = std::make_shared<ProjectWatch>(root);
  McpProjectState s = create_project_state(
      root, [] { return Time{}; }, std::nullopt, watch);
  ASSERT_NE(s.watch, nullptr);
  auto symbol = [&] {
    auto r = call_tool(s, "read_symbol", json{{"path", "m.py"}, {"name", "read"}});
    return r.ok() ? r->text.substr(0, r->text.find('\n')) : "! " + r.error();
  };
  // The overview follows too (it is kept between calls that change nothing).
  auto headline = [&] {
    auto r = call_tool(s, "overview", nullptr);
    return r.ok() ? r->text.substr(0, r->text.find('\n')) : "! " + r.error();
  };
  const std::string named = "# " + s.name + " — ";
  EXPECT_EQ(symbol(), "m.py:12-14 · function");
  EXPECT_EQ(headline(), named + "1 files (python 1) · 0 broken · 0 at risk · 0 verified");
  // Ten lines above the function go: the very next call has its new lines.
  project.write("m.py", "\n# Reads.\ndef read():\n    return 1\n");
  EXPECT_EQ(symbol(), "m.py:2-4 · function");
  // A new file and a deleted one, at once.
  project.write("lib/n.py", "from ..m import read\n");
  std::filesystem::remove(project.path() / "m.py");
  (void)call_tool(s, "", nullptr);
  EXPECT_TRUE(mapped(s, "lib/n.py"));
  EXPECT_FALSE(mapped(s, "m.py"));
  EXPECT_TRUE(mapped(s, "missing:lib|..m")) << "m.py's importer lost its module";
  EXPECT_EQ(headline(), named + "1 files (python 1) · 1 broken · 0 at risk · 0 verified");
  // Build output that appears is seen by the imports that looked for it.
  project.write("web/a.ts", "import { x } from '../dist/x.js';\n");
  (void)call_tool(s, "", nullptr);
  EXPECT_TRUE(mapped(s, "missing:web|../dist/x.js"));
  project.write("dist/x.js", "export const x = 1;\n");
  (void)call_tool(s, "", nullptr);
  EXPECT_TRUE(mapped(s, "pkg:dist/x.js"));
  EXPECT_EQ(headline(),
            named + "2 files (python 1, typescript 1) · 1 broken · 0 at risk · 0 verified");
  // So is a new health snapshot.
  ASSERT_TRUE(health_write(root, json::parse(R"({"files":{"lib/n.py":{"evidence":["Tests"]},
                                     "web/a.ts":{"problems":[{"kind":"type-error","message":"x"}]}}})"))
                  .ok());
  (void)call_tool(s, "", nullptr);
  EXPECT_EQ(s.health.evidence.count("lib/n.py"), 1u);
  EXPECT_EQ(headline(),
            named + "2 files (python 1, typescript 1) · 2 broken · 0 at risk · 0 verified");
}

// What git tracks decides which skip-listed folders and ignored files are
// mapped: with the watch, a change of the index alone or of the
// repository's exclude file shows at the next call, also in a repository
// made anew.
TEST(McpProjectState, AWatchedMapFollowsWhatGitTracks) {
  GitSandbox sandbox;
  TestRepo repo;
  TempDir data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  repo.write("src/a.ts", "import { v } from '../vendor/lib';\n");
  repo.write("vendor/lib.ts", "export const v = 1;\n");
  repo.git({"add", "-A"});
  const std::string root = canonical_root(repo.path().string());
  auto watch = std::make_shared<ProjectWatch>(root);
  McpProjectState s = create_project_state(
      root, [] { return Time{}; }, std::nullopt, watch);
  ASSERT_NE(s.watch, nullptr);
  EXPECT_TRUE(mapped(s, "vendor/lib.ts"));
  repo.git({"rm", "-r", "-q", "--cached", "vendor"});
  (void)call_tool(s, "", nullptr);
  EXPECT_FALSE(mapped(s, "vendor/lib.ts"));
  repo.write("src/extra.ts", "export const e = 1;\n");
  repo.write(".git/info/exclude", "src/extra.ts\n");
  (void)call_tool(s, "", nullptr);
  EXPECT_FALSE(mapped(s, "src/extra.ts"));
  // A repository made anew is followed as well.
  std::filesystem::remove_all(repo.path() / ".git");
  repo.git({"init", "-q"});
  repo.git({"add", "-A"});
  (void)call_tool(s, "", nullptr);
  EXPECT_TRUE(mapped(s, "vendor/lib.ts"));
  repo.git({"rm", "-r", "-q", "--cached", "vendor"});
  (void)call_tool(s, "", nullptr);
  EXPECT_FALSE(mapped(s, "vendor/lib.ts"));
  // A tracked skip-listed folder removed and checked out again is followed.
  repo.git({"add", "vendor"});
  (void)call_tool(s, "", nullptr);
  EXPECT_TRUE(mapped(s, "vendor/lib.ts"));
  std::filesystem::remove_all(repo.path() / "vendor");
  repo.git({"checkout", "--", "vendor"});
  (void)call_tool(s, "", nullptr);
  repo.write("vendor/more.ts", "export const m = 1;\n");
  (void)call_tool(s, "", nullptr);
  EXPECT_TRUE(mapped(s, "vendor/more.ts"));
}

// No answer is longer than agents accept: each tool says what it left out
// and how to ask for less.
TEST(CallTool, LongAnswersAreCutWithWhatWasLeftOut) {
  TempDir project, data;
  ScopedEnv env;
  env.set("APPDATA", data.path().string());
  std::string rust;
  for (int i = 0; i < 3000; ++i)
    rust += "pub fn handler_number_" + std::to_string(i) + "(request: &Request) -> Response {}\n";
  project.write("src/big.rs", rust);
  // Minified code: few lines, each far longer than an answer.
  project.write("min.js", std::string(200'000, 'x') + "\n" + std::string(10, 'y') + "\n");
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += std::string(300, 'z') + "\n";
  project.write("wide.py", lines);
  const std::string root = canonical_root(project.path().string());
  json health = json::object();
  for (int f = 0; f < 60; ++f) {
    project.write("f" + std::to_string(f) + ".ts", "export const f = 1;\n");
    json problems = json::array();
    for (int k = 0; k < 6; ++k)
      problems.push_back(
          {{"message", std::string(500, 'm')}, {"line", k + 1}, {"kind", "type-error"}});
    health["f" + std::to_string(f) + ".ts"] = {{"problems", problems}};
  }
  ASSERT_TRUE(health_write(root, json{{"files", health}}).ok());
  McpProjectState s = create_project_state(root, [] { return Time{}; });

  const std::string long_path(200'000, 'p');
  struct Case {
    std::string tool;
    json args;
    const char* says;
  } cases[] = {
      {"outline", {{"path", "src/big.rs"}}, "more symbols (lines "},
      {"outline", {{"path", long_path}}, "left out to keep the answer short; "},
      {"read_lines", {{"path", long_path + ".ts"}}, "left out to keep the answer short; "},
      {"tool_" + long_path, json::object(), "left out to keep the answer short; "},
      {"context", {{"path", "src/big.rs"}}, "more symbols (lines "},
      {"read_symbol",
       {{"path", "src/big.rs"}, {"name", "nope"}},
       " more; `search` finds a symbol by part of its name."},
      {"read_lines", {{"path", "min.js"}}, "line 1 holds 200000 bytes; only its first "},
      {"read_lines",
       {{"path", "wide.py"}, {"end", 400}},
       "left out to keep the answer short; "
       "read_lines with start="},
      {"problems", json::object(),
       "left out to keep the answer short; use `outline` of one file for all of its problems."},
  };
  for (const Case& c : cases) {
    auto r = call_tool(s, c.tool, c.args);
    const std::string text = r.ok() ? r->text : r.error();
    EXPECT_LE(text.size(), kMaxAnswerBytes) << c.tool;
    EXPECT_NE(text.find(c.says), std::string::npos)
        << c.tool << ": " << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  }
  // What was given is whole: the first symbols, and the lines up to the cut.
  auto outline = call_tool(s, "outline", json{{"path", "src/big.rs"}});
  ASSERT_TRUE(outline.ok());
  EXPECT_NE(outline->text.find("  1-1  pub fn handler_number_0("), std::string::npos);
}

TEST(FitAnswer, CutsAtALineEndOrInsideACharacterlessLine) {
  std::string lines;
  for (int i = 0; i < 10'000; ++i) lines += "line " + std::to_string(i) + "\n";
  const std::string cut = fit_answer(lines, "ask for less.");
  EXPECT_LE(cut.size(), kMaxAnswerBytes);
  const size_t note = cut.rfind("\u2026");
  ASSERT_NE(note, std::string::npos);
  EXPECT_EQ(cut[note - 1], '\n') << "the last line given is whole";
  EXPECT_TRUE(cut.ends_with(" bytes) left out to keep the answer short; ask for less.\n"));
  EXPECT_EQ(fit_answer("short\n", "x"), "short\n");
  // One line of two-byte characters: cut between characters.
  std::string wide;
  for (int i = 0; i < 40'000; ++i) wide += "\u00e9";
  const std::string one = fit_answer(wide, "ask for less.");
  EXPECT_LE(one.size(), kMaxAnswerBytes);
  EXPECT_TRUE(is_valid_utf8(one));
  EXPECT_NE(one.find("\u20261 more line ("), std::string::npos);
}

TEST(CallTool, NamesAreExact) {
  McpProjectState s = state_with("/p", {"a.ts"});
  s.clock = [] { return Time{}; };
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"Search", "Unknown tool Search"},
      {"", "Unknown tool "},
      {" search", "Unknown tool  search"},
  };
  for (const Case& c : cases) {
    auto r = call_tool(s, c.name, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(CallTool, FileToolsAnswerTheResolverFirst) {
  McpProjectState s = state_with("/p", {"a.ts"});
  s.clock = [] { return Time{}; };
  for (const char* tool : {"outline", "read_symbol", "read_lines", "impact", "context"}) {
    auto r = call_tool(s, tool, json::parse(R"({"path":"zz.ts"})"));
    ASSERT_FALSE(r.ok()) << tool;
    EXPECT_EQ(r.error(), "No mapped file matches 'zz.ts'. Use `search` to find it.") << tool;
    r = call_tool(s, tool, json::parse(R"({"path":"/etc/passwd"})"));
    ASSERT_FALSE(r.ok()) << tool;
    EXPECT_EQ(r.error(), "That path is outside the project") << tool;
  }
}

TEST(TokenFigure, RoundsUp) {
  EXPECT_EQ(token_figure(0), 0u);
  EXPECT_EQ(token_figure(1), 1u);
  EXPECT_EQ(token_figure(4), 1u);
  EXPECT_EQ(token_figure(5), 2u);
  EXPECT_EQ(token_figure(8), 2u);
}

}  // namespace
}  // namespace qv
