/*
 * Drives connecting, disconnecting and status for the three agents against real files in throwaway
 * home folders, with a shell script standing in for the `claude` program. A typical test prepares
 * a home, calls mcp_connect through the fixture's tools, then checks both the files left on disk
 * and what mcp_status makes of them. Error texts are compared word for word, and folder entries
 * are counted so that a stray backup or temporary file shows up. One test forks a child and kills
 * it in the middle of a write; the last two cover how the program to register is chosen.
 */
#include "connect/agent_link.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "tests_common.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Connecting does not check that the program exists, so this path serves where only the
// registration matters. Tests that expect codex or gemini to be shown as connected use the
// fixture's `program` instead, which is really there.
const std::string kProgram = "/opt/q/quorvallen-mcp";

// A temporary home with a bin folder standing for PATH; `claude` there is a
// script that keeps its registration in a file beside it.
class AgentHome : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers of the members below build their paths from it,
  // and members are initialized in the order of declaration.
  TempDir home;
  fs::path bin = home.path() / "bin";
  fs::path registration = home.path() / "claude-registration";
  // A registered program that is there: a registration counts as connected
  // only while the program it starts can be run.
  std::string program = [this] {
    auto p = home.write("opt/quorvallen-mcp", "#!/bin/sh\n");
    // The execute permission is needed: registered_program_runs asks access() for X_OK, and a
    // plain file would leave the agent shown as not connected.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }();

  AgentTools tools() const {
    AgentTools t;
    t.home = home.path();
    // The lambda below holds its own copy of this string, so the returned tools do not depend on a
    // local of this function or on the fixture.
    std::string path = bin.string();
    t.find = [path](std::string_view name) { return resolve_command(name, path, std::nullopt); };
    return t;
  }
  // `add_body` is the shell code run for `mcp add`, with {reg} standing for the registration file.
  // The default body records its whole argument list there, so a test can compare the exact
  // command line. `mcp get` succeeds while that file exists, and `mcp remove` deletes it.
  void install_claude(const std::string& add_body = "echo \"$@\" > '{reg}'; echo Added") {
    std::string add = add_body;
    // Replaces each {reg}, five characters long, by the path. The search starts from the front
    // again each time, so the loop ends only because the path does not itself contain {reg}.
    for (size_t at; (at = add.find("{reg}")) != std::string::npos;)
      add.replace(at, 5, registration.string());
    std::string reg = registration.string();
    // `rm -f` succeeds on a missing file too, as happens on a first connect, which runs `mcp
    // remove` before `mcp add`. `mcp get` prints nothing on success, so there is no "Command:"
    // line from which status could judge the program.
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
  // The folder alone makes Codex count as installed; without a config.toml in it there is nothing
  // to be connected by.
  fs::create_directories(home.path() / ".codex");  // Codex's folder, no program anywhere
  auto links = mcp_status(tools());
  json answer = json::array();
  for (const auto& l : links) answer.push_back(to_json(l));
  // Comparing the whole text also pins the order of the agents and of the keys within each.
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
  // Connected although nothing need exist at kProgram: with no "Command:" line in the output,
  // claude_command gives no program, and registered_program_runs lets that pass.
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
  // Disconnecting ignores the outcome of `mcp remove`, so the same "not installed" failure is
  // dropped here.
  EXPECT_TRUE(mcp_connect(tools(), "claude", false, kProgram).ok());

  // Only the `add` branch fails; the removal before it still succeeds. The message comes from
  // standard error, which run_claude_cli joins to standard output and trims, so the newline from
  // echo is gone.
  install_claude("echo 'Invalid scope' >&2; exit 1");
  auto refused = mcp_connect(tools(), "claude", true, kProgram);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid scope");

  // A command line that never answers is given up on, and counts as not
  // connected.
  home.write("bin/claude", "#!/bin/sh\nsleep 30\n");
  AgentTools quick = tools();
  // The message rounds up to whole seconds: (300 + 999) / 1000 = 1, hence "1 second" in the
  // singular. The connect waits out this deadline twice, once for the removal and once for the
  // add.
  quick.claude_deadline = std::chrono::milliseconds(300);
  auto hung = mcp_connect(quick, "claude", true, kProgram);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "claude did not answer within 1 second");
  EXPECT_FALSE(mcp_status(quick)[0].connected);
}

