#include "checks/runner.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "base/files.h"
#include "base/text.h"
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

std::optional<int> exit_code_of(const proc::Output& ran) {
  if (ran.signal == 0 && ran.exit_code >= 0) return ran.exit_code;
  return std::nullopt;
}

// The options every program a check runs gets.
proc::Spec check_process(const CheckSpec& spec, const fs::path& working,
                         const proc::Stopper* stop) {
  proc::Spec child;
  child.program = spec.program_path.string();
  child.cwd = working;
  child.env_set = {{"CI", "1"}, {"FORCE_COLOR", "0"}, {"NO_COLOR", "1"}};
  child.kill_group = true;
  child.kill_group_after_exit = true;
  child.tie_to_caller = true;
  child.stop = stop;
  return child;
}

// The crate folders of a workspace whose manifest is no package of its own
// (a virtual manifest), as cargo lists them: `cargo check` there checks
// them. Nothing for the manifest of a package; no folders when cargo cannot
// tell.
std::optional<std::vector<fs::path>> virtual_workspace_crates(const fs::path& root,
                                                              const CheckSpec& spec,
                                                              const fs::path& working,
                                                              const proc::Stopper* stop) {
  auto manifest = read_project_config(root, working / "Cargo.toml", 4 << 20);
  if (!manifest) return std::nullopt;
  bool workspace = false;
  for (std::string_view line : split_lines(*manifest)) {
    std::string_view t = trim_ascii(line);
    if (t.starts_with("[package]")) return std::nullopt;
    if (t.starts_with("[workspace]")) workspace = true;
  }
  if (!workspace) return std::nullopt;
  proc::Spec meta = check_process(spec, working, stop);
  meta.args = {"metadata", "--no-deps", "--format-version", "1", "--offline"};
  meta.deadline = std::chrono::seconds(60);
  std::vector<fs::path> crates;
  auto ran = proc::run(meta);
  if (!ran.ok() || !ran->success()) return crates;
  auto doc = parse_json(ran->out);
  if (!doc.ok() || !doc->is_object()) return crates;
  // Cargo checks the default members, which newer versions list.
  const json* members = nullptr;
  for (const char* key : {"workspace_default_members", "workspace_members"}) {
    auto it = doc->find(key);
    if (it != doc->end() && it->is_array() && !it->empty()) {
      members = &*it;
      break;
    }
  }
  auto packages = doc->find("packages");
  if (!members || packages == doc->end() || !packages->is_array()) return crates;
  for (const json& p : *packages) {
    if (!p.is_object()) continue;
    auto id = p.find("id");
    auto manifest_path = p.find("manifest_path");
    if (id == p.end() || manifest_path == p.end() || !manifest_path->is_string()) continue;
    if (std::find(members->begin(), members->end(), *id) == members->end()) continue;
    crates.push_back(fs::path(manifest_path->get<std::string>()).parent_path());
  }
  return crates;
}

}  // namespace

CheckResult run_check(const fs::path& root, const CheckSpec& spec, const proc::Stopper* stop) {
  const auto start = std::chrono::steady_clock::now();
  auto finish = [&](CheckResult r) {
    r.id = spec.id;
    r.duration_ms = elapsed_ms(start);
    return r;
  };

  if (spec.missing) return finish(failed_result(spec.id, *spec.missing));

  fs::path working = spec.working_dir ? root / *spec.working_dir : root;
  proc::Spec child = check_process(spec, working, stop);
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
  child.deadline = spec.time_limit;
  child.output_cap = kCheckOutputCap;
  // Findings are read as the output arrives, so none is lost to the cap.
  OutputReader reader(spec, root, working);
  child.on_output = [&reader](int stream, std::string_view bytes) { reader.feed(stream, bytes); };

  auto ran = proc::run(child);
  if (!ran.ok()) return finish(failed_result(spec.id, ran.error()));
  if (ran->stopped) return finish(failed_result(spec.id, "Stopped"));
  if (ran->timed_out)
    return finish(
        failed_result(spec.id, "Timed out after " + std::to_string(spec.time_limit.count()) + "s"));

  CheckOutput out;
  out.text = utf8_lossy(ran->out);
  out.text += utf8_lossy(ran->err);
  out.exit_code = exit_code_of(*ran);
  out.report = report;
  if (spec.kind == "build") out.crates = virtual_workspace_crates(root, spec, working, stop);
  CheckResult r = reader.finish(out);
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
