// git_status against plain `git status --porcelain=v2`, side by side, on a
// repository of real source files: up to 3,000 files copied from the page's
// node_modules (ui/node_modules of the working folder: run it from the
// repository; or the folder given as the first argument), 1,000 of them
// edited and 100 more untracked. Prints the first answer (nothing measured
// yet) and the median of repeated answers, as the page's polling meets
// them, each beside plain git status and as a ratio. Then the work-tree
// snapshot that each refresh of the checkpoint list takes, beside the same
// snapshot made from a fresh copy of the real index every time; the
// checkpoint's snapshot of the files' own bytes; and "Stage all" and
// "Unstage all" with the status after each, beside git add -A and git reset.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "git/changes.h"
#include "git/checkpoints.h"
#include "git/runner.h"
#include "git/status.h"
#include "proc/process.h"
#include "sandbox.h"
#include "timing.h"

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::ms;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// Source files of real packages, small enough to be ordinary source.
std::vector<fs::path> real_sources(const fs::path& from, size_t want) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end && out.size() < want; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string ext = it->path().extension().string();
    if (ext != ".js" && ext != ".ts" && ext != ".mjs" && ext != ".cjs" && ext != ".md") continue;
    auto size = it->file_size(ec);
    if (ec || size == 0 || size > 256 * 1024) continue;
    out.push_back(it->path());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Relative to the working folder, not to this file: a compiler cache that
  // rewrites paths makes __FILE__ relative to the build folder.
  const fs::path from = argc > 1 ? fs::path(argv[1]) : fs::path("ui") / "node_modules";
  constexpr size_t kFiles = 3000, kEdited = 1000, kUntracked = 100;
  auto sources = real_sources(from, kFiles + kUntracked);
  if (sources.size() < kEdited + kUntracked) {
    std::fprintf(stderr, "too few source files under %s\n", from.c_str());
    return 1;
  }
  // Only this run's settings: no user or system configuration.
  const fs::path base = qv::bench::sandbox_home("/tmp/qv-git-bench-");
  fs::path repo = base / "repo";
  const size_t tracked = sources.size() - kUntracked;
  std::vector<fs::path> placed;
  for (size_t i = 0; i < sources.size(); ++i) {
    fs::path rel = sources[i].lexically_relative(from);
    if (i >= tracked) continue;  // the untracked ones come after the commit
    fs::path to = repo / "src" / rel;
    write(to, slurp(sources[i]));
    placed.push_back(to);
  }
  qv::git::EnvPairs who = {{"GIT_AUTHOR_NAME", "B"},
                           {"GIT_AUTHOR_EMAIL", "b@example.com"},
                           {"GIT_COMMITTER_NAME", "B"},
                           {"GIT_COMMITTER_EMAIL", "b@example.com"}};
  for (const qv::git::Args& args :
       {qv::git::Args{"init", "-q"}, qv::git::Args{"add", "-A"},
        qv::git::Args{"-c", "gc.auto=0", "commit", "-q", "-m", "real sources"},
        // Packed, as a repository in use is; and no background gc during the timing.
        qv::git::Args{"gc", "-q"}}) {
    auto r = qv::git::git_text_env(repo, args, who);
    if (!r) {
      std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
      return 1;
    }
  }
  // Edits spread over the files: a changed line in the middle and one added.
  for (size_t k = 0; k < kEdited; ++k) {
    const fs::path& p = placed[k * placed.size() / kEdited];
    std::string text = slurp(p);
    size_t mid = text.find('\n', text.size() / 2);
    if (mid != std::string::npos) text.insert(mid, " // edited");
    text += "\n// one more line\n";
    write(p, text);
  }
  for (size_t i = tracked; i < sources.size(); ++i)
    write(repo / "new" / sources[i].lexically_relative(from), slurp(sources[i]));
  // Past the two seconds in which a file's time cannot tell a second write.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  qv::proc::Spec plain;
  plain.program = "git";
  plain.args = {"-C", repo.string(), "status", "--porcelain=v2"};
  // Both sides start from a refreshed index.
  (void)qv::proc::run(plain);

  auto time_ours = [&](size_t& entries) {
    auto t0 = Clock::now();
    auto st = qv::git::repository_status(repo);
    auto t1 = Clock::now();
    if (!st) {
      std::fprintf(stderr, "git_status failed: %s\n", st.error().c_str());
      std::exit(1);
    }
    entries = st->unstaged.size();
    return ms(t1 - t0);
  };
  auto time_plain = [&] {
    auto t0 = Clock::now();
    auto out = qv::proc::run(plain);
    auto t1 = Clock::now();
    if (!out || !out->success()) {
      std::fprintf(stderr, "plain git status failed\n");
      std::exit(1);
    }
    return ms(t1 - t0);
  };

  size_t entries = 0;
  const double plain_first = time_plain();
  const double first = time_ours(entries);
  constexpr int kRounds = 15;
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(time_ours(entries));
    theirs.push_back(time_plain());
  }
  const double a = median(ours), b = median(theirs);
  std::printf("repository: %zu tracked real source files, %zu edited, %zu untracked\n", tracked,
              kEdited, kUntracked);
  std::printf("first git_status: %.1f ms beside plain %.1f ms (ratio %.2f)\n", first, plain_first,
              first / plain_first);
  std::printf("polling git_status: %.1f ms (%zu unstaged entries)\n", a, entries);
  std::printf("polling git status --porcelain=v2: %.1f ms\n", b);
  std::printf("polling ratio: %.2f (aim <= 1.5)\n", a / b);

  // The snapshot: the first one fills the kept index; later ones, as the
  // checkpoint list's refreshes meet them, find the files unchanged.
  // A snapshot of either kind, timed; a failure ends the bench.
  auto time_taking = [&](auto take) {
    auto t0 = Clock::now();
    auto snap = take();
    auto t1 = Clock::now();
    if (!snap) {
      std::fprintf(stderr, "snapshot failed: %s\n", snap.error().c_str());
      std::exit(1);
    }
    return ms(t1 - t0);
  };
  auto time_snapshot = [&] {
    return time_taking([&] { return qv::git::snapshot_tree(repo, {}); });
  };
  const fs::path fresh_index = base / "fresh-index";
  // As snapshots were made before: the untracked files counted, then the
  // real index copied and the work tree added to the copy.
  auto time_fresh_copy = [&] {
    auto t0 = Clock::now();
    auto others = qv::git::git_text(repo, {"ls-files", "--others", "--exclude-standard", "-z"});
    if (!others) {
      std::fprintf(stderr, "untracked listing failed: %s\n", others.error().c_str());
      std::exit(1);
    }
    if (!qv::git::copy_index_file(repo / ".git" / "index", fresh_index)) {
      std::fprintf(stderr, "index copy failed\n");
      std::exit(1);
    }
    qv::git::EnvPairs env = {{"GIT_INDEX_FILE", fresh_index.string()}};
    auto added = qv::git::git_text_env(repo, {"add", "-A", "--ignore-errors", "--", "."}, env);
    auto tree = added ? qv::git::git_text_env(repo, {"write-tree"}, env) : added;
    auto t1 = Clock::now();
    if (!tree) {
      std::fprintf(stderr, "fresh snapshot failed: %s\n", tree.error().c_str());
      std::exit(1);
    }
    return ms(t1 - t0);
  };
  const double snapshot_first = time_snapshot();
  std::vector<double> kept, fresh;
  for (int round = 0; round < kRounds; ++round) {
    kept.push_back(time_snapshot());
    fresh.push_back(time_fresh_copy());
  }
  std::printf("first snapshot: %.1f ms\n", snapshot_first);
  std::printf("repeated snapshot: %.1f ms beside %.1f ms from a fresh index copy (ratio %.2f)\n",
              median(kept), median(fresh), median(kept) / median(fresh));

  // The checkpoint's snapshot keeps each file's own bytes: beside the plain
  // one when nothing converts, and when every file is under text=auto.
  auto time_checkpoint_tree = [&] {
    return time_taking([&] { return qv::git::checkpoint_tree(repo); });
  };
  std::vector<double> exact_plain, exact_text;
  (void)time_checkpoint_tree();
  for (int round = 0; round < kRounds; ++round) exact_plain.push_back(time_checkpoint_tree());
  write(repo / ".gitattributes", "* text=auto eol=lf\n");
  const double exact_first = time_checkpoint_tree();
  for (int round = 0; round < kRounds; ++round) exact_text.push_back(time_checkpoint_tree());
  fs::remove(repo / ".gitattributes");
  (void)time_checkpoint_tree();
  std::printf("checkpoint snapshot, nothing converts: %.1f ms (ratio %.2f to the plain one)\n",
              median(exact_plain), median(exact_plain) / median(kept));
  std::printf("checkpoint snapshot under text=auto: first %.1f ms, then %.1f ms\n", exact_first,
              median(exact_text));

  // "Stage all" and "Unstage all" as the page runs them: the paths, then the
  // status that shows the result; beside git add -A and git reset.
  std::vector<std::string> changed_paths;
  if (auto st = qv::git::repository_status(repo))
    for (const auto& f : st->unstaged) changed_paths.push_back(f.path);
  auto time_git = [&](const qv::git::Args& args) {
    auto t0 = Clock::now();
    auto r = qv::git::git_text(repo, args);
    auto t1 = Clock::now();
    if (!r) {
      std::fprintf(stderr, "git %s failed: %s\n", args.front().c_str(), r.error().c_str());
      std::exit(1);
    }
    return ms(t1 - t0);
  };
  auto time_bulk = [&](bool stage) {
    auto t0 = Clock::now();
    std::vector<std::string> paths = changed_paths;
    if (!stage) {
      paths.clear();
      if (auto st = qv::git::repository_status(repo))
        for (const auto& f : st->staged) paths.push_back(f.path);
    }
    t0 = Clock::now();
    auto done = qv::git::stage_paths(repo, paths, stage);
    auto st = done ? qv::git::repository_status(repo)
                   : qv::Result<qv::git::GitStatus>(qv::Err(done.error()));
    auto t1 = Clock::now();
    if (!st) {
      std::fprintf(stderr, "bulk action failed: %s\n", st.error().c_str());
      std::exit(1);
    }
    return ms(t1 - t0);
  };
  (void)time_bulk(true);
  (void)time_bulk(false);
  std::vector<double> stage_all, unstage_all, add_all, reset_all;
  for (int round = 0; round < 5; ++round) {
    stage_all.push_back(time_bulk(true));
    unstage_all.push_back(time_bulk(false));
    add_all.push_back(time_git({"add", "-A"}));
    reset_all.push_back(time_git({"reset", "-q"}));
  }
  std::printf("stage all and the status after it: %.1f ms beside git add -A %.1f ms (ratio %.2f)\n",
              median(stage_all), median(add_all), median(stage_all) / median(add_all));
  std::printf(
      "unstage all and the status after it: %.1f ms beside git reset %.1f ms (ratio %.2f)\n",
      median(unstage_all), median(reset_all), median(unstage_all) / median(reset_all));
  std::printf("load average: %s", slurp("/proc/loadavg").c_str());
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
