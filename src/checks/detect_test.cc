/*
 * Builds small project folders on disk, runs detect_checks over them and compares the checks it
 * lists with the expected ones. Project supplies both inputs of detection: the files under a
 * temporary folder, and a finder that answers from a map, so the PATH of the machine plays no
 * part. Many tests compare only the ids with a mark for missing tools; the others read the fields
 * of CheckSpec or the JSON made from it. Files, launchers and programs have to be in place before
 * detection is called, since each call looks at the project as it is then.
 */
#include "checks/detect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>

#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// A project folder with launchers that are executable files in
// node_modules/.bin, and a finder that knows only the programs given.
struct Project {
  TempDir dir;
  // A name absent here counts as not on the PATH. The paths need not exist: "/c" passes for cargo
  // in the last test, because detection starts nothing.
  std::map<std::string, fs::path> programs;

  void file(const std::string& rel, const std::string& text = "") { dir.write(rel, text); }
  void launcher(const std::string& name) {
    fs::path p = dir.write("node_modules/" + name + "/bin/" + name, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
    // Does nothing when .bin is already there, so one project can have several launchers.
    fs::create_directories(dir.path() / "node_modules/.bin");
    // A relative link is resolved from the folder that holds it: for tsc, "../tsc/bin/tsc" in .bin
    // leads to node_modules/tsc/bin/tsc, which stays inside node_modules as find_node_bin demands.
    fs::create_symlink("../" + name + "/bin/" + name, dir.path() / "node_modules/.bin" / name);
  }
  DetectEnv env() const {
    DetectEnv e;
    // The finder holds a pointer to this Project, so the environment must not outlive it. In
    // return it sees programs added after env() was called.
    e.find = [this](std::string_view name) -> std::optional<fs::path> {
      auto it = programs.find(std::string(name));
      if (it == programs.end()) return std::nullopt;
      return it->second;
    };
    // A fixed number lets the tests compare report names literally; 0 would mean the application's
    // own process id.
    e.process_id = 4242;
    return e;
  }
  // The ids, a check whose tool is missing marked " (missing)".
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const CheckSpec& s : detect_checks(dir.path(), env()))
      out.push_back(s.missing ? s.id + " (missing)" : s.id);
    return out;
  }
};

using Ids = std::vector<std::string>;

// A root configuration with an empty `files` list and `references` stands for the configurations
// it refers to. A folder reference gets tsconfig.json added, "././tsconfig.node.json" loses its
// dots, and entries that have no path or lead nowhere are dropped. If no reference is left, or
// `files` is not empty, the root configuration itself is the check. A configuration that does not
// parse gives no check, even with tsc installed.
TEST(DetectChecks, TypeScriptConfigurations) {
  struct Case {
    const char* name;
    std::string tsconfig;
    std::vector<std::string> files;  // besides tsconfig.json
    bool launcher;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"comments and trailing commas",
       "// base\n{ \"compilerOptions\": { \"strict\": true, }, }",
       {},
       true,
       {"tsc:tsconfig.json"}},
      {"no launcher", "{}", {}, false, {"tsc:tsconfig.json (missing)"}},
      {"damaged configuration", "{ \"a\": ", {}, true, {}},
      {"solution style",
       "{ \"files\": [], \"references\": [{\"path\": \"./packages/web\"}, {\"path\": "
       "\"././tsconfig.node.json\"}, {\"path\": \"./gone\"}, {\"nopath\": 1}] }",
       {"packages/web/tsconfig.json", "tsconfig.node.json"},
       true,
       {"tsc:packages/web/tsconfig.json", "tsc:tsconfig.node.json"}},
      {"references none of which exist",
       "{ \"files\": [], \"references\": [{\"path\": \"./gone\"}] }",
       {},
       true,
       {"tsc:tsconfig.json"}},
      {"references beside files that are listed",
       "{ \"files\": [\"a.ts\"], \"references\": [{\"path\": \"./packages/web\"}] }",
       {"packages/web/tsconfig.json"},
       true,
       {"tsc:tsconfig.json"}},
  };
  for (const Case& c : cases) {
    // A new project for each row, so no file of an earlier case can add a check to a later one.
    Project p;
    p.file("tsconfig.json", c.tsconfig);
    for (const std::string& f : c.files) p.file(f, "{}");
    if (c.launcher) p.launcher("tsc");
    EXPECT_EQ(p.ids(), c.ids) << c.name;
  }
}

