// The checks against the real tools on tiny projects: TypeScript, Vitest and
// Jest from the npm lock file in tests/checks, cargo and pytest from Debian.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "checks/detect.h"
#include "checks/runner.h"
#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A project whose node_modules is the one the tools were installed into.
struct ToolProject {
  TempDir dir;
  void link_node_modules() {
    fs::path modules = fs::path(QV_CHECK_TOOLS_DIR) / "node_modules";
    ASSERT_TRUE(fs::is_directory(modules / ".bin"))
        << "run scripts/install-deps.sh to install the tools in " << QV_CHECK_TOOLS_DIR;
    fs::create_directory_symlink(modules, dir.path() / "node_modules");
  }
  // The one detected check with this id.
  CheckSpec only(const std::string& id) {
    std::vector<CheckSpec> specs = detect_checks(dir.path());
    auto it =
        std::find_if(specs.begin(), specs.end(), [&](const CheckSpec& s) { return s.id == id; });
    EXPECT_NE(it, specs.end()) << id << " was not detected";
    return it == specs.end() ? CheckSpec{} : *it;
  }
};

// A run that stopped before it checked types: its one error, in `file`, and
// nothing verified.
void expect_stopped_early(const CheckResult& r, const std::string& file) {
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].file, file);
  EXPECT_EQ(r.summary, "1 error");
  EXPECT_EQ(r.verified, Strings{});
}

TEST(CheckTools, Tsc) {
  ToolProject p;
  p.link_node_modules();
  p.dir.write("tsconfig.json",
              "{\n  // strict, no output; the project's own files are what is checked\n"
              "  \"compilerOptions\": {\"strict\": true, \"types\": [], \"lib\": [\"es2022\"],\n"
              "    \"skipLibCheck\": true,},\n"
              "  \"include\": [\"src\", \"app\"],\n}\n");
  p.dir.write("src/ok.ts", "export const n: number = 1;\n");
  p.dir.write("src/bad.ts", "import { n } from './ok';\n\nexport const s: string = n;\n");
  p.dir.write("app/(auth)/page.ts", "export const x: boolean = 'no';\n");
  CheckResult r = run_check(p.dir.path(), p.only("tsc:tsconfig.json"));
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "2 errors");
  ASSERT_EQ(r.diagnostics.size(), 2u);
  std::sort(r.diagnostics.begin(), r.diagnostics.end(),
            [](const Diagnostic& a, const Diagnostic& b) { return a.file < b.file; });
  EXPECT_EQ(r.diagnostics[0].file, "app/(auth)/page.ts");
  EXPECT_EQ(r.diagnostics[0].line, 1u);
  EXPECT_EQ(r.diagnostics[1].file, "src/bad.ts");
  EXPECT_EQ(r.diagnostics[1].line, 3u);
  EXPECT_EQ(r.diagnostics[1].message, "Type 'number' is not assignable to type 'string'.");
  EXPECT_EQ(r.verified, Strings{"src/ok.ts"});
  EXPECT_GT(r.raw_tokens, 0u);

  p.dir.write("src/bad.ts", "export const s: string = 'fixed';\n");
  p.dir.write("app/(auth)/page.ts", "export const x = true;\n");
  CheckResult fixed = run_check(p.dir.path(), p.only("tsc:tsconfig.json"));
  EXPECT_TRUE(fixed.ok) << fixed.error.value_or("");
  EXPECT_EQ(fixed.summary, "3 files clean");

  // One syntax error, beside a type error tsc then never reports: it listed
  // every file but checked none.
  p.dir.write("src/bad.ts", "export const s: string = 1;\n");
  p.dir.write("src/syntax.ts", "export const t = (;\n");
  expect_stopped_early(run_check(p.dir.path(), p.only("tsc:tsconfig.json")), "src/syntax.ts");
}

