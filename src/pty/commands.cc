#include "pty/commands.h"

#include "framework/dispatch.h"
#include "pty/state.h"

namespace qv {

void add_pty_commands(CommandTable& table, PtyState& state) {
  table.add("pty_spawn", RunMode::kTask, [&state](Args& a) -> Result<json> {
    PtySpawnRequest r;
    r.program = a.text("program");
    r.args = a.text_list("args");
    r.cwd = a.opt_text("cwd");
    r.cols = a.u16("cols");
    r.rows = a.u16("rows");
    std::shared_ptr<Channel> on_event = a.channel("onEvent");
    QV_ARGS_OK(a);
    // The session's threads hold the channel; it ends once both let go.
    QV_TRY(uint32_t id,
           state.spawn(
               r, [on_event](std::string_view text) { return on_event->send_data(text); },
               [on_event](std::string_view event) { return on_event->send_text(event); },
               [on_event] { return on_event->held(); }));
    // The pane's reports of what it has processed come with the channel's
    // stream; pty_ack stays for a page that cannot send them there.
    on_event->on_processed([&state, id](uint64_t total) { state.acknowledge(id, total); });
    return json(id);
  });
  table.add("pty_write", RunMode::kTask, [&state](Args& a) -> Result<json> {
    uint32_t id = a.u32("id");
    std::string data = a.text("data");
    QV_ARGS_OK(a);
    QV_CHECK_OK(state.write(id, data));
    return json();
  });
  table.add("pty_resize", RunMode::kTask, [&state](Args& a) -> Result<json> {
    uint32_t id = a.u32("id");
    uint16_t cols = a.u16("cols");
    uint16_t rows = a.u16("rows");
    QV_ARGS_OK(a);
    QV_CHECK_OK(state.resize(id, cols, rows));
    return json();
  });
  table.add("pty_ack", RunMode::kTask, [&state](Args& a) -> Result<json> {
    uint32_t id = a.u32("id");
    uint64_t total = a.u64("total");
    QV_ARGS_OK(a);
    state.acknowledge(id, total);
    return json();
  });
  table.add("pty_kill", RunMode::kTask, [&state](Args& a) -> Result<json> {
    uint32_t id = a.u32("id");
    QV_ARGS_OK(a);
    state.kill(id);
    return json();
  });
}

}  // namespace qv
