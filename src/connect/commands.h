// The commands of the agents' own configuration.
#pragma once

namespace qv {

class CommandTable;

// agent_trust_worktree and agent_can_resume.
void add_connect_commands(CommandTable& table);

}  // namespace qv
