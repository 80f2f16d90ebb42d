// An apply, or an undo, ended by SIGKILL at chosen and at random moments: at
// every point each file is where it was or in the bin and named by the
// journal, and the next undo brings back every file byte for byte with its
// mode, and git's index exactly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "git_sandbox.h"
#include "organizer/apply.h"
#include "organizer/index_fixture.h"
#include "organizer/journal.h"
#include "organizer/paths.h"
#include "organizer/scan.h"
#include "tests_common.h"

namespace qv::organizer {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

// A regular file as its mode and bytes, a link as its text, as files_below
// with modes shows them.
std::string describe(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "(none)";
  if (S_ISLNK(st.st_mode)) return "-> " + fs::read_symlink(p).string();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o ", st.st_mode & 07777);
  return mode + slurp(p);
}

std::map<std::string, std::string> tree(const fs::path& root) { return files_below(root, true); }

// A repository with work for every kind of operation: committed secrets
// (one whose index mode differs from the disk, one committed with CRLF
// before a text=auto rule), an ignore file to extend, junk with assorted
// modes and a link among it, a copy and loose files.
class Project {
 public:
  static constexpr int kJunk = 150;

  // A new repository, or a copy of another's (much quicker than making one).
  explicit Project(const Project* copy_of = nullptr) : repo(copy_of == nullptr) {
    if (copy_of) {
      fs::copy(copy_of->repo.path(), repo.path(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                   fs::copy_options::overwrite_existing);
      start();
      return;
    }
    repo.write(".gitignore", "node_modules\n");
    repo.write(".env", "API_KEY=1\r\nPORT=80\r\n");
    repo.write("config/.env.production", "SECRET_KEY=x\n");
    repo.write("server.pem", "-----BEGIN KEY-----\n");
    const mode_t modes[] = {0644, 0666, 0600, 0755, 0640};
    for (int i = 0; i < kJunk; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "j%03d.log", i);
      auto p = repo.write(name, "log line " + std::to_string(i) + "\n");
      ::chmod(p.c_str(), modes[i % 5]);
    }
    fs::create_symlink("j000.log", repo.path() / "link.tmp");
    repo.write("notes.md", "# notes\n");
    repo.write("shot.png", "png bytes");
    repo.write("report.pdf", "pdf bytes");
    repo.write("report (1).pdf", "pdf bytes");
    repo.commit_all("first");
    make_index_differ_from_disk(repo);
    start();
  }

  void start() {
    before = tree(repo.path());
    index = repo.git({"ls-files", "-s"});
    auto scan = scan_project(root());
    if (scan) ops = scan->ops;
  }

  std::string root() const { return repo.top(); }

  // After a cut-off apply: every file of the start is where it was, or
  // moved or binned where an entry of the newest run names it. Files that
  // an apply rewrites in place are checked after the undo.
  void expect_nothing_lost() const {
    std::map<std::string, fs::path> named;  // project path -> where an entry says it went
    if (auto run = latest_run(root())) {
      auto entries = read_run(*run);
      ASSERT_TRUE(entries) << entries.error();
      for (const RunEntry& e : *entries) {
        if (e.undo.kind == UndoKind::kFromBin) named[e.undo.to] = *run / e.undo.bin;
        if (e.undo.kind == UndoKind::kMoveBack) named[e.undo.to] = repo.path() / e.undo.from;
      }
    }
    for (const auto& [rel, was] : before) {
      if (rel == ".gitignore") continue;
      if (describe(repo.path() / rel) == was) continue;
      auto it = named.find(rel);
      ASSERT_NE(it, named.end()) << rel << " is neither in its place nor named by the journal";
      EXPECT_EQ(describe(it->second), was) << rel;
    }
  }

  void expect_as_before() const {
    EXPECT_EQ(tree(repo.path()), before);
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
    EXPECT_FALSE(latest_run(root()));
  }

