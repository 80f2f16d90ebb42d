/*
 * Works out which checks a project offers by looking at its files; it runs none of them.
 * detect_checks calls one add_ function per kind of project in a fixed order, and each appends its
 * CheckSpec entries to the same list. The configuration decides whether a check is listed, and the
 * tool is sought separately: when it is not found, the check still appears, with advice in
 * `missing` in place of a program_path. Configuration that can't be read or parsed counts as
 * absent, so detection reports no errors.
 */
#include "checks/detect.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/utf8.h"
#include "map/model.h"
#include "map/resolve.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

// The error code overload makes a missing or unreachable path answer false instead of throwing.
// Links are followed.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Configuration files are small; anything larger is not one.
constexpr uint64_t kMaxConfigBytes = 4 << 20;

// Compares whole path components, so /a/bc does not lie under /a/b, as a text prefix would
// suggest, and a folder does not lie under itself. Links and ".." are not resolved here, so both
// paths must be canonical already.
bool lies_under(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end() && p != path.end();
}

// Only the names count, not the versions. A missing or malformed package.json gives the empty set,
// and so no JavaScript test check.
std::set<std::string> dependency_set(const fs::path& root) {
  std::set<std::string> deps;
  auto pkg = read_json_file(root, root / "package.json");
  if (!pkg || !pkg->is_object()) return deps;
  for (const char* member : {"dependencies", "devDependencies"}) {
    auto it = pkg->find(member);
    if (it == pkg->end() || !it->is_object()) continue;
    for (const auto& [name, version] : it->items()) deps.insert(name);
  }
  return deps;
}

// The configurations a solution-style tsconfig refers to, as the project
// wrote them, that exist.
std::vector<std::string> tsconfig_references(const fs::path& root, const json& refs) {
  std::vector<std::string> kept;
  for (const json& element : refs) {
    if (!element.is_object()) continue;
    auto path = element.find("path");
    if (path == element.end() || !path->is_string()) continue;
    // A reference may name a folder or a file: "./packages/app" becomes
    // "packages/app/tsconfig.json", while "./tsconfig.node.json" only loses its "./".
    std::string text = path->get<std::string>();
    while (text.rfind("./", 0) == 0) text.erase(0, 2);
    if (text.size() < 5 || !text.ends_with(".json")) text += "/tsconfig.json";
    if (is_file(root / text)) kept.push_back(std::move(text));
  }
  return kept;
}

// What each missing tool takes.
std::string missing_node_tool(std::string_view program, std::string_view package) {
  return std::string(program) +
         " was not found in the project's node_modules/.bin. Install the "
         "project's packages (npm install) or add " +
         std::string(package) + " to it.";
}

void add_typescript(const fs::path& root, std::vector<CheckSpec>& out) {
  auto config = read_json_file(root, root / "tsconfig.json");
  if (!config) return;
  auto tsc = find_node_bin(root, "tsc");
  std::vector<std::string> configs;
  if (config->is_object()) {
    auto refs = config->find("references");
    auto files = config->find("files");
    // Only an explicit empty "files" list marks a configuration that has no sources of its own.
    // tsc -p does not follow references, so checking that file would check nothing; each
    // referenced one gets its own check instead.
    if (refs != config->end() && refs->is_array() && files != config->end() && files->is_array() &&
        files->empty())
      configs = tsconfig_references(root, *refs);
  }
  // Also reached when none of the references exists, so a project with a readable tsconfig.json
  // has at least one check.
  if (configs.empty()) configs = {"tsconfig.json"};
  for (const std::string& c : configs) {
    CheckSpec s;
    s.id = "tsc:" + c;
    s.label = c == "tsconfig.json" ? "TypeScript" : "TypeScript · " + c;
    s.kind = "typecheck";
    s.command = "tsc --noEmit -p " + c;
    if (tsc)
      s.program_path = *tsc;
    else
      s.missing = missing_node_tool("tsc", "the typescript package");
    s.argument_list = {"--noEmit", "--pretty", "false", "--listFiles", "-p", c};
    s.time_limit = std::chrono::seconds(180);
    out.push_back(std::move(s));
  }
}

