/*
 * Registers the commands that list a project's checks and run chosen ones, passing each event of a
 * run to the page's channel.
 */
#include "checks/commands.h"

#include "checks/detect.h"
#include "checks/run.h"
#include "framework/dispatch.h"

namespace qv {

void add_checks_commands(CommandTable& table) {
  table.add("checks_detect", RunMode::kTask, [](Args& a) -> Result<json> {
    std::string root = a.text("root");
    QV_ARGS_OK(a);
    json list = json::array();
    for (const CheckSpec& spec : detect_checks(root)) list.push_back(check_spec_json(spec));
    return list;
  });
  // One run holds a blocking thread until its last check has ended.
  table.add("checks_run", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    std::string root = a.text("root");
    std::vector<std::string> ids = a.text_list("ids");
    std::shared_ptr<Channel> on_event = a.channel("onEvent");
    QV_ARGS_OK(a);
    // The callback borrows on_event by reference, so it may be called only until run_checks
    // returns.
    run_checks(root, ids, [&on_event](const json& event) { return on_event->send(event); });
    return json();
  });
}

}  // namespace qv
