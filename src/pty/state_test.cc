#include "pty/state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "dispatch_call.h"
#include "envpath/envpath.h"
#include "framework/dispatch.h"
#include "pty/commands.h"
#include "pty/process.h"
#include "pty/utf8.h"
#include "tests_common.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// How long a wait for something that must happen may take before the test
// calls it stalled: generous, since a shell flooding megabytes through the
// terminal crawls on a machine busy with other test runs, and a real stall
// still fails.
constexpr std::chrono::milliseconds kPatience = 60s;

// Collects one channel's messages and its end envelope.
class RecordingSink : public ChannelSink {
 public:
  void post(uint32_t, std::string envelope) override {
    json e = json::parse(envelope);
    std::lock_guard lock(mu_);
    if (e.contains("end")) {
      ended_ = true;
      end_index_ = e["index"].get<uint64_t>();
    } else {
      messages_.push_back(e["message"]);
    }
    cv_.notify_all();
  }

  // Waits until pred(messages, ended) holds; false after the timeout.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(messages_, ended_); });
  }
  std::string output() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& m : messages_)
      if (m["type"] == "data") out += m["data"].get_ref<const std::string&>();
    return out;
  }
  std::vector<json> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  bool wait_output(const std::string& needle, std::chrono::milliseconds timeout = kPatience) {
    return wait(
        [&](const std::vector<json>& ms, bool) {
          std::string out;
          for (const auto& m : ms)
            if (m["type"] == "data") out += m["data"].get_ref<const std::string&>();
          return out.find(needle) != std::string::npos;
        },
        timeout);
  }
  std::optional<json> wait_exit(std::chrono::milliseconds timeout = kPatience) {
    std::optional<json> code;
    wait(
        [&](const std::vector<json>& ms, bool) {
          for (const auto& m : ms)
            if (m["type"] == "exit") code = m["code"];
          return code.has_value();
        },
        timeout);
    return code;
  }
  bool wait_end(std::chrono::milliseconds timeout = kPatience) {
    return wait([](const std::vector<json>&, bool ended) { return ended; }, timeout);
  }
  // Bytes of data received, as the page counts them.
  uint64_t received_bytes();
  // The page goes away (a reload): the channel is no longer held.
  void drop() { dropped_ = true; }
  bool holds(uint32_t) const override { return !dropped_; }
  void on_processed(uint32_t, std::function<void(uint64_t)> fn) override {
    std::lock_guard lock(mu_);
    processed_ = std::move(fn);
  }
  void forget_processed(uint32_t) override {
    std::lock_guard lock(mu_);
    processed_ = nullptr;
  }
  // The page reports on the channel what it has processed; false when
  // nobody listens there.
  bool report_processed(uint64_t total) {
    std::function<void(uint64_t)> fn;
    {
      std::lock_guard lock(mu_);
      fn = processed_;
    }
    if (!fn) return false;
    fn(total);
    return true;
  }

 private:
  std::function<void(uint64_t)> processed_;
  std::atomic<bool> dropped_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> messages_;
  bool ended_ = false;
  uint64_t end_index_ = 0;
};

// Bytes of the data messages' text, as the page counts them.
uint64_t bytes_of(const std::vector<json>& messages) {
  uint64_t n = 0;
  for (const auto& m : messages)
    if (m["type"] == "data") n += m["data"].get_ref<const std::string&>().size();
  return n;
}

uint64_t RecordingSink::received_bytes() {
  std::lock_guard lock(mu_);
  return bytes_of(messages_);
}

// Whether the output received so far ends with the line "END".
bool ends_with_end(const std::vector<json>& messages) {
  std::string tail;
  for (auto it = messages.rbegin(); it != messages.rend() && tail.size() < 5; ++it)
    if ((*it)["type"] == "data") {
      const auto& data = (*it)["data"].get_ref<const std::string&>();
      tail = data.substr(data.size() < 5 ? 0 : data.size() - 5) + tail;
    }
  return tail.size() >= 5 && tail.compare(tail.size() - 5, 5, "END\r\n") == 0;
}

struct Session {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  Result<uint32_t> id = Err("not started");
};

Session start(PtyState& state, const std::string& program, std::vector<std::string> args,
              std::optional<std::string> cwd = std::nullopt, uint16_t cols = 80,
              uint16_t rows = 24) {
  Session s;
  PtySpawnRequest r{program, std::move(args), std::move(cwd), cols, rows};
  auto channel = std::make_shared<Channel>(s.sink, 1);
  s.id = state.spawn(
      r, [channel](std::string_view text) { return channel->send_data(text); },
      [channel](std::string_view event) { return channel->send_text(event); },
      [channel] { return channel->held(); });
  return s;
}

