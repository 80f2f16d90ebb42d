// A run of the project's checks for the page: detect afresh, keep the
// asked-for ones, run them one after another and report each as it starts
// and finishes, then that the run is done.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "checks/detect.h"
#include "checks/result.h"

namespace qv {

// Posts one event; answers false once nobody listens (the run goes on).
using CheckEventSink = std::function<bool(const json&)>;

// {"type":"started","id":...}, {"type":"finished","result":{...}},
// {"type":"done"}.
json check_started_event(const std::string& id);
json check_finished_event(const CheckResult& result);
json checks_done_event();

// Runs the detected checks whose ids are listed (all of them when `ids` is
// empty) in detection order, each at most once; blocks until the last has
// ended. `run` runs one check (run_check outside tests).
void run_checks(const std::filesystem::path& root, const std::vector<std::string>& ids,
                const CheckEventSink& emit, const DetectEnv& env = {},
                const std::function<CheckResult(const std::filesystem::path&, const CheckSpec&)>&
                    run = nullptr);

}  // namespace qv