TEST(DetectChecks, TypeScriptCheckFields) {
  Project p;
  p.file("tsconfig.json", "{ \"files\": [], \"references\": [{\"path\": \"./packages/web\"}] }");
  p.file("packages/web/tsconfig.json", "{}");
  p.launcher("tsc");
  auto specs = detect_checks(p.dir.path(), p.env());
  ASSERT_EQ(specs.size(), 1u);
  // Compares the whole object, so it also shows that `missing` is left out when the tool was found
  // and that the program path and arguments do not reach the page.
  EXPECT_EQ(check_spec_json(specs[0]), json::parse(R"({"id":"tsc:packages/web/tsconfig.json",
              "label":"TypeScript · packages/web/tsconfig.json","kind":"typecheck",
              "command":"tsc --noEmit -p packages/web/tsconfig.json"})"));
  // The launcher is run as the file it leads to.
  EXPECT_EQ(specs[0].program_path, fs::canonical(p.dir.path() / "node_modules/tsc/bin/tsc"));
  // More than the command shown to the user contains. The configuration must directly follow -p,
  // as its value.
  EXPECT_EQ(specs[0].argument_list, (Ids{"--noEmit", "--pretty", "false", "--listFiles", "-p",
                                         "packages/web/tsconfig.json"}));
  EXPECT_EQ(specs[0].time_limit.count(), 180);
  // Unset means the root, which is what the path after -p is relative to.
  EXPECT_FALSE(specs[0].working_dir);
  EXPECT_FALSE(specs[0].report_name);
}

TEST(DetectChecks, LauncherLeadingOutOfNodeModulesIsNotRun) {
  Project p;
  p.file("tsconfig.json", "{}");
  // The target is executable and lies in the project, so only its place outside node_modules rules
  // it out.
  fs::path outside = p.dir.write("tools/tsc", "#!/bin/sh\n");
  ::chmod(outside.c_str(), 0755);
  fs::create_directories(p.dir.path() / "node_modules/.bin");
  fs::create_symlink(outside, p.dir.path() / "node_modules/.bin/tsc");
  // The check stays in the list as missing; a refused launcher does not remove it.
  EXPECT_EQ(p.ids(), Ids{"tsc:tsconfig.json (missing)"});
  EXPECT_FALSE(find_node_bin(p.dir.path(), "tsc"));
  // A folder by the launcher's name is no launcher either.
  fs::create_directories(p.dir.path() / "node_modules/.bin/jest");
  EXPECT_FALSE(find_node_bin(p.dir.path(), "jest"));
}

TEST(DetectChecks, LinkedNodeModulesFolderCounts) {
  // Agent worktrees share the project's node_modules through a link.
  Project main;
  main.launcher("tsc");
  Project worktree;
  worktree.file("tsconfig.json", "{}");
  // The launcher's real path is in the other project's folder. It counts as inside only when the
  // comparison uses the place node_modules leads to, not its path in the worktree.
  fs::create_symlink(main.dir.path() / "node_modules", worktree.dir.path() / "node_modules");
  EXPECT_EQ(worktree.ids(), Ids{"tsc:tsconfig.json"});
}

TEST(DetectChecks, RustCrates) {
  struct Case {
    const char* name;
    std::vector<std::string> manifests;
    bool cargo;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"workspace root", {"Cargo.toml", "core/Cargo.toml"}, true, {"cargo:"}},
      {"crates in subfolders",
       {"web/Cargo.toml", "core/Cargo.toml", "target/Cargo.toml", "node_modules/Cargo.toml",
        "deep/er/Cargo.toml"},
       true,
       {"cargo:core", "cargo:web"}},
      {"no cargo", {"Cargo.toml"}, false, {"cargo: (missing)"}},
  };
  for (const Case& c : cases) {
    Project p;
    for (const std::string& m : c.manifests) p.file(m, "[package]\n");
    if (c.cargo) p.programs["cargo"] = "/usr/bin/cargo";
    EXPECT_EQ(p.ids(), c.ids) << c.name;
  }
  // A folder named like the manifest makes no root crate.
  Project p;
  p.file("core/Cargo.toml");
  // Writing a file below it makes Cargo.toml a folder. Were the name alone enough, this would give
  // "cargo:" and hide the crate in core.
  p.file("Cargo.toml/readme");
  p.programs["cargo"] = "/usr/bin/cargo";
  EXPECT_EQ(p.ids(), Ids{"cargo:core"});
}

