#include "app/mode.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct ModeCase {
  std::vector<std::string> args;
  bool mcp;
  std::string root;
};

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, ChoosesModeAndRoot) {
  const ModeCase& c = GetParam();
  auto cwd = [] { return std::optional<std::string>("/cwd"); };
  ModeChoice m = choose_mode(c.args, cwd);
  EXPECT_EQ(m.mcp, c.mcp);
  if (c.mcp) {
    EXPECT_EQ(m.root, c.root);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeTest,
    ::testing::Values(ModeCase{{"q"}, false, ""}, ModeCase{{"q", "--root", "/a"}, false, ""},
                      ModeCase{{"q", "MCP"}, false, ""}, ModeCase{{"q", "mcp"}, true, "/cwd"},
                      ModeCase{{"q", "mcp", "--root"}, true, "/cwd"},
                      ModeCase{{"q", "mcp", "--root", "/a", "x"}, true, "/a"},
                      ModeCase{{"q", "mcp", "--root", "/a", "--root", "/b"}, true, "/a"},
                      ModeCase{{"q", "mcp", "--root", "--root"}, true, "--root"},
                      ModeCase{{"q", "mcp", "--root=/a"}, true, "/cwd"},
                      ModeCase{{"q", "mcp", "x", "--root", "/a"}, true, "/a"},
                      ModeCase{{"q", "x", "mcp"}, false, ""},
                      ModeCase{{"q", "mcp", "--root", ""}, true, ""},
                      ModeCase{{"q", "mcp "}, false, ""}));

TEST(ModeTest, UnreadableCurrentDirectoryServesDot) {
  auto none = [] { return std::optional<std::string>(); };
  EXPECT_EQ(choose_mode({"q", "mcp"}, none).root, ".");
}

}  // namespace
}  // namespace qv
