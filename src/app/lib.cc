#include "app/lib.h"

#include "agents/commands.h"
#include "base/appdata.h"
#include "board/commands.h"
#include "checks/commands.h"
#include "connect/claude_trust.h"
#include "connect/commands.h"
#include "files/commands.h"
#include "git/commands.h"
#include "map/cache_store.h"
#include "map/commands.h"
#include "mcp/commands.h"
#include "mcp/exe_copy.h"
#include "organizer/commands.h"
#include "preview/commands.h"
#include "pty/commands.h"
#include "system/commands.h"

namespace qv {

CommandTable build_command_table(AppState& state) {
  CommandTable table;
  add_system_commands(table, state.load);
  GitHooks git_hooks;
  // A removed worktree's folder is gone: Claude Code forgets its trust too.
  git_hooks.worktree_removed = [](const std::filesystem::path& folder) {
    (void)forget_claude_project(home_dir(), folder.string());
  };
  add_git_commands(table, std::move(git_hooks));
  add_agents_commands(table);
  add_pty_commands(table, state.pty);
  // The open map and the agent tools server share each project's parses.
  state.map.parse_cache_store = [](const std::string& root) -> std::optional<ParseCacheStore> {
    return ParseCacheStore::for_project(root);
  };
  add_map_commands(table, state.map);
  add_checks_commands(table);
  // Agents are given the copy of the executable kept for them.
  add_connect_commands(table, mcp_exe_path());
  add_mcp_commands(table, state.usage);
  add_board_commands(table);
  add_files_commands(table);
  add_preview_commands(table, state.preview);
  add_organizer_commands(table);
  return table;
}

}  // namespace qv
