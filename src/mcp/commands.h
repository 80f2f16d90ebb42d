// The page commands of the agent integration: the usage summary and the
// health snapshot.
#pragma once

namespace qv {

class CommandTable;
class UsageState;

// usage_summary over `usage`, and health_write; each carried out inside its
// task.
void add_mcp_commands(CommandTable& table, UsageState& usage);

}  // namespace qv
