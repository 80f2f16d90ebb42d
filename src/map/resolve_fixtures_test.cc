// Import forms of real projects, each in a small project of its own: the
// targets of one file's imports after a whole map build.
#include <gtest/gtest.h>

#include <map>

#include "map/build.h"
#include "tests_common.h"

namespace qv {
namespace {

struct Fixture {
  const char* what;
  std::map<std::string, std::string> files;
  const char* importer;
  std::vector<std::string> targets;  // in import order, with edge status
};

std::vector<std::string> targets_of(const ProjectMap& m, const std::string& importer) {
  std::vector<std::string> out;
  for (const auto& e : m.edges)
    if (e.source == importer) out.push_back(e.target + " " + e.status);
  return out;
}

void run(const std::vector<Fixture>& fixtures) {
  for (const Fixture& f : fixtures) {
    TempDir d;
    for (const auto& [rel, text] : f.files) d.write(rel, text);
    ParseCache cache;
    ProjectMap m = build_project_map(d.path(), 1000, cache);
    EXPECT_EQ(targets_of(m, f.importer), f.targets) << f.what;
  }
}

TEST(ResolveFixtures, Rust) {
  const std::string cargo = "[package]\nname = \"demo-app\"\n";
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
  });
}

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
      // A base config from a package anchors its paths at its own folder.
      {"extends a scoped package's file by its full name",
       {{"tsconfig.json", R"({"extends": "@tsconfig/node18/tsconfig.json"})"},
        {"node_modules/@tsconfig/node18/tsconfig.json",
         R"({"compilerOptions": {"baseUrl": "../../../src"}})"},
        {"src/main.ts", "import u from 'util/x';\n"},
        {"src/util/x.ts", ""}},
       "src/main.ts",
       {"src/util/x.ts ok"}},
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

// The configuration files a build reads are those of the walk's rules: down
// to four levels, not in ignored or skip-listed folders, and with the
// ignore files above the project's folder in force.
TEST(ResolveFixtures, ConfigurationFilesFound) {
  const std::string importer =
      "import a from '@x/four';\nimport b from '@x/five';\nimport c from '@x/hidden';\n"
      "import d from '@x/dep';\n";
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
  std::vector<Fixture> fixtures;
  for (auto [importer_id, targets] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"app/main.js",
            {"a/b/c/i.js ok", "pkg:@x/five risk", "pkg:@x/hidden risk", "pkg:@x/dep risk"}},
           {"web/src/a.ts", {"web/src/b.ts ok"}},
           {"web/src/deep/d.ts", {"web/src/deep/x/c.ts ok"}},
           {"web/src/deep/more/d.ts", {"web/src/deep/x/c.ts ok"}}})
    fixtures.push_back(Fixture{importer_id, packages, importer_id, targets});
  run(fixtures);
}

// An ignore file in a folder above the project's hides configuration files
// below it too.
TEST(ResolveFixtures, ConfigurationBehindAnIgnoreFileAbove) {
  for (const bool ignored : {false, true}) {
    TempDir d;
    if (ignored) d.write(".ignore", "lib/\n");
    d.write("proj/lib/package.json", R"({"name": "@x/lib", "main": "i.js"})");
    d.write("proj/lib/i.js", "");
    d.write("proj/main.js", "import a from '@x/lib';\n");
    ParseCache cache;
    ProjectMap m = build_project_map(d.path() / "proj", 1000, cache);
    EXPECT_EQ(targets_of(m, "main.js"),
              std::vector<std::string>{ignored ? "pkg:@x/lib ok" : "lib/i.js ok"})
        << ignored;
  }
}

}  // namespace
}  // namespace qv
