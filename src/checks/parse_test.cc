#include <gtest/gtest.h>

#include "checks/result.h"
#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A project with a few real files (project_relative needs them to exist).
struct Files {
  TempDir dir;
  Files() {
    for (const char* f :
         {"src/a.ts", "src/b.tsx", "src/types.d.ts", "app/(auth)/page.tsx", "node_modules/x/i.ts",
          "core/src/main.rs", "core/src/lib.rs", "core/src/gen.rs", "tests/test_math.py",
          "tests/a.test.ts", "tests/b.test.ts"})
      dir.write(f, "");
  }
  ProjectPaths paths() const { return ProjectPaths(dir.path()); }
  std::string abs(const std::string& rel) const { return (dir.path() / rel).string(); }
};

CheckOutput output(std::string text, std::optional<int> code) {
  return {std::move(text), code, {}};
}

TEST(ProjectRelative, KeepsOnlyFilesInsideAndOutsideNodeModules) {
  Files f;
  TempDir elsewhere;
  elsewhere.write("x.ts", "");
  fs::create_symlink(elsewhere.path() / "x.ts", f.dir.path() / "link.ts");
  const ProjectPaths p = f.paths();
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"src/a.ts", "src/a.ts"},
      {"  src/a.ts\t", "src/a.ts"},
      {f.abs("src/b.tsx"), "src/b.tsx"},
      {f.abs("core/src/../src/main.rs"), "core/src/main.rs"},
      {"node_modules/x/i.ts", std::nullopt},
      {"src/missing.ts", std::nullopt},
      {(elsewhere.path() / "x.ts").string(), std::nullopt},
      {"link.ts", std::nullopt},
      {f.dir.path().string(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(p.relative(in), want) << in;
}

TEST(XmlAttr, FindsWholeAttributeNames) {
  const std::string tag = R"( classname="tests.test_math" name="test_add" file="t.py" line="4")";
  EXPECT_EQ(xml_attr(tag, "name"), "test_add");
  EXPECT_EQ(xml_attr(tag, "line"), "4");
  EXPECT_EQ(xml_attr(tag, "class"), std::nullopt);
  EXPECT_EQ(xml_attr(R"(name="open)", "name"), std::nullopt);
  EXPECT_EQ(xml_attr(R"(name="x")", "name"), "x");
}

TEST(TscParser, Table) {
  Files f;
  struct Case {
    const char* name;
    std::string out;
    std::optional<int> code;
    bool ok;
    std::string summary;
    std::vector<Diagnostic> diagnostics;
    Strings verified;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"an error line",
       "src/a.ts(12,5): error TS2322: Type 'x' is not assignable: y.\n",
       1,
       false,
       "1 errors",
       {{"src/a.ts", 12, "Type 'x' is not assignable: y.", "type-error"}},
       {},
       {}},
      {"a folder with parentheses",
       "app/(auth)/page.tsx(3,7): error TS2304: Cannot find name 'q'.\n" + f.abs("src/a.ts") + "\n",
       2,
       false,
       "1 errors",
       {{"app/(auth)/page.tsx", 3, "Cannot find name 'q'.", "type-error"}},
       {"src/a.ts"},
       {}},
      {"an error under node_modules is dropped",
       "node_modules/x/i.ts(1,1): error TS1: bad\n" + f.abs("node_modules/x/i.ts") + "\n",
       0,
       true,
       "0 files clean",
       {},
       {},
       {}},
      {"clean listing",
       f.abs("src/a.ts") + "\n" + f.abs("src/b.tsx") + "\r\n" + f.abs("src/types.d.ts") + "\n" +
           f.abs("node_modules/x/i.ts") + "\n",
       0,
       true,
       "2 files clean",
       {},
       {"src/a.ts", "src/b.tsx"},
       {}},
      {"a file with an error is not verified",
       f.abs("src/a.ts") + "\n" + f.abs("src/b.tsx") + "\nsrc/a.ts(1,1): error TS1: no\n",
       2,
       false,
       "1 errors",
       {{"src/a.ts", 1, "no", "type-error"}},
       {"src/b.tsx"},
       {}},
      {"an error without a position",
       "error TS5058: The specified path does not exist: 'x.json'.\n",
       1,
       false,
       "",
       {},
       {},
       "error TS5058: The specified path does not exist: 'x.json'."},
      {"a line holding \": \" is no file",
       "note: src/a.ts\n",
       0,
       true,
       "0 files clean",
       {},
       {},
       {}},
      {"nothing and a failure", "", 1, false, "", {}, {}, "tsc failed"},
      {"files listed but the program failed",
       f.abs("src/a.ts") + "\nFatal: out of memory\nSome error happened\n",
       134,
       false,
       "",
       {},
       {},
       "Some error happened"},
      {"no exit status",
       f.abs("src/a.ts") + "\n",
       std::nullopt,
       false,
       "",
       {},
       {},
       f.abs("src/a.ts")},
  };
  for (const Case& c : cases) {
    CheckResult r = parse_tsc(f.paths(), output(c.out, c.code));
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.summary, c.summary) << c.name;
    EXPECT_EQ(r.diagnostics, c.diagnostics) << c.name;
    EXPECT_EQ(r.verified, c.verified) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(CargoParser, Table) {
  Files f;
  f.dir.write("core/.gitignore", "src/gen.rs\n");
  fs::create_directories(f.dir.path() / "core/.git");
  const fs::path crate = f.dir.path() / "core";
  struct Case {
    const char* name;
    std::string out;
    int code;
    bool ok;
    std::string summary;
    std::vector<Diagnostic> diagnostics;
    Strings verified;
    std::optional<std::string> error;
  };
  const std::string warn_abs = f.abs("core/src/lib.rs") + ":3:9: warning: unused variable: `x`";
  const std::vector<Case> cases = {
      {"an error",
       "src/main.rs:10:5: error[E0308]: mismatched types\n",
       101,
       false,
       "1 errors",
       {{"core/src/main.rs", 10, "mismatched types", "type-error"}},
       {"core/src/lib.rs"},
       {}},
      {"two warnings and a failed exit",
       warn_abs + "\n  src/main.rs:1:1: warning: dead: code  \n",
       1,
       true,
       "clean, 2 warnings",
       {{"core/src/lib.rs", 3, "unused variable: `x`", "warning"},
        {"core/src/main.rs", 1, "dead: code", "warning"}},
       {"core/src/main.rs", "core/src/lib.rs"},
       {}},
      {"errors and warnings",
       "src/main.rs:2:1: error: oops\n" + warn_abs + "\nsrc/lib.rs:4:1: warning: w\n",
       101,
       false,
       "1 errors, 2 warnings",
       {{"core/src/main.rs", 2, "oops", "type-error"},
        {"core/src/lib.rs", 3, "unused variable: `x`", "warning"},
        {"core/src/lib.rs", 4, "w", "warning"}},
       {"core/src/lib.rs"},
       {}},
      {"clean, ignored files left out",
       "    Checking core v0.1.0\n    Finished dev\n",
       0,
       true,
       "2 files clean",
       {},
       {"core/src/main.rs", "core/src/lib.rs"},
       {}},
      {"lines that are not findings",
       "warning: `core` generated 1 warning\nx:y: error: z\n",
       0,
       true,
       "2 files clean",
       {},
       {"core/src/main.rs", "core/src/lib.rs"},
       {}},
      {"nothing found and a failure",
       "    Updating index\nerror: failed to load manifest for workspace member\n",
       101,
       false,
       "",
       {},
       {},
       "error: failed to load manifest for workspace member"},
      {"silent failure", "", 101, false, "", {}, {}, "cargo check failed"},
  };
  for (const Case& c : cases) {
    CheckResult r = parse_cargo(f.paths(), crate, output(c.out, c.code));
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.summary, c.summary) << c.name;
    EXPECT_EQ(r.diagnostics, c.diagnostics) << c.name;
    Strings verified = r.verified, want = c.verified;
    std::sort(verified.begin(), verified.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(verified, want) << c.name << " (walker order is the file system's)";
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(TestJsonParser, FailuresPassesAndSuites) {
  Files f;
  json report = {
      {"numPassedTests", 3},
      {"numFailedTests", 2},
      {"testResults",
       json::array({{{"name", f.abs("tests/a.test.ts")}, {"status", "passed"}},
                    {{"name", f.abs("tests/b.test.ts")},
                     {"status", "failed"},
                     {"assertionResults",
                      json::array({{{"status", "passed"}, {"fullName", "fine"}},
                                   {{"status", "failed"},
                                    {"fullName", "math adds"},
                                    {"failureMessages", {"  expected 3 to be 4  \n    at x.ts:1"}},
                                    {"location", {{"line", 7}, {"column", 3}}}},
                                   {{"status", "failed"}, {"title", "no location"}}})}},
                    {{"name", f.abs("src/a.ts")},
                     {"status", "failed"},
                     {"assertionResults", json::array()},
                     {"message", "\n    Cannot find module './x'\n  more"}},
                    {{"name", f.abs("src/b.tsx")}, {"status", "failed"}},
                    {{"name", f.abs("node_modules/x/i.ts")}, {"status", "failed"}},
                    {{"name", 5}, {"status", "failed"}}})}};
  auto r = parse_test_json(f.paths(), report.dump());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->summary, "3 passed, 2 failed");
  EXPECT_EQ(r->passed_tests, Strings{"tests/a.test.ts"});
  EXPECT_EQ(r->failed_tests, (Strings{"tests/b.test.ts", "src/a.ts", "src/b.tsx"}));
  EXPECT_EQ(r->diagnostics,
            (std::vector<Diagnostic>{
                {"tests/b.test.ts", 7, "math adds: expected 3 to be 4", "test-failed"},
                {"tests/b.test.ts", 0, "no location: ", "test-failed"},
                {"src/a.ts", 0, "Cannot find module './x'", "test-failed"},
                {"src/b.tsx", 0, "Suite failed to run", "test-failed"}}));
}

TEST(TestJsonParser, UnusableReports) {
  Files f;
  for (const char* text : {"", "not json", "[]", R"({"testResults": {}})", R"({"x": 1})"})
    EXPECT_FALSE(parse_test_json(f.paths(), text)) << text;
  auto empty = parse_test_json(f.paths(), R"({"testResults": [], "numPassedTests": -1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ok);
  EXPECT_EQ(empty->summary, "0 passed, 0 failed");
}

TEST(JunitParser, CasesFilesAndEscapes) {
  Files f;
  f.dir.write("tests/test_io.py", "");
  const std::string report = R"(<?xml version="1.0"?><testsuites><testsuite name="pytest">
<testcase classname="tests.test_math" name="test_add" file="tests/test_math.py" line="4" time="0.1"><failure message="assert 1 &lt; 0 &amp;&amp; &quot;q&quot;">trace</failure></testcase>
<testcase classname="tests.test_math" name="test_sub" file="tests/test_math.py" line="9"/>
<testcase classname="tests.test_io" name="test_read" file="tests/test_io.py" line="x"></testcase>
<testcase classname="tests.test_io" name="test_write" file="tests/test_io.py"><error>boom</error></testcase>
<testcase classname="gone" name="test_gone" file="tests/gone.py" line="1"><failure message="m"/></testcase>
<testcase classname="nofile" name="test_nofile"><failure message="m"/></testcase>
</testsuite></testsuites>)";
  CheckResult r = parse_junit(f.paths(), report);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "2 passed, 2 failed");
  EXPECT_EQ(r.passed_tests, Strings{});
  EXPECT_EQ(r.failed_tests, (Strings{"tests/test_io.py", "tests/test_math.py"}));
  EXPECT_EQ(r.diagnostics,
            (std::vector<Diagnostic>{
                {"tests/test_math.py", 5, "test_add: assert 1 < 0 && \"q\"", "test-failed"},
                {"tests/test_io.py", 0, "test_write: failed", "test-failed"}}));

  CheckResult clean = parse_junit(f.paths(), R"(<testcase name="a" file="tests/test_math.py"/>)");
  EXPECT_TRUE(clean.ok);
  EXPECT_EQ(clean.passed_tests, Strings{"tests/test_math.py"});
  EXPECT_EQ(parse_junit(f.paths(), "no cases").summary, "0 passed, 0 failed");
}

TEST(CheckResultJson, KeysInOrder) {
  CheckResult r;
  r.id = "tsc:tsconfig.json";
  r.duration_ms = 12;
  r.summary = "1 errors";
  r.diagnostics = {{"a.ts", 1, "m", "type-error"}};
  r.raw_tokens = 3;
  EXPECT_EQ(to_text(check_result_json(r)),
            R"({"id":"tsc:tsconfig.json","ok":false,"durationMs":12,"summary":"1 errors",)"
            R"("diagnostics":[{"file":"a.ts","line":1,"message":"m","kind":"type-error"}],)"
            R"("verified":[],"passedTests":[],"failedTests":[],"error":null,"rawTokens":3})");
}

TEST(TestReports, MissingReportAndFailedRunsAreErrors) {
  Files f;
  CheckSpec vitest;
  vitest.id = "vitest";
  vitest.label = "Vitest";
  vitest.kind = "test";
  CheckOutput out{"RUN v1\nError: Cannot find module\n\n", 1, f.dir.path() / "missing.json"};
  CheckResult r = parse_check_output(vitest, f.dir.path(), f.dir.path(), out);
  EXPECT_EQ(r.error, "Error: Cannot find module");
  out.text = "";
  EXPECT_EQ(parse_check_output(vitest, f.dir.path(), f.dir.path(), out).error,
            "No test report produced");

  // pytest that could not collect a module writes a report without the
  // module's file and exits with 2: not a pass.
  CheckSpec pytest = vitest;
  pytest.id = "pytest";
  pytest.label = "pytest";
  fs::path report = f.dir.write(
      "r.xml",
      R"(<testsuite><testcase classname="" name="tests"><error message="collection failure">x</error></testcase></testsuite>)");
  CheckOutput collected{
      "==== ERRORS ====\n____ ERROR collecting tests/test_x.py ____\nE   ModuleNotFoundError\n", 2,
      report};
  CheckResult p = parse_check_output(pytest, f.dir.path(), f.dir.path(), collected);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "ERROR collecting tests/test_x.py");
  collected.exit_code = 0;
  EXPECT_TRUE(parse_check_output(pytest, f.dir.path(), f.dir.path(), collected).ok);
}

}  // namespace
}  // namespace qv
