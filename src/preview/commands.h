#pragma once

namespace qv {

class CommandTable;
class PreviewState;

// preview_start runs as a task; preview_stop is answered at once inside the
// dispatcher's call.
void add_preview_commands(CommandTable& table, PreviewState& state);

}  // namespace qv
