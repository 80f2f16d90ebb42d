// Import forms of real projects, each in a small project of its own: the
// targets of one file's imports after a whole map build.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "map/build.h"
#include "tests_common.h"

namespace qv {
namespace {

// One small project and the edges expected from one of its files. Other files may hold imports as
// well, but their edges are not compared.
struct ResolveCase {
  const char* what;
  // Text by path relative to the project's root. The map sorts its keys, so files are written in
  // path order, not in the order a case lists them.
  std::map<std::string, std::string> files;
  // Compared with an edge's source as a whole string, so it must be the plain relative path, such
  // as "src/lib.rs". A misspelt one matches no edge and yields an empty list.
  const char* importer;
  std::vector<std::string> targets;  // in import order, with edge status
};

// Joins target and status with a space, so an edge to "src/net.rs" with status "ok" becomes
// "src/net.rs ok". The edges keep the order they have in the map and the lists are compared whole,
// so an extra, a missing or a swapped edge fails the test.
std::vector<std::string> targets_of(const ProjectMap& m, const std::string& importer) {
  std::vector<std::string> out;
  for (const auto& e : m.edges)
    if (e.source == importer) out.push_back(e.target + " " + e.status);
  return out;
}

// Builds each case in a temporary folder and with a parse cache of its own. Many cases reuse paths
// such as src/lib.rs or src/main.ts with different text, and nothing parsed for one may reach the
// next.
void run(const std::vector<ResolveCase>& fixtures) {
  for (const ResolveCase& f : fixtures) {
    TempDir d;
    for (const auto& [rel, text] : f.files) d.write(rel, text);
    ParseCache cache;
    ProjectMap m = build_project_map(d.path(), 1000, cache);
    // EXPECT rather than ASSERT, so a failing case is reported by its name and the cases after it
    // still run.
    EXPECT_EQ(targets_of(m, f.importer), f.targets) << f.what;
  }
}

// An inline module adds a folder to the path of the modules inside it. In the crate root, outer
// holding inner leads to src/outer/inner.rs; in src/net.rs, which is no root, the file's own name
// comes first, so a, b and c lead to src/net/a/b/c/mod.rs. A path attribute on an inline module
// replaces that folder: with "th" on thread, local is src/th/tls.rs through its own attribute, and
// other, which has none, is still looked up in src/th.
TEST(ResolveFixtures, Rust) {
  // The package name has a hyphen, but Rust code writes the crate as demo_app. The binary in
  // src/bin therefore reaches src/net.rs by "use demo_app::net::Client", while its own "mod
  // helper" is looked up beside it in src/bin.
  const std::string cargo = "[package]\nname = \"demo-app\"\n";
  // A use goes as deep as modules go: mycore::types::Id ends at types.rs, but mycore::Thing names
  // no module and ends at the crate's lib.rs. The name mycore comes from the [lib] table, not from
  // the package name my-core. Where two cfg_attr lines offer a path for sys, only sys/windows.rs
  // exists, so that one is taken. The path "../gen_helper.rs" inside gen starts from src/gen and
  // so means src/gen_helper.rs, yet super in that file is still gen, which leads to
  // src/gen/visit.rs.
  run({
      {"mod inside an inline module",
       {{"Cargo.toml", cargo},
        {"src/lib.rs", "mod outer {\n    mod inner;\n}\n"},
        {"src/outer/inner.rs", ""}},
       "src/lib.rs",
       {"src/outer/inner.rs ok"}},
      {"inline module in a non-root file",
       {{"Cargo.toml", cargo},
        {"src/lib.rs", "mod net;\n"},
        {"src/net.rs", "pub mod a {\n    pub mod b {\n        mod c;\n    }\n}\n"},
        {"src/net/a/b/c/mod.rs", ""}},
       "src/net.rs",
       {"src/net/a/b/c/mod.rs ok"}},
      {"raw identifier",
       {{"Cargo.toml", cargo}, {"src/lib.rs", "mod r#type;\n"}, {"src/type.rs", ""}},
       "src/lib.rs",
       {"src/type.rs ok"}},
      {"path attribute, also on an inline module",
       {{"Cargo.toml", cargo},
        {"src/lib.rs",
         "#[path = \"sys/unix.rs\"]\nmod imp;\n#[path = \"th\"]\nmod thread {\n"
         "    #[path = \"tls.rs\"]\n    mod local;\n    mod other;\n}\n"},
        {"src/sys/unix.rs", ""},
        {"src/th/tls.rs", ""},
        {"src/th/other.rs", ""}},
       "src/lib.rs",
       {"src/sys/unix.rs ok", "src/th/tls.rs ok", "src/th/other.rs ok"}},
      {"binary beside the library",
       {{"Cargo.toml", cargo},
        {"src/lib.rs", "pub mod net;\n"},
        {"src/net.rs", ""},
        {"src/bin/tool.rs", "mod helper;\nuse demo_app::net::Client;\n"},
        {"src/bin/helper.rs", ""}},
       "src/bin/tool.rs",
       {"src/bin/helper.rs ok", "src/net.rs ok"}},
      {"workspace member by crate name",
       {{"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n"},
        {"crates/core/Cargo.toml", "[package]\nname = \"my-core\"\n[lib]\nname = \"mycore\"\n"},
        {"crates/core/src/lib.rs", "pub mod types;\n"},
        {"crates/core/src/types.rs", ""},
        {"crates/cli/Cargo.toml", "[package]\nname = \"my-cli\"\n"},
        {"crates/cli/src/main.rs", "use mycore::types::Id;\nuse mycore::Thing;\nuse serde::X;\n"}},
       "crates/cli/src/main.rs",
       {"crates/core/src/types.rs ok", "crates/core/src/lib.rs ok", "pkg:serde ok"}},
      {"a workspace member re-exported whole, and a module below its root",
       {{"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n"},
        {"crates/core/Cargo.toml", "[package]\nname = \"core-types\"\n"},
        {"crates/core/src/lib.rs", "pub mod id;\n"},
        {"crates/core/src/id/raw.rs", ""},
        {"crates/core/src/id.rs", "pub mod raw;\n"},
        {"crates/app/Cargo.toml", "[package]\nname = \"app\"\n"},
        {"crates/app/src/lib.rs", "pub use core_types;\nuse core_types::id::raw::Bits;\n"}},
       "crates/app/src/lib.rs",
       {"crates/core/src/lib.rs ok", "crates/core/src/id/raw.rs ok"}},
      {"a module whose file a cfg_attr picks",
       {{"Cargo.toml", cargo},
        {"src/lib.rs",
         "#[cfg_attr(unix, path = \"sys/unix.rs\")]\n"
         "#[cfg_attr(windows, path = \"sys/windows.rs\")]\nmod sys;\n"
         "#[cfg_attr(all(target_arch = \"x86\", not(feature = \"a,b\")), path = \"x86.rs\")]\n"
         "mod arch;\n"},
        {"src/sys/windows.rs", ""},
        {"src/x86.rs", ""}},
       "src/lib.rs",
       {"src/sys/windows.rs ok", "src/x86.rs ok"}},
      // proc-macro2's `#[path = "wrapper.rs"] mod imp;` and syn's `mod gen {
      // #[path = "../gen_helper.rs"] mod helper; }`: a use of the module
      // reaches the file its #[path] names, not the crate's root.
      {"use of modules whose files a path attribute names",
       {{"Cargo.toml", cargo},
        {"src/lib.rs",
         "#[path = \"wrapper.rs\"]\nmod imp;\nmod fallback;\nmod gen {\n"
         "    #[path = \"../gen_helper.rs\"]\n    mod helper;\n    pub mod visit;\n}\n"},
        {"src/wrapper.rs", ""},
        {"src/gen_helper.rs", "use super::visit::Visit;\n"},
        {"src/gen/visit.rs", ""},
        {"src/fallback.rs", "use crate::imp::Literal;\nuse crate::gen::helper::visit;\n"}},
       "src/fallback.rs",
       {"src/wrapper.rs ok", "src/gen_helper.rs ok"}},
      {"super in a file that a path attribute places",
       {{"Cargo.toml", cargo},
        {"src/lib.rs",
         "mod gen {\n    #[path = \"../gen_helper.rs\"]\n    mod helper;\n    pub mod visit;\n}\n"},
        {"src/gen_helper.rs", "use super::visit::Visit;\n"},
        {"src/gen/visit.rs", ""}},
       "src/gen_helper.rs",
       {"src/gen/visit.rs ok"}},
  });
}

// The statuses tell apart what an import can end at. A mapped file is named by its path and is ok.
// A package is "pkg:" and its name, with risk where no package.json lists it, as for react in the
// first case. A file on disk but outside the map is "pkg:" and its path. A module found nowhere is
// "missing:", the importer's folder, a bar and the import as written, with status broken, as in
// "missing:src|gone-lib broken". Some imports leave no edge: Node's own modules, the assets in the
// last case, and "#dep", which leads to a package.
TEST(ResolveFixtures, JavaScriptAndTypeScript) {
  run({
      {"npm workspace package by name, exports to sources",
       {{"package.json", R"({"name": "mono", "workspaces": ["packages/*"]})"},
        {"packages/ui/package.json",
         R"({"name": "@mono/ui", "exports": {".": {"types": "./dist/index.d.ts",
             "import": "./dist/index.js"}, "./button": "./src/button.tsx"}})"},
        {"packages/ui/src/index.ts", ""},
        {"packages/ui/src/button.tsx", ""},
        {"packages/app/package.json",
         R"({"name": "app", "dependencies": {"@mono/ui": "workspace:*"}})"},
        {"packages/app/main.ts",
         "import { ui } from '@mono/ui';\n"
         "import { B } from '@mono/ui/button';\n"
         "import React from 'react';\n"}},
       "packages/app/main.ts",
       {"packages/ui/src/index.ts ok", "packages/ui/src/button.tsx ok", "pkg:react risk"}},
      {"main field, and the project importing itself by name",
       {{"package.json", R"({"name": "self", "main": "lib/entry.js"})"},
        {"lib/entry.js", ""},
        {"src/util.js", ""},
        {"test/a.test.js", "import x from 'self';\nimport u from 'self/src/util';\n"}},
       "test/a.test.js",
       {"lib/entry.js ok", "src/util.js ok"}},
      {"TypeScript names its sources by their compiled names",
       {{"src/a.ts", "import { b } from './b.js';\nimport { c } from './c.js';\n"},
        {"src/b.tsx", ""},
        {"src/c.d.ts", ""}},
       "src/a.ts",
       {"src/b.tsx ok", "src/c.d.ts ok"}},
      {"package.json imports",
       {{"package.json", R"({"name": "x", "imports": {"#db": "./src/db/index.ts",
             "#utils/*": {"node": "./src/utils/*.ts"}, "#dep": "some-package"}})"},
        {"src/db/index.ts", ""},
        {"src/utils/time.ts", ""},
        {"src/main.ts",
         "import db from '#db';\n"
         "import t from '#utils/time';\n"
         "import d from '#dep';\n"}},
       "src/main.ts",
       {"src/db/index.ts ok", "src/utils/time.ts ok"}},
      // The inherited baseUrl (the base file's folder) anchors the paths.
      {"nearest tsconfig with extends",
       {{"tsconfig.json", R"({"compilerOptions": {"paths": {"@root/*": ["./shared/*"]}}})"},
        {"tsconfig.base.json", R"({"compilerOptions": {"baseUrl": "."}})"},
        {"apps/web/tsconfig.json", R"({"extends": "../../tsconfig.base",
             "compilerOptions": {"paths": {"@/*": ["apps/web/src/*"]}}})"},
        {"apps/web/src/page.ts", "import a from '@/ui';\nimport b from 'libs/x';\n"},
        {"apps/web/src/ui.ts", ""},
        {"libs/x.ts", ""},
        {"shared/y.ts", ""}},
       "apps/web/src/page.ts",
       {"apps/web/src/ui.ts ok", "libs/x.ts ok"}},
      // Vite's React template as one app of a monorepo: its tsconfig.json
      // only references tsconfig.app.json, which holds the paths.
      {"a nested tsconfig.json with references and tsconfig.app.json",
       {{"package.json", R"({"name": "mono", "workspaces": ["apps/*"]})"},
        {"apps/web/package.json", R"({"name": "web", "dependencies": {"react": "^19"}})"},
        {"apps/web/tsconfig.json", R"({"files": [], "references": [
             {"path": "./tsconfig.app.json"}, {"path": "./tsconfig.node.json"}]})"},
        {"apps/web/tsconfig.app.json", R"({"compilerOptions": {"jsx": "react-jsx",
             /* Aliases */ "paths": {"@components/*": ["./src/components/*"]}}})"},
        {"apps/web/src/components/Button.tsx", ""},
        {"apps/web/src/main.tsx", "import { Button } from '@components/Button';\n"}},
       "apps/web/src/main.tsx",
       {"apps/web/src/components/Button.tsx ok"}},
      // A catch-all alias supplies typings for untyped packages; TypeScript
      // and Node still find everything else where they always do.
      {"a catch-all paths alias and Node's modules",
       {{"package.json", R"({"name": "x", "dependencies": {"untyped-lib": "1", "http-errors": "2"},
             "devDependencies": {"@types/estree": "1"}})"},
        {"tsconfig.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {"*": ["types/*"]}}})"},
        {"types/untyped-lib/index.d.ts", ""},
        {"src/main.ts",
         "import { readFile } from 'fs/promises';\n"
         "import path from 'node:path';\n"
         "import { EventEmitter } from 'events';\n"
         "import { u } from 'untyped-lib';\n"
         "import type { Node } from 'estree';\n"
         "import { gone } from 'gone-lib';\n"
         "import createError from 'http-errors';\n"}},
       "src/main.ts",
       {"types/untyped-lib/index.d.ts ok", "pkg:estree ok", "missing:src|gone-lib broken",
        "pkg:http-errors ok"}},
      // A baseUrl set by the extending config anchors the inherited paths.
      {"inherited paths under the extending config's baseUrl",
       {{"packages/tsconfig/package.json", R"({"name": "@m/tsconfig"})"},
        {"packages/tsconfig/base.json",
         R"({"compilerOptions": {"paths": {"@site/*": ["./src/*"]}}})"},
        {"apps/site/tsconfig.json", R"({"extends": "../../packages/tsconfig/base.json",
             "compilerOptions": {"baseUrl": "."}})"},
        {"apps/site/src/other.ts", ""},
        {"apps/site/src/b.ts", "import { x } from '@site/other';\n"}},
       "apps/site/src/b.ts",
       {"apps/site/src/other.ts ok"}},
      // Node takes the pattern with the longest prefix, wherever it is
      // written; packages write "./*" first.
      {"the longest matching subpath pattern of exports and imports",
       {{"packages/x/package.json", R"({"name": "@m/x",
             "exports": {"./*": "./src/*.ts", "./features/*": "./src/features/*/index.ts"},
             "imports": {"#*": "./src/*.ts", "#internal/*": "./src/internal/*/main.ts"}})"},
        {"packages/x/src/features/a.ts", ""},
        {"packages/x/src/features/a/index.ts", ""},
        {"packages/x/src/internal/b.ts", ""},
        {"packages/x/src/internal/b/main.ts", ""},
        {"packages/x/src/use.ts",
         "import { b } from '#internal/b';\nimport { a } from '@m/x/features/a';\n"}},
       "packages/x/src/use.ts",
       {"packages/x/src/internal/b/main.ts ok", "packages/x/src/features/a/index.ts ok"}},
      {"electron-vite's tsconfig.json that references tsconfig.web.json (root)",
       {{"package.json", R"({"name": "desk", "dependencies": {"electron": "1"}})"},
        {"tsconfig.json", R"({"files": [], "references": [
             {"path": "./tsconfig.node.json"}, {"path": "./tsconfig.web.json"}]})"},
        {"tsconfig.node.json", R"({"compilerOptions": {"composite": true}})"},
        {"tsconfig.web.json", R"({"compilerOptions": {"composite": true,
             "baseUrl": ".", "paths": {"@renderer/*": ["src/renderer/src/*"]}}})"},
        {"src/renderer/src/env.ts", ""},
        {"src/renderer/src/App.tsx", "import { env } from '@renderer/env';\n"}},
       "src/renderer/src/App.tsx",
       {"src/renderer/src/env.ts ok"}},
      {"electron-vite's tsconfig.json that references tsconfig.web.json (app folder)",
       {{"apps/desktop/package.json", R"({"name": "desk", "dependencies": {"electron": "1"}})"},
        {"apps/desktop/tsconfig.json", R"({"files": [], "references": [
             {"path": "./tsconfig.node.json"}, {"path": "./tsconfig.web.json"}]})"},
        {"apps/desktop/tsconfig.node.json", R"({"compilerOptions": {"composite": true}})"},
        {"apps/desktop/tsconfig.web.json", R"({"compilerOptions": {"composite": true,
             "baseUrl": ".", "paths": {"@renderer/*": ["src/renderer/src/*"]}}})"},
        {"apps/desktop/src/renderer/src/env.ts", ""},
        {"apps/desktop/src/renderer/src/App.tsx", "import { env } from '@renderer/env';\n"}},
       "apps/desktop/src/renderer/src/App.tsx",
       {"apps/desktop/src/renderer/src/env.ts ok"}},
      // A base config from a package anchors its paths at its own folder.
      {"extends a scoped package's file by its full name",
       {{"tsconfig.json", R"({"extends": "@tsconfig/node18/tsconfig.json"})"},
        {"node_modules/@tsconfig/node18/tsconfig.json",
         R"({"compilerOptions": {"baseUrl": "../../../src"}})"},
        {"src/main.ts", "import u from 'util/x';\n"},
        {"src/util/x.ts", ""}},
       "src/main.ts",
       {"src/util/x.ts ok"}},
      // "${configDir}" names the folder of the configuration in use, not
      // of the shared one that wrote it.
      {"${configDir} in a shared configuration's paths and baseUrl",
       {{"node_modules/@scope/cfg/base.json",
         R"({"compilerOptions": {"baseUrl": "${configDir}/src",
             "paths": {"~lib/*": ["${configDir}/src/lib/*"]}}})"},
        {"apps/web/tsconfig.json", R"({"extends": "@scope/cfg/base.json"})"},
        {"apps/web/src/main.ts", "import a from '~lib/a';\nimport b from 'b';\n"},
        {"apps/web/src/lib/a.ts", ""},
        {"apps/web/src/b.ts", ""}},
       "apps/web/src/main.ts",
       {"apps/web/src/lib/a.ts ok", "apps/web/src/b.ts ok"}},
      {"extends a package by name: its tsconfig field",
       {{"tsconfig.json", R"({"extends": "@scope/cfg"})"},
        {"node_modules/@scope/cfg/package.json", R"({"name": "@scope/cfg", "tsconfig": "base"})"},
        {"node_modules/@scope/cfg/base.json",
         R"({"compilerOptions": {"paths": {"~/*": ["../../../src/*"]}}})"},
        {"src/main.ts", "import a from '~/a';\n"},
        {"src/a.ts", ""}},
       "src/main.ts",
       {"src/a.ts ok"}},
      {"extends a package by name: its tsconfig.json",
       {{"tsconfig.json", R"({"extends": "shared-config"})"},
        {"node_modules/shared-config/package.json", R"({"name": "shared-config"})"},
        {"node_modules/shared-config/tsconfig.json",
         R"({"compilerOptions": {"paths": {"~/*": ["../../src/*"]}}})"},
        {"src/main.ts", "import a from '~/a';\n"},
        {"src/a.ts", ""}},
       "src/main.ts",
       {"src/a.ts ok"}},
      {"extends a package's file without .json, from the root's node_modules",
       {{"apps/web/tsconfig.json", R"({"extends": "@scope/cfg/web"})"},
        {"node_modules/@scope/cfg/web.json",
         R"({"compilerOptions": {"baseUrl": "../../../libs"}})"},
        {"apps/web/page.ts", "import b from 'button';\n"},
        {"libs/button.ts", ""}},
       "apps/web/page.ts",
       {"libs/button.ts ok"}},
      {"extends a package that is not installed",
       {{"tsconfig.json", R"({"extends": "@scope/missing",
             "compilerOptions": {"paths": {"~/*": ["./src/*"]}}})"},
        {"src/main.ts", "import a from '~/a';\n"},
        {"src/a.ts", ""}},
       "src/main.ts",
       {"src/a.ts ok"}},
      {"a .cts and .mts source named by its declaration file",
       {{"types/a.d.cts", "import { T } from './t.cts';\nimport { M } from './m.mts';\n"},
        {"types/t.d.cts", ""},
        {"types/m.d.mts", ""}},
       "types/a.d.cts",
       {"types/t.d.cts ok", "types/m.d.mts ok"}},
      // Files the map leaves out are no missing modules when they exist:
      // build output, ignored and hidden folders, a file too large to map,
      // data that Node's require finds, a folder named by its package.json.
      {"files on disk beyond the map",
       {{".ignore", "generated/\n"},
        {"vendor/lib.js", ""},
        {"packages/ui/package.json", R"({"name": "@x/ui", "main": "./main.js",
             "imports": {"#gen/*": "./.gen/*.js"}})"},
        {"packages/ui/main.js", ""},
        {"packages/ui/dist/index.js", ""},
        {"packages/ui/generated/api.js", ""},
        {"packages/ui/.gen/client.js", ""},
        {"packages/ui/big.js", std::string(kMaxMappedFileBytes + 1, ' ')},
        {"packages/ui/data.json", "{}"},
        {"packages/ui/test/a.test.ts",
         "import a from '../dist/index.js';\n"
         "import b from '../../../vendor/lib.js';\n"
         "import c from '../generated/api';\n"
         "import d from '../big.js';\n"
         "import e from '../data';\n"
         "import f from '../';\n"
         "import g from '#gen/client';\n"
         "import h from '../dist/gone.js';\n"}},
       "packages/ui/test/a.test.ts",
       {"pkg:packages/ui/dist/index.js ok", "pkg:vendor/lib.js ok",
        "pkg:packages/ui/generated/api.js ok", "pkg:packages/ui/big.js ok",
        "packages/ui/main.js ok", "pkg:packages/ui/.gen/client.js ok",
        "missing:packages/ui/test|../dist/gone.js broken"}},
      {"a workspace package's own package.json, and a paths alias that finds no file",
       {{"tsconfig.json", R"({"compilerOptions": {"paths": {"@x/*": ["./libs/*/index.ts"]}}})"},
        {"package.json", R"({"name": "root", "dependencies": {"@x/dep": "1"}})"},
        {"packages/ui/package.json", R"({"name": "@x/ui", "main": "src/index.ts"})"},
        {"packages/ui/src/index.ts", ""},
        {"packages/ui/src/button.ts", ""},
        {"app/main.ts",
         "import p from '@x/ui/package.json';\n"
         "import b from '@x/ui/button';\n"
         "import d from '@x/dep/sub';\n"
         "import m from '@x/missing';\n"}},
       "app/main.ts",
       {"packages/ui/src/button.ts ok", "pkg:@x/dep ok", "missing:app|@x/missing broken"}},
      {"assets of other kinds",
       {{"src/a.ts",
         "import P from './Page.astro';\n"
         "import D from './doc.mdx';\n"
         "import './a.styl';\n"
         "import './b.sss';\n"
         "import v from './clip.mov';\n"}},
       "src/a.ts",
       {}},
  });
}