TEST(CheckTools, TscVerifiesOnlyFilesWhoseTypesItChecked) {
  // tsc reads JavaScript files without checking their types unless checkJs
  // is on (here or in a configuration it extends) or the file asks with
  // // @ts-check, and skips any file that says // @ts-nocheck: their type
  // errors go unreported, so they are not clean. Nor are declaration files,
  // of any module kind, which skipLibCheck leaves unchecked.
  ToolProject p;
  p.link_node_modules();
  p.dir.write("config/base.json",
              "{\"compilerOptions\": {\"strict\": true, \"types\": [], \"lib\": [\"es2022\"], "
              "\"allowJs\": true, \"noEmit\": true, \"skipLibCheck\": true}}\n");
  p.dir.write("src/types.d.mts", "export declare const m: Missing;\n");
  p.dir.write("src/more.d.cts", "declare const c: Missing;\nexport = c;\n");
  p.dir.write("src/styles.d.css.ts", "declare const s: Missing;\nexport default s;\n");
  p.dir.write("src/plain.js", "/** @type {number} */\nexport const j = 'str';\n");
  p.dir.write("src/asked.js", "// @ts-check\n/** @type {number} */\nexport const k = 1;\n");
  p.dir.write("src/skipped.js", "#!/usr/bin/env node\n// @ts-nocheck\nexport const s = 1;\n");
  p.dir.write("src/off.ts",
              "/* first */\n// @ts-nocheck because generated\nexport const t: number = 'x';\n");
  p.dir.write("src/on.ts", "// mentions @ts-nocheck in passing\nexport const u: number = 1;\n");
  struct Case {
    const char* name;
    std::string options;
    Strings verified;
  } cases[] = {
      {"checkJs off", "", {"src/asked.js", "src/on.ts"}},
      {"checkJs on", "\"compilerOptions\": {\"checkJs\": true}, ", {"src/asked.js", "src/on.ts"}},
  };
  for (const Case& c : cases) {
    p.dir.write("tsconfig.json",
                "{\"extends\": \"./config/base.json\", " + c.options + "\"include\": [\"src\"]}\n");
    CheckResult r = run_check(p.dir.path(), p.only("tsc:tsconfig.json"));
    Strings verified = r.verified;
    std::sort(verified.begin(), verified.end());
    EXPECT_EQ(verified, c.verified) << c.name;
  }
  // With checkJs on, plain.js is checked: its error is reported.
  p.dir.write("src/plain.js", "/** @type {number} */\nexport const j = 2;\n");
  CheckResult r = run_check(p.dir.path(), p.only("tsc:tsconfig.json"));
  Strings verified = r.verified;
  std::sort(verified.begin(), verified.end());
  EXPECT_EQ(verified, (Strings{"src/asked.js", "src/on.ts", "src/plain.js"}));
}

TEST(CheckTools, TscReferencesWhoseOutputIsNotBuilt) {
  // Project references: packages/b imports packages/a, whose declarations
  // `tsc -b` builds first. Checked alone before that, tsc stops at the
  // missing output; b's import is not what is wrong, and nothing of b was
  // checked.
  ToolProject p;
  p.link_node_modules();
  p.dir.write(
      "tsconfig.json",
      R"({"files": [], "references": [{"path": "./packages/a"}, {"path": "./packages/b"}]})");
  p.dir.write("tsconfig.base.json",
              R"({"compilerOptions": {"strict": true, "types": [], "lib": ["es2022"],
                  "module": "nodenext", "composite": true, "skipLibCheck": true}})");
  p.dir.write("packages/a/tsconfig.json",
              R"({"extends": "../../tsconfig.base.json",
                  "compilerOptions": {"rootDir": "src", "outDir": "dist"}, "include": ["src"]})");
  p.dir.write("packages/b/tsconfig.json",
              R"({"extends": "../../tsconfig.base.json",
                  "compilerOptions": {"rootDir": "src", "outDir": "dist"}, "include": ["src"],
                  "references": [{"path": "../a"}]})");
  p.dir.write("packages/a/src/index.ts", "export const one: number = 1;\n");
  p.dir.write("packages/b/src/index.ts",
              "import { one } from '../../a/src/index.js';\nexport const b: string = one;\n");
  CheckResult a = run_check(p.dir.path(), p.only("tsc:packages/a/tsconfig.json"));
  EXPECT_TRUE(a.ok) << a.error.value_or("");
  EXPECT_EQ(a.verified, Strings{"packages/a/src/index.ts"});
  CheckResult b = run_check(p.dir.path(), p.only("tsc:packages/b/tsconfig.json"));
  EXPECT_EQ(b.diagnostics, std::vector<Diagnostic>{});
  EXPECT_EQ(b.verified, Strings{});
  ASSERT_TRUE(b.error);
  EXPECT_NE(b.error->find("has not been built from source file"), std::string::npos) << *b.error;
}

