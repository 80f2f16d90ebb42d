// The project map on trees of real source files.
//
//   map_build_bench [files...]      (default: 10000 50000)
//   map_build_bench --tree DIR N    lays out the tree of N files in DIR, kept
//   map_build_bench --cold DIR [T]  one cold build of DIR on T threads (all
//                                   when 0 or absent), for a profiler to see
//   map_build_bench --json DIR      the map JSON of a cold build of DIR, to
//                                   compare builds of two versions
//   map_build_bench --second DIR    second starts of DIR in this process
//   map_build_bench --second-json DIR
//                                   the map JSON of a second start of DIR
//                                   from its kept cache, to compare with
//                                   --json and with other versions
//   map_build_bench --repo DIR [rounds]
//                                   any folder (a real repository): its cold
//                                   build beside ctags, then --second-fresh
//                                   with the stored cache in a temporary
//                                   folder, nothing written near DIR
//   map_build_bench --store DIR FILE
//                                   writes the stored cache of DIR (a cold
//                                   build's) to FILE, for --fresh-child runs
//                                   of a folder nothing may be written near
//   map_build_bench --second-fresh DIR [rounds]
//                                   second starts of DIR each in a fresh
//                                   process, from its start to the first map
//                                   (as the agent tools server and as the
//                                   open map's JSON), beside ctags in turn
//
// For each size it lays out a tree of about that many source files in a
// temporary folder, real code laid out as projects (see corpus(); run it
// from the repository after bench/setup.sh; synthetic TypeScript when none
// is found), prints what the tree holds, and reports:
//   - the cold map build on all cores and on 2 threads, next to `ctags -R`
//     (at the top of a git work tree, ctags on the files git lists)
//     restricted to the same languages on the same tree in the same run,
//     and for the first size where the cold build's time went;
//   - a second start that reads the stored parse cache back, against ctags;
//   - for the first size, how long after the 350 ms quiet period a one-file
//     change is posted by the open map;
//   - the peak memory of a process that builds the map (measured in a child
//     process per size) and the size of the map's JSON.
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "map/build.h"
#include "map/cache_store.h"
#include "map/session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The one-minute load average, printed beside every figure: the machine
// may be shared.
std::string load_note() {
  double avg[1] = {0};
  if (getloadavg(avg, 1) != 1) return "";
  char buf[48];
  std::snprintf(buf, sizeof buf, " [load %.1f]", avg[0]);
  return buf;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One project of the bench tree: a folder copied whole (less its hidden
// entries, nested node_modules and source files too large for the map) to
// `to` below the tree.
struct Project {
  fs::path from;
  fs::path to;
  std::vector<fs::path> files;  // relative to `from`
  size_t sources = 0;           // files the map reads
};

// The projects of one kind, in name order.
struct ProjectSet {
  std::string kind;
  std::vector<Project> projects;
  size_t sources = 0;
};

Project scan_project(const fs::path& from, const fs::path& to) {
  Project p{from, to, {}, 0};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           from, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || name == "node_modules" || name == "__pycache__") {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const bool source = qv::language_for_path(name).has_value();
    if (source && it->file_size(ec) > qv::kMaxMappedFileBytes) continue;
    p.files.push_back(it->path().lexically_relative(from));
    p.sources += source;
  }
  return p;
}

std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Real source laid out as projects: the npm packages installed for the page
// and for the grammars (each with its package.json, under packages/), the
// Python standard library (its top-level modules and packages under
// python3.N/) and the Rust crates Debian ships (bench/setup.sh installs
// them; each with its Cargo.toml, under crates/). Run from the repository.
std::vector<ProjectSet> corpus() {
  ProjectSet npm{"npm packages", {}, 0},
      python{"top-level modules and packages of the Python standard library", {}, 0},
      rust{"Rust crates", {}, 0};
  std::set<std::string> names;
  for (const char* modules : {"ui/node_modules", "third_party/node_modules"}) {
    for (const fs::path& e : sorted_entries(modules)) {
      const std::string name = e.filename().string();
      if (name.starts_with(".") || !fs::is_directory(e)) continue;
      std::vector<fs::path> packages;
      if (name.starts_with("@"))
        packages = sorted_entries(e);
      else
        packages = {e};
      for (const fs::path& pkg : packages) {
        const std::string full = pkg.lexically_relative(modules).string();
        if (!fs::exists(pkg / "package.json") || !names.insert(full).second) continue;
        npm.projects.push_back(scan_project(pkg, fs::path("packages") / full));
      }
    }
  }
  for (const fs::path& lib : sorted_entries("/usr/lib")) {
    const std::string name = lib.filename().string();
    if (!name.starts_with("python3.") || !fs::exists(lib / "os.py")) continue;
    for (const fs::path& e : sorted_entries(lib)) {
      const std::string top = e.filename().string();
      if (top.starts_with(".") || top == "site-packages" || top == "dist-packages" ||
          top == "__pycache__")
        continue;
      if (fs::is_directory(e)) {
        python.projects.push_back(scan_project(e, fs::path(name) / top));
      } else if (qv::language_for_path(top)) {
        Project p{lib, name, {top}, 1};
        python.projects.push_back(std::move(p));
      }
    }
    break;  // one standard library
  }
  for (const fs::path& crate : sorted_entries("/usr/share/cargo/registry"))
    if (fs::exists(crate / "Cargo.toml"))
      rust.projects.push_back(scan_project(crate, fs::path("crates") / crate.filename()));
  std::vector<ProjectSet> sets;
  for (ProjectSet* s : {&npm, &python, &rust}) {
    std::erase_if(s->projects, [](const Project& p) { return p.sources == 0; });
    for (const Project& p : s->projects) s->sources += p.sources;
    if (s->sources) sets.push_back(std::move(*s));
  }
  return sets;
}

// What one language of the laid-out tree holds.
struct LanguageShare {
  size_t files = 0;
  uint64_t bytes = 0;
};

// Lays out about n source files below dir, each kind of project in its
// share of the corpus: whole projects are taken from each kind in turn,
// always from the kind furthest behind its share, until n are reached;
// past the corpus the same projects come again under numbered folders
// (packages-2, crates-2, ...). The tree is made a git repository with every
// file committed, as a project is. Synthetic TypeScript when there is no
// corpus. Returns the files per map language.
std::map<std::string, LanguageShare> lay_out(const fs::path& dir,
                                             const std::vector<ProjectSet>& sets, size_t n,
                                             std::map<std::string, size_t>& projects_per_kind) {
  std::map<std::string, LanguageShare> shares;
  fs::create_directories(dir);
  if (sets.empty()) {
    for (size_t i = 0; i < n; ++i) {
      fs::path target = dir / ("pkg" + std::to_string(i / 100)) / ("m" + std::to_string(i) + ".ts");
      fs::create_directories(target.parent_path());
      std::ofstream(target) << "import { m" << (i ? i - 1 : 0) << " } from \"./m" << (i ? i - 1 : 0)
                            << "\";\nexport function m" << i
                            << "(x: number): number {\n  return x + " << i << ";\n}\n";
      shares["typescript"].files++;
    }
    return shares;
  }
  std::ofstream(dir / "package.json")
      << "{\n  \"name\": \"bench-tree\",\n  \"private\": true,\n"
         "  \"workspaces\": [\"packages/*\", \"packages/@*/*\"]\n}\n";
  std::vector<size_t> next(sets.size(), 0), taken(sets.size(), 0);
  size_t total = 0;
  for (size_t round = 1; total < n; ++round) {
    std::fill(next.begin(), next.end(), 0);
    std::fill(taken.begin(), taken.end(), 0);
    while (total < n) {
      // The kind furthest behind its share of the corpus.
      size_t pick = sets.size();
      for (size_t k = 0; k < sets.size(); ++k) {
        if (next[k] == sets[k].projects.size()) continue;
        if (pick == sets.size() || taken[k] * sets[pick].sources < taken[pick] * sets[k].sources)
          pick = k;
      }
      if (pick == sets.size()) break;  // this round is whole
      const Project& p = sets[pick].projects[next[pick]++];
      fs::path to = p.to;
      if (round > 1) {
        auto first = to.begin();
        fs::path renamed = first->string() + "-" + std::to_string(round);
        for (auto it = std::next(first); it != to.end(); ++it) renamed /= *it;
        to = renamed;
      }
      for (const fs::path& rel : p.files) {
        const fs::path target = dir / to / rel;
        fs::create_directories(target.parent_path());
        fs::copy_file(p.from / rel, target, fs::copy_options::overwrite_existing);
        if (auto lang = qv::language_for_path(rel.string())) {
          LanguageShare& share = shares[qv::language_name(*lang)];
          share.files++;
          share.bytes += fs::file_size(target);
        }
      }
      taken[pick] += p.sources;
      total += p.sources;
      projects_per_kind[sets[pick].kind]++;
    }
  }
  const std::string git = "git -C '" + dir.string() +
                          "' -c user.name=bench -c user.email=bench@localhost "
                          "-c core.autocrlf=false ";
  std::system((git + "init -q && " + git + "add -A -f && " + git + "commit -q -m tree").c_str());
  return shares;
}

class Sink {
 public:
  void post(const std::string&) {
    std::lock_guard lock(mu);
    ++count;
    last = Clock::now();
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  size_t count = 0;
  Clock::time_point last;
};

double ctags_ms(const fs::path& dir) {
  // Restricted to the map's five languages, with their file names; the tags
  // file in a temporary folder, so that nothing is written near the tree.
  char tags[] = "/tmp/qv-map-tags-XXXXXX";
  const int fd = mkstemp(tags);
  if (fd < 0) return -1;
  close(fd);
  const std::string options =
      "--languages=JavaScript,TypeScript,Python,Rust --map-TypeScript=+.tsx "
      "--map-TypeScript=+.mts --map-TypeScript=+.cts --map-JavaScript=+.cjs -f '" +
      std::string(tags) + "'";
  // At the top of a git work tree, the files git lists (tracked, and
  // untracked ones not ignored), as the map's walk takes them: ctags -R would
  // also read the ignored folders (build output, node_modules) the map skips.
  std::error_code ec;
  const bool git_top = fs::exists(dir / ".git", ec);
  std::string cmd = git_top ? "cd '" + dir.string() +
                                  "' && git -c core.quotePath=false ls-files -co "
                                  "--exclude-standard | ctags -L - " +
                                  options + " 2>/dev/null"
                            : "ctags -R " + options + " '" + dir.string() + "' 2>/dev/null";
  auto t = Clock::now();
  int rc = std::system(cmd.c_str());
  double ms = ms_since(t);
  unlink(tags);
  return rc == 0 ? ms : -1;
}

struct ColdBuild {
  double ms = 0;
  size_t files = 0;
  qv::MapBuildStages stages;
};

// A cold build as the open map makes it: a fresh cache, the map's JSON.
ColdBuild cold_build(const fs::path& dir, size_t threads) {
  std::unique_ptr<tbb::global_control> limit;
  if (threads)
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  threads);
  qv::ParseCache cache;
  qv::MapTracker tracker;
  std::string text;
  auto t = Clock::now();
  tracker.build_json(dir, 1'000'000, cache, text);
  return ColdBuild{ms_since(t), cache.size(), tracker.last_stages()};
}

void print_stages(const char* label, const ColdBuild& b) {
  const qv::MapBuildStages& s = b.stages;
  std::printf(
      "  %s: %.0f ms = walk %.0f, read+parse %.0f (CPU: read %.0f, parse %.0f), cache %.0f, "
      "resolve context %.0f, link %.0f, JSON %.0f%s\n",
      label, b.ms, s.walk, s.parse, s.read_cpu, s.parse_cpu, s.cache, s.context, s.link, s.text,
      load_note().c_str());
  std::printf("    parse CPU by language:");
  const char* names[] = {"TypeScript", "TSX", "JavaScript", "Python", "Rust"};
  for (size_t l = 0; l < std::size(names); ++l)
    std::printf(" %s %.0f ms", names[l], s.parse_cpu_by_language[l]);
  std::printf("\n");
}

// A second start on a project seen before: the parse cache read back from
// its stored copy, then the build. The store is written first by a cold
// build, as the first start leaves it.
double stored_start_ms(const fs::path& dir, const fs::path& store_file) {
  qv::ParseCacheStore store(store_file, dir.string());
  {
    qv::ProjectParseCache first(store);
    first.build(dir, 1'000'000);
    if (!first.save().ok()) return -1;
  }
  auto t = Clock::now();
  qv::ProjectParseCache second(store);
  qv::ProjectMap m = second.build(dir, 1'000'000);
  double ms = ms_since(t);
  return m.changed.empty() ? ms : -1;
}

// The same start taken apart: the stored cache loaded, then the build from
// it with its stages, as the agent tools server (the map) and as the open
// map (its JSON) make it.
void print_stored_stages(const fs::path& dir, const fs::path& store_file) {
  qv::ParseCacheStore store(store_file, dir.string());
  for (bool as_json : {false, true}) {
    auto t = Clock::now();
    qv::ParseCache cache = store.load();
    const double load = ms_since(t);
    const size_t entries = cache.size();
    qv::MapTracker tracker;
    t = Clock::now();
    std::string text;
    if (as_json)
      tracker.build_json(dir, 1'000'000, cache, text);
    else
      tracker.build(dir, 1'000'000, cache);
    ColdBuild b{load + ms_since(t), entries, tracker.last_stages()};
    std::printf("    %s: load %.0f ms (%zu entries, %.1f MiB) +",
                as_json ? "as JSON" : "as the map", load, entries,
                fs::file_size(store_file) / (1024.0 * 1024.0));
    print_stages("build", b);
  }
}

// After one file changes, how long past the quiet period the update arrives.
void rebuild_latency(const fs::path& dir) {
  qv::MapState state;
  auto sink = std::make_shared<Sink>();
  auto answer = qv::map_open(
      state, dir.string(), 1'000'000,
      [sink](const std::string& map_json) {
        sink->post(map_json);
        return true;
      },
      1);
  if (!answer.ok()) {
    std::printf("  map_open failed: %s\n", answer.error().c_str());
    return;
  }
  fs::path victim;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && qv::language_for_path(e.path().string())) {
      victim = e.path();
      break;
    }
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    size_t before;
    {
      std::lock_guard lock(sink->mu);
      before = sink->count;
    }
    std::ofstream(victim, std::ios::app) << "\n// touched " << round << "\n";
    auto written = Clock::now();
    std::unique_lock lock(sink->mu);
    if (!sink->cv.wait_for(lock, std::chrono::seconds(30), [&] { return sink->count > before; })) {
      std::printf("  no update within 30 s\n");
      break;
    }
    double after_quiet = std::chrono::duration<double, std::milli>(sink->last - written).count() -
                         qv::kMapQuietPeriod.count();
    std::printf("  one-file change: update posted %.1f ms after the quiet period%s\n", after_quiet,
                load_note().c_str());
  }
  qv::map_close(state, 2);
}

