/*
 * Registers the two catalogue lookups as task-mode commands that read no arguments and take a
 * finder from command_finder() at each call.
 */
#include "agents/commands.h"

#include "agents/agents.h"
#include "framework/dispatch.h"

namespace qv {

void add_agents_commands(CommandTable& table) {
  table.add("detect_agents", RunMode::kTask, [](Args& args) -> Result<json> {
    QV_ARGS_OK(args);
    return detect_agents(command_finder());
  });
  table.add("detect_shells", RunMode::kTask, [](Args& args) -> Result<json> {
    QV_ARGS_OK(args);
    return detect_shells(command_finder());
  });
}

}  // namespace qv
