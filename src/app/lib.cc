#include "app/lib.h"

#include "agents/agents.h"
#include "board/commands.h"
#include "connect/claude_trust.h"
#include "files/commands.h"
#include "git/commands.h"
#include "git/worktree.h"
#include "map/commands.h"
#include "map/state.h"
#include "mcp/usage_state.h"
#include "preview/state.h"
#include "pty/state.h"
#include "system/load.h"
#include "system/machine.h"

namespace qv {

CommandTable build_command_table() {
  CommandTable table;
  add_load_commands(table);
  add_git_commands(table);
  add_agents_commands(table);
  add_machine_commands(table);
  add_pty_commands(table);
  add_map_commands(table);
  add_claude_trust_commands(table);
  add_worktree_commands(table);
  add_board_commands(table);
  add_files_commands(table);
  return table;
}

void create_managed_state(StateRegistry& states) {
  states.manage(std::make_shared<PtyState>());
  states.manage(std::make_shared<PreviewState>());
  // The sampler takes its first processor sample now, so the first
  // system_load measures the time since start-up.
  states.manage(std::make_shared<LoadState>());
  states.manage(std::make_shared<MapState>());
  states.manage(std::make_shared<UsageState>());
}

}  // namespace qv