// Builds in a child process and reports its peak resident memory.
void memory_and_json(const fs::path& dir) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    qv::ParseCache cache;
    std::string text = qv::project_map_to_json(qv::build_project_map(dir, 1'000'000, cache));
    unsigned long long size = text.size();
    [[maybe_unused]] ssize_t n = write(fds[1], &size, sizeof size);
    _exit(0);
  }
  close(fds[1]);
  unsigned long long size = 0;
  [[maybe_unused]] ssize_t n = read(fds[0], &size, sizeof size);
  close(fds[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  std::printf("  peak memory %.1f MiB, map JSON %.1f MiB\n", ru.ru_maxrss / 1024.0,
              size / (1024.0 * 1024.0));
}

}  // namespace

// The tree of about n files laid out in dir (which must not exist yet) and
// kept, for profiling runs of --cold.
int keep_tree(const fs::path& dir, size_t n) {
  if (fs::exists(dir)) {
    std::fprintf(stderr, "%s exists\n", dir.c_str());
    return 1;
  }
  std::map<std::string, size_t> projects;
  auto shares = lay_out(dir, corpus(), n, projects);
  for (const auto& [lang, share] : shares)
    std::printf("%s %zu (%.1f MB)\n", lang.c_str(), share.files, share.bytes / 1e6);
  return 0;
}

