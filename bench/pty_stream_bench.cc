// Streams a large output from a fast producer through a terminal session to
// a channel and reports the throughput and the core's memory.
//   pty_stream_bench [megabytes]   (default 200)
//
// Two producers: line-oriented text as builds and agents print it, on a
// terminal with the usual output processing (every line end becomes CR LF
// inside the kernel), and the same text with that processing switched off.
// For each, the same terminal read by a bare loop that discards the bytes
// shows what the kernel alone allows on this machine.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "framework/channel.h"
#include "pty/process.h"
#include "pty/state.h"

namespace {

// Counts what reaches the page side instead of delivering it.
class CountingSink : public qv::ChannelSink {
 public:
  void post(uint32_t, std::string envelope) override {
    bytes += envelope.size();
    if (envelope.rfind("{\"end\"", 0) == 0) {
      std::lock_guard lock(mu);
      ended = true;
      cv.notify_all();
    }
  }
  std::atomic<uint64_t> bytes{0};
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
};

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// CPU seconds this process has used, all threads, user and system.
double cpu_seconds() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Through a session to a channel; answers seconds, fills the RSS readings.
double through_session(const std::string& script, const std::string& dir, uint64_t produced,
                       long& rss_quarter, long& rss_end) {
  qv::PtyState state;
  auto sink = std::make_shared<CountingSink>();
  auto start = std::chrono::steady_clock::now();
  auto channel = std::make_shared<qv::Channel>(sink, 1);
  auto id = state.spawn({"sh", {"-c", script}, dir, 200, 50},
                        [channel](std::string_view event) { channel->send_text(event); });
  channel.reset();
  if (!id.ok()) {
    std::fprintf(stderr, "%s\n", id.error().c_str());
    std::exit(1);
  }
  rss_quarter = -1;
  std::unique_lock lock(sink->mu);
  // The channel ends once the output has ended and the exit was sent.
  while (!sink->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return sink->ended; }))
    if (rss_quarter < 0 && sink->bytes >= produced / 4) rss_quarter = rss_kb();
  double s = seconds_since(start);
  rss_end = rss_kb();
  state.kill(*id);
  return s;
}

// The same terminal read by a bare loop: the kernel's own limit.
double bare_terminal(const std::string& script, const std::string& dir) {
  qv::PtyCommand c;
  c.exec_path = "/bin/sh";
  c.argv = {"sh", "-c", script};
  c.folder = dir;
  c.cols = 200;
  c.rows = 50;
  auto start = std::chrono::steady_clock::now();
  auto started = qv::start_pty(c);
  if (!started.ok()) std::exit(1);
  static char buf[16384];
  while (true) {
    pollfd p{started->master->fd(), POLLIN, 0};
    ::poll(&p, 1, -1);
    ssize_t n = ::read(started->master->fd(), buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
  }
  double s = seconds_since(start);
  started->child->wait();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int megabytes = argc > 1 ? std::atoi(argv[1]) : 200;
  // One mebibyte of mixed text: mostly ASCII, some multi-byte characters,
  // colour sequences and line ends.
  std::string chunk;
  const std::string line =
      "\x1b[32mok\x1b[0m compiling module caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x9A\x80 step ";
  while (chunk.size() < (1u << 20)) chunk += line + std::to_string(chunk.size()) + "\n";
  chunk.resize(1u << 20);
  while (!chunk.empty() && (static_cast<unsigned char>(chunk.back()) & 0xC0) == 0x80)
    chunk.pop_back();
  if (!chunk.empty() && static_cast<unsigned char>(chunk.back()) >= 0xC0) chunk.pop_back();
  auto dir = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "chunk", std::ios::binary) << chunk; }
  const uint64_t produced = static_cast<uint64_t>(megabytes) * chunk.size();
  const double mb = static_cast<double>(produced) / 1e6;
  const std::string loop =
      "i=0; while [ $i -lt " + std::to_string(megabytes) + " ]; do cat chunk; i=$((i+1)); done";

  long rss_start = rss_kb();
  bool met = true;
  struct Run {
    const char* label;
    std::string script;
  } runs[] = {{"line ends processed", loop}, {"raw output", "stty -opost; " + loop}};
  for (const auto& r : runs) {
    long rss_quarter = 0, rss_end = 0;
    double cpu0 = cpu_seconds();
    double s = through_session(r.script, dir.string(), produced, rss_quarter, rss_end);
    double cpu1 = cpu_seconds();
    double bare = bare_terminal(r.script, dir.string());
    double cpu2 = cpu_seconds();
    std::printf(
        "%-20s %.0f MB in %.2f s: %4.0f MB/s through the session; bare terminal %4.0f MB/s\n",
        r.label, mb, s, mb / s, mb / bare);
    // The core's own cost, whatever else the machine is doing: what one
    // core's worth of CPU would carry.
    std::printf("%-20s core CPU %.2f s (%.0f MB per CPU-second); bare loop %.2f s\n", "",
                cpu1 - cpu0, mb / (cpu1 - cpu0), cpu2 - cpu1);
    std::printf("%-20s RSS %ld KiB at a quarter, %ld KiB at the end\n", "", rss_quarter, rss_end);
    met = met && rss_end - rss_quarter < 4 * 1024;
    if (std::string(r.label) == "raw output") met = met && mb / s >= 100;
  }
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("RSS at start %ld KiB, peak %ld KiB\n", rss_start, ru.ru_maxrss);
  std::printf("target (raw output >= 100 MB/s, memory flat): %s\n", met ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