// An absolute import is tried from the folders that can act as import roots, not only from the
// project's root. That is how shop.db in examples/shop/shop/views.py finds
// examples/shop/shop/db.py, and how a test under examples/shop/tests finds the package in
// examples/shop/src. A name found in none of them, such as flask, counts as an outside package
// with status ok, though no file here lists it.
TEST(ResolveFixtures, Python) {
  // How far a dotted name gets decides its edge. osx is a plain module, so osx.path ends at
  // osx.py, and .six.moves at pkg/six.py. pkg is a mapped package without a module called nothing,
  // so pkg.nothing is broken; tool.ops.build lies outside the map, and tool.ops.build.gone settles
  // for its __init__.py. In the namespace case six imports give four edges: thing is imported
  // twice but listed once, and not_a_module, which no file backs, adds none.
  run({
      {"an example's package beside its own import root",
       {{"examples/shop/pyproject.toml", ""},
        {"examples/shop/shop/__init__.py", ""},
        {"examples/shop/shop/db.py", ""},
        {"examples/shop/shop/views.py", "from shop.db import get\nimport shop\nimport flask\n"},
        {"examples/shop/tests/test_db.py", "from shop.db import get\n"}},
       "examples/shop/shop/views.py",
       {"examples/shop/shop/db.py ok", "examples/shop/shop/__init__.py ok", "pkg:flask ok"}},
      {"an example's tests, with the project file above them",
       {{"examples/shop/setup.py", ""},
        {"examples/shop/src/shop/__init__.py", ""},
        {"examples/shop/src/shop/db.py", ""},
        {"examples/shop/tests/test_db.py", "from shop.db import get\n"}},
       "examples/shop/tests/test_db.py",
       {"examples/shop/src/shop/db.py ok"}},
      {"a submodule of a plain module, and a compiled extension module",
       {{"osx.py", ""},
        {"pkg/__init__.py", ""},
        {"pkg/_speed.cpython-311-x86_64-linux-gnu.so", ""},
        {"pkg/six.py", ""},
        {"pkg/a.py",
         "import osx.path\nfrom ._speed import f\nfrom .gone import g\nimport pkg.nothing\n"
         "from .six.moves import http_client\n"}},
       "pkg/a.py",
       {"osx.py ok", "pkg:pkg/_speed.cpython-311-x86_64-linux-gnu.so ok",
        "missing:pkg|.gone broken", "missing:pkg|pkg.nothing broken", "pkg/six.py ok"}},
      // Folders without an init file are namespace packages of the
      // project, not outside packages named by their path.
      {"modules of namespace packages, relative and absolute",
       {{"app/__init__.py", ""},
        {"app/sub/thing.py", ""},
        {"app/sub/deep/leaf.py", ""},
        {"ns/part/mod.py", ""},
        {"app/main.py",
         "from app.sub.deep import leaf\nfrom .sub import thing\nfrom app.sub import thing\n"
         "from ns.part import mod\nfrom ns.part import not_a_module\nimport requests\n"}},
       "app/main.py",
       {"app/sub/deep/leaf.py ok", "app/sub/thing.py ok", "ns/part/mod.py ok", "pkg:requests ok"}},
      // pip's operations/build: the walk skips a folder named build, and
      // the module in it is the file outside the map, not its package.
      {"a module of a package in a skip-listed folder",
       {{"tool/__init__.py", ""},
        {"tool/ops/__init__.py", ""},
        {"tool/ops/build/__init__.py", ""},
        {"tool/ops/build/tracker.py", ""},
        {"tool/main.py", "from tool.ops.build.tracker import track\nimport tool.ops.build.gone\n"}},
       "tool/main.py",
       {"pkg:tool/ops/build/tracker.py ok", "pkg:tool/ops/build/__init__.py ok"}},
  });
}

