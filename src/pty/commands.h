// The terminal commands of the page.
#pragma once

namespace qv {

class CommandTable;
class PtyState;

// pty_spawn, pty_write, pty_resize and pty_kill on the sessions of `state`.
void add_pty_commands(CommandTable& table, PtyState& state);

}  // namespace qv