TEST(DetectChecks, RustCheckFields) {
  Project p;
  p.file("core/Cargo.toml");
  p.programs["cargo"] = "/opt/cargo";
  auto specs = detect_checks(p.dir.path(), p.env());
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(check_spec_json(specs[0]),
            json::parse(R"({"id":"cargo:core","label":"Rust · core","kind":"build",
              "command":"cargo check"})"));
  // Relative to the root, like the folder in the id; cargo itself takes no path argument here.
  EXPECT_EQ(specs[0].working_dir, fs::path("core"));
  // The short format without colour puts a diagnostic and its position on one plain line, which
  // fits a parser that works line by line.
  EXPECT_EQ(specs[0].argument_list,
            (Ids{"check", "--message-format", "short", "--color", "never"}));
  EXPECT_EQ(specs[0].time_limit.count(), 600);
}

// package.json decides which runner is listed, and the installed launchers only decide whether it
// is missing. With both named, vitest is chosen even if only jest is installed: there is no
// falling back to the other. A launcher nobody depends on gives no check, and neither does a
// `dependencies` member that is an array.
TEST(DetectChecks, JavaScriptTestRunner) {
  struct Case {
    const char* name;
    std::string package;
    // Launchers put into node_modules/.bin, independent of what package.json names.
    std::vector<std::string> installed;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"both, vitest wins",
       R"({"devDependencies": {"vitest": "1", "jest": "29"}})",
       {"vitest", "jest"},
       {"vitest"}},
      {"vitest chosen but not installed",
       R"({"dependencies": {"vitest": "1", "jest": "2"}})",
       {"jest"},
       {"vitest (missing)"}},
      {"jest not installed", R"({"devDependencies": {"jest": "29"}})", {}, {"jest (missing)"}},
      {"jest", R"({"devDependencies": {"jest": "29"}})", {"jest"}, {"jest"}},
      {"installed but not a dependency", R"({"name": "x"})", {"jest", "vitest"}, {}},
      {"dependency names are case-sensitive",
       R"({"devDependencies": {"Jest": "29"}})",
       {"jest"},
       {}},
      {"members of another type", R"({"dependencies": ["jest"]})", {"jest"}, {}},
      {"package.json with comments",
       "{ /* x */ \"devDependencies\": {\"jest\": \"1\",}, }",
       {"jest"},
       {"jest"}},
  };
  for (const Case& c : cases) {
    Project p;
    p.file("package.json", c.package);
    for (const std::string& i : c.installed) p.launcher(i);
    EXPECT_EQ(p.ids(), c.ids) << c.name;
  }
}

TEST(DetectChecks, TestReportsAreNamedAndPlacedByTheRunner) {
  Project p;
  p.file("package.json", R"({"devDependencies": {"vitest": "1"}})");
  p.launcher("vitest");
  p.file("pytest.ini");
  p.programs["python"] = "/usr/bin/python";
  auto specs = detect_checks(p.dir.path(), p.env());
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].report_name, "quorvallen-vitest-4242.json");
  // Failures point at their test's line; no tests yet is no failure.
  EXPECT_EQ(specs[0].argument_list, (Ids{"run", "--reporter=json", "--includeTaskLocation",
                                         "--passWithNoTests", "--outputFile="}));
  // Counts from 0, so 4 is "--outputFile=", the argument that gets the report's path appended.
  // Whoever reorders the arguments must move this index too, or the path ends up on another
  // option.
  EXPECT_EQ(specs[0].report_arg, 4u);
  EXPECT_EQ(specs[0].command, "vitest run");
  EXPECT_EQ(specs[0].time_limit.count(), 300);
  EXPECT_EQ(specs[1].report_name, "quorvallen-pytest-4242.xml");
  EXPECT_EQ(specs[1].report_arg, 5u);
  // The prefix ends in "=" because the path is joined to it in the same argument.
  EXPECT_EQ(specs[1].argument_list[specs[1].report_arg], "--junitxml=");
  EXPECT_EQ(check_spec_json(specs[1]), json::parse(R"({"id":"pytest","label":"pytest","kind":"test",
              "command":"python -m pytest"})"));

  Project jest;
  jest.file("package.json", R"({"devDependencies": {"jest": "30"}})");
  jest.launcher("jest");
  auto jest_specs = detect_checks(jest.dir.path(), jest.env());
  ASSERT_EQ(jest_specs.size(), 1u);
  // Here "--silent" follows the report option, so the argument to complete is not always the last
  // one.
  EXPECT_EQ(jest_specs[0].argument_list, (Ids{"--json", "--testLocationInResults",
                                              "--passWithNoTests", "--outputFile=", "--silent"}));
  EXPECT_EQ(jest_specs[0].report_arg, 3u);
  EXPECT_EQ(jest_specs[0].report_name, "quorvallen-jest-4242.json");
}

