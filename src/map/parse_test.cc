/*
 * Feeds small sources in five languages to parse_source_file and compares what comes back:
 * imports, symbols, marker lines, counts and flags. The larger fixtures go through check, which
 * demands a tree without syntax errors and then compares imports and symbols as one-line strings
 * made by imports_of and symbols_of, so the order of the results counts as well as their content.
 * The grammar and use-tree tests reach below that entry point into parse_walk. The tests share no
 * state and can run in any order; one of them parses on several threads to show that calls do not
 * disturb each other.
 */
#include "map/parse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "map/parse_walk.h"

namespace qv {
namespace {

using L = SourceLanguage;

// "line spec [a,b]" per import.
std::vector<std::string> imports_of(const ParsedFile& f) {
  // The text shows line, specifier, names and the optional mark. The path and cfg paths of a Rust
  // module are left out, so a fixture with `#[path = "d.rs"]` does not check that value. An import
  // with no names, such as `from pkg import *`, has no brackets: `4 pkg`.
  std::vector<std::string> out;
  for (const auto& i : f.imports) {
    std::string s = std::to_string(i.line) + " " + i.spec;
    if (!i.names.empty()) {
      s += " [";
      for (size_t k = 0; k < i.names.size(); ++k) s += (k ? "," : "") + i.names[k];
      s += "]";
    }
    if (i.optional) s += " optional";
    out.push_back(s);
  }
  return out;
}

// "line-end kind name[ exported] | sig" per symbol.
std::vector<std::string> symbols_of(const ParsedFile& f) {
  std::vector<std::string> out;
  for (const auto& s : f.symbols) {
    // The name of a method already holds its class, as in `Store.load`. A symbol with an empty
    // signature ends in `| ` with the blank kept, so the expected string must carry that blank
    // too.
    out.push_back(std::to_string(s.line) + "-" + std::to_string(s.end) + " " + s.kind + " " +
                  s.name + (s.exported ? " exported" : "") + " | " + s.sig);
  }
  return out;
}

// One source and what is expected of it. Both lists must be complete and in the parser's order,
// since check compares whole vectors; an empty list therefore demands that nothing is found.
// `what` only labels a failure.
struct ParseCase {
  const char* what;
  L lang;
  std::string source;
  std::vector<std::string> imports;
  std::vector<std::string> symbols;
};

// The syntax check comes first, so a typo in a fixture shows as such and not just as missing
// symbols. All three are EXPECTs: one wrong list does not hide the other, and a loop over fixtures
// goes on to the next.
void check(const ParseCase& f) {
  const ParsedFile parsed = parse_source_file(f.source, f.lang);
  EXPECT_FALSE(parsed.has_syntax_errors) << f.what;
  EXPECT_EQ(imports_of(parsed), f.imports) << f.what;
  EXPECT_EQ(symbols_of(parsed), f.symbols) << f.what;
}

TEST(ParseGrammars, AllFiveLanguagesLoadIntoAParser) {
  for (L lang : {L::kTypeScript, L::kTsx, L::kJavaScript, L::kPython, L::kRust}) {
    const TSLanguage* language = parse_walk::grammar(lang).language;
    ASSERT_NE(language, nullptr);
    const uint32_t abi = ts_language_abi_version(language);
    EXPECT_GE(abi, 13u);
    EXPECT_LE(abi, 15u);
    TSParser* parser = ts_parser_new();
    // The parser refuses a language whose ABI it does not support and returns false. An EXPECT,
    // unlike an ASSERT, lets the delete below run after a failure.
    EXPECT_TRUE(ts_parser_set_language(parser, language)) << static_cast<int>(lang);
    ts_parser_delete(parser);
  }
}

TEST(ParseJs, ImportsOfEveryForm) {
  check({"imports",
         L::kTypeScript,
         "import React from \"react\";\n"
         "import type { A } from './types';\n"
         "import \"./style.css\";\n"
         "export * from \"./all\";\n"
         "export { b } from './b';\n"
         "export const x = 1;\n"
         "function load() {\n"
         "  const m = require(\"./lazy\");\n"
         "  const t = require(`./tpl`);\n"
         "  require.resolve(\"./no\");\n"
         "  const u = require(name);\n"
         "  if (m) { return import('./dyn'); }\n"
         "}\n"
         "async function go() { await import(\"./awaited\"); }\n"
         "import fs = require(\"fs\");\n"
         "import type Cfg = require('./cfg');\n"
         "import Alias = Other.Name;\n",
         {"1 react", "2 ./types", "3 ./style.css", "4 ./all", "5 ./b", "8 ./lazy", "12 ./dyn",
          "14 ./awaited", "15 fs", "16 ./cfg"},
         {"6-6 const x exported | export const x", "7-13 function load | function load()",
          "14-14 function go | async function go()"}});
}

// What is declared at file level is listed, plus the methods of file-level classes. So the nested
// function `inner`, the interface in a namespace, the method of an object literal and the names of
// a destructuring pattern are absent from the expected lists. `let` and `var` are listed as const,
// and a const that holds a function as function. A separate `export { outer }` leaves `outer`
// unexported; the mark comes from an `export` on the declaration.
TEST(ParseJs, DeclarationTable) {
  const ParseCase fixtures[] = {
      {"typescript declarations",
       L::kTypeScript,
       "export class Store extends Base {\n"
       "  static async load(id) { return id; }\n"
       "  #secret() {}\n"
       "  constructor() { super(); }\n"
       "}\n"
       "export default function* walk(tree) { yield tree; }\n"
       "interface Props { a: string }\n"
       "type Id = string\n"
       "export const handler = async (req) => { return req; };\n"
       "let count = 0\n"
       "enum Color { Red }\n"
       "abstract class Shape { abstract area(): number; }\n"
       "namespace NS { export interface Hidden {} }\n"
       "declare module \"m\" { interface Ambient {} }\n"
       "const [a, b] = pair;\n"
       "const n = 1, f = () => 2;\n"
       "var v;\n"
       "function outer() { function inner() {} }\n"
       "export { outer };\n",
       {},
       {"1-5 class Store exported | export class Store extends Base",
        "2-2 method Store.load | static async load(id)", "3-3 method Store.#secret | #secret()",
        "4-4 method Store.constructor | constructor()",
        "6-6 function walk exported | export default function* walk(tree)",
        "7-7 interface Props | interface Props", "8-8 type Id | type Id",
        "9-9 function handler exported | export const handler = async (req)",
        "10-10 const count | let count", "11-11 enum Color | enum Color",
        "12-12 class Shape | abstract class Shape", "16-16 function f | const f = ()",
        "16-16 const n | const n", "17-17 const v | var v",
        "18-18 function outer | function outer()"}},
      {"javascript default class and nameless default",
       L::kJavaScript,
       "export default class App extends Component {\n"
       "  render() { return null; }\n"
       "}\n"
       "const Anon = class { hidden() {} };\n"
       "const obj = { notAMethod() {} };\n"
       "function a() {} function b() {}\n"
       "class K { m() {} }\n"
       "export default function () {}\n",
       {},
       {"1-3 class App exported | export default class App extends Component",
        "2-2 method App.render | render()", "4-4 const Anon | const Anon = class",
        "5-5 const obj | const obj", "6-6 function b | function b()",
        "6-6 function a | function a()", "7-7 class K | class K", "7-7 method K.m | m()"}},
      // What a package's declaration file holds, and overloads: a function
      // overloaded is one symbol from its first signature to its body.
      {"declarations and overloads",
       L::kTypeScript,
       "declare class EditorView {\n"
       "  dispatch(tr: Transaction): void;\n"
       "}\n"
       "export declare function keymap(bindings: readonly KeyBinding[],\n"
       "    precedence?: number): Extension;\n"
       "declare const theme: Facet<string>;\n"
       "/** Pick one. */\n"
       "export function pick(a: string): string;\n"
       "export function pick(a: number): number;\n"
       "export function pick(a: any): any {\n"
       "  return a;\n"
       "}\n"
       "declare function only(a: string): void;\n"
       "declare function only(a: number): void;\n"
       "function other(): void;\n"
       "function last() {}\n"
       "declare global { interface Window { x: number } }\n"
       "export { EditorView };\n",
       {},
       {"1-3 class EditorView | declare class EditorView",
        "4-5 function keymap exported | export declare function keymap(bindings: readonly "
        "KeyBinding[], precedence?: number): Extension",
        "6-6 const theme | declare const theme: Facet<string>",
        "8-12 function pick exported | export function pick(a: string): string",
        "13-14 function only | declare function only(a: string): void",
        "15-15 function other | function other(): void", "16-16 function last | function last()"}},
      {"method overloads",
       L::kTypeScript,
       "export class Store {\n"
       "  get(key: string): string;\n"
       "  // by number\n"
       "  get(key: number): number;\n"
       "  get(key: any): any {\n"
       "    return key;\n"
       "  }\n"
       "  set(v: number): void;\n"
       "  put(v: number) {}\n"
       "}\n",
       {},
       {"1-10 class Store exported | export class Store",
        "2-7 method Store.get | get(key: string): string",
        "9-9 method Store.put | put(v: number)"}},
      // A declared value has no value to stop its head at: its type is its
      // signature, however many lines it takes (codemirror's Prec, Facets).
      {"declared values with types over several lines",
       L::kTypeScript,
       "declare const Prec: {\n"
       "    highest: (ext: Extension) => Extension;\n"
       "};\n"
       "export declare const foldService: Facet<(state: EditorState) => ({\n"
       "    from: number;\n"
       "} | null)>;\n"
       "let state: {\n"
       "  open: boolean\n"
       "};\n"
       "const ready: Promise<void> = start({\n"
       "  quick: true });\n",
       {},
       {"1-3 const Prec | declare const Prec: { highest: (ext: Extension) => Extension; }",
        "4-6 const foldService exported | export declare const foldService: Facet<(state: "
        "EditorState) => ({ from: number; } | null)>",
        "7-9 const state | let state: { open: boolean }",
        "10-11 const ready | const ready: Promise<void>"}},
      // Comments inside a head are not part of the one-line signature: a
      // line comment there would read as hiding the rest of it.
      {"comments inside signatures",
       L::kTypeScript,
       "declare function combineConfig<Config>(configs: readonly Partial<Config>[],\n"
       "  defaults: Partial<Config>, // Should hold only the optional properties\n"
       "  combine?: number): Config;\n"
       "declare const Prec: {\n"
       "    /** The highest level. */\n"
       "    highest: (ext: Extension) => Extension;\n"
       "};\n"
       "export function pick(a: string /* a name */, b = \"//\"): void {}\n",
       {},
       {"1-3 function combineConfig | declare function combineConfig<Config>(configs: readonly "
        "Partial<Config>[], defaults: Partial<Config>, combine?: number): Config",
        "4-7 const Prec | declare const Prec: { highest: (ext: Extension) => Extension; }",
        "8-8 function pick exported | export function pick(a: string, b = \"//\"): void"}},
      {"tsx component",
       L::kTsx,
       "import { useState } from \"react\";\n"
       "export function View({ a }: Props) {\n"
       "  return <div className=\"x\">{a}</div>;\n"
       "}\n"
       "export const Item = function item(p: P) { return <li/>; };\n",
       {"1 react"},
       {"2-4 function View exported | export function View({ a }: Props)",
        "5-5 function Item exported | export const Item = function item(p: P)"}},
  };
  for (const auto& f : fixtures) check(f);
}

TEST(ParsePython, DeclarationsAndImports) {
  // A decorated function or class at file level starts at its decorator, a decorated method at its
  // def line: `index` is 5-8 but `Repo.name` is 12-12. A leading underscore makes a function
  // unexported, and methods carry no exported mark here. `import json` inside `index` is recorded,
  // while `helper`, `Inner` and `Local` are no symbols, being neither at file level nor methods of
  // a file-level class. The head of `long` spans three lines and comes out as one.
  check(
      {"python",
       L::kPython,
       "import os.path as p, sys\n"
       "from ..models import User as U, Group\n"
       "from . import views\n"
       "from pkg import *\n"
       "@app.route(\"/\")\n"
       "def index():\n"
       "    import json\n"
       "    return json\n"
       "\n"
       "class Repo(Base):\n"
       "    @property\n"
       "    def name(self): return 1\n"
       "    async def _load(self, key: str) -> bytes:\n"
       "        def helper(): pass\n"
       "        return b\"\"\n"
       "    class Inner:\n"
       "        def hidden(self): pass\n"
       "\n"
       "def _cache(x):\n"
       "    class Local:\n"
       "        def m(self): pass\n"
       "\n"
       "@dataclass\n"
       "class Point:\n"
       "    x: int\n"
       "    def norm(self, scale=(1, 2), opts: dict = {\"a\": 1}) -> float:\n"
       "        return 0.0\n"
       "\n"
       "def long(a,\n"
       "         b: int = 2,\n"
       "         c=[1, 2]) -> None: pass\n",
       {"1 os.path", "1 sys", "2 ..models [User,Group]", "3 . [views]", "4 pkg", "7 json"},
       {"5-8 function index exported | def index():",
        "10-17 class Repo exported | class Repo(Base):", "12-12 method Repo.name | def name(self):",
        "13-15 method Repo._load | async def _load(self, key: str) -> bytes:",
        "19-21 function _cache | def _cache(x):", "23-27 class Point exported | class Point:",
        "26-27 method Point.norm | def norm(self, scale=(1, 2), opts: dict = {\"a\": 1}) -> float:",
        "29-31 function long exported | def long(a, b: int = 2, c=[1, 2]) -> None:"}});
}

// six and setuptools put an importer on sys.meta_path; only Python counts.
// typing's overloads and the definition after them are one symbol, from the
// first overload on, as a function overloaded in TypeScript is.
TEST(ParsePython, OverloadsAreOneSymbol) {
  check({"python overloads",
         L::kPython,
         "import typing\n"
         "@typing.overload\n"
         "def wrap(sock: int) -> int: ...\n"
         "# the other form\n"
         "@overload\n"
         "def wrap(sock: str) -> str: ...\n"
         "def wrap(sock):\n"
         "    return sock\n"
         "@overload\n"
         "def stub(a: int) -> int: ...\n"
         "def other(): pass\n"
         "class Box:\n"
         "    @t.overload\n"
         "    def get(self, key: int) -> int: ...\n"
         "    @t.overload\n"
         "    def get(self, key: str) -> str: ...\n"
         "    @cache\n"
         "    def get(self, key):\n"
         "        return key\n"
         "    def get(self): pass\n",
         {"1 typing"},
         {"2-8 function wrap exported | def wrap(sock: int) -> int:",
          "9-10 function stub exported | def stub(a: int) -> int:",
          "11-11 function other exported | def other():", "12-20 class Box exported | class Box:",
          "14-19 method Box.get | def get(self, key: int) -> int:",
          "20-20 method Box.get | def get(self):"}});
}

TEST(ParsePython, AnImportHookIsNoted) {
  // Appending to sys.meta_path sets the flag; appending to sys.path, which adds a place to search
  // and no importer, does not.
  EXPECT_TRUE(parse_source_file("import sys\nsys.meta_path.append(_importer)\n", L::kPython)
                  .python_import_hook);
  EXPECT_FALSE(
      parse_source_file("import sys\nsys.path.append('x')\n", L::kPython).python_import_hook);
  EXPECT_FALSE(parse_source_file("// sys.meta_path\n", L::kJavaScript).python_import_hook);
  // pylib's py hands itself to apipkg, which makes its submodules (py.builtin).
  EXPECT_TRUE(parse_source_file("from py._vendored_packages import apipkg\n"
                                "apipkg.initpkg(__name__, exportdefs={'builtin': {}})\n",
                                L::kPython)
                  .python_import_hook);
  // Importing apipkg alone is not enough; the source above also calls `apipkg.initpkg`.
  EXPECT_FALSE(parse_source_file("import apipkg\n", L::kPython).python_import_hook);
}

TEST(ParseRust, UseTreesModulesAndItems) {
  check(
      {"rust",
       L::kRust,
       "#[cfg(test)]\n"
       "mod tests_mod;\n"
       "mod parser;\n"
       "mod inline { pub fn hidden() {} mod deep; }\n"
       "use std::io::{self, Write};\n"
       "use crate::{a::B as C, d::{e, f::*}};\n"
       "use ::shapes::Circle;\n"
       "use super::*;\n"
       "pub use std::collections::{\n"
       "    HashMap,\n"
       "    BTreeMap as Tree,\n"
       "};\n"
       "pub fn parse(input: &str) -> Result<Ast, Error> {\n"
       "    use std::fmt::Display;\n"
       "    todo!()\n"
       "}\n"
       "pub(crate) struct Point(u32, u32);\n"
       "const LIMIT: usize = 64;\n"
       "type Map = HashMap<String, u32>;\n"
       "macro_rules! log {\n"
       "    ($x:expr) => {};\n"
       "}\n"
       "macro_rules! one { () => {} }\n"
       "impl<T: Clone> Cache<T> {\n"
       "    pub fn get(&self) -> T { todo!() }\n"
       "    fn evict(&mut self) {}\n"
       "    const K: u8 = 1;\n"
       "}\n"
       "impl Display for Cache<u8> {\n"
       "    fn fmt(&self) {}\n"
       "}\n"
       "pub trait Shape { fn area(&self) -> f64 { 0.0 } }\n"
       "enum E { A }\n"
       "pub static S: &str = \"s\";\n"
       "union U { a: u32 }\n",
       {"2 mod:tests_mod", "3 mod:parser", "4 mod:deep [inline]", "5 use:std::io",
        "5 use:std::io::Write", "6 use:crate::a::B", "6 use:crate::d::e", "6 use:crate::d::f",
        "7 use:shapes::Circle", "8 use:super", "9 use:std::collections::HashMap",
        "9 use:std::collections::BTreeMap", "14 use:std::fmt::Display"},
       {"13-16 function parse exported | pub fn parse(input: &str) -> Result<Ast, Error>",
        "17-17 class Point exported | pub(crate) struct Point",
        "18-18 const LIMIT | const LIMIT: usize",
        "19-19 type Map | type Map = HashMap<String, u32>;",
        "20-22 function log exported | macro_rules! log",
        "23-23 function one exported | macro_rules! one { () => {} }",
        "25-25 method Cache.get exported | pub fn get(&self) -> T",
        "26-26 method Cache.evict | fn evict(&mut self)", "30-30 method Cache.fmt | fn fmt(&self)",
        "32-32 interface Shape exported | pub trait Shape", "33-33 enum E | enum E",
        "34-34 const S exported | pub static S: &str", "35-35 class U | union U"}});
}

TEST(ParseRust, UseTreeExpansion) {
  struct Case {
    const char* tree;
    std::vector<std::string> paths;
  };
  // `a::{b::{c}, d::{e}}` loses both closing braces at its end before it is split, so the parts
  // are `b::{c}` and `d::{e`; the second must still yield a::d::e. `{x, y::z}` has an empty head
  // and must give no leading `::`. A lone `*` gives one empty path, not an empty list.
  const Case cases[] = {
      {"std::io::{self, Write}", {"std::io", "std::io::Write"}},
      {"crate::{a::B as C, d::{e, f::*}}", {"crate::a::B", "crate::d::e", "crate::d::f"}},
      {"super::*", {"super"}},
      {"a::{b::{c}, d::{e}}", {"a::b::c", "a::d::e"}},
      {"{x, y::z}", {"x", "y::z"}},
      {"a::{self}", {"a"}},
      {"*", {""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    parse_walk::expand_use_tree("", c.tree, out);
    EXPECT_EQ(out, c.paths) << c.tree;
  }
}

TEST(ParseMarkers, CommentMarkerRules) {
  struct Case {
    const char* what;
    L lang;
    std::string text;
    std::vector<uint64_t> fixme_lines;
    uint64_t todos;
  };
  const Case cases[] = {
      {"TODO with colon", L::kTypeScript, "// TODO: x\n", {}, 1},
      {"TODO with paren", L::kTypeScript, "// TODO(bob) x\n", {}, 1},
      {"TODO then space", L::kTypeScript, "// TODO x\n", {}, 0},
      {"TODOS", L::kTypeScript, "// TODOS: x\n", {}, 0},
      {"lower case", L::kTypeScript, "// todo: x\n", {}, 0},
      {"TODO at the very end", L::kTypeScript, "// TODO", {}, 0},
      {"after a double quote", L::kTypeScript, "// \"TODO: x\"\n", {}, 0},
      {"after a single quote", L::kTypeScript, "// 'TODO: x'\n", {}, 0},
      {"after a backtick", L::kTypeScript, "// `TODO: x`\n", {}, 0},
      {"after a letter", L::kTypeScript, "// aTODO: x\n", {}, 1},
      {"quoted then counting", L::kTypeScript, "// \"TODO: a\" TODO: b\n", {}, 1},
      {"XXXX is no marker", L::kTypeScript, "// XXXX: x\n", {}, 0},
      {"XXX", L::kTypeScript, "x = 1 // XXX: x\n", {1}, 0},
      {"FIXME after letters", L::kTypeScript, "// NOFIXME: x\n", {1}, 0},
      {"HACK", L::kRust, "// HACK(me)\n", {1}, 0},
      {"fixme wins over todo", L::kTypeScript, "// FIXME: a TODO: b\n", {1}, 0},
      {"one entry per line", L::kTypeScript, "// FIXME: a // FIXME: b\n", {1}, 0},
      {"hash in typescript", L::kTypeScript, "# TODO: x\n", {}, 1},
      {"hash in rust", L::kRust, "#[allow(dead_code)]\nfn f() {} # TODO: x\n", {}, 1},
      {"no comment part", L::kPython, "x = 'TODO: x'\n", {}, 0},
      {"slashes in a string", L::kJavaScript, "const u = \"a//b\"; f(TODO: 1)\n", {}, 1},
      {"block comment lines",
       L::kJavaScript,
       "/* FIXME: a\n * TODO: b\n   TODO: c\n   * HACK: d */\n",
       {1, 4},
       1},
      {"crlf lines", L::kPython, "a = 1\r\n# FIXME: x\r\n", {2}, 0},
      {"markers far apart, the last line unended",
       L::kJavaScript,
       "a();\n// TODO: 1\nb();\n\nc();\n// FIXME: 2\n\n// XXX: 3\n// HACK: 4",
       {6, 8, 9},
       1},
      {"a word at the very start", L::kPython, "TODO: x\n# TODO: y\n", {}, 1},
      {"a word in code, then in a comment", L::kRust, "let TODO = 1;\n// TODO: y\n", {}, 1},
      {"a longer run before the marker", L::kTypeScript, "// XXXXXX then XXX: y\n", {1}, 0},
      {"crlf, the last line unended", L::kPython, "a = 1\r\n# TODO: x\r", {}, 1},
  };
  for (const auto& c : cases) {
    const ParsedFile f = parse_source_file(c.text, c.lang);
    EXPECT_EQ(f.fixme_lines, c.fixme_lines) << c.what;
    EXPECT_EQ(f.todos, c.todos) << c.what;
  }
}

// Names and signatures are slices of the text: whole characters when the
// text is valid UTF-8; a slice holding a byte that is not is left empty.
TEST(ParseText, NonAsciiNamesAndInvalidBytes) {
  // The names are written as UTF-8 bytes: `\xC3\xA9` is one letter in two bytes. A C++ hex escape
  // takes in every hex digit after it, so the next character of a fixture must not be a digit or a
  // letter from a to f, unless the literal is split there.
  check({"non-ascii names and heads",
         L::kJavaScript,
         "export function caf\xC3\xA9(s = '\xE2\x80\xA6') {}\n"
         "class \xC3\x9C { \xF0\x9F\x98\x80() {} }\n",
         {},
         {"1-1 function caf\xC3\xA9 exported | export function caf\xC3\xA9(s = '\xE2\x80\xA6')",
          "2-2 class \xC3\x9C | class \xC3\x9C",
          "2-2 method \xC3\x9C.\xF0\x9F\x98\x80 | \xF0\x9F\x98\x80()"}});

  // The byte FF is not valid in UTF-8. It lies in the body of `a`, yet the signature of `a` comes
  // out empty while its name stays. `b` has a valid two-byte letter in the same place and keeps
  // its signature, so one bad byte does not spoil the symbols after it.
  const ParsedFile f = parse_source_file(
      "function a() { return '\xFF'; }\nfunction b() { return '\xC3\xA9'; }\n", L::kJavaScript);
  EXPECT_EQ(symbols_of(f),
            (std::vector<std::string>{"1-1 function a | ", "2-2 function b | function b()"}));
}

TEST(ParseCounts, LinesAndTokens) {
  struct Case {
    std::string text;
    uint64_t loc;
    uint64_t tokens;
  };
  // The token counts fit the length in bytes divided by four and rounded up: 5 bytes give 2, 8
  // give 2 and 9 give 3. A last line counts without a line end, while a line end at the very end
  // adds no further line: `a\n\nb` has 3 lines and `a\r\nb\r\n` has 2, each CRLF being one break.
  const Case cases[] = {{"", 0, 0},   {"abcde", 1, 2},  {"abcdefg\n", 1, 2}, {"abc\ndefgh", 2, 3},
                        {"\n", 1, 1}, {"a\n\nb", 3, 1}, {"a\r\nb\r\n", 2, 2}};
  for (const auto& c : cases) {
    for (L lang : {L::kTypeScript, L::kTsx, L::kJavaScript, L::kPython, L::kRust}) {
      const ParsedFile f = parse_source_file(c.text, lang);
      EXPECT_EQ(f.loc, c.loc) << c.text;
      EXPECT_EQ(f.tokens, c.tokens) << c.text;
    }
  }
  for (L lang : {L::kTypeScript, L::kTsx, L::kJavaScript, L::kPython, L::kRust}) {
    EXPECT_EQ(parse_source_file("", lang), ParsedFile{});
  }
}

// Lines ended by a lone CR (files from old Macs) are lines to Python,
// JavaScript and the editor alike: such a file is neither one broken line
// nor are its symbols, markers and line count all on line 1.
TEST(ParseCounts, LinesEndedByALoneCarriageReturn) {
  struct Case {
    L lang;
    std::string text;
  };
  const Case cases[] = {
      {L::kPython,
       "import os\rdef first():\r    return os.sep\r# FIXME: more\rdef second():\r    pass\r"},
      {L::kJavaScript,
       "import a from './a';\rfunction first() {}\r\r// TODO: more\rfunction second() {\r}\r"},
      // A lone CR among CRLF lines breaks a line too.
      {L::kPython,
       "import os\r\ndef first():\r    return 1\r\n# FIXME: more\rdef second():\r\n    pass\r\n"},
  };
  for (const auto& c : cases) {
    const ParsedFile f = parse_source_file(c.text, c.lang);
    EXPECT_FALSE(f.has_syntax_errors) << c.text;
    EXPECT_EQ(f.loc, 6u) << c.text;
    std::vector<std::pair<std::string, uint64_t>> symbols;
    for (const auto& s : f.symbols) symbols.emplace_back(s.name, s.line);
    EXPECT_EQ(symbols, (std::vector<std::pair<std::string, uint64_t>>{{"first", 2}, {"second", 5}}))
        << c.text;
    EXPECT_EQ(f.todos + f.fixme_lines.size(), 1u) << c.text;
    if (!f.fixme_lines.empty()) {
      EXPECT_EQ(f.fixme_lines[0], 4u) << c.text;
    }
    ASSERT_EQ(f.imports.size(), 1u) << c.text;
    EXPECT_EQ(f.imports[0].line, 1u) << c.text;
  }
}

TEST(ParseErrors, DamagedFileKeepsTheSymbolsOutsideTheDamage) {
  struct Case {
    L lang;
    std::string text;
    std::string symbol;
  };
  const Case cases[] = {
      {L::kJavaScript, "function ok() {}\nfunction broken( {\n", "ok"},
      {L::kPython, "def ok():\n    pass\n\ndef bad(:\n", "ok"},
      {L::kRust, "fn ok() {}\nfn bad( {\n", "ok"},
  };
  for (const auto& c : cases) {
    const ParsedFile f = parse_source_file(c.text, c.lang);
    EXPECT_TRUE(f.has_syntax_errors) << c.text;
    // Calling front() on an empty vector is undefined, so the test must stop here if nothing was
    // kept. Only the first symbol is checked; what the damaged part itself gives is left open.
    ASSERT_FALSE(f.symbols.empty()) << c.text;
    EXPECT_EQ(f.symbols.front().name, c.symbol);
    EXPECT_EQ(f.symbols.front().line, 1u);
  }
}

TEST(ParseSignature, LongHeadsAreCapped) {
  std::string params;
  // Adds p0, p1 and so on until the list has at least 220 characters, which puts the head past the
  // 180 that the assertion below expects to be kept.
  for (int i = 0; params.size() < 220; ++i) params += (i ? ", p" : "p") + std::to_string(i);
  const std::string head = "function f(" + params + ")";
  const ParsedFile f = parse_source_file("export " + head + " {}\n", L::kJavaScript);
  ASSERT_EQ(f.symbols.size(), 1u);
  // The cap counts from `function`, not from the start of the line: the seven characters of
  // `export ` come on top, then 180 of the head, then the ellipsis as its three UTF-8 bytes. The
  // cut falls inside the parameter list, so the closing parenthesis is lost.
  EXPECT_EQ(f.symbols[0].sig, "export " + head.substr(0, 180) + "\xE2\x80\xA6");

  // Whitespace inside the head collapses, Unicode spaces included.
  const ParsedFile g = parse_source_file("fn\tg(a:\xC2\xA0u8,\n   b: u8) {}\n", L::kRust);
  ASSERT_EQ(g.symbols.size(), 1u);
  EXPECT_EQ(g.symbols[0].sig, "fn g(a: u8, b: u8)");
}

TEST(ParseThreads, EightThreadsAtOnceGiveTheSameResults) {
  const std::vector<std::pair<L, std::string>> inputs = {
      {L::kTypeScript, "import a from './a';\nexport class C { m() {} }\n// TODO: x\n"},
      {L::kTsx, "export const V = () => <div/>;\n"},
      {L::kJavaScript, "const x = require('x');\nfunction f() {}\n"},
      {L::kPython, "from . import a\nclass K:\n    def m(self): pass\n"},
      {L::kRust, "use a::{b, c};\npub fn f() {}\nimpl T { fn g() {} }\n"},
  };
  // Filled on one thread before the others start. The workers only read this vector and the
  // inputs, so they need no lock; the counter is the one object of the test they all write, hence
  // the atomic.
  std::vector<ParsedFile> expected;
  for (const auto& [lang, text] : inputs) expected.push_back(parse_source_file(text, lang));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Shifts the input by thread and round. In round 0 the eight threads take inputs 0 1 2 3 4
        // 0 1 2, so different languages are parsed side by side and some inputs go to two threads
        // in the same round.
        const size_t k = static_cast<size_t>(t + round) % inputs.size();
        if (!(parse_source_file(inputs[k].second, inputs[k].first) == expected[k])) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Without this, a parser that gave empty results everywhere would agree with itself and pass.
  EXPECT_FALSE(expected[0].symbols.empty());
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(ParseWalk, DeeplyNestedSourceDoesNotExhaustTheStack) {
  // A walk that called itself once per level would need 100000 nested calls here and could run out
  // of stack. The function after the brackets shows that the walk also comes back out and goes on:
  // it is the second symbol, after `deep`.
  const size_t depth = 100000;
  const std::string text = "const deep = " + std::string(depth, '[') + std::string(depth, ']') +
                           ";\nfunction after() {}\n";
  const ParsedFile f = parse_source_file(text, SourceLanguage::kJavaScript);
  EXPECT_FALSE(f.has_syntax_errors);
  ASSERT_EQ(f.symbols.size(), 2u);
  EXPECT_EQ(f.symbols[1].name, "after");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The walk passes over deep subtrees that cannot hold anything the map
// reads; whatever does lie deep, or at the deepest place a declaration can
// be, is still found.
TEST(ParseWalk, WhatLiesDeepIsStillFound) {
  const ParseCase fixtures[] = {
      {"javascript calls deep in callbacks",
       L::kJavaScript,
       "(function () {\n"
       "  const api = {\n"
       "    load() {\n"
       "      return [1].map((x) => { if (x) { return require(\"./deep\"); } });\n"
       "    },\n"
       "    later: async () => { for (;;) { await import('./later'); break; } },\n"
       "    plain: () => { const requirement = importer(exported); },\n"
       "  };\n"
       "})();\n",
       {"4 ./deep", "6 ./later"},
       {}},
      {"typescript module blocks and a method four levels down",
       L::kTypeScript,
       "declare module \"m\" {\n"
       "  namespace inner {\n"
       "    function f(): void;\n"
       "  }\n"
       "  export { x } from \"./x\";\n"
       "}\n"
       "@sealed\n"
       "export default class Deep {\n"
       "  @logged method() { return 1; }\n"
       "}\n",
       {"5 ./x"},
       {"7-10 class Deep exported | export default class Deep",
        "9-9 method Deep.method | method()"}},
      {"python imports deep in functions and a decorated method of a decorated class",
       L::kPython,
       "@register\n"
       "class Handler:\n"
       "    @staticmethod\n"
       "    def run():\n"
       "        for step in steps:\n"
       "            if step:\n"
       "                try:\n"
       "                    from .steps import one\n"
       "                except ImportError:\n"
       "                    import fallback.steps\n"
       "    @property\n"
       "    def name(self): return 1\n",
       {"8 .steps [one] optional", "10 fallback.steps"},
       {"1-12 class Handler exported | class Handler:", "4-10 method Handler.run | def run():",
        "12-12 method Handler.name | def name(self):"}},
      {"rust modules in nested inline modules and uses deep in functions",
       L::kRust,
       "mod outer {\n"
       "    pub mod inner {\n"
       "        #[path = \"d.rs\"]\n"
       "        mod deep;\n"
       "        fn f() { if true { use a::b; } }\n"
       "    }\n"
       "}\n"
       "pub fn run() {\n"
       "    loop { match 1 { _ => { use std::mem::{swap, take}; break; } } }\n"
       "    struct Local;\n"
       "    fn nested() {}\n"
       "}\n"
       "impl Widget {\n"
       "    pub fn new() -> Self { Widget }\n"
       "}\n",
       {"4 mod:deep [outer,inner]", "5 use:a::b", "9 use:std::mem::swap", "9 use:std::mem::take"},
       {"8-12 function run exported | pub fn run()",
        "14-14 method Widget.new exported | pub fn new() -> Self"}},
      {"javascript: many statements deep down, words in a few of them",
       L::kJavaScript,
       "(function () { (function () { (function () {\n"
       "  require(\"./1\"); a(); b(); /* require */ c();\n"
       "  d(require(\"./2\"), e, require(\"./3\"));\n"
       "  f(); g(); h(); i(); j();\n"
       "  k(); require(\"./4\")\n"
       "})(); })(); })();\n",
       {"2 ./1", "3 ./3", "3 ./2", "5 ./4"},
       {}},
      // The words count where punctuation, not a name, stands beside them.
      // (Of two on one line, the later one is read first.)
      {"javascript words beside punctuation, and names that hold them",
       L::kJavaScript,
       "(function(){if(1){exports.user=[require(\"./a\"),import(\"./b\")];"
       "const requirement=myrequire(\"./no\"),exporter=$import(\"./no\");}})();\n",
       {"1 ./b", "1 ./a"},
       {}},
      // A browserify bundle: each require names a module of the bundle's
      // own table, not a file beside it.
      {"a browserify bundle imports nothing",
       L::kJavaScript,
       "(function(){function r(e,n,t){return e}return r})()({1:[function(require,module,exports){\n"
       "var u = require('./util');\n"
       "},{\"./util\":2}],2:[function(require,module,exports){\nmodule.exports = "
       "{};\n},{}]},{},[1]);\n",
       {},
       {}},
      // An import whose failure the code catches is optional: a missing
      // module there is the case the code was written for.
      {"python imports guarded by an ImportError handler or an expected ImportError",
       L::kPython,
       "try:\n    from ._speedups import escape\nexcept ImportError:\n"
       "    from .native import escape\n"
       "try:\n    import ujson as json\nexcept (ValueError, ModuleNotFoundError) as e:\n    pass\n"
       "try:\n    import a\nexcept ValueError:  # an Exception: not here\n    pass\nelse:\n    "
       "import b\n"
       "try:\n    def f():\n        import c\nexcept:\n    pass\n"
       "try:\n    if x:\n        import d\nexcept Exception:\n    pass\n"
       "try:\n    from .gone import g\nexcept ImportError as e:\n"
       "    raise RuntimeError('needs gone') from e\n"
       "with self.assertRaises(ImportError):\n    from .os import sep\n"
       "with pytest.raises((ValueError, ModuleNotFoundError)), open(p):\n    import q\n"
       "with self.assertRaises(KeyError):\n    import r\n"
       "with pytest.raises(ImportError):\n    def s():\n        import t\n",
       {"2 ._speedups [escape] optional", "4 .native [escape]", "6 ujson optional", "10 a", "14 b",
        "17 c", "22 d optional", "26 .gone [g]", "30 .os [sep] optional", "32 q optional", "34 r",
        "37 t"},
       {}},
      // An import for another platform than this one (Linux) is optional
      // too; one this platform runs, or whose test cannot be told, is not.
      {"python imports in branches of a platform test",
       L::kPython,
       "if os.name == 'nt':\n    import a\n"
       "elif os.name == \"posix\" and sys.platform == 'darwin':\n    from .macholib import d\n"
       "else:\n    import e\n"
       "if sys.platform.startswith(('win', 'cygwin')):\n    import f\nelse:\n    import g\n"
       "if sys.platform not in ('linux', 'freebsd'):\n    import h\n"
       "if not (platform.system() == 'Linux'):\n    def j():\n        import k\n"
       "if sys.platform == 'linux':\n    import l\nelif WINDOWS:\n    import m\nelse:\n    import "
       "n\n"
       "if os.name == 'nt' or feature:\n    import o\n",
       {"2 a optional", "4 .macholib [d] optional", "6 e", "8 f optional", "10 g", "12 h optional",
        "15 k optional", "17 l", "19 m optional", "21 n optional", "23 o"},
       {}},
      {"typescript exports beside braces deep in a module block",
       L::kTypeScript,
       "declare module \"m\" {\n  namespace n {\n    namespace o {export{a}from\"./c\";}\n  }\n}\n",
       {"3 ./c"},
       {}},
      {"python imports beside punctuation",
       L::kPython,
       "def f():\n    if x:\n        if y:\n            if z:\n"
       "                if w:\n                    from .a import(b);import c\n",
       {"6 c", "6 .a [b]"},
       {"1-6 function f exported | def f():"}},
      {"rust uses beside braces",
       L::kRust,
       "fn f() { if used { {use a::b;} } }\nmod m { mod user { mod model{mod inner;} } }\n",
       {"1 use:a::b", "2 mod:inner [m,user,model]"},
       {"1-1 function f | fn f()"}},
  };
  // What is absent from the expected lists matters as much as what is there. `myrequire("./no")`
  // and `$import("./no")` must give nothing, since the words count only as whole names, and the
  // bundle must give no import although it calls `require('./util')`. Two calls on one line are
  // expected later one first, as with `./b` and `./a`, so a change in the order of the walk shows
  // up here.
  for (const auto& f : fixtures) check(f);
}

}  // namespace
}  // namespace qv
