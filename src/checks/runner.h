// Runs one detected check as a child process and turns what it did into a
// CheckResult: its own process group with standard input from /dev/null,
// CI=1, FORCE_COLOR=0 and NO_COLOR=1 over the enriched PATH, both output
// streams collected (capped in memory), the whole group killed at the time
// limit, and the group killed as well once the check has exited, so a
// server a test started cannot hold the run up.
#pragma once

#include <cstddef>
#include <filesystem>

#include "checks/detect.h"
#include "checks/result.h"

namespace qv {

// Most bytes kept of each output stream; the middle of a longer stream is
// dropped (the token figures still count every byte).
inline constexpr size_t kCheckOutputCap = 16u << 20;

// Blocks until the check has finished or been killed; never fails as a
// call: a check that cannot start or times out has `error` set.
CheckResult run_check(const std::filesystem::path& root, const CheckSpec& spec);

}  // namespace qv
