// The first two steps of the scan: committed secret files (with a
// ".env.example" of their keys) and the entries ".gitignore" lacks.
#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "git/runner.h"
#include "organizer/names.h"
#include "organizer/paths.h"
#include "organizer/scan.h"

namespace qv::organizer {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kExampleFiles{
    ".env.example", ".env.sample", ".env.template", ".env.defaults", ".env.dist"};

// Environment files and .gitignore are small; anything larger is not read.
constexpr uint64_t kMaxTextFile = 16 * 1024 * 1024;

// A secret file below a folder of these names is a test's fixture.
constexpr std::array<std::string_view, 11> kTestFolders{
    "test",     "tests",        "__tests__", "spec",      "specs",    "fixture",
    "fixtures", "__fixtures__", "testdata",  "test_data", "test-data"};

// How many tracked files the search for tests that name a secret file
// looks at, and the largest it reads.
constexpr size_t kMaxFixtureSearch = 20'001;
constexpr uint64_t kMaxFixtureSearchFile = 1'000'000;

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

// A line of the file that, as git reads it, ignores whatever the entry
// names: a pattern with no folder in it ("**/" before it is any folder)
// that matches the entry's own text, as "*.py[cod]" matches "*.pyc".
bool pattern_covers(std::string_view line, std::string_view entry) {
  while (starts_with(line, "**/")) line.remove_prefix(3);
  if (line.empty() || line.front() == '!' || line.find('/') != std::string_view::npos) return false;
  if (line.find_first_of("*?[\\") == std::string_view::npos) return line == entry;
  return fnmatch(std::string(line).c_str(), std::string(entry).c_str(), 0) == 0;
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

namespace {

// Where the quote opened at `open` closes in `text`, or npos. Inside double
// quotes a backslash escapes the next character; single quotes and
// backquotes have no escapes.
size_t closing_quote(std::string_view text, size_t open) {
  const char quote = text[open];
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == quote) return i;
  }
  return std::string_view::npos;
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

}  // namespace

std::vector<std::string> env_keys(std::string_view text) {
  std::vector<std::string> keys;
  char open_quote = 0;    // the quote of a value still open from an earlier line
  bool open_pem = false;  // a key or certificate pasted bare, until its END line
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (open_quote) {
      // Inside a quoted value: nothing here starts an assignment.
      std::string_view rest = line;
      for (size_t i = 0; i < rest.size(); ++i) {
        if (open_quote == '"' && rest[i] == '\\') {
          ++i;
          continue;
        }
        if (rest[i] == open_quote) {
          open_quote = 0;
          break;
        }
      }
      continue;
    }
    if (open_pem) {
      // Its lines are the secret itself; base64 may look like NAME=.
      if (line.find("-----END ") != std::string_view::npos) open_pem = false;
      continue;
    }
    std::string_view t = trim_ascii(line);
    size_t eq = t.find('=');
    if (t.empty() || t.front() == '#' || eq == std::string_view::npos) continue;
    std::string_view key = trim_ascii(t.substr(0, eq));
    while (starts_with(key, "export ")) key = trim_ascii(key.substr(7));
    // Only a variable's name may reach a file meant to be committed.
    if (!is_variable_name(key)) continue;
    keys.emplace_back(key);
    std::string_view value = trim_ascii(t.substr(eq + 1));
    if (!value.empty() && is_quote(value.front()) &&
        closing_quote(value, 0) == std::string_view::npos)
      open_quote = value.front();
    else if (starts_with(value, "-----BEGIN ") && value.find("-----END ") == std::string_view::npos)
      open_pem = true;
  }
  return keys;
}

