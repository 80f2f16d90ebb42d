/*
 * Scans one folder and turns the result into JSON. scan_project fills a ScanData with the git
 * state, the sorted root entries and the stacks, hands it to the steps one after another, then
 * scores the findings and moves everything into a ScanResult. The steps share that ScanData:
 * operation numbers come from its one counter, and later steps read what earlier ones left there,
 * so their order shows in the result.
 */
#include "organizer/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/runner.h"
#include "organizer/names.h"
#include "organizer/paths.h"

namespace qv::organizer {

namespace fs = std::filesystem;

namespace {

std::string project_name_of(std::string_view root) {
  fs::path p(root);
  // "/work/app/" names app as well.
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  // A root such as "." or "/" has no usable last part here, so its resolved path is asked for a
  // name. "/" has none even then and ends as "project".
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") {
    std::error_code ec;
    fs::path abs = fs::weakly_canonical(p, ec);
    name = ec ? std::string() : abs.filename().string();
  }
  return name.empty() ? "project" : utf8_lossy(name);
}

json finding_to_json(const Finding& f) {
  return {{"id", f.id},         {"severity", f.severity}, {"title", f.title}, {"detail", f.detail},
          {"weight", f.weight}, {"ops", f.ops},           {"optIn", f.opt_in}};
}

}  // namespace

// One counter serves all kinds, so numbers run on across them: "untrack-1" is followed by
// "create-2", not "create-1".
std::string ScanData::next_id(std::string_view kind) {
  ++counter;
  return std::string(kind) + "-" + std::to_string(counter);
}

bool ScanData::has_stack(std::string_view stack) const {
  return std::find(stacks.begin(), stacks.end(), stack) != stacks.end();
}

// `rel` must be relative: joining an absolute path would replace the root.
std::string ScanData::path_of(std::string_view rel) const {
  return (fs::path(root) / fs::path(std::string(rel))).string();
}

// Findings carry only the ids of their operations; the operations themselves stand once in "ops".
// Entry names are made valid UTF-8 here, while the ScanResult keeps their raw bytes.
json scan_to_json(const ScanResult& r) {
  json entries = json::array();
  for (const RootEntry& e : r.entries)
    entries.push_back({{"name", utf8_lossy(e.name)}, {"isDir", e.is_dir}});
  json findings = json::array();
  for (const Finding& f : r.findings) findings.push_back(finding_to_json(f));
  json ops = json::array();
  for (const Op& op : r.ops) ops.push_back(op_to_json(op));
  return {{"score", r.score}, {"entries", entries},    {"findings", findings}, {"ops", ops},
          {"git", r.git},     {"canUndo", r.can_undo}, {"stacks", r.stacks}};
}

void sort_root_entries(std::vector<RootEntry>& entries) {
  std::vector<std::pair<std::string, RootEntry>> keyed;
  keyed.reserve(entries.size());
  // std::move is only a cast: the entry is moved inside emplace_back, after unicode_lower has read
  // its name. Each key is computed once, not at every comparison.
  for (RootEntry& e : entries) keyed.emplace_back(unicode_lower(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;
  });
  entries.clear();
  for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

std::vector<std::string> detect_stacks(std::string_view root,
                                       const std::vector<RootEntry>& entries) {
  const fs::path base(root);
  std::vector<std::string> stacks;
  if (exists_at(base / "package.json")) stacks.emplace_back("node");

  bool rust = exists_at(base / "Cargo.toml");
  // Looks one level down only and stops at the first hit: "crates/Cargo.toml" counts,
  // "crates/core/Cargo.toml" does not.
  for (size_t i = 0; !rust && i < entries.size(); ++i)
    rust = entries[i].is_dir && regular_file_at(base / entries[i].name / "Cargo.toml");
  if (rust) stacks.emplace_back("rust");

  bool python = exists_at(base / "pyproject.toml") || exists_at(base / "requirements.txt") ||
                exists_at(base / "setup.py");
  for (size_t i = 0; !python && i < entries.size(); ++i)
    python = !entries[i].is_dir && ends_with(entries[i].name, ".py");
  if (python) stacks.emplace_back("python");
  return stacks;
}

Result<ScanResult> scan_project(std::string_view root) {
  const fs::path base(root);
  struct stat st {};
  // stat follows links, so a root that is a link to a folder is accepted.
  if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Err(std::string(root) + " is not a folder");

  ScanData d;
  d.root = std::string(root);
  d.project_name = project_name_of(root);

  // Git state: only an answer of exactly "true" counts.
  auto inside = organizer_git(root, {"rev-parse", "--is-inside-work-tree"});
  d.git = inside && trim_ascii(*inside) == "true";
  if (d.git) {
    // The bytes of the names as git holds them, so that files are found
    // again whatever their names' encoding.
    auto listed = git::git_bytes(base, {"ls-files", "-z"});
    // When the listing fails, `tracked` stays empty and the scan goes on.
    if (listed)
      for (std::string_view p : split_nonempty(*listed, '\0')) d.tracked.emplace_back(p);
  }

  // The root's own entries, one level, links not followed.
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return Err(os_error_text(ec.value()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // Only a failure to open the folder is an error; one midway keeps the entries read so far.
    if (ec) break;
    std::error_code type_ec;
    // is_directory follows links, so the second test is what makes a link to a folder count as a
    // file.
    bool is_dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
    if (type_ec) continue;
    d.entries.push_back({it->path().filename().string(), is_dir});
  }
  sort_root_entries(d.entries);
  d.stacks = detect_stacks(root, d.entries);

  // Must come before find_ignore_gaps, which reads `untracked_secrets` and adds its operation ids
  // to the secret findings by their index.
  find_secrets(d);
  find_ignore_gaps(d);
  find_missing_readme(d);
  find_junk(d);
  find_duplicates(d);
  find_loose_files(d);
  find_build_output(d);
  find_large_files(d);
  find_no_git(d);

  ScanResult r;
  uint32_t total = 0;
  for (const Finding& f : d.findings) total += f.weight;
  // The sum is unsigned, so it is compared first: 100 - 129 would wrap to a huge score instead of
  // giving 0. An empty folder loses 15 + 8 + 10 and keeps 67.
  r.score = total > 100 ? 0 : 100 - total;
  r.entries = std::move(d.entries);
  r.findings = std::move(d.findings);
  r.ops = std::move(d.ops);
  r.git = d.git;
  r.can_undo = latest_run(root).has_value();
  r.stacks = std::move(d.stacks);
  return r;
}

}  // namespace qv::organizer
