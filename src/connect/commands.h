// The commands of the agents' own configuration.
#pragma once

#include <filesystem>

namespace qv {

class CommandTable;

// agent_trust_worktree and agent_can_resume; mcp_status and mcp_connect,
// which register `agents_copy` (the agents' copy of the executable) when a
// file is there, else the running executable.
void add_connect_commands(CommandTable& table, const std::filesystem::path& agents_copy);

}  // namespace qv
