// The page's file commands: file_list, file_read and file_write.
#pragma once

namespace qv {

class CommandTable;

// All three run on the blocking pool.
void add_files_commands(CommandTable& table);

}  // namespace qv
