// The `check` tool: runs the project's type checkers (and on request its
// tests) in the server's own process and keeps what each check found, so
// that later answers show it. Each check's findings replace that check's
// previous ones, so a failure that was fixed stops being reported.
#pragma once

#include <functional>

#include "base/json.h"
#include "checks/detect.h"
#include "checks/result.h"
#include "mcp/project.h"

namespace qv {

// Runs one check; run_check outside tests.
using CheckRunner = std::function<CheckResult(const std::filesystem::path&, const CheckSpec&)>;

// Never fails: a check that cannot run is one line of the answer.
ToolOutput check_tool(McpProjectState& state, const json& args, const CheckRunner& run = nullptr);

}  // namespace qv