Session sh(PtyState& state, const std::string& script,
           std::optional<std::string> cwd = std::nullopt) {
  return start(state, "sh", {"-c", script}, std::move(cwd));
}

// Processes of a group that have not ended (zombies do not count).
std::vector<int> live_members(int pgid) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(entry.path() / "stat");
    std::string stat;
    std::getline(f, stat);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') out.push_back(std::stoi(name));
  }
  return out;
}

TEST(PtySessions, CharacterSplitAcrossReadsArrivesWhole) {
  PtyState state;
  // The pause makes the two halves separate reads.
  auto s = sh(state, "printf 'a\\303'; sleep 0.3; printf '\\251b'");
  ASSERT_TRUE(s.id.ok()) << s.id.error();
  ASSERT_TRUE(s.sink->wait_end());
  EXPECT_EQ(s.sink->output(),
            "a\xC3\xA9"
            "b");
  std::vector<std::string> pieces;
  for (const auto& m : s.sink->messages())
    if (m["type"] == "data") pieces.push_back(m["data"]);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces.front(), "a");
  EXPECT_EQ(pieces.back().substr(0, 2), "\xC3\xA9");
}

TEST(PtySessions, ControlCharactersAndQuotesArriveUnchanged) {
  PtyState state;
  auto s = sh(state, R"(stty -opost; printf 'q"b\\\001\033[0m\t\r\n\177\010\014')");
  ASSERT_TRUE(s.id.ok()) << s.id.error();
  ASSERT_TRUE(s.sink->wait_end());
  EXPECT_EQ(s.sink->output(), std::string("q\"b\\\x01\x1b[0m\t\r\n\x7f\b\f"));
}

TEST(PtySessions, TheExitComesAfterAllTheProgramWrote) {
  // The reader (the first thread a session starts) begins late, so the
  // program has ended long before its output is read.
  int started = 0;
  PtyState state([&started](std::function<void()> fn) {
    bool reader = started++ % 2 == 0;
    std::thread([reader, fn = std::move(fn)] {
      if (reader) std::this_thread::sleep_for(300ms);
      fn();
    }).detach();
  });
  struct Case {
    const char* script;
    size_t length;
  } cases[] = {{"echo hi; exit 3", 4}, {"head -c 3000 /dev/zero | tr '\\0' x; exit 3", 3000}};
  for (const auto& c : cases) {
    auto s = sh(state, c.script);
    ASSERT_TRUE(s.id.ok()) << s.id.error();
    ASSERT_TRUE(s.sink->wait_end());
    auto messages = s.sink->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (json{{"type", "exit"}, {"code", 3}})) << c.script;
    EXPECT_GE(s.sink->output().size(), c.length) << c.script;
    state.kill(*s.id);
  }
}

TEST(PtySessions, ReportsExitCodes) {
  struct Case {
    const char* script;
    uint32_t code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + 15}};
  PtyState state;
  for (const auto& c : cases) {
    auto s = sh(state, c.script);
    ASSERT_TRUE(s.id.ok()) << s.id.error();
    auto code = s.sink->wait_exit();
    ASSERT_TRUE(code.has_value()) << c.script;
    EXPECT_EQ(*code, json(c.code)) << c.script;
    // The session stays until it is killed: its id is still known.
    EXPECT_TRUE(state.resize(*s.id, 90, 30).ok());
    state.kill(*s.id);
    EXPECT_TRUE(s.sink->wait_end());
  }
}

TEST(PtySessions, KillEndsTheWholeGroupThenTheChannel) {
  PtyState state;
  auto s = sh(state, "sleep 100 & sleep 100 & echo ready:$$; wait");
  ASSERT_TRUE(s.id.ok()) << s.id.error();
  ASSERT_TRUE(s.sink->wait_output("ready:"));
  std::string out = s.sink->output();
  int pgid = std::stoi(out.substr(out.find("ready:") + 6));
  ASSERT_TRUE(s.sink->wait([&](const auto&, bool) { return live_members(pgid).size() >= 3; }, 5s));

  state.kill(*s.id);
  ASSERT_TRUE(s.sink->wait_end());
  auto messages = s.sink->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), (json{{"type", "exit"}, {"code", 1}}));
  for (int i = 0; i < 50 && !live_members(pgid).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(live_members(pgid).empty());

  // Gone from the table; a second kill does nothing.
  EXPECT_EQ(state.write(*s.id, "x").error(), "terminal not found");
  EXPECT_EQ(state.resize(*s.id, 10, 10).error(), "terminal not found");
  state.kill(*s.id);
}

