#include "connect/agent_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests_common.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = "/opt/q/quorvallen-mcp";

// A temporary home with a bin folder standing for PATH; `claude` there is a
// script that keeps its registration in a file beside it.
class AgentHome : public ::testing::Test {
 protected:
  TempDir home;
  fs::path bin = home.path() / "bin";
  fs::path registration = home.path() / "claude-registration";

  AgentTools tools() const {
    AgentTools t;
    t.home = home.path();
    std::string path = bin.string();
    t.find = [path](std::string_view name) { return resolve_command(name, path, std::nullopt); };
    return t;
  }
  void install_claude(const std::string& add_body = "echo \"$@\" > '{reg}'; echo Added") {
    std::string add = add_body;
    for (size_t at; (at = add.find("{reg}")) != std::string::npos;)
      add.replace(at, 5, registration.string());
    std::string reg = registration.string();
    home.write("bin/claude",
               "#!/bin/sh\n"
               "case \"$1 $2\" in\n"
               "  'mcp get') [ -f '" +
                   reg +
                   "' ] && exit 0; echo 'No MCP server' >&2; exit 1;;\n"
                   "  'mcp remove') rm -f '" +
                   reg +
                   "'; exit 0;;\n"
                   "  'mcp add') " +
                   add +
                   ";;\n"
                   "esac\n");
    fs::permissions(bin / "claude", fs::perms::owner_all);
  }
};

TEST_F(AgentHome, StatusWithOnlyOneToolPresent) {
  fs::create_directories(home.path() / ".codex");  // Codex's folder, no program anywhere
  auto links = mcp_status(tools());
  json answer = json::array();
  for (const auto& l : links) answer.push_back(to_json(l));
  EXPECT_EQ(to_text(answer),
            R"([{"id":"claude","name":"Claude Code","installed":false,"connected":false,)"
            R"x("detail":"Registered for all projects (user scope)"},)x"
            R"({"id":"codex","name":"Codex","installed":true,"connected":false,)"
            R"("detail":"~/.codex/config.toml"},)"
            R"({"id":"gemini","name":"Gemini CLI","installed":false,"connected":false,)"
            R"("detail":"~/.gemini/settings.json"}])");
}

TEST_F(AgentHome, ClaudeRegistersThroughItsCommandLine) {
  install_claude();
  ASSERT_TRUE(mcp_connect(tools(), "claude", true, kProgram).ok());
  EXPECT_EQ(slurp(registration), "mcp add -s user quorvallen -- /opt/q/quorvallen-mcp mcp\n");
  auto links = mcp_status(tools());
  EXPECT_TRUE(links[0].installed);
  EXPECT_TRUE(links[0].connected);

  ASSERT_TRUE(mcp_connect(tools(), "claude", false, kProgram).ok());
  EXPECT_FALSE(fs::exists(registration));
  EXPECT_FALSE(mcp_status(tools())[0].connected);
}

TEST_F(AgentHome, ClaudeFailures) {
  // Not installed: connecting says so, disconnecting is quiet.
  auto missing = mcp_connect(tools(), "claude", true, kProgram);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "claude is not installed");
  EXPECT_TRUE(mcp_connect(tools(), "claude", false, kProgram).ok());

  install_claude("echo 'Invalid scope' >&2; exit 1");
  auto refused = mcp_connect(tools(), "claude", true, kProgram);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid scope");

  // A command line that never answers is given up on, and counts as not
  // connected.
  home.write("bin/claude", "#!/bin/sh\nsleep 30\n");
  AgentTools quick = tools();
  quick.claude_deadline = std::chrono::milliseconds(300);
  auto hung = mcp_connect(quick, "claude", true, kProgram);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "claude did not answer within 1 second");
  EXPECT_FALSE(mcp_status(quick)[0].connected);
}

