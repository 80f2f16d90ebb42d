#include <gtest/gtest.h>

#include "map/resolve.h"
#include "tests_common.h"

namespace qv {
namespace {

using K = ImportOutcome::Kind;

struct Expect {
  const char* spec;
  K kind;
  std::string target;   // file id or package name
  std::string message;  // "" for none
};

void check(const ResolveContext& ctx, const char* importer, const std::vector<Expect>& cases,
           ImportOutcome (*fn)(const ResolveContext&, std::string_view, const ParsedImport&),
           std::vector<std::string> names = {}) {
  for (const auto& c : cases) {
    ImportOutcome o = fn(ctx, importer, ParsedImport{c.spec, names, 1, {}, {}});
    EXPECT_EQ(o.kind, c.kind) << importer << " " << c.spec;
    if (c.kind == K::kResolved || c.kind == K::kPackage) {
      EXPECT_EQ(o.target, c.target) << c.spec;
    }
    EXPECT_EQ(o.message.value_or(""), c.message) << c.spec;
  }
}

TEST(ResolveJs, SpecifierTable) {
  // The project lies a folder below the temporary one, so that what its
  // imports reach above its root is in no one else's folder.
  TempDir tmp;
  const std::filesystem::path root = tmp.path() / "app";
  tmp.write("app/tsconfig.json", R"({
    // comments and trailing commas are fine
    "compilerOptions": {
      "baseUrl": "./src",
      "paths": { "@lib": ["lib/index.ts"], "@lib/*": ["./lib/*", "./other/*"], "@gone/*": ["./none/*"],
                 "@lib/x/*": ["./other/*"], },
    },
  })");
  tmp.write(
      "app/package.json",
      R"({"name": "app", "dependencies": {"react": "1"}, "devDependencies": {"@types/node": "1"}})");
  tmp.write("app/packages/ui/package.json",
            R"({"name": "@acme/ui", "peerDependencies": {"@scope/pkg": "1"}})");
  tmp.write("app/node_modules/hidden/package.json", R"({"name": "never-seen"})");
  auto ctx = build_resolve_context(
      root, {"src/app/main.ts", "src/app/util.ts", "src/lib/index.ts", "src/lib/deep.ts",
             "src/other/thing.ts", "src/a.svg", "src/a.ts", "src/top.ts", "main.ts"});
  ASSERT_EQ(ctx.base_url, "src");
  ASSERT_EQ(ctx.aliases.size(), 4u);
  EXPECT_TRUE(ctx.declared_packages.count("@acme/ui"));
  EXPECT_FALSE(ctx.declared_packages.count("never-seen"));

