// The answers of `outline` (a file's API in a few lines), `context` (the
// outline and one line per neighbouring file) and `impact` (what depends on
// a file and which tests cover it), rendered from the server's map.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "map/model.h"
#include "mcp/project.h"

namespace qv {

// The map's imports by importing file and by imported file, in map order;
// built once per build of the map.
struct EdgeIndex {
  std::unordered_map<std::string_view, std::vector<const MapEdge*>> imports;
  std::unordered_map<std::string_view, std::vector<const MapEdge*>> importers;
};

// The state's EdgeIndex, made at the first use after each build.
const EdgeIndex& edges_of(const McpProjectState& state);

// The node with the id, or null; the map's nodes are sorted by id.
const MapNode* map_node(const McpProjectState& state, std::string_view id);

// `file` is a resolved file id of the state's map.
ToolOutput render_outline(const McpProjectState& state, const std::string& file);
ToolOutput render_context(const McpProjectState& state, const std::string& file);
ToolOutput render_impact(const McpProjectState& state, const std::string& file);

}  // namespace qv
