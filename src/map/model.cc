/*
 * Writes the project map as one compact line of JSON and decides which folder names a walk passes
 * over. The writers append to a string the caller owns, and larger records are built from smaller
 * ones: map, node, symbol. A node and the map are also split into a head and a tail, so a caller
 * can produce them in pieces; the pieces are valid JSON only when joined in order, with the caller
 * adding what belongs between them. project_map_to_json uses the same writers to make the whole
 * text at once.
 */
#include "map/model.h"

#include <array>
#include <charconv>
#include <type_traits>

#include "base/utf8.h"
#include "map/model_json.h"

namespace qv {
namespace {

void append_u64(std::string& out, uint64_t v) {
  // The largest uint64_t, 18446744073709551615, has 20 digits, so 24 bytes hold any value and `ec`
  // needs no check. No terminator is written; `end` marks the length.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void append_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }

// `"key":`, for keys that are plain ASCII literals.
void append_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

template <class T, class Fn>
void append_list(std::string& out, const T& items, Fn&& write) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    write(out, items[i]);
  }
  out.push_back(']');
}

void append_problem(std::string& out, const MapProblem& p) {
  out.push_back('{');
  append_key(out, "kind");
  append_json_string(out, p.kind);
  out.push_back(',');
  append_key(out, "message");
  append_json_string(out, p.message);
  out.push_back(',');
  append_key(out, "line");
  append_u64(out, p.line);
  out.push_back('}');
}

// Keys are written with the punctuation around them: a symbol or an edge is
// a handful of appends, and the map holds tens of thousands of them.
void append_symbol(std::string& out, const SymbolRef& s) {
  out.append("{\"name\":");
  append_json_string(out, s.name);
  out.append(",\"kind\":");
  append_json_string(out, s.kind);
  out.append(",\"line\":");
  append_u64(out, s.line);
  out.append(",\"end\":");
  append_u64(out, s.end);
  out.append(",\"sig\":");
  append_json_string(out, s.sig);
  out.append(s.exported ? ",\"exported\":true}" : ",\"exported\":false}");
}

// Stops inside the open symbols array. append_symbols fills it and append_tail closes it, so a
// head without its tail leaves the JSON unbalanced.
void append_head(std::string& out, const MapNode& n) {
  out.push_back('{');
  append_key(out, "id");
  append_json_string(out, n.id);
  out.push_back(',');
  append_key(out, "label");
  append_json_string(out, n.label);
  out.push_back(',');
  append_key(out, "kind");
  append_json_string(out, n.kind);
  out.push_back(',');
  append_key(out, "module");
  append_json_string(out, n.module);
  out.push_back(',');
  append_key(out, "lang");
  append_json_string(out, n.lang);
  out.push_back(',');
  append_key(out, "status");
  append_json_string(out, n.status);
  out.push_back(',');
  append_key(out, "problems");
  append_list(out, n.problems, append_problem);
  out.push_back(',');
  append_key(out, "symbols");
  out.push_back('[');
}

// Writes the half-open range from `from` to `to`, which must lie within the list. The comma
// depends on the index in the whole list, not in the range, so consecutive pieces join up: 0 to 2
// writes two symbols with one comma, and 2 to 5 then starts with a comma. Pointers in a list must
// not be null.
template <class Symbols>
void append_symbols(std::string& out, const Symbols& symbols, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (i) out.push_back(',');
    if constexpr (std::is_pointer_v<std::decay_t<decltype(symbols[i])>>)
      append_symbol(out, symbol_ref(*symbols[i]));
    else
      append_symbol(out, symbols[i]);
  }
}

void append_tail(std::string& out, const MapNode& n) {
  out.push_back(']');
  out.push_back(',');
  append_key(out, "loc");
  append_u64(out, n.loc);
  out.push_back(',');
  append_key(out, "tokens");
  append_u64(out, n.tokens);
  out.push_back(',');
  append_key(out, "todos");
  append_u64(out, n.todos);
  out.push_back('}');
}

template <class Symbols>
void append_node(std::string& out, const MapNode& n, const Symbols& symbols) {
  append_head(out, n);
  append_symbols(out, symbols, 0, symbols.size());
  append_tail(out, n);
}

void append_edge(std::string& out, std::string_view source, std::string_view target,
                 std::string_view status, uint64_t line, std::string_view spec) {
  out.append("{\"source\":");
  append_json_string(out, source);
  out.append(",\"target\":");
  append_json_string(out, target);
  out.append(",\"status\":");
  append_json_string(out, status);
  out.append(",\"line\":");
  append_u64(out, line);
  out.append(",\"spec\":");
  append_json_string(out, spec);
  out.push_back('}');
}

void append_edge(std::string& out, const MapEdge& e) {
  append_edge(out, e.source, e.target, e.status, e.line, e.spec);
}

void append_string_item(std::string& out, const std::string& s) { append_json_string(out, s); }

}  // namespace

