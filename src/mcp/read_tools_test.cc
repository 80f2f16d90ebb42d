// The reading tools on a small project: numbered ranges, a symbol with the
// lines that lead it, and search ranking.
#include "mcp/read_tools.h"

#include <gtest/gtest.h>

#include "map/build.h"
#include "tests_common.h"

namespace qv {
namespace {

struct ReadProject {
  TempDir dir, data;
  ScopedEnv env;
  McpProjectState state;
  explicit ReadProject(const std::vector<std::pair<std::string, std::string>>& files) {
    env.set("APPDATA", data.path().string());
    for (const auto& [rel, text] : files) dir.write(rel, text);
    state = create_project_state(canonical_root(dir.path().string()),
                                 [] { return std::chrono::steady_clock::time_point{}; });
  }
  std::string lines(const char* file, const char* args) {
    auto r = read_lines_tool(state, file, json::parse(args));
    return r.ok() ? r->text : "! " + r.error();
  }
  std::string symbol(const char* file, const char* name) {
    auto r = read_symbol_tool(state, file, json{{"name", name}});
    return r.ok() ? r->text : "! " + r.error();
  }
};

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    std::string n = std::to_string(i);
    out += std::string(n.size() < 4 ? 4 - n.size() : 0, ' ') + n + "\u2502l" + n + "\n";
  }
  return out;
}

std::string lines_text(int n) {
  std::string t;
  for (int i = 1; i <= n; ++i) t += "l" + std::to_string(i) + "\n";
  return t;
}

