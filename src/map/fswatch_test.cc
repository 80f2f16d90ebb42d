#include "map/fswatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tests_common.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Every path reported until the queue stays quiet for `quiet`. Every caller
// expects a report: the first may take longer on a busy machine, where the
// watcher's thread can wait its turn well past `quiet`.
std::set<std::string> drain(FsEventQueue& q, std::chrono::milliseconds quiet = 300ms) {
  std::set<std::string> paths;
  FsMessage m;
  auto wait = std::chrono::milliseconds(5s);
  while (q.pop(m, std::chrono::steady_clock::now() + wait) == FsEventQueue::Wait::kMessage) {
    for (const auto& p : m.paths) paths.insert(p.string());
    wait = quiet;
  }
  return paths;
}

TEST(FsWatcher, ReportsChangesBelowTheRootAndInNewFolders) {
  TempDir dir;
  dir.write("src/a.ts", "1");
  dir.write("node_modules/pkg/index.js", "1");
  auto q = std::make_shared<FsEventQueue>();
  auto w = FsWatcher::create(q);
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE((*w)->watch(dir.path()).ok());

  dir.write("src/a.ts", "2");
  // A folder tree made in one go: its files exist before any watch on it.
  dir.write("fresh/deeper/b.ts", "x");
  dir.write("node_modules/pkg/index.js", "2");
  auto seen = drain(*q);
  EXPECT_TRUE(seen.count((dir.path() / "src/a.ts").string()));
  EXPECT_TRUE(seen.count((dir.path() / "fresh/deeper/b.ts").string()));
  EXPECT_FALSE(seen.count((dir.path() / "node_modules/pkg/index.js").string()));

  // The new folder is watched from now on.
  dir.write("fresh/deeper/c.ts", "x");
  seen = drain(*q);
  EXPECT_TRUE(seen.count((dir.path() / "fresh/deeper/c.ts").string()));

  // A folder moved elsewhere in the tree reports under its new name.
  std::filesystem::rename(dir.path() / "fresh", dir.path() / "moved");
  drain(*q);
  dir.write("moved/deeper/d.ts", "x");
  seen = drain(*q);
  EXPECT_TRUE(seen.count((dir.path() / "moved/deeper/d.ts").string()));
  EXPECT_FALSE(seen.count((dir.path() / "fresh/deeper/d.ts").string()));
}

// Once settled, the queue holds every change made before: a reader that
// takes what it holds without waiting misses none of them.
TEST(FsWatcher, SettledQueueHoldsEveryChangeMadeBefore) {
  TempDir dir;
  auto q = std::make_shared<FsEventQueue>();
  auto w = FsWatcher::create(q);
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE((*w)->watch(dir.path()).ok());
  EXPECT_TRUE((*w)->settle(1s)) << "nothing reported: nothing to wait for";
  for (int round = 0; round < 20; ++round) {
    const std::string name = "f" + std::to_string(round) + ".ts";
    dir.write(name, "x");
    ASSERT_TRUE((*w)->settle(5s));
    std::set<std::string> seen;
    FsMessage m;
    while (q->pop(m, std::chrono::steady_clock::now()) == FsEventQueue::Wait::kMessage)
      for (const auto& p : m.paths) seen.insert(p.string());
    EXPECT_TRUE(seen.count((dir.path() / name).string())) << round;
  }
}

