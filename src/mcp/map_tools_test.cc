/*
 * Checks the text and the token estimate that the outline, context and impact renderers give for
 * small maps made in memory. Each test fills a MapBuilder with nodes and edges, calls done() to
 * sort the nodes, then passes the state to a renderer and compares the answer, mostly word for
 * word. Nothing here reads a project from disk, so the ids need not name real files. The expected
 * strings also pin down list limits, ordering and trailing spaces, so a change to a renderer's
 * wording has to be made here too.
 */
#include "mcp/map_tools.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

// The label is the part after the last slash. Without a slash, rfind gives npos and npos + 1 wraps
// to 0, so "lone.ts" is its own label. The label must be taken before `id` is moved from.
MapNode file_node(std::string id, std::vector<MapSymbol> symbols = {}, uint64_t tokens = 0) {
  MapNode n;
  n.label = id.substr(id.rfind('/') + 1);
  n.id = std::move(id);
  n.kind = "file";
  n.lang = "typescript";
  n.status = "unknown";
  n.symbols = std::move(symbols);
  n.tokens = tokens;
  return n;
}

MapSymbol sym(std::string name, std::string kind, uint64_t line, bool exported = false) {
  return {name, kind, line, line + 1, kind + " " + name, exported};
}

// A map with its nodes sorted by id, as the map build leaves them.
struct MapBuilder {
  McpProjectState state;
  // The reference points into the vector, so it holds only until the next add, which may
  // reallocate, or until done() reorders the nodes.
  MapNode& add(MapNode n) {
    state.map.nodes.push_back(std::move(n));
    return state.map.nodes.back();
  }
  // Edges keep the order of these calls, since done() sorts the nodes alone. Without a spec, the
  // target's id stands in for the text of the import.
  void import(const std::string& from, const std::string& to, const std::string& spec = "") {
    state.map.edges.push_back({from, to, "ok", 1, spec.empty() ? to : spec});
  }
  // To be called after the last add, because map_node relies on nodes sorted by id. The result
  // refers to the builder's own state, so the builder must outlive it.
  McpProjectState& done() {
    std::sort(state.map.nodes.begin(), state.map.nodes.end(),
              [](const MapNode& a, const MapNode& b) { return a.id < b.id; });
    return state;
  }
};

// The number is padded to two digits so that order by id is also numeric order up to 99: 2 gives
// "u/02.ts", which sorts before "u/12.ts".
std::string users(int count) {
  std::string id = "u/";
  return id + (count < 10 ? "0" : "") + std::to_string(count) + ".ts";
}

TEST(Outline, ListsImportsUsersSymbolsAndProblems) {
  MapBuilder m;
  MapNode& cart = m.add(file_node(
      "src/cart.ts",
      {sym("Cart", "class", 3, true), sym("Cart.add", "method", 5), sym("total", "function", 20)},
      900));
  // `cart` is filled in here, before the next add can invalidate it.
  cart.loc = 40;
  cart.problems = {{"fixme", "FIXME: rounding", 21}};
  m.add(file_node("src/money.ts"));
  MapNode pkg;
  pkg.id = "pkg:react";
  pkg.label = "react";
  pkg.kind = "package";
  m.add(pkg);
  MapNode missing;
  missing.id = "missing:src|./gone";
  missing.label = "./gone";
  missing.kind = "missing";
  m.add(missing);
  m.import("src/cart.ts", "src/money.ts", "./money");
  // The answer is expected to show the package node's label, "react", and not the longer spec
  // written in the import.
  m.import("src/cart.ts", "pkg:react", "react/jsx-runtime");
  m.import("src/cart.ts", "missing:src|./gone", "./gone");
  // Thirteen importers are one more than the twelve an outline names, hence the "+1" at the end of
  // the list.
  for (int i = 1; i <= 13; ++i) {
    m.add(file_node(users(i)));
    m.import(users(i), "src/cart.ts");
  }
  McpProjectState& state = m.done();
  state.health.evidence["src/cart.ts"] = {"TypeScript", "Tests"};
  state.health.problems["src/cart.ts"] = {{21, "FIXME: rounding", "warning"},
                                          {4, "Cannot find name 'x'", "type-error"}};

  ToolOutput out = render_outline(state, "src/cart.ts");
  EXPECT_EQ(out.text,
            "src/cart.ts \u00b7 typescript \u00b7 40 lines \u00b7 broken (verified by TypeScript, "
            "Tests)\n"
            "imports: src/money.ts, react, ./gone (MISSING)\n"
            "used by: u/01.ts, u/02.ts, u/03.ts, u/04.ts, u/05.ts, u/06.ts, u/07.ts, u/08.ts, "
            "u/09.ts, u/10.ts, u/11.ts, u/12.ts +1\n"
            "symbols:\n"
            "  3-4  class Cart\n"
            "    5-6  method Cart.add\n"
            "  20-21  function total\n"
            "problems:\n"
            "  L4 Cannot find name 'x' [type-error]\n"
            "  L21 FIXME: rounding [fixme]\n");
  EXPECT_EQ(out.base, 900u);
}

