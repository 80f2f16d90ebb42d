// The MCP server mode: JSON-RPC 2.0 over standard input and output, one
// compact message a line each way. One request is read, carried out and
// answered before the next line is read, but for `check`: its checks run on
// a thread of their own (background.h) while the other calls are answered,
// and its answer is written when they are done (JSON-RPC lets answers come
// in any order). The project state is shared under one lock. The server
// ends when its input ends (or a read or write of the standard streams
// fails), stopping the checks still running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/background.h"
#include "mcp/project.h"
#include "mcp/usage.h"

namespace qv {

// The longest request line read; a longer one is answered with a parse
// error and skipped, so one runaway line cannot exhaust memory.
inline constexpr size_t kMaxRequestLine = 8u << 20;
// How long the input must be still before the parse cache is written back.
inline constexpr std::chrono::milliseconds kQuietBeforeSave{1000};
// Deeper nesting of arrays and objects in a request is a parse error.
inline constexpr size_t kMaxRequestDepth = 512;

// What the server needs from outside, replaceable in tests.
struct ServerHooks {
  MonotonicClock monotonic;                           // the map's age
  std::function<uint64_t()> wall_ms;                  // usage records' time
  std::function<void(const UsageRecord&)> log_usage;  // appends one record
  // Where the project's parse cache is kept between runs; unset, or none,
  // keeps it in memory only.
  std::function<std::optional<ParseCacheStore>(const std::string& root)> parse_cache_store;
  // Whether the server watches the project from its start, so that every
  // call answers from the tree as it is (else it rebuilds by the map's age).
  bool watch_project = false;
};

// The clocks of the system and the usage log of the data folder.
ServerHooks default_server_hooks();

class McpServer {
 public:
  // `root` is used as given; run_mcp_server normalises it first.
  McpServer(std::string root, ServerHooks hooks);

  // The reply to one request line (without its line end), or nothing when
  // the line asks for no reply (a notification, a message without `id`, a
  // blank line).
  std::optional<std::string> handle_line(std::string_view line);

  // The reply to a line that was cut off for being too long.
  static std::string parse_error_reply();

  bool has_project_state() const { return project_ != nullptr; }

  // Writes back the parses made since the last write of the parse cache:
  // while no request comes (a rewrite of the whole cache is no cost for a
  // call to wait for) and when the input has ended.
  void quiet();
  void finish();

  // Where answers that are ready later are written, from another thread:
  // with it, `check` runs in the background and handle_line answers nothing
  // for it; without it (null), `check` answers in its turn.
  void answer_later_to(std::function<void(const std::string&)> write);
  // Stops the checks running or waiting; their calls are not answered.
  void stop_background();

 private:
  // The project's state, made at the first call that needs it.
  McpProjectState& project_state();
  json call_tool_result(const json& params);
  json tool_result(const std::string& name, Result<ToolOutput> answer);
  bool start_check(const json& id, const json& params);

  std::string root_;
  ServerHooks hooks_;
  // Set up from the start, handed to the project's state at the first call.
  std::shared_ptr<ProjectWatch> watch_;
  std::unique_ptr<McpProjectState> project_;
  // Held by each request and by a background call while it records.
  std::mutex mutex_;
  std::function<void(const std::string&)> answer_later_;
  BackgroundCalls background_;
};

// Reads request lines from `in_fd` and writes replies to `out_fd` until the
// input ends or a write fails; after each `quiet` without input, once,
// McpServer::quiet.
void serve_mcp(McpServer& server, int in_fd, int out_fd,
               std::chrono::milliseconds quiet = kQuietBeforeSave);

// The server on the process's standard streams for the project `root`
// (canonicalised; kept as given when that fails). Standard output is kept
// for replies alone: anything else that writes to it lands on standard
// error instead.
void run_mcp_server(const std::string& root);

}  // namespace qv
