// The page's organizer commands: organizer_scan, organizer_apply and
// organizer_undo.
#pragma once

namespace qv {

class CommandTable;

// All three read and write files and run git, so their work goes to the
// blocking pool; the Tidy view never runs two of apply and undo at once.
void add_organizer_commands(CommandTable& table);

}  // namespace qv
