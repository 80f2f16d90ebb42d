#include "proc/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "envpath/envpath.h"
#include "proc/keeper.h"
#include "tests_common.h"

namespace qv::proc {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

Spec program(std::string name) {
  Spec s;
  s.program = std::move(name);
  return s;
}

Spec sh(std::string script) {
  Spec s = program("sh");
  s.args = {"-c", std::move(script)};
  return s;
}

// True while the process runs (not gone, not a zombie).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(Process, DrainsBothPipesTogether) {
  // A megabyte to standard error before a megabyte to standard output: a
  // reader that waits for one pipe to end before reading the other blocks.
  auto r =
      run(sh("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; "
             "exit 7"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, std::string(1048576, 'o'));
  EXPECT_EQ(r->err, std::string(1048576, 'e'));
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_FALSE(r->success());

  // Input fed while output is read: more than any pipe buffer both ways.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = '\n';
  Spec cat = program("cat");
  cat.stdin_data = big;
  r = run(cat);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, big);
  EXPECT_TRUE(r->success());
}

TEST(Process, InputEndsAndUnreadInputIsHarmless) {
  struct Case {
    std::optional<std::string> input;
    std::string script;
    std::string out;
  } cases[] = {
      {std::nullopt, "wc -c", "0\n"},  // /dev/null
      {"", "wc -c", "0\n"},
      {"abc", "wc -c", "3\n"},
      // The child never reads: the write fails quietly, nothing is raised.
      {std::string(8 << 20, 'z'), "exec 0<&-; echo done", "done\n"},
  };
  for (const Case& c : cases) {
    Spec s = sh(c.script);
    s.stdin_data = c.input;
    auto r = run(s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, c.out) << c.script;
  }
}

TEST(Process, ReportsWhatCannotStart) {
  TempDir dir;
  auto plain = dir.write("plain", "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::string program;
    std::string message;
  } cases[] = {
      {"no-such-tool-qv", "Could not start no-such-tool-qv: No such file or directory"},
      {(dir.path() / "absent").string(),
       "Could not start " + (dir.path() / "absent").string() + ": No such file or directory"},
      {plain.string(), "Could not start " + plain.string() + ": Permission denied"},
      {dir.path().string(), "Could not start " + dir.path().string() + ": Permission denied"},
      {"", "Could not start : No such file or directory"},
  };
  for (bool tied : {false, true}) {
    for (const Case& c : cases) {
      Spec s = program(c.program);
      s.tie_to_caller = tied;
      auto r = run(s);
      ASSERT_FALSE(r.ok()) << c.program;
      EXPECT_EQ(r.error(), c.message);
    }
    // A missing working folder is the system's reason too.
    Spec in_gone = program("true");
    in_gone.cwd = dir.path() / "gone";
    in_gone.tie_to_caller = tied;
    auto r = run(in_gone);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not start true: No such file or directory");
  }
}

TEST(Process, DeadlineKillsTheGroupOrTheOneProcess) {
  for (bool group : {true, false}) {
    // The shell starts a grandchild, reports its id and waits for it.
    Spec s = sh("sleep 30 & echo $!; wait");
    s.deadline = 1s;
    s.kill_group = group;
    auto r = run(s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_EQ(r->exit_code, -1);
    pid_t grandchild = std::stoi(r->out);
    ASSERT_GT(grandchild, 1);
    if (group) {
      EXPECT_TRUE(process_gone(grandchild)) << "the grandchild outlived the group kill";
    } else {
      EXPECT_EQ(::kill(grandchild, 0), 0) << "only the child was to be killed";
      ::kill(grandchild, SIGKILL);
    }
  }
  // A child that ends in time is not marked.
  Spec quick = sh("echo hi");
  quick.deadline = 10s;
  auto r = run(quick);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "hi\n");
}

TEST(Process, EndsWhenTheChildExitsThoughABackgroundProcessHoldsItsPipes) {
  // The background sleep keeps both output pipes open for 30 s; the run ends
  // with the child and the sleep is still running afterwards.
  auto r = run(sh("sleep 30 & echo $!; echo to-err >&2"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->err, "to-err\n");
  const pid_t background = static_cast<pid_t>(std::stol(r->out));
  EXPECT_TRUE(running(background)) << "the run waited for the background sleep";
  ::kill(background, SIGKILL);
}

TEST(Process, KillsWhatIsLeftOfTheGroupAfterTheExitWhenAsked) {
  Spec s = sh("sleep 30 & echo $!");
  s.kill_group_after_exit = true;
  auto r = run(s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(r->out))));
}

