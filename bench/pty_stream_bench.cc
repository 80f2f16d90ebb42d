// Streams a large output from a fast producer through a terminal session to
// a channel and reports the throughput and the core's memory, beside a bare
// loop reading the same terminal with the same producer.
//   pty_stream_bench [megabytes]   (default 200)
//   pty_stream_bench --bare megabytes cooked|raw
//     only the bare loop; prints its seconds and the bytes produced (for the
//     bench in the real window, which streams the same producer to the page)
//
// The producer is this program itself writing one mebibyte of mixed text
// over and over: line-oriented text as builds and agents print it. Two runs:
// a terminal with the usual output processing (every line end becomes CR LF
// inside the kernel), and the same with that processing switched off. The
// channel's sink builds each data message's frame as the window's host does
// and acknowledges every message at once, as a page that keeps up would, so
// flow control is in the path.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "framework/channel.h"
#include "host/frames.h"
#include "pty/process.h"
#include "pty/state.h"

namespace {

// One mebibyte of mixed text: mostly ASCII, some multi-byte characters,
// colour sequences and line ends.
std::string make_chunk() {
  std::string chunk;
  const std::string line =
      "\x1b[32mok\x1b[0m compiling module caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x9A\x80 step ";
  while (chunk.size() < (1u << 20)) chunk += line + std::to_string(chunk.size()) + "\n";
  chunk.resize(1u << 20);
  while (!chunk.empty() && (static_cast<unsigned char>(chunk.back()) & 0xC0) == 0x80)
    chunk.pop_back();
  if (!chunk.empty() && static_cast<unsigned char>(chunk.back()) >= 0xC0) chunk.pop_back();
  return chunk;
}

int produce(int megabytes, bool raw) {
  if (raw) std::system("stty -opost");
  std::string chunk = make_chunk();
  for (int i = 0; i < megabytes; ++i) {
    const char* p = chunk.data();
    size_t left = chunk.size();
    while (left > 0) {
      ssize_t n = ::write(1, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 1;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  return 0;
}

// Counts what reaches the page side instead of delivering it, and
// acknowledges everything sent whenever a message arrives, as a page that
// keeps up would (the core caps an acknowledgement at what it has sent).
class CountingSink : public qv::ChannelSink {
 public:
  explicit CountingSink(qv::PtyState& state) : state_(state) {}
  // The frame the host would queue for the page, built into a reused buffer.
  void post_data(uint32_t channel_id, uint64_t index, std::string_view text) override {
    frame_.clear();
    qv::append_data_frame(frame_, channel_id, index, text);
    bytes += frame_.size();
    std::lock_guard lock(mu);
    if (id) state_.acknowledge(*id, kEverything);
  }
  void post(uint32_t, std::string envelope) override {
    bytes += envelope.size();
    std::lock_guard lock(mu);
    if (envelope.rfind("{\"end\"", 0) == 0) {
      ended = true;
      cv.notify_all();
      return;
    }
    if (id) state_.acknowledge(*id, kEverything);
  }
  void started(uint32_t session) {
    std::lock_guard lock(mu);
    id = session;
    state_.acknowledge(session, kEverything);
  }
  std::atomic<uint64_t> bytes{0};
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;

 private:
  static constexpr uint64_t kEverything = UINT64_MAX;
  qv::PtyState& state_;
  std::optional<uint32_t> id;
  std::string frame_;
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
double through_session(const std::vector<std::string>& producer, uint64_t produced,
                       long& rss_quarter, long& rss_end) {
  qv::PtyState state;
  auto sink = std::make_shared<CountingSink>(state);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args(producer.begin() + 1, producer.end());
  auto channel = std::make_shared<qv::Channel>(sink, 1);
  auto id = state.spawn(
      {producer[0], args, std::nullopt, 200, 50},
      [channel](std::string_view text) { return channel->send_data(text); },
      [channel](std::string_view event) { return channel->send_text(event); });
  channel.reset();
  if (!id.ok()) {
    std::fprintf(stderr, "%s\n", id.error().c_str());
    std::exit(1);
  }
  sink->started(*id);
  rss_quarter = -1;
  std::unique_lock lock(sink->mu);
  // The channel ends once the output has ended and the exit was sent.
  while (!sink->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return sink->ended; }))
    if (rss_quarter < 0 && sink->bytes >= produced / 4) rss_quarter = rss_kb();
  double s = seconds_since(start);
  rss_end = rss_kb();
  lock.unlock();
  state.kill(*id);
  return s;
}

// The same terminal and producer read by a bare loop: the kernel's own limit.
double bare_terminal(const std::vector<std::string>& producer) {
  qv::PtyCommand c;
  c.exec_path = producer[0];
  c.argv = producer;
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
  if (argc == 4 && std::strcmp(argv[1], "--produce") == 0)
    return produce(std::atoi(argv[2]), std::strcmp(argv[3], "raw") == 0);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 4 && std::strcmp(argv[1], "--bare") == 0) {
    double s = bare_terminal({self, "--produce", argv[2], argv[3]});
    std::printf("%.4f %zu\n", s, static_cast<size_t>(std::atoi(argv[2])) * make_chunk().size());
    return 0;
  }
  int megabytes = argc > 1 ? std::atoi(argv[1]) : 200;
  const uint64_t produced = static_cast<uint64_t>(megabytes) * make_chunk().size();
  const double mb = static_cast<double>(produced) / 1e6;

  long rss_start = rss_kb();
  bool met = true;
  struct Run {
    const char* label;
    const char* mode;
  } runs[] = {{"line ends processed", "cooked"}, {"raw output", "raw"}};
  for (const auto& r : runs) {
    std::vector<std::string> producer = {self, "--produce", std::to_string(megabytes), r.mode};
    long rss_quarter = 0, rss_end = 0;
    double cpu0 = cpu_seconds();
    double s = through_session(producer, produced, rss_quarter, rss_end);
    double cpu1 = cpu_seconds();
    double bare = bare_terminal(producer);
    double cpu2 = cpu_seconds();
    double ratio = bare / s;
    std::printf(
        "%-20s %.0f MB in %.2f s: %4.0f MB/s through the session; bare terminal %4.0f MB/s "
        "(%.0f%%)\n",
        r.label, mb, s, mb / s, mb / bare, ratio * 100);
    // The core's own cost, whatever else the machine is doing.
    std::printf("%-20s core CPU %.2f s (%.0f MB per CPU-second); bare loop %.2f s\n", "",
                cpu1 - cpu0, mb / (cpu1 - cpu0), cpu2 - cpu1);
    std::printf("%-20s RSS %ld KiB at a quarter, %ld KiB at the end\n", "", rss_quarter, rss_end);
    met = met && rss_end - rss_quarter < 4 * 1024;
    if (std::string(r.mode) == "raw") met = met && ratio >= 0.9;
  }
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("RSS at start %ld KiB, peak %ld KiB\n", rss_start, ru.ru_maxrss);
  std::printf("target (raw output >= 90%% of the bare terminal's rate, memory flat): %s\n",
              met ? "met" : "NOT met");
  return 0;
}
