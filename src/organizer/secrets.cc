// The first two steps of the scan: committed secret files (with a
// ".env.example" of their keys) and the entries ".gitignore" lacks.
#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "organizer/names.h"
#include "organizer/scan.h"

namespace qv::organizer {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kExampleFiles{
    ".env.example", ".env.sample", ".env.template", ".env.defaults", ".env.dist"};

// Environment files and .gitignore are small; anything larger is not read.
constexpr uint64_t kMaxTextFile = 16 * 1024 * 1024;

std::string_view file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file's text when it is a readable regular file of valid UTF-8.
std::optional<std::string> read_text(const fs::path& file) {
  auto text = read_regular_file(file, kMaxTextFile);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

bool is_variable_name(std::string_view key) {
  if (key.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(key.front())) return false;
  return std::all_of(key.begin(), key.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

struct IgnoreEntry {
  std::string_view entry;
  std::string_view group;
  std::string_view stack;  // empty: always required
};

constexpr std::array<IgnoreEntry, 13> kIgnoreEntries{{
    {".env", "secrets", ""},
    {".env.local", "secrets", ""},
    {"*.log", "logs", ""},
    {".DS_Store", "OS files", ""},
    {"Thumbs.db", "OS files", ""},
    {"node_modules", "dependencies", "node"},
    {"dist", "build output", "node"},
    {".vite", "cache", "node"},
    {"target", "build output", "rust"},
    {"__pycache__", "cache", "python"},
    {"*.pyc", "cache", "python"},
    {".venv", "virtualenv", "python"},
    {"venv", "virtualenv", "python"},
}};

std::set<std::string> present_entries(std::string_view text) {
  std::set<std::string> present;
  for (std::string_view line : split_nonempty(text, '\n')) {
    std::string_view t = trim_ascii(line);
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty() || t.front() == '#') continue;
    present.emplace(t);
  }
  return present;
}

}  // namespace

bool is_secret_file(std::string_view path) {
  const std::string name = ascii_lower(file_name(path));
  if (name == ".env") return true;
  if (starts_with(name, ".env."))
    return std::find(kExampleFiles.begin(), kExampleFiles.end(), name) == kExampleFiles.end();
  return ends_with(name, ".pem") || ends_with(name, ".p12") || ends_with(name, ".pfx") ||
         name == "id_rsa" || name == "id_ed25519";
}

std::optional<std::string> env_key(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim_ascii(line.substr(0, eq));
  while (starts_with(key, "export ")) key = trim_ascii(key.substr(7));
  // Only a variable's name may reach a file meant to be committed: a line
  // that holds a bare value (a token, a URL with "=" in its query) is not a
  // key.
  if (!is_variable_name(key)) return std::nullopt;
  return std::string(key);
}

void find_secrets(ScanData& d) {
  std::vector<std::string> keys;
  size_t first_finding = d.findings.size();
  bool any = false;
  for (const std::string& path : d.tracked) {
    if (!is_secret_file(path)) continue;
    any = true;
    Op op;
    op.kind = OpKind::kUntrack;
    op.id = d.next_id("untrack");
    op.path = utf8_lossy(path);
    op.reason = "Stop tracking; the file stays on your disk";
    d.ops.push_back(op);

    if (starts_with(ascii_lower(file_name(path)), ".env")) {
      if (auto text = read_text(d.path_of(path)))
        for (std::string_view line : split_nonempty(*text, '\n'))
          if (auto key = env_key(line)) keys.push_back(std::move(*key));
    }

    Finding f;
    f.id = "secret:" + op.path;
    f.severity = "critical";
    f.title = op.path + " is committed to git";
    f.detail =
        "Anyone with the repo can read it. Untrack it now, then rotate the keys: they are still "
        "in git history.";
    f.weight = 30;
    f.ops = {op.id};
    d.findings.push_back(std::move(f));
  }
  if (!any) return;

  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty()) return;
  const fs::path base(d.root);
  std::error_code ec;
  for (std::string_view example : kExampleFiles)
    if (fs::exists(fs::symlink_status(base / example, ec))) return;

  Op op;
  op.kind = OpKind::kCreate;
  op.id = d.next_id("create");
  op.path = ".env.example";
  for (const std::string& key : keys) op.content += key + "=\n";
  op.reason = std::to_string(keys.size()) + " keys, no values, so others know what to set";
  d.findings[first_finding].ops.push_back(op.id);
  d.ops.push_back(std::move(op));
}

void find_ignore_gaps(ScanData& d) {
  std::vector<const IgnoreEntry*> required;
  for (const IgnoreEntry& e : kIgnoreEntries)
    if (e.stack.empty()) required.push_back(&e);
  for (std::string_view stack : {"node", "rust", "python"})
    if (d.has_stack(stack))
      for (const IgnoreEntry& e : kIgnoreEntries)
        if (e.stack == stack) required.push_back(&e);

  auto text = read_text(fs::path(d.root) / ".gitignore");
  const std::set<std::string> present = present_entries(text ? *text : std::string());
  std::vector<const IgnoreEntry*> missing;
  for (const IgnoreEntry* e : required) {
    bool covered = present.count(std::string(e->entry)) ||
                   (starts_with(e->entry, ".env") && present.count(".env*"));
    if (!covered) missing.push_back(e);
  }
  if (missing.empty()) return;

  std::vector<std::string> lines, names;
  for (const IgnoreEntry* e : missing) {
    bool pattern = e->entry.find_first_of(".*") != std::string_view::npos;
    lines.push_back(std::string(e->entry) + (pattern ? "" : "/"));
    names.emplace_back(e->entry);
  }
  const std::string block = join(lines, "\n");

  Op op;
  op.id = d.next_id("gitignore");
  op.path = ".gitignore";
  Finding f;
  f.id = "gitignore";
  f.severity = "warn";
  f.ops = {op.id};
  if (text) {
    op.kind = OpKind::kAppend;
    bool needs_newline = !text->empty() && text->back() != '\n';
    op.content =
        std::string(needs_newline ? "\n" : "") + "\n# Added by Quorvallen\n" + block + "\n";
    op.reason = std::to_string(missing.size()) + " missing entries";
    f.title = ".gitignore is missing " + std::to_string(missing.size()) + " entries";
    f.detail = join(names, ", ");
    f.weight = std::min<uint32_t>(3 * static_cast<uint32_t>(missing.size()), 12);
  } else {
    op.kind = OpKind::kCreate;
    op.content = block + "\n";
    op.reason = "Keeps dependencies, builds, logs and secrets out of git";
    std::vector<std::string> groups;
    for (const IgnoreEntry* e : missing)
      if (std::find(groups.begin(), groups.end(), e->group) == groups.end())
        groups.emplace_back(e->group);
    f.title = "No .gitignore";
    f.detail = "Git will pick up " + join(groups, ", ") + ".";
    f.weight = 15;
  }
  d.ops.push_back(std::move(op));
  d.findings.push_back(std::move(f));
}

}  // namespace qv::organizer