TEST(Process, CapKeepsTheFirstAndLastLinesAndCountsEveryByte) {
  // 200,000 numbered lines (1,288,895 bytes) under a 64 KiB cap: the kept
  // text starts with the first line, ends with the last, holds only whole
  // lines in order and stays within the cap.
  Spec s = sh("seq 1 200000; seq 1 3 >&2");
  s.output_cap = 65536;
  auto r = run(s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out_bytes, 1288895u);
  EXPECT_LE(r->out.size(), 65536u + 1);
  EXPECT_EQ(r->out.substr(0, 4), "1\n2\n");
  EXPECT_EQ(r->out.substr(r->out.size() - 14), "199999\n200000\n");
  // Every kept line is a whole number; the numbers rise, with one jump.
  std::istringstream lines(r->out);
  std::string line;
  long previous = 0;
  int jumps = 0;
  while (std::getline(lines, line)) {
    long n = std::stol(line);
    EXPECT_EQ(std::to_string(n), line);
    if (n != previous + 1) ++jumps;
    previous = n;
  }
  EXPECT_EQ(jumps, 1);
  // A stream under the cap is kept whole.
  EXPECT_EQ(r->err, "1\n2\n3\n");
  EXPECT_EQ(r->err_bytes, 6u);
}

TEST(Process, OnlyStandardDescriptorsReachTheChild) {
  // A descriptor some library opened without close-on-exec.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  for (bool tied : {false, true}) {
    // ls runs as a child of the shell and lists the shell's descriptors.
    Spec s = sh("ls /proc/$$/fd; :");
    s.tie_to_caller = tied;
    auto r = run(s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, "0\n1\n2\n") << "tied: " << tied;
  }
  ::close(leaked);
}

TEST(Process, EnvironmentFolderAndSignals) {
  for (bool tied : {false, true}) {
    SCOPED_TRACE(tied ? "tied to the caller" : "plain");
    TempDir dir;
    ScopedEnv env;
    env.set("QV_RUNNER_GONE", "present");
    // The application ignores SIGPIPE; children must not inherit that.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    Spec s = sh(
        "printf '%s|%s|%s|%s|' \"$PATH\" \"$QV_RUNNER_SET\" \"${QV_RUNNER_GONE-unset}\" \"$(pwd)\";"
        "grep -E 'SigIgn|SigBlk' /proc/self/status");
    s.cwd = dir.path();
    s.env_set = {{"QV_RUNNER_SET", "a b=c"}};
    s.env_unset = {"QV_RUNNER_GONE"};
    s.tie_to_caller = tied;
    auto r = run(s);
    ::signal(SIGPIPE, old);
    ASSERT_TRUE(r.ok()) << r.error();
    auto fields = r->out;
    std::string expected = enriched_path() + "|a b=c|unset|" + dir.path().string() + "|";
    ASSERT_EQ(fields.substr(0, expected.size()), expected);
    // SIGPIPE is not ignored in the child, and nothing is blocked.
    std::istringstream masks(fields.substr(expected.size()));
    std::string line;
    while (std::getline(masks, line)) {
      unsigned long long mask = std::stoull(line.substr(line.rfind(':') + 1), nullptr, 16);
      if (line.starts_with("SigIgn"))
        EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
      else
        EXPECT_EQ(mask, 0u) << line;
    }

    // Without the enriched PATH the application's own PATH passes unchanged.
    Spec plain = sh("printf %s \"$PATH\"");
    plain.use_enriched_path = false;
    plain.tie_to_caller = tied;
    r = run(plain);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, std::getenv("PATH"));

    for (auto [script, code, signal] :
         {std::tuple{"kill -TERM $$", -1, SIGTERM}, std::tuple{"exit 3", 3, 0}}) {
      Spec ends = sh(script);
      ends.tie_to_caller = tied;
      r = run(ends);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->signal, signal) << script;
      EXPECT_EQ(r->exit_code, code) << script;
      EXPECT_FALSE(r->timed_out);
    }
  }
}

