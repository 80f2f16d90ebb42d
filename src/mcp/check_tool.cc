/*
 * Turns the project's detected checks into runs, an answer and recorded findings. plan_check
 * selects the specs, run_check_plan produces results in the same order, and check_answer pairs the
 * two by index. Findings are stored under each check's id, and gather_findings then rebuilds the
 * per-file lists from all of them, so a check left out of this call keeps its earlier findings.
 * Only check_answer changes the state.
 */
#include "mcp/check_tool.h"

#include <algorithm>
#include <cstdio>

#include "checks/runner.h"
#include "mcp/arguments.h"
#include "mcp/file_health.h"

namespace qv {

namespace {

// Any other kind, such as "warning", sorts after these two.
bool is_failure_kind(const std::string& kind) {
  return kind == "type-error" || kind == "test-failed";
}

// Failures first, then the rest; each group by file, then line.
std::vector<Diagnostic> ordered(std::vector<Diagnostic> diagnostics) {
  // A type error in src/z.ts comes before a warning in src/a.ts. The sort is stable, so
  // diagnostics for the same file and line keep the order in which the check reported them.
  std::stable_sort(diagnostics.begin(), diagnostics.end(),
                   [](const Diagnostic& a, const Diagnostic& b) {
                     bool fa = is_failure_kind(a.kind), fb = is_failure_kind(b.kind);
                     if (fa != fb) return fa;
                     if (a.file != b.file) return a.file < b.file;
                     return a.line < b.line;
                   });
  return diagnostics;
}

// One decimal place: 12345 ms gives "12.3" and 800 ms gives "0.8".
std::string seconds_text(uint64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms) / 1000.0);
  return buf;
}

// check_problems and verified_files as the latest run of every check left
// them.
void gather_findings(McpProjectState& state) {
  // Both collections are emptied first because the loop appends: without this, running the same
  // check twice would list its problems twice.
  state.check_problems.clear();
  state.verified_files.clear();
  state.overview.reset();
  for (const auto& [id, found] : state.check_findings) {
    for (const std::string& file : found.verified) state.verified_files.insert(file);
    for (const auto& [file, problems] : found.problems) {
      auto& list = state.check_problems[file];
      list.insert(list.end(), problems.begin(), problems.end());
    }
  }
}

// Limits the lines shown for each check, not what is recorded.
constexpr size_t kShownDiagnostics = 40;

}  // namespace

CheckPlan plan_check(const std::string& root, const json& args) {
  const bool tests = check_tests(args);
  CheckPlan plan;
  plan.specs = detect_checks(root);
  // Has to be worked out before the erase below, which removes the specs it looks for.
  const bool has_tests = std::any_of(plan.specs.begin(), plan.specs.end(),
                                     [](const CheckSpec& s) { return s.kind == "test"; });
  if (!tests)
    plan.specs.erase(std::remove_if(plan.specs.begin(), plan.specs.end(),
                                    [](const CheckSpec& s) { return s.kind == "test"; }),
                     plan.specs.end());
  plan.tests_left_out = !tests && has_tests;
  return plan;
}

std::vector<CheckResult> run_check_plan(const std::string& root, const CheckPlan& plan,
                                        const CheckRunner& run, const proc::Stopper* stop) {
  std::vector<CheckResult> results;
  for (const CheckSpec& spec : plan.specs) {
    // A stop leaves fewer results than specs. Those present still match the first specs by index,
    // which check_answer relies on.
    if (stop && stop->stopped()) break;
    // A supplied runner is not given the stopper, so with one a stop takes effect between checks
    // only.
    results.push_back(run ? run(root, spec) : run_check(root, spec, stop));
  }
  return results;
}

ToolOutput check_answer(McpProjectState& state, const CheckPlan& plan,
                        std::vector<CheckResult> results) {
  if (plan.specs.empty())
    return {"No type checker, cargo crate or test runner found in this project.", 0};
  std::string text;
  uint64_t raw_tokens = 0;
  for (size_t i = 0; i < plan.specs.size() && i < results.size(); ++i) {
    const CheckSpec& spec = plan.specs[i];
    CheckResult& r = results[i];
    // Added before the error test, so the output of a check that failed to run counts too.
    raw_tokens += r.raw_tokens;
    if (r.error) {
      // What the check found last time stays: nothing new is known.
      text += spec.label + " · could not run: " + *r.error + "\n";
      continue;
    }
    text += spec.label + " · " + r.summary + " · " + seconds_text(r.duration_ms) + "s\n";
    std::vector<Diagnostic> diagnostics = ordered(std::move(r.diagnostics));
    for (size_t k = 0; k < diagnostics.size() && k < kShownDiagnostics; ++k) {
      const Diagnostic& d = diagnostics[k];
      text += "  " + d.file + ":" + std::to_string(d.line) + " " +
              (d.kind == "warning" ? "warning: " : "") + indented_lines(d.message) + "\n";
    }
    if (diagnostics.size() > kShownDiagnostics)
      text += "  …" + std::to_string(diagnostics.size() - kShownDiagnostics) + " more\n";
    CheckFindings found;
    found.verified = std::move(r.verified);
    // Records every diagnostic, including those beyond the shown limit. The messages are moved out
    // here, so this has to follow the loop that prints them.
    for (Diagnostic& d : diagnostics)
      found.problems[d.file].push_back({std::move(d.message), d.line, std::move(d.kind)});
    state.check_findings[spec.id] = std::move(found);
  }
  gather_findings(state);
  if (plan.tests_left_out)
    text += "Tests were not run; call check with tests: true to include them.\n";
  // The larger of the answer's own figure and the raw output's, so base is never below the figure
  // for the answer. Computed before the return moves text away.
  uint64_t base = std::max(token_figure(text.size()), raw_tokens);
  return {std::move(text), base};
}

ToolOutput check_tool(McpProjectState& state, const json& args, const CheckRunner& run) {
  CheckPlan plan = plan_check(state.root, args);
  return check_answer(state, plan, run_check_plan(state.root, plan, run));
}

}  // namespace qv
