// The tools that find code and read only the part an agent needs: `search`
// ranks the map's files and symbols against a name or part of a path,
// `read_symbol` returns one declaration with the comments and attributes
// directly above it, `read_lines` a numbered range of lines.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "mcp/project.h"

namespace qv {

// Most numbered lines one answer carries.
inline constexpr uint64_t kMaxReadLines = 400;

// Unicode lower case of UTF-8 text (simple case mapping).
std::string lower_text(std::string_view text);

// The lower-cased names search compares, in map order: per file node its
// id, its label and its symbols' names with the part after the last ".".
struct SearchIndex {
  struct Symbol {
    std::string lower;
    size_t last = 0;  // where the part after the last "." begins
  };
  struct File {
    const MapNode* node;
    std::string lower_id;
    std::string lower_label;
    std::vector<Symbol> symbols;
  };
  std::vector<File> files;
};

// Never fails; an empty query or no hit is an ordinary answer with base 0.
// Builds the state's search index when the map has none yet.
ToolOutput search_tool(McpProjectState& state, const json& args);

// `file` is a resolved file id of the state's map.
Result<ToolOutput> read_symbol_tool(const McpProjectState& state, const std::string& file,
                                    const json& args);
Result<ToolOutput> read_lines_tool(const McpProjectState& state, const std::string& file,
                                   const json& args);

}  // namespace qv
