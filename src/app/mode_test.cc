/*
 * Checks choose_mode through a table of argument lists, one ModeCase per test, with a fixed "/cwd"
 * as the current directory, so that root shows whether the fallback was taken. A separate test
 * covers a current directory that cannot be read.
 */
#include "app/mode.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct ModeCase {
  // Becomes part of the googletest test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  bool mcp;
  std::string root;
};

// googletest finds this by argument-dependent lookup, so it must stay in ModeCase's namespace.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, ChoosesModeAndRoot) {
  const ModeCase& c = GetParam();
  auto cwd = [] { return std::optional<std::string>("/cwd"); };
  ModeChoice m = choose_mode(c.args, cwd);
  EXPECT_EQ(m.mcp, c.mcp);
  // Rows without mcp leave their root unchecked; the "" of empty_root is a real expectation.
  if (c.mcp) {
    EXPECT_EQ(m.root, c.root);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeTest,
    ::testing::Values(
        ModeCase{"no_arguments", {"q"}, false, ""},
        ModeCase{"root_alone", {"q", "--root", "/a"}, false, ""},
        ModeCase{"upper_case", {"q", "MCP"}, false, ""},
        ModeCase{"mcp", {"q", "mcp"}, true, "/cwd"},
        ModeCase{"root_without_value", {"q", "mcp", "--root"}, true, "/cwd"},
        ModeCase{"root_then_more", {"q", "mcp", "--root", "/a", "x"}, true, "/a"},
        ModeCase{"first_root_wins", {"q", "mcp", "--root", "/a", "--root", "/b"}, true, "/a"},
        ModeCase{"root_named_root", {"q", "mcp", "--root", "--root"}, true, "--root"},
        ModeCase{"root_with_equals", {"q", "mcp", "--root=/a"}, true, "/cwd"},
        ModeCase{"root_later", {"q", "mcp", "x", "--root", "/a"}, true, "/a"},
        ModeCase{"mcp_second", {"q", "x", "mcp"}, false, ""},
        ModeCase{"empty_root", {"q", "mcp", "--root", ""}, true, ""},
        ModeCase{"mcp_and_space", {"q", "mcp "}, false, ""}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(ModeTest, UnreadableCurrentDirectoryServesDot) {
  auto none = [] { return std::optional<std::string>(); };
  EXPECT_EQ(choose_mode({"q", "mcp"}, none).root, ".");
}

}  // namespace
}  // namespace qv
