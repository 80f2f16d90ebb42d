#include "mcp/server.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"
#include "mcp/catalogue.h"
#include "mcp/check_tool.h"
#include "mcp/health.h"

namespace qv {

namespace {

constexpr std::string_view kDefaultProtocol = "2025-06-18";

constexpr std::string_view kInstructions =
    "Quorvallen maps this project (files, imports, symbols, live health). Prefer these tools over "
    "reading whole files: start with `overview`, use `search` to find code, `outline` to see a "
    "file's API, and `read_symbol` to read one function or class. Use `problems` to see what is "
    "broken, `impact` before changing widely used code, and `check` instead of running tsc/cargo "
    "check yourself (it returns only the errors), and `changes` instead of git status/git diff. "
    "Read full files only when you must edit large parts.";

// The deepest nesting of arrays and objects outside strings, counted before
// parsing so that an absurdly deep request never reaches the parser.
size_t nesting_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

const json* lookup(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

json text_content(std::string text) {
  return json::array({{{"type", "text"}, {"text", std::move(text)}}});
}

}  // namespace

ServerHooks default_server_hooks() {
  ServerHooks hooks;
  hooks.monotonic = [] { return std::chrono::steady_clock::now(); };
  hooks.wall_ms = [] { return unix_time_ms(); };
  hooks.log_usage = [](const UsageRecord& r) { append_usage_record(usage_log_path(), r); };
  hooks.parse_cache_store = [](const std::string& root) -> std::optional<ParseCacheStore> {
    return ParseCacheStore::for_project(root);
  };
  hooks.watch_project = true;
  return hooks;
}

McpServer::McpServer(std::string root, ServerHooks hooks)
    : root_(std::move(root)), hooks_(std::move(hooks)) {
  // Set up while the client starts and shakes hands, so that the first
  // call seldom waits for it.
  if (hooks_.watch_project) watch_ = std::make_shared<ProjectWatch>(root_);
}

void McpServer::quiet() {
  std::lock_guard lock(mutex_);
  if (project_) keep_parse_cache(*project_);
}

void McpServer::finish() {
  if (project_) keep_parse_cache(*project_);
}

std::string McpServer::parse_error_reply() {
  json reply = {{"jsonrpc", "2.0"},
                {"id", nullptr},
                {"error", {{"code", -32700}, {"message", "Parse error"}}}};
  return to_text(reply);
}

void McpServer::answer_later_to(std::function<void(const std::string&)> write) {
  std::lock_guard lock(mutex_);
  answer_later_ = std::move(write);
}

void McpServer::stop_background() { background_.stop(); }

McpProjectState& McpServer::project_state() {
  // The map is built at the first call, whatever the tool: the handshake
  // and the tool list only wait for no more than the reply.
  if (!project_)
    project_ = std::make_unique<McpProjectState>(create_project_state(
        root_, hooks_.monotonic,
        hooks_.parse_cache_store ? hooks_.parse_cache_store(root_) : std::nullopt,
        std::move(watch_)));
  return *project_;
}

json McpServer::call_tool_result(const json& params) {
  McpProjectState& project = project_state();
  const json* name_value = lookup(params, "name");
  std::string name = name_value && name_value->is_string() ? name_value->get<std::string>() : "";
  const json* args_value = lookup(params, "arguments");
  json args = args_value ? *args_value : json(nullptr);
  return tool_result(name, call_tool(project, name, args));
}

json McpServer::tool_result(const std::string& name, Result<ToolOutput> answer) {
  if (!answer.ok()) return {{"content", text_content(answer.error())}, {"isError", true}};
  UsageRecord record;
  record.t = hooks_.wall_ms();
  record.root = root_;
  record.tool = name;
  record.out = token_figure(answer->text.size());
  record.base = std::max(answer->base, record.out);
  // The line is written before the reply, so a client that has its answer
  // finds the call counted.
  hooks_.log_usage(record);
  return {{"content", text_content(std::move(answer->text))}};
}

// Starts a `check` call in the background when answers can come later;
// false when it is to be answered now.
bool McpServer::start_check(const json& id, const json& params) {
  const json* name = lookup(params, "name");
  if (!answer_later_ || !name || *name != "check") return false;
  const json* args = lookup(params, "arguments");
  CheckPlan plan = plan_check(project_state().root, args ? *args : json(nullptr));
  // Nothing to start (no checks, or only missing tools): answered in turn.
  if (std::none_of(plan.specs.begin(), plan.specs.end(),
                   [](const CheckSpec& s) { return !s.missing; }))
    return false;
  std::string root = project_->root;
  background_.post([this, id, plan = std::move(plan), root](const proc::Stopper& stop) {
    std::vector<CheckResult> results = run_check_plan(root, plan, nullptr, &stop);
    if (stop.stopped()) return;
    std::string reply;
    std::function<void(const std::string&)> write;
    {
      std::lock_guard lock(mutex_);
      json result = tool_result("check", check_answer(*project_, plan, std::move(results)));
      reply = to_text(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
      write = answer_later_;
    }
    if (write) write(reply);
  });
  return true;
}

std::optional<std::string> McpServer::handle_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!is_valid_utf8(line)) return parse_error_reply();
  std::string text = trim_unicode(line);
  if (text.empty()) return std::nullopt;
  if (nesting_depth(text) > kMaxRequestDepth) return parse_error_reply();
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return parse_error_reply();

