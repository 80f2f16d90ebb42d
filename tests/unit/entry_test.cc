// The executable from outside: the server mode needs no display and ends
// with code 0 when its input ends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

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

}  // namespace
