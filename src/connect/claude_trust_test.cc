#include "connect/claude_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "git_sandbox.h"
#include "tests_common.h"

namespace qv {
namespace {

const WorktreeCheck kAnyWorktree = [](const std::string&, const std::string&) { return true; };

// A configuration with a trusted project and entries around it whose order
// must survive every rewrite.
const char* kConfig = R"({
  "numStartups": 3,
  "projects": {
    "/work/zeta": {
      "hasTrustDialogAccepted": false
    },
    "/work/app": {
      "allowedTools": [],
      "hasTrustDialogAccepted": true
    },
    "/work/alpha": {
      "hasTrustDialogAccepted": true
    }
  },
  "userID": "x"
})";

TEST(ClaudeTrust, KeysAndSessionNames) {
  struct Case {
    const char* folder;
    const char* key;
    const char* session;
  } cases[] = {
      {"/work/app", "/work/app", "-work-app"},
      {"/work/app///", "/work/app", "-work-app"},
      {"/work/proj_1/", "/work/proj_1", "-work-proj-1"},
      {"/work/Gr\xC3\xB6\xC3\x9F"
       "e",
       "/work/Gr\xC3\xB6\xC3\x9F"
       "e",
       "-work-Gr--e"},
      {"/work/bad\xFFname", "/work/bad\xEF\xBF\xBDname", "-work-bad-name"},
      {"/work/a\\b", "/work/a\\b", "-work-a-b"},
      // Names the CLI itself gave: a character past U+FFFF is two UTF-16
      // units, so two "-"; a name over 200 is cut and told apart by a hash.
      {"/tmp/ct/p\xC3\xA9\xF0\x9F\x98\x80 x", "/tmp/ct/p\xC3\xA9\xF0\x9F\x98\x80 x",
       "-tmp-ct-p----x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claude_project_key(c.folder), c.key) << c.folder;
    EXPECT_EQ(claude_session_name(c.folder), c.session) << c.folder;
  }
  const std::string deep = "/tmp/ct/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  EXPECT_EQ(claude_session_name(deep),
            "-tmp-ct-" + std::string(120, 'd') + "-" + std::string(71, 'e') + "-p81dfs");
  EXPECT_EQ(claude_session_name(deep + "/"), claude_session_name(deep));
}

TEST(ClaudeTrust, UntrustedRootOrForeignFolderLeavesFileAlone) {
  struct Case {
    const char* root;
    bool is_worktree;
  } cases[] = {
      {"/work/zeta", true},   // the project's own entry is not trusted
      {"/work/other", true},  // the project has no entry
      {"/WORK/APP", true},    // another folder on a case-sensitive system
      {"/work/app", false},   // trusted project, but the folder is no worktree of it
  };
  for (const auto& c : cases) {
    TempDir home;
    auto file = home.write(".claude.json", kConfig);
    auto r = trust_worktree(home.path(), c.root, "/data/wt/claude-1",
                            [&](const std::string&, const std::string&) { return c.is_worktree; });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(*r) << c.root;
    EXPECT_EQ(slurp(file), kConfig) << c.root;
    EXPECT_FALSE(fs::exists(home.path() / ".claude.json.quorvallen-bak"));
    EXPECT_FALSE(fs::exists(home.path() / ".claude.json.quorvallen-tmp"));
  }
}