TEST(PtyFlow, AFloodArrivesWholeWhileTheReaderWaitsForThePage) {
  PtyState state;
  // About 11 MB, more than twice the high-water mark; the text is mixed so
  // that a count of characters instead of bytes would overshoot the mark.
  auto s = sh(state, "seq 1 1000000 | sed 's/$/ é/'; echo END");
  ASSERT_TRUE(s.id.ok()) << s.id.error();
  uint64_t acknowledged = 0, most_outstanding = 0;
  int pauses = 0;
  while (true) {
    // The page acknowledges only once the reader has stopped at the mark
    // (or the output is complete): nothing more arrives before that.
    ASSERT_TRUE(s.sink->wait([&](const std::vector<json>& ms, bool) {
      return bytes_of(ms) - acknowledged >= uint64_t(PtyMaster::kHighWater) || ends_with_end(ms);
    })) << "stalled at "
        << s.sink->received_bytes();
    uint64_t received = s.sink->received_bytes();
    most_outstanding = std::max(most_outstanding, received - acknowledged);
    if (ends_with_end(s.sink->messages())) break;
    ++pauses;
    state.acknowledge(*s.id, received);
    acknowledged = received;
  }
  EXPECT_GE(pauses, 2);
  // One message beyond the mark at most.
  EXPECT_LE(most_outstanding,
            uint64_t(PtyMaster::kHighWater) + PtyState::kMessageText + Utf8OutputBuffer::kReadSize);
  // After each pause the terminal's full buffer goes out in messages larger
  // than one read, and none much larger than a message's text.
  size_t largest = 0;
  for (const json& m : s.sink->messages())
    if (m["type"] == "data")
      largest = std::max(largest, m["data"].get_ref<const std::string&>().size());
  EXPECT_GT(largest, Utf8OutputBuffer::kReadSize);
  EXPECT_LE(largest, PtyState::kMessageText + Utf8OutputBuffer::kReadSize);
  std::string expected;
  for (int i = 1; i <= 1000000; ++i) expected += std::to_string(i) + " \xC3\xA9\r\n";
  expected += "END\r\n";
  EXPECT_EQ(s.sink->output(), expected);
  state.kill(*s.id);
}

