// The protocol loop in process: one reply line per request, none for
// notifications, a parse error for a line that is not one JSON value.
#include "mcp/server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests_common.h"

namespace qv {
namespace {

// Tests the server at two levels. Some tests hand single lines to handle_line through
// ServerFixture and compare the reply on the spot; the others run serve_mcp on real pipes, either
// with the whole input at once (serve) or a line at a time (ClientSession). Both levels share
// ServerFixture, which supplies a scratch project, a scratch data folder and a list of the usage
// records made. A test with a session declares its fixture first: locals are destroyed in reverse,
// so the loop thread is joined before the server it uses goes away.
constexpr const char* kParseError =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

struct ServerFixture {
  // The hooks capture `this`, so a fixture must stay where it was built. The server is the last
  // member and so is destroyed first, while the usage list and the folders its hooks refer to
  // still exist.
  TempDir project, data;
  ScopedEnv env;
  std::vector<UsageRecord> usage;
  std::unique_ptr<McpServer> server;
  // With `watch`, the server keeps its map current by a watch of the tree
  // and stores its parse cache beside the data folder; without, its clock
  // stands still, so the map it built first is never rebuilt.
  explicit ServerFixture(bool watch = false) {
    // Set before the server is made, so that a data folder looked up through this variable is the
    // temporary one.
    env.set("APPDATA", data.path().string());
    project.write("src/a.ts", "export function a() {}\n");
    ServerHooks hooks;
    hooks.monotonic = [] { return std::chrono::steady_clock::time_point{}; };
    hooks.wall_ms = [] { return uint64_t{1234}; };
    // The list has no lock of its own, and a background check appends from another thread. The
    // tests therefore read it only after the reply has arrived or the loop has ended.
    hooks.log_usage = [this](const UsageRecord& r) { usage.push_back(r); };
    if (watch) {
      hooks.watch_project = true;
      hooks.parse_cache_store = [this](const std::string& root) {
        return std::optional<ParseCacheStore>(std::in_place, store_path(), root);
      };
    }
    // McpServer uses its root as given, so the canonical form is made here, as run_mcp_server does
    // for the real server.
    server = std::make_unique<McpServer>(canonical_root(project.path().string()), std::move(hooks));
  }
  std::filesystem::path store_path() const { return data.path() / "parse-cache.bin"; }
  std::string reply(std::string_view line) {
    auto r = server->handle_line(line);
    // A marker rather than an empty string, so that no reply and an empty reply stay apart.
    return r ? *r : "<none>";
  }
};

// The rows share one server. They fix that an `id` of null still counts as an id, that an id of
// any JSON type comes back unchanged, that a method that is not a string reads as an empty name,
// and that a notifications/ method gets no reply even with an id. The 100000 brackets go past
// kMaxRequestDepth (512), while the shallow nesting in the last row is accepted.
TEST(McpServer, RepliesByMethod) {
  ServerFixture f;
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":{"k":[1]},"method":"ping","params":7})",
       R"({"jsonrpc":"2.0","id":{"k":[1]},"result":{}})"},
      {" \t{\"id\":\"s\",\"method\":\"ping\"}  \r", R"({"jsonrpc":"2.0","id":"s","result":{}})"},
      {R"({"id":2,"method":"PING"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: PING"}})"},
      {R"({"id":3,"result":{}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: "}})"},
      {R"({"id":4,"method":5})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: "}})"},
      {R"({"method":"ping"})", "<none>"},
      {R"({"method":"nope"})", "<none>"},
      {R"({"id":5,"method":"notifications/initialized"})", "<none>"},
      {R"({"method":"notifications/cancelled","params":{"requestId":1}})", "<none>"},
      {R"([{"id":6,"method":"ping"}])", "<none>"},
      {"", "<none>"},
      {"   ", "<none>"},
      {"not json", kParseError},
      {R"({"id":7,"method":"ping"} {"id":8})", kParseError},
      {"{\"id\":9,\"method\":\"\xff\"}", kParseError},
      {std::string(100000, '[') + std::string(100000, ']'), kParseError},
      {R"({"id":10,"method":"ping","params":[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]})",
       R"({"jsonrpc":"2.0","id":10,"result":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.reply(c.line), c.reply) << c.line.substr(0, 80);
  // The project's state is made lazily, so none of the rows above may have built it.
  EXPECT_FALSE(f.server->has_project_state());
}