// One folder alone, while the whole watch is set up on another thread:
// changes in that folder are reported at once, and the watch of the tree
// over it still reports the rest.
TEST(FsWatcher, AFolderAddedBesideTheTreeWatch) {
  TempDir dir;
  dir.write("src/a.ts", "1");
  dir.write("src/inner/b.ts", "1");
  auto q = std::make_shared<FsEventQueue>();
  auto w = FsWatcher::create(q);
  ASSERT_TRUE(w.ok()) << w.error();
  const FsWatcher::FolderAdder add = (*w)->folder_adder();
  ASSERT_TRUE(add(dir.path() / "src"));
  EXPECT_FALSE(add(dir.path() / "nope"));
  dir.write("src/a.ts", "2");
  dir.write("src/inner/b.ts", "2");
  auto seen = drain(*q);
  EXPECT_TRUE(seen.count((dir.path() / "src/a.ts").string()));
  EXPECT_FALSE(seen.count((dir.path() / "src/inner/b.ts").string()));

  ASSERT_TRUE((*w)->watch(dir.path()).ok());
  dir.write("src/a.ts", "3");
  dir.write("src/inner/b.ts", "3");
  seen = drain(*q);
  EXPECT_TRUE(seen.count((dir.path() / "src/a.ts").string()));
  EXPECT_TRUE(seen.count((dir.path() / "src/inner/b.ts").string()));
}

// A folder that is not readable cannot be watched; once its rights let it
// be read, it is watched and what it holds is reported. Run as another user
// when run as the superuser, whom no rights keep out.
TEST(FsWatcher, AFolderThatBecomesReadableIsWatchedFromThen) {
  TempDir dir;
  dir.write("src/locked/a.ts", "1");
  const auto locked = dir.path() / "src/locked";
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // What the child saw, one bit a failed check.
  const int failed = exit_code_as_ordinary_user({dir.path()}, [&] {
    int failed = 0;
    auto q = std::make_shared<FsEventQueue>();
    auto w = FsWatcher::create(q);
    if (!w.ok() || !(*w)->watch(dir.path()).ok()) return 64;
    if (::chmod(locked.c_str(), 0755) != 0) return 64;
    auto seen = drain(*q);
    if (!seen.count(locked.string())) failed |= 1;
    dir.write("src/locked/a.ts", "2");
    dir.write("src/locked/b.ts", "x");
    seen = drain(*q);
    if (!seen.count((locked / "a.ts").string())) failed |= 2;
    if (!seen.count((locked / "b.ts").string())) failed |= 4;
    return failed;
  });
  ::chmod(locked.c_str(), 0755);
  ASSERT_NE(failed, 64) << "the test could not be set up";
  EXPECT_EQ(failed, 0) << "bits: 1 the change of rights, 2 an edit, 4 a new file went unreported";
}

TEST(FsWatcher, DroppingItClosesTheQueue) {
  TempDir dir;
  auto q = std::make_shared<FsEventQueue>();
  {
    auto w = FsWatcher::create(q);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->watch(dir.path()).ok());
    dir.write("a.ts", "");
    drain(*q, 100ms);
  }
  FsMessage m;
  EXPECT_EQ(q->pop(m, std::chrono::steady_clock::now() + 1s), FsEventQueue::Wait::kClosed);
}

// A project opened through a link to its folder is followed under the
// link's name; a link inside it to another folder is not followed.
TEST(FsWatcher, ARootReachedThroughALinkIsFollowed) {
  TempDir dir, elsewhere;
  dir.write("real/src/a.ts", "1");
  elsewhere.write("lib/b.ts", "1");
  const auto link = dir.path() / "link";
  std::filesystem::create_directory_symlink(dir.path() / "real", link);
  std::filesystem::create_directory_symlink(elsewhere.path() / "lib", dir.path() / "real/lib");
  auto q = std::make_shared<FsEventQueue>();
  auto w = FsWatcher::create(q);
  ASSERT_TRUE(w.ok()) << w.error();
  auto watched = (*w)->watch(link);
  ASSERT_TRUE(watched.ok()) << watched.error();

  dir.write("real/src/a.ts", "2");
  elsewhere.write("lib/b.ts", "2");
  auto seen = drain(*q);
  EXPECT_TRUE(seen.count((link / "src/a.ts").string()));
  EXPECT_FALSE(seen.count((link / "lib/b.ts").string()));
}

TEST(FsWatcher, MissingRootIsAnError) {
  TempDir dir;
  auto w = FsWatcher::create(std::make_shared<FsEventQueue>());
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE((*w)->watch(dir.path() / "nope").ok());
}

}  // namespace
}  // namespace qv
