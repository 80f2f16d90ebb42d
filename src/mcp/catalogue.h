// The ten tools the server offers, as `tools/list` answers them. Their
// descriptions are all the documentation an agent gets, so they are fixed.
#pragma once

#include "base/json.h"

namespace qv {

// The tool objects ({name, description, inputSchema}) in their fixed order:
// overview, search, outline, read_symbol, read_lines, problems, impact,
// context, changes, check. The schemas advise the client; the server reads
// arguments leniently instead of enforcing them (see mcp/arguments.h).
json tool_definitions();

}  // namespace qv