TEST(ClaudeTrust, TrustsOnceKeepsBackupModeAndOrder) {
  TempDir home;
  auto file = home.write(".claude.json", kConfig);
  ::chmod(file.c_str(), 0600);
  int checks = 0;
  auto check = [&](const std::string& root, const std::string& path) {
    ++checks;
    EXPECT_EQ(root, "/work/app/");
    EXPECT_EQ(path, "/data/wt/claude-1/");
    return true;
  };

  auto first = trust_worktree(home.path(), "/work/app/", "/data/wt/claude-1/", check);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  const std::string written = slurp(file);
  json doc = json::parse(written);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["projects"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"/work/zeta", "/work/app", "/work/alpha",
                                            "/data/wt/claude-1"}));
  EXPECT_EQ(
      to_text(doc["projects"]["/data/wt/claude-1"]),
      R"({"allowedTools":[],"mcpContextUris":[],"mcpServers":{},"enabledMcpjsonServers":[],)"
      R"("disabledMcpjsonServers":[],"hasTrustDialogAccepted":true,)"
      R"("hasClaudeMdExternalIncludesApproved":false,"hasClaudeMdExternalIncludesWarningShown":false})");
  EXPECT_EQ(doc.begin().key(), "numStartups");
  EXPECT_NE(written.back(), '\n');
  EXPECT_EQ(written.substr(0, 20), "{\n  \"numStartups\": 3");
  EXPECT_EQ(mode_of(file), 0600u);

  const fs::path backup = home.path() / ".claude.json.quorvallen-bak";
  EXPECT_EQ(slurp(backup), kConfig);
  EXPECT_EQ(mode_of(backup), 0600u);
  EXPECT_FALSE(fs::exists(home.path() / ".claude.json.quorvallen-tmp"));

  auto second = trust_worktree(home.path(), "/work/app/", "/data/wt/claude-1/", check);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(slurp(file), written);
  EXPECT_EQ(checks, 1);

  // A later change leaves the first backup as it was.
  auto third = trust_worktree(home.path(), "/work/app", "/data/wt/claude-2", kAnyWorktree);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(*third);
  EXPECT_EQ(slurp(backup), kConfig);
}

TEST(ClaudeTrust, ReplacesUntrustedWorktreeEntryInPlace) {
  TempDir home;
  auto file = home.write(".claude.json", kConfig);
  auto r = trust_worktree(home.path(), "/work/alpha", "/work/zeta", kAnyWorktree);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  json doc = json::parse(slurp(file));
  EXPECT_EQ(doc["projects"].begin().key(), "/work/zeta");
  EXPECT_EQ(doc["projects"]["/work/zeta"]["hasTrustDialogAccepted"], true);
  EXPECT_EQ(doc["projects"]["/work/zeta"].size(), 8u);
}

TEST(ClaudeTrust, FailuresLeaveFileAlone) {
  struct Case {
    const char* content;  // nullptr: no file
    const char* message;  // nullptr: answered false
  } cases[] = {
      {nullptr, "No such file or directory (os error 2)"},
      {"{\"projects\": {", "~/.claude.json is not valid JSON; left unchanged"},
      {"[1, 2]", nullptr},
      {R"({"projects": []})", nullptr},
      {R"({"projects": {"/work/app": {"hasTrustDialogAccepted": "yes"}}})", nullptr},
  };
  for (const auto& c : cases) {
    TempDir home;
    if (c.content) home.write(".claude.json", c.content);
    auto r = trust_worktree(home.path(), "/work/app", "/data/wt/x-1", kAnyWorktree);
    if (c.message) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.message);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_FALSE(*r);
    }
    if (c.content) {
      EXPECT_EQ(slurp(home.path() / ".claude.json"), c.content);
    }
    EXPECT_FALSE(fs::exists(home.path() / ".claude.json.quorvallen-bak"));
  }
}

TEST(ClaudeTrust, WritesThroughLinkAndNeverThroughStaleTemporary) {
  TempDir home;
  auto target = home.write("dotfiles/claude.json", kConfig);
  fs::create_symlink(target, home.path() / ".claude.json");
  // A temporary name planted as a link must be replaced, not written through.
  auto victim = home.write("victim", "keep");
  fs::create_symlink(victim, home.path() / "dotfiles/claude.json.quorvallen-tmp");

  auto r = trust_worktree(home.path(), "/work/app", "/data/wt/claude-1", kAnyWorktree);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(fs::is_symlink(home.path() / ".claude.json"));
  EXPECT_TRUE(json::parse(slurp(target))["projects"].contains("/data/wt/claude-1"));
  EXPECT_EQ(slurp(home.path() / "dotfiles/claude.json.quorvallen-bak"), kConfig);
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::exists(home.path() / "dotfiles/claude.json.quorvallen-tmp"));
}