TEST(McpServer, InitializeEchoesOnlyAStringVersion) {
  ServerFixture f;
  struct Case {
    const char* params;
    const char* version;
  } cases[] = {
      {"", "2025-06-18"},
      {R"(,"params":{})", "2025-06-18"},
      {R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"(,"params":{"protocolVersion":""})", ""},
      {R"(,"params":{"protocolVersion":20250618})", "2025-06-18"},
  };
  for (const Case& c : cases) {
    // Each `params` is a fragment with its own leading comma, spliced in before the closing brace:
    // the second row gives {"id":1,"method":"initialize","params":{}}.
    json reply =
        json::parse(f.reply(std::string(R"({"id":1,"method":"initialize")") + c.params + "}"));
    const json& result = reply["result"];
    EXPECT_EQ(result["protocolVersion"], c.version) << c.params;
    std::vector<std::string> keys;
    for (const auto& [k, v] : result.items()) keys.push_back(k);
    // Comparing vectors checks the order of the keys too. The expected order is not alphabetical,
    // so a JSON type that sorts its keys would fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo",
                                              "instructions"}));
    EXPECT_EQ(to_text(result["capabilities"]), R"({"tools":{"listChanged":false}})");
    EXPECT_EQ(to_text(result["serverInfo"]),
              R"({"name":"quorvallen","title":"Quorvallen project map","version":"0.1.0"})");
  }
  EXPECT_FALSE(f.server->has_project_state());
}

TEST(McpServer, ToolCallsBuildTheStateFirstAndFailAsResults) {
  ServerFixture f;
  // Without an `id` the call is still carried out, only not answered: the state exists afterwards.
  EXPECT_EQ(f.reply(R"({"method":"tools/call","params":{"name":"x"}})"), "<none>");
  EXPECT_TRUE(f.server->has_project_state());
  // A missing tool name reads as empty, hence the text ending in a space. Tool failures come back
  // as a result with isError, not as a JSON-RPC error.
  EXPECT_EQ(
      f.reply(R"({"id":1,"method":"tools/call"})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Unknown tool "}],"isError":true}})");
  EXPECT_EQ(
      f.reply(
          R"({"id":2,"method":"tools/call","params":{"name":"outline","arguments":{"path":"../x"}}})"),
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"That path is outside the project"}],"isError":true}})");
  // Failed calls are not counted.
  EXPECT_TRUE(f.usage.empty());
}

// Feeds `input` to the loop through a pipe and answers what it wrote.
std::string serve(McpServer& server, const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // Feeding needs its own thread: a pipe holds far less than the overlong line, so writing
  // everything before the loop reads would block for good. Closing the write end, also after a
  // failed write, is what lets serve_mcp return.
  std::thread feeder([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(in[1]);
  });
  std::string written;
  // Drains the replies while the loop runs, so that a full output pipe cannot stall it. It ends
  // when the write end is closed after serve_mcp returns.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) written.append(buf, static_cast<size_t>(n));
  });
  serve_mcp(server, in[0], out[1]);
  ::close(out[1]);
  feeder.join();
  // `written` is shared without a lock, so it may be read only after this join.
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  return written;
}

// The middle line is 8388608 + 10 bytes long and must yield exactly one parse error, with the line
// after it read from its proper start. The other lines cover a \r\n ending and a last line ended
// only by the end of input.
TEST(ServeMcp, SkipsAnOverlongLineAndAnswersTheLastUnterminatedOne) {
  ServerFixture f;
  std::string input = R"({"id":1,"method":"ping"})"
                      "\n" +
                      std::string(kMaxRequestLine + 10, 'x') +
                      "\n"
                      R"({"id":2,"method":"ping"})"
                      "\r\n"
                      R"({"id":3,"method":"ping"})";
  EXPECT_EQ(serve(*f.server, input), std::string(R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                                 "\n") +
                                         kParseError + "\n" +
                                         R"({"jsonrpc":"2.0","id":2,"result":{}})"
                                         "\n"
                                         R"({"jsonrpc":"2.0","id":3,"result":{}})"
                                         "\n");
}