TEST(ReadLines, Ranges) {
  ReadProject p({{"big.py", lines_text(1000)},
                 {"small.py", lines_text(100)},
                 {"empty.py", ""},
                 {"crlf.py", "l1\r\nl2"},
                 {"cr.py", "l1\rl2\r\nl3\r"},
                 {"bom.py", "\xEF\xBB\xBFl1\nl2\n"}});
  struct Case {
    const char* file;
    const char* args;
    std::string want;
  } cases[] = {
      {"big.py", "{}", "big.py:1-200 of 1000\n" + numbered(1, 200)},
      {"big.py", R"({"start":150,"end":900})", "big.py:150-549 of 1000\n" + numbered(150, 549)},
      {"small.py", R"({"start":5000})", "small.py:100-100 of 100\n" + numbered(100, 100)},
      {"small.py", R"({"start":7,"end":0})", "small.py:7-7 of 100\n" + numbered(7, 7)},
      {"small.py", R"({"start":9,"end":3})", "small.py:9-9 of 100\n" + numbered(9, 9)},
      {"empty.py", "{}", "empty.py:1-0 of 0\n"},
      {"crlf.py", "{}", "crlf.py:1-2 of 2\n" + numbered(1, 2)},
      // A lone CR ends a line (files from old Macs), as the map counts them.
      {"cr.py", R"({"start":2})", "cr.py:2-3 of 3\n" + numbered(2, 3)},
      // The byte order mark is no text an agent could copy into an edit.
      {"bom.py", "{}", "bom.py:1-2 of 2\n" + numbered(1, 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(p.lines(c.file, c.args), c.want) << c.file << c.args;
}

TEST(ReadSymbol, TakesTheLinesThatLeadIt) {
  std::string long_body = "export function big() {\n" + std::string();
  for (int i = 0; i < 448; ++i) long_body += "  x();\n";
  long_body += "}\n";
  ReadProject p({{"a.ts",
                  "/**\n * Doc.\n */\nexport function documented() {}\n\n// loose\n\n"
                  "export function spaced() {}\n"
                  "class A { get() {} }\nclass B { get() {} }\n"},
                 {"b.ts", long_body},
                 {"c.d.ts", "type A = 1;\n/**\nAn editor view.\n*/\ndeclare class View {}\n"}});
  EXPECT_EQ(p.symbol("a.ts", "documented"),
            "a.ts:1-4 \u00b7 function\n   1\u2502/**\n   2\u2502 * Doc.\n   3\u2502 */\n"
            "   4\u2502export function documented() {}\n");
  EXPECT_EQ(p.symbol("a.ts", "spaced"),
            "a.ts:8-8 \u00b7 function\n   8\u2502export function spaced() {}\n");
  // A block comment whose inner lines carry no star is taken whole, not
  // from its closing line.
  EXPECT_EQ(p.symbol("c.d.ts", "View"),
            "c.d.ts:2-5 \u00b7 class\n   2\u2502/**\n   3\u2502An editor view.\n"
            "   4\u2502*/\n   5\u2502declare class View {}\n");
  EXPECT_EQ(p.symbol("a.ts", "get"), "! 'get' matches several: A.get (L9), B.get (L10)");
  EXPECT_EQ(p.symbol("a.ts", "A::get"), "a.ts:9-9 \u00b7 method\n   9\u2502class A { get() {} }\n");
  EXPECT_EQ(p.symbol("a.ts", "nope"),
            "! No symbol 'nope' in a.ts. Available: documented, spaced, A, A.get, B, B.get");
  std::string big = p.symbol("b.ts", "big");
  EXPECT_EQ(big.substr(0, big.find('\n')), "b.ts:1-450 \u00b7 function");
  EXPECT_NE(big.find("\n 400\u2502"), std::string::npos);
  EXPECT_EQ(big.find("\n 401\u2502"), std::string::npos);
  EXPECT_TRUE(big.ends_with("\u2026truncated at 400 lines; use read_lines for the rest.\n"));

  // The file shrank since the build: the answer is empty, not a crash.
  p.dir.write("b.ts", "x\n");
  EXPECT_EQ(p.symbol("b.ts", "big"), "b.ts:1-1 \u00b7 function\n   1\u2502x\n");
}

TEST(ReadSymbol, KeepsDecoratorsAndAttributes) {
  ReadProject p(
      {{"tool.py", "import os\n\n@cache\n@property\ndef load(path):\n    return path\n"},
       {"lib.rs",
        "use std::fmt;\n\n#[derive(Debug)]\npub struct Point {\n    x: i32,\n}\n\n"
        "#[cfg_attr(\n    feature = \"serde\",\n    derive(Serialize)\n)]\npub struct Size;\n"},
       // A decorator written over several lines, as a test's parameters are.
       {"test_ip.py",
        "import pytest\n\n\nclass TestIp:\n    @pytest.mark.parametrize(\n        \"addr\",\n"
        "        [\n            \"a)\",\n            b\"[b\",\n        ],\n    )\n"
        "    def test_ip(self, addr):\n        assert addr\n\n"
        "    x = call(\n        1,\n    )\n    def after_call(self):\n        pass\n"},
       {"panel.ts",
        "class Panel {\n  @Input({\n    required: true,\n  })\n  @Output() size() {}\n"
        "  @Input() width() {\n    return 1;\n  }\n  height() {}\n}\n"}});
  struct Case {
    const char* file;
    const char* name;
    const char* head;
  } cases[] = {
      {"tool.py", "load", "tool.py:3-6 \u00b7 function"},
      {"lib.rs", "Point", "lib.rs:3-6 \u00b7 class"},
      {"lib.rs", "Size", "lib.rs:8-12 \u00b7 class"},
      {"test_ip.py", "test_ip", "test_ip.py:5-13 \u00b7 method"},
      // A call's closing line above a method is no decorator's.
      {"test_ip.py", "after_call", "test_ip.py:18-19 \u00b7 method"},
      {"panel.ts", "size", "panel.ts:2-5 \u00b7 method"},
      // The body of a decorated method above is not its neighbour's decorator.
      {"panel.ts", "height", "panel.ts:9-9 \u00b7 method"},
  };
  for (const Case& c : cases) {
    std::string text = p.symbol(c.file, c.name);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.head) << c.name;
  }
}

// A comment longer than what is taken above a symbol is left out whole and
// said to be there; syn's parse_file began in the middle of its doc's example.
TEST(ReadSymbol, LeavesOutALongCommentWholeAndSaysSo) {
  std::string rust, ts = "export const a = 1;\n/**\n";
  for (int i = 1; i <= 25; ++i) rust += "/// line " + std::to_string(i) + "\n";
  rust += "#[inline]\npub fn parse_file() {}\n\n// short\npub fn other() {}\n";
  for (int i = 1; i <= 25; ++i) ts += " * line " + std::to_string(i) + "\n";
  ts += " */\nexport function big() {}\n";
  ReadProject p({{"lib.rs", rust}, {"a.ts", ts}});
  EXPECT_EQ(p.symbol("lib.rs", "parse_file"),
            "lib.rs:26-27 \u00b7 function\n  26\u2502#[inline]\n  27\u2502pub fn parse_file() {}\n"
            "\u2026the 25 comment lines above it (1-25) are left out; read_lines with start=1 for "
            "them.\n");
  EXPECT_EQ(p.symbol("lib.rs", "other"),
            "lib.rs:29-30 \u00b7 function\n  29\u2502// short\n  30\u2502pub fn other() {}\n");
  EXPECT_EQ(p.symbol("a.ts", "big"),
            "a.ts:29-29 \u00b7 function\n  29\u2502export function big() {}\n"
            "\u2026the 27 comment lines above it (2-28) are left out; read_lines with start=2 for "
            "them.\n");
}

// Names that differ only in letter case: the one written as asked is meant
// (dataclasses.py holds the class Field and the function field).
TEST(ReadSymbol, TheNameAsWrittenSettlesALetterCaseTie) {
  ReadProject p(std::vector<std::pair<std::string, std::string>>{
      {"dc.py",
       "class Field:\n    def get(self): pass\n\n"
       "def field():\n    pass\n\n"
       "class Other:\n    def Get(self): pass\n"}});
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"field", "dc.py:4-5 \u00b7 function"},
      {"Field", "dc.py:1-2 \u00b7 class"},
      {"FIELD", "! 'FIELD' matches several: Field (L1), field (L4)"},
      {"Get", "dc.py:8-8 \u00b7 method"},
      {"get", "dc.py:2-2 \u00b7 method"},
      {"GET", "! 'GET' matches several: Field.get (L2), Other.Get (L8)"},
  };
  for (const Case& c : cases) {
    std::string text = p.symbol("dc.py", c.name);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.want) << c.name;
  }
}

