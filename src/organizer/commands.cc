/*
 * Registers three commands that run organizer functions on a project root and return the result as
 * JSON. Each handler reads its arguments first and checks them together with QV_ARGS_OK, so the
 * organizer call comes only after that check.
 */
#include "organizer/commands.h"

#include "framework/dispatch.h"
#include "organizer/apply.h"
#include "organizer/scan.h"

namespace qv {

void add_organizer_commands(CommandTable& table) {
  table.add("organizer_scan", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    QV_ARGS_OK(a);
    QV_TRY(organizer::ScanResult scan, organizer::scan_project(root));
    return organizer::scan_to_json(scan);
  });
  table.add("organizer_apply", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto ops_value = a.value("ops");
    QV_ARGS_OK(a);
    auto ops = organizer::ops_from_json(ops_value);
    // The whole list is parsed before apply_ops runs, so one bad operation rejects the valid ones
    // beside it too.
    if (!ops)
      return Err("invalid args `ops` for command `" + std::string(a.command()) +
                 "`: " + ops.error());
    QV_TRY(organizer::ApplyResult result, organizer::apply_ops(root, *ops));
    return organizer::apply_result_to_json(result);
  });
  table.add("organizer_undo", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    QV_ARGS_OK(a);
    QV_TRY(organizer::UndoResult undone, organizer::undo_latest(root));
    return organizer::undo_result_to_json(undone);
  });
}

}  // namespace qv
