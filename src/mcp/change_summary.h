// The change summary of the server's project: what is uncommitted, with the
// symbols of the current map that each change touches and the files whose
// health is "broken" marked.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "mcp/project.h"

namespace qv {

// Without a path the whole project; with one (a mapped file's id, or the
// agent's text when it names no mapped file) that file's hunks. Fails with
// "Not a git repository" or "That path is outside the project".
Result<ToolOutput> git_change_summary(const McpProjectState& state,
                                      const std::optional<std::string>& path);

}  // namespace qv