void add_rust(const fs::path& root, const DetectEnv& env, std::vector<CheckSpec>& out) {
  auto cargo = env.find("cargo");
  std::vector<std::string> crates;
  if (is_file(root / "Cargo.toml")) {
    // The empty name stands for the root itself. Subfolders are searched only when the root has no
    // Cargo.toml, and then one level deep.
    crates.push_back("");
  } else {
    std::error_code ec;
    // increment(ec) is used because ++ would throw on a read error; here an error just ends the
    // search with the crates found so far.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = utf8_lossy(it->path().filename().native());
      if (is_skipped_dir_name(name) || !is_file(it->path() / "Cargo.toml")) continue;
      crates.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting keeps the list the same from one call to the next.
    std::sort(crates.begin(), crates.end());
  }
  for (const std::string& d : crates) {
    CheckSpec s;
    s.id = "cargo:" + d;
    s.label = d.empty() ? "Rust" : "Rust · " + d;
    s.kind = "build";
    s.command = "cargo check";
    if (cargo)
      s.program_path = *cargo;
    else
      s.missing =
          "cargo was not found on the PATH. Install Rust with rustup (https://rustup.rs) or the "
          "system's cargo package.";
    s.argument_list = {"check", "--message-format", "short", "--color", "never"};
    s.working_dir = d.empty() ? fs::path() : fs::path(d);
    s.time_limit = std::chrono::seconds(600);
    out.push_back(std::move(s));
  }
}

// Fills in what the test checks have in common. The caller still has to set program_path or
// missing, and report_arg.
CheckSpec test_check(std::string id, std::string label, std::string command,
                     std::vector<std::string> args, std::string report_name) {
  CheckSpec s;
  s.id = std::move(id);
  s.label = std::move(label);
  s.kind = "test";
  s.command = std::move(command);
  s.argument_list = std::move(args);
  s.report_name = std::move(report_name);
  s.time_limit = std::chrono::seconds(300);
  return s;
}

// Where the report option sits in a test check's arguments.
size_t index_of(const std::vector<std::string>& args, std::string_view prefix) {
  // Compares whole arguments, so callers pass the option exactly as it stands in the list. Without
  // a match the result is args.size(), which is no valid index.
  return static_cast<size_t>(std::find(args.begin(), args.end(), prefix) - args.begin());
}

void add_javascript_tests(const fs::path& root, const std::string& pid,
                          std::vector<CheckSpec>& out) {
  std::set<std::string> deps = dependency_set(root);
  // The project chose Vitest: a missing install is not a reason to run Jest
  // instead.
  if (deps.count("vitest")) {
    // Failures point at their test's line; a project without tests yet is
    // no failure (and Jest writes no report for one otherwise).
    std::vector<std::string> args = {"run", "--reporter=json", "--includeTaskLocation",
                                     "--passWithNoTests", "--outputFile="};
    CheckSpec s =
        test_check("vitest", "Vitest", "vitest run", args, "quorvallen-vitest-" + pid + ".json");
    if (auto vitest = find_node_bin(root, "vitest"))
      s.program_path = *vitest;
    else
      s.missing = missing_node_tool("vitest", "the vitest package");
    s.report_arg = index_of(s.argument_list, "--outputFile=");
    out.push_back(std::move(s));
  } else if (deps.count("jest")) {
    std::vector<std::string> args = {"--json", "--testLocationInResults", "--passWithNoTests",
                                     "--outputFile=", "--silent"};
    CheckSpec s = test_check("jest", "Jest", "jest", args, "quorvallen-jest-" + pid + ".json");
    if (auto jest = find_node_bin(root, "jest"))
      s.program_path = *jest;
    else
      s.missing = missing_node_tool("jest", "the jest package");
    // This gives 3, not the last index, because --silent follows the option.
    s.report_arg = index_of(s.argument_list, "--outputFile=");
    out.push_back(std::move(s));
  }
}

// Tries the cheapest signs first: a marker file, then a mention in pyproject.toml, then the names
// in the tests folder. One is enough.
bool is_pytest_project(const fs::path& root) {
  for (const char* marker : {"pytest.ini", "conftest.py", "tox.ini"})
    if (is_file(root / marker)) return true;
  // A plain text search, not a TOML parse, so a dependency and a [tool.pytest.ini_options] section
  // both count, and so does a comment.
  if (auto text = read_project_config(root, root / "pyproject.toml", kMaxConfigBytes);
      text && text->find("pytest") != std::string::npos)
    return true;
  std::error_code ec;
  // Without a tests folder the iterator starts out with an error and the loop body never runs.
  for (fs::directory_iterator it(root / "tests", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.size() > 4 && name.rfind("test_", 0) == 0) return true;
  }
  return false;
}

