/*
 * Feeds hand-made parses to build_module_graph and compares the map it returns: node ids and their
 * order, edges, problems and statuses. No source text is parsed here; the temporary root holds at
 * most a package.json, whose dependencies decide which packages count as declared. with_imports
 * makes each parse, a test then adjusts its fields, and the graph files point at those parses, so
 * they must stay alive while the map is built.
 */
#include "map/graph.h"

#include <gtest/gtest.h>

#include <map>

#include "tests_common.h"

namespace qv {
namespace {

ParsedFile with_imports(std::vector<std::pair<std::string, uint64_t>> imports) {
  ParsedFile p;
  for (auto& [spec, line] : imports) p.imports.push_back(ParsedImport{spec, {}, line, {}, {}});
  p.loc = 20;
  p.tokens = 50;
  return p;
}

TEST(ModuleGraph, NodesEdgesProblemsAndStatuses) {
  TempDir root;
  root.write("package.json", R"({"dependencies": {"react": "18"}})");

  std::map<std::string, ParsedFile> parsed;
  parsed["src/a.ts"] = with_imports(
      {{"./b", 1}, {"./b", 2}, {"react", 3}, {"left-pad", 4}, {"left-pad", 5}, {"./a", 6}});
  parsed["src/a.ts"].fixme_lines = {10};
  parsed["src/a.ts"].todos = 2;
  parsed["src/a.ts"].symbols = {{"f", "function", 3, 5, "function f()", true},
                                {"f", "function", 3, 5, "function f()", true},
                                {"g", "function", 7, 8, "function g()", false}};
  parsed["src/b.ts"] = with_imports({});
  parsed["src/b.ts"].has_syntax_errors = true;
  parsed["src/c.ts"] = with_imports({{"./a", 1}});
  // src/d.ts and src/e.ts miss the same specifier from the same folder and share one missing node,
  // while lib/f.ts gets its own, because the id holds the importer's folder.
  parsed["src/d.ts"] = with_imports({{"./x", 1}, {"./x", 2}});
  parsed["src/e.ts"] = with_imports({{"./x", 4}});
  parsed["lib/f.ts"] = with_imports({{"./x", 1}});
  parsed["src/g.ts"] = with_imports({{"./d", 3}});
  parsed["top.ts"] = with_imports({{"./nope", 1}});
  parsed["App.tsx"] = with_imports({});

  std::vector<GraphFile> files;
  // Binding by reference matters: &p is the address of the entry in `parsed`, which a std::map
  // keeps in place, whereas a copy would leave the pointer dangling after its turn of the loop.
  for (auto& [id, p] : parsed)
    files.push_back({id, id == "App.tsx" ? SourceLanguage::kTsx : SourceLanguage::kTypeScript, &p});
  ProjectMap map = build_module_graph(root.path(), files, true, 7, {"gone.ts"});

  EXPECT_EQ(map.root, root.path().string());
  EXPECT_EQ(map.files, parsed.size());
  EXPECT_TRUE(map.truncated);
  EXPECT_EQ(map.took_ms, 7u);
  EXPECT_EQ(map.changed, std::vector<std::string>{"gone.ts"});

  std::vector<std::string> ids;
  for (const auto& n : map.nodes) ids.push_back(n.id);
  // Ids sort by bytes: App.tsx comes before lib/f.ts, and missing:|./nope follows missing:src|./x
  // because '|' is greater than any ASCII letter.
  EXPECT_EQ(ids, (std::vector<std::string>{"App.tsx", "lib/f.ts", "missing:lib|./x",
                                           "missing:src|./x", "missing:|./nope", "pkg:left-pad",
                                           "pkg:react", "src/a.ts", "src/b.ts", "src/c.ts",
                                           "src/d.ts", "src/e.ts", "src/g.ts", "top.ts"}));

  std::vector<MapEdge> expected_edges = {
      {"lib/f.ts", "missing:lib|./x", "broken", 1, "./x"},
      {"src/a.ts", "src/b.ts", "risk", 1, "./b"},
      {"src/a.ts", "pkg:react", "ok", 3, "react"},
      {"src/a.ts", "pkg:left-pad", "risk", 4, "left-pad"},
      {"src/c.ts", "src/a.ts", "ok", 1, "./a"},
      {"src/d.ts", "missing:src|./x", "broken", 1, "./x"},
      {"src/d.ts", "missing:src|./x", "broken", 2, "./x"},
      {"src/e.ts", "missing:src|./x", "broken", 4, "./x"},
      {"src/g.ts", "src/d.ts", "risk", 3, "./d"},
      {"top.ts", "missing:|./nope", "broken", 1, "./nope"},
  };
  EXPECT_EQ(map.edges, expected_edges);

  auto node = [&](const std::string& id) -> const MapNode& {
    for (const auto& n : map.nodes)
      if (n.id == id) return n;
    throw std::runtime_error("no node " + id);
  };
  const MapNode& a = node("src/a.ts");
  EXPECT_EQ(a.status, "risk");
  // The expected order goes by kind of problem, not by line: 10, then 4, then 1. The second
  // left-pad import adds no entry.
  EXPECT_EQ(a.problems, (std::vector<MapProblem>{
                            {"fixme", "FIXME / HACK marker", 10},
                            {"undeclared", "'left-pad' is not listed in package.json", 4},
                            {"depends-on-broken", "Imports src/b.ts, which is broken", 1},
                        }));
  EXPECT_EQ(a.symbols.size(), 2u);
  EXPECT_EQ(a.module, "src");
  EXPECT_EQ(a.label, "a.ts");
  EXPECT_EQ(a.loc, 20u);
  EXPECT_EQ(a.todos, 2u);

  EXPECT_EQ(node("src/b.ts").status, "broken");
  EXPECT_EQ(node("src/b.ts").problems,
            (std::vector<MapProblem>{{"syntax", "Syntax errors found while parsing", 0}}));
  EXPECT_EQ(node("src/c.ts").status, "unknown");  // importing a file that is only at risk
  EXPECT_TRUE(node("src/c.ts").problems.empty());
  EXPECT_EQ(node("src/d.ts").status, "broken");
  EXPECT_EQ(node("src/d.ts").problems.size(), 2u);
  EXPECT_EQ(node("src/g.ts").status, "risk");
  EXPECT_EQ(node("App.tsx").lang, "typescript");
  EXPECT_EQ(node("App.tsx").module, "(root)");

  const MapNode& miss = node("missing:src|./x");
  EXPECT_EQ(miss.kind, "missing");
  EXPECT_EQ(miss.label, "./x");
  EXPECT_EQ(miss.status, "broken");
  EXPECT_EQ(miss.module, "src");
  EXPECT_EQ(miss.lang, "");
  const MapNode& pkg = node("pkg:react");
  EXPECT_EQ(pkg.kind, "package");
  EXPECT_EQ(pkg.module, "packages");
  EXPECT_EQ(pkg.status, "unknown");
  EXPECT_EQ(node("pkg:left-pad").status, "unknown");
}

// src/c.ts is listed twice. Had the first entry counted, its loc would be 20 and the edge from
// src/c.ts to src/a.ts would be absent, since c_first has no imports. src/a.ts and src/c.ts also
// import each other, so this covers a cycle too.
TEST(ModuleGraph, FilesInAnyOrderGiveTheMapInIdOrderAndALaterFileOfAnIdCounts) {
  TempDir root;
  ParsedFile a = with_imports({{"./b", 1}, {"./c", 2}});
  ParsedFile b = with_imports({});
  ParsedFile c_first = with_imports({});
  ParsedFile c_later = with_imports({{"./a", 4}});
  c_later.loc = 99;
  const std::vector<GraphFile> files = {{"src/c.ts", SourceLanguage::kTypeScript, &c_first},
                                        {"src/b.ts", SourceLanguage::kTypeScript, &b},
                                        {"src/a.ts", SourceLanguage::kTypeScript, &a},
                                        {"src/c.ts", SourceLanguage::kTypeScript, &c_later}};
  ProjectMap map = build_module_graph(root.path(), files, false, 0, {});
  std::vector<std::string> ids;
  for (const MapNode& n : map.nodes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"src/a.ts", "src/b.ts", "src/c.ts"}));
  EXPECT_EQ(map.nodes.at(2).loc, 99u);
  std::vector<std::pair<std::string, std::string>> edges;
  for (const MapEdge& e : map.edges) edges.emplace_back(e.source, e.target);
  EXPECT_EQ(edges,
            (std::vector<std::pair<std::string, std::string>>{
                {"src/a.ts", "src/b.ts"}, {"src/a.ts", "src/c.ts"}, {"src/c.ts", "src/a.ts"}}));
}

TEST(ModuleGraph, EmptyTable) {
  TempDir root;
  ProjectMap map = build_module_graph(root.path(), {}, false, 0, {});
  EXPECT_TRUE(map.nodes.empty());
  EXPECT_TRUE(map.edges.empty());
  EXPECT_EQ(map.files, 0u);
}

}  // namespace
}  // namespace qv
