// The tools that describe the project as a whole: `overview`, the agent's
// first call (size and health, modules, entry points, the most depended-on
// files, packages, what is unchecked), and `problems`, everything broken or
// at risk with file and line. Both read the state only and never fail.
#pragma once

#include "mcp/project.h"

namespace qv {

ToolOutput overview_tool(const McpProjectState& state);
ToolOutput problems_tool(const McpProjectState& state);

}  // namespace qv
