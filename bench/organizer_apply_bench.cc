// organizer_apply beside the plain work it stands for, on a git repository
// with a large index (100,000 tracked files by default):
// - N bin operations (2,000 and 4,000 by default) against N plain renames of
//   the same files into a folder beside the run's bin, on the same file
//   system;
// - N bin operations plus a few untracks against the plain renames plus one
//   batched git run that removes the same paths from the index;
// - the undo of each batch.
// Every figure is the median of repeated rounds; each round restores the
// project first, so all start from the same files and index.
//
//   organizer_apply_bench [tracked files] [operations...]
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/runner.h"
#include "organizer/apply.h"
#include "organizer/paths.h"
#include "sandbox.h"
#include "timing.h"

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::ms;
using qv::organizer::Op;
using qv::organizer::OpKind;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string junk_name(size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "trace-%05zu.log", i);
  return name;
}

constexpr int kUntracks = 4;

std::string secret_name(int i) { return "config" + std::to_string(i) + "/.env.production"; }

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t tracked = argc > 1 ? std::stoul(argv[1]) : 100'000;
  std::vector<size_t> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::stoul(argv[i]));
  if (counts.empty()) counts = {2000, 4000};
  const size_t most = *std::max_element(counts.begin(), counts.end());

  const fs::path base = qv::bench::sandbox_home("/tmp/qv-organizer-apply-bench-");
  const fs::path repo = base / "repo";
  const std::string root = repo.string();

  for (size_t i = 0; i < tracked; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "src/m%03zu/p%03zu/f%zu.ts", i / 1000 % 100, i / 10 % 100, i);
    qv::bench::write_file(repo / rel,
                          "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n");
  }
  for (size_t i = 0; i < most; ++i)
    qv::bench::write_file(repo / junk_name(i), "trace line " + std::to_string(i));
  for (int i = 0; i < kUntracks; ++i)
    qv::bench::write_file(repo / secret_name(i), "SECRET=" + std::to_string(i));
  qv::bench::commit_everything(repo);
  const std::string index_before = *qv::git::git_text(repo, {"ls-files", "-s"});
  // The plain renames go where the runs' bins are, so both sides cross the
  // same file systems.
  const fs::path plain_bin = qv::organizer::organizer_dir(root) / "plain";

  std::vector<std::string> secrets;
  for (int i = 0; i < kUntracks; ++i) secrets.push_back(secret_name(i));
  auto plain = [&](size_t n, bool with_git) {
    fs::create_directories(plain_bin);
    auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i)
      if (::rename((repo / junk_name(i)).c_str(), (plain_bin / junk_name(i)).c_str()) != 0)
        fail("rename failed");
    if (with_git && !qv::git::git_with_pathspecs(repo, {"rm", "--cached", "-q"}, secrets))
      fail("git rm failed");
    double t = ms(Clock::now() - t0);
    for (size_t i = 0; i < n; ++i)
      ::rename((plain_bin / junk_name(i)).c_str(), (repo / junk_name(i)).c_str());
    if (with_git && !qv::git::git_with_pathspecs(repo, {"add", "-f"}, secrets))
      fail("git add failed");
    return t;
  };

  auto ops_for = [&](size_t n, bool with_untracks) {
    std::vector<Op> ops;
    auto add = [&](OpKind kind, const char* word, std::string path) {
      Op op;
      op.kind = kind;
      op.id = word + std::to_string(ops.size() + 1);
      op.path = std::move(path);
      ops.push_back(std::move(op));
    };
    if (with_untracks)
      for (int i = 0; i < kUntracks; ++i) add(OpKind::kUntrack, "untrack-", secret_name(i));
    for (size_t i = 0; i < n; ++i) add(OpKind::kBin, "bin-", junk_name(i));
    return ops;
  };

  std::printf("repository: %zu tracked files; load average %.1f at the start\n",
              tracked + most + kUntracks, load_average());
  constexpr int kRounds = 5;
  for (bool with_untracks : {false, true}) {
    for (size_t n : counts) {
      const auto ops = ops_for(n, with_untracks);
      std::vector<double> applied, undone, renames;
      (void)plain(n, with_untracks);  // both sides start with the files and the index cached
      for (int round = 0; round < kRounds; ++round) {
        renames.push_back(plain(n, with_untracks));
        auto t0 = Clock::now();
        auto r = qv::organizer::apply_ops(root, ops);
        applied.push_back(ms(Clock::now() - t0));
        if (!r || !r->failed.empty() || r->applied != ops.size()) fail("apply failed");
        t0 = Clock::now();
        auto u = qv::organizer::undo_latest(root);
        undone.push_back(ms(Clock::now() - t0));
        if (!u || !u->failed.empty() || u->undone != ops.size()) fail("undo failed");
      }
      if (*qv::git::git_text(repo, {"ls-files", "-s"}) != index_before)
        fail("the index differs after the undo");
      const double a = median(applied), p = median(renames);
      std::printf(
          "%zu bin operations%s: apply %.1f ms, undo %.1f ms; plain renames%s %.1f ms; ratio "
          "%.2f (median of %d, load %.1f)\n",
          n, with_untracks ? " and 4 untracks" : "", a, median(undone),
          with_untracks ? " and one batched git rm --cached" : "", p, a / p, kRounds,
          load_average());
    }
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