  const json* id = lookup(message, "id");
  const json* method_value = lookup(message, "method");
  std::string method =
      method_value && method_value->is_string() ? method_value->get<std::string>() : "";
  const json* params_value = lookup(message, "params");
  json params = params_value ? *params_value : json(nullptr);

  if (method.rfind("notifications/", 0) == 0) return std::nullopt;

  json result;
  std::optional<json> error;
  if (method == "initialize") {
    const json* version = lookup(params, "protocolVersion");
    result = {{"protocolVersion", version && version->is_string() ? version->get<std::string>()
                                                                  : std::string(kDefaultProtocol)},
              {"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"serverInfo",
               {{"name", "quorvallen"}, {"title", "Quorvallen project map"}, {"version", "0.1.0"}}},
              {"instructions", kInstructions}};
  } else if (method == "tools/list") {
    result = {{"tools", tool_definitions()}};
  } else if (method == "tools/call") {
    if (id && start_check(*id, params)) return std::nullopt;
    result = call_tool_result(params);
  } else if (method == "ping") {
    result = json::object();
  } else {
    error = json{{"code", -32601}, {"message", "Method not found: " + method}};
  }
  if (!id) return std::nullopt;
  json reply = {{"jsonrpc", "2.0"}, {"id", *id}};
  if (error)
    reply["error"] = std::move(*error);
  else
    reply["result"] = std::move(result);
  return to_text(reply);
}

namespace {

// Lines of a file descriptor, each at most `max` bytes; a longer one is
// reported as such and its bytes are dropped as they arrive.
class LineReader {
 public:
  enum class Got { kLine, kTooLong, kEnd };

  // `on_quiet` runs once each time no input has come for `quiet`.
  LineReader(int fd, size_t max, std::chrono::milliseconds quiet, std::function<void()> on_quiet)
      : fd_(fd), max_(max), quiet_(quiet), on_quiet_(std::move(on_quiet)) {}

  Got next(std::string& line) {
    bool too_long = false;
    for (;;) {
      size_t nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        line.assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return too_long || line.size() > max_ ? Got::kTooLong : Got::kLine;
      }
      scanned_ = buf_.size();
      if (buf_.size() > max_) {
        too_long = true;
        buf_.clear();
        scanned_ = 0;
      }
      if (eof_) {
        if (buf_.empty() && !too_long) return Got::kEnd;
        line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return too_long ? Got::kTooLong : Got::kLine;
      }
      if (on_quiet_ && !quiet_done_) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(quiet_.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
          quiet_done_ = true;
          on_quiet_();
          continue;
        }
      }
      char chunk[64 * 1024];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read failure ends the input like its end does.
        eof_ = true;
        continue;
      }
      buf_.append(chunk, static_cast<size_t>(n));
      quiet_done_ = false;
    }
  }

 private:
  int fd_;
  size_t max_;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no line feed
  bool eof_ = false;
  std::chrono::milliseconds quiet_;
  std::function<void()> on_quiet_;
  bool quiet_done_ = false;  // since the last input
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void serve_mcp(McpServer& server, int in_fd, int out_fd, std::chrono::milliseconds quiet) {
  // Replies come from this loop and from background calls: one write each,
  // never interleaved.
  std::mutex write_mutex;
  bool write_failed = false;
  auto write_reply = [&](const std::string& reply) {
    std::lock_guard lock(write_mutex);
    if (!write_failed && !write_all(out_fd, reply + "\n")) write_failed = true;
    return !write_failed;
  };
  server.answer_later_to(write_reply);
  LineReader reader(in_fd, kMaxRequestLine, quiet, [&server] { server.quiet(); });
  std::string line;
  for (;;) {
    LineReader::Got got = reader.next(line);
    if (got == LineReader::Got::kEnd) break;
    std::optional<std::string> reply;
    if (got == LineReader::Got::kTooLong) {
      reply = McpServer::parse_error_reply();
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      reply = server.handle_line(line);
    }
    if (reply && !write_reply(*reply)) break;
  }
  // Nobody is left to answer: the checks still running end with the input.
  server.stop_background();
  server.answer_later_to(nullptr);
}

void run_mcp_server(const std::string& root) {
  // Replies go to a private copy of standard output; the descriptor 1 itself
  // now points at standard error, so a stray print of any library (or a
  // child that inherits it) cannot corrupt the protocol stream.
  int out_fd = ::dup(STDOUT_FILENO);
  if (out_fd < 0) return;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  McpServer server(canonical_root(root), default_server_hooks());
  serve_mcp(server, STDIN_FILENO, out_fd);
  ::close(out_fd);
  server.finish();
}

}  // namespace qv
