#include "board/board.h"

#include <string>

#include "base/appdata.h"
#include "base/clock.h"
#include "base/files.h"

namespace qv {

namespace {

json empty_board() { return json{{"tasks", json::array()}}; }

// Keeps the bytes of a damaged board beside it under a name of their own.
Status keep_damaged_aside(const std::filesystem::path& file, std::string_view key,
                          const FileBytes& damaged) {
  const uint64_t ms = unix_time_ms();
  Status last;
  for (int n = 0; n < 100; ++n) {
    std::string name = std::string(key) + ".damaged-" + std::to_string(ms);
    if (n > 0) name += "-" + std::to_string(n);
    last = write_new_file(file.parent_path() / (name + ".json"), damaged.bytes,
                          damaged.st.st_mode & 0777);
    if (last.ok()) return {};
  }
  return last;
}

}  // namespace

std::filesystem::path board_file_path(const std::filesystem::path& data_dir,
                                      std::string_view root) {
  return data_dir / "boards" / (project_key(root) + ".json");
}

Status save_board(const std::filesystem::path& data_dir, std::string_view root, const json& board) {
  const std::filesystem::path file = board_file_path(data_dir, root);
  QV_CHECK_OK(make_dirs(file.parent_path(), 0700));
  // What a save cut short by the end of its process left beside the board.
  remove_stale_temporaries(file);
  std::string text = to_pretty_text(board);
  if (auto old = read_file_and_stat(file); old.ok() && !parse_json(old->bytes).ok())
    QV_CHECK_OK(keep_damaged_aside(file, project_key(root), *old));
  return replace_file(file, text, 0600);
}

Result<json> load_board(const std::filesystem::path& data_dir, std::string_view root) {
  auto bytes = read_file_and_stat(board_file_path(data_dir, root));
  if (!bytes.ok()) return empty_board();
  auto board = parse_json(bytes->bytes);
  if (!board.ok()) return Err("Board file is damaged: " + board.error());
  return std::move(board).value();
}

}  // namespace qv