  check(ctx, "src/app/main.ts",
        {
            {"./util", K::kResolved, "src/app/util.ts", ""},
            {"./util.js?raw", K::kResolved, "src/app/util.ts", ""},
            {"../a.svg#icon", K::kResolved, "src/a.svg", ""},
            {"./icon.svg?url", K::kIgnored, "", ""},
            {"./missing", K::kBroken, "", "Cannot find './missing'"},
            {"../../../x", K::kBroken, "", "Cannot find '../../../x'"},
            {"/src/top", K::kResolved, "src/top.ts", ""},
            {"@lib", K::kResolved, "src/lib/index.ts", ""},
            // A key without "*" matches only itself; of the keys with "*"
            // the longest prefix wins, wherever it stands.
            {"@lib/deep", K::kResolved, "src/lib/deep.ts", ""},
            {"@lib/x/thing", K::kResolved, "src/other/thing.ts", ""},
            {"@gone/x", K::kBroken, "", "Alias '@gone/x' points to a missing file"},
            {"@gone/x.css", K::kIgnored, "", ""},
            {"other/thing", K::kResolved, "src/other/thing.ts", ""},
            {"react", K::kPackage, "react", ""},
            {"react-dom/client", K::kPackage, "react-dom",
             "'react-dom' is not listed in package.json"},
            {"node", K::kPackage, "node", ""},  // declared through @types/node
            {"@scope/pkg/sub", K::kPackage, "@scope/pkg", ""},
            {"@acme/ui", K::kPackage, "@acme/ui", ""},
            {"node:fs", K::kIgnored, "", ""},
            {"virtual:pwa", K::kIgnored, "", ""},
            {"https://x.dev/m.js", K::kIgnored, "", ""},
            {"a:b", K::kIgnored, "", ""},
            {"fs/promises", K::kIgnored, "", ""},
            {"@/anything", K::kIgnored, "", ""},
            {"#internal", K::kIgnored, "", ""},
            {"$app/x", K::kIgnored, "", ""},
            {"~/x", K::kIgnored, "", ""},
        },
        resolve_js);
  check(ctx, "main.ts", {{"./missing", K::kBroken, "", "Cannot find './missing'"}}, resolve_js);
}

// Packages kept inside a dependency folder (a repository that tracks its
// node_modules) declare their own dependencies: each file answers to the
// nearest package.json of its package, not to the project's.
TEST(ResolveJs, VendoredPackageAnswersToItsOwnManifest) {
  TempDir root;
  root.write("package.json", R"({"name": "cli", "dependencies": {"semver": "1"}})");
  root.write("node_modules/@scope/agent/package.json",
             R"({"name": "@scope/agent", "dependencies": {"agent-base": "1"},
                 "peerDependencies": {"lru-cache": "1"}, "devDependencies": {"@types/ws": "1"}})");
  root.write("node_modules/@scope/agent/lib/package.json", R"({"type": "commonjs"})");
  root.write("node_modules/a/node_modules/b/package.json", R"({"name": "b"})");
  auto ctx = build_resolve_context(
      root.path(), {"lib/cli.js", "node_modules/@scope/agent/lib/index.js",
                    "node_modules/a/node_modules/b/x.js", "node_modules/loose/x.js"});
  check(ctx, "node_modules/@scope/agent/lib/index.js",
        {
            {"agent-base", K::kPackage, "agent-base", ""},
            {"lru-cache/sub", K::kPackage, "lru-cache", ""},
            {"ws", K::kPackage, "ws", ""},
            {"semver", K::kPackage, "semver", "'semver' is not listed in package.json"},
        },
        resolve_js);
  // The nearest manifest wins over one further up.
  check(ctx, "node_modules/a/node_modules/b/x.js",
        {{"agent-base", K::kPackage, "agent-base", "'agent-base' is not listed in package.json"}},
        resolve_js);
  // Without a manifest of its own a file answers to the project's.
  check(ctx, "node_modules/loose/x.js",
        {{"semver", K::kPackage, "semver", ""},
         {"agent-base", K::kPackage, "agent-base", "'agent-base' is not listed in package.json"}},
        resolve_js);
  check(ctx, "lib/cli.js",
        {{"agent-base", K::kPackage, "agent-base", "'agent-base' is not listed in package.json"}},
        resolve_js);
}

TEST(ResolveJs, ConfigurationChoice) {
  TempDir root;
  // Neither baseUrl nor paths: passed over for the next candidate.
  root.write("tsconfig.json", R"({"compilerOptions": {"strict": true}})");
  root.write("jsconfig.json", R"({"compilerOptions": {"baseUrl": "../.."}})");
  auto ctx = build_resolve_context(root.path(), {"lib/x.js"});
  EXPECT_EQ(ctx.base_url, "");
  EXPECT_TRUE(ctx.aliases.empty());
  // No package.json anywhere: every bare package counts as declared.
  check(ctx, "a.js",
        {{"lib/x", K::kResolved, "lib/x.js", ""}, {"left-pad", K::kPackage, "left-pad", ""}},
        resolve_js);
}

// A declaration file beside a script is the type of what runs, not what
// runs: require('.') in tree-sitter-typescript's bindings/node/tsx.js loads
// index.js, while TypeScript reads index.d.ts for the same import.
TEST(ResolveJs, AScriptLoadsTheScriptBesideADeclarationFile) {
  TempDir root;
  auto ctx =
      build_resolve_context(root.path(), {"bindings/node/index.js", "bindings/node/index.d.ts",
                                          "bindings/node/tsx.js", "lib/util.cjs", "lib/util.d.cts",
                                          "lib/types.d.ts", "lib/shape.ts", "lib/shape.d.ts"});
  for (const char* script : {"bindings/node/tsx.js", "bindings/node/x.mjs", "bindings/node/x.jsx",
                             "bindings/node/x.cjs"})
    check(ctx, script,
          {
              {".", K::kResolved, "bindings/node/index.js", ""},
              {"./index", K::kResolved, "bindings/node/index.js", ""},
              {"../../lib/util", K::kResolved, "lib/util.cjs", ""},
              // Without a script beside it the declaration file still answers.
              {"../../lib/types", K::kResolved, "lib/types.d.ts", ""},
              // A source the project compiles goes first, as before.
              {"../../lib/shape", K::kResolved, "lib/shape.ts", ""},
          },
          resolve_js);
  for (const char* typed : {"bindings/node/x.ts", "bindings/node/x.tsx"})
    check(ctx, typed,
          {{".", K::kResolved, "bindings/node/index.d.ts", ""},
           {"../../lib/types", K::kResolved, "lib/types.d.ts", ""}},
          resolve_js);
}

