// The per-project task board. Its content belongs to the page, which sends
// the whole board with every save and reads it all back when a project
// opens; the store only decides where the file lives, that a reader never
// sees half of it, and what a load answers for a missing or damaged file.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qv {

// data_dir/boards/{project key of the resolved root}.json. A board that
// earlier versions filed under the key of the root as given is moved there
// by the next load or save while that name is free.
std::filesystem::path board_file_path(const std::filesystem::path& data_dir, std::string_view root);

// Stores `board` exactly as given (two-space indented, keys in the order
// received) by replacing the file whole; the folder is created private. A
// board file that does not parse is first kept aside under
// "{key}.damaged-{ms}.json", so a save never destroys what could still be
// mended by hand. Errors are the system's texts.
Status save_board(const std::filesystem::path& data_dir, std::string_view root, const json& board);

// The stored board; {"tasks": []} when no file can be read. A file that
// reads but does not parse answers "Board file is damaged: {reason}".
Result<json> load_board(const std::filesystem::path& data_dir, std::string_view root);

}  // namespace qv