int cold_only(const fs::path& dir, size_t threads) {
  ColdBuild b = cold_build(dir, threads);
  std::printf("%zu files mapped on %s threads\n", b.files,
              threads ? std::to_string(threads).c_str() : "all");
  print_stages("cold build", b);
  return 0;
}

// The stored cache kept beside a kept tree, one per format, so that builds
// of two versions can be compared on the same tree.
fs::path kept_store(const fs::path& dir) {
  return dir.string() + ".cache-" + std::to_string(qv::kParseCacheFormat) + ".bin";
}

// The kept store of a kept tree (or `store_file` when given), written by a
// first build when it is not there yet; none when it cannot be written.
std::optional<fs::path> ready_kept_store(const fs::path& dir, fs::path store_file = {}) {
  if (store_file.empty()) store_file = kept_store(dir);
  if (!fs::exists(store_file)) {
    qv::ProjectParseCache first(qv::ParseCacheStore(store_file, dir.string()));
    first.build(dir, 1'000'000);
    if (!first.save().ok()) return std::nullopt;
  }
  return store_file;
}

// Second starts on a kept tree, with where their time went. The stored
// cache is kept beside the tree, so that a profiler sees second starts only.
int second_only(const fs::path& dir) {
  const auto kept = ready_kept_store(dir);
  if (!kept) return 1;
  const fs::path& store_file = *kept;
  qv::ParseCacheStore store(store_file, dir.string());
  for (int round = 0; round < 5; ++round) {
    auto t = Clock::now();
    qv::ProjectParseCache second(store);
    qv::ProjectMap m = second.build(dir, 1'000'000);
    std::printf("second start from the stored parse cache: %.0f ms%s%s\n", ms_since(t),
                m.changed.empty() ? "" : " (files parsed again)", load_note().c_str());
  }
  print_stored_stages(dir, store_file);
  return 0;
}