// When the terminal runs dry, output that is part of a flood waits briefly
// for more, so a flood goes out in few large messages; anything smaller, a
// key's echo or a prompt, goes out at once, and nothing waits for long.
TEST(PtyFlow, OnlyAFloodWaitsForMoreAndNeverLong) {
  using us = std::chrono::microseconds;
  const us hold = PtyState::kFloodHold;
  struct Case {
    const char* what;
    size_t gathered;
    us held;
    us wait;
  } cases[] = {
      {"a key's echo", 1, us(0), us(0)},
      {"a prompt", 300, us(0), us(0)},
      {"just short of a flood", PtyState::kFloodText - 1, us(0), us(0)},
      {"a flood that just began", PtyState::kFloodText, us(0), hold},
      {"a flood partly held", 64 * 1024, us(500), hold - us(500)},
      {"a flood held its time", 64 * 1024, hold, us(0)},
      {"a flood held long ago", 64 * 1024, us(50000), us(0)},
      {"a full message", PtyState::kMessageText, us(0), us(0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PtyState::wait_for_more(c.gathered, c.held).count(), c.wait.count()) << c.what;
  EXPECT_LE(hold, std::chrono::milliseconds(5)) << "a flood's text must never wait long";
}

// The page acknowledges running totals and may repeat one whose reply is
// overdue, so a repeat or a late total must not count twice: the reader
// pauses on what is really outstanding.
TEST(PtyFlow, AcknowledgedTotalsCountOnceWhateverTheirOrder) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Step {
    bool send;  // else acknowledge a total
    uint64_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool paused;
  } cases[] = {
      {"above the mark", {{true, 5 * kMiB}}, true},
      {"acknowledged below the low mark", {{true, 5 * kMiB}, {false, 3 * kMiB + kMiB / 2}}, false},
      {"only down to between the marks", {{true, 5 * kMiB}, {false, 2 * kMiB}}, true},
      {"a repeated total",
       {{true, 5 * kMiB}, {false, 4 * kMiB}, {false, 4 * kMiB}, {true, 3 * kMiB + kMiB / 2}},
       true},
      {"a late, older total",
       {{true, 5 * kMiB}, {false, 4 * kMiB}, {false, 1 * kMiB}, {true, 3 * kMiB + kMiB / 2}},
       true},
      {"a total beyond what was sent counts as all of it",
       {{true, 5 * kMiB}, {false, 50 * kMiB}, {true, 3 * kMiB}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Fd unused(ends[1]);
    PtyMaster master(Fd(ends[0]), Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
    for (const Step& step : c.steps) {
      if (step.send)
        master.sent(step.bytes);
      else
        master.acknowledge_total(step.bytes);
    }
    EXPECT_EQ(master.output_paused(), c.paused);
  }
}

TEST(PtyFlow, AReaderEndsOnceThePageHasDroppedItsChannel) {
  struct Case {
    const char* name;
    bool acknowledge;  // false: the reader is paused for the page when it goes
  } cases[] = {{"reading", true}, {"paused", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> reader_done;
    int started = 0;
    PtyState state([&](std::function<void()> fn) {
      bool reader = ++started == 1;
      std::thread([fn = std::move(fn), reader, &reader_done] {
        fn();
        if (reader) reader_done.set_value();
      }).detach();
    });
    // Waits for a line, then prints without end.
    auto s = sh(state, "echo ready; read x; yes");
    ASSERT_TRUE(s.id.ok()) << s.id.error();
    ASSERT_TRUE(s.sink->wait_output("ready"));
    if (!c.acknowledge) {
      ASSERT_TRUE(state.write(*s.id, "go\n").ok());
      ASSERT_TRUE(s.sink->wait([&](const std::vector<json>& ms, bool) {
        return bytes_of(ms) >= uint64_t(PtyMaster::kHighWater);
      }));
      s.sink->drop();
    } else {
      s.sink->drop();
      ASSERT_TRUE(state.write(*s.id, "go\n").ok());
    }
    EXPECT_EQ(reader_done.get_future().wait_for(kPatience), std::future_status::ready);
    state.kill(*s.id);
    EXPECT_TRUE(s.sink->wait_end());
  }
}

// A page loaded anew holds none of the old page's channels: the programs of
// the panes it showed end as those of closed panes do, whether they print,
// say nothing or ignore the hang-up.
TEST(PtySessions, AProgramWhosePageHasGoneEnds) {
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"silent", "echo ready:$$; exec sleep 100"},
      {"printing", "echo ready:$$; sleep 0.5; yes"},
      {"ignoring the hang-up", "trap '' HUP; echo ready:$$; while :; do sleep 1; done"},
  };
  PtyState state;
  for (const auto& c : cases) {
    auto s = sh(state, c.script);
    ASSERT_TRUE(s.id.ok()) << s.id.error();
    ASSERT_TRUE(s.sink->wait_output("ready:")) << c.name;
    std::string out = s.sink->output();
    int pgid = std::stoi(out.substr(out.find("ready:") + 6));
    s.sink->drop();
    for (int i = 0; i < 250 && !live_members(pgid).empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(live_members(pgid).empty()) << c.name;
  }
}

TEST(PtySessions, KillAnswersAtOnceAndEndsWhatIgnoresTheHangUpLater) {
  PtyState state;
  auto s = sh(state, "trap '' HUP; echo ready:$$; while :; do sleep 1; done");
  ASSERT_TRUE(s.id.ok()) << s.id.error();
  ASSERT_TRUE(s.sink->wait_output("ready:"));
  std::string out = s.sink->output();
  int pgid = std::stoi(out.substr(out.find("ready:") + 6));

  state.kill(*s.id);
  // The grace runs on a timer: kill has not waited for it.
  EXPECT_FALSE(live_members(pgid).empty());
  EXPECT_EQ(state.write(*s.id, "x").error(), "terminal not found");
  ASSERT_TRUE(s.sink->wait_end());
  EXPECT_EQ(s.sink->messages().back(), (json{{"type", "exit"}, {"code", 1}}));
  for (int i = 0; i < 50 && !live_members(pgid).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(live_members(pgid).empty());
}

// A shell with job control puts each job in a group of its own, which
// neither the shell's group nor the terminal's foreground group holds: a
// job left behind by a shell that has ended, and one that ignores the
// hang-up, still end with their pane.
TEST(PtySessions, KillEndsTheJobsOfTheWholeTerminalSession) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"left by a shell that ended", "set -m; sleep 100 & echo job:$!; exit 0"},
      {"ignoring the hang-up", "set -m; (trap '' HUP; exec sleep 100) & echo job:$!; wait"},
  };
  for (const auto& c : cases) {
    PtyState state;
    auto s = sh(state, c.script);
    ASSERT_TRUE(s.id.ok()) << s.id.error();
    ASSERT_TRUE(s.sink->wait_output("job:")) << c.name;
    ASSERT_TRUE(s.sink->wait_output("\r\n")) << c.name;
    std::string out = s.sink->output();
    int job = std::stoi(out.substr(out.find("job:") + 4));
    // The job leads its own group.
    ASSERT_TRUE(s.sink->wait([&](const auto&, bool) { return live_members(job).size() == 1; }, 5s))
        << c.name;

    state.kill(*s.id);
    ASSERT_TRUE(s.sink->wait_end()) << c.name;
    for (int i = 0; i < 100 && !live_members(job).empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(live_members(job).empty()) << c.name;
    for (int pid : live_members(job)) ::kill(pid, SIGKILL);
  }
}

// What a program starts in a session of its own (a background server of an
// agent's CLI, `setsid` in a shell) is out of reach of the terminal's
// hang-up, and once its parent has ended nothing links it to the pane: it
// still ends with its pane, also when it ignores the hang-up and SIGTERM.
TEST(PtySessions, KillEndsWhatTheProgramStartedInSessionsOfTheirOwn) {
  struct Case {
    const char* name;
    const char* script;
    bool ends_first;
  };
  const Case cases[] = {
      {"beside the running program", "setsid sleep 100 & echo away:$!; wait", false},
      {"left by a program that ended", "setsid sleep 100 & echo away:$!; read line; exit 0", true},
      {"ignoring the signals",
       "setsid sh -c 'trap \"\" HUP TERM; exec sleep 100' & echo away:$!; wait", false},
  };
  for (const auto& c : cases) {
    PtyState state;
    auto s = sh(state, c.script);
    ASSERT_TRUE(s.id.ok()) << s.id.error();
    ASSERT_TRUE(s.sink->wait_output("away:")) << c.name;
    ASSERT_TRUE(s.sink->wait_output("\r\n")) << c.name;
    std::string out = s.sink->output();
    int away = std::stoi(out.substr(out.find("away:") + 5));
    // It leads a session, and so a group, of its own.
    ASSERT_TRUE(s.sink->wait([&](const auto&, bool) { return live_members(away).size() == 1; }, 5s))
        << c.name;
    if (c.ends_first) {
      ASSERT_TRUE(state.write(*s.id, "\r").ok());
      ASSERT_TRUE(s.sink->wait_exit()) << c.name;
    }

    state.kill(*s.id);
    ASSERT_TRUE(s.sink->wait_end()) << c.name;
    for (int i = 0; i < 100 && !live_members(away).empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(live_members(away).empty()) << c.name;
    for (int pid : live_members(away)) ::kill(pid, SIGKILL);
  }
}

// The terminal is the program's controlling terminal: it can open
// /dev/tty, and Ctrl+C typed into the pane interrupts its foreground group.
// (The program has started by the time its id is answered, so the key
// cannot come too early.)
TEST(PtySessions, TheTerminalControlsTheProgram) {
  PtyState state;
  auto tty = sh(state, "exec 3</dev/tty && echo has-tty");
  ASSERT_TRUE(tty.id.ok()) << tty.id.error();
  EXPECT_EQ(tty.sink->wait_exit(), json(0));
  EXPECT_NE(tty.sink->output().find("has-tty"), std::string::npos) << tty.sink->output();
  state.kill(*tty.id);

  auto sleeping = start(state, "sleep", {"30"});
  ASSERT_TRUE(sleeping.id.ok()) << sleeping.id.error();
  ASSERT_TRUE(state.write(*sleeping.id, "\x03").ok());
  EXPECT_EQ(sleeping.sink->wait_exit(), json(128 + SIGINT));
  state.kill(*sleeping.id);
}

TEST(PtySessions, ResizeReachesTheProgram) {
  PtyState state;
  auto s = sh(state, "stty size; read line; stty size");
  ASSERT_TRUE(s.id.ok()) << s.id.error();
  ASSERT_TRUE(s.sink->wait_output("24 80"));
  ASSERT_TRUE(state.resize(*s.id, 132, 40).ok());
  ASSERT_TRUE(state.write(*s.id, "\r").ok());
  EXPECT_TRUE(s.sink->wait_output("40 132"));
  state.kill(*s.id);
}

TEST(PtySessions, CatEchoesWrites) {
  PtyState state;
  auto s = start(state, "cat", {});
  ASSERT_TRUE(s.id.ok()) << s.id.error();
  ASSERT_TRUE(state.write(*s.id, "h\xC3\xA9llo\n").ok());
  ASSERT_TRUE(state.write(*s.id, "").ok());
  // The terminal echoes the line, then cat prints it back.
  EXPECT_TRUE(s.sink->wait_output("h\xC3\xA9llo\r\nh\xC3\xA9llo\r\n"));
  state.kill(*s.id);
  EXPECT_EQ(s.sink->wait_exit(), json(1));
}

TEST(PtySessions, ProgramsThatCannotStart) {
  TempDir dir;
  auto plain = dir.write("notes.txt", "not a program");
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"qv-no-such-program",
       "Could not start qv-no-such-program: No such file or directory (os error 2)"},
      {plain.string(), "Could not start " + plain.string() + ": Permission denied (os error 13)"},
      {dir.path().string(),
       "Could not start " + dir.path().string() + ": Permission denied (os error 13)"},
  };
  PtyState state;
  for (const auto& c : cases) {
    auto s = start(state, c.program, {});
    ASSERT_FALSE(s.id.ok());
    EXPECT_EQ(s.id.error(), c.error);
    // Nothing remains: the channel is let go without a message.
    EXPECT_TRUE(s.sink->wait_end(1s));
    EXPECT_TRUE(s.sink->messages().empty());
  }
  // Failed starts draw no id.
  auto ok = sh(state, "exit 0");
  ASSERT_TRUE(ok.id.ok());
  EXPECT_EQ(*ok.id, 1u);
  auto next = sh(state, "exit 0");
  EXPECT_EQ(*next.id, 2u);
}

TEST(PtySessions, ABareNameIsNotTakenFromTheFolder) {
  TempDir dir;
  auto tool = dir.write("qv-folder-tool", "#!/bin/sh\necho planted\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  PtyState state;
  auto s = start(state, "qv-folder-tool", {}, dir.path().string());
  ASSERT_FALSE(s.id.ok());
  EXPECT_EQ(s.id.error().rfind("Could not start qv-folder-tool: ", 0), 0u);
}

TEST(PtySessions, EnvironmentFolderAndDescriptors) {
  TempDir home, work;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  env.set("TERM", "dumb");
  env.set("COLORTERM", "no");
  // A descriptor the application left inheritable must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  struct Case {
    std::optional<std::string> cwd;
    std::string folder;
  } cases[] = {{work.path().string(), work.path().string()},
               {(work.path() / "missing").string(), home.path().string()},
               {std::string(), home.path().string()},
               {std::nullopt, home.path().string()}};
  PtyState state;
  for (const auto& c : cases) {
    auto s = sh(state, "echo \"$TERM|$COLORTERM|$PWD|$PATH|\"; ls -1 /proc/$$/fd; echo '<'", c.cwd);
    ASSERT_TRUE(s.id.ok()) << s.id.error();
    ASSERT_TRUE(s.sink->wait_end());
    std::string out = s.sink->output();
    EXPECT_NE(out.find("xterm-256color|truecolor|" + c.folder + "|" + enriched_path() + "|"),
              std::string::npos)
        << out;
    // The shell's own descriptors only, listed while it waits for ls (ls's
    // own listing descriptor is not the shell's). Straight to the terminal:
    // through a pipe or a redirection the shell would hold descriptors of
    // its own for them.
    std::string lines = out;
    std::erase(lines, '\r');
    EXPECT_NE(lines.find("|\n0\n1\n2\n<"), std::string::npos) << out;
  }
  ::close(leaked);
}

// A pane works in its own folder's repository: variables inherited from
// whatever started the application (a git hook exports GIT_DIR and
// GIT_INDEX_FILE) would point every git run in every pane, an agent's own
// worktree included, at another repository.
TEST(PtySessions, GitInAPaneUsesThePanesOwnRepository) {
  TempDir work, other;
  for (const auto& dir : {work.path(), other.path()})
    ASSERT_EQ(std::system(("git init -q '" + dir.string() + "'").c_str()), 0);
  ScopedEnv env;
  env.set("GIT_DIR", (other.path() / ".git").string());
  env.set("GIT_WORK_TREE", other.path().string());
  env.set("GIT_INDEX_FILE", (other.path() / ".git" / "index").string());
  PtyState state;
  auto s = sh(state, "echo \"<$(git rev-parse --absolute-git-dir)|${GIT_INDEX_FILE-none}>\"",
              work.path().string());
  ASSERT_TRUE(s.id.ok()) << s.id.error();
  ASSERT_TRUE(s.sink->wait_end());
  const std::string out = s.sink->output();
  EXPECT_NE(out.find("<" + (work.path() / ".git").string() + "|none>"), std::string::npos) << out;
}

// The pane shows UTF-8, so a child started under the C locale gets its
// UTF-8 form for characters; a locale chosen otherwise stays.
TEST(PtySessions, AChildUnderTheCLocaleReadsUtf8) {
  struct Case {
    std::optional<std::string> lang, ctype, all;
    std::string seen_ctype;
    int chars_in_e_acute;  // what `wc -m` counts for "é"; 0: not asked
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8", 1},
      {"C", std::nullopt, std::nullopt, "C.UTF-8", 1},
      {"C.UTF-8", "POSIX", std::nullopt, "C.UTF-8", 1},
      {"C.UTF-8", std::nullopt, std::nullopt, "", 1},
      {std::nullopt, std::nullopt, "C", "", 2},
      {"fr_FR.ISO-8859-1", std::nullopt, std::nullopt, "", 0},
  };
  PtyState state;
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("LANG", c.lang);
    env.set("LC_CTYPE", c.ctype);
    env.set("LC_ALL", c.all);
    auto s = sh(state, "echo \"<$LC_CTYPE|$(printf '\\303\\251' | wc -m | tr -d ' ')>\"");
    ASSERT_TRUE(s.id.ok()) << s.id.error();
    ASSERT_TRUE(s.sink->wait_end());
    const std::string out = s.sink->output();
    const std::string want = "<" + c.seen_ctype + "|";
    EXPECT_NE(out.find(want), std::string::npos) << c.lang.value_or("-") << ": " << out;
    if (c.chars_in_e_acute) {
      EXPECT_NE(out.find(want + std::to_string(c.chars_in_e_acute) + ">"), std::string::npos)
          << c.lang.value_or("-") << ": " << out;
    }
  }
}

TEST(PtySessions, AStalledSessionDoesNotBlockAnother) {
  PtyState state;
  // This program never reads its input.
  auto stalled = sh(state, "echo up; sleep 100");
  auto other = start(state, "cat", {});
  ASSERT_TRUE(stalled.id.ok() && other.id.ok());
  ASSERT_TRUE(stalled.sink->wait_output("up"));

  // Far more than a terminal's input queue holds.
  std::string big(1 << 20, 'x');
  auto writes = std::async(std::launch::async, [&] {
    for (int i = 0; i < 4; ++i)
      if (!state.write(*stalled.id, big).ok()) return false;
    return true;
  });
  ASSERT_EQ(writes.wait_for(5s), std::future_status::ready) << "a write blocked";
  EXPECT_TRUE(writes.get());

  ASSERT_TRUE(state.write(*other.id, "still here\n").ok());
  EXPECT_TRUE(other.sink->wait_output("still here\r\nstill here"));
  EXPECT_TRUE(state.resize(*stalled.id, 100, 20).ok());

  state.kill(*stalled.id);
  EXPECT_TRUE(stalled.sink->wait_end());
  state.kill(*other.id);
  EXPECT_TRUE(other.sink->wait_end());
}

TEST(PtySessions, QueuedInputArrivesInOrder) {
  PtyState state;
  // Reads nothing for a while, then everything, raw (a line-editing
  // terminal would drop a line longer than its buffer).
  auto s = sh(state, "stty raw -echo; echo ready; sleep 0.5; head -c 200000 | tr -d a; echo");
  ASSERT_TRUE(s.id.ok());
  ASSERT_TRUE(s.sink->wait_output("ready"));
  std::string chunk(9999, 'a');
  for (int i = 0; i < 20; ++i) {
    std::string piece = chunk;
    piece.push_back(static_cast<char>('A' + i));
    ASSERT_TRUE(state.write(*s.id, piece).ok());
  }
  EXPECT_TRUE(s.sink->wait_output("ABCDEFGHIJKLMNOPQRST"));
  state.kill(*s.id);
}

// Sessions driven through the command dispatcher, as the page drives them.
struct DispatchedSessions {
  static CommandTable commands(PtyState& state) {
    CommandTable table;
    add_pty_commands(table, state);
    return table;
  }
  PtyState state;
  Runtime runtime{2, 2};
  Dispatcher dispatcher{commands(state), runtime};
};

TEST(PtySessions, CommandsThroughTheDispatcher) {
  DispatchedSessions d;
  Dispatcher& dispatcher = d.dispatcher;
  auto sink = std::make_shared<RecordingSink>();
  auto call = [&](const std::string& name, json args) {
    return call_command(dispatcher, name, std::move(args), sink);
  };
  Answer id = call("pty_spawn", {{"program", "cat"},
                                 {"args", json::array()},
                                 {"cwd", nullptr},
                                 {"cols", 80},
                                 {"rows", 24},
                                 {"onEvent", "__CHANNEL__:5"}});
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "1");
  EXPECT_EQ(*call("pty_write", {{"id", 1}, {"data", "ping\n"}}), "null");
  EXPECT_TRUE(sink->wait_output("ping\r\nping\r\n"));
  EXPECT_EQ(*call("pty_resize", {{"id", 1}, {"cols", 0}, {"rows", 0}}), "null");
  EXPECT_EQ(*call("pty_ack", {{"id", 1}, {"total", 12}}), "null");
  EXPECT_EQ(*call("pty_ack", {{"id", 9}, {"total", 1}}), "null");
  EXPECT_EQ(
      call("pty_ack", {{"id", 1}}).error(),
      "invalid args `total` for command `pty_ack`: command pty_ack missing required key total");
  EXPECT_EQ(call("pty_write", {{"id", 2}, {"data", "x"}}).error(), "terminal not found");
  EXPECT_EQ(*call("pty_kill", {{"id", 1}}), "null");
  EXPECT_EQ(*call("pty_kill", {{"id", 1}}), "null");
  EXPECT_TRUE(sink->wait_end());
  EXPECT_EQ(sink->messages().back(), (json{{"type", "exit"}, {"code", 1}}));
}

