/*
 * Checks how a file's verdict and its merged problem list come out of the three sources. Both
 * tests build the state in memory around one node whose id keys the tables; the first walks a list
 * of precedence cases, the second compares a whole merged list in order.
 */
#include "mcp/file_health.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(FileHealth, JoinsTheMapTheSnapshotAndTheChecks) {
  struct Case {
    const char* name;
    std::string status;
    std::vector<std::string> snapshot_kinds;
    std::vector<std::string> check_kinds;
    bool verified;
    // Unset leaves the file without an evidence entry, while an empty list stores an entry with
    // nothing in it; neither may count as proof.
    std::optional<std::vector<std::string>> evidence;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"runtime error on a fine file", "unknown", {"runtime"}, {}, false, std::nullopt, "broken"},
      {"only a dependency is broken",
       "unknown",
       {"depends-on-broken"},
       {},
       false,
       std::nullopt,
       "risk"},
      {"verified yet failing its type check",
       "unknown",
       {},
       {"type-error"},
       true,
       std::nullopt,
       "broken"},
      {"map says broken", "broken", {"warning"}, {}, true, std::nullopt, "broken"},
      {"map risk outweighs evidence",
       "risk",
       {},
       {},
       false,
       std::vector<std::string>{"TypeScript"},
       "risk"},
      {"any problem outweighs verification",
       "unknown",
       {},
       {"warning"},
       true,
       std::nullopt,
       "risk"},
      {"verified by a check run", "unknown", {}, {}, true, std::nullopt, "ok"},
      {"verified by the page", "unknown", {}, {}, false, std::vector<std::string>{"Tests"}, "ok"},
      {"empty evidence", "unknown", {}, {}, false, std::vector<std::string>{}, "unknown"},
      {"nothing known", "ok", {}, {}, false, std::nullopt, "unknown"},
  };
  for (const Case& c : cases) {
    McpProjectState state;
    MapNode node;
    node.id = "src/a.ts";
    node.status = c.status;
    // Indexing the table creates an entry, so a case without snapshot problems skips it and leaves
    // the file absent from the table.
    if (!c.snapshot_kinds.empty()) {
      auto& list = state.health.problems[node.id];
      for (const std::string& k : c.snapshot_kinds) list.push_back({1, "m", k});
    }
    for (const std::string& k : c.check_kinds) state.check_problems[node.id].push_back({"m", 1, k});
    if (c.verified) state.verified_files.insert(node.id);
    if (c.evidence) state.health.evidence[node.id] = *c.evidence;
    EXPECT_EQ(file_health(state, node), c.want) << c.name;
  }
}

TEST(FileProblems, MergesWithoutRepeatsAndOrdersByLine) {
  McpProjectState state;
  MapNode node;
  node.id = "a.ts";
  node.problems = {{"syntax", "Unexpected token", 9}, {"fixme", "FIXME: later", 2}};
  state.health.problems["a.ts"] = {{9, "Unexpected token", "type-error"},
                                   {2, "Cannot find name x", "type-error"}};
  state.check_problems["a.ts"] = {{"Cannot find name x", 2, "type-error"},
                                  {"expected 1, got 2", 0, "test-failed"}};
  std::vector<FileProblem> want = {{"expected 1, got 2", 0, "test-failed"},
                                   {"FIXME: later", 2, "fixme"},
                                   {"Cannot find name x", 2, "type-error"},
                                   {"Unexpected token", 9, "syntax"}};
  EXPECT_EQ(file_problems(state, node), want);
}

}  // namespace
}  // namespace qv
