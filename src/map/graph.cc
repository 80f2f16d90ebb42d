#include "map/graph.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "map/classify.h"

namespace qv {

const char* language_name(SourceLanguage lang) {
  switch (lang) {
    case SourceLanguage::kTypeScript:
    case SourceLanguage::kTsx:
      return "typescript";
    case SourceLanguage::kJavaScript:
      return "javascript";
    case SourceLanguage::kPython:
      return "python";
    case SourceLanguage::kRust:
      return "rust";
  }
  return "";
}

namespace {

std::string folder_of(const std::string& id) {
  size_t slash = id.rfind('/');
  return slash == std::string::npos ? std::string() : id.substr(0, slash);
}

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

}  // namespace

ProjectMap build_module_graph(const std::filesystem::path& root, std::vector<GraphFile> files,
                              bool truncated, uint64_t took_ms, std::vector<std::string> changed) {
  std::sort(files.begin(), files.end(),
            [](const GraphFile& a, const GraphFile& b) { return a.id < b.id; });
  std::unordered_set<std::string> known;
  known.reserve(files.size());
  for (const auto& f : files) known.insert(f.id);
  ResolveContext ctx = build_resolve_context(root, std::move(known));

  std::unordered_map<std::string, MapNode> nodes;
  nodes.reserve(files.size() * 2);
  std::vector<MapEdge> edges;

  for (const auto& f : files) {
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

    std::unordered_set<std::string> linked;
    const std::string folder = folder_of(f.id);
    for (const ParsedImport& imp : p.imports) {
      ImportOutcome out;
      switch (f.language) {
        case SourceLanguage::kTypeScript:
        case SourceLanguage::kTsx:
        case SourceLanguage::kJavaScript:
          out = resolve_js_specifier(ctx, f.id, imp);
          break;
        case SourceLanguage::kPython:
          out = resolve_python_import(ctx, f.id, imp);
          break;
        case SourceLanguage::kRust:
          out = resolve_rust_import(ctx, f.id, imp);
          break;
      }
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

    if (node.problems.empty()) {
      node.status = "unknown";
    } else {
      bool hard = std::any_of(node.problems.begin(), node.problems.end(), [](const MapProblem& pr) {
        return pr.kind == "syntax" || pr.kind == "broken-import";
      });
      node.status = hard ? "broken" : "risk";
    }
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
    nodes.insert_or_assign(f.id, std::move(node));
  }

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

  ProjectMap map;
  map.root = root.string();
  map.nodes.reserve(nodes.size());
  for (auto& [id, n] : nodes) map.nodes.push_back(std::move(n));
  std::sort(map.nodes.begin(), map.nodes.end(),
            [](const MapNode& a, const MapNode& b) { return a.id < b.id; });
  map.edges = std::move(edges);
  map.files = files.size();
  map.truncated = truncated;
  map.took_ms = took_ms;
  map.changed = std::move(changed);
  return map;
}

}  // namespace qv
