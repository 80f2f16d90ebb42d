// The MCP server mode of the real executable, from outside: a whole
// conversation on standard input, the replies on standard output, exit 0 at
// the end of input, and nothing of the desktop touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "proc/process.h"
#include "tests_common.h"

namespace qv {
namespace {

// Runs the executable named by QV_TEST_EXE as a child process and checks its standard output and
// exit code. A test writes its whole input beforehand, run_server hands it over and collects the
// result, and lines_of cuts the output into one string per reply, so replies are matched by
// position. Each test must look for QV_TEST_EXE and skip without it before it calls run_server,
// which uses the variable unchecked.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feed and still yields a last line that lacks one: "a\nb" and "a\nb\n"
  // both give two lines, and empty text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the server once with `root` as its project and `data` as its application data folder. A run
// that could not be carried out is recorded as a test failure here, yet the caller goes on, so its
// own checks may fail as well.
proc::Output run_server(const TempDir& data, const std::string& root, const std::string& input) {
  proc::Spec spec;
  spec.program = std::getenv("QV_TEST_EXE");
  spec.args = {"mcp", "--root", root};
  spec.use_enriched_path = false;
  // The transcript test later looks for the usage file under this same folder, so the two must
  // stay in step.
  spec.env_set = {{"APPDATA", data.path().string()}};
  spec.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  spec.stdin_data = input;
  spec.deadline = std::chrono::seconds(120);
  auto r = proc::run(spec);
  EXPECT_TRUE(r.ok());
  // An empty Output stands in for a failed run, because `r` holds no value to dereference then.
  return r.ok() ? *r : proc::Output{};
}

// The catalogue exactly as an agent receives it.
constexpr const char* kToolsListReply =
    R"j({"jsonrpc":"2.0","id":"list","result":{"tools":[)j"
    R"j({"name":"overview","description":"Project map in a few hundred tokens: modules, entry points, most-depended-on files, packages and health. Call this first instead of listing directories or reading READMEs.","inputSchema":{"type":"object","properties":{}}},)j"
    R"j({"name":"search","description":"Find functions, classes, components or files by name. Returns path:line and signature, not file contents.","inputSchema":{"type":"object","properties":{"query":{"type":"string"},"limit":{"type":"integer","minimum":1,"maximum":80}},"required":["query"]}},)j"
    R"j({"name":"outline","description":"A file's API without its body: every function/class/method with line range and signature, its imports, who uses it, and known problems. Much cheaper than reading the file.","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"File path relative to the project (a unique file name also works)"}},"required":["path"]}},)j"
    R"j({"name":"read_symbol","description":"Source of one function, class or method (e.g. `createSession` or `SessionStore.get`) with line numbers, including its doc comment. Use instead of reading the whole file.","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"File path relative to the project (a unique file name also works)"},"name":{"type":"string"}},"required":["path","name"]}},)j"
    R"j({"name":"read_lines","description":"A specific line range of a file (max 400 lines), with line numbers.","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"File path relative to the project (a unique file name also works)"},"start":{"type":"integer"},"end":{"type":"integer"}},"required":["path","start","end"]}},)j"
    R"j({"name":"problems","description":"Everything currently broken or at risk: missing imports, type errors, failing tests and runtime errors seen in terminals, with file and line.","inputSchema":{"type":"object","properties":{}}},)j"
    R"j({"name":"impact","description":"What depends on a file (direct and indirect) and which tests cover it. Use before changing shared code.","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"File path relative to the project (a unique file name also works)"}},"required":["path"]}},)j"
    R"j({"name":"context","description":"Everything needed to work on one file: its outline plus a one-line API summary of each neighbour it imports or is used by.","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"File path relative to the project (a unique file name also works)"}},"required":["path"]}},)j"
    R"j({"name":"changes","description":"Uncommitted work: changed files with +/− counts and the functions or classes each change touches. Pass `path` for that file's diff hunks. Use instead of git status / git diff.","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"File path relative to the project (a unique file name also works)"}}}},)j"
    R"j({"name":"check","description":"Run the project's type checkers (tsc, cargo check) and optionally tests, returning only errors and warnings with file:line. Use instead of running tsc/cargo/pytest in a shell. Results also feed `problems` and `outline`.","inputSchema":{"type":"object","properties":{"tests":{"type":"boolean","description":"Also run the test suite (slower)"}}}})j"
    R"j(]}})j";

// Eight messages go in and six replies come out: the two notifications get none, even the one that
// carries an id.
TEST(McpTranscript, AnswersAConversationAndEndsWithItsInput) {
  if (!std::getenv("QV_TEST_EXE")) GTEST_SKIP() << "QV_TEST_EXE is not set (run through ctest)";
  TempDir data, project;
  project.write("src/a.ts", "export function a() {}\n");
  std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
      "\n"
      R"j({"jsonrpc":"2.0","id":"list","method":"tools/list"})j"
      "\n"
      "this is not json\n"
      R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"notifications/progress"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})";  // no line feed before the end
  proc::Output out = run_server(data, project.path().string(), input);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  std::vector<std::string> lines = lines_of(out.out);
  // ASSERT rather than EXPECT: the checks below index up to lines[5], which a shorter vector does
  // not have.
  ASSERT_EQ(lines.size(), 6u) << out.out;
  // Only chosen fields of the handshake are compared, so others may change without breaking this
  // test. An id of 0 is a real id and must come back.
  json first = json::parse(lines[0]);
  EXPECT_EQ(first["id"], 0);
  EXPECT_EQ(first["result"]["protocolVersion"], "2025-03-26");
  // The second initialize names no protocol version, so the server answers with its own default
  // instead of echoing one.
  EXPECT_EQ(json::parse(lines[1])["result"]["protocolVersion"], "2025-06-18");
  // Compared as text, so key order and spacing count too: any change to a tool's name, description
  // or schema needs the same change in kToolsListReply.
  EXPECT_EQ(lines[2], kToolsListReply);
  // The id is null because none could be read from the broken line. The replies after it show that
  // the server carries on with the next message.
  EXPECT_EQ(lines[3],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(
      lines[4],
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: resources/list"}})");
  // Being the sixth line, this reply shows that the progress notification before it produced
  // nothing, and that a last message without a line feed is still answered.
  EXPECT_EQ(lines[5], R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // The handshake never touched the project or wrote a usage line.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "dev.quorvallen.app" / "usage.jsonl"));
}

// With no messages, even a root folder that does not exist must not turn the exit code into a
// failure.
TEST(McpTranscript, EmptyInputEndsAtOnce) {
  if (!std::getenv("QV_TEST_EXE")) GTEST_SKIP() << "QV_TEST_EXE is not set (run through ctest)";
  TempDir data;
  proc::Output out = run_server(data, "/nonexistent/folder", "");
  EXPECT_EQ(out.exit_code, 0) << out.err;
  // Standard output carries replies only, so without a request not even a banner or blank line may
  // appear.
  EXPECT_EQ(out.out, "");
}

}  // namespace
}  // namespace qv
