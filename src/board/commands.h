// The page's board commands: board_load and board_save.
#pragma once

namespace qv {

class CommandTable;

// Both do their small file work inside the command's task.
void add_board_commands(CommandTable& table);

}  // namespace qv