// The result holds one diagnostic like `want`, whose message begins with
// want's: newer compilers add to their messages.
void expect_only(const CheckResult& r, const Diagnostic& want) {
  ASSERT_EQ(r.diagnostics.size(), 1u);
  Diagnostic got = r.diagnostics[0];
  EXPECT_EQ(got.message.rfind(want.message, 0), 0u) << got.message;
  got.message = want.message;
  EXPECT_EQ(got, want);
}

TEST(CheckTools, Cargo) {
  ToolProject p;
  p.dir.write("core/Cargo.toml",
              "[package]\nname = \"core\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  p.dir.write("core/src/main.rs",
              "mod util;\nfn main() {\n    let unused = 1;\n    let s: String = 5;\n    "
              "util::hi();\n}\n");
  p.dir.write("core/src/util.rs", "pub fn hi() {}\n");
  CheckResult r = run_check(p.dir.path(), p.only("cargo:core"));
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "1 error");
  expect_only(r, {"core/src/main.rs", 4, "mismatched types", "type-error"});
  EXPECT_EQ(r.verified, Strings{"core/src/util.rs"});

  // Fixed, with the unused variable left: lints run once the types check.
  p.dir.write("core/src/main.rs",
              "mod util;\nfn main() {\n    let unused = 1;\n    util::hi();\n}\n");
  CheckResult fixed = run_check(p.dir.path(), p.only("cargo:core"));
  EXPECT_TRUE(fixed.ok) << fixed.error.value_or("");
  EXPECT_EQ(fixed.summary, "clean, 1 warning");
  expect_only(fixed, {"core/src/main.rs", 3, "unused variable: `unused`", "warning"});
  Strings verified = fixed.verified;
  std::sort(verified.begin(), verified.end());
  EXPECT_EQ(verified, (Strings{"core/src/main.rs", "core/src/util.rs"}));

  // A syntax error in one module: rustc stops before checking the types of
  // any, so the type error in main.rs goes unreported and nothing is clean.
  p.dir.write("core/src/util.rs", "pub fn hi( {}\n");
  p.dir.write("core/src/main.rs", "mod util;\nfn main() {\n    let s: String = 5;\n}\n");
  expect_stopped_early(run_check(p.dir.path(), p.only("cargo:core")), "core/src/util.rs");
}

TEST(CheckTools, CargoVirtualWorkspace) {
  // No package at the root: its crates are checked, each in its folder.
  ToolProject p;
  p.dir.write("Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\nresolver = \"2\"\n");
  const std::string package = "version = \"0.1.0\"\nedition = \"2021\"\n";
  p.dir.write("crates/a/Cargo.toml", "[package]\nname = \"a\"\n" + package);
  p.dir.write("crates/b/Cargo.toml",
              "[package]\nname = \"b\"\n" + package + "[dependencies]\na = { path = \"../a\" }\n");
  p.dir.write("crates/a/src/lib.rs", "mod util;\npub fn f() -> u8 { util::one() }\n");
  p.dir.write("crates/a/src/util.rs", "pub fn one() -> u8 { 1 }\n");
  p.dir.write("crates/b/src/lib.rs", "pub fn g() -> u8 { a::f() }\n");
  CheckResult r = run_check(p.dir.path(), p.only("cargo:"));
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.summary, "3 files clean");
  Strings verified = r.verified;
  std::sort(verified.begin(), verified.end());
  EXPECT_EQ(verified,
            (Strings{"crates/a/src/lib.rs", "crates/a/src/util.rs", "crates/b/src/lib.rs"}));

  // A type error in a: b, which needs a, is never checked.
  p.dir.write("crates/a/src/util.rs", "pub fn one() -> u8 { \"one\" }\n");
  CheckResult broken = run_check(p.dir.path(), p.only("cargo:"));
  EXPECT_EQ(broken.summary, "1 error");
  EXPECT_EQ(broken.verified, Strings{"crates/a/src/lib.rs"});
}

