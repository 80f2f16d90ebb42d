// Pieces of project_map_to_json's text, for a writer that keeps the text of
// a map's unchanged parts from one map to the next. Internal to src/map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map/model.h"

namespace qv {

// One node or edge as it stands in the "nodes" or "edges" list.
void append_node_json(std::string& out, const MapNode& node);
// The same with `symbols` in place of the node's own, which it leaves unread.
void append_node_json(std::string& out, const MapNode& node,
                      const std::vector<const MapSymbol*>& symbols);
// The same node's text in parts, for a writer that writes a node with many
// symbols in pieces: up to the opening of its list of symbols, the symbols
// [from, to) of `symbols` (each but the list's first after a comma), and
// the rest. In turn they give append_node_json's text.
void append_node_json_head(std::string& out, const MapNode& node);
void append_symbols_json(std::string& out, const NodeSymbols& symbols, size_t from, size_t to);
void append_symbols_json(std::string& out, const std::vector<const MapSymbol*>& symbols,
                         size_t from, size_t to);
void append_node_json_tail(std::string& out, const MapNode& node);
// One symbol as it stands in a node's list of symbols.
void append_symbol_json(std::string& out, const SymbolRef& symbol);
void append_edge_json(std::string& out, const MapEdge& edge);
// An edge given by its fields.
void append_edge_json(std::string& out, std::string_view source, std::string_view target,
                      std::string_view status, uint64_t line, std::string_view spec);

// `{"root":...,"nodes":` and, after the edges list and its comma, the keys
// from "files" to the closing brace.
void append_map_json_head(std::string& out, std::string_view root);
void append_map_json_tail(std::string& out, uint64_t files, bool truncated, uint64_t took_ms,
                          const std::vector<std::string>& changed);

}  // namespace qv