// serve_mcp on pipes, driven a line at a time.
class ClientSession {
 public:
  explicit ClientSession(McpServer& server, std::chrono::milliseconds quiet =
                                                std::chrono::milliseconds(kQuietBeforeSave)) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    // The thread closes its own write end once serve_mcp returns; that is how next() sees the end
    // of the output.
    loop_ = std::thread([this, &server, quiet] {
      serve_mcp(server, in_[0], out_[1], quiet);
      ::close(out_[1]);
    });
  }
  ~ClientSession() {
    // Closing the input makes the loop return, so the join can finish. The read ends are closed
    // only afterwards, since a reply written to a pipe without a reader would raise SIGPIPE.
    close_input();
    loop_.join();
    ::close(in_[0]);
    ::close(out_[0]);
  }
  void send(std::string line) {
    line += "\n";
    // The line goes out in one write, and a short write counts as a failure. ASSERT_EQ leaves only
    // this method, not the test that called it.
    ASSERT_EQ(::write(in_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The next reply line, or "<none>" when none comes within 30 s or the
  // output ends.
  std::string next() {
    for (;;) {
      // One read may bring several replies or part of one. With "A\nB\n" in the buffer, this call
      // returns A and the next returns B without touching the pipe.
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_[0], POLLIN, 0};
      // The limit applies to each wait for more bytes. Once the output is closed poll returns at
      // once and the read below gives 0.
      if (::poll(&p, 1, 30000) <= 0) return "<none>";
      char chunk[4096];
      ssize_t n = ::read(out_[0], chunk, sizeof chunk);
      if (n <= 0) return "<none>";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  void close_input() {
    if (in_[1] >= 0) ::close(in_[1]);
    // Marks the end as closed, so that the destructor's second call does not close a descriptor
    // number that has been reused since.
    in_[1] = -1;
  }
  // Waits for serve_mcp to return; false when it does not within 10 s.
  bool ended() {
    for (int i = 0; i < 1000; ++i) {
      if (next() == "<none>") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int in_[2] = {-1, -1}, out_[2] = {-1, -1};
  std::thread loop_;
  std::string buffer_;
};

// A TypeScript project whose tsc is a script.
void with_tsc(ServerFixture& f, const std::string& body) {
  f.project.write("tsconfig.json", "{}");
  std::filesystem::path tsc =
      f.project.write("node_modules/typescript/bin/tsc", "#!/bin/sh\n" + body);
  ::chmod(tsc.c_str(), 0755);
  std::filesystem::create_directories(f.project.path() / "node_modules/.bin");
  // The link target is relative to the folder holding the link: from node_modules/.bin it leads to
  // node_modules/typescript/bin/tsc.
  std::filesystem::create_symlink("../typescript/bin/tsc",
                                  f.project.path() / "node_modules/.bin/tsc");
}

TEST(ServeMcp, OtherCallsAnswerWhileACheckRuns) {
  ServerFixture f;
  const std::string go = (f.project.path() / "go").string();
  // The checker cannot finish before the file `go` exists, so the order of the replies below does
  // not depend on timing. It then prints the path of the one source file, which the reply counts
  // as "1 file clean".
  with_tsc(f, "while [ ! -e '" + go + "' ]; do sleep 0.05; done\necho \"$PWD/src/a.ts\"\n");
  ClientSession s(*f.server);
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check"}})");
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"problems"}})");
  EXPECT_EQ(s.next(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  json problems = json::parse(s.next());
  EXPECT_EQ(problems["id"], 3);
  EXPECT_EQ(problems["result"]["content"][0]["text"],
            "No known problems. Run checks in Quorvallen to verify with the type checker and "
            "tests.");
  // The check answers once its checker is done, and is recorded.
  std::ofstream(go) << "";
  json check = json::parse(s.next());
  EXPECT_EQ(check["id"], 1);
  std::string text = check["result"]["content"][0]["text"];
  // rfind with position 0 tests for a prefix; what follows the last separator is left open.
  EXPECT_EQ(text.rfind("TypeScript · 1 file clean · ", 0), 0u) << text;
  // Stops the test here if a record is missing, before the indexing below. `problems` comes first
  // because a check is recorded when it is done, not when it is asked for; the ping leaves no
  // record.
  ASSERT_EQ(f.usage.size(), 2u);
  EXPECT_EQ(f.usage[0].tool, "problems");
  EXPECT_EQ(f.usage[1].tool, "check");
  s.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"overview"}})");
  EXPECT_NE(s.next().find("1 verified"), std::string::npos) << "the check's findings are kept";
}