namespace {

// What a fresh process reports of its second start, as steady-clock times
// (the same clock in every process) and its own counts.
struct FreshReport {
  double main_at = 0;   // main() entered
  double built_at = 0;  // the first map (or its JSON) made
  double build_faults = 0;
  double total_faults = 0;  // since the process started
  double peak_rss_mib = 0;
  double entries = 0;
  qv::MapBuildStages stages;
};

double steady_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

long minor_faults() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// The child's side: the stored cache loaded and the first map built as a
// starting process makes it, the report written to `fd`.
int fresh_child(const fs::path& dir, const fs::path& store_file, const std::string& as, int fd) {
  FreshReport r;
  r.main_at = steady_ms();
  const long faults_at_main = minor_faults();
  if (as == "open") {
    // The open map as the application makes it: the watch, the build from
    // the stored cache and its text, the watcher thread started, all on a
    // thread other than the main one, as the application's command pool.
    qv::MapState state;
    state.parse_cache_store = [&](const std::string&) {
      return std::optional<qv::ParseCacheStore>(qv::ParseCacheStore(store_file, dir.string()));
    };
    bool opened = false;
    std::thread([&] {
      opened = qv::map_open(
                   state, dir.string(), 1'000'000, [](const std::string&) { return true; }, 1)
                   .ok();
    }).join();
    r.built_at = steady_ms();
    r.build_faults = static_cast<double>(minor_faults() - faults_at_main);
    r.total_faults = static_cast<double>(minor_faults());
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    r.peak_rss_mib = ru.ru_maxrss / 1024.0;
    if (!opened) r.entries = -1;
    [[maybe_unused]] ssize_t n = write(fd, &r, sizeof r);
    _exit(0);
  }
  // As the agent tools server (the map) and the open map's build (its JSON)
  // make it: the stored cache read while the tree is walked.
  const bool as_json = as == "json";
  qv::ProjectParseCache cache(qv::ParseCacheStore(store_file, dir.string()));
  std::string text;
  bool changed = false;
  if (as_json) {
    cache.build_json(dir, 1'000'000, text);
    changed = cache.unsaved();
  } else {
    changed = !cache.build(dir, 1'000'000).changed.empty();
  }
  r.built_at = steady_ms();
  r.stages = cache.last_stages();
  r.entries = static_cast<double>(cache.entries().size());
  const long faults_built = minor_faults();
  r.build_faults = static_cast<double>(faults_built - faults_at_main);
  r.total_faults = static_cast<double>(faults_built);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  r.peak_rss_mib = ru.ru_maxrss / 1024.0;
  if (changed) r.entries = -1;  // files parsed again: not a second start
  [[maybe_unused]] ssize_t n = write(fd, &r, sizeof r);
  // The process ends as a real one would, but its clean-up is not counted.
  _exit(0);
}

// One second start in a fresh process of this executable; false when it
// failed.
bool fresh_start(const fs::path& dir, const fs::path& store_file, const char* as, FreshReport& r,
                 double& started_at) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  started_at = steady_ms();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execl("/proc/self/exe", "map_build_bench", "--fresh-child", dir.c_str(), store_file.c_str(), as,
          fd.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  ssize_t n = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n == static_cast<ssize_t>(sizeof r) && r.entries >= 0;
}

}  // namespace