// A method is listed under its class. The methods of a Rust impl that
// stands after another item, or of a type defined elsewhere, would read as
// that item's (proc-macro2's TokenStream methods after struct LexError;
// syn's gen/clone.rs, all impls): they name their type.
TEST(Outline, AMethodAwayFromItsTypeNamesIt) {
  MapBuilder m;
  // Replaces the signature sym() makes with one that lacks the type's name, so a type shown before
  // it in the outline must come from the renderer.
  auto method = [](std::string name, uint64_t line, std::string sig) {
    MapSymbol s = sym(std::move(name), "method", line);
    s.sig = std::move(sig);
    return s;
  };
  m.add(file_node("lib.rs", {sym("TokenStream", "class", 1), sym("LexError", "class", 3),
                             method("TokenStream.new", 6, "fn new() -> Self"),
                             method("LexError.span", 9, "fn span(&self) -> Span"),
                             method("LexError.fmt", 12, "fn fmt(&self)"),
                             method("proc_macro::TokenStream.from", 15, "fn from(t: TokenStream)"),
                             sym("Span", "class", 18),
                             method("Span.call_site", 20, "fn call_site() -> Self")}));
  McpProjectState& state = m.done();
  std::string text = render_outline(state, "lib.rs").text;
  EXPECT_EQ(text.substr(text.find("symbols:\n")),
            "symbols:\n"
            "  1-2  class TokenStream\n"
            "  3-4  class LexError\n"
            "    6-7  TokenStream: fn new() -> Self\n"
            "    9-10  LexError: fn span(&self) -> Span\n"
            "    12-13  LexError: fn fmt(&self)\n"
            "    15-16  proc_macro::TokenStream: fn from(t: TokenStream)\n"
            "  18-19  class Span\n"
            "    20-21  fn call_site() -> Self\n");
}

TEST(Outline, TwelveUsersNeedNoCountAndAScriptHasNoSymbols) {
  MapBuilder m;
  m.add(file_node("run.ts"));
  for (int i = 1; i <= 12; ++i) {
    m.add(file_node(users(i)));
    m.import(users(i), "run.ts");
  }
  McpProjectState& state = m.done();
  std::string text = render_outline(state, "run.ts").text;
  EXPECT_NE(text.find("u/12.ts\nsymbols: none (script or re-exports only)\n"), std::string::npos)
      << text;
  // Here the edge is followed from the importer's side. The space after "[unknown]" stays even
  // when the neighbour has no names to show.
  ToolOutput alone = render_context(state, users(5));
  EXPECT_NE(alone.text.find("neighbours:\n  run.ts [unknown] \n"), std::string::npos);
  // Nothing imports or is imported: the context is the outline.
  MapBuilder lone;
  lone.add(file_node("lone.ts", {}, 7));
  McpProjectState& s2 = lone.done();
  EXPECT_EQ(render_context(s2, "lone.ts").text,
            "lone.ts \u00b7 typescript \u00b7 0 lines \u00b7 unknown\n"
            "symbols: none (script or re-exports only)\n");
  EXPECT_EQ(render_context(s2, "lone.ts").base, 7u);
}

