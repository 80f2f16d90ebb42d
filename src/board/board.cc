#include "board/board.h"

#include <unistd.h>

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

std::filesystem::path board_of_key(const std::filesystem::path& data_dir, std::string_view key) {
  return data_dir / "boards" / (std::string(key) + ".json");
}

// Earlier versions filed the board under the key of the root as given: a
// project always opened by a link kept it there. It is moved, never copied,
// to the resolved root's name while that is free, so the board has one file
// and later saves replace it. Where both exist (the project was opened by
// both paths), both are kept and the resolved one is read.
void adopt_board_filed_as_given(const std::filesystem::path& data_dir, std::string_view root) {
  const std::filesystem::path file = board_file_path(data_dir, root);
  const std::filesystem::path as_given = board_of_key(data_dir, project_key(root));
  if (as_given == file) return;
  // link() refuses an existing name, where rename() would replace it.
  if (::link(as_given.c_str(), file.c_str()) == 0) ::unlink(as_given.c_str());
}

}  // namespace

std::filesystem::path board_file_path(const std::filesystem::path& data_dir,
                                      std::string_view root) {
  return board_of_key(data_dir, project_key(resolved_root(root)));
}

Status save_board(const std::filesystem::path& data_dir, std::string_view root, const json& board) {
  adopt_board_filed_as_given(data_dir, root);
  const std::filesystem::path file = board_file_path(data_dir, root);
  QV_CHECK_OK(make_dirs(file.parent_path(), 0700));
  std::string text = to_pretty_text(board);
  if (auto old = read_file_and_stat(file); old.ok() && !parse_json(old->bytes).ok())
    QV_CHECK_OK(keep_damaged_aside(file, project_key(resolved_root(root)), *old));
  return replace_file(file, text, 0600);
}

Result<json> load_board(const std::filesystem::path& data_dir, std::string_view root) {
  adopt_board_filed_as_given(data_dir, root);
  auto bytes = read_file_and_stat(board_file_path(data_dir, root));
  if (!bytes.ok()) return empty_board();
  auto board = parse_json(bytes->bytes);
  if (!board.ok()) return Err("Board file is damaged: " + board.error());
  return std::move(board).value();
}

}  // namespace qv