TEST_F(AgentHome, CodexFileKeepsModeAndFirstBackup) {
  const fs::path file = home.path() / ".codex" / "config.toml";
  // A new file may come to hold keys: private, in a private folder.
  ASSERT_TRUE(mcp_connect(tools(), "codex", true, kProgram).ok());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(file.string() + ".quorvallen-bak")) << "nothing to back up";
  EXPECT_TRUE(mcp_status(tools())[1].connected);

  const std::string original = "model = \"o3\"\n";
  home.write(".codex/config.toml", original);
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(mcp_connect(tools(), "codex", true, kProgram).ok());
  ASSERT_TRUE(mcp_connect(tools(), "codex", false, kProgram).ok());
  ASSERT_TRUE(mcp_connect(tools(), "codex", true, "/other/program").ok());
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(slurp(file.string() + ".quorvallen-bak"), original) << "the first backup is kept";
  EXPECT_EQ(mode_of(file.string() + ".quorvallen-bak"), 0640u);
  EXPECT_EQ(slurp(file),
            "model = \"o3\"\n\n[mcp_servers.quorvallen]\ncommand = \"/other/program\"\nargs = "
            "[\"mcp\"]\n");
  EXPECT_EQ(entry_count(file.parent_path()), 2u) << "no temporary file is left behind";
}

TEST_F(AgentHome, LinkedConfigurationIsEditedAtItsTarget) {
  auto target = home.write("dotfiles/gemini.json", "{\"theme\": \"dark\"}");
  fs::create_directories(home.path() / ".gemini");
  fs::create_symlink(target, home.path() / ".gemini" / "settings.json");
  ASSERT_TRUE(mcp_connect(tools(), "gemini", true, kProgram).ok());
  EXPECT_TRUE(fs::is_symlink(home.path() / ".gemini" / "settings.json"));
  EXPECT_EQ(slurp(target),
            R"({"theme": "dark","mcpServers":{"quorvallen":{"command":"/opt/q/quorvallen-mcp",)"
            R"("args":["mcp"],"trust":false}}})");
  EXPECT_TRUE(mcp_status(tools())[2].connected);
  EXPECT_TRUE(mcp_status(tools())[2].installed);
}

TEST_F(AgentHome, UnreadableOrUnparsableFilesAreLeftAlone) {
  struct Case {
    const char* agent;
    const char* file;
    const char* content;  // nullptr: a folder stands there
    const char* message;
  } cases[] = {
      {"gemini", ".gemini/settings.json", "{\n  // comments\n  \"a\": 1\n}",
       "~/.gemini/settings.json is not valid JSON (syntax error while parsing object key - invalid "
       "literal; last read: '{<U+000A>  /'; expected string literal at line 2 column 3); left "
       "unchanged"},
      {"gemini", ".gemini/settings.json", "[1, 2]",
       "~/.gemini/settings.json is not a JSON object; left unchanged"},
      {"codex", ".codex/config.toml", "model = \"caf\xe9\"\n",
       "~/.codex/config.toml is not UTF-8 text; left unchanged"},
      {"codex", ".codex/config.toml", nullptr,
       "~/.codex/config.toml could not be read: Is a directory (os error 21); left unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir h;
    AgentTools t = tools();
    t.home = h.path();
    if (c.content)
      h.write(c.file, c.content);
    else
      fs::create_directories(h.path() / c.file);
    auto r = mcp_connect(t, c.agent, true, kProgram);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    if (c.content) {
      EXPECT_EQ(slurp(h.path() / c.file), c.content);
    }
    EXPECT_EQ(entry_count((h.path() / c.file).parent_path()), 1u) << "no backup, no temporary file";
  }
  auto unknown = mcp_connect(tools(), "aider", true, kProgram);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown agent aider");
}

TEST(RegisteredProgram, TheCopyWhenItIsAFileElseTheRunningExecutable) {
  TempDir dir;
  auto copy = dir.write("bin/quorvallen-mcp", "binary");
  EXPECT_EQ(*registered_program(copy), copy.string());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(*registered_program(dir.path() / "missing"), self);
  EXPECT_EQ(*registered_program(dir.path() / "bin"), self) << "a folder is not the copy";
}

}  // namespace
}  // namespace qv