TEST(Context, NamesTheFirstFourteenNeighboursWithTheirApi) {
  MapBuilder m;
  m.add(file_node("app.ts", {}, 100));
  // With exported symbols present, those alone are named: `helper` is left out, while the exported
  // const `b` is kept.
  m.add(file_node(
      "a/exported.ts",
      {sym("helper", "function", 1), sym("A", "class", 3, true), sym("b", "const", 6, true)}, 10));
  // Nothing is exported here, so the classes and functions are named instead and the const `x` is
  // not.
  m.add(file_node("a/plain.ts",
                  {sym("One", "class", 1), sym("two", "function", 4), sym("x", "const", 7),
                   sym("three", "function", 9)},
                  20));
  m.add(file_node("a/nothing.ts", {sym("x", "const", 1)}, 30));
  m.import("app.ts", "a/exported.ts");
  m.import("app.ts", "a/plain.ts");
  m.import("app.ts", "a/nothing.ts");
  m.import("a/plain.ts", "app.ts");  // imported and importing: listed once
  MapNode pkg;
  pkg.id = "pkg:lodash";
  pkg.kind = "package";
  m.add(pkg);
  // The package gets no neighbour line and takes none of the fourteen places.
  m.import("app.ts", "pkg:lodash");
  // Three imported files leave eleven places, so 01 to 11 of these seventeen are listed.
  for (int i = 1; i <= 17; ++i) {
    m.add(file_node("z/" + users(i), {}, 1000));
    m.import("z/" + users(i), "app.ts");
  }
  McpProjectState& state = m.done();
  // A finding of the `check` tool alone turns this neighbour's status from "unknown" to "risk".
  state.check_problems["a/plain.ts"] = {{"warning", 1, "lint"}};
  ToolOutput out = render_context(state, "app.ts");
  std::string outline = render_outline(state, "app.ts").text;
  // Stops the test on a mismatch, since the next comparison cuts the text at the outline's length.
  ASSERT_EQ(out.text.substr(0, outline.size()), outline);
  EXPECT_EQ(out.text.substr(outline.size()),
            "neighbours:\n"
            "  a/exported.ts [unknown] \u2014 A, b\n"
            "  a/nothing.ts [unknown] \n"
            "  a/plain.ts [risk] \u2014 One, two, three\n"
            "  z/u/01.ts [unknown] \n"
            "  z/u/02.ts [unknown] \n"
            "  z/u/03.ts [unknown] \n"
            "  z/u/04.ts [unknown] \n"
            "  z/u/05.ts [unknown] \n"
            "  z/u/06.ts [unknown] \n"
            "  z/u/07.ts [unknown] \n"
            "  z/u/08.ts [unknown] \n"
            "  z/u/09.ts [unknown] \n"
            "  z/u/10.ts [unknown] \n"
            "  z/u/11.ts [unknown] \n");
  // The file's own tokens plus those of the neighbours listed, 11160 in all; the six importers
  // left out add nothing.
  EXPECT_EQ(out.base, 100u + 10 + 20 + 30 + 11 * 1000);
}

