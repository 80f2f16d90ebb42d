// The agent catalogue commands of the page.
#pragma once

namespace qv {

class CommandTable;

// detect_agents and detect_shells.
void add_agents_commands(CommandTable& table);

}  // namespace qv
