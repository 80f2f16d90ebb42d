// organizer_scan against plain `git ls-files -z`, side by side, on a
// repository of 100,000 tracked files in nested folders (small text files,
// a few junk, copy and loose files at the root so that every step has work,
// the reference walk included). Prints the median of repeated scans beside
// the median of the listing alone, and their ratio: the scan's cost over
// the one whole-repository read it cannot avoid.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/runner.h"
#include "organizer/scan.h"
#include "proc/process.h"
#include "timing.h"

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::ms;

namespace {

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::stoul(argv[1]) : 100'000;
  char tmpl[] = "/tmp/qv-organizer-bench-XXXXXX";
  fs::path base = ::mkdtemp(tmpl);
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::unsetenv("APPDATA");
  const fs::path repo = base / "repo";

  // 100 folders of 100 folders, ten files each at 100,000.
  for (size_t i = 0; i < files; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "src/m%03zu/p%03zu/f%zu.ts", i / 1000 % 100, i / 10 % 100, i);
    write(repo / rel, "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n");
  }
  write(repo / "package.json", R"({"name":"bench","scripts":{"dev":"vite","test":"vitest"}})");
  write(repo / "debug.log", "log\n");
  write(repo / "report.pdf", "pdf bytes");
  write(repo / "report (1).pdf", "pdf bytes");
  write(repo / "Screenshot 1.png", "png");
  write(repo / "plan.md", "plan");
  write(repo / ".env", "API_KEY=1\nPORT=80\n");

  qv::git::EnvPairs who = {{"GIT_AUTHOR_NAME", "B"},
                           {"GIT_AUTHOR_EMAIL", "b@example.com"},
                           {"GIT_COMMITTER_NAME", "B"},
                           {"GIT_COMMITTER_EMAIL", "b@example.com"}};
  for (const qv::git::Args& args :
       {qv::git::Args{"init", "-q"}, qv::git::Args{"add", "-A"},
        qv::git::Args{"-c", "gc.auto=0", "commit", "-q", "-m", "bench"}}) {
    auto r = qv::git::git_text_env(repo, args, who);
    if (!r) {
      std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
      return 1;
    }
  }

  qv::proc::Spec plain;
  plain.program = "git";
  plain.args = {"-C", repo.string(), "ls-files", "-z"};

  size_t findings = 0, ops = 0;
  auto time_scan = [&] {
    auto t0 = Clock::now();
    auto r = qv::organizer::scan_project(repo.string());
    auto t1 = Clock::now();
    if (!r) {
      std::fprintf(stderr, "scan failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    findings = r->findings.size();
    ops = r->ops.size();
    return ms(t1 - t0);
  };
  auto time_plain = [&] {
    auto t0 = Clock::now();
    auto out = qv::proc::run(plain);
    auto t1 = Clock::now();
    if (!out || !out->success()) {
      std::fprintf(stderr, "git ls-files failed\n");
      std::exit(1);
    }
    return ms(t1 - t0);
  };

  (void)time_plain();  // both sides start with the index and the files cached
  const double first = time_scan();
  constexpr int kRounds = 9;
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(time_scan());
    theirs.push_back(time_plain());
  }
  const double a = median(ours), b = median(theirs);
  std::printf("repository: %zu tracked files\n", files + 7);
  std::printf("first organizer scan: %.1f ms (%zu findings, %zu operations)\n", first, findings,
              ops);
  std::printf("organizer scan: %.1f ms (median of %d)\n", a, kRounds);
  std::printf("git ls-files -z: %.1f ms (median of %d)\n", b, kRounds);
  std::printf("ratio: %.2f\n", a / b);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
