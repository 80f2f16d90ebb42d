/*
 * Checks which syntax errors a file is marked with, from small snippets of TypeScript, TSX,
 * JavaScript, Python and Rust. Each snippet goes through parse_source_file, and its error flag and
 * line are compared with the one number its case carries. One test holds valid code that must come
 * out unmarked, and first parses it with the bare tree-sitter grammar to show that the grammar
 * alone does reject it. The other holds real mistakes, which must stay marked on the expected line
 * even next to constructs of the first kind.
 */
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <string>

#include "map/parse.h"
#include "map/parse_walk.h"

namespace qv {
namespace {

using L = SourceLanguage;

// One snippet and the outcome expected of it. The cases are brace-initialized in the order
// language, text, line, so the order of the fields matters. Lines count from 1, which leaves 0
// free to mean that no error is expected.
struct GapCase {
  L lang;
  std::string text;
  uint64_t line;  // the line marked broken; 0: the file is valid
};

// Whether the grammar alone finds an error in the text.
bool grammar_rejects(L lang, const std::string& text) {
  // A new parser for each call, so nothing carries over from one case to the next. The parser and
  // the tree are both owned here and must be freed before returning.
  TSParser* parser = ts_parser_new();
  // The language has to be set before parsing: without one, tree-sitter returns no tree.
  ts_parser_set_language(parser, parse_walk::grammar(lang).language);
  // The null argument is the old tree of an incremental parse; without it the whole text is parsed
  // afresh. The length is passed explicitly, in bytes.
  TSTree* tree =
      ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  // Asking the root covers the whole tree, since a node reports errors anywhere below it. The
  // answer is read before the tree is deleted, because a node only points into its tree.
  const bool errors = ts_node_has_error(ts_tree_root_node(tree));
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return errors;
}

void expect_findings(const std::vector<GapCase>& cases) {
  for (const GapCase& c : cases) {
    const ParsedFile f = parse_source_file(c.text, c.lang);
    EXPECT_EQ(f.has_syntax_errors, c.line != 0) << c.text;
    // Also checked for valid files: a line left over from a first, failed parse would show up here
    // even with the flag clear.
    EXPECT_EQ(f.syntax_line, c.line) << c.text;
  }
}

// Valid code that the grammars reject: each was met on real code (or is
// what a current compiler accepts) and is no error of the file.
TEST(SyntaxFlag, ValidCodeTheGrammarsRejectIsNotBroken) {
  const std::vector<GapCase> cases = {
      {L::kTypeScript, "export type * from './b.js';\n", 0},
      {L::kTypeScript, "export type * as T from './types';\n", 0},
      {L::kTypeScript, "export interface Z<out O = unknown, in I, in out X> {}\n", 0},
      {L::kTypeScript,
       "export interface $ZodObjectInternals<\n/** @ts-ignore Cast variance */\n"
       "out Shape extends S = S> {}\n",
       0},
      {L::kTypeScript, "interface A { abstract?: boolean; abstract(): void }\n", 0},
      {L::kTypeScript, "type M<T> = { [K in keyof T]? : T[K] };\n", 0},
      {L::kTypeScript, "type Y = { [K in keyof readonly any[]]?: boolean };\n", 0},
      {L::kTypeScript, "export default function (): { error: string };\n", 0},
      {L::kTypeScript, "declare const d: import('x').Rule<A, B> & { a: 1 };\n", 0},
      {L::kTypeScript, "const a = orig<typeof import('../commands')>();\n", 0},
      {L::kTypeScript, "class A { accessor x = 1; static accessor y: number; }\n", 0},
      {L::kTypeScript, "import defer * as ns from './a';\n", 0},
      {L::kTypeScript,
       "type RouteMethod<T> = {\n  <F = H>(handler: F): T\n  /** the second */\n"
       "  <P = D>(handler: P): T\n}\n",
       0},
      {L::kTsx, "const a = orig<typeof import('../commands')>();\n", 0},
      {L::kTypeScript, "function f() {\n  for (using x of xs) {}\n}\nfor (using y of ys) {}\n", 0},
      {L::kTsx,
       "async function f() {\n  for (await using x of xs) {}\n"
       "  for await (using y of ys) {}\n}\n",
       0},
      {L::kTypeScript,
       "declare module 'buffer' {\n  global {\n    interface BufferConstructor {}\n  }\n}\n", 0},
      {L::kTypeScript, "type E<T> = T extends `${infer L}$\\{${infer R}\\}` ? [L, R] : `\\n`;\n",
       0},
      {L::kTypeScript, "class K { static [key: string]: unknown; }\n", 0},
      {L::kJavaScript, "const x = 1; export { x as if };\n", 0},
      {L::kJavaScript, "export { _null as null, _void as void };\nimport { if as y } from './m';\n",
       0},
      {L::kJavaScript, "export function A() { return (<><div class=\"c\">x</div></>); }\n", 0},
      {L::kJavaScript, "const e = <label for=\"x\" class={c} title=\"a > b\">x</label>;\n", 0},
      {L::kJavaScript, "const d = y / z\nin58.push(1)\n", 0},
      {L::kJavaScript, "class C {\n  #abort\n\n  [kResume] = null\n}\n", 0},
      {L::kPython, "\"\"\"doc\"\"\"\nfrom __future__ import *\n", 0},
      // Lines inside brackets left of the block's indentation, and names
      // that Python took before 3.7.
      {L::kPython,
       "class T:\n    def t(self):\n        def f():\n            (bar.\n        baz)\n"
       "            (bar.\n        baz(\n        ))\n        return f\n",
       0},
      {L::kPython, "def f():\n    x = (a +  # the sum\n  b)\n    return x\n", 0},
      {L::kPython, "def f():\r\n    y = [a.\r\n  b, '''x\r\n(''',\r\n  c]\r\n", 0},
      {L::kPython, "import asyncio\nt = asyncio.async(g)\nu = asyncio. await\n", 0},
      {L::kPython,
       "def f[T = int, *Ts = *tuple[int, str], **P = [int]](*a: *Ts) -> T: ...\n"
       "class C[T: (int, str) = str,\n        U = dict[str, int]]: ...\n"
       "type A[T = 'B'] = list[T]\n",
       0},
      {L::kRust, "unsafe extern \"C\" { pub fn abs(x: i32) -> i32; pub safe fn f(); }\n", 0},
      {L::kRust, "fn f<'a>(x: Box<dyn 'a + Send>) {}\ntype T<'a> = dyn 'a + Send;\n", 0},
      {L::kRust, "macro_rules! m { ([$] $x:tt) => { ~ }; }\nfn f() { m!(a ~ b); }\n", 0},
      {L::kRust, "fn f<T: ~const Trait>() {}\nimpl const Trait for X {}\nauto trait A {}\n", 0},
      {L::kRust, "fn f() { let g = for<'a> |x: &'a u8| -> &'a u8 { x }; become g(); }\n", 0},
      {L::kRust, "struct S<T>\nwhere\n    T: Into<[u8; 4]>;\n", 0},
      {L::kRust, "fn f() { match t { S { #[cfg(x)] a, .. } => {} } }\n", 0},
      {L::kRust, "fn f() { let v = |x| ..=x; let w = |x| ..x; }\n", 0},
      {L::kRust, "fn f() -> Result<(), E> { try!(g()); let r = try::replacement(); }\n", 0},
      {L::kRust, "fn f() { let raw = 1; h(&raw); h(&raw::X); }\n", 0},
  };
  // Keeps the list meaningful: a snippet the grammar accepts by itself would pass the check below
  // without needing any rewrite. If a grammar update makes this fail for a case, that case no
  // longer tests a gap.
  for (const GapCase& c : cases) EXPECT_TRUE(grammar_rejects(c.lang, c.text)) << c.text;
  expect_findings(cases);
}

// Real errors stay, on the line where they are, also beside constructs
// that look like those above.
TEST(SyntaxFlag, RealErrorsAreMarkedOnTheirLine) {
  expect_findings({
      {L::kTypeScript, "export const a = 1;\nfunction f( {\n", 2},
      {L::kTypeScript, "export type * from './b';\nconst x = ;\n", 2},
      {L::kTypeScript, "interface I {\n  a: string\n  b: \n}\n", 3},
      {L::kTsx, "const a = <div>;\nconst b = 1;\n", 1},
      {L::kJavaScript, "let a = 1;\nlet b = (2;\nlet c = 3;\n", 2},
      {L::kJavaScript, "class = \"x\";\n", 1},
      {L::kJavaScript, "const o = { a: b as if };\n", 1},
      {L::kJavaScript, "let accessor x = 1;\n", 1},
      {L::kTypeScript, "function f() { for (using x of ) {} }\n", 1},
      {L::kTypeScript, "let a = 1;\nglobal {\n  let b = ;\n}\n", 3},
      {L::kTypeScript, "let s = `a\\{`;\nlet t = `${;\n", 2},
      {L::kTypeScript, "class K {\n  static [key: string]: ;\n}\n", 2},
      {L::kPython, "def ok():\n    pass\n\ndef bad(:\n    pass\n", 4},
      {L::kPython, "x = [1, 2\ny = 3\n", 1},
      {L::kPython, "def f():\n    x = (a.\n  'b\n  c)\n", 2},
      {L::kPython, "def f():\n    x = (a +\n  b +)\n", 3},
      {L::kPython, "def f():\n    x = (a.\n  )\n", 2},
      {L::kPython, "t = asyncio.async def\n", 1},
      {L::kPython, "x = 1\ndef f[T = ](): ...\n", 2},
      {L::kPython, "x = 1\nclass C[T = int: ...\n", 2},
      {L::kRust, "fn ok() {}\nfn bad( {\n", 2},
      {L::kRust, "fn f() {\n    let x = ~y;\n}\n", 2},
      {L::kRust, "#[cfg(x]\nfn f() {}\n", 1},
      {L::kRust, "unsafe extern \"C\" {\n    fn f(;\n}\n", 2},
      // The compiler's parser refuses a negative impl without a trait, also
      // where the item is configured away.
      {L::kRust, "fn ok() {}\n#[cfg(any())]\nimpl !Trait {}\n", 3},
  });
}

}  // namespace
}  // namespace qv
