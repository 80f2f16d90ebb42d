#include "connect/agent_config.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

const std::string kExe = "/opt/q/quorvallen-mcp";
const std::string kTable =
    "[mcp_servers.quorvallen]\ncommand = \"/opt/q/quorvallen-mcp\"\nargs = [\"mcp\"]\n";

TEST(CodexConfig, BeforeAndAfter) {
  struct Case {
    const char* name;
    std::string before;
    bool connect;
    std::string after;
  } cases[] = {
      {"empty file", "", true, kTable},
      {"other tables, comments, the server's table and its sub-table",
       "# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"other\"\n\n"
       "[mcp_servers.quorvallen]\ncommand = \"/old/path\"\n# a note under it\nargs = [\"mcp\"]\n\n"
       "[mcp_servers.quorvallen.env]\nKEY = \"secret\"\n\n[profile]\nname = \"work\"  # trailing\n",
       true,
       "# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"other\"\n\n[profile]\n"
       "name = \"work\"  # trailing\n\n" +
           kTable},
      {"a comment after the header and a quoted spelling are the same table",
       "[mcp_servers.quorvallen] # added by hand\ncommand = \"x\"\n[ mcp_servers . \"quorvallen\" "
       "]\n"
       "args = []\n[mcp_servers.quorvallen_old]\ncommand = \"y\"\r\n",
       true, "[mcp_servers.quorvallen_old]\ncommand = \"y\"\n\n" + kTable},
      {"removing", "a = 1\n\n[mcp_servers.quorvallen]\ncommand = \"x\"\n\n", false, "a = 1\n"},
      {"removing from nothing", "", false, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = edit_codex_config(c.before, c.connect ? std::optional(kExe) : std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.after);
    EXPECT_EQ(codex_names_server(*r), c.connect);
  }
}

TEST(CodexConfig, LinesEndingInCrLfKeepThem) {
  // A configuration kept with Windows line ends (a synced dotfile) is not
  // rewritten with other ones: only the server's table changes.
  const std::string before =
      "# mine\r\nmodel = \"o3\"\r\n\r\n[mcp_servers.other]\r\ncommand = \"npx\"\r\n";
  auto connected = edit_codex_config(before, kExe);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(*connected,
            before +
                "\r\n[mcp_servers.quorvallen]\r\ncommand = \"/opt/q/quorvallen-mcp\"\r\n"
                "args = [\"mcp\"]\r\n");
  auto removed = edit_codex_config(*connected, std::nullopt);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, before);
}

TEST(CodexConfig, LinesInsideMultiLineStringsAreText) {
  // A header-like line inside a multi-line string is part of the string,
  // as Codex reads it: it is neither the server's table nor dropped.
  const std::string kinds[] = {"\"\"\"", "'''"};
  for (const auto& q : kinds) {
    SCOPED_TRACE(q);
    const std::string before = "developer_instructions = " + q +
                               "\nPrefer these servers:\n[mcp_servers.quorvallen]\n"
                               "command = \"not really\"\n" +
                               q + "\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"npx\"\n";
    EXPECT_FALSE(codex_names_server(before));
    auto connected = edit_codex_config(before, kExe);
    ASSERT_TRUE(connected.ok()) << connected.error();
    EXPECT_EQ(*connected, before + "\n" + kTable);
    auto removed = edit_codex_config(*connected, std::nullopt);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, before);
  }
  // A string that opens and closes on one line, and quotes and comments
  // with quote marks in them, open nothing.
  const std::string one_line =
      "a = \"\"\"x\"\"\"\nb = 'it' # don't\nc = \"say \\\"\"\"\" # \"\"\"\n"
      "[mcp_servers.quorvallen]\ncommand = \"old\"\n";
  EXPECT_TRUE(codex_names_server(one_line));
  auto replaced = edit_codex_config(one_line, kExe);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(*replaced,
            "a = \"\"\"x\"\"\"\nb = 'it' # don't\nc = \"say \\\"\"\"\" # \"\"\"\n\n" + kTable);
}

TEST(CodexConfig, ACommentAboveTheNextTableStaysWithIt) {
  // Tables added after ours keep the comments written above them; only
  // what stands between our lines goes.
  const std::string mine =
      "model = \"o3\"\n\n" + kTable +
      "# in ours\nenv_note = 1\n\n# Work profile: keep in step with the laptop\n"
      "# (second line)\n[profiles.work]\nmodel = \"o4\"\n";
  const std::string kept =
      "model = \"o3\"\n\n# Work profile: keep in step with the laptop\n# (second line)\n"
      "[profiles.work]\nmodel = \"o4\"\n";
  auto removed = edit_codex_config(mine, std::nullopt);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, kept);
  auto connected = edit_codex_config(mine, kExe);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(*connected, kept + "\n" + kTable);
}

