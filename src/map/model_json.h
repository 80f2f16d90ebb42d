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
void append_edge_json(std::string& out, const MapEdge& edge);
// The edge with `status` in place of its own.
void append_edge_json(std::string& out, const MapEdge& edge, std::string_view status);

// `{"root":...,"nodes":` and, after the edges list and its comma, the keys
// from "files" to the closing brace.
void append_map_json_head(std::string& out, std::string_view root);
void append_map_json_tail(std::string& out, uint64_t files, bool truncated, uint64_t took_ms,
                          const std::vector<std::string>& changed);

}  // namespace qv
