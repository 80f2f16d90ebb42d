/*
 * Feeds made-up tool output and report files to the check parsers and compares the CheckResult
 * that comes back. A test first builds a temporary project, because a finding or a listed file
 * counts when its path leads to a real file inside the project. It then calls a parser directly
 * (parse_tsc, parse_cargo, parse_test_json, parse_junit), or goes through parse_check_output or
 * OutputReader, where a missing report, the exit status and output arriving in pieces come into
 * play. Many tests are tables, whose failure messages name the case. Expected values are tied to
 * the contents and line numbers of the files written here, so change both together.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "checks/result.h"
#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A project with a few real files (project_relative needs them to exist).
struct Files {
  // Tests write into this folder themselves when they need more files or real contents; the paths
  // they expect back are relative to it.
  TempDir dir;
  // The files are empty on purpose. An empty TypeScript file has no leading @ts-check or
  // @ts-nocheck, so leading_pragma answers none and the file counts as checked by its extension
  // alone. An empty test file has no line on which a test could be called, so tests that expect a
  // line taken from a JSON report's location write contents first.
  Files() {
    for (const char* f :
         {"src/a.ts", "src/b.tsx", "src/types.d.ts", "app/(auth)/page.tsx", "node_modules/x/i.ts",
          "core/src/main.rs", "core/src/lib.rs", "core/src/gen.rs", "tests/test_math.py",
          "tests/a.test.ts", "tests/b.test.ts"})
      dir.write(f, "");
  }
  // TscLines and CargoLines hold a reference to their ProjectPaths rather than a copy, so the
  // object must outlive the parse. Passed straight into a call, the temporary returned here lives
  // until the end of the full expression, which is long enough.
  ProjectPaths paths() const { return ProjectPaths(dir.path()); }
  // Gives the absolute spelling that tsc uses in its file listing and cargo in some places. It
  // joins the paths without looking at the disk, so a name that was not written to the folder
  // gives a path that relative() turns away.
  std::string abs(const std::string& rel) const { return (dir.path() / rel).string(); }
};

// A code of nullopt stands for a run that ended without an exit status, which exited_zero must not
// take for success. No crate list is set, so CargoLines::finish falls back on the working folder
// as its one crate, and with no list of compiled files it does not narrow the files it walks.
CheckOutput output(std::string text, std::optional<int> code) {
  return {std::move(text), code, {}, {}, {}, {}};
}

// A test check as detection makes it, for the report parsers.
CheckSpec test_spec(std::string id, std::string label, fs::path program = {}) {
  CheckSpec s;
  s.id = std::move(id);
  s.label = std::move(label);
  s.kind = "test";
  // The program matters to the tests of a missing pytest, whose message names the interpreter; the
  // others leave it empty.
  s.program_path = std::move(program);
  return s;
}

// The parsers use relative() as their filter: a path that gives nothing makes them drop the
// finding or the listed file. These cases hold the spellings it must accept and the places it must
// refuse.
TEST(ProjectRelative, KeepsOnlyFilesInsideAndOutsideNodeModules) {
  Files f;
  TempDir elsewhere;
  elsewhere.write("x.ts", "");
  // The link itself lies in the project and its target does not. Since nothing is expected for
  // link.ts, a path is judged by where it leads and not by how it reads.
  fs::create_symlink(elsewhere.path() / "x.ts", f.dir.path() / "link.ts");
  const ProjectPaths p = f.paths();
  // Different spellings must come back as one: "core/src/../src/main.rs" gives "core/src/main.rs".
  // TscLines and CargoLines compare these strings to keep files with errors out of the verified
  // list, so two spellings of one file would let it be both faulty and verified. The project
  // folder itself gives nothing, which CargoLines::crate_prefix turns into an empty prefix for a
  // crate at the root.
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
  // The order of the attributes matters: classname ends in "name", so a plain search for name="
  // would stop there and return "tests.test_math" instead of "test_add".
  const std::string tag = R"( classname="tests.test_math" name="test_add" file="t.py" line="4")";
  EXPECT_EQ(xml_attr(tag, "name"), "test_add");
  EXPECT_EQ(xml_attr(tag, "line"), "4");
  // The other half of a whole-name match: "class" is the start of classname, and a prefix is not
  // enough.
  EXPECT_EQ(xml_attr(tag, "class"), std::nullopt);
  // A value whose closing quote is missing gives nothing, not the rest of the text.
  EXPECT_EQ(xml_attr(R"(name="open)", "name"), std::nullopt);
  // The name may stand at the very start of the text, with no blank before it.
  EXPECT_EQ(xml_attr(R"(name="x")", "name"), "x");
}

TEST(TscParser, Table) {
  Files f;
  struct Case {
    const char* name;
    // Some outputs end lines in CR LF. TscLines strips just spaces and tabs from the end of an
    // explaining line, and the expected messages hold no carriage return, so it has to be gone
    // before line() is called.
    std::string out;
    // Optional, since a run without an exit status has to fail even when it listed files and
    // reported no error.
    std::optional<int> code;
    bool ok;
    std::string summary;
    std::vector<Diagnostic> diagnostics;
    Strings verified;
    // Set when the run produced no finding to explain its failure. The summary is then empty,
    // because errored() carries the reason alone.
    std::optional<std::string> error;
  };
  // The error codes decide what is verified. TS1005 lies outside the ranges of from_type_checking,
  // so errors_ is 1, types_checked_ stays false and no listed file counts. TS1361 shows nothing
  // either, but TS2304 beside it does, so src/b.tsx is verified. TS2318 has no place, and such a
  // line adds to errors_ without its code being asked. An error in node_modules is dropped as a
  // finding, yet its TS2322 still shows that types were checked; with exit status 0 that run
  // passes with 0 files.
  const std::vector<Case> cases = {
      {"an error line",
       "src/a.ts(12,5): error TS2322: Type 'x' is not assignable: y.\n",
       1,
       false,
       "1 error",
       {{"src/a.ts", 12, "Type 'x' is not assignable: y.", "type-error"}},
       {},
       {}},
      {"an elaborated error keeps the lines that explain it",
       "src/a.ts(8,14): error TS2322: Type 'F' is not assignable to type 'Cb'.\n"
       "  Types of parameters 'x' and 'x' are incompatible.\r\n"
       "    Type 'number' is not assignable to type 'string'.\n" +
           f.abs("src/b.tsx") + "\n",
       2,
       false,
       "1 error",
       {{"src/a.ts", 8,
         "Type 'F' is not assignable to type 'Cb'.\n"
         "  Types of parameters 'x' and 'x' are incompatible.\n"
         "    Type 'number' is not assignable to type 'string'.",
         "type-error"}},
       {"src/b.tsx"},
       {}},
      {"the explaining lines of an error outside the project go with it",
       "node_modules/x/i.ts(1,1): error TS2322: bad\n  Type 'x' is not assignable to type 'y'.\n" +
           f.abs("src/a.ts") + "\nsrc/a.ts(2,1): error TS2322: no\n  Why not.\n",
       2,
       false,
       "1 error",
       {{"src/a.ts", 2, "no\n  Why not.", "type-error"}},
       {},
       {}},
      {"a folder with parentheses",
       "app/(auth)/page.tsx(3,7): error TS2304: Cannot find name 'q'.\n" + f.abs("src/a.ts") + "\n",
       2,
       false,
       "1 error",
       {{"app/(auth)/page.tsx", 3, "Cannot find name 'q'.", "type-error"}},
       {"src/a.ts"},
       {}},
      {"an error under node_modules is dropped",
       "node_modules/x/i.ts(1,1): error TS2322: bad\n" + f.abs("node_modules/x/i.ts") + "\n",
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
      {"one file clean", f.abs("src/a.ts") + "\n", 0, true, "1 file clean", {}, {"src/a.ts"}, {}},
      {"a file with an error is not verified",
       f.abs("src/a.ts") + "\n" + f.abs("src/b.tsx") + "\nsrc/a.ts(1,1): error TS2322: no\n",
       2,
       false,
       "1 error",
       {{"src/a.ts", 1, "no", "type-error"}},
       {"src/b.tsx"},
       {}},
      {"a syntax error stops tsc before it checks types: nothing is verified",
       f.abs("src/a.ts") + "\n" + f.abs("src/b.tsx") +
           "\nsrc/a.ts(3,1): error TS1005: ';' expected.\n",
       2,
       false,
       "1 error",
       {{"src/a.ts", 3, "';' expected.", "type-error"}},
       {},
       {}},
      {"so does an error the parser gives in the checker's range",
       f.abs("src/b.tsx") +
           "\nsrc/a.ts(2,1): error TS17002: Expected corresponding JSX closing tag.\n",
       2,
       false,
       "1 error",
       {{"src/a.ts", 2, "Expected corresponding JSX closing tag.", "type-error"}},
       {},
       {}},
      {"a missing global type as well, which has no place",
       f.abs("src/b.tsx") + "\nerror TS2318: Cannot find global type 'Array'.\n",
       2,
       false,
       "",
       {},
       {},
       "error TS2318: Cannot find global type 'Array'."},
      {"type errors beside errors whose phase is unknown: types were checked",
       f.abs("src/b.tsx") + "\n" + f.abs("src/types.d.ts") +
           "\nsrc/a.ts(1,1): error TS1361: 'A' cannot be used as a value.\n"
           "src/a.ts(2,1): error TS2304: Cannot find name 'q'.\n",
       2,
       false,
       "2 errors",
       {{"src/a.ts", 1, "'A' cannot be used as a value.", "type-error"},
        {"src/a.ts", 2, "Cannot find name 'q'.", "type-error"}},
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
    // The run with status 134 shows why finish() ends in unless_failed: src/a.ts was listed and no
    // error found, so the result is ok until the status turns it into an error. The text is then
    // searched for a line that speaks of an error, which "Fatal: out of memory" does not, so "Some
    // error happened" is taken. Without an exit status and without such a line, the first
    // non-blank line is used, here the listed path.
    CheckResult r = parse_tsc(f.paths(), output(c.out, c.code));
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.summary, c.summary) << c.name;
    EXPECT_EQ(r.diagnostics, c.diagnostics) << c.name;
    // Compared in order and not sorted: the verified files keep the order in which tsc listed
    // them.
    EXPECT_EQ(r.verified, c.verified) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(CargoParser, Table) {
  Files f;
  // src/gen.rs exists on disk, but the walk that collects a crate's files obeys ignore rules, so
  // no case expects it among the verified files. This makes the clean count 2 and not 3.
  f.dir.write("core/.gitignore", "src/gen.rs\n");
  // An empty .git folder marks core as the root of a repository, the place where a .gitignore has
  // its usual meaning.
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
  // With an error in a crate, was_checked looks for a code. E0308 shows that rustc reached the
  // types, so lib.rs is verified though no "Checking" line was printed; the unclosed delimiter has
  // no code, so nothing is, though the crate was begun. Warnings leave the result ok even with
  // exit status 1, because the failure to explain is one with no finding. In "x:y: error: z" there
  // is a single colon before the error, so no line number can be read and the line is ignored.
  const std::vector<Case> cases = {
      {"an error",
       "src/main.rs:10:5: error[E0308]: mismatched types\n",
       101,
       false,
       "1 error",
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
       "src/main.rs:2:1: error[E0425]: oops\n" + warn_abs + "\nsrc/lib.rs:4:1: warning: w\n",
       101,
       false,
       "1 error, 2 warnings",
       {{"core/src/main.rs", 2, "oops", "type-error"},
        {"core/src/lib.rs", 3, "unused variable: `x`", "warning"},
        {"core/src/lib.rs", 4, "w", "warning"}},
       {"core/src/lib.rs"},
       {}},
      {"a syntax error (no code) stops rustc before it checks types: nothing is verified",
       "    Checking core v0.1.0 (" + crate.string() +
           ")\nsrc/main.rs:2:17: error: this file contains an unclosed delimiter\n",
       101,
       false,
       "1 error",
       {{"core/src/main.rs", 2, "this file contains an unclosed delimiter", "type-error"}},
       {},
       {}},
      {"one warning",
       "src/main.rs:1:1: warning: dead\n",
       0,
       true,
       "clean, 1 warning",
       {{"core/src/main.rs", 1, "dead", "warning"}},
       {"core/src/main.rs", "core/src/lib.rs"},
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
       "failed to load manifest for workspace member"},
      {"offline: the error and its last cause, not the network warning",
       "    Updating crates.io index\nwarning: spurious network error (1 try remaining): [7] "
       "Could not connect\nerror: failed to get `serde` as a dependency of package `core`\n\n"
       "Caused by:\n  download of config.json failed\n\nCaused by:\n  [7] Could not connect to "
       "server\n",
       101,
       false,
       "",
       {},
       {},
       "failed to get `serde` as a dependency of package `core` ([7] Could not connect to "
       "server)"},
      {"silent failure", "", 101, false, "", {}, {}, "cargo check failed"},
  };
  for (const Case& c : cases) {
    // The crate serves as the working folder: "src/main.rs" is looked up from there and comes back
    // from the project root as "core/src/main.rs".
    CheckResult r = parse_cargo(f.paths(), crate, output(c.out, c.code));
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.summary, c.summary) << c.name;
    EXPECT_EQ(r.diagnostics, c.diagnostics) << c.name;
    // Copies are sorted on both sides so that the comparison does not depend on the order in which
    // the folder is read. Diagnostics stay unsorted above, since their order is that of the
    // output.
    Strings verified = r.verified, want = c.verified;
    std::sort(verified.begin(), verified.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(verified, want) << c.name << " (walker order is the file system's)";
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(TestJsonParser, FailuresPassesAndSuites) {
  Files f;
  f.dir.write("tests/b.test.ts",
              "import { x } from './x';\n\n\n\n\ndescribe('math', () => {\n"
              "  it('adds', () => {\n");
  // The two test counts are taken from the report's totals, not from the entries below, which hold
  // a single passed assertion. The entries decide the file lists. One in node_modules and one
  // whose name is a number are skipped, and neither adds to the files that failed to run.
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
  // The result is an optional, empty for an unusable report, so the test has to stop here before
  // it is dereferenced.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  // The two files that failed to run are src/a.ts, with an empty list of assertions, and
  // src/b.tsx, with none at all. tests/b.test.ts failed too, but its tests ran and are in the
  // count of 2.
  EXPECT_EQ(r->summary, "3 passed, 2 failed, 2 files failed to run");
  EXPECT_EQ(r->passed_tests, Strings{"tests/a.test.ts"});
  EXPECT_EQ(r->failed_tests, (Strings{"tests/b.test.ts", "src/a.ts", "src/b.tsx"}));
  EXPECT_EQ(r->diagnostics,
            (std::vector<Diagnostic>{
                {"tests/b.test.ts", 7, "math adds: expected 3 to be 4", "test-failed"},
                {"tests/b.test.ts", 0, "no location: ", "test-failed"},
                {"src/a.ts", 0, "Cannot find module './x'", "test-failed"},
                {"src/b.tsx", 0, "Suite failed to run", "test-failed"}}));
}

// A test's place is the line of its file where the test is called; a place
// that is no such call lies in another file (a helper that calls test()).
TEST(TestJsonParser, APlaceThatIsNoCallInTheTestFileIsNoLineOfIt) {
  Files f;
  f.dir.write("tests/a.test.ts",
              "import { equalCase } from './helpers';\n\nequalCase('one', 1, 1);\n"
              "test('three', () => {});\ntest.each([1])('four %i', () => {});\n"
              "it.only`x`;\n"
              // Vitest places each test of it.each at the call of its result.
              "it.each([\n  [1, 2],\n])('%i', () => {});\n");
  struct Case {
    int line;
    std::optional<int> column;
    uint64_t want;
  } cases[] = {
      {3, 1, 3}, {4, 1, 4},  {5, 1, 5},   {6, 1, 6},  {4, 3, 0}, {3, 11, 0}, {20, 3, 0},
      {2, 1, 0}, {3, {}, 3}, {20, {}, 0}, {4, 99, 0}, {9, 3, 9}, {9, 2, 0},  {8, 3, 0},
  };
  for (const Case& c : cases) {
    json location = {{"line", c.line}};
    // The key is left out altogether when the case has no column, as opposed to being present with
    // a null value.
    if (c.column) location["column"] = *c.column;
    json report = {
        {"testResults",
         json::array(
             {{{"name", f.abs("tests/a.test.ts")},
               {"status", "failed"},
               {"assertionResults",
                json::array({{{"status", "failed"}, {"title", "t"}, {"location", location}}})}}})}};
    auto r = parse_test_json(f.paths(), report.dump());
    ASSERT_TRUE(r);
    // The next line reads the first element, so the size is asserted and not merely expected. A
    // refused place costs the finding its line, not its existence.
    ASSERT_EQ(r->diagnostics.size(), 1u);
    EXPECT_EQ(r->diagnostics[0].line, c.want) << c.line << ":" << c.column.value_or(-1);
  }
}

TEST(TestJsonParser, UnusableReports) {
  Files f;
  // Valid JSON is not enough: the top level must be an object and testResults an array. An array
  // at the top, an object under testResults and a missing key all give no result, which a caller
  // can tell apart from a run without tests.
  for (const char* text : {"", "not json", "[]", R"({"testResults": {}})", R"({"x": 1})"})
    EXPECT_FALSE(parse_test_json(f.paths(), text)) << text;
  // An empty array is a usable report, and the result is a pass. The negative count must not reach
  // the summary, which reads "0 tests".
  auto empty = parse_test_json(f.paths(), R"({"testResults": [], "numPassedTests": -1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ok);
  EXPECT_EQ(empty->summary, "0 tests");
}

TEST(JunitParser, CasesFilesAndEscapes) {
  Files f;
  f.dir.write("tests/test_io.py", "");
  // Two of the six cases cannot be tied to a project file: tests/gone.py does not exist and
  // test_nofile names none. Both are failures, and both are left out of the counts as well as the
  // diagnostics, leaving 2 passed and 2 failed. The unreadable line "x" belongs to a passing test
  // and does no harm.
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
  // test_sub and test_read passed, but each shares its file with a failure, and a file is listed
  // as passed when none of its tests failed.
  EXPECT_EQ(r.passed_tests, Strings{});
  // The file list comes out sorted, with test_io before test_math, while the diagnostics keep the
  // order of the report.
  EXPECT_EQ(r.failed_tests, (Strings{"tests/test_io.py", "tests/test_math.py"}));
  EXPECT_EQ(r.diagnostics,
            (std::vector<Diagnostic>{
                {"tests/test_math.py", 5, "test_add: assert 1 < 0 && \"q\"", "test-failed"},
                {"tests/test_io.py", 0, "test_write: failed", "test-failed"}}));

  // Test cases are found without a surrounding testsuite, and the self-closing form is a pass.
  CheckResult clean = parse_junit(f.paths(), R"(<testcase name="a" file="tests/test_math.py"/>)");
  EXPECT_TRUE(clean.ok);
  EXPECT_EQ(clean.passed_tests, Strings{"tests/test_math.py"});
  EXPECT_EQ(parse_junit(f.paths(), "no cases").summary, "0 tests");
}

TEST(TestJsonParser, SuiteFailuresAndSkippedTests) {
  Files f;
  json report = {
      {"numPassedTests", 1},
      {"numFailedTests", 0},
      {"numPendingTests", 2},
      {"numTodoTests", 1},
      {"testResults",
       json::array(
           {{{"name", f.abs("tests/a.test.ts")},
             {"status", "failed"},
             {"assertionResults", json::array()},
             {"message",
              "  ● Test suite failed to run\n\n    Cannot find module './nope' from "
              "'a.test.ts'\n\n    > 1 | const x = require('./nope');"}},
            // Passed, but only because nothing in it ran.
            {{"name", f.abs("tests/b.test.ts")},
             {"status", "passed"},
             {"assertionResults", json::array({{{"status", "skipped"}}, {{"status", "todo"}}})}},
            {{"name", f.abs("src/a.ts")},
             {"status", "passed"},
             {"assertionResults",
              json::array({{{"status", "passed"}}, {{"status", "pending"}}})}}})}};
  auto r = parse_test_json(f.paths(), report.dump());
  ASSERT_TRUE(r);
  // "0 failed" alone would read as a pass.
  EXPECT_EQ(r->summary, "1 passed, 0 failed, 3 skipped, 1 file failed to run");
  EXPECT_EQ(r->passed_tests, Strings{"src/a.ts"});
  EXPECT_EQ(r->failed_tests, Strings{"tests/a.test.ts"});
  EXPECT_EQ(
      r->diagnostics,
      (std::vector<Diagnostic>{
          {"tests/a.test.ts", 0, "Cannot find module './nope' from 'a.test.ts'", "test-failed"}}));
}

TEST(JunitParser, FilesNamedFromAnIniFileAboveTheProject) {
  // pytest names files from its rootdir: the folder of the pytest.ini it
  // found, which may lie above the project (a service of a larger repo).
  TempDir repo;
  repo.write("pytest.ini", "[pytest]\n");
  repo.write("svc/tests/test_x.py", "");
  repo.write("other/test_y.py", "");
  // The project is the svc folder, so "svc/tests/test_x.py" from the report has to be found by way
  // of the folder above and come back as "tests/test_x.py". other/test_y.py exists as well but
  // lies outside the project, so its pass is not counted.
  ProjectPaths paths(repo.path() / "svc");
  CheckResult r = parse_junit(paths, R"(<testsuite>
<testcase classname="svc.tests.test_x" name="test_ok" file="svc/tests/test_x.py" line="0" />
<testcase classname="svc.tests.test_x" name="test_bad" file="svc/tests/test_x.py" line="3"><failure message="assert 1 == 2">x</failure></testcase>
<testcase classname="other.test_y" name="test_elsewhere" file="other/test_y.py" line="0" />
</testsuite>)");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "1 passed, 1 failed");
  EXPECT_EQ(r.failed_tests, Strings{"tests/test_x.py"});
  EXPECT_EQ(
      r.diagnostics,
      (std::vector<Diagnostic>{{"tests/test_x.py", 4, "test_bad: assert 1 == 2", "test-failed"}}));
}

TEST(JunitParser, SkippedTeardownsAndMessages) {
  // As pytest writes it: a skipped and an expected failure, a test that
  // failed and whose fixture then failed in teardown (a second test case of
  // the same name), multi-line messages with "&#10;" and a collection error.
  Files f;
  f.dir.write("tests/test_broken.py", "");
  // Both entries of test_fail_and_teardown stand for one test: they must give one failure, with
  // the message of the first. Together with test_multi and the collection error that makes 3
  // failed, although the suite's own attributes say 2 errors and 2 failures. The expected failure
  // is written as skipped and counts as such, which gives 2 skipped.
  const std::string report =
      R"(<testsuites><testsuite name="pytest" errors="2" failures="2" skipped="2" tests="6">)"
      R"(<testcase classname="tests.test_math" name="test_ok" file="tests/test_math.py" line="2" time="0.001" />)"
      R"(<testcase classname="tests.test_math" name="test_skip" file="tests/test_math.py" line="5"><skipped type="pytest.skip" message="later">tests/test_math.py:6: later</skipped></testcase>)"
      R"(<testcase classname="tests.test_math" name="test_xf" file="tests/test_math.py" line="20"><skipped type="pytest.xfail" message="" /></testcase>)"
      R"(<testcase classname="tests.test_math" name="test_fail_and_teardown" file="tests/test_math.py" line="14"><failure message="AssertionError: first line&#10;  second line&#10;assert 1 == 2">E   AssertionError</failure></testcase>)"
      R"(<testcase classname="tests.test_math" name="test_fail_and_teardown" file="tests/test_math.py" line="14"><error message="failed on teardown with &quot;RuntimeError: teardown broke&quot;">E   RuntimeError: teardown broke</error></testcase>)"
      R"(<testcase classname="tests.test_math" name="test_multi" file="tests/test_math.py" line="17"><failure message="ValueError: line one&#10;line two">x</failure></testcase>)"
      "<testcase classname=\"\" name=\"tests.test_broken\" file=\"tests/test_broken.py\"><error "
      "message=\"collection failure\">ImportError while importing test module.\nTraceback:\n"
      "tests/test_broken.py:1: in &lt;module&gt;\n    import nope\n"
      "E   ModuleNotFoundError: No module named 'nope'</error></testcase>"
      R"(</testsuite></testsuites>)";
  CheckResult r = parse_junit(f.paths(), report);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "1 passed, 3 failed, 2 skipped");
  EXPECT_EQ(r.failed_tests, (Strings{"tests/test_broken.py", "tests/test_math.py"}));
  // A message ends at its first "&#10;", so the later lines of the assertion are dropped.
  // "collection failure" says nothing of the cause, so the "E   " line of the body takes its
  // place, and the line number comes from the traceback's "tests/test_broken.py:1:".
  EXPECT_EQ(
      r.diagnostics,
      (std::vector<Diagnostic>{
          {"tests/test_math.py", 15, "test_fail_and_teardown: AssertionError: first line",
           "test-failed"},
          {"tests/test_math.py", 18, "test_multi: ValueError: line one", "test-failed"},
          {"tests/test_broken.py", 1,
           "tests.test_broken: ModuleNotFoundError: No module named 'nope'", "test-failed"}}));

  // Skipped is not passed: a file whose tests were all skipped is neither.
  CheckResult skipped = parse_junit(
      f.paths(),
      R"(<testcase name="a" file="tests/test_math.py"><skipped message="x"/></testcase>)");
  // A run in which everything was skipped passes, but its summary spells out the zeros, where a
  // report with no test cases reads "0 tests".
  EXPECT_TRUE(skipped.ok);
  EXPECT_EQ(skipped.summary, "0 passed, 0 failed, 1 skipped");
  EXPECT_TRUE(skipped.passed_tests.empty() && skipped.failed_tests.empty());

  // A teardown error after a test that passed is its one failure.
  CheckResult teardown = parse_junit(
      f.paths(), R"(<testcase classname="t" name="a" file="tests/test_math.py" line="1">)"
                 R"(<error message="failed on teardown with &quot;OSError: x&quot;">y</error>)"
                 R"(</testcase>)");
  // The entry is counted as a failure alone and not as a pass besides, and its message is kept
  // whole because no "E   " line offers a better one.
  EXPECT_EQ(teardown.summary, "0 passed, 1 failed");
  EXPECT_EQ(teardown.diagnostics[0].message, "a: failed on teardown with \"OSError: x\"");
}

TEST(JunitParser, TestFilesThatFailToImportAreMarkedAtTheLineTheTracebackStopsAt) {
  // As pytest 7 writes them for test files it could not collect: no line of
  // their own, a traceback through the interpreter's and pytest's own files.
  Files f;
  f.dir.write("test_bad.py", "");
  f.dir.write("test_imp.py", "");
  f.dir.write("helper_mod.py", "");
  f.dir.write("tests/test_syn.py", "");
  // The syntax error names its file by absolute path, unlike the frames that use a path from the
  // root, and both have to be recognised as the test's own file.
  const std::string root = f.dir.path().string();
  struct Case {
    std::string file, text;
    // Taken from the traceback as it stands, since those lines count from 1; the line attribute of
    // a test case counts from 0 and needs one added. In the second case the frames are
    // test_imp.py:1 and helper_mod.py:2, and the one in the test file wins although the error was
    // raised in the other. 0 means that no frame names the test file.
    uint64_t line;
  } cases[] = {
      {"test_bad.py",
       "ImportError while importing test module '" + root +
           "/test_bad.py'.\nTraceback:\n/usr/lib/python3.11/importlib/__init__.py:126: in "
           "import_module\n    return _bootstrap._gcd_import(name[level:], package, level)\n"
           "test_bad.py:2: in &lt;module&gt;\n    import not_a_module_xyz\n"
           "E   ModuleNotFoundError: No module named 'not_a_module_xyz'",
       2},
      // The error is raised in a module the test imports: the test file's
      // own line is its import.
      {"test_imp.py",
       "test_imp.py:1: in &lt;module&gt;\n    import helper_mod\nhelper_mod.py:2: in "
       "&lt;module&gt;\n    raise ValueError(&quot;bad config&quot;)\nE   ValueError: bad config",
       1},
      {"tests/test_syn.py",
       "/usr/lib/python3/dist-packages/_pytest/assertion/rewrite.py:342: in _rewrite_test\n"
       "    tree = ast.parse(source, filename=strfn)\n&lt;frozen importlib._bootstrap&gt;:690: in "
       "_load_unlocked\n    ???\nE     File &quot;" +
           root +
           "/tests/test_syn.py&quot;, line 3\nE       def f(:\nE             ^\n"
           "E   SyntaxError: invalid syntax",
       3},
      {"test_bad.py", "E   RuntimeError: nothing says where", 0},
  };
  for (const Case& c : cases) {
    // The text goes into the element unchanged, so the table holds it already escaped
    // ("&lt;module&gt;", "&quot;"); a raw "<" there would break the markup. The case has no line
    // attribute, which leaves the traceback as the one source of a line.
    CheckResult r = parse_junit(f.paths(), "<testcase classname=\"\" name=\"t\" file=\"" + c.file +
                                               "\"><error message=\"collection failure\">" +
                                               c.text + "</error></testcase>");
    ASSERT_EQ(r.diagnostics.size(), 1u) << c.file;
    EXPECT_EQ(r.diagnostics[0].file, c.file);
    EXPECT_EQ(r.diagnostics[0].line, c.line) << c.text;
  }
}

TEST(CheckResultJson, KeysInOrder) {
  CheckResult r;
  r.id = "tsc:tsconfig.json";
  r.duration_ms = 12;
  r.summary = "1 error";
  r.diagnostics = {{"a.ts", 1, "m", "type-error"}};
  r.raw_tokens = 3;
  // Compared as text, since a comparison of parsed objects could miss a change in the order of
  // keys. Empty lists are written as [] and a missing error as null, so a reader finds the same
  // keys for a clean and a failed check.
  EXPECT_EQ(to_text(check_result_json(r)),
            R"({"id":"tsc:tsconfig.json","ok":false,"durationMs":12,"summary":"1 error",)"
            R"("diagnostics":[{"file":"a.ts","line":1,"message":"m","kind":"type-error"}],)"
            R"("verified":[],"passedTests":[],"failedTests":[],"error":null,"rawTokens":3})");
}

TEST(TestReports, MissingReportAndFailedRunsAreErrors) {
  Files f;
  CheckSpec vitest = test_spec("vitest", "Vitest");
  // The report path names a file that was not written. The cause then has to come from the output:
  // the line stating the thrown error is chosen over "RUN v1", which comes first.
  CheckOutput out{
      "RUN v1\nError: Cannot find module\n\n", 1, f.dir.path() / "missing.json", {}, {}, {}};
  CheckResult r = parse_check_output(vitest, f.dir.path(), f.dir.path(), out);
  EXPECT_EQ(r.error, "Error: Cannot find module");
  // With no text to quote, a fixed message takes over.
  out.text = "";
  EXPECT_EQ(parse_check_output(vitest, f.dir.path(), f.dir.path(), out).error,
            "No test report produced");

  // pytest that could not collect a module writes a report without the
  // module's file and exits with 2: not a pass.
  CheckSpec pytest = test_spec("pytest", "pytest");
  // The one test case has no file attribute, so the report yields no diagnostic and, taken alone,
  // would look like a pass. The exit status of 2 has to prevent that.
  fs::path report = f.dir.write(
      "r.xml",
      R"(<testsuite><testcase classname="" name="tests"><error message="collection failure">x</error></testcase></testsuite>)");
  CheckOutput collected{
      "==== ERRORS ====\n____ ERROR collecting tests/test_x.py ____\nE   ModuleNotFoundError\n",
      2,
      report,
      {},
      {},
      {}};
  CheckResult p = parse_check_output(pytest, f.dir.path(), f.dir.path(), collected);
  EXPECT_FALSE(p.ok);
  // The heading "==== ERRORS ====" is passed over as it names no cause, and the line after it
  // loses the underscores around it.
  EXPECT_EQ(p.error, "ERROR collecting tests/test_x.py");
  // Nothing but the exit status changes here, which shows that the status and not the text of the
  // output made the run fail.
  collected.exit_code = 0;
  EXPECT_TRUE(parse_check_output(pytest, f.dir.path(), f.dir.path(), collected).ok);

  // Vitest fails a run whose tests all passed when an error escaped them
  // (a timer that throws); its JSON reporter says nothing of it, and the
  // line naming the report is no cause.
  fs::path passed = f.dir.write(
      "p.json", R"({"numTotalTests":1,"numPassedTests":1,"success":true,"testResults":[{"name":")" +
                    f.abs("tests/a.test.ts") + R"(","status":"passed","assertionResults":[]}]})");
  // The sole line of output names the report, so it must not be quoted as the reason. What is left
  // is a message made of the check's label and its status.
  CheckOutput escaped{"JSON report written to " + passed.string() + "\n", 1, passed, {}, {}, {}};
  CheckResult e = parse_check_output(vitest, f.dir.path(), f.dir.path(), escaped);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, "Vitest exited with status 1");
}

TEST(TestReports, TheLineThatNamesTheCause) {
  Files f;
  CheckSpec vitest = test_spec("vitest", "Vitest");
  CheckSpec pytest = test_spec("pytest", "pytest", "/usr/bin/python3");
  CheckSpec pyenv = test_spec("pytest", "pytest", "/root/.pyenv/versions/3.11.7/bin/python");
  // This file is not created, so the cases all take the path for a missing report, where the error
  // must be found in the output.
  const fs::path none = f.dir.path() / "missing.json";
  struct Case {
    const char* name;
    // Refers to one of the specs declared above, which must stay alive as long as the table does.
    const CheckSpec& spec;
    std::string output;
    std::string error;
  } cases[] = {
      {"a configuration that throws, then its stack", vitest,
       "\n⎯⎯⎯ Startup Error ⎯⎯⎯\nError: config exploded: bad option\n    at get test "
       "(file:///p/vitest.config.js:3:8)\n    at async start (file:///p/cac.js:2340:15)\n\n",
       "Error: config exploded: bad option"},
      {"an error with a code", vitest,
       "x\nError [ERR_MODULE_NOT_FOUND]: Cannot find package 'q'\n    at y\n",
       "Error [ERR_MODULE_NOT_FOUND]: Cannot find package 'q'"},
      {"no error stated: the last line", vitest, "starting\nkilled\n\n", "killed"},
      {"pytest missing from the interpreter", pytest, "/usr/bin/python3: No module named pytest\n",
       "pytest is not installed for /usr/bin/python3. Install it (python3 -m pip install pytest, "
       "or the system's python3-pytest package)."},
      // The system's package serves the system's interpreter only.
      {"pytest missing from an interpreter of pyenv", pyenv,
       "/root/.pyenv/versions/3.11.7/bin/python: No module named pytest\n",
       "pytest is not installed for /root/.pyenv/versions/3.11.7/bin/python. Install it "
       "(/root/.pyenv/versions/3.11.7/bin/python -m pip install pytest)."},
  };
  for (const Case& c : cases) {
    CheckOutput out{c.output, 1, none, {}, {}, {}};
    // When no line states an error, the last non-blank one is taken ("killed", not "starting");
    // the tsc parser falls back on the first one instead. A missing pytest gets advice in place of
    // its own line, and the hint about the system's package is given for /usr/bin/python3 but not
    // for the pyenv interpreter.
    EXPECT_EQ(parse_check_output(c.spec, f.dir.path(), f.dir.path(), out).error, c.error) << c.name;
  }
}

TEST(TestReports, AReportWithNoTestsPassesWhateverTheExit) {
  // The runners exit with 1 (Vitest, Jest) or 5 (pytest) when they find no
  // test; the report still says what ran: nothing.
  Files f;
  CheckSpec jest = test_spec("jest", "Jest");
  CheckSpec pytest = test_spec("pytest", "pytest");
  // The report says "success": false, and that must not turn a run without tests into a failure.
  fs::path json_report = f.dir.write(
      "r.json", R"({"numTotalTests":0,"numPassedTests":0,"success":false,"testResults":[]})");
  fs::path xml_report =
      f.dir.write("r.xml", R"(<testsuites><testsuite name="pytest" tests="0" /></testsuites>)");
  // Both tuples need the same type for the list to be deduced, hence the paths held as fs::path
  // and the specs passed by pointer, which also avoids copying them.
  for (auto [spec, report, code] :
       {std::tuple{&jest, json_report, 1}, std::tuple{&pytest, xml_report, 5}}) {
    // The text speaks of an exit code and the status is not zero, yet neither may become an error.
    // The report of a collection failure differs: it holds a test case, and with its non-zero
    // status it fails.
    CheckOutput out{
        "No tests found, exiting with code 1\nPattern:  - 0 matches\n", code, report, {}, {}, {}};
    CheckResult r = parse_check_output(*spec, f.dir.path(), f.dir.path(), out);
    EXPECT_TRUE(r.ok) << spec->id;
    EXPECT_EQ(r.error, std::nullopt) << spec->id;
    EXPECT_EQ(r.summary, "0 tests") << spec->id;
  }
}

TEST(OutputReader, StreamsArePiecedIntoLinesAndKeptApart) {
  // Findings split across pieces, the streams interleaved: each stream's
  // lines are read whole, standard output's first.
  Files f;
  CheckSpec tsc;
  tsc.id = "tsc:tsconfig.json";
  tsc.kind = "typecheck";
  // Here lines are put together from pieces, so the reader needs a buffer for each stream: joining
  // the pieces in order of arrival would mix the halves of two findings.
  OutputReader reader(tsc, f.dir.path(), f.dir.path());
  reader.feed(2, "src/b.tsx(2,1): err");
  reader.feed(1, "src/a.ts(1,1): error TS2322: fi");
  reader.feed(2, "or TS2322: second\r\n");
  reader.feed(1, "rst\n" + f.abs("src/a.ts") + "\n\xff\xfe" + f.abs("src/b.tsx"));
  // The last line has no line end and has to be completed by finish(). The space after \xc3 ends
  // the escape; without it the "b" of "byte" would be read as another hex digit.
  reader.feed(1, "\nsrc/a.ts(9,1): error TS2322: bad \xc3 byte");
  // The text is empty because the findings come from what was fed before; the status of 2 fits a
  // run with errors.
  CheckResult r = reader.finish({"", 2, {}, {}, {}, {}});
  // src/b.tsx was fed first but comes last, because joined() puts standard output's findings
  // before those of standard error. The stray byte becomes U+FFFD and does not cost the finding.
  EXPECT_EQ(r.diagnostics,
            (std::vector<Diagnostic>{{"src/a.ts", 1, "first", "type-error"},
                                     {"src/a.ts", 9, "bad \uFFFD byte", "type-error"},
                                     {"src/b.tsx", 2, "second", "type-error"}}));
  EXPECT_EQ(r.summary, "3 errors");
}

TEST(CargoParser, WorkspaceCratesAreVerifiedInTheirOwnFolders) {
  // A workspace whose root manifest is no package: the crates' files are
  // verified in each crate's own folder, and only where rustc checked them.
  Files f;
  for (const char* file : {"crates/a/src/lib.rs", "crates/a/src/util.rs", "crates/b/src/lib.rs",
                           "crates/c/src/lib.rs"})
    f.dir.write(file, "");
  const fs::path root = f.dir.path();
  // These folders are walked in place of the working folder once they are set as the output's
  // crates. The root stays the working folder, from which "crates/a/src/lib.rs" is looked up.
  std::vector<fs::path> crates = {root / "crates/a", root / "crates/b", root / "crates/c"};
  struct Case {
    const char* name;
    std::string out;
    int code;
    Strings verified;
  } cases[] = {
      {"clean: every crate",
       "    Checking a v0.1.0 (" + f.abs("crates/a") + ")\n",
       0,
       {"crates/a/src/lib.rs", "crates/a/src/util.rs", "crates/b/src/lib.rs",
        "crates/c/src/lib.rs"}},
      // b depends on a and is never begun; c was begun and passed.
      {"an error in a: a's other files and the crates cargo went on to check",
       "    Checking a v0.1.0 (" + f.abs("crates/a") + ")\n    Checking c v0.1.0 (" +
           f.abs("crates/c") + ")\ncrates/a/src/lib.rs:1:5: error[E0308]: mismatched types\n",
       101,
       {"crates/a/src/util.rs", "crates/c/src/lib.rs"}},
  };
  for (const Case& c : cases) {
    CheckOutput out{c.out, c.code, {}, {}, {}, {}};
    out.crates = crates;
    // In the second case a has an error with a code, so its types were checked and util.rs counts
    // while lib.rs does not. b has no error of its own and no "Checking" line, so it may have been
    // held up and is left out. c was begun and has no error, so it is verified. In the first case
    // there is no error, and was_checked accepts crates without looking at what was begun.
    CheckResult r = parse_cargo(f.paths(), root, out);
    Strings verified = r.verified;
    std::sort(verified.begin(), verified.end());
    EXPECT_EQ(verified, c.verified) << c.name;
  }
  // Without a crate list just the src folder directly under the working folder is walked. It holds
  // no .rs file here, and the crates below are not searched, so the count is 0.
  EXPECT_EQ(parse_cargo(f.paths(), root, {"", 0, {}, {}, {}, {}}).summary, "0 files clean")
      << "the root itself holds no src folder";
}

TEST(CargoParser, ACrateOfAWorkspaceAboveTheProject) {
  // The project is one member of a larger workspace: cargo names the
  // member's files from the workspace's folder.
  TempDir ws;
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"pm\", \"other\"]\n");
  ws.write("pm/src/lib.rs", "");
  ws.write("pm/src/util.rs", "");
  ws.write("other/src/lib.rs", "");
  // The project and the crate are the same folder here, one level below the folder from which
  // cargo names the files.
  const fs::path project = ws.path() / "pm";
  CheckResult r =
      parse_cargo(ProjectPaths(project), project,
                  output("    Checking pm v1.0.47 (" + project.string() +
                             ")\npm/src/lib.rs:1344:5: error[E0382]: borrow of moved value: `v`\n"
                             "pm/src/util.rs:3:9: warning: unused variable: `x`\n"
                             "other/src/lib.rs:1:1: warning: not of this project\n"
                             "error: could not compile `pm` (lib) due to 1 previous error\n",
                         101));
  EXPECT_EQ(r.error, std::nullopt);
  // Two lines are left out of the counts: the warning in other/, whose file is outside the
  // project, and "error: could not compile", a heading that no line with a place follows. Counting
  // the latter would give 2 errors for one mistake.
  EXPECT_EQ(r.summary, "1 error, 1 warning");
  EXPECT_EQ(r.diagnostics, (std::vector<Diagnostic>{
                               {"src/lib.rs", 1344, "borrow of moved value: `v`", "type-error"},
                               {"src/util.rs", 3, "unused variable: `x`", "warning"}}));
  // A warning does not keep a file from being verified, but an error does. The error's code E0382
  // shows that the types were checked. crate_prefix is empty for a crate at the project root, so
  // the error in "src/lib.rs" is recognised as the crate's own.
  EXPECT_EQ(r.verified, Strings{"src/util.rs"});
}

}  // namespace
}  // namespace qv
