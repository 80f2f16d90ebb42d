// The README step: a root without one is offered a README.md naming the
// project and the commands that install, run and test it for each stack.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "organizer/names.h"
#include "organizer/scan.h"

namespace qv::organizer {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxManifest = 16 * 1024 * 1024;

// Matches by prefix and without regard to ASCII case: "README.rst" and "readme" both count, a
// folder called "readme" does not.
bool has_readme(const std::vector<RootEntry>& entries) {
  for (const RootEntry& e : entries) {
    if (!e.is_dir && starts_with(ascii_lower(e.name), "readme")) return true;
  }
  return false;
}

// The first lock file found decides, so a root with both pnpm-lock.yaml and yarn.lock gives
// "pnpm"; with none of them the answer is "npm".
std::string package_manager(const fs::path& root) {
  for (auto [lock, manager] : {std::pair{"pnpm-lock.yaml", "pnpm"}, std::pair{"yarn.lock", "yarn"},
                               std::pair{"bun.lockb", "bun"}, std::pair{"bun.lock", "bun"}})
    if (regular_file_at(root / lock)) return manager;
  return "npm";
}

}  // namespace

// Reads the entries, root, project name and stacks from `d`, so these must be filled in
// beforehand. Without a README it appends one create operation and one finding that refers to it
// by id; nothing is written to disk here.
void find_missing_readme(ScanData& d) {
  if (has_readme(d.entries)) return;
  const fs::path root(d.root);
  Op op;
  op.kind = OpKind::kCreate;
  op.id = d.next_id("create");

  // Stays empty when package.json cannot be read or parsed, which costs the README its description
  // and script lines but does not stop it.
  std::optional<json> manifest;
  if (auto text = read_regular_file(root / "package.json", kMaxManifest))
    if (auto parsed = parse_json(*text)) manifest = std::move(*parsed);
  // A missing key and a value that is not a string both give "", so a manifest with "name": 5
  // falls back to the project name.
  auto manifest_text = [&](const char* key) -> std::string {
    if (!manifest || !manifest->is_object()) return {};
    auto it = manifest->find(key);
    return it != manifest->end() && it->is_string() ? it->get<std::string>() : std::string();
  };

  std::string name = manifest_text("name");
  // Refers into `op`, so all text must be added before `op` is moved into the list below.
  std::string& c = op.content;
  c = "# " + (name.empty() ? d.project_name : name) + "\n";
  if (std::string description = manifest_text("description"); !description.empty())
    c += "\n" + description + "\n";
  c += "\n## Getting started\n\n```bash\n";
  if (d.has_stack("node")) {
    const std::string pm = package_manager(root);
    c += pm + " install\n";
    // Points into `manifest`, which must stay unchanged while the scripts are looked up.
    const json* scripts = nullptr;
    if (manifest && manifest->is_object()) {
      auto it = manifest->find("scripts");
      if (it != manifest->end() && it->is_object()) scripts = &*it;
    }
    for (std::string_view script : {"dev", "start", "build", "test"}) {
      if (!scripts || !scripts->contains(std::string(script))) continue;
      // npm has `start` and `test` as commands of its own, but reaches `dev` and `build` through
      // `run`: "npm start", yet "npm run dev".
      bool run = pm == "npm" && (script == "dev" || script == "build");
      c += pm + " " + (run ? "run " : "") + std::string(script) + "\n";
    }
  }
  if (d.has_stack("rust")) c += "cargo build\ncargo test\n";
  if (d.has_stack("python")) {
    // requirements.txt wins when both files exist; with neither, no install line is added.
    if (regular_file_at(root / "requirements.txt"))
      c += "pip install -r requirements.txt\n";
    else if (regular_file_at(root / "pyproject.toml"))
      c += "pip install -e .\n";
  }
  c += "```\n";

  op.path = "README.md";
  op.reason = "Name and the commands to run it";
  Finding f;
  f.id = "readme";
  f.severity = "info";
  f.title = "No README";
  f.detail = "New collaborators (and agents) don't know how to run the project.";
  f.weight = 8;
  // The id is taken while `op` still holds it; the move on the next line may leave it empty.
  f.ops = {op.id};
  d.ops.push_back(std::move(op));
  d.findings.push_back(std::move(f));
}

}  // namespace qv::organizer
