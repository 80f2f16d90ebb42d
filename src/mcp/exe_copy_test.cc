// The agents' copy of the executable: made when missing, replaced when it
// differs, left alone when current.
#include "mcp/exe_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "tests_common.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

void set_mtime(const fs::path& p, time_t secs) {
  struct timespec t[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

std::string text_of(const fs::path& p) {
  auto r = read_file_bytes(p);
  return r.ok() ? *r : "<unreadable>";
}

TEST(ExeCopy, MadeReplacedOrKeptByItsSizeAndTime) {
  TempDir dir;
  fs::path source = dir.write("app/quorvallen", "binary-1");
  set_mtime(source, 1000);
  fs::path copy = dir.path() / "data" / "bin" / "quorvallen-mcp";

  // First start: the folder is made and the copy with it.
  refresh_exe_copy(source, copy, 1);
  EXPECT_EQ(text_of(copy), "binary-1");
  struct stat st = stat_of(copy);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);

  // Same size and time: nothing is copied.
  ino_t inode = st.st_ino;
  refresh_exe_copy(source, copy, 2);
  EXPECT_EQ(stat_of(copy).st_ino, inode);

  // An update of the same size with a newer time replaces it.
  dir.write("app/quorvallen", "binary-2");
  set_mtime(source, 2000);
  refresh_exe_copy(source, copy, 3);
  EXPECT_EQ(text_of(copy), "binary-2");

  // A copy newer than the running executable is kept.
  dir.write("app/quorvallen", "binary-0");
  set_mtime(source, 1500);
  refresh_exe_copy(source, copy, 4);
  EXPECT_EQ(text_of(copy), "binary-2");

  // Another size replaces it whatever the times.
  dir.write("app/quorvallen", "binary-10");
  set_mtime(source, 1500);
  refresh_exe_copy(source, copy, 5);
  EXPECT_EQ(text_of(copy), "binary-10");
  EXPECT_FALSE(fs::exists(copy.parent_path() / "quorvallen-mcp.new"));
}

TEST(ExeCopy, MovesAsideWhatCannotBeReplacedAndSweepsItLater) {
  TempDir dir;
  fs::path source = dir.write("quorvallen", "binary");
  fs::path bin = dir.path() / "bin";
  fs::path copy = bin / "quorvallen-mcp";
  // A folder in the copy's place cannot be renamed over.
  fs::create_directories(copy / "busy");
  dir.write("bin/x.old-17", "stale");
  dir.write("bin/keep.txt", "mine");
  dir.write("bin/quorvallen-mcp.new", "leftover from an interrupted run");

  refresh_exe_copy(source, copy, 42);
  EXPECT_EQ(text_of(copy), "binary");
  EXPECT_TRUE(fs::is_directory(bin / "quorvallen-mcp.old-42"));
  EXPECT_FALSE(fs::exists(bin / "x.old-17"));
  EXPECT_FALSE(fs::exists(bin / "quorvallen-mcp.new"));
  EXPECT_TRUE(fs::exists(bin / "keep.txt"));

  refresh_exe_copy(source, copy, 43);
  EXPECT_FALSE(fs::exists(bin / "quorvallen-mcp.old-42"));
  EXPECT_EQ(text_of(copy), "binary");
}

// A refresh ended by SIGKILL in the middle of the copy (the application
// killed as it starts): the copy that agents run is still a whole program,
// the one before or the one after, and the next start leaves nothing of
// the cut one.
TEST(ExeCopy, ARefreshKilledInTheMiddleLeavesAWholeCopy) {
  TempDir dir;
  // Two versions of the program, big enough for a copy to be caught in the
  // middle.
  const fs::path versions[] = {dir.write("v1/quorvallen", std::string(6 << 20, '1')),
                               dir.write("v2/quorvallen", std::string(7 << 20, '2'))};
  set_mtime(versions[0], 1000);
  set_mtime(versions[1], 2000);
  const fs::path copy = dir.path() / "data" / "bin" / "quorvallen-mcp";
  refresh_exe_copy(versions[0], copy, 1);
  int n = 0;
  ASSERT_TRUE(kill_inside_write(
      copy.parent_path(), [](const std::string& name) { return name.ends_with(".new"); },
      [&] {
        ++n;
        refresh_exe_copy(versions[n % 2], copy, n);
      }));
  const std::string now = text_of(copy);
  EXPECT_TRUE(now == text_of(versions[0]) || now == text_of(versions[1])) << "the copy is whole";
  EXPECT_EQ(stat_of(copy).st_mode & 07777, 0755u);

  // The next start, of the program the copy holds, keeps it and clears
  // away the cut copy of the other one.
  const fs::path& current = now == text_of(versions[0]) ? versions[0] : versions[1];
  refresh_exe_copy(current, copy, 100);
  EXPECT_EQ(text_of(copy), now);
  EXPECT_FALSE(fs::exists(copy.parent_path() / "quorvallen-mcp.new"));
}

TEST(ExeCopy, MissingSourceChangesNothing) {
  TempDir dir;
  fs::path copy = dir.path() / "bin" / "quorvallen-mcp";
  refresh_exe_copy(dir.path() / "nothing", copy, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

}  // namespace
}  // namespace qv
