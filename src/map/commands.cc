/*
 * Registers the commands that open and close the map, each passing the call's sequence on to the
 * function that does the work.
 */
#include "map/commands.h"

#include "framework/dispatch.h"
#include "map/session.h"
#include "map/state.h"

namespace qv {

// Both handlers capture state by reference, so it must outlive the handlers stored in the table.
void add_map_commands(CommandTable& table, MapState& state) {
  table.add_text("map_open", RunMode::kTaskPool, [&state](Args& a) -> Answer {
    auto root = a.text("root");
    auto max_files = a.u64("maxFiles");
    auto on_update = a.channel("onUpdate");
    QV_ARGS_OK(a);
    // The watcher holds the channel; it ends when the map is closed.
    return map_open(
        state, root, max_files,
        [on_update](const std::string& map_json) { on_update->send_text(map_json); }, a.sequence());
  });
  table.add("map_close", RunMode::kTask, [&state](Args& a) -> Result<json> {
    QV_ARGS_OK(a);
    map_close(state, a.sequence());
    return json(nullptr);
  });
}

}  // namespace qv
