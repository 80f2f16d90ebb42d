// The wiring of the desktop application: the state it keeps for its whole
// life and the one command table built over it.
#pragma once

#include "framework/dispatch.h"
#include "map/state.h"
#include "mcp/usage.h"
#include "preview/state.h"
#include "pty/state.h"
#include "system/load.h"

namespace qv {

// Created once at start-up, members in this order; every command that needs
// one of them is handed it when the table is built.
struct AppState {
  PtyState pty;
  PreviewState preview;
  // Takes its first processor sample now, so the first system_load measures
  // the time since start-up.
  LoadState load;
  MapState map;
  UsageState usage;
};

// Every command of the core, in one table, over `state`, which must outlive
// the table.
CommandTable build_command_table(AppState& state);

}  // namespace qv