TEST_F(AgentHome, CodexFileKeepsModeAndFirstBackup) {
  const fs::path file = home.path() / ".codex" / "config.toml";
  // A new file may come to hold keys: private, in a private folder.
  ASSERT_TRUE(mcp_connect(tools(), "codex", true, program).ok());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(file.string() + ".quorvallen-bak")) << "nothing to back up";
  EXPECT_TRUE(mcp_status(tools())[1].connected);

  const std::string original = "model = \"o3\"\n";
  // Puts a user's own file in place of the one just created. The three edits that follow start
  // from it, and only the first of them may write the backup.
  home.write(".codex/config.toml", original);
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(mcp_connect(tools(), "codex", true, kProgram).ok());
  ASSERT_TRUE(mcp_connect(tools(), "codex", false, kProgram).ok());
  ASSERT_TRUE(mcp_connect(tools(), "codex", true, "/other/program").ok());
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(slurp(file.string() + ".quorvallen-bak"), original) << "the first backup is kept";
  EXPECT_EQ(mode_of(file.string() + ".quorvallen-bak"), 0640u);
  // The last connect leaves a single server table holding its own program, with the user's line
  // untouched above it.
  EXPECT_EQ(slurp(file),
            "model = \"o3\"\n\n[mcp_servers.quorvallen]\ncommand = \"/other/program\"\nargs = "
            "[\"mcp\"]\n");
  // The two entries are config.toml and its backup.
  EXPECT_EQ(entry_count(file.parent_path()), 2u) << "no temporary file is left behind";
}

TEST_F(AgentHome, LinkedConfigurationIsEditedAtItsTarget) {
  auto target = home.write("dotfiles/gemini.json", "{\"theme\": \"dark\"}");
  fs::create_directories(home.path() / ".gemini");
  fs::create_symlink(target, home.path() / ".gemini" / "settings.json");
  ASSERT_TRUE(mcp_connect(tools(), "gemini", true, program).ok());
  // Renaming the new text over the link itself would turn it into a plain file and leave the one
  // in dotfiles stale; update_tool_file resolves the link first to prevent that.
  EXPECT_TRUE(fs::is_symlink(home.path() / ".gemini" / "settings.json"));
  // The space after "theme": is kept while the added part is compact, which shows that the user's
  // text is edited in place and not printed anew from parsed values.
  EXPECT_EQ(slurp(target), R"({"theme": "dark","mcpServers":{"quorvallen":{"command":")" + program +
                               R"(","args":["mcp"],"trust":false}}})");
  EXPECT_TRUE(mcp_status(tools())[2].connected);
  // No gemini program is put in bin; the .gemini folder is enough to count as installed.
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
       "literal; expected string literal at line 2 column 3); left unchanged"},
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
    // A fresh home for each case keeps the entry count below exact, while programs are still
    // looked up in the fixture's bin.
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
    // The one entry is the file or folder set up above. A parse failure comes out of the edit,
    // which runs before the backup is written, so not even a backup appears.
    EXPECT_EQ(entry_count((h.path() / c.file).parent_path()), 1u) << "no backup, no temporary file";
  }
  auto unknown = mcp_connect(tools(), "aider", true, kProgram);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown agent aider");
}