// A script the map leaves out (typescript's 9 MB typescript.js is over the
// size the map reads) is still what a script beside it loads: the import is
// of that file outside the map, not of the declaration file beside it.
TEST(ResolveJs, AScriptLoadsAnUnmappedScriptRatherThanItsDeclaration) {
  TempDir root;
  for (const char* file : {"lib/big.js", "lib/big.d.ts", "lib/server.js"}) root.write(file, "\n");
  auto ctx = build_resolve_context(root.path(), {"lib/big.d.ts", "lib/server.js"});
  check(ctx, "lib/server.js",
        {{"./big.js", K::kPackage, "lib/big.js", ""}, {"./big", K::kPackage, "lib/big.js", ""}},
        resolve_js);
  check(ctx, "lib/x.ts", {{"./big.js", K::kResolved, "lib/big.d.ts", ""}}, resolve_js);
}

// A .js name in TypeScript means the TypeScript file it is compiled from or
// declared by: zod's published v4/core/errors.d.ts imports "./util.js" for
// the types of util.d.ts; a script of that name loads the script.
TEST(ResolveJs, TypeScriptReadsTheTypesOfAScriptsName) {
  TempDir root;
  auto ctx = build_resolve_context(
      root.path(), {"core/util.js", "core/util.d.ts", "core/errors.d.ts", "core/errors.js",
                    "src/a.ts", "src/a.js", "src/b.tsx", "src/b.jsx", "src/c.mts", "src/c.mjs",
                    "src/d.d.cts", "src/d.cjs", "src/only.js"});
  check(ctx, "core/errors.d.ts",
        {{"./util.js", K::kResolved, "core/util.d.ts", ""},
         {"../src/only.js", K::kResolved, "src/only.js", ""}},
        resolve_js);
  for (const char* typed : {"src/x.ts", "src/x.tsx", "src/x.mts", "src/x.cts"})
    check(ctx, typed,
          {
              {"./a.js", K::kResolved, "src/a.ts", ""},
              {"./b.jsx", K::kResolved, "src/b.tsx", ""},
              {"./b.js", K::kResolved, "src/b.tsx", ""},
              {"./c.mjs", K::kResolved, "src/c.mts", ""},
              {"./d.cjs", K::kResolved, "src/d.d.cts", ""},
              {"./only.js", K::kResolved, "src/only.js", ""},
          },
          resolve_js);
  check(ctx, "core/errors.js", {{"./util.js", K::kResolved, "core/util.js", ""}}, resolve_js);
  check(ctx, "src/x.js",
        {{"./a.js", K::kResolved, "src/a.js", ""}, {"./c.mjs", K::kResolved, "src/c.mjs", ""}},
        resolve_js);
}

// The project's own package by its name: TypeScript reads its "types", a
// script loads its "module" or "main". xterm's sources import the package
// for its public interfaces, which live in typings/xterm.d.ts, not in the
// bundle lib/xterm.mjs built from them.
TEST(ResolveJs, TheProjectsOwnPackageGivesTypeScriptItsTypes) {
  TempDir root;
  root.write("package.json", R"({"name": "@xterm/xterm", "main": "lib/xterm.js",
    "module": "lib/xterm.mjs", "types": "typings/xterm.d.ts"})");
  auto ctx = build_resolve_context(
      root.path(), {"lib/xterm.js", "lib/xterm.mjs", "typings/xterm.d.ts", "src/common/Types.ts",
                    "src/browser/View.tsx", "demo/client.js"});
  for (const char* typed : {"src/common/Types.ts", "src/browser/View.tsx"})
    check(ctx, typed, {{"@xterm/xterm", K::kResolved, "typings/xterm.d.ts", ""}}, resolve_js);
  check(ctx, "demo/client.js", {{"@xterm/xterm", K::kResolved, "lib/xterm.mjs", ""}}, resolve_js);
}