TEST(ClaudeTrust, KeepsChangeMadeByAnotherWriterMeanwhile) {
  TempDir home;
  auto file = home.write(".claude.json", R"({"a": 1})");
  int calls = 0;
  auto r =
      update_claude_json(file, [&](const std::string& text) -> Result<std::optional<std::string>> {
        json doc = json::parse(text);
        // The other program saves while this edit is being made.
        if (++calls == 1) home.write(".claude.json", R"({"a": 1, "theirs": true})");
        doc["mine"] = true;
        return to_pretty_text(doc);
      });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(slurp(file), "{\n  \"a\": 1,\n  \"theirs\": true,\n  \"mine\": true\n}");
}

TEST(ClaudeTrust, KeepsAVersionRenamedInJustBeforeTheSwap) {
  TempDir home;
  auto file = home.write(".claude.json", R"({"a": 1})");
  int swaps = 0;
  auto r = update_claude_json(
      file,
      [&](const std::string& text) -> Result<std::optional<std::string>> {
        json doc = json::parse(text);
        doc["mine"] = true;
        return to_pretty_text(doc);
      },
      [&] {
        // The other program renames its new version in after the last look.
        if (++swaps > 1) return;
        auto theirs = home.write("theirs.json", R"({"a": 1, "theirs": true})");
        fs::rename(theirs, file);
      });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(swaps, 2);
  EXPECT_EQ(slurp(file), "{\n  \"a\": 1,\n  \"theirs\": true,\n  \"mine\": true\n}");
}

// Claude Code holds a folder beside its configuration (".claude.json.lock")
// while it reads, edits and renames in its new version: an entry swapped in
// meanwhile would be lost under Claude Code's version. The trust waits for
// that folder to go, and takes it itself while it writes; one left behind by
// a Claude Code that was killed is taken over once it has gone stale.
TEST(ClaudeTrust, TakesTurnsWithClaudeCodeOnItsLock) {
  TempDir home;
  const auto file = home.write(".claude.json", kConfig);
  const fs::path lock = home.path() / ".claude.json.lock";
  ASSERT_TRUE(fs::create_directory(lock));
  std::optional<Result<bool>> trusted;
  std::thread trust([&] {
    trusted = trust_worktree(home.path(), "/work/app", "/data/wt/claude-1", kAnyWorktree);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Claude Code renames in what it made of the text it read under its lock.
  json theirs = json::parse(kConfig);
  theirs["numStartups"] = 4;
  fs::rename(home.write("theirs.json", to_pretty_text(theirs)), file);
  fs::remove(lock);
  trust.join();
  ASSERT_TRUE(trusted->ok()) << trusted->error();
  EXPECT_TRUE(**trusted);
  json now = json::parse(slurp(file));
  EXPECT_EQ(now["numStartups"], 4);
  EXPECT_EQ(now["projects"]["/data/wt/claude-1"]["hasTrustDialogAccepted"], true);
  EXPECT_FALSE(fs::exists(lock)) << "the lock is left behind";

  // A lock whose holder was killed a minute ago.
  ASSERT_TRUE(fs::create_directory(lock));
  const auto minute_ago = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  fs::last_write_time(lock, minute_ago);
  auto again = trust_worktree(home.path(), "/work/app", "/data/wt/claude-2", kAnyWorktree);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(*again);
  EXPECT_FALSE(fs::exists(lock));
}

TEST(ClaudeTrust, KeepsWhatClaudeCodeWritesAsItIs) {
  // A cut emoji's lone surrogate and a key given twice, as Claude Code's
  // own writer leaves them; spacing and number forms stay too.
  const std::string original = R"({
  "tipsHistory": {
    "x": 1,
    "x": 2
  },
  "lastPrompt": "cut \ud83d here",
  "cost": 1.50e0,
  "projects": {
    "/work/app": {
      "hasTrustDialogAccepted": true
    },
    "/work/\ud83d": {}
  }
})";
  TempDir home;
  auto file = home.write(".claude.json", original);
  auto r = trust_worktree(home.path(), "/work/app", "/data/wt/c-1", kAnyWorktree);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  const std::string added = slurp(file);
  const std::string entry =
      R"(,
    "/data/wt/c-1": {
      "allowedTools": [],
      "mcpContextUris": [],
      "mcpServers": {},
      "enabledMcpjsonServers": [],
      "disabledMcpjsonServers": [],
      "hasTrustDialogAccepted": true,
      "hasClaudeMdExternalIncludesApproved": false,
      "hasClaudeMdExternalIncludesWarningShown": false
    })";
  std::string expected = original;
  expected.insert(expected.find("\n  }\n}"), entry);
  EXPECT_EQ(added, expected);

  auto forgot = forget_claude_project(home.path(), "/data/wt/c-1");
  ASSERT_TRUE(forgot.ok()) << forgot.error();
  EXPECT_TRUE(*forgot);
  EXPECT_EQ(slurp(file), original);
}

