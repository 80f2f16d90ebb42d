/*
 * Drives run_check with small shell scripts in place of real tools, so each test chooses the
 * output, exit code and processes the child leaves behind. A test builds a ScriptProject, takes a
 * CheckSpec from script(), changes the fields it cares about and runs it against the project
 * folder. What the child saw comes back through files it writes there, which read() loads after
 * the run. Scripts that start a background sleep record its process id, so the test can check that
 * it is gone once run_check returns.
 */
#include "checks/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "envpath/envpath.h"
#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A project with src/a.ts and src/b.ts and a check whose program is a shell
// script written into it.
struct ScriptProject {
  TempDir dir;
  ScriptProject() {
    dir.write("src/a.ts", "");
    dir.write("src/b.ts", "");
  }
  // Writes bin/check anew on each call, so a project holds one script at a time. The execute bit
  // is needed because the file itself is the program, started through its #! line. Any kind other
  // than "test" gets the tsc id, builds included, unless the test replaces it.
  CheckSpec script(const std::string& kind, const std::string& body) {
    fs::path p = dir.write("bin/check", "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    CheckSpec s;
    s.id = kind == "test" ? "vitest" : "tsc:tsconfig.json";
    s.label = "check";
    s.kind = kind;
    s.program_path = p;
    s.time_limit = 60s;
    return s;
  }
  std::string read(const std::string& rel) const { return slurp(dir.path() / rel); }
};

TEST(RunCheck, BothStreamsInOrderAndTheEnvironment) {
  ScriptProject f;
  ScopedEnv env;
  env.set("CI", "0");
  env.set("NO_COLOR", std::nullopt);
  env.set("FORCE_COLOR", "3");
  // The parent's values are the opposite of what the child must see: inherited unchanged, they
  // would print "03" instead of CI=1, FORCE_COLOR=0 and NO_COLOR=1 run together as "101".
  CheckSpec spec = f.script("typecheck",
                            "echo \"src/b.ts(2,1): error TS1: err $CI$FORCE_COLOR$NO_COLOR\" >&2\n"
                            "printf 'src/a.ts(1,1): error TS1: out\\n'\n"
                            "echo \"$PATH\" > path.txt; test -r /dev/stdin && cat > stdin.txt\n"
                            "exit 2\n");
  CheckResult r = run_check(f.dir.path(), spec);
  EXPECT_EQ(r.id, "tsc:tsconfig.json");
  // The streamed *r.error is evaluated only when the expectation fails, which is when the optional
  // holds a value.
  EXPECT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.diagnostics.size(), 2u);
  // The standard output finding comes first although the script writes to standard error before
  // it.
  EXPECT_EQ(r.diagnostics[0].message, "out");
  EXPECT_EQ(r.diagnostics[1].message, "err 101");
  EXPECT_EQ(f.read("path.txt"), enriched_path() + "\n");
  EXPECT_EQ(f.read("stdin.txt"), "") << "standard input is /dev/null";
  // "src/a.ts(1,1): error TS1: out\n" and "src/b.ts(2,1): error TS1: err 101\n".
  EXPECT_EQ(r.raw_tokens, (30u + 34u + 3) / 4);
}

TEST(RunCheck, ALineThatIsNotUtf8IsReadWithItsFaultyBytesReplaced) {
  ScriptProject f;
  // The shell's printf turns \377 into the single byte 0xFF, which no UTF-8 text can contain; it
  // must become one U+FFFD without losing the line.
  CheckSpec spec = f.script("typecheck",
                            "printf 'src/a.ts(1,1): error TS2322: \\377\\n'\n"
                            "echo 'src/b.ts(1,1): error TS2322: fine' >&2\nexit 1\n");
  CheckResult r = run_check(f.dir.path(), spec);
  EXPECT_EQ(r.diagnostics, (std::vector<Diagnostic>{{"src/a.ts", 1, "\uFFFD", "type-error"},
                                                    {"src/b.ts", 1, "fine", "type-error"}}));
}

TEST(RunCheck, OutputPastTheCapIsParsedWhole) {
  // 20,000 errors of about a kilobyte each: more than the cap keeps of a
  // stream, all of them found.
  ScriptProject f;
  CheckSpec spec =
      f.script("typecheck",
               "awk 'BEGIN { pad = sprintf(\"%1000s\", \"\"); for (i = 1; i <= 20000; i++) "
               "printf \"src/a.ts(%d,1): error TS2322: %s.\\n\", i, pad }'\nexit 2\n");
  CheckResult r = run_check(f.dir.path(), spec);
  EXPECT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.diagnostics.size(), 20000u);
  EXPECT_EQ(r.diagnostics[12345].line, 12346u);
  EXPECT_EQ(r.summary, "20000 errors");
  // Counting only the kept bytes of this one stream would give 2,097,152 / 4 = 524,288 tokens, and
  // four times that equals the cap, so the strict comparison would fail.
  EXPECT_GT(r.raw_tokens * 4, kCheckOutputCap);
}