std::string gitignore_literal(std::string_view path) {
  std::string out = "/";
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    bool at_start = i == 0;
    if (c == '\n' || c == '\r') {
      // A line break would end the rule and start another: any one
      // character stands for it.
      out += '?';
      continue;
    }
    if (c == '\\' || c == '*' || c == '?' || c == '[' || (at_start && (c == '#' || c == '!')))
      out += '\\';
    out += c;
  }
  // Trailing blanks are dropped by git unless escaped.
  size_t blanks = 0;
  while (blanks < out.size() && out[out.size() - 1 - blanks] == ' ') ++blanks;
  if (blanks) {
    out.resize(out.size() - blanks);
    for (size_t i = 0; i < blanks; ++i) out += "\\ ";
  }
  return out;
}

namespace {

bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// `rel` taken from the folder `base` ("" for the root), with "." and ".."
// steps followed; none when it climbs above the root.
std::optional<std::string> resolve_from(std::string_view base, std::string_view rel) {
  std::vector<std::string_view> parts = split_nonempty(base, '/');
  for (std::string_view part : split_nonempty(rel, '/')) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Some path written in `text` leads, from the folder `base`, to `target`:
// each whole path that ends in the target's name is followed from there.
bool leads_to(std::string_view text, std::string_view base, std::string_view target) {
  const std::string_view name = target.substr(target.rfind('/') + 1);
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    size_t end = at + name.size();
    if (end < text.size() && is_path_char(text[end])) continue;
    size_t start = at;
    while (start > 0 && (is_path_char(text[start - 1]) || text[start - 1] == '/')) --start;
    if (start != at && text[at - 1] != '/') continue;   // part of a longer name
    if (start > 0 && text[start - 1] == ':') continue;  // a URL
    if (resolve_from(base, text.substr(start, end - start)) == target) return true;
  }
  return false;
}

std::vector<std::string_view> segments(std::string_view path) { return split_nonempty(path, '/'); }

// The folder, up to and including the first test folder, that holds the
// file; none when no folder of its path is one.
std::optional<std::string> test_folder_of(std::string_view path) {
  auto parts = segments(path);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (std::find(kTestFolders.begin(), kTestFolders.end(), ascii_lower(parts[i])) ==
        kTestFolders.end())
      continue;
    std::string folder;
    for (size_t k = 0; k <= i; ++k) folder += (k ? "/" : "") + std::string(parts[k]);
    return folder;
  }
  return std::nullopt;
}

// A test of the project, or the configuration of its test runner.
bool is_test_or_config(std::string_view path) {
  if (test_folder_of(path)) return true;
  const std::string name = ascii_lower(file_name(path));
  static constexpr std::array<std::string_view, 6> kConfigs{
      "package.json", "pytest.ini", "tox.ini", "setup.cfg", "pyproject.toml", "conftest.py"};
  if (std::find(kConfigs.begin(), kConfigs.end(), name) != kConfigs.end()) return true;
  return name.find(".config.") != std::string::npos || name.find(".test.") != std::string::npos ||
         name.find(".spec.") != std::string::npos || name.find("_test.") != std::string::npos ||
         (starts_with(name, "test_") && ends_with(name, ".py"));
}

// Why each nested secret file is a fixture of the project's tests: it lies
// in a test folder, or a tracked test or test configuration names it by a
// path that leads to it from the test's own folder. Secret files directly
// at the root never are.
std::vector<std::optional<std::string>> fixture_reasons(const ScanData& d,
                                                        const std::vector<std::string>& secrets) {
  std::vector<std::optional<std::string>> why(secrets.size());
  std::vector<size_t> open;
  for (size_t i = 0; i < secrets.size(); ++i) {
    if (segments(secrets[i]).size() < 2) continue;
    if (auto folder = test_folder_of(secrets[i]))
      why[i] = "It lies in the test folder " + *folder + ", so it is a fixture of the tests.";
    else
      open.push_back(i);
  }
  size_t looked = 0;
  for (const std::string& file : d.tracked) {
    if (open.empty() || ++looked > kMaxFixtureSearch) break;
    if (is_secret_file(file) || !is_test_or_config(file)) continue;
    auto text = read_regular_file(d.path_of(file), kMaxFixtureSearchFile);
    if (!text) continue;
    const size_t slash = file.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(file).substr(0, slash);
    for (auto it = open.begin(); it != open.end();) {
      if (leads_to(*text, folder, secrets[*it])) {
        why[*it] = utf8_lossy(file) + " names it by path, so it is a fixture of the tests.";
        it = open.erase(it);
      } else {
        ++it;
      }
    }
  }
  return why;
}