// A trust ended by SIGKILL in the middle of its write, the backup's or the
// configuration's: Claude Code's configuration is whole and holds all it
// held, the backup is the configuration as it was, and the next trust
// leaves nothing of the cut one beside them.
TEST(ClaudeTrust, ATrustKilledInTheMiddleLosesNothing) {
  // A configuration of someone with many projects: big enough for a write
  // to be caught in the middle.
  json config = json::parse(kConfig);
  for (int i = 0; i < 5'000; ++i)
    config["projects"]["/work/p" + std::to_string(i)] = {{"hasTrustDialogAccepted", true},
                                                         {"lastCost", i}};
  const std::string original = to_pretty_text(config);
  struct Case {
    const char* cut;  // which write the kill falls in
    const char* temporary;
  } cases[] = {{"backup", ".part"}, {"configuration", ".quorvallen-tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut);
    TempDir home;
    const auto file = home.write(".claude.json", original);
    const fs::path backup = home.path() / ".claude.json.quorvallen-bak";
    // Claude Code's lock that a killed trust held is taken over once 10 s
    // old; the test does not wait for them to pass.
    const auto forget_killed_holders_lock = [&] {
      const fs::path lock = home.path() / ".claude.json.lock";
      std::error_code ec;
      fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(1), ec);
    };
    int n = 0;
    ASSERT_TRUE(kill_inside_write(
        home.path(), [&](const std::string& name) { return name.ends_with(c.temporary); },
        [&] {
          forget_killed_holders_lock();
          // Only the first change of the configuration makes the backup.
          if (std::string_view(c.cut) == "backup") fs::remove(backup);
          (void)trust_worktree(home.path(), "/work/app", "/data/wt/a-" + std::to_string(++n),
                               kAnyWorktree);
        }));

    json now = json::parse(slurp(file), nullptr, false);
    ASSERT_TRUE(now.is_object()) << "the configuration is whole";
    for (const auto& [key, value] : config.items()) {
      if (key != "projects") {
        EXPECT_EQ(now[key], value) << key;
      }
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : now["projects"].items()) keys.push_back(key);
    ASSERT_GE(keys.size(), config["projects"].size());
    size_t i = 0;
    for (const auto& [key, value] : config["projects"].items()) {
      EXPECT_EQ(keys[i++], key);
      EXPECT_EQ(now["projects"][key], value) << key;
    }
    // The backup holds the configuration as the first change found it.
    const bool backed_up = fs::exists(backup);
    if (std::string_view(c.cut) == "configuration") {
      EXPECT_EQ(slurp(backup), original) << "the backup is whole";
    } else if (backed_up) {
      EXPECT_TRUE(json::parse(slurp(backup), nullptr, false).is_object()) << "the backup is whole";
    }
    const std::string kept = backed_up ? slurp(backup) : slurp(file);

    forget_killed_holders_lock();
    auto r = trust_worktree(home.path(), "/work/app", "/data/wt/after", kAnyWorktree);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(slurp(backup), kept);
    for (const auto& e : fs::directory_iterator(home.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == ".claude.json" || name == ".claude.json.quorvallen-bak" ||
                  name == ".claude.json.quorvallen-lock")
          << name << " is left beside the configuration";
    }
  }
}

TEST(ClaudeTrust, ForgetDropsOnlyThatEntryInOrder) {
  TempDir home;
  auto file = home.write(".claude.json", kConfig);
  auto r = forget_claude_project(home.path(), "/work/zeta/");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  json doc = json::parse(slurp(file));
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["projects"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"/work/app", "/work/alpha"}));
  EXPECT_EQ(slurp(home.path() / ".claude.json.quorvallen-bak"), kConfig);

  // Nothing to drop, invalid JSON, no file: nothing written.
  const std::string now = slurp(file);
  EXPECT_FALSE(*forget_claude_project(home.path(), "/work/none"));
  EXPECT_EQ(slurp(file), now);
  home.write(".claude.json", "{oops");
  auto bad = forget_claude_project(home.path(), "/work/app");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(slurp(file), "{oops");
  TempDir empty;
  EXPECT_FALSE(*forget_claude_project(empty.path(), "/work/app"));
}