// The interpreter of the project's own virtual environment (".venv" or
// "venv", told by its pyvenv.cfg), which holds the project's test
// dependencies as its node_modules holds its tsc. Run by its path in the
// environment, not the file it links to, so that Python finds the
// environment.
std::optional<fs::path> project_python(const fs::path& root) {
  for (const char* folder : {".venv", "venv"}) {
    const fs::path venv = root / folder;
    if (!is_file(venv / "pyvenv.cfg")) continue;
    for (const char* name : {"python", "python3"}) {
      const fs::path python = venv / "bin" / name;
      // Folders usually pass the execute test too, so the path must also be a regular file.
      if (is_file(python) && ::access(python.c_str(), X_OK) == 0) return python;
    }
  }
  return std::nullopt;
}

void add_pytest(const fs::path& root, const DetectEnv& env, const std::string& pid,
                std::vector<CheckSpec>& out) {
  if (!is_pytest_project(root)) return;
  // The project's own environment comes before the PATH, since an interpreter from outside may
  // lack the project's packages.
  auto python = project_python(root);
  // Debian names the interpreter python3 unless python-is-python3 is in.
  if (!python) python = env.find("python");
  if (!python) python = env.find("python3");
  // The xunit1 family records the file and line of a test case, which xunit2 leaves out.
  std::vector<std::string> args = {"-m",         "pytest", "-q", "-o", "junit_family=xunit1",
                                   "--junitxml="};
  CheckSpec s =
      test_check("pytest", "pytest", "python -m pytest", args, "quorvallen-pytest-" + pid + ".xml");
  // Only the interpreter is looked for. Whether it can import pytest is not known until the check
  // runs.
  if (python)
    s.program_path = *python;
  else
    s.missing =
        "python was not found on the PATH. Install Python 3 and pytest (python3 -m pip install "
        "pytest, or the system's python3-pytest package).";
  s.report_arg = index_of(s.argument_list, "--junitxml=");
  out.push_back(std::move(s));
}

}  // namespace

// Leaves out the program path, arguments and time limit. The "missing" key is present only when
// the tool was not found, so its presence alone tells the two cases apart.
json check_spec_json(const CheckSpec& spec) {
  json j{{"id", spec.id}, {"label", spec.label}, {"kind", spec.kind}, {"command", spec.command}};
  if (spec.missing) j["missing"] = *spec.missing;
  return j;
}

// Comments are stripped because tsconfig.json may contain them. A file holding just null or a
// number still yields a value, so callers must test for an object before they look up members.
std::optional<json> read_json_file(const fs::path& root, const fs::path& file) {
  auto text = read_project_config(root, file, kMaxConfigBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto value = parse_json(strip_json_comments(*text));
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

std::optional<fs::path> find_node_bin(const fs::path& root, std::string_view program) {
  std::error_code ec;
  // node_modules may itself be a link, so it is resolved as well; otherwise a resolved target
  // would not compare as lying under it.
  fs::path modules = fs::canonical(root / "node_modules", ec);
  if (ec) return std::nullopt;
  // Entries in .bin are usually links: .bin/tsc resolves to node_modules/typescript/bin/tsc, which
  // is accepted. One that leads out of node_modules is treated as not found.
  fs::path target = fs::canonical(root / "node_modules" / ".bin" / fs::path(program), ec);
  if (ec || !is_file(target) || !lies_under(target, modules)) return std::nullopt;
  return target;
}

std::vector<CheckSpec> detect_checks(const fs::path& root, const DetectEnv& env) {
  std::vector<CheckSpec> out;
  if (!is_dir(root)) return out;
  // The process id becomes part of the report names, which keeps two running processes from
  // sharing a report. A nonzero env.process_id takes the place of the real one.
  const std::string pid = std::to_string(env.process_id ? env.process_id : ::getpid());
  add_typescript(root, out);
  add_rust(root, env, out);
  add_javascript_tests(root, pid, out);
  add_pytest(root, env, pid, out);
  return out;
}

}  // namespace qv
