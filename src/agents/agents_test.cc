/*
 * Checks the agent and shell catalogues against temporary folders, so the results do not depend on
 * what the machine has installed. A finder bound to one search folder goes into detect_agents and
 * detect_shells, and the tests read the JSON that comes back. One test fills the folder with small
 * scripts, the other leaves it empty.
 */
#include "agents/agents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "envpath/envpath.h"
#include "tests_common.h"

namespace qv {
namespace {

// The finder keeps its own copy of `search` and resolves at each call, so files may be added after
// it is made.
CommandFinder finder_over(const std::string& search) {
  return
      [search](std::string_view program) { return resolve_command(program, search, std::nullopt); };
}

TEST(Agents, ReportsEveryAgentWithWhatResolved) {
  TempDir dir;
  for (const char* name : {"codex", "claude", "bash", "zsh", "fish"}) {
    auto p = dir.write(std::string("bin/") + name, "#!/bin/sh\n");
    // claude is present but not executable, so not installed.
    ::chmod(p.c_str(), std::string(name) == "claude" ? 0644 : 0755);
  }
  const std::string bin = (dir.path() / "bin").string();
  json agents = detect_agents(finder_over(bin));
  ASSERT_EQ(agents.size(), 7u);
  // The whole text is compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(
      to_text(agents[1]),
      R"({"id":"codex","name":"Codex","command":"codex","monogram":"CX","installed":true,"path":")" +
          bin + R"(/codex","install":"npm install -g @openai/codex"})");
  EXPECT_EQ(
      to_text(agents[6]),
      R"({"id":"aider","name":"Aider","command":"aider","monogram":"AD","installed":false,"path":null,"install":null})");
  std::vector<std::string> ids, installed, with_install;
  for (const json& a : agents) {
    ids.push_back(a["id"]);
    if (a["installed"]) installed.push_back(a["id"]);
    if (!a["install"].is_null()) with_install.push_back(a["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "gemini", "opencode", "kimi",
                                           "hermes", "aider"}));
  EXPECT_EQ(installed, (std::vector<std::string>{"codex"}));
  // An install line does not depend on what was found: claude has one although its file cannot
  // run.
  EXPECT_EQ(with_install, (std::vector<std::string>{"claude", "codex", "gemini", "opencode"}));

  // Shells: only those present, in catalogue order, named by their label.
  EXPECT_EQ(to_text(detect_shells(finder_over(bin))),
            R"([{"name":"Bash","path":")" + bin + R"(/bash"},{"name":"Zsh","path":")" + bin +
                R"(/zsh"},{"name":"Fish","path":")" + bin + R"(/fish"}])");
}

TEST(Agents, NothingInstalled) {
  TempDir dir;
  json agents = detect_agents(finder_over(dir.path().string()));
  ASSERT_EQ(agents.size(), 7u);
  for (const json& a : agents) {
    EXPECT_FALSE(a["installed"].get<bool>());
    EXPECT_TRUE(a["path"].is_null());
    // Every monogram is two upper-case letters.
    std::string m = a["monogram"];
    EXPECT_TRUE(m.size() == 2 && std::isupper(m[0]) && std::isupper(m[1])) << m;
  }
  // Absent shells are left out, while absent agents stay listed with a null path; hence an empty
  // array here but seven records above.
  EXPECT_EQ(detect_shells(finder_over(dir.path().string())), json::array());
}

}  // namespace
}  // namespace qv