TEST(ClaudeTrust, ResumeNeedsNonEmptyJsonl) {
  struct Case {
    const char* name;
    const char* content;
    bool resumes;
  } cases[] = {
      {"s.jsonl", "{}\n", true}, {"s.jsonl", "", false},     {"s.jsonl.bak", "{}\n", false},
      {".jsonl", "{}\n", false}, {"s.JSONL", "{}\n", false}, {"s.json", "{}\n", false},
  };
  for (const auto& c : cases) {
    TempDir home;
    home.write(std::string(".claude/projects/-work-proj-1/") + c.name, c.content);
    EXPECT_EQ(can_resume(home.path(), "/work/proj_1/"), c.resumes) << c.name;
    EXPECT_FALSE(can_resume(home.path(), "/work/proj_2"));
  }
}

TEST(ClaudeTrust, OnlyWorktreesOfTheProjectCount) {
  GitSandbox sandbox;
  TestRepo project;
  project.write("a.txt", "a\n");
  project.commit_all("first");
  TempDir outside;
  const std::string wt = (outside.path() / "agent-1").string();
  project.git({"worktree", "add", "-q", "-b", "quorv/agent-1", wt});
  fs::create_directories(fs::path(wt) / "sub");
  TestRepo stranger;
  fs::create_symlink(wt, outside.path() / "link-to-wt");

  struct Case {
    std::string path;
    bool is_worktree;
  } cases[] = {
      {wt, true},
      {wt + "/", true},
      {(outside.path() / "link-to-wt").string(), true},
      {wt + "/sub", false},
      {stranger.top(), false},
      {outside.path().string(), false},
      {(outside.path() / "missing").string(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_worktree_of(project.top(), c.path), c.is_worktree) << c.path;

  // The command's path end to end: the project trusted, the worktree added.
  auto file = sandbox.home() / ".claude.json";
  std::ofstream(file)
      << json{{"projects", {{project.top(), {{"hasTrustDialogAccepted", true}}}}}}.dump();
  auto r = trust_worktree(sandbox.home(), project.top(), stranger.top(), is_worktree_of);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(*r);
  r = trust_worktree(sandbox.home(), project.top(), wt, is_worktree_of);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(json::parse(slurp(file))["projects"][wt]["hasTrustDialogAccepted"].get<bool>());
}

}  // namespace
}  // namespace qv