// Whether a ".pem" file holds only public material: PEM blocks (a CA
// bundle's certificates, a public key) and not one private key. A file that
// cannot be read, or holds no PEM block, is taken for a secret as its name
// says.
bool only_public_pem(const fs::path& root, std::string_view path) {
  const std::string lower = ascii_lower(file_name(path));
  if (!lower.ends_with(".pem")) return false;
  auto text = read_regular_file(root / fs::path(std::string(path)), kMaxTextFile);
  return text && text->find("-----BEGIN ") != std::string::npos &&
         text->find("PRIVATE KEY") == std::string::npos;
}

// Of `paths`, those that git holds as symbolic links: the repository has
// only the text of where each leads. One git run for all of them.
std::set<std::string> links_in_index(const ScanData& d, const std::vector<std::string>& paths) {
  constexpr size_t kMostNamed = 1000;
  git::Args args{"ls-files", "--stage", "-z"};
  if (paths.size() <= kMostNamed) {
    args.push_back("--");
    for (const std::string& path : paths) args.push_back(git::literal_pathspec(path));
  }
  std::set<std::string> links;
  auto listed = git::git_bytes(fs::path(d.root), args);
  if (!listed) return links;
  for (std::string_view record : split_nonempty(*listed, '\0')) {
    size_t tab = record.find('\t');
    if (tab != std::string_view::npos && starts_with(record, "120000 "))
      links.emplace(record.substr(tab + 1));
  }
  return links;
}

}  // namespace

void find_secrets(ScanData& d) {
  std::vector<std::string> named;
  for (const std::string& path : d.tracked)
    if (is_secret_file(path)) named.push_back(path);
  if (named.empty()) return;
  const std::set<std::string> links = links_in_index(d, named);
  std::vector<std::string> secrets;
  for (const std::string& path : named)
    if (!links.count(path) && !only_public_pem(d.root, path)) secrets.push_back(path);
  if (secrets.empty()) return;
  std::vector<std::optional<std::string>> fixtures = fixture_reasons(d, secrets);

  std::vector<std::string> keys;
  std::optional<size_t> example_finding;  // the first that the example file goes with
  for (size_t i = 0; i < secrets.size(); ++i) {
    const std::string& path = secrets[i];
    const std::string shown = utf8_lossy(path);
    Finding f;
    f.id = "secret:" + shown;
    f.severity = "critical";
    f.title = shown + " is committed to git";
    f.detail =
        "Anyone with the repo can read it. Untrack it now, then rotate the keys: they are still "
        "in git history.";
    f.weight = 30;
    // A name that is not UTF-8 cannot travel to the page and back as it
    // is: no operation is proposed that could only fail.
    // Nor one whose "\\" an operation would take for a folder separator.
    const bool utf8 = is_valid_utf8(path);
    if (!utf8 || path.find('\\') != std::string::npos) {
      f.detail = std::string("Anyone with the repo can read it. Its name ") +
                 (utf8 ? "holds a backslash" : "is not UTF-8 text") +
                 ", so untrack it with git itself (git rm --cached), then rotate the keys: they "
                 "are still in git history.";
      d.findings.push_back(std::move(f));
      continue;
    }
    Op op;
    op.kind = OpKind::kUntrack;
    op.id = d.next_id("untrack");
    op.path = path;
    op.reason = "Stop tracking; the file stays on your disk";
    f.ops = {op.id};
    d.ops.push_back(std::move(op));
    if (fixtures[i]) {
      f.severity = "warn";
      f.weight = 0;
      f.opt_in = true;
      f.detail = *fixtures[i] +
                 " Untracking it would break the project's tests for everyone who clones it: "
                 "tick it only if it holds real secrets.";
    } else {
      if (!example_finding) example_finding = d.findings.size();
      if (starts_with(ascii_lower(file_name(path)), ".env"))
        if (auto text = read_text(d.path_of(path)))
          for (std::string& key : env_keys(*text)) keys.push_back(std::move(key));
    }
    d.untracked_secrets.push_back({path, d.findings.size(), fixtures[i].has_value()});
    d.findings.push_back(std::move(f));
  }

  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty() || !example_finding) return;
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
  d.findings[*example_finding].ops.push_back(op.id);
  d.ops.push_back(std::move(op));
}

