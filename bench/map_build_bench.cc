// The project map on trees of real source files.
//
//   map_build_bench [files...]      (default: 10000 50000)
//
// For each size it lays out a tree of that many source files in a temporary
// folder, copied from real code (ui/node_modules and third_party/node_modules
// relative to the working folder, so run it from the repository, and the
// Python library under /usr/lib/python3*; synthetic TypeScript when none is
// found), and reports:
//   - the cold map build on all cores and on 2 threads, next to `ctags -R`
//     restricted to the same languages on the same tree in the same run;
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
#include <mutex>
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

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  std::vector<fs::path> roots = {"ui/node_modules", "third_party/node_modules"};
  std::error_code lib_ec;
  for (const auto& e : fs::directory_iterator("/usr/lib", lib_ec))
    if (e.path().filename().string().rfind("python3", 0) == 0) roots.push_back(e.path());
  for (const auto& r : roots) {
    std::error_code ec;
    for (auto it =
             fs::recursive_directory_iterator(r, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec)) continue;
      std::string id = it->path().string();
      if (!qv::language_for_path(id)) continue;
      if (it->file_size(ec) > qv::kMaxMappedFileBytes) continue;
      files.push_back(it->path());
    }
  }
  return files;
}

// Lays out n files below dir: copies of the corpus in numbered folders.
void lay_out(const fs::path& dir, const std::vector<fs::path>& src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    fs::path target;
    if (src.empty()) {
      target = dir / ("pkg" + std::to_string(i / 100)) / ("m" + std::to_string(i) + ".ts");
      fs::create_directories(target.parent_path());
      std::ofstream(target) << "import { m" << (i ? i - 1 : 0) << " } from \"./m" << (i ? i - 1 : 0)
                            << "\";\nexport function m" << i
                            << "(x: number): number {\n  return x + " << i << ";\n}\n";
      continue;
    }
    const fs::path& from = src[i % src.size()];
    // Keep each copy's folder layout, so imports between copied files resolve.
    // Folder names the map passes over (node_modules, hidden ones) are
    // renamed so that every copied file counts.
    fs::path rel;
    for (const auto& part : from.relative_path()) {
      std::string s = part.string();
      rel /= (qv::is_skipped_dir_name(s) || s[0] == '.') ? "_" + s : s;
    }
    target = dir / ("copy" + std::to_string(i / src.size())) / rel;
    fs::create_directories(target.parent_path());
    fs::copy_file(from, target, fs::copy_options::overwrite_existing);
  }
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
  // Restricted to the map's five languages, with their file names.
  std::string cmd =
      "ctags -R --languages=JavaScript,TypeScript,Python,Rust --map-TypeScript=+.tsx "
      "--map-TypeScript=+.mts --map-TypeScript=+.cts --map-JavaScript=+.cjs -f '" +
      (dir.parent_path() / "tags").string() + "' '" + dir.string() + "' 2>/dev/null";
  auto t = Clock::now();
  int rc = std::system(cmd.c_str());
  double ms = ms_since(t);
  return rc == 0 ? ms : -1;
}

double build_ms(const fs::path& dir, size_t threads) {
  std::unique_ptr<tbb::global_control> limit;
  if (threads)
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  threads);
  qv::ParseCache cache;
  auto t = Clock::now();
  qv::ProjectMap m = qv::build_project_map(dir, 1'000'000, cache);
  return ms_since(t);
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

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10'000, 50'000};
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is known
  std::vector<fs::path> src = corpus();
  std::printf("corpus: %zu real source files%s; %u hardware threads\n", src.size(),
              src.empty() ? " (using synthetic TypeScript)" : "",
              std::thread::hardware_concurrency());

  for (size_t k = 0; k < sizes.size(); ++k) {
    size_t n = sizes[k];
    char tmpl[] = "/tmp/qv-map-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path base = tmpl;
    fs::path dir = base / "tree";
    lay_out(dir, src, n);
    std::printf("%zu files:\n", n);
    double all = build_ms(dir, 0);  // warms the page cache too
    all = build_ms(dir, 0);
    double two = build_ms(dir, 2);
    double ct = ctags_ms(dir);
    std::printf(
        "  cold build: %.0f ms on all threads, %.0f ms on 2 threads; ctags -R %.0f ms (%.1fx / "
        "%.1fx)%s\n",
        all, two, ct, ct / all, ct / two, load_note().c_str());
    double stored = stored_start_ms(dir, base / "cache.bin");
    std::printf("  second start from the stored parse cache: %.0f ms (%.1fx faster than ctags)%s\n",
                stored, ct / stored, load_note().c_str());
    if (k == 0) rebuild_latency(dir);
    memory_and_json(dir);
    fs::remove_all(base);
  }
  return 0;
}
