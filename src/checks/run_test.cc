/*
 * Tests a run of checks at two levels. The RunChecks tests call run_checks on temporary projects
 * and compare the posted events as exact text, mostly with a fake in place of the real check, so
 * they pin order, filtering and key order without starting a tool. The ChecksCommands test goes
 * through the dispatcher instead, where a shell script standing in for tsc is really run and its
 * output parsed, and the events are read back from the envelopes a sink collected.
 */
#include "checks/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "checks/commands.h"
#include "dispatch_call.h"
#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A project with a TypeScript configuration and pytest markers; the checks
// "run" through a fake that answers a result naming the check.
struct TwoChecks {
  TempDir dir;
  TwoChecks() {
    dir.write("tsconfig.json", "{}");
    fs::path tsc = dir.write("node_modules/typescript/bin/tsc", "#!/bin/sh\n");
    ::chmod(tsc.c_str(), 0755);
    fs::create_directories(dir.path() / "node_modules/.bin");
    // The link's target is relative to .bin, the folder that holds the link, so it leads to
    // node_modules/typescript/bin/tsc.
    fs::create_symlink("../typescript/bin/tsc", dir.path() / "node_modules/.bin/tsc");
    dir.write("conftest.py", "");
  }
  // The events of one run, compact, in the order posted.
  Strings run(const Strings& ids, int stop_listening_after = -1) {
    DetectEnv env;
    // Finds python and nothing else, so what is detected does not hang on the programs installed
    // on the machine running the test.
    env.find = [](std::string_view name) -> std::optional<fs::path> {
      if (name == "python") return fs::path("/usr/bin/python");
      return std::nullopt;
    };
    Strings events;
    std::vector<std::string> ran;
    run_checks(
        dir.path(), ids,
        [&](const json& e) {
          // With 1, the first event is recorded and each later one is refused and left out; the
          // default -1 never refuses.
          if (stop_listening_after >= 0 && static_cast<int>(events.size()) >= stop_listening_after)
            return false;
          events.push_back(to_text(e));
          return true;
        },
        env,
        [&](const fs::path&, const CheckSpec& spec) {
          // Kept apart from the events, because a check that runs after the sink has stopped
          // listening leaves no trace there.
          ran.push_back(spec.id);
          CheckResult r;
          r.id = spec.id;
          r.ok = true;
          r.summary = "ran";
          return r;
        });
    ran_ids = ran;
    return events;
  }
  Strings ran_ids;
};

std::string started(const std::string& id) { return R"({"type":"started","id":")" + id + "\"}"; }
// Fields the fake does not set show their CheckResult defaults, such as an unset error as null;
// the comparison is of text, so key order counts too.
std::string finished(const std::string& id) {
  return R"({"type":"finished","result":{"id":")" + id +
         R"(","ok":true,"durationMs":0,"summary":"ran","diagnostics":[],"verified":[],)"
         R"("passedTests":[],"failedTests":[],"error":null,"rawTokens":0}})";
}
const std::string kDone = R"({"type":"done"})";

TEST(RunChecks, EventsInDetectionOrder) {
  struct Case {
    const char* name;
    Strings ids;
    Strings events;
  };
  const std::vector<Case> cases = {
      {"all",
       {},
       {started("tsc:tsconfig.json"), finished("tsc:tsconfig.json"), started("pytest"),
        finished("pytest"), kDone}},
      {"asked in another order",
       {"pytest", "tsc:tsconfig.json", "pytest"},
       {started("tsc:tsconfig.json"), finished("tsc:tsconfig.json"), started("pytest"),
        finished("pytest"), kDone}},
      {"one", {"pytest"}, {started("pytest"), finished("pytest"), kDone}},
      {"none detected of those asked", {"cargo:"}, {kDone}},
  };
  for (const Case& c : cases) {
    TwoChecks p;
    EXPECT_EQ(p.run(c.ids), c.events) << c.name;
  }
  // Nothing is detected in an empty folder, so no check runs and the done event still comes,
  // alone.
  TempDir empty;
  Strings events;
  run_checks(empty.path(), {}, [&](const json& e) {
    events.push_back(to_text(e));
    return true;
  });
  EXPECT_EQ(events, Strings{kDone});
}

TEST(RunChecks, GoesOnWhenThePageStopsListening) {
  TwoChecks p;
  EXPECT_EQ(p.run({}, 1), Strings{started("tsc:tsconfig.json")});
  // The second check ran although its events were refused: refusing ends the reporting, not the
  // run.
  EXPECT_EQ(p.ran_ids, (Strings{"tsc:tsconfig.json", "pytest"}));
}

// Envelopes as the host would get them.
class EnvelopeSink : public ChannelSink {
 public:
  void post(uint32_t, std::string envelope) override {
    // Guards the list so that posting and reading may happen on different threads.
    std::lock_guard lock(mu_);
    envelopes_.push_back(std::move(envelope));
  }
  Strings envelopes() {
    std::lock_guard lock(mu_);
    return envelopes_;
  }

 private:
  std::mutex mu_;
  Strings envelopes_;
};

TEST(ChecksCommands, DetectAndRunThroughTheDispatcher) {
  // A real run of a fake tsc that finds one error.
  TempDir dir;
  dir.write("tsconfig.json", "{}");
  dir.write("src/a.ts", "");
  fs::path tsc = dir.write("node_modules/typescript/bin/tsc",
                           "#!/bin/sh\necho 'src/a.ts(4,2): error TS2322: Bad.'\nexit 2\n");
  ::chmod(tsc.c_str(), 0755);
  fs::create_directories(dir.path() / "node_modules/.bin");
  fs::create_symlink("../typescript/bin/tsc", dir.path() / "node_modules/.bin/tsc");

  CommandTable table;
  add_checks_commands(table);
  Runtime runtime{1, 1};
  Dispatcher dispatcher(std::move(table), runtime);
  Answer detected = call_command(dispatcher, "checks_detect", {{"root", dir.path().string()}});
  ASSERT_TRUE(detected.ok()) << detected.error();
  EXPECT_EQ(*detected, R"([{"id":"tsc:tsconfig.json","label":"TypeScript","kind":"typecheck",)"
                       R"("command":"tsc --noEmit -p tsconfig.json"}])");

  auto sink = std::make_shared<EnvelopeSink>();
  Answer ran = call_command(dispatcher, "checks_run",
                            {{"root", dir.path().string()},
                             {"ids", json::array()},
                             {"onEvent", std::string(kChannelPrefix) + "7"}},
                            sink);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(*ran, "null");
  Strings envelopes = sink->envelopes();
  ASSERT_EQ(envelopes.size(), 4u);  // three events and the channel's end
  // Searched for as a part, since the envelope wraps the event in text of its own.
  EXPECT_NE(envelopes[0].find(R"({"type":"started","id":"tsc:tsconfig.json"})"), std::string::npos);
  EXPECT_NE(envelopes[1].find(R"("diagnostics":[{"file":"src/a.ts","line":4,"message":"Bad.")"),
            std::string::npos);
  EXPECT_NE(envelopes[2].find(kDone), std::string::npos);
}

}  // namespace
}  // namespace qv
