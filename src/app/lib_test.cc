/*
 * Runs commands by name through the application's full table, to show that the subsystems are
 * connected to one another. Each test sends JSON arguments through the dispatcher, then checks the
 * answer or the files a command left in the sandbox.
 */
#include "app/lib.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/appdata.h"
#include "dispatch_call.h"
#include "git_sandbox.h"
#include "map/cache_store.h"
#include "mcp/health.h"
#include "mcp/usage.h"

namespace qv {
namespace {

// The application's own table over its own state, in a sandbox whose HOME
// and data folder are temporary.
class Wiring : public ::testing::Test {
 protected:
  // The order of these members matters: the sandbox is in place before the state is built, and the
  // dispatcher, whose table works over `state`, is destroyed before it.
  GitSandbox sandbox;
  AppState state;
  Runtime runtime{2, 2};
  Dispatcher dispatcher{build_command_table(state), runtime};

  Answer call(const std::string& name, json args = json::object()) {
    return call_command(dispatcher, name, std::move(args));
  }
  // A failed command is recorded but does not stop the test; the caller then goes on with a null
  // value.
  json call_ok(const std::string& name, json args = json::object()) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok()) << name << ": " << (a.ok() ? "" : a.error());
    return a.ok() ? json::parse(*a) : json();
  }
};

TEST_F(Wiring, SubsystemsAnswerThroughTheTable) {
  EXPECT_EQ(call_ok("detect_agents").size(), 7u);
  EXPECT_TRUE(call_ok("detect_shells").is_array());
  EXPECT_TRUE(call_ok("system_load").contains("cpuPercent"));
  EXPECT_TRUE(call_ok("map_close").is_null());
  EXPECT_EQ(call_ok("checks_detect", {{"root", "/nonexistent"}}), json::array());
  // No terminal was started, so the error shows that the command reached the terminal state and
  // looked for id 1.
  EXPECT_EQ(call("pty_write", {{"id", 1}, {"data", "x"}}).error(), "terminal not found");
  // The live machine: every key is there and the direct readings worked.
  json report = call_ok("diagnose_machine");
  // The counts are exact, so a key or tool added to the report needs a new number here.
  EXPECT_EQ(report.size(), 15u);
  EXPECT_GT(report["logicalCores"].get<unsigned>(), 0u);
  EXPECT_GT(report["totalMemoryGb"].get<double>(), 0.0);
  EXPECT_EQ(report["tools"].size(), 8u);
}

TEST_F(Wiring, RemovingAWorktreeForgetsClaudeCodesTrustInIt) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  json wt = call_ok("git_worktree_create",
                    {{"root", repo.top()}, {"agent", "Claude Code"}, {"label", nullptr}});
  const std::string folder = wt["path"];
  const auto config = sandbox.home() / ".claude.json";
  // Written only now because the worktree's folder is known from the answer above. The stream is a
  // temporary, so the file is closed before the removal reads it. The entry sits between two
  // others that must survive.
  std::ofstream(config) << json{{"projects",
                                 {{"/a", json::object()},
                                  {folder, json{{"hasTrustDialogAccepted", true}}},
                                  {"/b", json::object()}}}}
                               .dump();

  // The removal runs the worktree_removed hook set in build_command_table. That hook drops its own
  // result, so a failure there would show only in the file comparison below.
  EXPECT_TRUE(
      call_ok("git_worktree_remove", {{"root", repo.top()}, {"name", wt["name"]}}).is_null());
  std::ifstream in(config);
  EXPECT_EQ(json::parse(in),
            (json{{"projects", {{"/a", json::object()}, {"/b", json::object()}}}}));
}

TEST_F(Wiring, UsageSummaryAndHealthSnapshotThroughTheTable) {
  EXPECT_EQ(call_ok("usage_summary")["total"], json::parse(R"({"calls":0,"out":0,"base":0})"));
  // Appended straight to the log after a first summary was answered, so the next summary must read
  // the log again. The project is reported by its folder name: "/work/shop" becomes "shop", with 3
  // as `out` and 40 as `base`.
  append_usage_record(usage_log_path(), {1000, "/work/shop", "search", 3, 40});
  json summary = call_ok("usage_summary");
  EXPECT_EQ(summary["byProject"], json::parse(R"({"shop":{"calls":1,"out":3,"base":40}})"));
  EXPECT_EQ(summary["lastCall"], 1000);

  TestRepo repo;
  json snapshot = json::parse(R"({"updated":1,"files":{"a.ts":{"evidence":["Tests"]}}})");
  EXPECT_TRUE(call_ok("health_write", {{"root", repo.top()}, {"snapshot", snapshot}}).is_null());
  EXPECT_EQ(load_health_snapshot(repo.top()).evidence["a.ts"], std::vector<std::string>{"Tests"});
  EXPECT_EQ(call("health_write", {{"root", repo.top()}}).error(),
            "invalid args `snapshot` for command `health_write`: command health_write missing "
            "required key snapshot");
}

// A page that receives nothing it needs to look at.
class IgnoringSink : public ChannelSink {
 public:
  void post(uint32_t, std::string) override {}
};

TEST_F(Wiring, TheOpenMapKeepsItsParsesInTheDataFolder) {
  TestRepo repo;
  repo.write("src/a.ts", "export const a = 1;\n");
  auto sink = std::make_shared<IgnoringSink>();
  Answer opened =
      call_command(dispatcher, "map_open",
                   {{"root", repo.top()}, {"maxFiles", 100}, {"onUpdate", "__CHANNEL__:1"}}, sink);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(call_ok("map_close").is_null());
  // The same store the agent tools server opens for this project.
  ParseCacheStore store = ParseCacheStore::for_project(repo.top());
  EXPECT_EQ(store.file().parent_path(), app_data_dir() / "map-cache");
  ParseCache stored;
  // The parses may reach the store after the commands have answered, so this polls up to 100 times
  // at 50 ms, about 5 seconds, and stops at the first non-empty load. If nothing arrives, the
  // check below fails instead of hanging.
  for (int i = 0; i < 100 && stored.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stored = store.load();
  }
  EXPECT_EQ(stored.count("src/a.ts"), 1u);
}

}  // namespace
}  // namespace qv
