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

// A file named in a dep-info file, with the "\ " escapes of blanks undone.
std::string dep_info_path(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
    out += text[i];
  }
  return out;
}

// The files a dep-info file names, each on a line of its own as an empty
// rule ("core/src/util.rs:"), relative ones from the folder rustc ran in.
std::vector<fs::path> dep_info_files(std::string_view text, const fs::path& base) {
  std::vector<fs::path> files;
  for (std::string_view line : split_lines(text)) {
    if (line.empty() || line.front() == '#' || !line.ends_with(':')) continue;
    line.remove_suffix(1);
    if (line.find(": ") != std::string_view::npos) continue;  // the rule with its dependencies
    fs::path file(dep_info_path(line));
    files.push_back(file.is_absolute() ? file : base / file);
  }
  return files;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Whether the compile of hash `hash` was a test build (cargo test, check
// --tests), whose cfg(test) modules cargo check does not compile. Its
// fingerprint files say so, also those of a test build that failed.
bool test_build(const fs::path& fingerprints, std::string_view hash) {
  std::error_code ec;
  for (fs::directory_iterator it(fingerprints, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().native().ends_with("-" + std::string(hash))) continue;
    std::error_code inner;
    for (fs::directory_iterator f(it->path(), inner), fend; !inner && f != fend; f.increment(inner))
      for (const char* prefix : {"test-", "dep-test-", "output-test-"})
        if (f->path().filename().native().starts_with(prefix)) return true;
  }
  return false;
}

// The files rustc read for one target in its last compile that was not a
// test build: the newest dep-info file that names the target's root file.
// (rustc writes it before it checks types, so also for a crate with type
// errors; a build and a check compile the same modules.) Nothing when
// there is none.
std::optional<std::vector<fs::path>> target_files(const std::vector<fs::path>& profiles,
                                                  const std::string& crate,
                                                  const fs::path& src_path,
                                                  const fs::path& workspace) {
  std::optional<std::vector<fs::path>> best;
  fs::file_time_type newest;
  for (const fs::path& profile : profiles) {
    const fs::path deps = profile / "deps";
    std::error_code ec;
    for (fs::directory_iterator it(deps, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      if (!name.starts_with(crate + "-") || !name.ends_with(".d")) continue;
      std::string hash = name.substr(crate.size() + 1, name.size() - crate.size() - 3);
      if (hash.empty() || hash.find('-') != std::string::npos) continue;
      if (test_build(profile / ".fingerprint", hash)) continue;
      std::error_code time_ec;
      fs::file_time_type written = fs::last_write_time(it->path(), time_ec);
      if (time_ec || (best && written <= newest)) continue;
      auto text = read_regular_file(it->path(), 64u << 20);
      if (!text) continue;
      std::vector<fs::path> files = dep_info_files(*text, workspace);
      if (std::none_of(files.begin(), files.end(),
                       [&](const fs::path& f) { return same_file(f, src_path); }))
        continue;
      best = std::move(files);
      newest = written;
    }
  }
  return best;
}

// Where cargo check's dev builds go: the target folder's debug folder, and
// that of each platform a build was made for (build.target,
// CARGO_BUILD_TARGET).
std::vector<fs::path> dev_profiles(const fs::path& target_dir) {
  std::vector<fs::path> profiles = {target_dir / "debug"};
  std::error_code ec;
  for (fs::directory_iterator it(target_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code inner;
    if (it->path().filename() != "debug" && fs::is_directory(it->path() / "debug" / "deps", inner))
      profiles.push_back(it->path() / "debug");
  }
  return profiles;
}

// What cargo check covers in the crate folder it ran in, as `cargo
// metadata` tells it.
struct CargoLayout {
  // The crate folders of a workspace whose manifest is no package of its
  // own (a virtual manifest), which cargo check there checks; unset for
  // the manifest of a package.
  std::optional<std::vector<fs::path>> crates;
  // The files rustc compiled for the checked packages' libraries and
  // programs (not their tests, examples or build scripts).
  std::vector<fs::path> compiled;
};

CargoLayout cargo_layout(const fs::path& root, const CheckSpec& spec, const fs::path& working,
                         const proc::Stopper* stop) {
  CargoLayout layout;
  auto manifest = read_project_config(root, working / "Cargo.toml", 4 << 20);
  if (!manifest) return layout;
  bool workspace = false, package = false;
  for (std::string_view line : split_lines(*manifest)) {
    std::string_view t = trim_ascii(line);
    if (t.starts_with("[package]")) package = true;
    if (t.starts_with("[workspace]")) workspace = true;
  }
  const bool is_virtual = workspace && !package;
  if (is_virtual) layout.crates.emplace();
  proc::Spec meta = check_process(spec, working, stop);
  meta.args = {"metadata", "--no-deps", "--format-version", "1", "--offline"};
  meta.deadline = std::chrono::seconds(60);
  auto ran = proc::run(meta);
  if (!ran.ok() || !ran->success()) return layout;
  auto doc = parse_json(ran->out);
  if (!doc.ok() || !doc->is_object()) return layout;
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
  if (!members || packages == doc->end() || !packages->is_array()) return layout;
  const fs::path target_dir = doc->value("target_directory", std::string());
  const fs::path workspace_root = doc->value("workspace_root", working.string());
  const std::vector<fs::path> profiles =
      target_dir.empty() ? std::vector<fs::path>{} : dev_profiles(target_dir);
  for (const json& p : *packages) {
    if (!p.is_object()) continue;
    auto id = p.find("id");
    auto manifest_path = p.find("manifest_path");
    if (id == p.end() || manifest_path == p.end() || !manifest_path->is_string()) continue;
    if (std::find(members->begin(), members->end(), *id) == members->end()) continue;
    if (is_virtual)
      layout.crates->push_back(fs::path(manifest_path->get<std::string>()).parent_path());
    auto targets = p.find("targets");
    if (target_dir.empty() || targets == p.end() || !targets->is_array()) continue;
    for (const json& t : *targets) {
      if (!t.is_object() || !t.contains("kind") || !t["kind"].is_array()) continue;
      bool checked = std::none_of(t["kind"].begin(), t["kind"].end(), [](const json& k) {
        return k == "test" || k == "example" || k == "bench" || k == "custom-build";
      });
      std::string name = t.value("name", std::string());
      std::string src = t.value("src_path", std::string());
      if (!checked || name.empty() || src.empty()) continue;
      std::replace(name.begin(), name.end(), '-', '_');
      if (auto files = target_files(profiles, name, src, workspace_root))
        layout.compiled.insert(layout.compiled.end(), files->begin(), files->end());
    }
  }
  return layout;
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
  if (spec.kind == "typecheck") {
    // The configuration as tsc resolves it, extends and all.
    out.checks_javascript = [&]() -> std::optional<bool> {
      auto p = std::find(spec.argument_list.begin(), spec.argument_list.end(), "-p");
      if (p == spec.argument_list.end() || p + 1 == spec.argument_list.end()) return std::nullopt;
      proc::Spec show = check_process(spec, working, stop);
      show.args = {"--showConfig", "-p", *(p + 1)};
      show.deadline = std::chrono::seconds(60);
      auto shown = proc::run(show);
      if (!shown.ok() || !shown->success()) return std::nullopt;
      auto config = parse_json(shown->out);
      if (!config.ok() || !config->is_object()) return std::nullopt;
      auto options = config->find("compilerOptions");
      if (options == config->end() || !options->is_object()) return std::nullopt;
      auto check_js = options->find("checkJs");
      return check_js != options->end() && check_js->is_boolean() && check_js->get<bool>();
    };
  }
  if (spec.kind == "build") {
    CargoLayout layout = cargo_layout(root, spec, working, stop);
    out.crates = std::move(layout.crates);
    out.compiled = std::move(layout.compiled);
  }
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
