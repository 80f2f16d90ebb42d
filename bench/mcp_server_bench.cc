// The MCP server mode of the real executable on a real tree of about 10,000
// source files.
//
//   mcp_server_bench [root]   (run from the repository)
//
// Without a root it copies real code into a temporary folder until it maps
// at least 10,000 source files: the page's ui/node_modules, this project's
// src/, the Python library, the grammars' packages and, when still short, a
// second copy of ui/node_modules. It
// then starts `build/quorvallen mcp --root <root>` on pipes and reports:
//   - the time from the start of the process to the answer of `initialize`
//     (the project is not touched for it);
//   - the first tool call, which builds the map, and the peak memory (VmHWM)
//     of the server after it;
//   - the warm latency of each tool that answers (median and largest of 40
//     calls in a row), and the largest answer seen per tool, in bytes and
//     tokens;
//   - the same tools called as an agent calls them, seconds apart (three
//     rounds of every tool, 2.5 s between calls): the median and largest,
//     beside a ping after the same pause (the cost of waking the processes);
//   - on its own tree only, read_symbol called right after each of ten
//     edits of its file, and whether each answer has the range as edited;
//   - the first tool call of a second server started on the same project,
//     which reads back the parse cache the first one stored.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "map/build.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Server {
  pid_t pid = -1;
  int in = -1;   // the server's standard input
  int out = -1;  // the server's standard output
  std::string buffered;

  bool start(const std::string& exe, const std::string& root) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[1]);
      ::close(from[0]);
      ::execl(exe.c_str(), exe.c_str(), "mcp", "--root", root.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = from[0];
    return pid > 0;
  }

  std::string request(const std::string& line) {
    std::string data = line + "\n";
    if (::write(in, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return "";
    for (;;) {
      size_t nl = buffered.find('\n');
      if (nl != std::string::npos) {
        std::string reply = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return reply;
      }
      char buf[65536];
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return "";
      buffered.append(buf, static_cast<size_t>(n));
    }
  }

  long peak_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

  int stop() {
    ::close(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

size_t count_sources(const fs::path& root) {
  qv::ParseCache cache;
  return qv::build_project_map(root, 50000, cache).files;
}

// A temporary tree of real code; returns its root.
fs::path lay_out_tree() {
  fs::path root = fs::temp_directory_path() / ("qv-mcp-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  auto copy = [&](const fs::path& from, const char* as) {
    if (!fs::exists(from)) return;
    std::error_code ec;
    fs::copy(from, root / as, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
  };
  const std::pair<const char*, const char*> sources[] = {
      {"ui/node_modules", "web"},         {"src", "src"},
      {"/usr/lib/python3.11", "py"},      {"/usr/lib/python3", "py-dist"},
      {"third_party/node_modules", "ts"}, {"ui/node_modules", "web-2"},
  };
  for (const auto& [from, as] : sources) {
    copy(from, as);
    if (count_sources(root) >= 10000) break;
  }
  return root;
}

std::string call(const std::string& id, const std::string& tool, const qv::json& args) {
  qv::json req = {{"jsonrpc", "2.0"},
                  {"id", id},
                  {"method", "tools/call"},
                  {"params", {{"name", tool}, {"arguments", args}}}};
  return req.dump();
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = fs::exists("build/quorvallen") ? "build/quorvallen" : "quorvallen";
  bool own_tree = argc < 2;
  fs::path root = own_tree ? lay_out_tree() : fs::path(argv[1]);
  std::printf("root %s: %zu mapped source files\n", root.c_str(), count_sources(root));

  // The servers keep their parse cache in a data folder of their own, gone
  // at the end.
  char data_tmpl[] = "/tmp/qv-mcp-bench-data-XXXXXX";
  if (!mkdtemp(data_tmpl)) return 1;
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", data_tmpl, 1);

  Server server;
  auto started = Clock::now();
  if (!server.start(exe, root.string())) return 1;
  std::string init = server.request(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  std::printf("initialize answered %.1f ms after the process started (%s)\n", ms_since(started),
              init.find("\"result\"") != std::string::npos ? "ok" : "FAILED");
  // The same on the running server: the answer itself, without the start of
  // the process (its loading of the desktop's shared libraries).
  std::vector<double> inits;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    server.request(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    inits.push_back(ms_since(t0));
  }
  std::sort(inits.begin(), inits.end());
  std::printf("initialize on the running server: median %.3f ms, max %.3f ms\n",
              inits[inits.size() / 2], inits.back());
  std::printf("peak memory before any tool call: %ld kB\n", server.peak_kb());

  auto first = Clock::now();
  std::string reply = server.request(call("first", "search", {{"query", "render"}}));
  std::printf("first tool call (builds the map, cold): %.0f ms\n", ms_since(first));
  std::printf("peak memory after the first call: %ld kB\n", server.peak_kb());

  // A mapped file and one of its symbols for the reading tools.
  std::string file, symbol, hub;
  qv::json hit = qv::json::parse(reply, nullptr, false);
  if (!hit.is_discarded()) {
    std::string text = hit["result"]["content"][0]["text"];
    std::string line = text.substr(0, text.find('\n'));
    file = line.substr(0, line.find(':'));
  }
  {
    qv::ParseCache cache;
    qv::ProjectMap map = qv::build_project_map(root, 50000, cache);
    for (const auto& n : map.nodes)
      if (n.id == file && !n.symbols.empty()) symbol = std::string(n.symbols[0].name);
    // The file most imported, for the largest answers of the map tools.
    std::unordered_map<std::string, size_t> importers;
    for (const auto& e : map.edges) ++importers[e.target];
    size_t most = 0;
    for (const auto& n : map.nodes)
      if (n.kind == "file" && importers[n.id] > most) {
        most = importers[n.id];
        hub = n.id;
      }
  }

  struct Tool {
    const char* name;
    qv::json args;
  } tools[] = {
      {"overview", qv::json::object()},
      {"problems", qv::json::object()},
      {"search", {{"query", "get"}}},
      {"search", {{"query", "a"}, {"limit", 80}}},
      {"read_lines", {{"path", file}, {"start", 1}, {"end", 400}}},
      {"read_symbol", {{"path", file}, {"name", symbol}}},
      {"outline", {{"path", file}}},
      {"outline", {{"path", hub}}},
      {"context", {{"path", file}}},
      {"context", {{"path", hub}}},
      {"impact", {{"path", file}}},
      {"impact", {{"path", hub}}},
  };
  for (const Tool& t : tools) {
    std::vector<double> times;
    size_t largest = 0;
    bool failed = false;
    for (int i = 0; i < 40; ++i) {
      auto t0 = Clock::now();
      std::string r = server.request(call(std::to_string(i), t.name, t.args));
      times.push_back(ms_since(t0));
      largest = std::max(largest, r.size());
      failed = failed || r.find("\"isError\":true") != std::string::npos;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-12s %-40s median %.2f ms, max %.2f ms, largest reply %zu bytes (%zu tokens)%s\n",
                t.name, t.args.dump().substr(0, 40).c_str(), times[times.size() / 2], times.back(),
                largest, (largest + 3) / 4, failed ? " [tool error]" : "");
  }
  // Seconds apart, as an agent calls: each call finds the tree as it is then.
  std::vector<std::vector<double>> spaced(std::size(tools));
  for (int round = 0; round < 3; ++round)
    for (size_t k = 0; k < std::size(tools); ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      auto t0 = Clock::now();
      server.request(call("s" + std::to_string(k), tools[k].name, tools[k].args));
      spaced[k].push_back(ms_since(t0));
    }
  // The same pause before a ping, which touches no tool: what waking the
  // two processes costs on this machine, under each spaced figure.
  std::vector<double> pings;
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto t0 = Clock::now();
    server.request(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    pings.push_back(ms_since(t0));
  }
  std::sort(pings.begin(), pings.end());
  std::printf("%-12s %-40s 2.5 s apart: median %.2f ms, max %.2f ms\n", "(ping)", "", pings[2],
              pings.back());
  for (size_t k = 0; k < std::size(tools); ++k) {
    std::sort(spaced[k].begin(), spaced[k].end());
    std::printf("%-12s %-40s 2.5 s apart: median %.2f ms, max %.2f ms\n", tools[k].name,
                tools[k].args.dump().substr(0, 40).c_str(), spaced[k][spaced[k].size() / 2],
                spaced[k].back());
  }
  // An edit and a call at once, on the bench's own tree only: ten blank
  // lines put at the top of the file and taken away again, each followed by
  // read_symbol, whose range must have moved with them.
  if (own_tree && !file.empty() && !symbol.empty()) {
    const fs::path at = root / file;
    auto first_line = [](const std::string& reply) -> long {
      qv::json r = qv::json::parse(reply, nullptr, false);
      if (r.is_discarded()) return -1;
      std::string text = r["result"]["content"][0]["text"];
      const size_t colon = text.find(':');
      return colon == std::string::npos ? -1 : std::atol(text.c_str() + colon + 1);
    };
    const qv::json args = {{"path", file}, {"name", symbol}};
    const long before = first_line(server.request(call("e", "read_symbol", args)));
    std::vector<double> edits;
    int current = 0;
    for (int i = 0; i < 10; ++i) {
      std::ifstream in(at, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      const bool add = i % 2 == 0;
      text = add ? std::string(10, '\n') + text : text.substr(10);
      std::ofstream(at, std::ios::binary | std::ios::trunc) << text;
      auto t0 = Clock::now();
      std::string reply = server.request(call("e" + std::to_string(i), "read_symbol", args));
      edits.push_back(ms_since(t0));
      current += first_line(reply) == before + (add ? 10 : 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::sort(edits.begin(), edits.end());
    std::printf(
        "read_symbol right after an edit of its file: median %.2f ms, max %.2f ms, %d of 10 "
        "answers from the file as edited\n",
        edits[edits.size() / 2], edits.back(), current);
  }
  std::printf("peak memory at the end: %ld kB\n", server.peak_kb());
  int code = server.stop();
  std::printf("exit code at the end of input: %d\n", code);

  // A second start on the same project reads the parse cache the first one
  // stored.
  Server again;
  if (!again.start(exe, root.string())) return 1;
  again.request(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  auto second = Clock::now();
  reply = again.request(call("first", "search", {{"query", "render"}}));
  std::printf("first tool call of a second start (stored parse cache): %.0f ms%s\n",
              ms_since(second),
              reply.find("\"isError\":true") != std::string::npos ? " [tool error]" : "");
  again.stop();
  fs::remove_all(data_tmpl);
  if (own_tree) fs::remove_all(root);
  return 0;
}
