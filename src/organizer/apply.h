// Applying chosen operations and taking the newest applied batch back.
//
// Each apply makes one run folder below the project's organizer folder,
// named by the time in milliseconds (15 digits, so names sort by time), with
// a bin for the files taken out of the project and the journal of the
// entries that reverse what succeeded, written ahead of the work
// (journal.h): an apply cut off at any point can still be undone. No
// operation deletes: files leave the project for the bin, git only stops
// tracking, and moves never replace a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "organizer/ops.h"

namespace qv::organizer {

struct ApplyResult {
  uint64_t applied = 0;
  std::vector<std::string> failed;  // "{id}: {message}" in the order of the ops
};

json apply_result_to_json(const ApplyResult& r);

struct UndoResult {
  uint64_t undone = 0;
  // One message per entry that was not taken back, saying which and why.
  std::vector<std::string> failed;
};

json undo_result_to_json(const UndoResult& r);

// Told after each operation how many have run, once the journal on disk
// covers them.
using ApplyProgress = std::function<void(size_t done)>;

// Carries out `ops` in order; one failure never stops the others. Fails
// only when the root is not a folder, the run folder cannot be made, or the
// journal cannot be written (then the ops not yet run are not run). Runs
// git at most twice for any number of untracks.
Result<ApplyResult> apply_ops(
    std::string_view root, const std::vector<Op>& ops,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    const ApplyProgress& after_each = {});

// Undoes the newest run, entries last to first (also a run whose apply was
// cut off), and answers how many were taken back and, for every other, why
// not. A file is deleted or restored only while it still holds what the
// apply wrote. Every entry that could still be taken back later (a file in
// the bin, a move or write the system refused) stays in the run's journal
// and keeps the run; the run folder goes only when nothing of it is left,
// and no file that no entry names is ever removed from it. Fails with
// "Nothing to undo", a journal that cannot be read or decoded, or a root
// that cannot be resolved.
Result<UndoResult> undo_latest(std::string_view root);

}  // namespace qv::organizer
