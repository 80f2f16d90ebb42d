#include "proc/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "envpath/envpath.h"
#include "tests_common.h"

namespace qv::proc {
namespace {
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
  for (const Case& c : cases) {
    auto r = run(program(c.program));
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.message);
  }
  // A missing working folder is the system's reason too.
  Spec in_gone = program("true");
  in_gone.cwd = dir.path() / "gone";
  auto r = run(in_gone);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not start true: No such file or directory");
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
  // ls runs as a child of the shell and lists the shell's descriptors.
  auto r = run(sh("ls /proc/$$/fd; :"));
  ::close(leaked);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(Process, EnvironmentFolderAndSignals) {
  TempDir dir;
  ScopedEnv env;
  env.set("QV_RUNNER_GONE", "present");
  // The application ignores SIGPIPE; children must not inherit that.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  Spec s = sh(
      "printf '%s|%s|%s|%s|' \"$PATH\" \"$QV_RUNNER_SET\" \"${QV_RUNNER_GONE-unset}\" \"$(pwd)\";"
      "grep SigIgn /proc/self/status");
  s.cwd = dir.path();
  s.env_set = {{"QV_RUNNER_SET", "a b=c"}};
  s.env_unset = {"QV_RUNNER_GONE"};
  auto r = run(s);
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(r.ok()) << r.error();
  auto fields = r->out;
  std::string expected = enriched_path() + "|a b=c|unset|" + dir.path().string() + "|";
  ASSERT_EQ(fields.substr(0, expected.size()), expected);
  unsigned long long ignored = std::stoull(fields.substr(fields.rfind(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);

  // Without the enriched PATH the application's own PATH passes unchanged.
  Spec plain = sh("printf %s \"$PATH\"");
  plain.use_enriched_path = false;
  r = run(plain);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, std::getenv("PATH"));

  r = run(sh("kill -TERM $$"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->timed_out);
}

}  // namespace
}  // namespace qv::proc
