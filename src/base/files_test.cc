/*
 * Runs the file helpers against real files, with a temporary folder for each test. Covered are
 * replacing a file whole, reading under a size limit, resolving linked folders and keeping a first
 * backup. Where a call could leave a temporary file behind, the test counts the folder's entries:
 * one means that just the target is there. The expected error texts are those of Linux.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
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
  // The one entry is a-folder itself; a temporary file left beside it would make two.
  EXPECT_EQ(entry_count(dir.path()), 1u);
  // Here the parent folder does not exist, so the call has to report an error rather than create
  // it.
  EXPECT_FALSE(replace_file(dir.path() / "missing" / "x.json", "text").ok());
}

// Odd entries under a configuration name are refused at once: none of them
// blocks, and a link to an endless device is not read at all.
TEST(ReadRegularFile, ReadsOnlySmallRegularFiles) {
  TempDir dir;
  dir.write("plain.json", "{}");
  // One byte over the limit of 64 passed to both readers below.
  dir.write("big.json", std::string(65, 'x'));
  // Opening a FIFO to read normally waits for a writer, and none ever comes here: a blocking open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.json");
  // The target is a small regular file that reads well by itself, so this refusal can come from
  // the link alone.
  std::filesystem::create_symlink("plain.json", dir.path() / "link.json");
  std::filesystem::create_directory(dir.path() / "folder.json");
  struct Case {
    const char* name;
    std::optional<std::string> want;
    std::string reason;  // of read_regular_bytes when nothing is read
  };
  const Case cases[] = {
      {"plain.json", "{}", ""},
      {"big.json", std::nullopt, "File too large"},
      {"fifo.json", std::nullopt, "not a regular file"},
      {"zero.json", std::nullopt, "Too many levels of symbolic links"},
      {"link.json", std::nullopt, "Too many levels of symbolic links"},
      {"folder.json", std::nullopt, "not a regular file"},
      {"missing.json", std::nullopt, "No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_regular_file(dir.path() / c.name, 64), c.want) << c.name;
    auto bytes = read_regular_bytes(dir.path() / c.name, 64);
    // A successful read is mapped to an empty string, matching the empty reason in the table;
    // error() may be called on a failed Result only, as it throws otherwise.
    EXPECT_EQ(bytes.ok() ? std::string() : bytes.error(), c.reason) << c.name;
  }
}

TEST(ResolveFolderLinks, ResolvesTheFolderAndKeepsTheName) {
  TempDir dir;
  dir.write("usr/bin/bash", "");
  dir.write("usr/bin/busybox", "");
  std::filesystem::create_directory_symlink(dir.path() / "usr/bin", dir.path() / "bin");
  std::filesystem::create_symlink(dir.path() / "usr/bin/busybox", dir.path() / "usr/bin/sh");
  // The temporary folder's own path may run through a link, so the expected paths start from its
  // canonical form.
  auto real = std::filesystem::canonical(dir.path()) / "usr/bin";
  std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {dir.path() / "bin/bash", real / "bash"},
      {dir.path() / "usr/bin/bash", real / "bash"},
      {dir.path() / "bin/sh", real / "sh"},  // a link itself keeps its name
      {"bash", "bash"},
  };
  for (const auto& [given, resolved] : cases) EXPECT_EQ(resolve_folder_links(given), resolved);
}

TEST(ReplaceFile, ExactModeAndADeclinedRename) {
  TempDir dir;
  auto file = dir.write("script.sh", "old");
  ReplaceOptions o;
  // Under a umask of 077, a file plainly created with 0751 would end up as 0700.
  o.mode = 0751;
  o.exact_mode = true;  // a umask of 022 or 077 must not narrow it
  auto r = replace_file(file, "new", o);
  ASSERT_TRUE(r.ok()) << r.error();
  // The value tells whether the rename took place; declining it below gives false, which is still
  // a success and not an error.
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
  // The cap cuts the bytes to 10, while st_size still gives the full 70000 + 3.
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
  // Differs from the first call in both text and mode, so the checks below show which call's file
  // survived.
  write_backup_once(backup, "edited once", 0600);
  EXPECT_EQ(slurp(backup), "original");
  struct stat st;
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

}  // namespace
}  // namespace qv
