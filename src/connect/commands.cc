#include "connect/commands.h"

#include "base/appdata.h"
#include "connect/claude_trust.h"
#include "framework/dispatch.h"

namespace qv {

void add_connect_commands(CommandTable& table) {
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
}

}  // namespace qv
