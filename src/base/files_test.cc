#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests_common.h"

namespace qv {
namespace {

TEST(ReplaceFile, ReplacesWholeWithTheGivenMode) {
  TempDir dir;
  auto file = dir.write("record.json", "old");
  ASSERT_TRUE(replace_file(file, "new text", 0600).ok());
  EXPECT_EQ(slurp(file), "new text");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entry_count(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(ReplaceFile, FailureLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  auto target_dir = dir.path() / "a-folder";
  std::filesystem::create_directories(target_dir / "inside");
  // Renaming a file over a non-empty folder fails; the folder stays as it was.
  auto r = replace_file(target_dir, "text");
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(std::filesystem::is_directory(target_dir / "inside"));
  EXPECT_EQ(entry_count(dir.path()), 1u);
  EXPECT_FALSE(replace_file(dir.path() / "missing" / "x.json", "text").ok());
}

TEST(ReplaceFile, ExactModeAndADeclinedRename) {
  TempDir dir;
  auto file = dir.write("script.sh", "old");
  ReplaceOptions o;
  o.mode = 0751;
  o.exact_mode = true;  // a umask of 022 or 077 must not narrow it
  auto r = replace_file(file, "new", o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  o.before_rename = [] { return false; };
  r = replace_file(file, "newer", o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(entry_count(dir.path()), 1u) << "the declined temporary file is removed";
}

TEST(ReadFileAndStat, ReadsUpToTheCapAndReportsTheWholeSize) {
  TempDir dir;
  auto file = dir.write("data", std::string(70000, 'x') + "end");
  auto all = read_file_and_stat(file);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->bytes.size(), 70003u);
  auto part = read_file_and_stat(file, 10);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part->bytes, "xxxxxxxxxx");
  EXPECT_EQ(part->st.st_size, 70003);

  auto missing = read_file_and_stat(dir.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = read_file_and_stat(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(WriteBackupOnce, KeepsTheFirstBackup) {
  TempDir dir;
  auto backup = dir.path() / "config.toml.quorvallen-bak";
  write_backup_once(backup, "original", 0640);
  write_backup_once(backup, "edited once", 0600);
  EXPECT_EQ(slurp(backup), "original");
  struct stat st;
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

}  // namespace
}  // namespace qv