// A folder of a larger Python tree opened as the project (markdown's
// extensions, ctypes): relative imports climb to the packages above it,
// which lie on disk, and when the folder is itself a package its absolute
// imports are looked up beside it, so its test/ folder is not the `test`
// of `from test.support import ...`.
TEST(ResolveFixtures, PythonFolderOfALargerTreeOpenedAsTheProject) {
  // Unlike ResolveCase, this carries no files: the cases share one tree and differ in the folder
  // that is opened as the project.
  struct Case {
    const char* what;
    const char* root;
    // Relative to root, not to the temporary folder, because the map names its files from the
    // folder it was built on.
    const char* importer;
    std::vector<std::string> targets;
  };
  // Written once and only read by the builds below. The folders above each root stay on disk,
  // which is what the imports that climb out of the project need.
  TempDir d;
  d.write("md/__init__.py", "");
  d.write("md/util.py", "");
  d.write("md/blocks/__init__.py", "");
  d.write("md/ext/__init__.py", "");
  d.write("md/ext/local.py", "");
  // This file lies in md/ext, so two dots mean md, one level above the opened root. util and
  // blocks exist there and are named with "../"; blocks is a package, so its __init__.py is the
  // target. gone is not on disk and is broken, and since the importer sits at the root, nothing
  // stands before the bar in "missing:|..gone". local is inside the project and is an ordinary
  // mapped file.
  d.write("md/ext/abbr.py",
          "from ..util import x\nfrom ..blocks import b\nfrom ..gone import g\n"
          "from .local import z\n");
  d.write("md/ext/test/__init__.py", "");
  // md/ext has an __init__.py, so its test folder is really md.ext.test and cannot answer to the
  // bare name test. The expected target is therefore the outside package, "pkg:test ok", even
  // though a folder of that name lies right under the root.
  d.write("md/ext/test/test_abbr.py", "from test.support import run\n");
  // The same layout without the init file above: its test/ is the project's.
  d.write("plain/test/__init__.py", "");
  // The import is the same as in md/ext/test/test_abbr.py, but plain is no package, so test here
  // is a top-level package of the project. It has no support module, which makes the import broken
  // instead of an outside package.
  d.write("plain/test/test_x.py", "from test.support import run\n");
  const std::vector<Case> cases = {
      {"relative imports above the root",
       "md/ext",
       "abbr.py",
       {"pkg:../util.py ok", "pkg:../blocks/__init__.py ok", "missing:|..gone broken",
        "local.py ok"}},
      {"absolute imports of a root that is a package",
       "md/ext",
       "test/test_abbr.py",
       {"pkg:test ok"}},
      {"absolute imports of a root that is no package",
       "plain",
       "test/test_x.py",
       {"missing:test|test.support broken"}},
  };
  for (const Case& c : cases) {
    // A new cache for each root, since the same file would have a different relative path under
    // another root.
    ParseCache cache;
    // Only the subfolder is handed over, so md/util.py and md/blocks are never part of the map,
    // and can only be found by looking at the disk.
    ProjectMap m = build_project_map(d.path() / c.root, 1000, cache);
    EXPECT_EQ(targets_of(m, c.importer), c.targets) << c.what;
  }
}