// Second starts of a kept tree, each in a fresh process from the moment it
// is started to its first map, as the agent tools server (the map) and as
// the open map (its JSON) make it, in turn with ctags on the same tree.
int second_fresh(const fs::path& dir, int rounds, const fs::path& store = {}) {
  const auto kept = ready_kept_store(dir, store);
  if (!kept) return 1;
  const fs::path& store_file = *kept;
  std::printf("stored cache %.1f MiB\n", fs::file_size(store_file) / (1024.0 * 1024.0));
  ctags_ms(dir);  // the tree in the page cache
  for (int round = 0; round < rounds; ++round) {
    const double ct = ctags_ms(dir);
    std::printf("ctags %.0f ms%s\n", ct, load_note().c_str());
    for (const char* as : {"map", "json", "open"}) {
      FreshReport r;
      double started = 0;
      if (!fresh_start(dir, store_file, as, r, started)) {
        std::printf("the fresh second start failed\n");
        return 1;
      }
      if (std::string_view(as) == "open") {
        // The application is running when it opens a project: map_open's
        // own time is what a second open costs there.
        std::printf(
            "fresh second start as the open map (map_open answered): %.0f ms from process start "
            "(%.1fx faster than ctags)%s\n    to main %.0f, map_open %.0f ms (%.1fx faster than "
            "ctags); %.0f faults in map_open, %.0f in all, peak RSS %.0f MiB\n",
            r.built_at - started, ct / (r.built_at - started), load_note().c_str(),
            r.main_at - started, r.built_at - r.main_at, ct / (r.built_at - r.main_at),
            r.build_faults, r.total_faults, r.peak_rss_mib);
        continue;
      }
      const bool as_json = std::string_view(as) == "json";
      const qv::MapBuildStages& s = r.stages;
      std::printf(
          "fresh second start %s: %.0f ms from process start (%.1fx faster than ctags)%s\n"
          "    to main %.0f, build %.0f (%.0f entries, %.0f faults) = walk %.0f (the stored "
          "cache read meanwhile), then its load awaited %.0f, cache %.0f, resolve context %.0f, "
          "link %.0f, %s %.0f (faults: walk and load %ld, cache %ld, context and link %ld, %s "
          "%ld); %.0f faults in all, peak RSS %.0f MiB\n",
          as_json ? "as JSON" : "as the map", r.built_at - started, ct / (r.built_at - started),
          load_note().c_str(), r.main_at - started, r.built_at - r.main_at, r.entries,
          r.build_faults, s.walk, s.cache_wait, s.parse + s.cache, s.context, s.link,
          as_json ? "JSON" : "map", s.text, s.walk_faults, s.parse_faults, s.link_faults,
          as_json ? "JSON" : "map", s.text_faults, r.total_faults, r.peak_rss_mib);
    }
  }
  return 0;
}