TEST(RunCheck, AMissingToolIsReportedWithoutRunningAnything) {
  ScriptProject f;
  CheckSpec spec = f.script("build", "touch ran\n");
  spec.missing = "cargo was not found on the PATH.";
  CheckResult r = run_check(f.dir.path(), spec);
  EXPECT_EQ(r.error, "cargo was not found on the PATH.");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(f.dir.path() / "ran"));
}

TEST(RunCheck, AStoppedRunEndsAtOnceWithItsTree) {
  ScriptProject f;
  CheckSpec spec = f.script("typecheck", "sleep 300 & echo $! > grandchild; wait\n");
  proc::Stopper stopper;
  // run_check blocks this thread, so the stop has to come from another. Waiting for the file means
  // the background sleep has already been started when the stop arrives.
  std::thread stopping([&] {
    while (!fs::exists(f.dir.path() / "grandchild")) std::this_thread::sleep_for(10ms);
    stopper.stop();
  });
  CheckResult r = run_check(f.dir.path(), spec, &stopper);
  stopping.join();
  EXPECT_EQ(r.error, "Stopped");
  EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(f.read("grandchild")))));
}

TEST(RunCheck, AProgramThatCannotStart) {
  ScriptProject f;
  CheckSpec spec = f.script("typecheck", "");
  spec.program_path = f.dir.path() / "missing/tsc";
  CheckResult r = run_check(f.dir.path(), spec);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "Could not start " + spec.program_path.string() + ": No such file or directory");
  EXPECT_EQ(r.summary, "");
  EXPECT_EQ(r.raw_tokens, 0u);
  EXPECT_TRUE(r.diagnostics.empty() && r.verified.empty());
}

TEST(RunCheck, TheTimeLimitKillsTheWholeGroup) {
  ScriptProject f;
  // The path is printed before the limit, yet a timed-out run must report no tokens and no
  // verified files.
  CheckSpec spec = f.script("typecheck", "sleep 30 & echo $! > grandchild; echo src/a.ts; wait\n");
  spec.time_limit = 1s;
  CheckResult r = run_check(f.dir.path(), spec);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Timed out after 1s");
  EXPECT_EQ(r.raw_tokens, 0u);
  EXPECT_TRUE(r.verified.empty());
  EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(f.read("grandchild")))));
}

TEST(RunCheck, AnOrphanHoldingThePipesNeitherHangsTheRunNorOutlivesIt) {
  // A test that starts a server and leaves it running.
  ScriptProject f;
  // The sleep inherits both output pipes and keeps them open after the script exits, so waiting
  // for end of file would take 300 seconds. The time limit is just as long and cannot end the run
  // sooner.
  CheckSpec spec =
      f.script("typecheck", "sleep 300 & echo $! > orphan\necho \"$PWD/src/a.ts\"\nexit 0\n");
  spec.time_limit = 300s;
  CheckResult r = run_check(f.dir.path(), spec);
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.verified, std::vector<std::string>{"src/a.ts"});
  EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(f.read("orphan")))));
}

TEST(RunCheck, RunsInTheCrateFolder) {
  ScriptProject f;
  f.dir.write("core/src/main.rs", "");
  // The script prints a path relative to its working folder, and the result must name it from the
  // project root. The basename in the message shows where it ran.
  CheckSpec spec = f.script("build", "echo \"src/main.rs:1:1: error: in $(basename $PWD)\"\n");
  spec.id = "cargo:core";
  spec.working_dir = "core";
  CheckResult r = run_check(f.dir.path(), spec);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].file, "core/src/main.rs");
  EXPECT_EQ(r.diagnostics[0].message, "in core");
}

TEST(RunCheck, TheReportGoesToAPrivateFolderThatIsRemoved) {
  ScriptProject f;
  f.dir.write("tests/a.test.ts", "");
  // The folder is gone once run_check returns, so the script records its path, mode and report
  // name while it still exists.
  CheckSpec spec = f.script(
      "test",
      "for a in \"$@\"; do case $a in --outputFile=*) report=${a#--outputFile=};; esac; done\n"
      "dir=$(dirname \"$report\"); echo \"$dir $(stat -c %a \"$dir\") $(basename \"$report\")\" > "
      "seen\n"
      "echo '{\"numPassedTests\":1,\"testResults\":[{\"name\":\"tests/a.test.ts\","
      "\"status\":\"passed\"}]}' > \"$report\"\n");
  spec.argument_list = {"run", "--outputFile=", "--x"};
  // Index 1, counted from zero, is "--outputFile=", the argument the script expects to arrive with
  // the report path appended.
  spec.report_arg = 1;
  spec.report_name = "quorvallen-vitest-1.json";
  CheckResult r = run_check(f.dir.path(), spec);
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  // The report has no count of failed tests, which must read as 0.
  EXPECT_EQ(r.summary, "1 passed, 0 failed");
  EXPECT_EQ(r.passed_tests, std::vector<std::string>{"tests/a.test.ts"});
  std::istringstream seen(f.read("seen"));
  std::string dir, mode, name;
  seen >> dir >> mode >> name;
  EXPECT_EQ(mode, "700");
  EXPECT_EQ(name, "quorvallen-vitest-1.json");
  EXPECT_EQ(fs::path(dir).parent_path(), fs::temp_directory_path());
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace qv
