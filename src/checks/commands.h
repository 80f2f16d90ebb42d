#pragma once

namespace qv {

class CommandTable;

// checks_detect and checks_run.
void add_checks_commands(CommandTable& table);

}  // namespace qv
