#include "checks/runner.h"

#include <stdlib.h>

#include <chrono>

#include "base/files.h"
#include "base/utf8.h"
#include "proc/process.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

// A folder only this user can enter, made for one run's report and removed
// with it: a predictable name in the shared temporary folder could be
// planted or read by another user.
class PrivateFolder {
 public:
  Status make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "quorvallen-check-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Err(os_error(errno));
    path_ = tmpl;
    return {};
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return d.count() < 0 ? 0
                       : static_cast<uint64_t>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A stream that is not UTF-8 contributes nothing.
std::string_view as_text(const std::string& bytes) {
  return is_valid_utf8(bytes) ? std::string_view(bytes) : std::string_view();
}

}  // namespace

CheckResult run_check(const fs::path& root, const CheckSpec& spec) {
  const auto start = std::chrono::steady_clock::now();
  auto finish = [&](CheckResult r) {
    r.id = spec.id;
    r.duration_ms = elapsed_ms(start);
    return r;
  };

  if (spec.missing) return finish(failed_result(spec.id, *spec.missing));

  proc::Spec child;
  child.program = spec.program_path.string();
  child.args = spec.argument_list;
  PrivateFolder reports;
  std::optional<fs::path> report;
  if (spec.report_name) {
    if (Status made = reports.make(); !made.ok())
      return finish(
          failed_result(spec.id, "Could not make a folder for the test report: " + made.error()));
    report = reports.path() / *spec.report_name;
    if (spec.report_arg < child.args.size()) child.args[spec.report_arg] += report->string();
  }
  fs::path working = spec.working_dir ? root / *spec.working_dir : root;
  child.cwd = working;
  child.env_set = {{"CI", "1"}, {"FORCE_COLOR", "0"}, {"NO_COLOR", "1"}};
  child.deadline = spec.time_limit;
  child.kill_group = true;
  child.kill_group_after_exit = true;
  child.tie_to_caller = true;
  child.output_cap = kCheckOutputCap;

  auto ran = proc::run(child);
  if (!ran.ok()) return finish(failed_result(spec.id, ran.error()));
  if (ran->timed_out)
    return finish(
        failed_result(spec.id, "Timed out after " + std::to_string(spec.time_limit.count()) + "s"));

  CheckOutput out;
  out.text = std::string(as_text(ran->out));
  out.text += as_text(ran->err);
  if (ran->signal == 0 && ran->exit_code >= 0) out.exit_code = ran->exit_code;
  out.report = report;
  CheckResult r = parse_check_output(spec, root, working, out);
  // Every byte counts, also the ones the cap left out.
  r.raw_tokens = (ran->out_bytes + ran->err_bytes + 3) / 4;
  if (r.error) {
    // A failure carries nothing but its reason.
    std::string error = std::move(*r.error);
    uint64_t tokens = r.raw_tokens;
    r = failed_result(spec.id, std::move(error));
    r.raw_tokens = tokens;
  }
  return finish(std::move(r));
}

}  // namespace qv