TEST(ResolvePython, ImportTable) {
  TempDir root;
  root.write("src/keep", "");
  auto ctx = build_resolve_context(
      root.path(), {"app/__init__.py", "app/models.py", "app/api/v1/views.py", "app/api/helpers.py",
                    "src/tool.py", "ns/mod.py", "top.py"});
  ASSERT_EQ(ctx.python_roots, (std::vector<std::string>{"", "src"}));
  check(ctx, "app/api/v1/views.py",
        {
            {"os.path", K::kPackage, "os", ""},
            {"app.models", K::kResolved, "app/models.py", ""},
            {"app.nothing", K::kBroken, "", "No module 'app.nothing'"},
            {"tool", K::kResolved, "src/tool.py", ""},
            {"..helpers", K::kResolved, "app/api/helpers.py", ""},
            {"...models", K::kResolved, "app/models.py", ""},
            {"..gone", K::kBroken, "", "No module '..gone'"},
        },
        resolve_python);
  // from . import name: the name as a module, then the package itself.
  check(ctx, "app/models.py", {{".", K::kResolved, "app/__init__.py", ""}}, resolve_python,
        {"nothing"});
  check(ctx, "app/api/helpers.py", {{"..", K::kResolved, "app/models.py", ""}}, resolve_python,
        {"models"});
  check(ctx, "top.py", {{".", K::kIgnored, "", ""}}, resolve_python, {"x"});
  check(ctx, "ns/sub/a.py", {{"..", K::kIgnored, "", ""}}, resolve_python,
        {"x"});  // folder without init
  check(ctx, "empty/sub/x.py", {{"..", K::kBroken, "", "No module '..'"}}, resolve_python, {"y"});
}

// `from pkg import mod` loads the module pkg/mod.py, as `import pkg.mod`
// does: its file is what the import links, not only the package's init.
TEST(ResolvePython, FromAPackageImportingAModuleLinksTheModule) {
  TempDir root;
  auto ctx =
      build_resolve_context(root.path(), {"pkg/__init__.py", "pkg/utils.py", "pkg/sub/__init__.py",
                                          "pkg/sub/deep.py", "pkg/sub/stub.pyi", "app.py"});
  check(ctx, "app.py", {{"pkg", K::kResolved, "pkg/utils.py", ""}}, resolve_python, {"utils"});
  check(ctx, "app.py", {{"pkg", K::kResolved, "pkg/__init__.py", ""}}, resolve_python, {"helper"});
  check(ctx, "app.py", {{"pkg.sub", K::kResolved, "pkg/sub/deep.py", ""}}, resolve_python,
        {"deep", "stub"});
  check(ctx, "app.py", {{"pkg.sub", K::kResolved, "pkg/sub/stub.pyi", ""}}, resolve_python,
        {"stub"});
  check(ctx, "pkg/utils.py", {{".sub", K::kResolved, "pkg/sub/deep.py", ""}}, resolve_python,
        {"deep"});
  check(ctx, "app.py", {{"pkg.utils", K::kResolved, "pkg/utils.py", ""}}, resolve_python,
        {"helper"});
}

// `from pkg import NAME, mod` (urllib3's `from .util import SKIP_HEADER,
// connection`) takes NAME from the package's init: moving the one link to
// the module would lose that real dependency, which the init's own import
// of the module does not make up for.
TEST(ResolvePython, FromAPackageImportingANameOfItsInitKeepsTheInit) {
  TempDir root;
  auto ctx =
      build_resolve_context(root.path(), {"pkg/__init__.py", "pkg/sub/__init__.py",
                                          "pkg/sub/deep.py", "pkg/sub/connection.py", "app.py"});
  check(ctx, "app.py", {{"pkg.sub", K::kResolved, "pkg/sub/__init__.py", ""}}, resolve_python,
        {"Thing", "deep"});
  check(ctx, "app.py", {{"pkg.sub", K::kResolved, "pkg/sub/__init__.py", ""}}, resolve_python,
        {"deep", "Thing"});
  check(ctx, "pkg/__init__.py", {{".sub", K::kResolved, "pkg/sub/__init__.py", ""}}, resolve_python,
        {"SKIP_HEADER", "SKIPPABLE_HEADERS", "connection"});
}

