// The organizer's operations as they travel between the scan, the page and
// apply, and the journal entries that take an applied operation back.
//
// The journal is the only record of what an apply changed, so every entry
// that rewrites or deletes a file also carries the SHA-256 of what the apply
// wrote ("sha256" beside the kind's key): undo touches the file only while it
// still holds exactly that, and a later edit by the user is never lost. A
// moved or binned file's identity ("file") tells it again after a run cut
// off midway, and an untracked path keeps git's index entries ("index"), so
// that undo restores them exactly rather than as the disk reads now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qv::organizer {

enum class OpKind { kCreate, kAppend, kMove, kBin, kUntrack };

struct Op {
  OpKind kind = OpKind::kCreate;
  std::string id;
  std::string path;     // create, append, bin, untrack
  std::string from;     // move
  std::string to;       // move
  std::string content;  // create, append
  std::string reason;
  uint64_t bytes = 0;  // bin
};

// {"type": ..., then the kind's fields in their fixed order}.
json op_to_json(const Op& op);

// Decodes one operation sent by the page: `type` may stand anywhere, every
// field of the kind is required, keys the kind does not have are ignored.
// The message says what was expected, in the JSON reader's words.
Result<Op> op_from_json(const json& j);

// Decodes the `ops` argument: an array of operations.
Result<std::vector<Op>> ops_from_json(const json& j);

enum class UndoKind { kDelete, kRestore, kMoveBack, kFromBin, kRetrack };

// What tells a file again after it moved: a rename keeps the inode, a copy
// to another file system keeps size, modification time and mode.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  uint32_t mode = 0;  // type and permission bits

  bool matches(const FileIdentity& now) const {
    return (dev == now.dev && ino == now.ino) ||
           (size == now.size && mtime_ns == now.mtime_ns && mode == now.mode);
  }
};

struct Undo {
  UndoKind kind = UndoKind::kDelete;
  std::string path;      // Delete, Restore, Retrack
  std::string old_text;  // Restore
  std::string from;      // MoveBack
  std::string to;        // MoveBack, FromBin
  // FromBin: the file's place in the run folder ("bin/" and its project
  // path), so that the data folder may move. Journals of older versions
  // hold an absolute path here.
  std::string bin;
  // Delete and Restore: hex SHA-256 of the file as the apply left it.
  std::string sha256;
  // MoveBack and FromBin: the file as it was before it moved.
  std::optional<FileIdentity> file;
  // Retrack: the path's index entries before the untrack, each "{mode}
  // {blob} {stage}"; empty in journals of older versions.
  std::vector<std::string> index;
  // MoveBack: the folders above the target that the move made (project
  // paths, "/" between segments); none in journals of older versions.
  std::optional<std::vector<std::string>> made;
};

Result<Undo> undo_from_json(const json& j);

// The journal file's text: the entries as a JSON array, two-space indented.
std::string journal_text(const std::vector<Undo>& entries);

// Appends one entry as compact JSON (no blank, no line break).
void append_undo_json(std::string& out, const Undo& u);

// Parses a journal; faults in the JSON name their line and column.
Result<std::vector<Undo>> parse_journal(std::string_view text);

}  // namespace qv::organizer
