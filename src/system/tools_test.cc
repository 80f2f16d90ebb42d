#include "system/tools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "tests_common.h"

namespace qv {
namespace {
using namespace std::chrono_literals;

TEST(ToolProbes, VersionTokens) {
  struct Case {
    std::string text, version;
  } cases[] = {
      {"git version 2.39.2\n", "2.39.2"},
      {"v20.11.1\n", "20.11.1"},
      {"vv1.2", "1.2"},
      {"V1.2 then 3.4", "3.4"},  // upper-case V stays, so the token does not qualify
      {"rustc 1.75.0 (82e1608df 2023-12-21)", "1.75.0"},
      {"(1.2.3)", "1.2.3"},  // ')' stays in the token and is trimmed from its end
      {"git version 2.45.1.windows.1", "2.45.1.windows.1"},
      {"Docker version 24.0.7, build afdd53b", "24.0.7"},
      {"go version go1.22.0 linux/amd64", "installed"},
      {"build 12345 then 6.1", "6.1"},  // digits alone do not qualify
      {"1.2.3-beta+", "1.2.3-beta"},
      {"tool\u00a01.0", "1.0"},  // any Unicode white space separates
      {"", "installed"},
      {"no version here", "installed"},
      {"\xff 9.9", "9.9"},  // invalid bytes do not stop the search
  };
  for (const Case& c : cases) EXPECT_EQ(version_token(c.text), c.version) << c.text;
}

// Fake tools in a folder of their own.
struct FakeTools {
  TempDir dir;
  std::filesystem::path bin() const { return dir.path() / "bin"; }
  void add(const std::string& name, const std::string& script) const {
    auto p = dir.write("bin/" + name, "#!/bin/sh\n" + script + "\n");
    ::chmod(p.c_str(), 0755);
  }
  CommandFinder finder() const {
    return [b = bin().string()](std::string_view program) {
      return resolve_command(program, b, std::nullopt);
    };
  }
};

TEST(ToolProbes, ReadsWhatEachToolAnswers) {
  FakeTools tools;
  struct Case {
    std::string script;
    std::optional<std::string_view> prefix;
    std::optional<std::string> version;
  } cases[] = {
      {"echo 'tool version 1.2.3'", std::nullopt, "1.2.3"},
      {"echo 'tool 4.5' >&2", std::nullopt, "4.5"},                      // only standard error
      {"echo out-only; echo 'err 4.5' >&2", std::nullopt, "installed"},  // standard output wins
      {"echo 'tool 1.2.3'; exit 1", std::nullopt, std::nullopt},         // failed: nothing
      {"true", std::nullopt, "installed"},
      {"printf '\\n  Python 3.11.2\\n'", "Python", "3.11.2"},
      {"echo 'python 3.11.2'", "Python", std::nullopt},  // exact case
      {"echo 'Not Python 3.1'", "Python", std::nullopt},
      {"kill -KILL $$", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    tools.add("tool", c.script);
    ToolInfo info = probe_tool("Tool", "tool", "--version", c.prefix, tools.finder(), 5s);
    EXPECT_EQ(info.name, "Tool");
    EXPECT_EQ(info.version, c.version) << c.script;
  }
  EXPECT_EQ(probe_tool("Gone", "gone", "--version", std::nullopt, tools.finder(), 5s).version,
            std::nullopt);

  // The argument reaches the tool.
  tools.add("go", "[ \"$1\" = version ] && echo 'go version 1.22.0' || exit 2");
  EXPECT_EQ(probe_tool("Go", "go", "version", std::nullopt, tools.finder(), 5s).version, "1.22.0");
}

TEST(ToolProbes, WslListsDistributionsInUtf16) {
  FakeTools tools;
  struct Case {
    std::string script;
    std::optional<std::string> version;
  } cases[] = {
      // "\r\n", then "Ubuntu\r\n" and "Debian\r\n", as UTF-16 little-endian
      {R"(printf '\r\0\n\0 \0\0\0\n\0U\0b\0u\0n\0t\0u\0\r\0\n\0D\0e\0b\0\n\0')", "Ubuntu"},
      {R"(printf '\n\0\n\0')", std::nullopt},
      {R"(printf 'U\0b\0\n\0'; exit 1)", std::nullopt},
      // An unpaired surrogate is replaced, a last odd byte dropped.
      {R"(printf 'A\0\000\330B\0x')",
       "A\xef\xbf\xbd"
       "B"},
  };
  for (const Case& c : cases) {
    tools.add("wsl", "[ \"$1 $2\" = '--list --quiet' ] || exit 3\n" + c.script);
    EXPECT_EQ(probe_wsl(tools.finder(), 5s).version, c.version) << c.script;
  }
}

TEST(ToolProbes, PythonIsPython3WhenPythonGivesNoAnswer) {
  // pyenv's shim for `python` when the chosen version has none ("system" on
  // Debian, which ships only python3).
  const std::string shim = "echo 'pyenv: python: command not found' >&2; exit 127";
  struct Case {
    std::optional<std::string> python, python3, version;
  } cases[] = {
      {shim, "echo 'Python 3.11.2'", "3.11.2"},
      {std::nullopt, "echo 'Python 3.11.2'", "3.11.2"},
      {"echo 'Python 2.7.18' >&2", "echo 'Python 3.11.2'", "2.7.18"},  // python itself answers
      {shim, std::nullopt, std::nullopt},
      {shim, shim, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    if (c.python) tools.add("python", *c.python);
    if (c.python3) tools.add("python3", *c.python3);
    EXPECT_EQ(detect_tools(tools.finder(), 5s)[2].version, c.version)
        << c.python.value_or("-") << " / " << c.python3.value_or("-");
  }
}

TEST(ToolProbes, AllInParallelAndAHangingToolIsEnded) {
  FakeTools tools;
  const auto pid_file = tools.dir.path() / "node.pid";
  tools.add("git", "echo 'git version 2.39.2'");
  tools.add("node", "echo $$ > '" + pid_file.string() + "'; exec sleep 60");
  // A wrapper script whose program hangs below it.
  const auto child_pid_file = tools.dir.path() / "go.pid";
  tools.add("go", "sleep 60 & echo $! > '" + child_pid_file.string() + "'; wait");
  tools.add("python3", "echo 'Python 3.11.2'");
  tools.add("docker", "sleep 0.5; echo 'Docker version 24.0.7, build afdd53b'");
  auto started = std::chrono::steady_clock::now();
  std::vector<ToolInfo> list = detect_tools(tools.finder(), 1500ms);
  auto took = std::chrono::steady_clock::now() - started;

  std::vector<std::string> names;
  for (const ToolInfo& t : list) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Git", "Node", "Python", "Rust", "Go", "Bun", "Docker",
                                             "WSL"}));
  EXPECT_EQ(list[0].version, "2.39.2");
  EXPECT_EQ(list[1].version, std::nullopt);  // timed out
  EXPECT_EQ(list[2].version, "3.11.2");      // python3 in place of python
  EXPECT_EQ(list[3].version, std::nullopt);
  EXPECT_EQ(list[4].version, std::nullopt);  // timed out
  EXPECT_EQ(list[6].version, "24.0.7");
  EXPECT_EQ(to_text(tool_json(list[1])), R"({"name":"Node","version":null})");
  // Nobody waited for the hanging tools, and they are gone, with what they
  // started.
  EXPECT_LT(took, 30s);
  for (const auto& file : {pid_file, child_pid_file}) {
    std::ifstream in(file);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << file;
    bool alive = true;
    for (int i = 0; i < 200 && alive; ++i, std::this_thread::sleep_for(10ms)) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      alive = std::getline(stat, line) && line[line.rfind(')') + 2] != 'Z';
    }
    EXPECT_FALSE(alive) << file;
    if (alive) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace qv
