#include "mcp/map_tools.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "mcp/file_health.h"

namespace qv {

namespace {

// Entries of a list each tool caps: importers of the outline, neighbours of
// the context, names per neighbour, indirect dependents of the impact.
constexpr size_t kMaxUsedBy = 12;
constexpr size_t kMaxNeighbours = 14;
constexpr size_t kMaxNeighbourNames = 8;
constexpr size_t kMaxIndirect = 30;

}  // namespace

const EdgeIndex& edges_of(const McpProjectState& state) {
  if (!state.edge_index) {
    auto index = std::make_shared<EdgeIndex>();
    for (const MapEdge& e : state.map.edges) {
      index->imports[e.source].push_back(&e);
      index->importers[e.target].push_back(&e);
    }
    state.edge_index = std::move(index);
  }
  return *state.edge_index;
}

namespace {

const std::vector<const MapEdge*>& edges_at(
    const std::unordered_map<std::string_view, std::vector<const MapEdge*>>& table,
    std::string_view id) {
  static const std::vector<const MapEdge*> none;
  auto it = table.find(id);
  return it == table.end() ? none : it->second;
}

void append_joined(std::string& out, const std::vector<std::string>& items, size_t limit) {
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
}

bool is_file(const McpProjectState& state, std::string_view id) {
  const MapNode* n = map_node(state, id);
  return n && n->kind == "file";
}

// How an import shows in the outline: a mapped file by its id, a package by
// its name, a module that was not found by its specifier.
std::string import_entry(const McpProjectState& state, const MapEdge& e) {
  const MapNode* target = map_node(state, e.target);
  if (!target) return e.spec;
  if (target->kind == "missing") return e.spec + " (MISSING)";
  if (target->kind == "file") return target->id;
  return target->label;
}

// "— a, b" with the neighbour's exported names, else its classes and
// functions; empty when it has neither.
std::string neighbour_summary(const MapNode& n) {
  std::vector<std::string> names;
  for (const SymbolRef s : n.symbols)
    if (s.exported) names.emplace_back(s.name);
  if (names.empty())
    for (const SymbolRef s : n.symbols)
      if (s.kind == "class" || s.kind == "function") names.emplace_back(s.name);
  if (names.empty()) return "";
  std::string out = "\u2014 ";
  append_joined(out, names, kMaxNeighbourNames);
  return out;
}

// A test by its name or by the layout its runner collects: pytest's
// test_*.py and *_test.py, Jest's __tests__ folders, a Rust crate's
// integration tests (each file right in tests/).
bool is_test_file(std::string_view id) {
  if (id.find(".test.") != std::string_view::npos || id.find(".spec.") != std::string_view::npos)
    return true;
  size_t slash = id.rfind('/');
  std::string_view name = slash == std::string_view::npos ? id : id.substr(slash + 1);
  std::string_view folder = slash == std::string_view::npos ? "" : id.substr(0, slash);
  std::string_view folder_name = folder.substr(folder.rfind('/') + 1);
  return name.starts_with("test_") || name.ends_with("_test.py") ||
         ("/" + std::string(id)).find("/__tests__/") != std::string::npos ||
         (folder_name == "tests" && name.ends_with(".rs"));
}

}  // namespace

const MapNode* map_node(const McpProjectState& state, std::string_view id) {
  const std::vector<MapNode>& nodes = state.map.nodes;
  auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                             [](const MapNode& n, std::string_view key) { return n.id < key; });
  return it != nodes.end() && it->id == id ? &*it : nullptr;
}