// The process ids a script wrote to the file "pids" of `dir`, once it has
// written `count` (none when it does not within ten seconds).
std::vector<pid_t> written_pids(const fs::path& dir, size_t count) {
  for (int i = 0; i < 1000; ++i) {
    std::vector<pid_t> pids;
    std::ifstream text(dir / "pids");
    for (pid_t pid; text >> pid;) pids.push_back(pid);
    if (pids.size() >= count) return pids;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(Process, ATiedRunEndsItsWholeTreeWithTheRun) {
  // Children that ignore SIGTERM, and one that left the group for a session
  // of its own; each ends with the run however the run ends.
  const std::string tree =
      "trap '' TERM; sleep 300 & echo $! >> pids; (trap '' TERM; exec sleep 301) & "
      "echo $! >> pids; setsid sleep 302 & echo $! >> pids; ";
  struct Case {
    std::string how;
    std::string tail;
    std::optional<std::chrono::milliseconds> deadline;
    bool stop;
  } cases[] = {
      {"exit", "exit 0", std::nullopt, false},
      {"deadline", "wait", 1s, false},
      {"stop", "wait", std::nullopt, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Spec s = sh(tree + c.tail);
    s.cwd = dir.path();
    s.tie_to_caller = true;
    s.deadline = c.deadline;
    Stopper stopper;
    s.stop = &stopper;
    std::thread stopping;
    if (c.stop)
      stopping = std::thread([&] {
        written_pids(dir.path(), 3);
        stopper.stop();
      });
    auto r = run(s);
    if (stopping.joinable()) stopping.join();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->timed_out, c.deadline.has_value()) << c.how;
    EXPECT_EQ(r->stopped, c.stop) << c.how;
    std::vector<pid_t> pids = written_pids(dir.path(), 3);
    ASSERT_EQ(pids.size(), 3u) << c.how;
    for (pid_t pid : pids)
      EXPECT_TRUE(process_gone(pid)) << c.how << ": " << pid << " outlived the run";
  }
}

// The test below starts this binary again as the caller of a tied run: such a
// process runs the script and ends before any test is registered or run.
const bool kRanAsTiedCaller = [] {
  const char* script = std::getenv("QV_TIED_SCRIPT");
  if (!script) return false;
  std::ofstream("caller") << ::getpid() << "\n";
  Spec s = sh(script);
  s.tie_to_caller = true;
  (void)run(s);
  std::exit(0);
}();

TEST(Process, ATiedRunEndsWithItsCallerHoweverTheCallerEnds) {
  // The caller is killed while the run goes on: SIGKILL leaves it no chance
  // to clean up, SIGTERM ends it by the default action.
  const std::string script =
      "trap '' TERM; sleep 300 & echo $! >> pids; (trap '' TERM; exec sleep 301) & "
      "echo $! >> pids; setsid sleep 302 & echo $! >> pids; echo $$ >> pids; wait";
  for (int signal : {SIGKILL, SIGTERM}) {
    TempDir dir;
    std::thread caller([&] {
      Spec c = program("/proc/self/exe");
      c.use_enriched_path = false;
      c.cwd = dir.path();
      c.env_set = {{"QV_TIED_SCRIPT", script}};
      c.deadline = 60s;
      auto r = run(c);
      EXPECT_TRUE(r.ok() && !r->timed_out) << "the caller was not killed";
    });
    std::vector<pid_t> pids = written_pids(dir.path(), 4);
    ASSERT_EQ(pids.size(), 4u);
    ::kill(static_cast<pid_t>(std::stol(slurp(dir.path() / "caller"))), signal);
    caller.join();
    for (pid_t pid : pids)
      EXPECT_TRUE(process_gone(pid)) << strsignal(signal) << ": " << pid << " outlived the caller";
  }
}

// The test below starts this binary again as an application under its
// guard: it runs the script (which leaves processes behind, each escaping
// its shell a way of its own), then exits with 7 or waits to be killed.
const bool kRanAsGuardedApplication = [] {
  const char* script = std::getenv("QV_GUARDED_SCRIPT");
  if (!script) return false;
  // As a starter that ignores SIGCHLD leaves it to its children.
  if (std::getenv("QV_GUARDED_IGNORES_CHLD")) ::signal(SIGCHLD, SIG_IGN);
  // The process its starter knows.
  std::ofstream("guard") << ::getpid() << "\n";
  guard_this_process();
  std::ofstream("application") << ::getpid() << "\n";
  // Marked as a terminal pane marks what it starts.
  if (std::getenv("QV_GUARDED_AS_PANE"))
    ::setenv(kTerminalTagVariable, (std::to_string(::getpid()) + ".1").c_str(), 1);
  // Its status is lost where SIGCHLD is ignored; the pids it wrote tell.
  (void)std::system(script);
  if (std::getenv("QV_GUARDED_EXIT")) std::_Exit(7);
  for (;;) ::pause();
}();

pid_t application_parent(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

TEST(Guard, NothingTheApplicationStartedOutlivesItHoweverItEnds) {
  // The last one, like the web engine's helpers, writes out what it holds
  // once it sees the application gone, and is given the moment it needs.
  const std::string script =
      "setsid sleep 302 & echo $! >> pids; nohup sleep 303 >/dev/null 2>&1 & echo $! >> pids; "
      "(trap '' HUP TERM; exec sleep 304) & echo $! >> pids; "
      // A daemon with a cleared environment carries no pane's mark.
      "setsid env -i sh -c \"trap '' HUP TERM; exec sleep 305\" & echo $! >> pids; "
      "app=$PPID; (while kill -0 $app 2>/dev/null; do sleep 0.02; done; echo written > finished) & "
      "echo $! >> pids";
  struct Case {
    std::string how;
    int exit_code;  // as the guard ends: the application's
    int signal;
  } cases[] = {{"exit", 7, 0},
               {"exit, SIGCHLD ignored", 7, 0},
               {"SIGKILL", -1, SIGKILL},
               {"SIGTERM", -1, SIGTERM},
               // The guard itself is the process its starter knows, which a
               // driver or a person may kill outright; nothing is left to
               // clean up after the application then but what it started
               // for its panes to find.
               {"SIGKILL of the guard, as from a pane", -1, SIGKILL},
               {"SIGKILL of the application's parent", -1, SIGKILL},
               // As a launcher or a session's end may kill the group whole.
               {"SIGKILL of the guard's group, as from a pane", -1, SIGKILL}};
  for (const Case& c : cases) {
    TempDir dir;
    Result<Output> r = Err("not run");
    std::thread guard([&] {
      Spec g = program("/proc/self/exe");
      g.use_enriched_path = false;
      g.cwd = dir.path();
      g.env_set = {{"QV_GUARDED_SCRIPT", script}};
      if (c.how.starts_with("exit")) g.env_set.push_back({"QV_GUARDED_EXIT", "1"});
      if (c.how.ends_with("ignored")) g.env_set.push_back({"QV_GUARDED_IGNORES_CHLD", "1"});
      if (c.how.ends_with("pane")) g.env_set.push_back({"QV_GUARDED_AS_PANE", "1"});
      g.deadline = 60s;
      r = run(g);
    });
    std::vector<pid_t> pids = written_pids(dir.path(), 5);
    EXPECT_EQ(pids.size(), 5u) << c.how;
    // SIGKILL goes to the application itself, SIGTERM to the guard, which
    // its starter knows and which passes it on. Without the application's
    // id the run ends by its deadline, and the thread is joined either way.
    const std::string written = slurp(dir.path() / "application");
    const pid_t application = written.empty() ? 0 : static_cast<pid_t>(std::stol(written));
    if (application > 0 && c.how == "SIGKILL") ::kill(application, SIGKILL);
    if (application > 0 && c.how == "SIGTERM") ::kill(application_parent(application), SIGTERM);
    if (application > 0 && c.how.starts_with("SIGKILL of the guard,"))
      ::kill(static_cast<pid_t>(std::stol(slurp(dir.path() / "guard"))), SIGKILL);
    if (application > 0 && c.how.starts_with("SIGKILL of the guard's group")) {
      const pid_t group = ::getpgid(static_cast<pid_t>(std::stol(slurp(dir.path() / "guard"))));
      if (group > 1 && group != ::getpgrp()) ::kill(-group, SIGKILL);
    }
    if (application > 0 && c.how == "SIGKILL of the application's parent")
      ::kill(application_parent(application), SIGKILL);
    guard.join();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->timed_out) << c.how;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.how;
    EXPECT_EQ(r->signal, c.signal) << c.how;
    for (pid_t pid : pids)
      EXPECT_TRUE(process_gone(pid)) << c.how << ": " << pid << " outlived the application";
    // Only a guard that lives waits for the helpers (here the run that
    // started the guard ends its group at once).
    if (!c.how.starts_with("SIGKILL of the guard")) {
      EXPECT_EQ(slurp(dir.path() / "finished"), "written\n") << c.how;
    }
  }
}

}  // namespace
}  // namespace qv::proc
