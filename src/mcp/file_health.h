// One word for the state of a mapped file as the server sees it, and the
// merged problem list of a file, joining the map, the health snapshot the
// desktop application stored and the server's own check runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map/model.h"
#include "mcp/project.h"

namespace qv {

// Whether a problem of this kind means the file does not work; any other
// kind only puts it at risk.
bool breaks_file(const std::string& kind);

// "broken", "risk", "ok" or "unknown".
std::string file_health(const McpProjectState& state, const MapNode& node);
// The same word without a string of its own, for tools that weigh every file.
const char* file_health_word(const McpProjectState& state, const MapNode& node);

struct FileProblem {
  std::string message;
  uint64_t line = 0;
  std::string kind;
  bool operator==(const FileProblem&) const = default;
};

// The map's own problems of the file, then the snapshot's, then the check
// runs', leaving out a problem whose line and message were already listed;
// ordered by line, stably.
std::vector<FileProblem> file_problems(const McpProjectState& state, const MapNode& node);

// A message's further lines (a type checker's explanation of an error)
// indented under its first, so they do not read as findings of their own.
std::string indented_lines(std::string_view message);

// One problem as the tools list it: "  L{line} {message} [{kind}]\n", the
// kind after the message's first line and its further lines (a type
// checker's explanation) indented under it.
std::string problem_entry(const FileProblem& p);

}  // namespace qv