  GitSandbox sandbox;
  TestRepo repo;
  std::map<std::string, std::string> before;
  std::string index;
  std::vector<Op> ops;
};

// A git that the killed process started runs on to its end; the next
// command waits for it as a user restarting the application would.
void wait_for_orphaned_git(const std::string& root) {
  for (int tries = 0; tries < 500; ++tries) {
    bool running = false;
    if (DIR* d = ::opendir("/proc")) {
      while (dirent* e = ::readdir(d)) {
        std::string cmdline = slurp(fs::path("/proc") / e->d_name / "cmdline");
        if (cmdline.find(root) != std::string::npos &&
            cmdline.find("update-index") != std::string::npos)
          running = true;
      }
      ::closedir(d);
    }
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs `work` in a child process and kills it with SIGKILL: once `work`
// has passed the point numbered `stop_at` (it then waits there), or else
// after `delay` wherever it is. The child is told its stopping points
// through `reached`.
template <class Work>
void run_and_kill(std::optional<size_t> stop_at, microseconds delay, Work work) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    work([&](size_t point) {
      if (stop_at && point == *stop_at) {
        (void)!::write(fds[1], "k", 1);
        for (;;) ::pause();
      }
    });
    ::_exit(0);
  }
  ::close(fds[1]);
  if (stop_at) {
    char c;
    (void)!::read(fds[0], &c, 1);  // the point, or the end of a child that finished first
  } else {
    std::this_thread::sleep_for(delay);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fds[0]);
}

void kill_apply(const Project& p, std::optional<size_t> stop_at, microseconds delay) {
  run_and_kill(stop_at, delay, [&](auto reached) {
    (void)apply_ops(p.root(), p.ops, std::chrono::system_clock::now(), reached);
  });
  wait_for_orphaned_git(p.root());
}

TEST(ApplyKilled, BetweenOperations) {
  const Project first;
  const size_t count = first.ops.size();
  ASSERT_GT(count, static_cast<size_t>(Project::kJunk));
  for (size_t after : {size_t{1}, size_t{2}, size_t{3}, count / 2, count - 1, count}) {
    Project p(&first);
    kill_apply(p, after, {});
    p.expect_nothing_lost();
    auto undone = undo_latest(p.root());
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(undone->failed, std::vector<std::string>{}) << "after " << after;
    EXPECT_GE(undone->undone, after) << "after " << after;
    p.expect_as_before();
  }
}

TEST(ApplyKilled, AtRandomMoments) {
  // How long a whole apply takes here, so that the kills land all over it.
  const Project first;
  microseconds whole{};
  {
    Project p(&first);
    auto t0 = std::chrono::steady_clock::now();
    auto applied = apply_ops(p.root(), p.ops);
    whole = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->failed, std::vector<std::string>{});
    ASSERT_TRUE(undo_latest(p.root()));
    p.expect_as_before();
  }
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 3 / 2);
  for (int round = 0; round < 12; ++round) {
    Project p(&first);
    const microseconds delay{moment(random)};
    kill_apply(p, std::nullopt, delay);
    p.expect_nothing_lost();
    auto undone = undo_latest(p.root());
    if (!undone) {
      // Killed before its journal existed: nothing was touched.
      EXPECT_EQ(undone.error(), "Nothing to undo") << delay.count() << " us";
    } else {
      EXPECT_EQ(undone->failed, std::vector<std::string>{}) << delay.count() << " us";
    }
    p.expect_as_before();
  }
}

TEST(ApplyKilled, AcrossFileSystemsAtRandomMomentsAndSoIsTheUndo) {
  // The data folder on another file system: files reach the bin, and come
  // back, as copies that a kill can cut off midway.
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  const fs::path shm = fs::path("/dev/shm") / ("qv-organizer-kill-" + std::to_string(::getpid()));
  std::mt19937 random(99);
  std::string big(2 * 1024 * 1024, '\0');
  for (char& c : big) c = static_cast<char>(random());
  const Project first;
  auto project = [&] {
    auto p = std::make_unique<Project>(&first);
    fs::create_directories(shm);
    p->sandbox.env().set("XDG_DATA_HOME", shm.string());
    auto huge = p->repo.write("huge.bak", big);
    ::chmod(huge.c_str(), 0750);
    p->start();
    return p;
  };
  // How long a whole apply and a whole undo take here.
  microseconds whole{};
  {
    auto p = project();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(apply_ops(p->root(), p->ops));
    ASSERT_TRUE(undo_latest(p->root()));
    whole = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - t0);
    p->expect_as_before();
  }
  std::uniform_int_distribution<int64_t> moment(0, whole.count() * 3 / 4);
  for (int round = 0; round < 8; ++round) {
    auto p = project();
    kill_apply(*p, std::nullopt, microseconds{moment(random)});
    p->expect_nothing_lost();
    if (latest_run(p->root())) {
      run_and_kill(std::nullopt, microseconds{moment(random)},
                   [&](auto) { (void)undo_latest(p->root()); });
      wait_for_orphaned_git(p->root());
    }
    if (latest_run(p->root())) {
      auto undone = undo_latest(p->root());
      ASSERT_TRUE(undone) << undone.error();
      EXPECT_EQ(undone->failed, std::vector<std::string>{}) << "round " << round;
    }
    p->expect_as_before();
    fs::remove_all(shm, ec);
  }
}

TEST(UndoKilled, AtRandomMomentsThenUndoneAgain) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> moment(0, 60'000);
  const Project first;
  for (int round = 0; round < 6; ++round) {
    Project p(&first);
    auto applied = apply_ops(p.root(), p.ops);
    ASSERT_TRUE(applied);
    const microseconds delay{moment(random)};
    run_and_kill(std::nullopt, delay, [&](auto) { (void)undo_latest(p.root()); });
    wait_for_orphaned_git(p.root());
    if (latest_run(p.root())) {
      auto undone = undo_latest(p.root());
      ASSERT_TRUE(undone) << undone.error();
      EXPECT_EQ(undone->failed, std::vector<std::string>{}) << delay.count() << " us";
    }
    p.expect_as_before();
  }
}

}  // namespace
}  // namespace qv::organizer