TEST(CheckTools, CargoVerifiesOnlyTheFilesRustcCompiled) {
  // Files under src that no `mod` brings in, or only a test build does,
  // are never compiled by cargo check: their errors go unreported, so they
  // are not clean. Run a second time, when cargo finds the crates fresh,
  // and after a test build of the same crates.
  ToolProject p;
  p.dir.write("Cargo.toml", "[workspace]\nmembers = [\"app\", \"core\"]\nresolver = \"2\"\n");
  const std::string package = "version = \"0.1.0\"\nedition = \"2021\"\n";
  p.dir.write("app/Cargo.toml", "[package]\nname = \"app\"\n" + package +
                                    "[dependencies]\ncore-lib = { path = \"../core\" }\n");
  p.dir.write("app/src/main.rs", "fn main() { println!(\"{}\", core_lib::add(1, 2)); }\n");
  p.dir.write("app/src/bin/tool.rs", "fn main() {}\n");
  p.dir.write("core/Cargo.toml", "[package]\nname = \"core-lib\"\n" + package);
  p.dir.write("core/src/lib.rs",
              "mod util;\n#[cfg(test)]\nmod tests;\npub fn add(a: i32, b: i32) -> i32 { "
              "util::twice(a) + b }\n");
  p.dir.write("core/src/util.rs", "pub fn twice(a: i32) -> i32 { a * 2 }\n");
  p.dir.write("core/src/tests.rs", "#[test]\nfn t() { let _s: String = 5; }\n");
  p.dir.write("core/src/orphan.rs", "pub fn orphan() -> i32 { \"not compiled\" }\n");
  p.dir.write("core/src/extra/deep.rs", "pub fn deep() -> u8 { \"nope\" }\n");
  const Strings compiled = {"app/src/bin/tool.rs", "app/src/main.rs", "core/src/lib.rs",
                            "core/src/util.rs"};
  auto verified = [&] {
    CheckResult r = run_check(p.dir.path(), p.only("cargo:"));
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    Strings v = r.verified;
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(verified(), compiled);
  EXPECT_EQ(verified(), compiled) << "cargo found the crates fresh";
  std::system(("cd '" + p.dir.path().string() +
               "' && cargo build --offline -q 2>/dev/null; cargo test --offline -q --no-run "
               "2>/dev/null")
                  .c_str());
  EXPECT_EQ(verified(), compiled) << "after a build and a test build";

  // Built for a platform named in the configuration: cargo puts its builds
  // in a folder of that platform's name.
  std::string host;
  if (FILE* rustc = ::popen("rustc -vV", "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, rustc))
      if (std::string_view(buf).starts_with("host: ")) host = std::string(buf + 6);
    ::pclose(rustc);
  }
  while (!host.empty() && std::isspace(static_cast<unsigned char>(host.back()))) host.pop_back();
  ASSERT_FALSE(host.empty());
  p.dir.write(".cargo/config.toml", "[build]\ntarget = \"" + host + "\"\n");
  fs::remove_all(p.dir.path() / "target");
  EXPECT_EQ(verified(), compiled) << "built for " << host;
}

TEST(CheckTools, CargoFindingsReplayedFromTheUsersOwnBuild) {
  // The user ran cargo check in a terminal; the crate is fresh, so cargo
  // replays its warnings as that run printed them (in full, not short).
  ToolProject p;
  p.dir.write("Cargo.toml", "[package]\nname = \"w\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  p.dir.write("src/main.rs", "mod util;\nfn main() {\n    let unused = 1;\n    util::hi();\n}\n");
  p.dir.write("src/util.rs", "pub fn hi() {}\npub fn never() {}\n");
  ASSERT_EQ(std::system(("cd '" + p.dir.path().string() +
                         "' && cargo check --offline --color never >/dev/null 2>&1")
                            .c_str()),
            0);
  CheckResult r = run_check(p.dir.path(), p.only("cargo:"));
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.summary, "clean, 2 warnings");
  std::sort(r.diagnostics.begin(), r.diagnostics.end(),
            [](const Diagnostic& a, const Diagnostic& b) { return a.file < b.file; });
  ASSERT_EQ(r.diagnostics.size(), 2u);
  EXPECT_EQ(r.diagnostics[0],
            (Diagnostic{"src/main.rs", 3, "unused variable: `unused`", "warning"}));
  EXPECT_EQ(r.diagnostics[1].file, "src/util.rs");
  EXPECT_EQ(r.diagnostics[1].line, 2u);
  EXPECT_EQ(r.diagnostics[1].kind, "warning");
}

TEST(CheckTools, Pytest) {
  // Debian's interpreter, which has Debian's pytest; a python earlier on
  // the PATH (a version manager's) may not.
  ScopedEnv env;
  env.set("PATH", "/usr/bin:/bin");
  ToolProject p;
  p.dir.write(
      "tests/test_math.py",
      "def test_add():\n    assert 1 + 1 == 2\n\n\ndef test_sub():\n    assert 3 - 1 < 0\n");
  p.dir.write("tests/test_ok.py", "def test_fine():\n    pass\n");
  CheckSpec spec = p.only("pytest");
  CheckResult r = run_check(p.dir.path(), spec);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "2 passed, 1 failed");
  EXPECT_EQ(r.passed_tests, Strings{"tests/test_ok.py"});
  EXPECT_EQ(r.failed_tests, Strings{"tests/test_math.py"});
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].line, 5u);
  EXPECT_EQ(r.diagnostics[0].message.rfind("test_sub: assert", 0), 0u) << r.diagnostics[0].message;

  // A module that cannot be imported is a failed test file (and stops the
  // run before the others).
  p.dir.write("tests/test_broken.py", "import no_such_module_here\n");
  CheckResult broken = run_check(p.dir.path(), spec);
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.failed_tests, Strings{"tests/test_broken.py"});
  EXPECT_EQ(broken.diagnostics[0],
            (Diagnostic{"tests/test_broken.py", 1,
                        "tests.test_broken: ModuleNotFoundError: No module named "
                        "'no_such_module_here'",
                        "test-failed"}));

  // Skipped tests are not passes; a fixture failing after its test failed
  // is not a second failure; a message is cut to its first line.
  fs::remove(p.dir.path() / "tests/test_broken.py");
  p.dir.write(
      "tests/test_math.py",
      "import pytest\n\n@pytest.mark.skip(reason='later')\ndef test_later():\n    pass\n\n"
      "@pytest.fixture\ndef res():\n    yield 1\n    raise RuntimeError('teardown broke')\n\n"
      "def test_res(res):\n    assert res == 2, 'first line\\nsecond line'\n");
  CheckResult mixed = run_check(p.dir.path(), spec);
  EXPECT_EQ(mixed.summary, "1 passed, 1 failed, 1 skipped");
  EXPECT_EQ(mixed.failed_tests, Strings{"tests/test_math.py"});
  ASSERT_EQ(mixed.diagnostics.size(), 1u);
  EXPECT_EQ(mixed.diagnostics[0],
            (Diagnostic{"tests/test_math.py", 12, "test_res: AssertionError: first line",
                        "test-failed"}));

  // No tests yet.
  fs::remove_all(p.dir.path() / "tests");
  p.dir.write("pytest.ini", "[pytest]\n");
  CheckResult none = run_check(p.dir.path(), spec);
  EXPECT_TRUE(none.ok) << none.error.value_or("");
  EXPECT_EQ(none.summary, "0 tests");
}

