/*
 * Registers the page's board commands, which check their arguments with QV_ARGS_OK before touching
 * a file and then leave the work to the board store in the application's data folder.
 */
#include "board/commands.h"

#include "base/appdata.h"
#include "board/board.h"
#include "framework/dispatch.h"

namespace qv {

void add_board_commands(CommandTable& table) {
  table.add("board_save", RunMode::kTask, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto board = a.value("board");
    QV_ARGS_OK(a);
    QV_CHECK_OK(save_board(app_data_dir(), root, board));
    return json();
  });
  table.add("board_load", RunMode::kTask, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    QV_ARGS_OK(a);
    return load_board(app_data_dir(), root);
  });
}

}  // namespace qv