TEST(Impact, FollowsTwoLevelsAndFindsTheTests) {
  MapBuilder m;
  m.add(file_node("core.ts"));
  m.add(file_node("api.ts"));
  m.add(file_node("ui/button.spec.tsx"));
  m.add(file_node("ui/page.ts"));
  m.add(file_node("py/tests/test_api.py"));
  m.add(file_node("py/contest_api.py"));
  m.add(file_node("lib/util.test.ts"));
  m.import("api.ts", "core.ts");
  m.import("ui/page.ts", "core.ts");
  m.import("core.ts", "api.ts");  // the file itself is never its own dependent
  m.import("ui/button.spec.tsx", "api.ts");
  m.import("py/contest_api.py", "api.ts");
  m.import("py/tests/test_api.py", "ui/page.ts");
  m.import("ui/page.ts", "api.ts");                   // direct already: not indirect too
  m.import("lib/util.test.ts", "py/contest_api.py");  // third level: not followed
  McpProjectState& state = m.done();
  ToolOutput out = render_impact(state, "core.ts");
  EXPECT_EQ(out.text,
            "Changing core.ts affects 2 files directly, 3 more indirectly.\n"
            "direct: api.ts, ui/page.ts\n"
            "indirect: py/contest_api.py, py/tests/test_api.py, ui/button.spec.tsx\n"
            "tests to run: py/tests/test_api.py, ui/button.spec.tsx\n");
  // The estimate is a quarter of the answer's bytes, rounded up: 9 bytes would give (9 + 3) / 4 =
  // 3.
  EXPECT_EQ(out.base, (out.text.size() + 3) / 4);

  // With no importers, the "direct" and "indirect" lines are dropped altogether.
  EXPECT_EQ(render_impact(state, "lib/util.test.ts").text,
            "Changing lib/util.test.ts affects 0 files directly, 0 more indirectly.\n"
            "tests: none cover it \u2014 verify manually or add a test.\n");
}

// The tests of each runner's own layout count: pytest's *_test.py, Jest's
// __tests__ folders, a Rust crate's integration tests (each .rs file right
// in tests/; its helper modules below are none).
TEST(Impact, KnowsTheTestsOfEachRunnersLayout) {
  MapBuilder m;
  m.add(file_node("core.ts"));
  const std::vector<std::string> tests = {"app/util.test.ts", "py/core_test.py",
                                          "py/tests/test_core.py", "src/__tests__/core.js",
                                          "crate/tests/parse.rs"};
  // Near misses: "latest.py" ends in "test.py" without the underscore, "contest_api.py" holds
  // "test_" but not at its start, and "src/tests.rs" is a file and not a folder.
  const std::vector<std::string> others = {"crate/tests/common/mod.rs", "py/latest.py",
                                           "py/contest_api.py", "src/tests.rs"};
  for (const auto* list : {&tests, &others})
    for (const std::string& id : *list) {
      m.add(file_node(id));
      m.import(id, "core.ts");
    }
  std::string text = render_impact(m.done(), "core.ts").text;
  // The expected order is that of the imports, not of the ids, which would put "crate/" second.
  EXPECT_TRUE(
      text.ends_with("tests to run: app/util.test.ts, py/core_test.py, py/tests/test_core.py, "
                     "src/__tests__/core.js, crate/tests/parse.rs\n"))
      << text;
}

TEST(Impact, NamesThirtyOfManyIndirectDependents) {
  MapBuilder m;
  m.add(file_node("base.ts"));
  m.add(file_node("mid.ts"));
  m.import("mid.ts", "base.ts");
  for (int i = 1; i <= 40; ++i) {
    m.add(file_node(users(i)));
    m.import(users(i), "mid.ts");
  }
  std::string text = render_impact(m.done(), "base.ts").text;
  // The count covers all 40 indirect dependents, even though the list below stops at 30.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Changing base.ts affects 1 files directly, 40 more indirectly.");
  size_t at = text.find("indirect: ");
  ASSERT_NE(at, std::string::npos);
  std::string line = text.substr(at, text.find('\n', at) - at);
  // 29 commas separate 30 names; the line must end with the thirtieth, with no "+10" after it.
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 29);
  EXPECT_TRUE(line.ends_with("u/30.ts")) << line;
}

}  // namespace
}  // namespace qv