TEST(ServeMcp, TheEndOfInputStopsTheChecksUnanswered) {
  ServerFixture f;
  // The shell starts a child of its own and writes down that child's process id, so the test can
  // tell whether the whole process tree was stopped and not just the shell.
  with_tsc(f, "sleep 300 & echo $! > sleeper; wait\n");
  ClientSession s(*f.server);
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check"}})");
  // Sent while the first check is still held up, so the end of input has more than one unanswered
  // check to drop.
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"check"}})");
  const auto sleeper = f.project.path() / "sleeper";
  // Waits up to 1000 × 10 ms for the checker to have really started; closing the input earlier
  // could leave no process to stop.
  for (int i = 0; i < 1000 && slurp(sleeper).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Must hold before std::stol below, which throws on an empty string.
  ASSERT_FALSE(slurp(sleeper).empty());
  s.close_input();
  EXPECT_TRUE(s.ended());
  EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(slurp(sleeper)))));
  EXPECT_TRUE(f.usage.empty());
}

// The map follows the tree from the first call on, also when that call is
// a check.
TEST(ServeMcp, AFirstCheckKeepsTheWatch) {
  ServerFixture f(true);
  with_tsc(f, "echo \"$PWD/src/a.ts\"\n");
  ClientSession s(*f.server);
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check"}})");
  EXPECT_NE(s.next().find("TypeScript"), std::string::npos);
  // Written after the first reply, when the map already exists. The fixture's clock stands still,
  // so the map never ages into a rebuild, and only the watch can bring this file into the search.
  f.project.write("src/fresh.ts", "export function freshly() {}\n");
  s.send(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search","arguments":{"query":"freshly"}}})");
  EXPECT_NE(s.next().find("src/fresh.ts"), std::string::npos);
}

// New parses are written back once the input is quiet, not by the call
// that made them.
TEST(ServeMcp, TheParseCacheIsWrittenBackWhenNoCallComes) {
  ServerFixture f(true);
  // A quiet time of 2 s leaves room to see that b.ts is not stored yet, right after the reply,
  // before the idle write happens.
  ClientSession s(*f.server, std::chrono::milliseconds(2000));
  // Opens a new store on each call, so it sees what is on disk and not what the server holds in
  // memory. It needs the same path and canonical root as the server's hook.
  auto stored = [&](const std::string& id) {
    return ParseCacheStore(f.store_path(), canonical_root(f.project.path().string()))
        .load()
        .count(id);
  };
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"overview"}})");
  s.next();
  EXPECT_TRUE(stored("src/a.ts")) << "the first build is stored at once";
  f.project.write("src/b.ts", "export function b() {}\n");
  s.send(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"outline","arguments":{"path":"src/b.ts"}}})");
  EXPECT_NE(s.next().find("b"), std::string::npos);
  EXPECT_FALSE(stored("src/b.ts"));
  bool kept = false;
  // Polls for up to 300 × 50 ms = 15 s, well past the quiet time, and sends nothing meanwhile,
  // since a request would end the stillness being waited for.
  for (int i = 0; i < 300 && !kept; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kept = stored("src/b.ts");
  }
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace qv
