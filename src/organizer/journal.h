// The journal of one applied run, written ahead of the work it records.
//
// While an apply runs, "journal.log" in the run folder holds one JSON object
// a line. Before a group of operations starts, the entries that would take
// each of them back ("intent" lines) are written and flushed to disk
// together; after each operation one line says whether it succeeded. So a
// file never leaves its place before the journal names where it went, and a
// run cut off at any point can still be taken back. When the apply ends, the
// entries of the operations that succeeded are written as "journal.json"
// (replaced whole) and the log goes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "organizer/ops.h"

namespace qv::organizer {

namespace fs = std::filesystem;

inline constexpr const char* kJournalFile = "journal.json";
inline constexpr const char* kJournalLog = "journal.log";

class JournalLog {
 public:
  // Creates the log in `run` (which must not hold one) and makes its name
  // durable.
  static Result<JournalLog> create(const fs::path& run);

  // The entries of operations about to run, by their position in the
  // apply, written in one piece (after the outcomes still held) and flushed
  // to disk before this returns.
  Status intend(const std::vector<std::pair<size_t, const Undo*>>& entries);

  // The outcome of the operation at `position`, written with the next
  // piece. An outcome lost to a crash leaves the operation unknown, and
  // undo then reads the disk, which tells it as well.
  void outcome(size_t position, bool ok);

  // Writes the outcomes held (a kill loses none of them then).
  Status write_held();

  // Writes the outcomes held and flushes the log to disk.
  Status sync();

 private:
  explicit JournalLog(Fd fd) : fd_(std::move(fd)) {}

  Fd fd_;
  std::string held_;  // outcome lines not yet written
};

// One entry of a run as undo reads it.
struct RunEntry {
  Undo undo;
  // The operation is known to have succeeded. An entry whose operation was
  // cut off is not: undo then decides from what is on disk.
  bool certain = true;
};

// The entries of a run folder in the order of their operations: journal.json
// when the apply finished (all certain), else what journal.log records
// (operations recorded as failed left out). Fails with the system's text
// when neither can be read, or the JSON reader's message.
Result<std::vector<RunEntry>> read_run(const fs::path& run);

// Writes journal.json with `entries` (replaced whole, flushed, its name
// made durable) and removes journal.log.
Status write_journal(const fs::path& run, const std::vector<Undo>& entries);

// Removes the run folder and the journal's own files in it, and the empty
// folders of its bin; any other file stays, and with it the folders that
// hold it. Answers the paths of what stayed (empty when the folder is gone).
std::vector<fs::path> remove_run(const fs::path& run);

// Flushes a folder's entries (names made or removed in it) to disk.
void sync_folder(const fs::path& dir);

}  // namespace qv::organizer