namespace {

// The outline of a file in at most kMaxAnswerBytes less `reserve`: the
// symbols that do not fit are counted, with how to reach them.
ToolOutput outline_within(const McpProjectState& state, const std::string& file, size_t reserve) {
  const MapNode* node = map_node(state, file);
  if (!node) return {};
  const EdgeIndex& edges = edges_of(state);
  std::string text = node->id + " \u00b7 " + node->lang + " \u00b7 " + std::to_string(node->loc) +
                     " lines \u00b7 " + file_health(state, *node);
  if (auto it = state.health.evidence.find(node->id);
      it != state.health.evidence.end() && !it->second.empty()) {
    text += " (verified by ";
    append_joined(text, it->second, it->second.size());
    text += ")";
  }
  text += '\n';

  const auto& imports = edges_at(edges.imports, node->id);
  if (!imports.empty()) {
    std::vector<std::string> entries;
    for (const MapEdge* e : imports) entries.push_back(import_entry(state, *e));
    text += "imports: ";
    append_joined(text, entries, entries.size());
    text += '\n';
  }
  const auto& importers = edges_at(edges.importers, node->id);
  if (!importers.empty()) {
    std::vector<std::string> sources;
    for (const MapEdge* e : importers) sources.push_back(e->source);
    text += "used by: ";
    append_joined(text, sources, kMaxUsedBy);
    if (sources.size() > kMaxUsedBy) text += " +" + std::to_string(sources.size() - kMaxUsedBy);
    text += '\n';
  }

  std::string tail;
  std::vector<FileProblem> problems = file_problems(state, *node);
  if (!problems.empty()) {
    tail += "problems:\n";
    for (const FileProblem& p : problems) tail += problem_entry(p);
  }
  if (node->symbols.empty()) {
    text += "symbols: none (script or re-exports only)\n";
  } else {
    text += "symbols:\n";
    const size_t room = kMaxAnswerBytes - std::min(kMaxAnswerBytes, kAnswerNoteBytes + reserve);
    const size_t count = node->symbols.size();
    // A method line stands under its class, as the methods of a class
    // follow it. A Rust impl may stand after other items or apart from its
    // type (one defined in another file, a trait's impl for a type by its
    // path): from there on each method names its type.
    std::string_view under;
    bool grouped = false;  // whether the lines above stand under `under`
    for (size_t i = 0; i < count; ++i) {
      const SymbolRef s = node->symbols[i];
      std::string owner;
      if (s.kind != "method") {
        under = s.name;
        grouped = true;
      } else if (const size_t dot = s.name.rfind('.'); dot != std::string_view::npos) {
        if (!grouped || s.name.substr(0, dot) != under) {
          owner = std::string(s.name.substr(0, dot)) + ": ";
          grouped = false;
        }
      }
      std::string line = (s.kind == "method" ? "    " : "  ") + std::to_string(s.line) + "-" +
                         std::to_string(s.end) + "  " + owner + std::string(s.sig) + "\n";
      if (text.size() + line.size() + tail.size() > room) {
        const uint64_t from = s.line, to = node->symbols[count - 1].end;
        text += "  \u2026" + std::to_string(count - i) + " more symbols (lines " +
                std::to_string(from) + "-" + std::to_string(to) +
                ") left out to keep the answer short; `search` finds one by name, `read_symbol` "
                "reads one, read_lines with start=" +
                std::to_string(from) + " lists the code.\n";
        break;
      }
      text += line;
    }
  }
  text += tail;
  return {std::move(text), node->tokens};
}

// Room kept in a context for the files around the one outlined.
constexpr size_t kContextReserve = 12'000;

}  // namespace

ToolOutput render_outline(const McpProjectState& state, const std::string& file) {
  return outline_within(state, file, 0);
}

ToolOutput render_context(const McpProjectState& state, const std::string& file) {
  ToolOutput out = outline_within(state, file, kContextReserve);
  const EdgeIndex& edges = edges_of(state);
  std::vector<std::string_view> neighbours;
  for (const MapEdge* e : edges_at(edges.imports, file))
    if (is_file(state, e->target)) neighbours.push_back(e->target);
  for (const MapEdge* e : edges_at(edges.importers, file))
    if (is_file(state, e->source)) neighbours.push_back(e->source);
  std::sort(neighbours.begin(), neighbours.end());
  neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
  if (neighbours.empty()) return out;
  out.text += "neighbours:\n";
  for (size_t i = 0; i < neighbours.size() && i < kMaxNeighbours; ++i) {
    const MapNode& n = *map_node(state, neighbours[i]);
    out.text += "  " + n.id + " [" + file_health(state, n) + "] " + neighbour_summary(n) + "\n";
    out.base += n.tokens;
  }
  return out;
}

ToolOutput render_impact(const McpProjectState& state, const std::string& file) {
  const EdgeIndex& edges = edges_of(state);
  std::vector<std::string> direct;
  for (const MapEdge* e : edges_at(edges.importers, file)) direct.push_back(e->source);
  std::unordered_set<std::string_view> near(direct.begin(), direct.end());
  near.insert(file);
  std::vector<std::string> indirect;
  for (const std::string& d : direct)
    for (const MapEdge* e : edges_at(edges.importers, d))
      if (!near.contains(e->source)) indirect.push_back(e->source);
  std::sort(indirect.begin(), indirect.end());
  indirect.erase(std::unique(indirect.begin(), indirect.end()), indirect.end());

  std::string text = "Changing " + file + " affects " + std::to_string(direct.size()) +
                     " files directly, " + std::to_string(indirect.size()) + " more indirectly.\n";
  if (!direct.empty()) {
    text += "direct: ";
    append_joined(text, direct, direct.size());
    text += '\n';
  }
  if (!indirect.empty()) {
    text += "indirect: ";
    append_joined(text, indirect, kMaxIndirect);
    text += '\n';
  }
  std::vector<std::string> tests;
  for (const auto* list : {&direct, &indirect})
    for (const std::string& id : *list)
      if (is_test_file(id)) tests.push_back(id);
  if (tests.empty()) {
    text += "tests: none cover it \u2014 verify manually or add a test.\n";
  } else {
    text += "tests to run: ";
    append_joined(text, tests, tests.size());
    text += '\n';
  }
  uint64_t base = token_figure(text.size());
  return {std::move(text), base};
}

}  // namespace qv