// Any folder (a real repository): what it holds, its cold build beside
// ctags, then its second starts in fresh processes beside ctags, the stored
// cache kept in a temporary folder so that nothing is written near it.
int real_folder(const fs::path& dir, int rounds) {
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root)) {
    std::fprintf(stderr, "%s is not a folder\n", dir.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/qv-map-repo-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path base = tmpl;
  std::printf("%s, %u hardware threads\n", root.c_str(), std::thread::hardware_concurrency());
  ctags_ms(root);  // the tree in the page cache
  for (int round = 0; round < rounds; ++round) {
    const ColdBuild b = cold_build(root, 0);
    const double ct = ctags_ms(root);
    std::printf("cold build (%zu files mapped): %.0f ms; ctags %.0f ms (%.1fx)%s\n", b.files, b.ms,
                ct, ct / b.ms, load_note().c_str());
    if (round == 0) print_stages("cold build", b);
  }
  const int rc = second_fresh(root, rounds, base / "cache.bin");
  fs::remove_all(base, ec);
  return rc;
}

int print_second_json(const fs::path& dir) {
  const auto kept = ready_kept_store(dir);
  if (!kept) return 1;
  qv::ProjectParseCache cache(qv::ParseCacheStore(*kept, dir.string()));
  std::string text;
  cache.build_json(dir, 1'000'000, text);
  // Nothing read back, or files parsed again: not a second start.
  if (cache.entries().empty() || cache.unsaved()) return 1;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int print_json(const fs::path& dir) {
  qv::ParseCache cache;
  qv::MapTracker tracker;
  std::string text;
  tracker.build_json(dir, 1'000'000, cache, text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is known
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--tree" && argc == 4) return keep_tree(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (mode == "--cold" && (argc == 3 || argc == 4))
    return cold_only(argv[2], argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0);
  if (mode == "--json" && argc == 3) return print_json(argv[2]);
  if (mode == "--second" && argc == 3) return second_only(argv[2]);
  if (mode == "--second-json" && argc == 3) return print_second_json(argv[2]);
  if (mode == "--second-fresh" && (argc == 3 || argc == 4))
    return second_fresh(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
  if (mode == "--repo" && (argc == 3 || argc == 4))
    return real_folder(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
  if (mode == "--store" && argc == 4) {
    std::error_code ec;
    fs::remove(argv[3], ec);
    return ready_kept_store(argv[2], argv[3]) ? 0 : 1;
  }
  if (mode == "--fresh-child" && argc == 6)
    return fresh_child(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10'000, 50'000};
  std::vector<ProjectSet> sets = corpus();
  std::printf("corpus:");
  for (const ProjectSet& s : sets)
    std::printf(" %zu source files in %zu %s;", s.sources, s.projects.size(), s.kind.c_str());
  if (sets.empty()) std::printf(" none (using synthetic TypeScript);");
  std::printf(" %u hardware threads\n", std::thread::hardware_concurrency());

  for (size_t k = 0; k < sizes.size(); ++k) {
    size_t n = sizes[k];
    char tmpl[] = "/tmp/qv-map-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path base = tmpl;
    fs::path dir = base / "tree";
    std::map<std::string, size_t> projects;
    auto shares = lay_out(dir, sets, n, projects);
    size_t files = 0;
    uint64_t bytes = 0;
    for (const auto& [lang, share] : shares) {
      files += share.files;
      bytes += share.bytes;
    }
    std::printf("%zu source files, %.1f MB, a git repository of", files, bytes / 1e6);
    for (const auto& [kind, count] : projects) std::printf(" %zu %s,", count, kind.c_str());
    std::printf(" by language:");
    for (const auto& [lang, share] : shares)
      std::printf(" %s %zu (%.1f MB)", lang.c_str(), share.files, share.bytes / 1e6);
    std::printf("\n");
    cold_build(dir, 0);  // warms the page cache
    ColdBuild all = cold_build(dir, 0);
    ColdBuild two = cold_build(dir, 2);
    double ct = ctags_ms(dir);
    std::printf(
        "  cold build (%zu files mapped): %.0f ms on all threads, %.0f ms on 2 threads; ctags "
        "%.0f ms (%.1fx / %.1fx)%s\n",
        all.files, all.ms, two.ms, ct, ct / all.ms, ct / two.ms, load_note().c_str());
    if (k == 0) {
      print_stages("on all threads", all);
      print_stages("on 2 threads", two);
    }
    double stored = stored_start_ms(dir, base / "cache.bin");
    std::printf("  second start from the stored parse cache: %.0f ms (%.1fx faster than ctags)%s\n",
                stored, ct / stored, load_note().c_str());
    if (k == 0) print_stored_stages(dir, base / "cache.bin");
    if (k == 0) rebuild_latency(dir);
    memory_and_json(dir);
    fs::remove_all(base);
  }
  return 0;
}