// A pane reports what it has processed on the session's own channel (not
// with pty_ack): those reports let a flood paused for the page go on, and
// the session's channel stops listening once it has ended.
TEST(PtyFlow, ReportsOnTheChannelResumeAFloodStartedThroughTheDispatcher) {
  DispatchedSessions d;
  Dispatcher& dispatcher = d.dispatcher;
  auto sink = std::make_shared<RecordingSink>();
  Answer id = call_command(dispatcher, "pty_spawn",
                           {{"program", "sh"},
                            {"args", {"-c", "seq 1 1000000; echo END"}},
                            {"cwd", nullptr},
                            {"cols", 80},
                            {"rows", 24},
                            {"onEvent", "__CHANNEL__:7"}},
                           sink);
  ASSERT_TRUE(id.ok()) << id.error();
  uint64_t reported = 0;
  int pauses = 0;
  while (true) {
    ASSERT_TRUE(sink->wait([&](const std::vector<json>& ms, bool) {
      return bytes_of(ms) - reported >= uint64_t(PtyMaster::kHighWater) || ends_with_end(ms);
    })) << "stalled at "
        << sink->received_bytes();
    if (ends_with_end(sink->messages())) break;
    // Paused at the mark: nothing more comes until the page reports.
    std::this_thread::sleep_for(100ms);
    uint64_t received = sink->received_bytes();
    EXPECT_LE(received - reported, uint64_t(PtyMaster::kHighWater) + PtyState::kMessageText +
                                       Utf8OutputBuffer::kReadSize);
    ++pauses;
    ASSERT_TRUE(sink->report_processed(received));
    reported = received;
  }
  EXPECT_GE(pauses, 1);
  std::string expected;
  for (int i = 1; i <= 1000000; ++i) expected += std::to_string(i) + "\r\n";
  expected += "END\r\n";
  EXPECT_EQ(sink->output(), expected);
  ASSERT_TRUE(sink->wait_end());
  EXPECT_FALSE(sink->report_processed(sink->received_bytes()));
}