TEST_F(AgentHome, ReadOnlyFilesAreLeftAlone) {
  // The user made the file read-only (often a managed dotfile): it is not
  // replaced behind its back, also when it is reached through a link.
  struct Case {
    const char* agent;
    const char* file;
    const char* content;
    // When set, the content lives in dotfiles/managed and `file` is a symbolic link to it.
    bool linked;
    const char* message;
  } cases[] = {
      {"codex", ".codex/config.toml", "model = \"o3\"\n", false,
       "~/.codex/config.toml is read-only; left unchanged"},
      {"gemini", ".gemini/settings.json", "{\"theme\": \"dark\"}", true,
       "~/.gemini/settings.json is read-only; left unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    TempDir h;
    AgentTools t = tools();
    t.home = h.path();
    const fs::path file = h.path() / c.file;
    // The file that holds the content: `file` itself, or the link's target. The mode is set and
    // checked on this one.
    fs::path real = file;
    if (c.linked) {
      real = h.write("dotfiles/managed", c.content);
      fs::create_directories(file.parent_path());
      fs::create_symlink(real, file);
    } else {
      h.write(c.file, c.content);
    }
    ::chmod(real.c_str(), 0444);
    // A disconnect is refused as well, although there is no server to remove: the permission check
    // comes before the edit is tried. It looks at the mode bits besides asking access(), so 0444
    // is refused even for root, whom access() would let write.
    for (bool connect : {true, false}) {
      auto r = mcp_connect(t, c.agent, connect, kProgram);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_EQ(slurp(real), c.content);
    EXPECT_EQ(mode_of(real), 0444u);
    // A backup or temporary file would be made beside the target, so for the linked case it is the
    // dotfiles folder that is counted.
    EXPECT_EQ(entry_count(real.parent_path()), 1u) << "no backup, no temporary file";
  }
}

TEST_F(AgentHome, AMalformedFileIsNotQuotedBack) {
  // The settings hold keys: the message says where the fault is, never
  // what the file holds there.
  const std::string secret = "AIzaSy-secret-123";
  // Three faults, each placed next to the key: a raw newline inside its string, a comment after
  // it, and the value without quotes.
  const std::string texts[] = {
      "{\"security\": {\"auth\": {\"apiKey\": \"" + secret + "\n\"}}}",
      "{\"apiKey\": \"" + secret + "\" // mine\n}",
      "{\"apiKey\": " + secret + "}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    TempDir h;
    AgentTools t = tools();
    t.home = h.path();
    h.write(".gemini/settings.json", text);
    auto r = mcp_connect(t, "gemini", true, kProgram);
    ASSERT_FALSE(r.ok());
    // Looks for a piece from the middle of the value, so a message quoting only a part around it
    // is caught too.
    EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
    // rfind with position 0 tests only the start of the message, since the reason in the brackets
    // differs from text to text.
    EXPECT_EQ(r.error().rfind("~/.gemini/settings.json is not valid JSON (", 0), 0u) << r.error();
    EXPECT_EQ(slurp(h.path() / ".gemini/settings.json"), text);
  }
}

// A connect ended by SIGKILL while the new text is half written: the
// user's file is still whole and as it was, and so is any backup made.
TEST_F(AgentHome, KilledWhileWritingLosesNothing) {
  struct Case {
    const char* agent;
    const char* file;
    std::string original;
  };
  // Big enough for the write to be caught in the middle.
  std::string toml = "# keys\nmodel = \"o3\"\n";
  std::string json_text = "{\n  \"theme\": \"dark\",\n  \"notes\": [\n";
  // Each text grows to between 4 and 5 MB.
  for (int i = 0; i < 150'000; ++i) {
    toml += "# line " + std::to_string(i) + " of a long comment\n";
    json_text += "    \"note " + std::to_string(i) + " of a long list\",\n";
  }
  // The closing element has no comma after it, which keeps the list valid JSON; otherwise the edit
  // would be refused before anything is written.
  json_text += "    \"end\"\n  ]\n}\n";
  const Case cases[] = {{"codex", ".codex/config.toml", toml},
                        {"gemini", ".gemini/settings.json", json_text}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    bool caught_in_the_middle = false;
    // Whether the kill falls inside the write is a matter of timing, so up to 20 fresh homes are
    // tried until one attempt hits it.
    for (int attempt = 0; attempt < 20 && !caught_in_the_middle; ++attempt) {
      TempDir h;
      const fs::path file = h.write(c.file, c.original);
      AgentTools t = tools();
      t.home = h.path();
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child leaves through _exit, which skips destructors: a normal return would carry on
      // with the test in a second process and delete the temporary folders the parent still uses.
      if (child == 0) {
        (void)mcp_connect(t, c.agent, true, kProgram);
        ::_exit(0);
      }
      // Wait for the new text to be partly on disk beside the file.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Polls without sleeping, as the moment sought is short. It ends on seeing a partial file,
      // on the child finishing first, or after ten seconds.
      while (!caught_in_the_middle && std::chrono::steady_clock::now() < give_up) {
        int done = 0;
        // WNOHANG returns at once while the child still runs. When the child has ended, this call
        // has reaped it, and -1 records that there is no process left to kill or wait for.
        if (::waitpid(child, &done, WNOHANG) == child) {
          child = -1;
          break;
        }
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(file.parent_path(), ec)) {
          const std::string name = e.path().filename().string();
          if (name.find(".tmp") == std::string::npos) continue;
          // The file may be renamed or removed between the listing and this call; the error code
          // turns that into a skipped entry instead of an exception.
          auto size = fs::file_size(e.path(), ec);
          // Connecting only adds to these texts, so the finished file is longer than the original,
          // and a smaller non-empty one is still being written.
          if (!ec && size > 0 && size < c.original.size()) caught_in_the_middle = true;
        }
      }
      // The guard matters: after the child was reaped above, kill(-1) would signal every process
      // this user may signal.
      if (child > 0) {
        ::kill(child, SIGKILL);
        int status = 0;
        // A blocking wait, so that the child is surely gone and can change nothing more before the
        // files are read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
      }
      const std::string now = slurp(file);
      if (caught_in_the_middle) {
        EXPECT_EQ(now, c.original) << "the file is as it was";
      } else {
        // Without a hit the child may have finished or not, so the old and the new text are both
        // right; a mixture or a cut-off file is not.
        EXPECT_TRUE(now == c.original || now.find("quorvallen-mcp") != std::string::npos);
      }
      const fs::path backup = file.string() + ".quorvallen-bak";
      // The backup is written before the new text, so the kill may leave one behind, but it need
      // not exist in every attempt.
      if (fs::exists(backup)) {
        EXPECT_EQ(slurp(backup), c.original) << "a backup is whole";
      }
      // The next connect completes over whatever the kill left.
      ASSERT_TRUE(mcp_connect(t, c.agent, true, kProgram).ok());
      const std::string after = slurp(file);
      // Only the head is compared, because the server's entry is added further on.
      EXPECT_EQ(after.substr(0, 30), c.original.substr(0, 30));
      EXPECT_NE(after.find("quorvallen-mcp"), std::string::npos);
      std::error_code ec;
      // A temporary file left by the killed child must also be gone once a later connect has
      // completed.
      for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path() << " is left beside the file";
    }
    // Fails when no attempt hit the write, since the checks above would then have passed without
    // testing an interrupted one.
    EXPECT_TRUE(caught_in_the_middle) << "the kill never fell inside the write";
  }
}

// An agent whose registration starts a program that is gone (the agents'
// copy removed, the executable it fell back on moved away) runs without the
// server, and is shown so; the tools' own output and files tell the program.
TEST_F(AgentHome, ARegistrationWhoseProgramIsGoneIsNotConnected) {
  const std::string plain = home.write("opt/plain", "text\n").string();
  const std::string gone = (home.path() / "gone" / "quorvallen-mcp").string();
  // The cases are an executable file, a missing path, a file without execute permission, a folder,
  // and a bare name. The folder is why a regular file is required besides X_OK, which folders
  // usually pass. The bare name counts as connected because only full paths are checked.
  struct Case {
    std::string program;
    bool connected;
  } cases[] = {{program, true},
               {gone, false},
               {plain, false},
               {(home.path() / "opt").string(), false},
               {"quorvallen-mcp", true}};
  // `claude mcp get` prints the program as Claude Code does.
  const std::string reg = registration.string();
  // Stores just the program: in `mcp add -s user quorvallen -- PROGRAM mcp` it is the seventh
  // argument. `mcp get` prints it back on an indented "Command:" line, which claude_command trims
  // and reads.
  home.write("bin/claude",
             "#!/bin/sh\n"
             "case \"$1 $2\" in\n"
             "  'mcp get') [ -f '" +
                 reg +
                 "' ] || exit 1; printf 'quorvallen:\\n  Scope: User config\\n  Type: stdio\\n"
                 "  Command: %s\\n  Args: mcp\\n' \"$(cat '" +
                 reg +
                 "')\";;\n"
                 "  'mcp remove') rm -f '" +
                 reg +
                 "';;\n"
                 "  'mcp add') echo \"$7\" > '" +
                 reg +
                 "';;\n"
                 "esac\n");
  fs::permissions(bin / "claude", fs::perms::owner_all);
  // Each round connects over the registration of the round before, so a program left from an
  // earlier case would show as a wrong state.
  for (const Case& c : cases) {
    for (const char* agent : {"claude", "codex", "gemini"})
      ASSERT_TRUE(mcp_connect(tools(), agent, true, c.program).ok()) << agent;
    for (const auto& l : mcp_status(tools()))
      EXPECT_EQ(l.connected, c.connected) << l.id << " " << c.program;
  }
}

TEST(RegisteredProgram, TheCopyWhenItIsAFileElseTheRunningExecutable) {
  TempDir dir;
  auto copy = dir.write("bin/quorvallen-mcp", "binary");
  EXPECT_EQ(*registered_program(copy), copy.string());
  // With no regular file at `copy`, the default `self` link is read, which here leads to the
  // test's own executable.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(*registered_program(dir.path() / "missing"), self);
  EXPECT_EQ(*registered_program(dir.path() / "bin"), self) << "a folder is not the copy";
}

// An executable replaced or removed while the application runs, as the
// system names it then: the one now at its path, or a failure, never a path
// with " (deleted)" that no agent can start.
TEST(RegisteredProgram, AnExecutableReplacedSinceTheStart) {
  TempDir dir;
  const fs::path copy = dir.path() / "bin" / "quorvallen-mcp";
  const std::string app = (dir.path() / "app").string();
  // A link's text can be read without its target existing, so this one imitates what
  // /proc/self/exe shows after the executable is replaced or removed. No file is written at
  // `copy`, which forces the lookup through `self`.
  fs::create_symlink(app + " (deleted)", dir.path() / "self");
  auto removed = registered_program(copy, dir.path() / "self");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "The application's executable is no longer at " + app +
                                 "; start the application again to connect");
  dir.write("app", "new version");
  // The suffix is cut off and a regular file is found at the remaining path, so that path is
  // returned.
  EXPECT_EQ(*registered_program(copy, dir.path() / "self"), app);
  // A link without the suffix is returned as it reads.
  fs::create_symlink(app, dir.path() / "self-now");
  EXPECT_EQ(*registered_program(copy, dir.path() / "self-now"), app);
}

}  // namespace
}  // namespace qv