// An import the code guards with an ImportError handler is no broken one
// when its module is missing; found, it links as any other.
TEST(ResolvePython, AGuardedImportThatIsMissingIsNotBroken) {
  TempDir root;
  auto ctx = build_resolve_context(root.path(), {"app/__init__.py", "app/native.py"});
  ParsedImport speedups{"._speedups", {"escape"}, 2, {}, {}};
  speedups.optional = true;
  EXPECT_EQ(resolve_python(ctx, "app/__init__.py", speedups).kind, K::kIgnored);
  speedups.optional = false;
  EXPECT_EQ(resolve_python(ctx, "app/__init__.py", speedups).kind, K::kBroken);
  ParsedImport native{".native", {"escape"}, 4, {}, {}};
  native.optional = true;
  const ImportOutcome found = resolve_python(ctx, "app/__init__.py", native);
  EXPECT_EQ(found.kind, K::kResolved);
  EXPECT_EQ(found.target, "app/native.py");
  ParsedImport project{"app.gone", {}, 6, {}, {}};
  project.optional = true;
  EXPECT_EQ(resolve_python(ctx, "app/__init__.py", project).kind, K::kIgnored);
}

// A package whose init puts an importer on sys.meta_path makes submodules
// that are no files (six.moves, setuptools.extern): an import of one ends at
// the package; without the hook it is broken.
TEST(ResolvePython, APackageWithAnImportHookMakesItsOwnSubmodules) {
  TempDir root;
  auto ctx =
      build_resolve_context(root.path(), {"six/__init__.py", "tool/__init__.py",
                                          "tool/extern/__init__.py", "tool/_entry.py", "app.py"});
  check(ctx, "app.py",
        {{"six.moves.urllib.parse", K::kBroken, "", "No module 'six.moves.urllib.parse'"}},
        resolve_python);
  ctx.python_import_hooks = {"six/__init__.py", "tool/extern/__init__.py"};
  check(ctx, "app.py",
        {
            {"six.moves.urllib.parse", K::kResolved, "six/__init__.py", ""},
            {"six", K::kResolved, "six/__init__.py", ""},
            {"tool.gone", K::kBroken, "", "No module 'tool.gone'"},
        },
        resolve_python);
  check(ctx, "tool/_entry.py",
        {{".extern.jaraco.text", K::kResolved, "tool/extern/__init__.py", ""}}, resolve_python);
}

// A module inside package `pkg` that imports `pkg.x` gets its own package's
// x, whichever other `pkg` the project holds: its package is the one already
// loaded. Stub packages (typeshed's, shipped inside tools) mark their
// folders with __init__.pyi.
TEST(ResolvePython, AnImportOfTheImportersOwnPackageStaysInIt) {
  TempDir root;
  auto ctx = build_resolve_context(
      root.path(),
      {"networkx/__init__.py", "networkx/linalg/__init__.py", "networkx/linalg/spectrum.py",
       "stubs/networkx/networkx/__init__.pyi", "stubs/networkx/networkx/_typing.pyi",
       "stubs/networkx/networkx/linalg/__init__.pyi", "stubs/networkx/networkx/linalg/spectrum.pyi",
       "build/lib/networkx/__init__.py", "build/lib/networkx/linalg/__init__.py",
       "build/lib/networkx/linalg/spectrum.py", "build/lib/networkx/extra.py"});
  check(ctx, "stubs/networkx/networkx/linalg/spectrum.pyi",
        {
            {"networkx._typing", K::kResolved, "stubs/networkx/networkx/_typing.pyi", ""},
            {"networkx", K::kResolved, "stubs/networkx/networkx/__init__.pyi", ""},
            {"networkx.gone", K::kBroken, "", "No module 'networkx.gone'"},
        },
        resolve_python);
  check(ctx, "build/lib/networkx/linalg/spectrum.py",
        {{"networkx.extra", K::kResolved, "build/lib/networkx/extra.py", ""}}, resolve_python);
  // The project's own copy answers for itself, as before.
  check(ctx, "networkx/linalg/spectrum.py",
        {
            {"networkx.linalg", K::kResolved, "networkx/linalg/__init__.py", ""},
            {"networkx.extra", K::kBroken, "", "No module 'networkx.extra'"},
        },
        resolve_python);
}

