// Applying chosen operations and taking the newest applied batch back.
//
// Each apply makes one run folder below the project's organizer folder,
// named by the time in milliseconds (15 digits, so names sort by time), with
// a bin for the files taken out of the project and journal.json, the entries
// that reverse what succeeded. The journal is written ahead: replaced whole
// after every operation, so an apply cut off midway can still be undone. No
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

// Told after each operation how many have run, once the journal on disk
// covers them.
using ApplyProgress = std::function<void(size_t done)>;

// Carries out `ops` in order; one failure never stops the others. Fails
// only when the root is not a folder, the run folder cannot be made, or the
// journal cannot be written (then the ops not yet run are not run).
Result<ApplyResult> apply_ops(
    std::string_view root, const std::vector<Op>& ops,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    const ApplyProgress& after_each = {});

// Undoes the newest run, entries last to first, and answers how many
// succeeded. A file is deleted or restored only while it still holds what
// the apply wrote; a file that cannot come back from the bin keeps the run
// (holding only what is still to be undone). Fails with "Nothing to undo",
// a journal that cannot be read or decoded, or a run folder that cannot be
// removed.
Result<uint64_t> undo_latest(std::string_view root);

}  // namespace qv::organizer
