/*
 * Registers four commands on the agents' own configuration. Each handler reads its arguments by
 * name, passes them through QV_ARGS_OK before using them, calls the trust or link functions and
 * turns the outcome into JSON. The handlers share no state: the home folder and command finder are
 * obtained afresh on each call.
 */
#include "connect/commands.h"

#include "base/appdata.h"
#include "connect/agent_link.h"
#include "connect/claude_trust.h"
#include "framework/dispatch.h"

namespace qv {

namespace {

AgentTools live_tools() {
  AgentTools tools;
  tools.home = home_dir();
  tools.find = command_finder();
  return tools;
}

}  // namespace

void add_connect_commands(CommandTable& table, const std::filesystem::path& agents_copy) {
  table.add("agent_trust_worktree", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto path = a.text("path");
    QV_ARGS_OK(a);
    QV_TRY(bool added, trust_worktree(home_dir(), root, path, is_worktree_of));
    return json(added);
  });
  table.add("agent_can_resume", RunMode::kTask, [](Args& a) -> Result<json> {
    auto path = a.text("path");
    QV_ARGS_OK(a);
    return json(can_resume(home_dir(), path));
  });
  // Both may wait for the claude command line: on the blocking pool.
  table.add("mcp_status", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    QV_ARGS_OK(a);
    json links = json::array();
    for (const AgentLink& link : mcp_status(live_tools())) links.push_back(to_json(link));
    return links;
  });
  // The path is captured by value because the handler runs after this function has returned, when
  // the caller's reference may be gone. Which program to register is decided at each call.
  table.add("mcp_connect", RunMode::kTaskPool, [agents_copy](Args& a) -> Result<json> {
    auto agent = a.text("agent");
    auto connect = a.flag("connect");
    QV_ARGS_OK(a);
    QV_TRY(std::string program, registered_program(agents_copy));
    QV_CHECK_OK(mcp_connect(live_tools(), agent, connect, program));
    return json();
  });
}

}  // namespace qv
