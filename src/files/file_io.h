// Reading project files into the editor and writing them back. Agents change
// the same files meanwhile, so every read and write reports the file's
// modification time and a write is refused as a conflict when the file
// changed on disk since the page read it, unless the user forces it.
//
// Text travels with "\n" line ends and a `crlf` flag; it is written back with
// "\r\n" when the flag is set. A file whose line ends are not all of one of
// those two kinds (a lone "\r", or "\r\n" beside "\n") travels with every
// line break as "\n" and `line_ends` naming each break's own ending, so that
// the page can write every line back as it was. A UTF-8 byte order mark is
// left out of the text and kept at the file's start when it is written back,
// so text typed at the top lands after it. Files over 4 MiB, not UTF-8,
// or with a zero byte in their first 8,000 bytes are declined with a reason.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qv {

inline constexpr uint64_t kMaxOpenBytes = 4'194'304;
inline constexpr size_t kBinaryWindow = 8'000;

struct FileReadResult {
  std::string text;                        // empty when declined
  std::optional<std::string> unsupported;  // why it is not shown, if so
  bool crlf = false;
  uint64_t mtime = 0;  // ms since the Unix epoch; 0 when unknown
  // One letter a line break, in order: 'n' for "\n", 'c' for "\r\n", 'r'
  // for a lone "\r"; only when they are mixed or any is a lone "\r".
  std::optional<std::string> line_ends;
};

struct FileWriteRequest {
  std::string text;
  bool crlf = false;
  uint64_t expected = 0;  // the mtime the page last received; 0: none
  bool force = false;
};

struct FileWriteResult {
  uint64_t mtime = 0;
  bool conflict = false;  // nothing written: the file changed since the read
};

// `path` is project-relative (see resolve_project_path). A missing file is
// "{path} no longer exists", a pipe, socket or device "{path} is not a
// regular file". The answered mtime belongs to the text answered:
// a file that keeps changing during the read is answered with the time from
// before the read, so that saving it back is a conflict.
Result<FileReadResult> read_project_file(std::string_view root, std::string_view path);

// Writes when forced, when `expected` is 0, when the file has no time (it
// does not exist) or when `expected` is its time; otherwise answers the
// current time as a conflict. The file is replaced through a temporary file
// of its own, flushed before the rename, keeping its owner, group and
// permission bits; a link that stays inside the project is written at its
// target and stays a link.
// Unless forced or `expected` is 0, the file is checked again right before
// the rename, so an edit that landed meanwhile is a conflict, not lost. A
// write whose process ended before its rename leaves the file as it was; its
// temporary file goes with the next write of that file.
Result<FileWriteResult> write_project_file(std::string_view root, std::string_view path,
                                           const FileWriteRequest& request);
// The same with `before_commit` run once the new text is on disk, right
// before that last check and the rename: how tests land an edit in between.
Result<FileWriteResult> write_project_file(std::string_view root, std::string_view path,
                                           const FileWriteRequest& request,
                                           const std::function<void()>& before_commit);

json to_json(const FileReadResult& r);
json to_json(const FileWriteResult& r);

}  // namespace qv