// A top folder that is itself a package (a copy of the standard library's
// email package opened as the project) is imported by its own name: its
// files import each other as `from email import utils`.
TEST(ResolvePython, ATopFolderThatIsAPackageAnswersToItsOwnName) {
  TempDir tmp;
  const std::vector<std::string> files = {
      "__init__.py",      "utils.py",     "errors.py",   "_header_value_parser.py",
      "mime/__init__.py", "mime/base.py", "mime/text.py"};
  auto email = build_resolve_context(tmp.path() / "email", {files.begin(), files.end()});
  check(email, "_header_value_parser.py",
        {{"email", K::kResolved, "utils.py", ""}, {"email.utils", K::kResolved, "utils.py", ""}},
        resolve_python, {"utils"});
  check(email, "mime/text.py",
        {
            {"email", K::kResolved, "__init__.py", ""},
            {"email.mime.base", K::kResolved, "mime/base.py", ""},
            {"email.errors", K::kResolved, "errors.py", ""},
        },
        resolve_python);
  // The package holds no such module, so the import is missing, not of an
  // outside package named email (_pytest.code in _pytest, pip._vendor.rich.
  // markdown in Debian's pip); a compiled module on disk is there.
  tmp.write("email/_speedups.cpython-311-x86_64-linux-gnu.so", "");
  check(email, "mime/text.py",
        {
            {"email.missing", K::kBroken, "", "No module 'email.missing'"},
            {"email.mime.missing", K::kBroken, "", "No module 'email.mime.missing'"},
            {"email._speedups", K::kPackage, "_speedups.cpython-311-x86_64-linux-gnu.so", ""},
        },
        resolve_python);
  // Under another name the folder is not what `email` loads.
  auto other = build_resolve_context(tmp.path() / "mail/", {files.begin(), files.end()});
  check(other, "_header_value_parser.py", {{"email", K::kPackage, "email", ""}}, resolve_python,
        {"utils"});
}

// Nor is such a top folder an import root for its own modules: the folder
// above it is on sys.path, so `import subprocess` in the asyncio package is
// the standard library's, not asyncio/subprocess.py beside it. A top folder
// of scripts (no init file) is their import root.
TEST(ResolvePython, ATopFolderThatIsAPackageIsNoImportRootOfItsModules) {
  TempDir tmp;
  const std::vector<std::string> files = {"__init__.py", "events.py",       "subprocess.py",
                                          "data/x.py",   "sub/__init__.py", "sub/helper.py"};
  auto asyncio = build_resolve_context(tmp.path() / "asyncio", {files.begin(), files.end()});
  for (const char* importer : {"events.py", "sub/helper.py"})
    check(asyncio, importer,
          {
              {"subprocess", K::kPackage, "subprocess", ""},
              {"events", K::kPackage, "events", ""},
              {"data", K::kPackage, "data", ""},
              {"asyncio.subprocess", K::kResolved, "subprocess.py", ""},
          },
          resolve_python);
  check(asyncio, "events.py", {{".subprocess", K::kResolved, "subprocess.py", ""}}, resolve_python);
  check(asyncio, "sub/helper.py", {{"..subprocess", K::kResolved, "subprocess.py", ""}},
        resolve_python);
  const std::vector<std::string> scripts = {"main.py", "subprocess.py"};
  auto app = build_resolve_context(tmp.path() / "app", {scripts.begin(), scripts.end()});
  check(app, "main.py", {{"subprocess", K::kResolved, "subprocess.py", ""}}, resolve_python);
}

