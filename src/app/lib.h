// Desktop start-up: the managed state, the command table and the host.
#pragma once

#include <memory>

#include "framework/dispatch.h"
#include "framework/state.h"

namespace qv {

// Every command of the core, in one table.
CommandTable build_command_table();

// Creates the managed state objects in their fixed order.
void create_managed_state(StateRegistry& states);

// Starts the desktop application; returns the process's exit code when the
// window closes.
int run(int argc, char** argv);

}  // namespace qv