// An import that reaches a mapped file through a link inside the project
// names that file; the link's own folder is not walked.
TEST(ResolveFixtures, ThroughALinkInsideTheProject) {
  TempDir d;
  d.write("shared/util.ts", "");
  // Writing main.ts also creates the app folder, which has to exist before the link app/lib can be
  // placed in it.
  d.write("app/main.ts", "import u from './lib/util';\nimport v from '../linked.ts';\n");
  // A relative link target counts from the folder that holds the link: "../shared" from app is
  // shared at the root, and the file link below, which lies at the root itself, needs no "../".
  std::filesystem::create_directory_symlink("../shared", d.path() / "app/lib");
  std::filesystem::create_symlink("shared/util.ts", d.path() / "linked.ts");
  ParseCache cache;
  ProjectMap m = build_project_map(d.path(), 1000, cache);
  // Both imports end at the same real file, one through a linked folder and with the extension
  // left out, the other through a linked file. They make a single edge that names shared/util.ts,
  // not app/lib/util.ts or linked.ts.
  EXPECT_EQ(targets_of(m, "app/main.ts"), std::vector<std::string>{"shared/util.ts ok"});
}

// A map cut at its file limit holds only some of the files: an import of one
// past the cut is no missing module.
TEST(ResolveFixtures, MapCutAtTheFileLimit) {
  TempDir d;
  // Both files are written to disk, but only this one is given to the graph. The text matches the
  // imports filled in by hand below, because no parser runs in this test.
  d.write("test/a.test.js", "import h from '../helpers.js';\nimport g from '../gone.js';\n");
  d.write("helpers.js", "");
  // The graph file holds a pointer to this object, so it has to live until build_module_graph
  // returns.
  ParsedFile parsed;
  parsed.imports = {ParsedImport{"../helpers.js", {}, 1, {}, {}},
                    ParsedImport{"../gone.js", {}, 2, {}, {}}};
  // Calls the graph step directly with a list of one file instead of building a whole map, which
  // leaves helpers.js out without needing enough files to reach a limit.
  ProjectMap m = build_module_graph(
      d.path(), {GraphFile{"test/a.test.js", SourceLanguage::kJavaScript, &parsed}}, true, 0, {});
  // helpers.js is on disk, so it is named as a file outside the map; gone.js is in neither place
  // and stays broken. The parentheses around the vector are needed, because the macro would
  // otherwise split its arguments at the comma inside the braces.
  EXPECT_EQ(targets_of(m, "test/a.test.js"),
            (std::vector<std::string>{"pkg:helpers.js ok", "missing:test|../gone.js broken"}));
}