TEST(CodexConfig, ATableCodexIsToldToSkipIsNotAConnection) {
  // Codex lists such a server as disabled: its agents do not use the map,
  // and connecting again gives a table that is used.
  const std::string off = kTable + "enabled = false  # for now\n";
  EXPECT_FALSE(codex_names_server(off));
  EXPECT_TRUE(codex_names_server(kTable + "enabled = true\n"));
  EXPECT_TRUE(codex_names_server(kTable + "[mcp_servers.quorvallen.env]\nenabled = false\n"));
  auto connected = edit_codex_config(off, kExe);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(*connected, kTable);
  EXPECT_TRUE(codex_names_server(*connected));
}

TEST(CodexConfig, ConnectingTwiceKeepsOneTable) {
  auto once = edit_codex_config("[a]\nb = 1\n", kExe);
  ASSERT_TRUE(once.ok());
  auto twice = edit_codex_config(*once, kExe);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*twice, *once);
}

TEST(CodexConfig, EscapesThePathForABasicString) {
  auto r = edit_codex_config("", std::string("/opt/a\\b\"c\n/q"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      *r, "[mcp_servers.quorvallen]\ncommand = \"/opt/a\\\\b\\\"c\\u000A/q\"\nargs = [\"mcp\"]\n");
}

// The program the status looks for is the one each tool would start: read
// back as written, however the path had to be escaped.
TEST(RegisteredCommand, ReadBackAsTheToolsReadIt) {
  const std::string odd = "/opt/a\\b\"c \u00e9/q";
  auto codex = edit_codex_config("model = \"o3\"\n", odd);
  ASSERT_TRUE(codex.ok());
  EXPECT_EQ(codex_server_command(*codex), odd);
  auto gemini = edit_gemini_settings("{}", odd);
  ASSERT_TRUE(gemini.ok());
  EXPECT_EQ(gemini_server_command(*gemini), odd);
  struct Case {
    const char* text;
    std::optional<std::string> command;
  } codex_cases[] = {
      {"[mcp_servers.quorvallen]\ncommand = '/opt/a\\b' # literal\n", "/opt/a\\b"},
      {"[mcp_servers.quorvallen]\ncommand = \"/x\" # why\nargs = [\"mcp\"]\n", "/x"},
      {"[mcp_servers.quorvallen]\nargs = [\"mcp\"]\n", std::nullopt},
      {"[mcp_servers.quorvallen]\ncommand = [\"/x\"]\n", std::nullopt},
      {"[mcp_servers.other]\ncommand = \"/x\"\n", std::nullopt},
      {"[mcp_servers]\nquorvallen = { command = \"/x\" }\n", std::nullopt},
  };
  for (const Case& c : codex_cases) EXPECT_EQ(codex_server_command(c.text), c.command) << c.text;
  Case gemini_cases[] = {
      {R"({"mcpServers":{"quorvallen":{"command":"/x\u0041"}}})", "/xA"},
      {R"({"mcpServers":{"quorvallen":{"command":3}}})", std::nullopt},
      {R"({"mcpServers":{"quorvallen":null}})", std::nullopt},
      {R"({"mcpServers":{"other":{"command":"/x"}}})", std::nullopt},
  };
  for (const Case& c : gemini_cases) EXPECT_EQ(gemini_server_command(c.text), c.command) << c.text;
}

TEST(CodexConfig, OtherFormsOfTheServerAreRefused) {
  const char* forms[] = {
      "[mcp_servers]\nquorvallen = { command = \"x\", args = [\"mcp\"] }\n",
      "[mcp_servers]\nquorvallen.command = \"x\"\n",
      "mcp_servers.quorvallen.command = \"x\"\n",
      "mcp_servers.\"quorvallen\" = { command = \"x\" }\n",
      "mcp_servers = { other = { command = \"y\" } }\n",
      "[[mcp_servers.quorvallen]]\ncommand = \"x\"\n",
  };
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    for (bool connect : {true, false}) {
      auto r = edit_codex_config(text, connect ? std::optional(kExe) : std::nullopt);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(),
                "~/.codex/config.toml already names the quorvallen server in another form (an "
                "inline table, a dotted key or an array of tables); left unchanged. Remove that "
                "entry and connect again.");
    }
  }
  // Look-alikes elsewhere are not the server.
  auto r = edit_codex_config("[profile]\nmcp_servers = 1\n[x]\nquorvallen = 2\n", kExe);
  ASSERT_TRUE(r.ok()) << r.error();
}

// A header TOML cannot read (a bracket missing, text after it) under the
// server's table would have its table's lines taken for the server's and cut
// out with them: the file is refused as it is, and left as it was.
// Codex reads a file that begins with a byte order mark (as some editors
// save it): the server's table on its first line is the server's table, and
// is replaced, not given a second one that Codex would refuse to load.
TEST(CodexConfig, TheServersTableAfterAByteOrderMarkIsFound) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string text = bom + "[mcp_servers.quorvallen]\ncommand = \"/old\"\n\n[profiles.x]\n";
  EXPECT_TRUE(codex_names_server(text));
  auto connected = edit_codex_config(text, kExe);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(*connected, bom + "[profiles.x]\n\n" + kTable);
  auto removed = edit_codex_config(text, std::nullopt);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, bom + "[profiles.x]\n");
}