// One marker is enough. pyproject.toml is searched as text, so the word pytest in a comment
// counts. In the tests folder a name has to begin with "test_": a folder called just that counts,
// while "test" and "api_test.py" do not.
TEST(DetectChecks, PytestMarkers) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool found;
  };
  const std::vector<Case> cases = {
      {"pytest.ini", {{"pytest.ini", ""}}, true},
      {"conftest.py", {{"conftest.py", ""}}, true},
      {"tox.ini", {{"tox.ini", ""}}, true},
      {"pyproject mentions pytest in a comment",
       {{"pyproject.toml", "[project]\n# run with pytest\n"}},
       true},
      {"pyproject without it", {{"pyproject.toml", "[project]\nname='x'\n"}}, false},
      {"tests/test_api.py", {{"tests/test_api.py", ""}}, true},
      {"tests/api_test.py only", {{"tests/api_test.py", ""}}, false},
      {"a folder named test_", {{"tests/test_/x", ""}}, true},
      {"tests/test, no underscore", {{"tests/test", ""}}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    Project p;
    for (const auto& [rel, text] : c.files) p.file(rel, text);
    // Given in each row, so that the result depends on the files alone and no id is marked as
    // missing.
    p.programs["python"] = "/usr/bin/python";
    EXPECT_EQ(p.ids(), c.found ? Ids{"pytest"} : Ids{}) << c.name;
  }
}

TEST(DetectChecks, PytestNeedsAPython) {
  Project p;
  p.file("pytest.ini");
  EXPECT_EQ(p.ids(), Ids{"pytest (missing)"});
  // python3 is the second choice, used while the finder knows no python.
  p.programs["python3"] = "/usr/bin/python3";
  auto specs = detect_checks(p.dir.path(), p.env());
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].program_path, "/usr/bin/python3");
  // With both names known, python wins. The second detection sees the change because nothing is
  // kept from the first.
  p.programs["python"] = "/usr/local/bin/python";
  EXPECT_EQ(detect_checks(p.dir.path(), p.env())[0].program_path, "/usr/local/bin/python");
}

// The project's own virtual environment has its test dependencies: its
// interpreter comes before any on the PATH, run by its path inside the
// environment (a link to the system's interpreter, as venv makes it).
TEST(DetectChecks, PytestRunsInTheProjectsVirtualEnvironment) {
  Project p;
  p.file("pytest.ini");
  p.programs["python"] = "/usr/bin/python";
  p.file("venv/bin/python", "#!/bin/sh\n");  // no pyvenv.cfg: no environment
  ::chmod((p.dir.path() / "venv/bin/python").c_str(), 0755);
  EXPECT_EQ(detect_checks(p.dir.path(), p.env())[0].program_path, "/usr/bin/python");
  // This file is what makes the folder an environment; the venv folder above has an interpreter
  // but lacks it.
  p.file(".venv/pyvenv.cfg", "home = /usr/bin\n");
  fs::create_directories(p.dir.path() / ".venv/bin");
  // Leads out of the project to an executable that surely exists, the running test itself. A node
  // launcher would be refused for that; an interpreter is not.
  fs::create_symlink("/proc/self/exe", p.dir.path() / ".venv/bin/python");
  auto specs = detect_checks(p.dir.path(), p.env());
  ASSERT_EQ(specs.size(), 1u);
  // The link's own path, not its target: Python finds the environment's packages from the path it
  // was started by, so resolving the link would lose them.
  EXPECT_EQ(specs[0].program_path, p.dir.path() / ".venv/bin/python");
  EXPECT_EQ(specs[0].command, "python -m pytest");
  EXPECT_FALSE(specs[0].missing.has_value());
}

