// The executable from outside: the server mode needs no display and ends
// with code 0 when its input ends; the desktop mode finds its module beside
// the executable or where an installation keeps it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests_common.h"

namespace {

int run_shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Entry, McpModeExitsWithoutDisplay) {
  const char* exe = std::getenv("QV_TEST_EXE");
  if (!exe) GTEST_SKIP() << "QV_TEST_EXE is not set (run through ctest)";
  std::string base = std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + exe + "'";
  EXPECT_EQ(run_shell(base + " mcp --root /tmp < /dev/null"), 0);
  EXPECT_EQ(run_shell("printf 'garbage\\n{}\\n' | " + base + " mcp > /dev/null"), 0);
}

// Starts the desktop mode of `exe` without a display: it gets as far as GTK
// when it loads its module. Answers what it printed.
std::string desktop_start(const std::filesystem::path& exe, const std::filesystem::path& out) {
  run_shell("env -u DISPLAY -u WAYLAND_DISPLAY '" + exe.string() + "' > /dev/null 2> '" +
            out.string() + "'");
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Entry, DesktopModeFindsItsModuleAndTheAgentsCopyServesWithoutIt) {
  const char* exe = std::getenv("QV_TEST_EXE");
  if (!exe) GTEST_SKIP() << "QV_TEST_EXE is not set (run through ctest)";
  namespace fs = std::filesystem;
  fs::path module = fs::path(exe).parent_path() / "quorvallen-desktop.so";
  qv::TempDir dir;
  fs::create_directories(dir.path() / "usr/bin");
  fs::create_directories(dir.path() / "usr/lib/quorvallen");
  fs::create_directories(dir.path() / "data/bin");
  fs::copy_file(exe, dir.path() / "usr/bin/quorvallen");
  fs::copy_file(module, dir.path() / "usr/lib/quorvallen/quorvallen-desktop.so");
  fs::copy_file(exe, dir.path() / "data/bin/quorvallen-mcp");

  for (const fs::path& found : {fs::path(exe), dir.path() / "usr/bin/quorvallen"}) {
    std::string said = desktop_start(found, dir.path() / "out.txt");
    EXPECT_NE(said.find("cannot open display"), std::string::npos) << found << ": " << said;
  }
  fs::path copy = dir.path() / "data/bin/quorvallen-mcp";
  std::string said = desktop_start(copy, dir.path() / "out.txt");
  EXPECT_NE(said.find("Cannot start the desktop window: "), std::string::npos) << said;
  EXPECT_EQ(run_shell("printf '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\\n' | "
                      "env -u DISPLAY -u WAYLAND_DISPLAY '" +
                      copy.string() + "' mcp --root /tmp | grep -q '\"result\"'"),
            0);
}

}  // namespace