TEST(CodexConfig, AHeaderThatCannotBeReadAfterTheServerIsRefused) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"[mcp_servers.quorvallen]\ncommand = \"x\"\n\n[profiles.work\nmodel = \"o3\"\n", 4},
      {"[mcp_servers.quorvallen]\ncommand = \"x\"\n[profiles.work] model = \"o3\"\nkey = 1\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool connect : {true, false}) {
      auto r = edit_codex_config(c.text, connect ? std::optional(kExe) : std::nullopt);
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error(), "~/.codex/config.toml has a table header TOML cannot read on line " +
                               std::to_string(c.line) +
                               "; left unchanged. Correct that line and connect again.");
    }
  }
}

TEST(GeminiSettings, BeforeAndAfter) {
  const std::string entry = R"({"command":"/opt/q/quorvallen-mcp","args":["mcp"],"trust":false})";
  struct Case {
    const char* name;
    const char* before;
    bool connect;
    std::string after;
  } cases[] = {
      {"empty object", "{}", true,
       "{\n  \"mcpServers\": {\n    \"quorvallen\": {\n      \"command\": "
       "\"/opt/q/quorvallen-mcp\",\n      \"args\": [\n        \"mcp\"\n      ],\n      "
       "\"trust\": false\n    }\n  }\n}"},
      {"replaced in its place, other keys and arrays left alone",
       R"({"theme":"dark","mcpServers":{"a":{},"quorvallen":{"command":"old"},"b":{}},"list":[3,1,2]})",
       true,
       R"({"theme":"dark","mcpServers":{"a":{},"quorvallen":)" + entry +
           R"(,"b":{}},"list":[3,1,2]})"},
      {"removed, the others keep their order",
       R"({"mcpServers":{"a":{},"quorvallen":{},"b":{},"c":{}},"z":1})", false,
       R"({"mcpServers":{"a":{},"b":{},"c":{}},"z":1})"},
      {"a string where the servers belong", R"({"mcpServers":"oops"})", true,
       R"({"mcpServers":{"quorvallen":)" + entry + "}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = edit_gemini_settings(c.before, c.connect ? std::optional(kExe) : std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.after);
  }
  for (const char* not_object : {"[1,2]", "3", "null"}) {
    auto r = edit_gemini_settings(not_object, kExe);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "~/.gemini/settings.json is not a JSON object; left unchanged");
  }
}

TEST(GeminiSettings, TheRestOfTheFileKeepsItsBytes) {
  // The user's own layout, number forms, escapes (a lone surrogate as a
  // JavaScript writer leaves it), repeated keys and line ends stay; the
  // entry takes the file's indent. Removing it gives the file back.
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"four spaces, number forms, escapes, an inline object",
       "{\n    \"theme\": \"Dracula\",\n    \"ratio\": 1.50,\n    \"big\": 1E3,\n"
       "    \"name\": \"caf\\u00e9 \\ud83d\",\n    \"theme\": \"Light\",\n    \"mcpServers\": {\n"
       "        \"other\": { \"command\": \"npx\", \"env\": { \"API_KEY\": \"sk-1\" } }\n    "
       "}\n}\n",
       "{\n    \"theme\": \"Dracula\",\n    \"ratio\": 1.50,\n    \"big\": 1E3,\n"
       "    \"name\": \"caf\\u00e9 \\ud83d\",\n    \"theme\": \"Light\",\n    \"mcpServers\": {\n"
       "        \"other\": { \"command\": \"npx\", \"env\": { \"API_KEY\": \"sk-1\" } },\n"
       "        \"quorvallen\": {\n            \"command\": \"/opt/q/quorvallen-mcp\",\n"
       "            \"args\": [\n                \"mcp\"\n            ],\n"
       "            \"trust\": false\n        }\n    }\n}\n"},
      {"Windows line ends", "{\r\n  \"mcpServers\": {\r\n    \"a\": 1\r\n  }\r\n}\r\n",
       "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\r\n    \"quorvallen\": {\r\n      \"command\": "
       "\"/opt/q/quorvallen-mcp\",\r\n      \"args\": [\r\n        \"mcp\"\r\n      ],\r\n      "
       "\"trust\": false\r\n    }\r\n  }\r\n}\r\n"},
      {"servers written on one line, with blanks inside the braces",
       "{\n  \"mcpServers\": { \"other\": { \"command\": \"npx\" } }\n}\n",
       "{\n  \"mcpServers\": { \"other\": { \"command\": \"npx\" }, \"quorvallen\":{"
       "\"command\":\"/opt/q/quorvallen-mcp\",\"args\":[\"mcp\"],\"trust\":false} }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connected = edit_gemini_settings(c.before, kExe);
    ASSERT_TRUE(connected.ok()) << connected.error();
    EXPECT_EQ(*connected, c.after);
    auto removed = edit_gemini_settings(*connected, std::nullopt);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, c.before);
  }
}

}  // namespace
}  // namespace qv