TEST(CheckTools, Vitest) {
  ToolProject p;
  p.link_node_modules();
  p.dir.write("package.json", R"({"type": "module", "devDependencies": {"vitest": "4.1.12"}})");
  p.dir.write("tests/math.test.ts",
              "import { expect, test } from 'vitest';\n\ntest('adds', () => {\n"
              "  expect(1 + 1).toBe(2);\n});\n\ntest('subtracts', () => {\n"
              "  expect(3 - 1).toBe(5);\n});\n");
  p.dir.write("tests/ok.test.ts",
              "import { expect, test } from 'vitest';\n\ntest('fine', () => {\n"
              "  expect(true).toBe(true);\n});\n");
  CheckResult r = run_check(p.dir.path(), p.only("vitest"));
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "2 passed, 1 failed");
  EXPECT_EQ(r.passed_tests, Strings{"tests/ok.test.ts"});
  EXPECT_EQ(r.failed_tests, Strings{"tests/math.test.ts"});
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].file, "tests/math.test.ts");
  EXPECT_EQ(r.diagnostics[0].message.rfind("subtracts: ", 0), 0u) << r.diagnostics[0].message;
  EXPECT_EQ(r.diagnostics[0].line, 7u) << "the failing test's line";

  // No tests yet.
  fs::remove_all(p.dir.path() / "tests");
  CheckResult none = run_check(p.dir.path(), p.only("vitest"));
  EXPECT_TRUE(none.ok) << none.error.value_or("");
  EXPECT_EQ(none.summary, "0 tests");

  // A configuration that throws: its own message, not a frame of its stack.
  p.dir.write(
      "vitest.config.js",
      "export default { get test() { throw new Error('config exploded: bad option'); } };\n");
  CheckResult thrown = run_check(p.dir.path(), p.only("vitest"));
  EXPECT_EQ(thrown.error, "Error: config exploded: bad option");
}