void append_node_json(std::string& out, const MapNode& node) {
  append_node(out, node, node.symbols);
}
// The given list is written in place of node.symbols, which is ignored here.
void append_node_json(std::string& out, const MapNode& node,
                      const std::vector<const MapSymbol*>& symbols) {
  append_node(out, node, symbols);
}
void append_node_json_head(std::string& out, const MapNode& node) { append_head(out, node); }
void append_symbols_json(std::string& out, const NodeSymbols& symbols, size_t from, size_t to) {
  append_symbols(out, symbols, from, to);
}
void append_symbols_json(std::string& out, const std::vector<const MapSymbol*>& symbols,
                         size_t from, size_t to) {
  append_symbols(out, symbols, from, to);
}
void append_node_json_tail(std::string& out, const MapNode& node) { append_tail(out, node); }
void append_symbol_json(std::string& out, const SymbolRef& symbol) { append_symbol(out, symbol); }
void append_edge_json(std::string& out, const MapEdge& edge) { append_edge(out, edge); }
void append_edge_json(std::string& out, std::string_view source, std::string_view target,
                      std::string_view status, uint64_t line, std::string_view spec) {
  append_edge(out, source, target, status, line, spec);
}

// Ends right after the "nodes" key. The caller must append the node array, a comma, the "edges"
// key with its array and another comma before the tail.
void append_map_json_head(std::string& out, std::string_view root) {
  out.push_back('{');
  append_key(out, "root");
  append_json_string(out, root);
  out.push_back(',');
  append_key(out, "nodes");
}

// Starts without a comma, so the one after the edges is the caller's to write, and closes the
// object the head opened.
void append_map_json_tail(std::string& out, uint64_t files, bool truncated, uint64_t took_ms,
                          const std::vector<std::string>& changed) {
  append_key(out, "files");
  append_u64(out, files);
  out.push_back(',');
  append_key(out, "truncated");
  append_bool(out, truncated);
  out.push_back(',');
  append_key(out, "tookMs");
  append_u64(out, took_ms);
  out.push_back(',');
  append_key(out, "changed");
  append_list(out, changed, append_string_item);
  out.push_back('}');
}

namespace {

// Roughly the size of the text, so that a large map is written into one
// buffer instead of growing through copies (and fresh pages) at every
// doubling. Escapes can only make the text longer; the margin covers them.
size_t estimated_json_size(const ProjectMap& map) {
  // The constants stand for keys, punctuation and short values, such as 3 for the two quotes and
  // the comma of a changed id. With a root of 16 bytes and empty lists, n is 144 and the result
  // 162. A low estimate costs a reallocation, not correctness.
  size_t n = 128 + map.root.size();
  for (const MapNode& node : map.nodes) {
    n += 150 + 2 * node.id.size() + node.label.size() + node.module.size();
    for (const SymbolRef s : node.symbols) n += 70 + s.name.size() + s.sig.size();
    for (const MapProblem& p : node.problems) n += 45 + p.kind.size() + p.message.size();
  }
  for (const MapEdge& e : map.edges) n += 60 + e.source.size() + e.target.size() + e.spec.size();
  for (const std::string& c : map.changed) n += 3 + c.size();
  return n + n / 8;
}

}  // namespace

std::string project_map_to_json(const ProjectMap& map) {
  std::string out;
  out.reserve(estimated_json_size(map));
  append_map_json_head(out, map.root);
  append_list(out, map.nodes,
              [](std::string& o, const MapNode& n) { append_node(o, n, n.symbols); });
  out.push_back(',');
  append_key(out, "edges");
  // The lambda picks one append_edge; the bare name is overloaded, so the template could not
  // deduce its type.
  append_list(out, map.edges, [](std::string& o, const MapEdge& e) { append_edge(o, e); });
  out.push_back(',');
  append_map_json_tail(out, map.files, map.truncated, map.took_ms, map.changed);
  return out;
}

bool is_skipped_dir_name(std::string_view name) {
  // The size is spelled out: removing a name without lowering 23 would leave an empty entry at the
  // end, which would match an empty name.
  static constexpr std::array<std::string_view, 23> kSkipped = {
      "out",         "env",         ".git",         "dist",          "venv",         ".tox",
      "build",       ".next",       ".nuxt",        ".venv",         ".idea",        "target",
      ".turbo",      ".cache",      "vendor",       ".vscode",       "coverage",     ".svelte-kit",
      "__pycache__", ".mypy_cache", "node_modules", ".pytest_cache", "site-packages"};
  for (std::string_view s : kSkipped) {
    if (s == name) return true;
  }
  return false;
}

namespace {
// The entry's final name; the whole path when it has none (a root, "a/b/").
std::string final_name(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  return name.empty() ? path.native() : name;
}
}  // namespace

// A folder src/build is dropped, but a file src/build or a symbolic link of that name passes the
// first test and is kept.
bool skip_listed_dirs(const std::filesystem::path& path, bool is_dir, bool is_symlink) {
  if (!is_dir || is_symlink) return true;
  return !is_skipped_dir_name(final_name(path));
}

// Looks at the name alone, so a plain file called build is dropped here although skip_listed_dirs
// keeps it.
bool skip_listed_entries(const std::filesystem::path& path) {
  return !is_skipped_dir_name(final_name(path));
}

}  // namespace qv