// The configuration files a build reads are those of the walk's rules: down
// to four levels, not in ignored or skip-listed folders, and with the
// ignore files above the project's folder in force.
TEST(ResolveFixtures, ConfigurationFilesFound) {
  // One import for each reason a package.json is or isn't read: at the fourth level, one level too
  // deep, in an ignored folder, and in node_modules.
  const std::string importer =
      "import a from '@x/four';\nimport b from '@x/five';\nimport c from '@x/hidden';\n"
      "import d from '@x/dep';\n";
  // The file itself counts as a level: a/b/c/package.json is the fourth and is read,
  // a/b/c/d/package.json is the fifth and is not. The tsconfig files test the same edge. The one
  // in web/src/deep is at level four and maps '@/c' to web/src/deep/x/c.ts; the one in
  // web/src/deep/more is at level five, so a file beside it falls back to the one above. y/c.ts
  // and web/src/c.ts exist so that a choice of the wrong configuration would give a different
  // target.
  const std::map<std::string, std::string> packages = {
      {"app/main.js", importer},
      {"a/b/c/package.json", R"({"name": "@x/four", "main": "i.js"})"},
      {"a/b/c/i.js", ""},
      {"a/b/c/d/package.json", R"({"name": "@x/five", "main": "i.js"})"},
      {"a/b/c/d/i.js", ""},
      {".ignore", "hidden/\n"},
      {"hidden/package.json", R"({"name": "@x/hidden", "main": "i.js"})"},
      {"hidden/i.js", ""},
      {"node_modules/@x/dep/package.json", R"({"name": "@x/dep", "main": "i.js"})"},
      {"node_modules/@x/dep/i.js", ""},
      {"web/tsconfig.json",
       R"({"compilerOptions": {"baseUrl": ".", "paths": {"@/*": ["src/*"]}}})"},
      {"web/src/a.ts", "import b from '@/b';\n"},
      {"web/src/b.ts", ""},
      {"web/src/c.ts", ""},
      {"web/src/deep/tsconfig.json", R"({"compilerOptions": {"paths": {"@/*": ["x/*"]}}})"},
      {"web/src/deep/x/c.ts", ""},
      {"web/src/deep/d.ts", "import c from '@/c';\n"},
      {"web/src/deep/more/tsconfig.json", R"({"compilerOptions": {"paths": {"@/*": ["y/*"]}}})"},
      {"web/src/deep/more/y/c.ts", ""},
      {"web/src/deep/more/d.ts", "import c from '@/c';\n"}};
  std::vector<ResolveCase> fixtures;
  // The four importers are checked against the same tree, each in a build of its own, since run
  // looks at one importer per case. Packages whose package.json is not read come out as "pkg:"
  // with status risk, though their files are on disk.
  for (auto [importer_id, targets] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"app/main.js",
            {"a/b/c/i.js ok", "pkg:@x/five risk", "pkg:@x/hidden risk", "pkg:@x/dep risk"}},
           {"web/src/a.ts", {"web/src/b.ts ok"}},
           {"web/src/deep/d.ts", {"web/src/deep/x/c.ts ok"}},
           {"web/src/deep/more/d.ts", {"web/src/deep/x/c.ts ok"}}})
    fixtures.push_back(ResolveCase{importer_id, packages, importer_id, targets});
  run(fixtures);
}

// An ignore file in a folder above the project's hides configuration files
// below it too.
TEST(ResolveFixtures, ConfigurationBehindAnIgnoreFileAbove) {
  // The run without the ignore file is the control: it shows that @x/lib does resolve to lib/i.js,
  // so the other result can only come from the ignore file.
  for (const bool ignored : {false, true}) {
    TempDir d;
    // Written beside proj, not in it, so the rule applies only if the folders above the project
    // are searched for ignore files as well.
    if (ignored) d.write(".ignore", "lib/\n");
    d.write("proj/lib/package.json", R"({"name": "@x/lib", "main": "i.js"})");
    d.write("proj/lib/i.js", "");
    d.write("proj/main.js", "import a from '@x/lib';\n");
    ParseCache cache;
    // The project is proj, so its files are named from there: main.js and lib/i.js, without
    // "proj/" in front.
    ProjectMap m = build_project_map(d.path() / "proj", 1000, cache);
    // With lib/ ignored, its package.json is not read and the name @x/lib is no longer tied to a
    // folder, so the import counts as an outside package. It is ok here, not risk, in a project
    // where no other package.json exists.
    EXPECT_EQ(targets_of(m, "main.js"),
              std::vector<std::string>{ignored ? "pkg:@x/lib ok" : "lib/i.js ok"})
        << ignored;
  }
}

}  // namespace
}  // namespace qv