TEST(DetectChecks, AMissingToolSaysWhichAndHowToGetIt) {
  Project p;
  p.file("tsconfig.json", "{}");
  p.file("Cargo.toml", "[package]\n");
  p.file("package.json", R"({"devDependencies": {"jest": "29"}})");
  p.file("conftest.py");
  std::vector<json> shown;
  for (const CheckSpec& s : detect_checks(p.dir.path(), p.env()))
    shown.push_back(check_spec_json(s));
  // No launcher and no program was set up, so all four checks are listed as missing. The array
  // comparison also fixes their order. A configuration in the root is labelled plain "TypeScript",
  // without its path.
  EXPECT_EQ(json(shown), json::parse(R"([
    {"id": "tsc:tsconfig.json", "label": "TypeScript", "kind": "typecheck",
     "command": "tsc --noEmit -p tsconfig.json",
     "missing": "tsc was not found in the project's node_modules/.bin. Install the project's packages (npm install) or add the typescript package to it."},
    {"id": "cargo:", "label": "Rust", "kind": "build", "command": "cargo check",
     "missing": "cargo was not found on the PATH. Install Rust with rustup (https://rustup.rs) or the system's cargo package."},
    {"id": "jest", "label": "Jest", "kind": "test", "command": "jest",
     "missing": "jest was not found in the project's node_modules/.bin. Install the project's packages (npm install) or add the jest package to it."},
    {"id": "pytest", "label": "pytest", "kind": "test", "command": "python -m pytest",
     "missing": "python was not found on the PATH. Install Python 3 and pytest (python3 -m pip install pytest, or the system's python3-pytest package)."}
  ])"));
}

TEST(DetectChecks, ReadsOnlySmallRegularFiles) {
  // A FIFO by the name of a configuration file would block whoever opens it
  // until a writer comes; detection never opens one.
  Project p;
  for (const char* name : {"package.json", "tsconfig.json", "pyproject.toml"})
    ASSERT_EQ(::mkfifo((p.dir.path() / name).c_str(), 0600), 0) << name;
  // The tools are there, so a pipe taken for a configuration would show up as a check or as a
  // hang.
  p.launcher("tsc");
  p.launcher("jest");
  p.programs["python"] = "/usr/bin/python";
  std::promise<Ids> found;
  // Runs on its own thread, so that a blocked detection becomes a failed test instead of stopping
  // the whole run.
  std::thread detecting([&] { found.set_value(p.ids()); });
  auto result = found.get_future();
  // Noted before the loop below frees a blocked detection; asked afterwards, the answer would be
  // yes in either case.
  bool answered = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A blocked detection is let go: a writer's open releases a reader's.
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    for (const char* name : {"package.json", "tsconfig.json", "pyproject.toml"})
      ::close(::open((p.dir.path() / name).c_str(), O_WRONLY | O_NONBLOCK));
  // Has to come before ASSERT_TRUE, which leaves the function when it fails: destroying a thread
  // that was not joined ends the process.
  detecting.join();
  ASSERT_TRUE(answered) << "detection blocked on a FIFO";
  EXPECT_EQ(result.get(), Ids{});

  // A file past the size of any configuration is not read either; a link
  // leading out of the project is not followed.
  Project big;
  // 5 << 20 is 5 MiB of spaces. The word pytest follows them, so only the size keeps this file
  // from being a marker.
  big.file("pyproject.toml", std::string(5 << 20, ' ') + "pytest");
  big.programs["python"] = "/usr/bin/python";
  EXPECT_EQ(big.ids(), Ids{});
  Project outside;
  outside.file("elsewhere/pytest.toml", "[tool.pytest.ini_options]\n");
  Project linked;
  // The target names pytest, so following the link would list the check.
  fs::create_symlink(outside.dir.path() / "elsewhere/pytest.toml",
                     linked.dir.path() / "pyproject.toml");
  linked.programs["python"] = "/usr/bin/python";
  EXPECT_EQ(linked.ids(), Ids{});
}

TEST(DetectChecks, OrderAndMissingRoot) {
  Project p;
  p.file("tsconfig.json", "{}");
  p.launcher("tsc");
  p.file("Cargo.toml");
  p.file("package.json", R"({"devDependencies": {"jest": "29"}})");
  p.launcher("jest");
  p.file("conftest.py");
  p.programs = {{"cargo", "/c"}, {"python", "/p"}};
  EXPECT_EQ(p.ids(), (Ids{"tsc:tsconfig.json", "cargo:", "jest", "pytest"}));
  // A root that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(detect_checks(p.dir.path() / "missing", p.env()).empty());
}

}  // namespace
}  // namespace qv