// A stub file is read by type checkers, which take a module's stub before
// its source: attrs' __init__.pyi imports the stubs beside the sources.
TEST(ResolvePython, AStubImportsTheStubsOfModules) {
  TempDir tmp;
  const std::vector<std::string> files = {
      "attr/__init__.py", "attr/__init__.pyi",    "attr/converters.py",    "attr/converters.pyi",
      "attr/_make.py",    "attr/sub/__init__.py", "attr/sub/__init__.pyi", "app.py"};
  auto ctx = build_resolve_context(tmp.path() / "proj", {files.begin(), files.end()});
  check(ctx, "attr/__init__.pyi",
        {
            {".converters", K::kResolved, "attr/converters.pyi", ""},
            {"attr.converters", K::kResolved, "attr/converters.pyi", ""},
            {".sub", K::kResolved, "attr/sub/__init__.pyi", ""},
            // A module without a stub is read from its source.
            {"._make", K::kResolved, "attr/_make.py", ""},
        },
        resolve_python);
  check(ctx, "app.py",
        {{"attr.converters", K::kResolved, "attr/converters.py", ""},
         {"attr", K::kResolved, "attr/__init__.py", ""}},
        resolve_python);
}

TEST(ResolveRust, ImportTable) {
  TempDir root;
  root.write("Cargo.toml", "[package]\n");
  root.write("tools/Cargo.toml", "[package]\n");
  auto ctx = build_resolve_context(
      root.path(), {"src/main.rs", "src/net/mod.rs", "src/net/http.rs", "src/util.rs", "build.rs",
                    "tools/src/lib.rs", "tools/src/main/x.rs"});
  EXPECT_TRUE(has_rust_module(ctx, "", "net::http"));
  EXPECT_TRUE(has_rust_module(ctx, "tools", ""));
  EXPECT_TRUE(has_rust_module(ctx, "tools", "main::x"));
  check(ctx, "src/main.rs",
        {
            {"mod:net", K::kResolved, "src/net/mod.rs", ""},
            {"mod:gone", K::kBroken, "", "File for `mod gone;` not found"},
            {"use:std::io", K::kIgnored, "", ""},
            {"use:serde::Deserialize", K::kPackage, "serde", ""},
            {"use:crate::net::http::Client", K::kResolved, "src/net/http.rs", ""},
            {"use:crate::Thing", K::kIgnored, "", ""},  // falls back to the root module: itself
            {"use:util::helper", K::kResolved, "src/util.rs", ""},
            {"use:net::http", K::kResolved, "src/net/http.rs", ""},
            {"extern:x", K::kIgnored, "", ""},
        },
        resolve_rust);
  check(ctx, "src/net/http.rs",
        {
            {"use:super::super::util::f", K::kResolved, "src/util.rs", ""},
            {"use:super::Thing", K::kResolved, "src/net/mod.rs", ""},
            {"use:self::Inner", K::kIgnored, "", ""},
            {"use:crate::Thing", K::kResolved, "src/main.rs", ""},
        },
        resolve_rust);
  check(ctx, "src/net/mod.rs", {{"use:http::Client", K::kResolved, "src/net/http.rs", ""}},
        resolve_rust);
  check(ctx, "build.rs", {{"use:crate::x", K::kIgnored, "", ""}}, resolve_rust);
}

// An integration test, an example or a bench is a crate of its own that
// reaches the library by the crate's name; what else it names stays out of
// the map, as before.
TEST(ResolveRust, FilesOutsideSrcReachTheLibraryByItsName) {
  TempDir root;
  root.write("Cargo.toml", "[package]\nname = \"my-lib\"\n");
  auto ctx =
      build_resolve_context(root.path(), {"src/lib.rs", "src/punctuated.rs", "tests/test_it.rs",
                                          "tests/common/mod.rs", "examples/demo.rs"});
  check(ctx, "tests/test_it.rs",
        {
            {"mod:common", K::kResolved, "tests/common/mod.rs", ""},
            {"use:my_lib::punctuated::Punctuated", K::kResolved, "src/punctuated.rs", ""},
            {"use:my_lib::Thing", K::kResolved, "src/lib.rs", ""},
            {"use:proc_macro2::Span", K::kIgnored, "", ""},
            {"use:common::helper", K::kIgnored, "", ""},
            {"use:crate::x", K::kIgnored, "", ""},
        },
        resolve_rust);
  check(ctx, "examples/demo.rs",
        {{"use:my_lib::punctuated", K::kResolved, "src/punctuated.rs", ""}}, resolve_rust);
}

}  // namespace
}  // namespace qv
