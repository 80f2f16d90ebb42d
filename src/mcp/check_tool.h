// The `check` tool: runs the project's type checkers (and on request its
// tests) in the server's own process and keeps what each check found, so
// that later answers show it. Each check's findings replace that check's
// previous ones, so a failure that was fixed stops being reported.
//
// It comes in three steps so that the long one can run off the request
// loop: plan (detection: reads a few small files), run (the checks, no
// state touched), answer (records in the state and writes the text).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "checks/detect.h"
#include "checks/result.h"
#include "mcp/project.h"
#include "proc/process.h"

namespace qv {

// Runs one check; run_check outside tests.
using CheckRunner = std::function<CheckResult(const std::filesystem::path&, const CheckSpec&)>;

// The checks a call runs, in detection order: the type checks, and the tests
// when its `tests` argument is true.
struct CheckPlan {
  std::vector<CheckSpec> specs;
  // The project has tests that were not asked for.
  bool tests_left_out = false;
};

CheckPlan plan_check(const std::string& root, const json& args);

// Runs the plan's checks one after another; a stopped run ends early.
std::vector<CheckResult> run_check_plan(const std::string& root, const CheckPlan& plan,
                                        const CheckRunner& run = nullptr,
                                        const proc::Stopper* stop = nullptr);

// Records what the runs found and answers. Never fails: a check that cannot
// run is one line of the answer.
ToolOutput check_answer(McpProjectState& state, const CheckPlan& plan,
                        std::vector<CheckResult> results);

// The three in a row.
ToolOutput check_tool(McpProjectState& state, const json& args, const CheckRunner& run = nullptr);

}  // namespace qv
