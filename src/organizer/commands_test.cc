/*
 * Runs the organizer commands by name through a real dispatcher against temporary repositories,
 * checking both the JSON they return and the files left on disk. One test follows a file through
 * scan, apply and undo; the other checks that bad input is refused with its exact error text.
 */
#include "organizer/commands.h"

#include <gtest/gtest.h>

#include "dispatch_call.h"
#include "framework/dispatch.h"
#include "git_sandbox.h"

namespace qv {
namespace {

class OrganizerCommands : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  // Must stay above dispatcher: members are initialized in declaration order, and dispatcher's
  // initializer uses runtime.
  Runtime runtime{1, 2};
  Dispatcher dispatcher{[] {
                          CommandTable table;
                          add_organizer_commands(table);
                          return table;
                        }(),
                        runtime};

  Answer call(const std::string& name, json args) {
    return call_command(dispatcher, name, std::move(args));
  }
};

TEST_F(OrganizerCommands, ScanApplyUndoThroughTheDispatcher) {
  TestRepo repo;
  repo.write("README.md", "r");
  repo.write("a.log", "log");
  auto scan = call("organizer_scan", {{"root", repo.top()}});
  ASSERT_TRUE(scan) << scan.error();
  json result = json::parse(*scan);
  EXPECT_EQ(result["git"], true);
  // Only bin operations are sent back, so other proposals of the scan can't change the counts
  // below. a.log qualifies by its "log" extension.
  json bins = json::array();
  for (const json& op : result["ops"])
    if (op["type"] == "bin") bins.push_back(op);
  ASSERT_EQ(bins.size(), 1u);
  auto applied = call("organizer_apply", {{"root", repo.top()}, {"ops", bins}});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, R"({"applied":1,"failed":[]})");
  EXPECT_FALSE(repo.exists("a.log"));
  EXPECT_EQ(json::parse(*call("organizer_scan", {{"root", repo.top()}}))["canUndo"], true);
  EXPECT_EQ(*call("organizer_undo", {{"root", repo.top()}}), R"({"undone":1,"failed":[]})");
  EXPECT_EQ(repo.read("a.log"), "log");
  // The only applied batch is already undone, so a second undo is an error, not an empty success.
  EXPECT_EQ(call("organizer_undo", {{"root", repo.top()}}).error(), "Nothing to undo");
}

TEST_F(OrganizerCommands, BadOperationsFailBeforeAnythingRuns) {
  TestRepo repo;
  // The valid create comes first, so a missing x.txt shows that nothing ran before "shred" was
  // rejected.
  json ops = json::array(
      {{{"type", "create"}, {"id", "c"}, {"path", "x.txt"}, {"content", "x"}, {"reason", "r"}},
       {{"type", "shred"}, {"id", "s"}}});
  auto applied = call("organizer_apply", {{"root", repo.top()}, {"ops", ops}});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(),
            "invalid args `ops` for command `organizer_apply`: unknown variant `shred`, expected "
            "one of `create`, `append`, `move`, `bin`, `untrack`");
  EXPECT_FALSE(repo.exists("x.txt"));
  EXPECT_EQ(call("organizer_scan", {{"root", repo.top() + "/nope"}}).error(),
            repo.top() + "/nope is not a folder");
}

}  // namespace
}  // namespace qv
