// git_status on a generated repository of 10,000 files with 1,000 changed
// and 400 untracked, against plain `git status --porcelain=v2` on the same
// repository in the same run. Prints both medians and their ratio, and the
// time of the work-tree line counts (`diff --numstat`) that git_status needs
// beyond a plain status.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/runner.h"
#include "git/status.h"
#include "proc/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string body(int i, int version) {
  std::string s;
  for (int line = 0; line < 30; ++line)
    s += "file " + std::to_string(i) + " line " + std::to_string(line) +
         (line == 7 ? " v" + std::to_string(version) : "") + "\n";
  return s;
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/qv-git-bench-XXXXXX";
  fs::path base = ::mkdtemp(tmpl);
  // Only this run's settings: no user or system configuration.
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / ".config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  fs::path repo = base / "repo";
  fs::create_directories(repo);

  constexpr int kFiles = 10000, kChanged = 1000, kUntracked = 400;
  for (int i = 0; i < kFiles; ++i)
    write(repo / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".txt"), body(i, 0));
  qv::git::EnvPairs who = {{"GIT_AUTHOR_NAME", "B"},
                           {"GIT_AUTHOR_EMAIL", "b@example.com"},
                           {"GIT_COMMITTER_NAME", "B"},
                           {"GIT_COMMITTER_EMAIL", "b@example.com"}};
  for (const qv::git::Args& args :
       {qv::git::Args{"init", "-q"}, qv::git::Args{"add", "-A"},
        qv::git::Args{"-c", "gc.auto=0", "commit", "-q", "-m", "generated"},
        // Packed, as a repository in use is; and no
        // background gc during the timing.
        qv::git::Args{"gc", "-q"}}) {
    auto r = qv::git::git_text_env(repo, args, who);
    if (!r) {
      std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
      return 1;
    }
  }
  for (int i = 0; i < kChanged; ++i)
    write(repo / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".txt"), body(i, 1));
  for (int i = 0; i < kUntracked; ++i)
    write(repo / "new" / ("u" + std::to_string(i) + ".txt"), body(i, 2));

  qv::proc::Spec plain;
  plain.program = "git";
  plain.args = {"-C", repo.string(), "status", "--porcelain=v2"};
  // Refresh the index once so that both sides start from the same state.
  (void)qv::proc::run(plain);

  constexpr int kRounds = 15;
  std::vector<double> ours, theirs, counts;
  size_t entries = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    auto st = qv::git::repository_status(repo);
    auto t1 = Clock::now();
    auto out = qv::proc::run(plain);
    auto t2 = Clock::now();
    (void)qv::git::numstat_map(repo, {});
    auto t3 = Clock::now();
    if (!st || !out || !out->success()) {
      std::fprintf(stderr, "status failed: %s\n", st ? "plain git status" : st.error().c_str());
      return 1;
    }
    entries = st->unstaged.size();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    counts.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  double a = median_ms(ours), b = median_ms(theirs);
  std::printf("git_status: %.1f ms (%zu unstaged entries)\n", a, entries);
  std::printf("git status --porcelain=v2: %.1f ms\n", b);
  std::printf("git diff --numstat alone: %.1f ms\n", median_ms(counts));
  std::printf("ratio: %.2f (aim <= 1.5)\n", a / b);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