TEST(CheckTools, Jest) {
  ToolProject p;
  p.link_node_modules();
  // One worker: each of Jest's workers starts a runtime of its own, which
  // these three tiny files do not need.
  p.dir.write("package.json",
              R"({"devDependencies": {"jest": "30.5.2"}, "jest": {"maxWorkers": 1}})");
  p.dir.write("math.test.js",
              "test('adds', () => {\n  expect(1 + 1).toBe(2);\n});\n\n"
              "test('subtracts', () => {\n  expect(3 - 1).toBe(5);\n});\n");
  p.dir.write("broken.test.js", "const gone = require('./gone');\ntest('x', () => {});\n");
  p.dir.write("ok.test.js", "test('fine', () => {});\n");
  CheckResult r = run_check(p.dir.path(), p.only("jest"));
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.summary, "2 passed, 1 failed, 1 file failed to run");
  EXPECT_EQ(r.passed_tests, Strings{"ok.test.js"});
  Strings failed = r.failed_tests;
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (Strings{"broken.test.js", "math.test.js"}));
  std::sort(r.diagnostics.begin(), r.diagnostics.end(),
            [](const Diagnostic& a, const Diagnostic& b) { return a.file < b.file; });
  ASSERT_EQ(r.diagnostics.size(), 2u);
  EXPECT_EQ(r.diagnostics[0],
            (Diagnostic{"broken.test.js", 0, "Cannot find module './gone' from 'broken.test.js'",
                        "test-failed"}));
  EXPECT_EQ(r.diagnostics[1].line, 5u) << "the failing test's line";
  EXPECT_EQ(r.diagnostics[1].message.rfind("subtracts: ", 0), 0u) << r.diagnostics[1].message;

  // A test made by a helper of another file: Jest places it where the
  // helper calls test(), a line of the helper's file, not of this one.
  p.dir.write("helpers.js",
              "// one\n// two\n// three\n// four\nexports.equalCase = (name, a, b) => {\n"
              "  test(name, () => {\n    expect(a).toBe(b);\n  });\n};\n");
  p.dir.write("math.test.js",
              "const { equalCase } = require('./helpers');\n\nequalCase('one', 1, 1);\n"
              "equalCase('two', 2, 3);\n\ntest('three', () => {\n  expect(3).toBe(4);\n});\n");
  fs::remove(p.dir.path() / "broken.test.js");
  CheckResult helped = run_check(p.dir.path(), p.only("jest"));
  std::sort(helped.diagnostics.begin(), helped.diagnostics.end(),
            [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  ASSERT_EQ(helped.diagnostics.size(), 2u);
  EXPECT_EQ(helped.diagnostics[0].line, 0u) << "a place in helpers.js is no line of math.test.js";
  EXPECT_EQ(helped.diagnostics[0].message.rfind("two: ", 0), 0u);
  EXPECT_EQ(helped.diagnostics[1].line, 6u);

  // No tests yet.
  for (const char* f : {"math.test.js", "broken.test.js", "ok.test.js"})
    fs::remove(p.dir.path() / f);
  CheckResult none = run_check(p.dir.path(), p.only("jest"));
  EXPECT_TRUE(none.ok) << none.error.value_or("");
  EXPECT_EQ(none.summary, "0 tests");
}

}  // namespace
}  // namespace qv
