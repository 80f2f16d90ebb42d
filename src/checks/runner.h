// Runs one detected check as a child process and turns what it did into a
// CheckResult: standard input from /dev/null, CI=1, FORCE_COLOR=0 and
// NO_COLOR=1 over the enriched PATH, both output streams parsed as they
// arrive (and kept, capped, for the failure line), under a keeper that ends
// everything the check started when it exits, at the time limit, when the
// run is stopped and when the application ends however it ends.
#pragma once

#include <cstddef>
#include <filesystem>

#include "checks/detect.h"
#include "checks/result.h"
#include "proc/process.h"

namespace qv {

// Most bytes kept of each output stream, for the failure line of a run that
// produced nothing usable: its first and its last part. The findings are
// read as the output streams and the token figures count every byte, so
// nothing else needs more.
inline constexpr size_t kCheckOutputCap = 2u << 20;

// Blocks until the check has finished or been killed; never fails as a
// call: a check that cannot start, times out or is stopped has `error` set.
CheckResult run_check(const std::filesystem::path& root, const CheckSpec& spec,
                      const proc::Stopper* stop = nullptr);

}  // namespace qv
