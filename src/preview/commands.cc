/*
 * Registers the preview commands, whose handlers pass the work to one PreviewState; they capture
 * it by reference, so it must outlive every call made through the table.
 */
#include "preview/commands.h"

#include "framework/dispatch.h"
#include "preview/state.h"

namespace qv {

void add_preview_commands(CommandTable& table, PreviewState& state) {
  table.add("preview_start", RunMode::kTask, [&state](Args& args) -> Result<json> {
    std::string target = args.text("target");
    QV_ARGS_OK(args);
    return state.start(target);
  });
  table.add("preview_stop", RunMode::kAtOnce, [&state](Args& args) -> Result<json> {
    QV_ARGS_OK(args);
    state.stop();
    return json(nullptr);
  });
}

}  // namespace qv
