/*
 * Tests the tool from plan to answer on temporary projects whose checks are detected from real
 * files. CheckProject lays out those files and holds the state, while FakeRuns stands in for the
 * runs by handing out prepared results, so the tests control every diagnostic, duration and token
 * count. Tests that call the tool several times on one state show what is replaced and what is
 * kept between runs.
 */
#include "mcp/check_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// A project with a TypeScript configuration, and Vitest as a dependency
// when asked; the launchers are scripts that are never run here.
struct CheckProject {
  TempDir dir;
  McpProjectState state;
  // tsconfig.json with the tsc launcher yields the type check; the Vitest dependency with its
  // launcher adds a test check.
  explicit CheckProject(bool vitest) {
    dir.write("tsconfig.json", "{}");
    launcher("tsc");
    if (vitest) {
      dir.write("package.json", R"({"devDependencies": {"vitest": "4"}})");
      launcher("vitest");
    }
    state.root = dir.path().string();
  }
  void launcher(const std::string& name) {
    fs::path p = dir.write("node_modules/" + name + "/cli", "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
    fs::create_directories(dir.path() / "node_modules/.bin");
    // The link target is relative to .bin itself: from node_modules/.bin, "../tsc/cli" leads to
    // node_modules/tsc/cli, the script written above.
    fs::create_symlink("../" + name + "/cli", dir.path() / "node_modules/.bin" / name);
  }
};

// Answers the queued results in turn, noting which checks ran.
struct FakeRuns {
  std::vector<CheckResult> queue;
  std::vector<std::string> ran;
  // The returned function keeps a pointer to this object, which must outlive it. The queue needs
  // one result for each check in the plan, because front() is called without testing for an empty
  // queue.
  CheckRunner runner() {
    return [this](const fs::path&, const CheckSpec& spec) {
      ran.push_back(spec.id);
      CheckResult r = queue.front();
      queue.erase(queue.begin());
      r.id = spec.id;
      return r;
    };
  }
};

// The default of 800 ms prints as "0.8s". The 10 raw tokens are just a small figure for tests that
// do not look at base.
CheckResult result(std::string summary, std::vector<Diagnostic> diagnostics,
                   std::vector<std::string> verified = {}, uint64_t ms = 800) {
  CheckResult r;
  r.summary = std::move(summary);
  r.diagnostics = std::move(diagnostics);
  r.verified = std::move(verified);
  r.duration_ms = ms;
  r.raw_tokens = 10;
  return r;
}

TEST(CheckTool, NothingToRun) {
  TempDir empty;
  McpProjectState state;
  state.root = empty.path().string();
  // No runner is passed: with an empty plan nothing is run, and the answer returns before any
  // state is touched.
  ToolOutput out = check_tool(state, json::object());
  EXPECT_EQ(out.text, "No type checker, cargo crate or test runner found in this project.");
  EXPECT_EQ(out.base, 0u);
}

TEST(CheckTool, AMissingToolIsNamedWithHowToGetIt) {
  // A TypeScript project before npm install.
  TempDir dir;
  dir.write("tsconfig.json", "{}");
  McpProjectState state;
  state.root = dir.path().string();
  // tsconfig.json alone is enough for the check to be planned, so the real run_check is reached
  // and reports the missing tsc as its error.
  ToolOutput out = check_tool(state, json::object());
  EXPECT_EQ(out.text,
            "TypeScript · could not run: tsc was not found in the project's node_modules/.bin. "
            "Install the project's packages (npm install) or add the typescript package to it.\n");
}

TEST(CheckTool, TypeChecksOnlyUnlessTestsAreAsked) {
  CheckProject p(true);
  FakeRuns runs;
  runs.queue = {result("1 error", {{"src/b.ts", 9, "Bad.", "type-error"}}, {"src/a.ts"}, 12345)};
  ToolOutput out = check_tool(p.state, json::object(), runs.runner());
  // Vitest is detected but dropped from the plan, so the runner sees a single check.
  EXPECT_EQ(runs.ran, std::vector<std::string>{"tsc:tsconfig.json"});
  EXPECT_EQ(out.text,
            "TypeScript · 1 error · 12.3s\n"
            "  src/b.ts:9 Bad.\n"
            "Tests were not run; call check with tests: true to include them.\n");

  // With tests asked for, the plan holds two checks, and the results are queued in detection
  // order: TypeScript, then Vitest. The closing note about tests disappears.
  runs.queue = {result("0 files clean", {}), result("1 passed, 0 failed", {})};
  out = check_tool(p.state, json{{"tests", true}}, runs.runner());
  EXPECT_EQ(out.text, "TypeScript · 0 files clean · 0.8s\nVitest · 1 passed, 0 failed · 0.8s\n");
  // A "true" that is not the JSON value leaves the tests out.
  runs.queue = {result("0 files clean", {})};
  out = check_tool(p.state, json{{"tests", "true"}}, runs.runner());
  EXPECT_NE(out.text.find("Tests were not run"), std::string::npos);
}

TEST(CheckTool, ListsFortyDiagnosticsFailuresFirstAndRecordsAll) {
  CheckProject p(false);
  std::vector<Diagnostic> found;
  // Filled from 45 down to 1 so that the order in the answer must come from sorting. Odd numbers
  // go to src/a.ts (23 of them) and even ones to src/b.ts (22).
  for (int i = 45; i >= 1; --i)
    found.push_back({i % 2 ? "src/a.ts" : "src/b.ts", static_cast<uint64_t>(i),
                     "e" + std::to_string(i), "type-error"});
  // src/0.ts is first by name, yet as a warning it has to come after all 45 errors.
  found.push_back({"src/0.ts", 1, "unused", "warning"});
  FakeRuns runs;
  runs.queue = {result("45 errors", found)};
  ToolOutput out = check_tool(p.state, json::object(), runs.runner());
  std::istringstream lines(out.text);
  std::vector<std::string> all;
  for (std::string l; std::getline(lines, l);) all.push_back(l);
  // One summary line, 40 diagnostics and the "more" line make 42. This project has no tests, so no
  // note about them follows.
  ASSERT_EQ(all.size(), 42u);
  EXPECT_EQ(all[1], "  src/a.ts:1 e1");
  EXPECT_EQ(all[2], "  src/a.ts:3 e3");
  // Index 0 is the summary and 1 to 23 are the errors of src/a.ts, so src/b.ts begins at 24.
  EXPECT_EQ(all[24], "  src/b.ts:2 e2");
  // 46 diagnostics less the 40 shown leaves 6: the last five errors of src/b.ts and the warning.
  EXPECT_EQ(all[41], "  …6 more");
  // The recorded counts are the full ones, although the answer stopped at 40.
  EXPECT_EQ(p.state.check_problems["src/a.ts"].size(), 23u);
  EXPECT_EQ(p.state.check_problems["src/b.ts"].size(), 22u);
  ASSERT_EQ(p.state.check_problems["src/0.ts"].size(), 1u);
  EXPECT_EQ(p.state.check_problems["src/0.ts"][0].kind, "warning");

  runs.queue = {result("clean, 1 warning", {{"src/0.ts", 4, "unused", "warning"}})};
  out = check_tool(p.state, json::object(), runs.runner());
  // A warning is labelled as such in its line; errors carry no label, as the lines above show.
  EXPECT_EQ(out.text, "TypeScript · clean, 1 warning · 0.8s\n  src/0.ts:4 warning: unused\n");
}

TEST(CheckTool, AMessageOfSeveralLinesStaysUnderItsPlace) {
  CheckProject p(false);
  FakeRuns runs;
  runs.queue = {result("1 error", {{"src/b.ts", 8,
                                    "Type 'F' is not assignable to type 'Cb'.\n"
                                    "  Types of parameters 'x' and 'x' are incompatible.",
                                    "type-error"}})};
  ToolOutput out = check_tool(p.state, json::object(), runs.runner());
  // The second line gains four spaces on top of its own two, which sets it deeper than the "
  // src/b.ts:8" line it belongs to.
  EXPECT_EQ(out.text,
            "TypeScript · 1 error · 0.8s\n"
            "  src/b.ts:8 Type 'F' is not assignable to type 'Cb'.\n"
            "      Types of parameters 'x' and 'x' are incompatible.\n");
  // The whole message is recorded.
  ASSERT_EQ(p.state.check_problems["src/b.ts"].size(), 1u);
  // The added indentation belongs to the answer only: the stored message keeps the two spaces it
  // came with.
  EXPECT_EQ(p.state.check_problems["src/b.ts"][0].message,
            "Type 'F' is not assignable to type 'Cb'.\n"
            "  Types of parameters 'x' and 'x' are incompatible.");
}

TEST(CheckTool, EachRunReplacesWhatThatCheckFoundBefore) {
  CheckProject p(false);
  FakeRuns runs;
  runs.queue = {result("1 error", {{"src/a.ts", 3, "Bad.", "type-error"}}, {"src/b.ts"})};
  check_tool(p.state, json::object(), runs.runner());
  ASSERT_EQ(p.state.check_problems.count("src/a.ts"), 1u);
  EXPECT_EQ(p.state.verified_files, std::set<std::string>{"src/b.ts"});

  // Fixed, and run twice: the old failure is gone and nothing doubles.
  for (int i = 0; i < 2; ++i) {
    runs.queue = {result("2 files clean", {}, {"src/a.ts", "src/b.ts"})};
    check_tool(p.state, json::object(), runs.runner());
  }
  // The findings of the clean run replace the stored ones under the same check id, so src/a.ts has
  // no entry left, not even an empty list.
  EXPECT_TRUE(p.state.check_problems.empty());
  EXPECT_EQ(p.state.verified_files, (std::set<std::string>{"src/a.ts", "src/b.ts"}));

  // Broken again, twice: recorded once.
  for (int i = 0; i < 2; ++i) {
    runs.queue = {result("1 error", {{"src/a.ts", 3, "Bad.", "type-error"}}, {"src/b.ts"})};
    check_tool(p.state, json::object(), runs.runner());
  }
  EXPECT_EQ(p.state.check_problems["src/a.ts"].size(), 1u);
  // src/a.ts was verified by the clean runs and must drop out again once a later run no longer
  // lists it.
  EXPECT_EQ(p.state.verified_files, std::set<std::string>{"src/b.ts"});

  // A run that could not happen changes nothing that is known, but its
  // output still counts towards the base.
  CheckResult failed;
  failed.error = "Timed out after 180s";
  failed.raw_tokens = 5000;
  runs.queue = {failed};
  ToolOutput out = check_tool(p.state, json::object(), runs.runner());
  EXPECT_EQ(out.text, "TypeScript · could not run: Timed out after 180s\n");
  // The one-line answer is far smaller than the 5000 raw tokens, so the larger figure becomes the
  // base.
  EXPECT_EQ(out.base, 5000u);
  // The failed run stored nothing, so the rebuild starts from the previous findings and arrives at
  // the same single problem.
  EXPECT_EQ(p.state.check_problems["src/a.ts"].size(), 1u);
}

}  // namespace
}  // namespace qv
