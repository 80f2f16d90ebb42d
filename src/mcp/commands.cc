/*
 * Registers two commands as tasks: one reads the usage log into a JSON summary, the other stores a
 * health snapshot for a project root.
 */
#include "mcp/commands.h"

#include "base/clock.h"
#include "framework/dispatch.h"
#include "mcp/health.h"
#include "mcp/usage.h"

namespace qv {

void add_mcp_commands(CommandTable& table, UsageState& usage) {
  // The handler keeps a reference to usage, which must therefore outlive the table.
  table.add("usage_summary", RunMode::kTask, [&usage](Args& a) -> Result<json> {
    QV_ARGS_OK(a);
    QV_TRY(UsageSummary summary, usage_summary(usage, usage_log_path(), unix_time_ms()));
    return usage_summary_json(summary);
  });
  table.add("health_write", RunMode::kTask, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto snapshot = a.value("snapshot");
    QV_ARGS_OK(a);
    QV_CHECK_OK(health_write(root, snapshot));
    return json(nullptr);
  });
}

}  // namespace qv
