/*
 * Runs the summary on a real repository with one committed file and one uncommitted edit, and
 * checks the exact text as well as the refusal of a path outside the project.
 */
#include "mcp/change_summary.h"

#include <gtest/gtest.h>

#include "git_sandbox.h"

namespace qv {
namespace {

TEST(GitChangeSummary, NamesTheMappedSymbolsAChangeTouches) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("src/cart.ts",
             "export function total(items: number[]) {\n"
             "  return items.reduce((a, b) => a + b, 0);\n"
             "}\n"
             "\n"
             "export function empty() {\n"
             "  return [];\n"
             "}\n");
  repo.commit_all("start");
  repo.write("src/cart.ts",
             "export function total(items: number[]) {\n"
             "  return items.reduce((a, b) => a + b, 1);\n"
             "}\n"
             "\n"
             "export function empty() {\n"
             "  return [];\n"
             "}\n");
  McpProjectState state =
      create_project_state(repo.path().string(), [] { return std::chrono::steady_clock::now(); });
  // A recorded test failure is what makes the file's health "broken" and puts the mark at the end
  // of its line.
  state.check_problems["src/cart.ts"].push_back({"expected 0", 2, "test-failed"});

  auto whole = git_change_summary(state, std::nullopt);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->text,
            "main \u00b7 1 file changed (+1 \u22121). Hunks for one file: changes(path).\n"
            "M src/cart.ts +1 \u22121 \u2014 total L1 [broken]\n");

  auto outside = git_change_summary(state, std::string("../elsewhere.ts"));
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "That path is outside the project");
}

}  // namespace
}  // namespace qv
