/*
 * Checks the texts and the `base` figures that the overview and problems tools give. Most tests
 * fill an McpProjectState by hand through StateBuilder and call the tool function directly, so the
 * expected text follows from a few nodes, edges and problems. The last test goes the long way,
 * through create_project_state and call_tool on a git repository with a scripted type checker.
 * There the order of calls matters: `check` records its findings in the state, and `problems`,
 * `changes` and `overview` then answer from what the latest check left.
 */
#include "mcp/project_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git_sandbox.h"
#include "tests_common.h"

namespace qv {
namespace {

// A state over a map made by hand; files are (id, module), label = the name.
struct StateBuilder {
  McpProjectState s;
  StateBuilder() {
    s.name = "demo";
    // No such directory exists, so no README or manifest on disk can add to `base`; tests that
    // need files on disk put a TempDir here.
    s.root = "/nonexistent-root";
  }
  // The reference points into the node vector, and the next file() or package() call may move it,
  // so set fields on it at once.
  MapNode& file(const std::string& id, const std::string& module = "src",
                const std::string& lang = "typescript") {
    MapNode n;
    n.id = id;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0: the label of "app.py" is the
    // whole id.
    n.label = id.substr(id.rfind('/') + 1);
    n.kind = "file";
    n.module = module;
    n.lang = lang;
    n.status = "unknown";
    s.map.nodes.push_back(n);
    return s.map.nodes.back();
  }
  void package(const std::string& name) {
    MapNode n;
    // Edges to a package must name it with this prefix, as "pkg:lodash".
    n.id = "pkg:" + name;
    n.label = name;
    n.kind = "package";
    s.map.nodes.push_back(n);
  }
  void edge(const std::string& from, const std::string& to) {
    MapEdge e;
    e.source = from;
    e.target = to;
    s.map.edges.push_back(e);
  }
  // Needs no node for `id`, which lets a test report a problem in a file the map does not hold.
  void problem(const std::string& id, uint64_t line, const std::string& message,
               const std::string& kind) {
    s.check_problems[id].push_back({message, line, kind});
  }
};

const std::string kNext =
    "\nNext: `search` to find code, `outline <file>` for its API, `read_symbol` for one function, "
    "`check` to type-check.";

TEST(OverviewTool, EmptyProject) {
  StateBuilder m;
  ToolOutput out = overview_tool(m.s);
  // With no files the language list stays as empty brackets and the Modules heading still stands,
  // while the sections with nothing to say are left out.
  EXPECT_EQ(out.text,
            "# demo — 0 files () · 0 broken · 0 at risk · 0 verified\n\n## Modules\n" + kNext);
  EXPECT_EQ(out.base, 0u);
}

TEST(OverviewTool, AllSections) {
  StateBuilder m;
  m.file("src/main.ts").tokens = 100;
  m.file("src/util.ts");
  m.file("src/api.ts");
  m.file("src/types.d.ts");
  // Nothing imports this test file or the declaration file above, yet neither is expected among
  // the entry points.
  m.file("src/util.test.ts");
  m.file("app.py", "(root)", "python").tokens = 7;
  // Added out of order, and react has no edge to it: packages are listed by name, imported or not.
  m.package("react");
  m.package("lodash");
  m.edge("src/main.ts", "src/util.ts");
  m.edge("src/api.ts", "src/util.ts");
  m.edge("src/main.ts", "src/api.ts");
  m.edge("src/main.ts", "pkg:lodash");
  m.problem("src/api.ts", 3, "Bad.", "type-error");
  m.problem("src/util.ts", 1, "unused", "warning");
  m.s.verified_files = {"src/main.ts"};
  ToolOutput out = overview_tool(m.s);
  EXPECT_EQ(out.text,
            "# demo — 6 files (typescript 5, python 1) · 1 broken · 1 at risk · 1 verified\n"
            "\n## Modules\n"
            "- src (5) ⚠1 broken: api.ts, main.ts, types.d.ts, util.test.ts, util.ts\n"
            "- (root) (1): app.py\n"
            "\n## Entry points (not imported by other files)\n"
            "src/main.ts, app.py\n"
            "\n## Most depended-on (change with care)\n"
            "src/util.ts ←2\n"
            "\n## Packages: lodash, react\n"
            "\nUnchecked (no type check or test covers them yet): src/types.d.ts, "
            "src/util.test.ts, app.py\n" +
                kNext);
  // The listing of the six ids, then the two first entry points.
  uint64_t listing = 0;
  for (const MapNode& n : m.s.map.nodes)
    if (n.kind == "file") listing += n.id.size() + 1;
  // Each id counts with one byte more for its line end: 12 + 12 + 11 + 15 + 17 + 7 = 74 bytes,
  // rounded up to 19 tokens. With the entry points' 100 and 7 that makes 126.
  EXPECT_EQ(out.base, (listing + 3) / 4 + 100 + 7);
}

TEST(OverviewTool, ModuleLinesAndUncheckedCounts) {
  StateBuilder m;
  // Added from 9 down to 1, so the ascending names in the answer show that they are sorted.
  for (int i = 9; i >= 1; --i) m.file("big/f" + std::to_string(i) + ".ts", "big");
  for (int g = 0; g < 30; ++g) m.file("m" + std::to_string(g) + "/x.ts", "m" + std::to_string(g));
  // Runtime errors and failed tests count as broken just as type errors do.
  m.problem("big/f2.ts", 1, "x", "runtime");
  m.problem("big/f5.ts", 1, "x", "test-failed");
  std::string text = overview_tool(m.s).text;
  EXPECT_NE(text.find("- big (9) ⚠2 broken: f1.ts, f2.ts, f3.ts, f4.ts, f5.ts, f6.ts, +3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("- m0 (1): x.ts\n"), std::string::npos);
  EXPECT_NE(text.find("- m29 (1): x.ts\n"), std::string::npos);
  // Of 31 modules 30 are shown: the largest first, then those of equal size by name. In byte order
  // m29 comes before m3, so m9 is the one cut.
  EXPECT_EQ(text.find("- m9 "), std::string::npos) << "the last group in byte order";
  EXPECT_NE(text.find("- …1 more modules\n"), std::string::npos);
  // 9 + 30 files less the 2 broken; this many are counted instead of named.
  EXPECT_NE(text.find("\n37 files unchecked; run `check` to verify.\n"), std::string::npos);
}

TEST(OverviewTool, BaseCountsTheProjectsFrontFiles) {
  TempDir root;
  root.write("README.md", std::string(40, 'r'));
  root.write("package.json", "{}");
  StateBuilder m;
  m.s.root = root.path().string();
  // 40 bytes make 10 tokens, and the 2 bytes of "{}" round up to 1.
  EXPECT_EQ(overview_tool(m.s).base, 10u + 1u);
}

TEST(ProblemsTool, BrokenFirstSixProblemsEach) {
  StateBuilder m;
  EXPECT_EQ(
      problems_tool(m.s).text,
      "No known problems. Run checks in Quorvallen to verify with the type checker and tests.");
  EXPECT_EQ(problems_tool(m.s).base, 0u);

  m.file("a/risky.ts");
  m.file("z/broken.ts");
  m.file("fine.ts");
  m.problem("a/risky.ts", 2, "unused", "warning");
  // Nine errors from the last line up: the answer sorts them by line and drops L7 to L9 without a
  // note.
  for (int l = 9; l >= 1; --l) m.problem("z/broken.ts", l, "e" + std::to_string(l), "type-error");
  ToolOutput out = problems_tool(m.s);
  EXPECT_EQ(out.text,
            "BROKEN z/broken.ts\n"
            "  L1 e1 [type-error]\n  L2 e2 [type-error]\n  L3 e3 [type-error]\n"
            "  L4 e4 [type-error]\n  L5 e5 [type-error]\n  L6 e6 [type-error]\n"
            "RISK   a/risky.ts\n"
            "  L2 unused [warning]\n");
  // `base` is here the answer's own size at four bytes a token, rounded up.
  EXPECT_EQ(out.base, (out.text.size() + 3) / 4);
}

// A crate's hundred warnings come before its one error by line; the error
// and its explanation must still be among the few lines listed.
TEST(ProblemsTool, AFilesErrorsComeBeforeItsWarnings) {
  StateBuilder m;
  m.file("src/lib.rs");
  for (int l = 1; l <= 8; ++l) m.problem("src/lib.rs", l, "unused", "warning");
  m.problem("src/lib.rs", 20,
            "Type 'A' is not assignable to type 'B'.\n  Types of property 'id' are incompatible.",
            "type-error");
  // The limit of six counts problems, not lines of text: the error's explanation takes a line of
  // its own, and five of the eight warnings still follow.
  EXPECT_EQ(problems_tool(m.s).text,
            "BROKEN src/lib.rs\n"
            "  L20 Type 'A' is not assignable to type 'B'. [type-error]\n"
            "      Types of property 'id' are incompatible.\n"
            "  L1 unused [warning]\n  L2 unused [warning]\n  L3 unused [warning]\n"
            "  L4 unused [warning]\n  L5 unused [warning]\n");
}

// A checker's finding in a file the map does not hold (tsc's complaint
// about tsconfig.json) is still a known problem; one in a file deleted since
// (no longer in the map either) is not.
TEST(ProblemsTool, FindingsInFilesOutsideTheMap) {
  TempDir root;
  StateBuilder m;
  // The root must be a real directory here, since a file's presence on disk is what tells
  // tsconfig.json from src/deleted.ts; neither has a node.
  m.s.root = root.path().string();
  root.write("tsconfig.json", "{}");
  root.write("Cargo.toml", "[package]\n");
  m.file("src/a.ts");
  m.problem("tsconfig.json", 4, "Option 'baseUrl' is deprecated.", "type-error");
  m.problem("Cargo.toml", 2, "unused manifest key", "warning");
  m.problem("src/deleted.ts", 2, "Type 'number' is not assignable to type 'string'.", "type-error");
  EXPECT_EQ(problems_tool(m.s).text,
            "BROKEN tsconfig.json\n"
            "  L4 Option 'baseUrl' is deprecated. [type-error]\n"
            "RISK   Cargo.toml\n"
            "  L2 unused manifest key [warning]\n");
}

TEST(ProblemsTool, SixtyFilesAtMost) {
  StateBuilder m;
  for (int i = 0; i < 61; ++i) {
    // Starting at 100 keeps the numbers at three digits, so byte order equals number order and
    // f160.ts is the one left out.
    std::string id = "f" + std::to_string(100 + i) + ".ts";
    m.file(id);
    m.problem(id, 1, "x", "warning");
  }
  std::string text = problems_tool(m.s).text;
  EXPECT_EQ(text.find("f160.ts"), std::string::npos);
  EXPECT_TRUE(text.ends_with("RISK   f159.ts\n  L1 x [warning]\n…1 more files\n")) << text;
}

// The four tools through the server's dispatch, on a real repository whose
// type checker is a script that reports what the test says.
TEST(ProjectTools, ThroughCallTool) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("tsconfig.json", "{}");
  repo.write("src/cart.ts", "export function total() {\n  return 0;\n}\n");
  // Keeps the scripted checker out of the commit and out of `changes`.
  repo.write(".gitignore", "node_modules/\n");
  std::filesystem::path tsc = repo.write("node_modules/typescript/tsc", "");
  std::filesystem::create_directories(repo.path() / "node_modules/.bin");
  std::filesystem::create_symlink("../typescript/tsc", repo.path() / "node_modules/.bin/tsc");
  auto tsc_says = [&](const std::string& output) {
    // The output becomes printf's format inside single quotes, so a line end is passed as a
    // backslash and an n, and a quote or percent sign would break the script.
    repo.write("node_modules/typescript/tsc", "#!/bin/sh\nprintf '" + output + "'\n");
    ::chmod(tsc.c_str(), 0755);
  };
  repo.commit_all("start");
  repo.write("src/cart.ts", "export function total() {\n  return 1;\n}\n");
  // The clock stands still, so the outcome does not depend on how long the steps take.
  McpProjectState state = create_project_state(
      canonical_root(repo.top()), [] { return std::chrono::steady_clock::time_point{}; });

  tsc_says("src/cart.ts(2,3): error TS2322: Nope.\\n");
  auto checked = call_tool(state, "check", json::object());
  ASSERT_TRUE(checked.ok()) << checked.error();
  // "TypeScript" and the first separator fill bytes 0 to 13, so a search from 15 finds the second
  // separator; what follows it is not compared.
  EXPECT_EQ(checked->text.substr(0, checked->text.find(" · ", 15)), "TypeScript · 1 error");
  auto problems = call_tool(state, "problems", nullptr);
  ASSERT_TRUE(problems.ok());
  EXPECT_EQ(problems->text, "BROKEN src/cart.ts\n  L2 Nope. [type-error]\n");
  // The bare file name is enough to find src/cart.ts.
  auto hunks = call_tool(state, "changes", json{{"path", "cart.ts"}});
  ASSERT_TRUE(hunks.ok()) << hunks.error();
  EXPECT_NE(hunks->text.find("+++ b/src/cart.ts"), std::string::npos) << hunks->text;
  auto changes = call_tool(state, "changes", nullptr);
  ASSERT_TRUE(changes.ok()) << changes.error();
  // The changed line is 2, but the entry names the function around it and the line where that is
  // declared. The [broken] mark comes from the check above.
  EXPECT_NE(changes->text.find("M src/cart.ts +1 \u22121 \u2014 total L1 [broken]\n"),
            std::string::npos)
      << changes->text;
  auto overview = call_tool(state, "overview", json::object());
  ASSERT_TRUE(overview.ok());
  EXPECT_EQ(overview->text.substr(0, overview->text.find('\n')),
            "# " + state.name + " — 1 files (typescript 1) · 1 broken · 0 at risk · 0 verified");

  // Fixed: the failure is no longer reported and the file is verified.
  tsc_says(canonical_root(repo.top()) + "/src/cart.ts\\n");
  // The checker now prints the file's absolute path and no error, which is what moves it from
  // broken to verified. The path is built from the canonical root, the same root the state was
  // created with.
  ASSERT_TRUE(call_tool(state, "check", json::object()).ok());
  EXPECT_EQ(
      call_tool(state, "problems", nullptr)->text,
      "No known problems. Run checks in Quorvallen to verify with the type checker and tests.");
  changes = call_tool(state, "changes", nullptr);
  ASSERT_TRUE(changes.ok());
  EXPECT_EQ(changes->text.find("[broken]"), std::string::npos);
  overview = call_tool(state, "overview", json::object());
  EXPECT_EQ(overview->text.substr(0, overview->text.find('\n')),
            "# " + state.name + " — 1 files (typescript 1) · 0 broken · 0 at risk · 1 verified");

  // A state can be created outside a repository; it is `changes` that answers with an error.
  TempDir plain;
  McpProjectState outside = create_project_state(canonical_root(plain.path().string()), [] {
    return std::chrono::steady_clock::time_point{};
  });
  EXPECT_EQ(call_tool(outside, "changes", nullptr).error(), "Not a git repository");
}

}  // namespace
}  // namespace qv
