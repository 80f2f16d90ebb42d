/*
 * Registers handlers that take their arguments from Args, check them with QV_ARGS_OK before
 * touching a file, and turn what the file functions return into JSON.
 */
#include "files/commands.h"

#include "files/file_io.h"
#include "files/paths.h"
#include "framework/dispatch.h"

namespace qv {

void add_files_commands(CommandTable& table) {
  table.add("file_list", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto limit = a.u64("limit");
    QV_ARGS_OK(a);
    return json(list_project_files(root, limit));
  });
  table.add("file_read", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto path = a.text("path");
    QV_ARGS_OK(a);
    QV_TRY(FileReadResult r, read_project_file(root, path));
    return to_json(r);
  });
  table.add("file_write", RunMode::kTaskPool, [](Args& a) -> Result<json> {
    auto root = a.text("root");
    auto path = a.text("path");
    FileWriteRequest request;
    request.text = a.text("text");
    request.crlf = a.flag("crlf");
    // The mtime an earlier read gave. If the file now has another, nothing is written and the
    // answer is a conflict, not an error, unless force is set or this is 0.
    request.expected = a.u64("expected");
    request.force = a.flag("force");
    QV_ARGS_OK(a);
    QV_TRY(FileWriteResult r, write_project_file(root, path, request));
    return to_json(r);
  });
}

}  // namespace qv
