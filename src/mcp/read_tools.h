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

// The lower-cased names search compares, built once per build of the map:
// the symbols' names and the file ids each in one buffer, every name
// followed by a line feed, so one pass of a substring search over a buffer
// finds every name that holds the needle.
struct SearchIndex {
  struct Symbol {
    uint32_t file;    // index into `files`
    uint32_t symbol;  // index into the file node's symbols
    uint32_t start;   // where its name begins in `symbol_names`
    uint32_t last;    // where the part after the last "." begins
  };
  struct File {
    const MapNode* node;
    uint32_t start;  // where its id begins in `file_ids`
    std::string lower_label;
  };
  std::string symbol_names;
  std::vector<Symbol> symbols;  // in map order, so by `start`
  std::string file_ids;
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
