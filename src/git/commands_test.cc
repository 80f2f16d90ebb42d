#include "git/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "dispatch_call.h"
#include "framework/dispatch.h"
#include "git_sandbox.h"

namespace qv {
namespace {

class GitCommands : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  Runtime runtime{1, 2};
  Dispatcher dispatcher{[] {
                          CommandTable table;
                          add_git_commands(table);
                          return table;
                        }(),
                        runtime};

  Answer call(const std::string& name, json args) {
    return call_command(dispatcher, name, std::move(args));
  }
};

TEST_F(GitCommands, AnswerThroughTheDispatcher) {
  TestRepo repo;
  std::string root = repo.top();
  repo.write("a.txt", "a\n");
  EXPECT_EQ(*call("git_identity", {{"root", root}, {"name", "N"}, {"email", "n@example.com"}}),
            "null");
  EXPECT_EQ(*call("git_stage", {{"root", root}, {"paths", {"a.txt"}}, {"stage", true}}), "null");
  auto id = call("git_commit", {{"root", root}, {"message", "first"}, {"all", false}});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(json::parse(*id).get<std::string>().size(), 7u);

  repo.write("a.txt", "b\n");
  auto status = json::parse(*call("git_status", {{"root", root}}));
  EXPECT_EQ(status["unstaged"][0]["path"], "a.txt");
  auto checkpoint =
      json::parse(*call("git_checkpoint", {{"root", root}, {"label", "Saved by hand"}}));
  auto list = json::parse(*call("git_checkpoints", {{"root", root}}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["commit"], checkpoint.get<std::string>().substr(0, 7));
  EXPECT_EQ(*call("git_discard", {{"root", root}, {"paths", {"a.txt"}}}), "null");
  EXPECT_EQ(repo.read("a.txt"), "a\n");
  EXPECT_EQ(*call("git_restore", {{"root", root}, {"id", list[0]["id"]}}), "1");
  EXPECT_EQ(repo.read("a.txt"), "b\n");
  EXPECT_EQ(call("git_restore", {{"root", root}, {"id", "12"}}).error(),
            "That checkpoint no longer exists");

  TempDir plain;
  std::string elsewhere = plain.path().string();
  for (const char* name : {"git_checkpoints", "git_checkpoint", "git_commit", "git_discard",
                           "git_stage", "git_restore"}) {
    json args = {{"root", elsewhere},      {"label", "x"},  {"message", "m"}, {"all", false},
                 {"paths", json::array()}, {"stage", true}, {"id", "1"}};
    EXPECT_EQ(call(name, args).error(), "This folder is not a git repository") << name;
  }
  EXPECT_EQ(*call("git_init", {{"root", elsewhere}}), "null");
  EXPECT_EQ(json::parse(*call("git_status", {{"root", elsewhere}}))["repo"], true);
}

}  // namespace
}  // namespace qv
