#include "map/graph.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "map/languages.h"
#include "map/resolve.h"

namespace qv {

namespace {

using NodeTable = std::unordered_map<std::string, MapNode>;

std::string last_segment(const std::string& id) {
  size_t slash = id.rfind('/');
  return slash == std::string::npos ? id : id.substr(slash + 1);
}

MapNode outside_node(std::string id, std::string label, const char* kind, std::string module,
                     const char* status) {
  MapNode n;
  n.id = std::move(id);
  n.label = std::move(label);
  n.kind = kind;
  n.module = std::move(module);
  n.status = status;
  return n;
}

// A file's node with what its parse says: figures, symbols (a repeat of the
// same name on the same line once), FIXME lines and syntax errors.
MapNode file_node(const GraphFile& f) {
  const ParsedFile& p = *f.parsed;
  MapNode node;
  node.id = f.id;
  node.label = last_segment(f.id);
  node.kind = "file";
  node.module = module_label(f.id);
  node.lang = language_name(f.language);
  for (uint64_t line : p.fixme_lines)
    node.problems.push_back({"fixme", "FIXME / HACK marker", line});
  if (p.has_syntax_errors)
    node.problems.push_back({"syntax", "Syntax errors found while parsing", 0});
  node.symbols.reserve(p.symbols.size());
  for (const MapSymbol& s : p.symbols) {
    if (!node.symbols.empty() && node.symbols.back().name == s.name &&
        node.symbols.back().line == s.line)
      continue;
    node.symbols.push_back(s);
  }
  node.loc = p.loc;
  node.tokens = p.tokens;
  node.todos = p.todos;
  return node;
}

// One edge per import target (the first import naming it); packages and
// missing modules get their nodes, broken and undeclared imports their
// problems.
void link_imports(const ResolveContext& ctx, const GraphFile& f, MapNode& node, NodeTable& nodes,
                  std::vector<MapEdge>& edges) {
  const ImportResolver resolve = language_info(f.language).resolve;
  const std::string folder(folder_of(f.id));
  std::unordered_set<std::string> linked;
  for (const ParsedImport& imp : f.parsed->imports) {
    ImportOutcome out = resolve(ctx, f.id, imp);
    switch (out.kind) {
      case ImportOutcome::Kind::kIgnored:
        break;
      case ImportOutcome::Kind::kResolved:
        if (out.target == f.id || !linked.insert(out.target).second) break;
        edges.push_back({f.id, out.target, "ok", imp.line, imp.spec});
        break;
      case ImportOutcome::Kind::kPackage: {
        std::string id = "pkg:" + out.target;
        if (!linked.insert(id).second) break;
        if (out.message) node.problems.push_back({"undeclared", *out.message, imp.line});
        if (!nodes.count(id))
          nodes.emplace(id, outside_node(id, out.target, "package", "packages", "unknown"));
        edges.push_back({f.id, id, out.message ? "risk" : "ok", imp.line, imp.spec});
        break;
      }
      case ImportOutcome::Kind::kBroken: {
        std::string id = "missing:" + folder + "|" + imp.spec;
        node.problems.push_back({"broken-import", *out.message, imp.line});
        if (!nodes.count(id))
          nodes.emplace(id, outside_node(id, imp.spec, "missing", module_label(f.id), "broken"));
        edges.push_back({f.id, id, "broken", imp.line, imp.spec});
        break;
      }
    }
  }
}

// "broken" for a syntax error or a broken import, "risk" for any other
// problem, "unknown" without problems.
const char* file_status(const MapNode& node) {
  if (node.problems.empty()) return "unknown";
  bool hard = std::any_of(node.problems.begin(), node.problems.end(), [](const MapProblem& pr) {
    return pr.kind == "syntax" || pr.kind == "broken-import";
  });
  return hard ? "broken" : "risk";
}

// An import of a broken file puts its edge and its importer at risk.
void mark_importers_of_broken(NodeTable& nodes, std::vector<MapEdge>& edges) {
  std::unordered_set<std::string> broken_files;
  for (const auto& [id, n] : nodes)
    if (n.kind == "file" && n.status == "broken") broken_files.insert(id);
  for (MapEdge& e : edges) {
    if (!broken_files.count(e.target)) continue;
    e.status = "risk";
    auto it = nodes.find(e.source);
    if (it == nodes.end()) continue;
    if (it->second.status == "unknown") it->second.status = "risk";
    it->second.problems.push_back(
        {"depends-on-broken", "Imports " + e.target + ", which is broken", e.line});
  }
}

std::vector<MapNode> sorted_nodes(NodeTable& nodes) {
  std::vector<MapNode> out;
  out.reserve(nodes.size());
  for (auto& [id, n] : nodes) out.push_back(std::move(n));
  std::sort(out.begin(), out.end(), [](const MapNode& a, const MapNode& b) { return a.id < b.id; });
  return out;
}

}  // namespace

ProjectMap build_module_graph(const std::filesystem::path& root, std::vector<GraphFile> files,
                              bool truncated, uint64_t took_ms, std::vector<std::string> changed) {
  std::sort(files.begin(), files.end(),
            [](const GraphFile& a, const GraphFile& b) { return a.id < b.id; });
  std::unordered_set<std::string> known;
  known.reserve(files.size());
  for (const auto& f : files) known.insert(f.id);
  const ResolveContext ctx = build_resolve_context(root, std::move(known));

  NodeTable nodes;
  nodes.reserve(files.size() * 2);
  std::vector<MapEdge> edges;
  for (const GraphFile& f : files) {
    MapNode node = file_node(f);
    link_imports(ctx, f, node, nodes, edges);
    node.status = file_status(node);
    nodes.insert_or_assign(f.id, std::move(node));
  }
  mark_importers_of_broken(nodes, edges);

  ProjectMap map;
  map.root = root.string();
  map.nodes = sorted_nodes(nodes);
  map.edges = std::move(edges);
  map.files = files.size();
  map.truncated = truncated;
  map.took_ms = took_ms;
  map.changed = std::move(changed);
  return map;
}

}  // namespace qv