// Symbols that share one name, which no name can single out, are given
// together: an accessor pair, a property with its setter, conversions of a
// type from several others.
TEST(ReadSymbol, GivesEverySymbolOfTheOneNameAsked) {
  ReadProject p(
      {{"map.js",
        "class HeightMap {\n  get outdated() { return 1; }\n"
        "  set outdated(v) { this.f = v; }\n  other() {}\n}\n"},
       {"fut.py",
        "class Future:\n    @property\n    def tb(self):\n        return 1\n\n"
        "    @tb.setter\n    def tb(self, v):\n        pass\n"},
       {"lib.rs",
        "pub enum Member { A, B }\n\n\nimpl From<String> for Member {\n"
        "    fn from(s: String) -> Member { Member::A }\n}\n\n"
        "impl From<usize> for Member {\n    fn from(i: usize) -> Member { Member::B }\n}\n"}});
  struct Case {
    const char* file;
    const char* name;
    std::string want;
  } cases[] = {
      {"map.js", "HeightMap.outdated",
       "map.js:2-2 \u00b7 method\n   2\u2502  get outdated() { return 1; }\n"
       "map.js:3-3 \u00b7 method\n   3\u2502  set outdated(v) { this.f = v; }\n"},
      {"fut.py", "tb",
       "fut.py:2-4 \u00b7 method\n   2\u2502    @property\n   3\u2502    def tb(self):\n"
       "   4\u2502        return 1\n"
       "fut.py:6-8 \u00b7 method\n   6\u2502    @tb.setter\n   7\u2502    def tb(self, v):\n"
       "   8\u2502        pass\n"},
      {"lib.rs", "Member::from",
       "lib.rs:5-5 \u00b7 method\n   5\u2502    fn from(s: String) -> Member { Member::A }\n"
       "lib.rs:9-9 \u00b7 method\n   9\u2502    fn from(i: usize) -> Member { Member::B }\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(p.symbol(c.file, c.name), c.want) << c.name;
}

// A method of a type written by its path is listed under that path
// (proc-macro2's impl From<TokenStream> for proc_macro::TokenStream): the
// name as listed, with "::" or ".", finds it in both tools.
TEST(ReadTools, FindAMethodOfATypeNamedByItsPath) {
  ReadProject p(std::vector<std::pair<std::string, std::string>>{
      {"lib.rs",
       "pub struct TokenStream;\n\n"
       "impl From<TokenStream> for proc_macro::TokenStream {\n"
       "    fn from(t: TokenStream) -> Self { todo!() }\n}\n"}});
  const std::string source =
      "lib.rs:4-4 \u00b7 method\n   4\u2502    fn from(t: TokenStream) -> Self { todo!() }\n";
  for (const char* name : {"proc_macro::TokenStream.from", "proc_macro::TokenStream::from",
                           "proc_macro.TokenStream.from", "TokenStream::from"}) {
    EXPECT_EQ(p.symbol("lib.rs", name), source) << name;
    EXPECT_EQ(search_tool(p.state, json{{"query", name}}).text,
              "lib.rs:4  fn from(t: TokenStream) -> Self")
        << name;
  }
}

// What changed on disk after the build: a link swapped in for a mapped file
// is not followed, and a file that grew past the map's reach is not read.
TEST(ReadTools, DoNotFollowALinkOrReadAFileThatGrew) {
  TempDir outside;
  outside.write("secret.ts", "secret\n");
  ReadProject p({{"a.ts", "a\n"}, {"b.ts", "b\n"}});
  std::filesystem::remove(p.dir.path() / "a.ts");
  std::filesystem::create_symlink(outside.path() / "secret.ts", p.dir.path() / "a.ts");
  EXPECT_EQ(p.lines("a.ts", "{}"), "! Cannot read a.ts: Too many levels of symbolic links");
  p.dir.write("b.ts", std::string(4 * kMaxMappedFileBytes + 1, 'x'));
  EXPECT_EQ(p.lines("b.ts", "{}"), "! Cannot read b.ts: File too large");
}

TEST(Search, ScoresAndLimits) {
  ReadProject p({{"src/store.ts",
                  "export class SessionStore { get() {} }\nfunction getUser() {}\n"
                  "function budget() {}\n"},
                 {"src/getters.ts", ""},
                 {"src/budget/x.ts", ""}});
  auto search = [&](const char* args) { return search_tool(p.state, json::parse(args)).text; };
  EXPECT_EQ(search(R"({"query":" get "})"),
            "src/store.ts:1  get()\n"
            "src/store.ts:2  function getUser()\n"
            "src/getters.ts  (0 lines, 0 symbols)\n"
            "src/store.ts:3  function budget()\n"
            "src/budget/x.ts  (0 lines, 0 symbols)");
  EXPECT_EQ(search(R"({"query":"get","limit":0})"),
            "src/store.ts:1  get()\n\u20264 more; refine the query.");
  EXPECT_EQ(search(R"({"query":"zzz "})"), "No files or symbols match 'zzz '.");
  EXPECT_EQ(search(R"({"query":"  "})"), "Give a name or part of a path to search for.");
  // A needle never matches across the end of one name into the next.
  EXPECT_EQ(search(R"({"query":"get\nfunction"})"), "No files or symbols match 'get\nfunction'.");
}

// A map with tens of thousands of symbols is searched in pieces at once:
// the best hits and the count of the rest are those of one whole search.
TEST(Search, AManySymbolMapGivesTheBestHitsAndTheWholeCount) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int f = 0; f < 4; ++f) {
    std::string text;
    for (int i = f * 10000; i < (f + 1) * 10000; ++i)
      text += "export function f" + std::to_string(i) + "() {}\n";
    files.emplace_back("part" + std::to_string(f) + ".ts", text);
  }
  ReadProject p(files);
  // f1999 is near the start, f19990 to f19999 in a later part; every "f1"
  // name counts towards the rest.
  EXPECT_EQ(search_tool(p.state, json::parse(R"({"query":"f1999","limit":3})")).text,
            "part0.ts:2000  export function f1999()\n"
            "part1.ts:10000  export function f19999()\n"
            "part1.ts:9991  export function f19990()\n"
            "\u20268 more; refine the query.");
  size_t holding = 0;
  for (int i = 0; i < 40000; ++i) holding += std::to_string(i).find('1') == 0 ? 1 : 0;
  std::string all = search_tool(p.state, json::parse(R"({"query":"F1","limit":1})")).text;
  EXPECT_EQ(all, "part0.ts:2  export function f1()\n\u2026" + std::to_string(holding - 1) +
                     " more; refine the query.");
}