namespace {

// The untracked secret files that no ignore rule of the project keeps out
// of git today (one git run for all of them).
std::vector<const ScanData::Untracked*> not_ignored(const ScanData& d) {
  std::vector<const ScanData::Untracked*> out;
  if (d.untracked_secrets.empty()) return out;
  std::string input;
  for (const auto& s : d.untracked_secrets) {
    input += s.path;
    input.push_back('\0');
  }
  // --no-index: a tracked file is judged by the rules alone. Exit code 1
  // means none is ignored.
  auto run =
      git::run_git(fs::path(d.root), {"check-ignore", "--no-index", "-z", "--stdin"}, {}, input);
  std::set<std::string> ignored;
  if (run && run->code == 0)
    for (std::string_view p : split_nonempty(run->out, '\0')) ignored.emplace(p);
  for (const auto& s : d.untracked_secrets)
    if (!ignored.count(s.path)) out.push_back(&s);
  return out;
}

// The rules of the ignore files above the project, when it is a folder
// inside its repository, as they apply in the project: a rule with no
// folder in it (or "**/" before it) applies at every depth; a rule written
// for the project's own path ("/pkg/dist/" for the folder pkg) applies at
// the project's root. Cleaned as the project's own lines are.
std::vector<std::string> inherited_entries(const ScanData& d) {
  std::vector<std::string> out;
  if (!d.git) return out;
  auto run = git::run_git(fs::path(d.root), {"rev-parse", "--show-prefix"});
  if (!run || !run->ok) return out;
  std::string prefix = run->out;
  if (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
  std::vector<std::string_view> parts = split_nonempty(prefix, '/');
  std::error_code ec;
  fs::path folder = fs::canonical(fs::path(d.root), ec);
  if (ec) return out;
  // From the project's parent up to the repository's top; `below` is the
  // project's path from the folder looked at.
  std::string below;
  for (size_t i = parts.size(); i-- > 0;) {
    below = std::string(parts[i]) + (below.empty() ? "" : "/") + below;
    folder = folder.parent_path();
    auto text = read_text(folder / ".gitignore");
    if (!text) continue;
    for (std::string_view line : split_nonempty(*text, '\n')) {
      std::string_view t = trim_ascii(line);
      if (t.empty() || t.front() == '#' || t.front() == '!') continue;
      while (!t.empty() && t.back() == '/') t.remove_suffix(1);
      std::string_view rule = t;
      while (starts_with(rule, "/")) rule.remove_prefix(1);
      if (starts_with(t, "**/") || t.find('/') == std::string_view::npos) {
        out.emplace(out.end(), t);
      } else if (starts_with(rule, below + "/")) {
        std::string_view rest = rule.substr(below.size() + 1);
        if (!rest.empty()) out.emplace(out.end(), rest);
      }
    }
  }
  return out;
}

// An entry added without a "/" of its own matches a file of that name in
// every folder.
bool entry_matches_name(const IgnoreEntry& e, std::string_view path) {
  const std::string pattern(e.entry);
  const std::string name(file_name(path));
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace

void find_ignore_gaps(ScanData& d) {
  std::vector<const IgnoreEntry*> required;
  for (const IgnoreEntry& e : kIgnoreEntries)
    if (e.stack.empty()) required.push_back(&e);
  for (std::string_view stack : {"node", "rust", "python"})
    if (d.has_stack(stack))
      for (const IgnoreEntry& e : kIgnoreEntries)
        if (e.stack == stack) required.push_back(&e);

  // A .gitignore that is a link to a file of the project is read there.
  std::optional<std::string> text;
  if (auto paths = ProjectPaths::open(d.root))
    if (auto file = paths->contents(".gitignore")) text = read_text(*file);
  std::set<std::string> present = present_entries(text ? *text : std::string());
  for (std::string& entry : inherited_entries(d)) present.insert(std::move(entry));
  std::vector<const IgnoreEntry*> missing;
  for (const IgnoreEntry* e : required) {
    bool covered = present.count(std::string(e->entry)) ||
                   (starts_with(e->entry, ".env") && present.count(".env*")) ||
                   std::any_of(present.begin(), present.end(), [&](const std::string& line) {
                     return pattern_covers(line, e->entry);
                   });
    if (!covered) missing.push_back(e);
  }

  std::vector<std::string> lines, names;
  for (const IgnoreEntry* e : missing) {
    bool pattern = e->entry.find_first_of(".*") != std::string_view::npos;
    lines.push_back(std::string(e->entry) + (pattern ? "" : "/"));
    names.emplace_back(e->entry);
  }
  // Each untracked secret stays out of git from then on: through an entry
  // added here anyway, else through a line of its own. A fixture's line
  // goes with its own opt-in operation.
  std::vector<size_t> covered_findings;
  std::vector<const ScanData::Untracked*> fixtures;
  bool secret_lines = false;
  for (const ScanData::Untracked* s : not_ignored(d)) {
    if (s->fixture) {
      fixtures.push_back(s);
      continue;
    }
    covered_findings.push_back(s->finding);
    bool by_entry = std::any_of(missing.begin(), missing.end(), [&](const IgnoreEntry* e) {
      return e->entry.find('/') == std::string_view::npos && entry_matches_name(*e, s->path);
    });
    if (by_entry) continue;
    lines.push_back(gitignore_literal(s->path));
    names.push_back(lines.back());
    secret_lines = true;
  }

  const bool ends_open = text && !text->empty() && text->back() != '\n';
  if (!lines.empty()) {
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
      op.content = std::string(ends_open ? "\n" : "") + "\n# Added by Quorvallen\n" + block + "\n";
      op.reason = std::to_string(lines.size()) + " missing entries";
      f.title = ".gitignore is missing " + std::to_string(lines.size()) + " entries";
      f.detail = join(names, ", ");
      f.weight = std::min<uint32_t>(3 * static_cast<uint32_t>(lines.size()), 12);
    } else {
      op.kind = OpKind::kCreate;
      op.content = block + "\n";
      op.reason = "Keeps dependencies, builds, logs and secrets out of git";
      std::vector<std::string> groups;
      for (const IgnoreEntry* e : missing)
        if (std::find(groups.begin(), groups.end(), e->group) == groups.end())
          groups.emplace_back(e->group);
      if (secret_lines && std::find(groups.begin(), groups.end(), "secrets") == groups.end())
        groups.emplace_back("secrets");
      f.title = "No .gitignore";
      f.detail = "Git will pick up " + join(groups, ", ") + ".";
      f.weight = 15;
    }
    for (size_t finding : covered_findings) d.findings[finding].ops.push_back(op.id);
    d.ops.push_back(std::move(op));
    d.findings.push_back(std::move(f));
  }

  for (const ScanData::Untracked* s : fixtures) {
    Op op;
    op.kind = OpKind::kAppend;
    op.id = d.next_id("gitignore");
    op.path = ".gitignore";
    op.content = std::string(ends_open ? "\n" : "") + gitignore_literal(s->path) + "\n";
    op.reason = "Keeps " + s->path + " out of git once it is untracked";
    d.findings[s->finding].ops.push_back(op.id);
    d.ops.push_back(std::move(op));
  }
}

}  // namespace qv::organizer
