/*
 * Turns the project's detected checks into a stream of events, blocking the caller while each
 * check runs between its started and finished events.
 */
#include "checks/run.h"

#include <algorithm>

#include "checks/runner.h"

namespace qv {

json check_started_event(const std::string& id) { return json{{"type", "started"}, {"id", id}}; }

json check_finished_event(const CheckResult& result) {
  return json{{"type", "finished"}, {"result", check_result_json(result)}};
}

json checks_done_event() { return json{{"type", "done"}}; }

void run_checks(
    const std::filesystem::path& root, const std::vector<std::string>& ids,
    const CheckEventSink& emit, const DetectEnv& env,
    const std::function<CheckResult(const std::filesystem::path&, const CheckSpec&)>& run) {
  for (const CheckSpec& spec : detect_checks(root, env)) {
    // The loop walks the detected checks, not the asked ids, so {"pytest", "pytest"} runs pytest
    // once and an id that was not detected yields no event.
    if (!ids.empty() && std::find(ids.begin(), ids.end(), spec.id) == ids.end()) continue;
    (void)emit(check_started_event(spec.id));
    CheckResult result = run ? run(root, spec) : run_check(root, spec);
    (void)emit(check_finished_event(result));
  }
  (void)emit(checks_done_event());
}

}  // namespace qv