// Of names equal but for letter case, the one written as asked comes first;
// a Rust path names a method as read_symbol takes it.
TEST(Search, TheNameAsWrittenComesFirst) {
  ReadProject p({{"src/lib.rs", "pub fn parse() {}\n"},
                 {"src/parse.rs",
                  "pub trait Parse {}\npub struct ParseBuffer;\n"
                  "impl ParseBuffer {\n    pub fn parse(&self) {}\n}\n"}});
  struct Case {
    const char* query;
    const char* first;
  } cases[] = {
      {"Parse", "src/parse.rs:1  pub trait Parse"},
      {"parse", "src/lib.rs:1  pub fn parse()"},
      {"ParseBuffer::parse", "src/parse.rs:4  pub fn parse(&self)"},
      {"parsebuffer.parse", "src/parse.rs:4  pub fn parse(&self)"},
  };
  for (const Case& c : cases) {
    std::string text = search_tool(p.state, json{{"query", c.query}}).text;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first) << c.query;
  }
}

TEST(Search, OrdersEqualScoresByTheWholeText) {
  ReadProject p({{"x/a.tsx", "export function run() {}\n"},
                 {"x/a.ts", "export function run() {}\nexport function run2() {}\n"},
                 {"x/b.ts", "\n\n\n\n\n\n\n\n\nexport function run() {}\n"}});
  EXPECT_EQ(search_tool(p.state, json{{"query", "RUN"}}).text,
            "x/a.ts:1  export function run()\n"
            "x/a.tsx:1  export function run()\n"
            "x/b.ts:10  export function run()\n"
            "x/a.ts:2  export function run2()");
}

}  // namespace
}  // namespace qv
