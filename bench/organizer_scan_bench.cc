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
#include "sandbox.h"
#include "timing.h"

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::ms;

using qv::bench::write_file;

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const fs::path base = qv::bench::sandbox_home("/tmp/qv-organizer-bench-");
  const fs::path repo = base / "repo";

  // 100 folders of 100 folders, ten files each at 100,000.
  for (size_t i = 0; i < files; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "src/m%03zu/p%03zu/f%zu.ts", i / 1000 % 100, i / 10 % 100, i);
    write_file(repo / rel,
               "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n");
  }
  write_file(repo / "package.json", R"({"name":"bench","scripts":{"dev":"vite","test":"vitest"}})");
  write_file(repo / "debug.log", "log\n");
  write_file(repo / "report.pdf", "pdf bytes");
  write_file(repo / "report (1).pdf", "pdf bytes");
  write_file(repo / "Screenshot 1.png", "png");
  write_file(repo / "plan.md", "plan");
  write_file(repo / ".env", "API_KEY=1\nPORT=80\n");

  qv::bench::commit_everything(repo);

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
