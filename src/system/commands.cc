#include "system/commands.h"

#include "framework/dispatch.h"
#include "system/load.h"
#include "system/machine.h"

namespace qv {

void add_system_commands(CommandTable& table, LoadState& load) {
  table.add_text("system_load", RunMode::kAtOnce, [&load](Args& args) -> Answer {
    QV_ARGS_OK(args);
    return load.sample();
  });
  // Its probes run outside programs for up to seconds: off the task workers.
  table.add("diagnose_machine", RunMode::kTaskPool, [](Args& args) -> Result<json> {
    QV_ARGS_OK(args);
    return diagnose_machine(MachineSources{});
  });
}

}  // namespace qv