// Live processes whose command line is exactly `words`.
std::vector<int> processes_running(const std::vector<std::string>& words) {
  std::string wanted;
  for (const auto& w : words) wanted += w + '\0';
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (cmdline == wanted) out.push_back(std::stoi(name));
  }
  return out;
}

TEST(PtySessions, ASessionThatCannotBeCompletedLeavesNoProcess) {
  int calls = 0;
  PtyState state([&calls](std::function<void()> fn) {
    // The reader starts; the waiter cannot.
    if (++calls == 2)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(fn)).detach();
  });
  auto s = start(state, "sleep", {"4321.5"});
  ASSERT_FALSE(s.id.ok());
  EXPECT_EQ(s.id.error().rfind("Could not start sleep: ", 0), 0u) << s.id.error();
  // Killed and reaped before the answer: not even a zombie is left.
  EXPECT_TRUE(processes_running({"/usr/bin/sleep", "4321.5"}).empty());
  EXPECT_TRUE(processes_running({"/bin/sleep", "4321.5"}).empty());
  EXPECT_TRUE(s.sink->wait_end());
}

TEST(PtySessions, UnknownIds) {
  PtyState state;
  EXPECT_EQ(state.write(7, "x").error(), "terminal not found");
  EXPECT_EQ(state.resize(7, 80, 24).error(), "terminal not found");
  state.kill(7);
}

}  // namespace
}  // namespace qv
