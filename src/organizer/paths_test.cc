/*
 * Holds the path rules, moves, hashes and lower-casing to fixed expected results. The file cases
 * build small trees in a TempDir, and the move tests read the disk again afterwards, because a
 * refused move must leave the existing target's bytes alone. The 200,000-byte bodies exceed one 64
 * KiB chunk, so the copy and hash loops go round several times.
 */
#include "organizer/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests_common.h"

namespace qv::organizer {
namespace {

namespace fs = std::filesystem;

TEST(SafeJoin, Table) {
  TempDir dir;
  const std::string root = dir.path().string();
  dir.write("src/a.txt", "a");
  struct Case {
    const char* rel;
    bool ok;
  } cases[] = {
      {"src/a.txt", true},
      {"./src/a.txt", true},
      {"new/folder/file.md", true},
      {"../x", false},
      {"src/../a.txt", false},
      {"src\\..\\a.txt", false},
      {"/etc/passwd", false},
      {"\\etc\\passwd", false},
      {"C:\\x", false},
      {"c:x", false},
      {"\\\\server\\share", false},
      {".git/config", false},
      {"sub/.git/config", false},
      {"", false},
      {"a:b.txt", false},
      {"ab:c.txt", true},
  };
  // "a:b.txt" is refused as a drive prefix, one letter and then a colon, while "ab:c.txt" passes
  // because its second character is a letter. "new/folder/file.md" passes though its folders are
  // missing: the nearest existing ancestor, the root, is judged instead.
  for (const auto& c : cases) {
    auto joined = safe_join(root, c.rel);
    EXPECT_EQ(joined.ok(), c.ok) << c.rel;
    if (!c.ok && !joined) {
      EXPECT_EQ(joined.error(), std::string("Unsafe path ") + c.rel);
    }
  }
}

TEST(SafeJoin, ANulByteIsRefused) {
  // The system would read the path only up to it: another file than named.
  TempDir dir;
  dir.write("src/a.txt", "a");
  // The explicit length, 9 + 1 + 3 = 13, keeps the NUL and the ".md" in the string; without it the
  // string would end at "src/a.txt", which is accepted.
  EXPECT_FALSE(safe_join(dir.path().string(), std::string("src/a.txt\0.md", 13)));
}

TEST(MovePath, NeverReplacesAndMakesFolders) {
  TempDir dir;
  auto a = dir.write("a.txt", "a");
  auto b = dir.write("b.txt", "b");
  auto moved = move_path(a, b);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "File exists (os error 17)");
  EXPECT_EQ(slurp(a), "a");
  EXPECT_EQ(slurp(b), "b");
  ASSERT_TRUE(move_path(a, dir.path() / "deep/er/a.txt"));
  EXPECT_EQ(slurp(dir.path() / "deep/er/a.txt"), "a");
  EXPECT_FALSE(fs::exists(a));
}

TEST(MovePath, AcrossFileSystemsCopiesThenDeletes) {
  // /dev/shm is a file system of its own on Linux; skip where it is not.
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  TempDir dir;
  // 200,000 bytes make three full chunks of 65,536 and a last one of 3,392.
  auto source = dir.write("big.bin", std::string(200'000, 'z'));
  const fs::path target = fs::path("/dev/shm") / ("qv-move-" + std::to_string(::getpid()));
  ASSERT_TRUE(move_path(source, target / "big.bin"));
  EXPECT_EQ(slurp(target / "big.bin"), std::string(200'000, 'z'));
  EXPECT_FALSE(fs::exists(source));
  auto back = dir.write("big.bin", "new");
  // Between two file systems the partial copy is made first, and its final rename then refuses the
  // existing target.
  EXPECT_FALSE(move_path(target / "big.bin", back));
  EXPECT_EQ(slurp(back), "new");
  fs::remove_all(target, ec);
}

TEST(FileHashes, StreamedAndWholeAgree) {
  TempDir dir;
  std::string text(200'000, 'q');
  text += "end";
  auto file = dir.write("f.bin", text);
  EXPECT_EQ(file_sha256(file), sha256_hex(text));
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  fs::create_symlink(file, dir.path() / "link");
  // The link leads to a readable file, but O_NOFOLLOW makes the open fail, so there is no hash.
  EXPECT_EQ(file_sha256(dir.path() / "link"), std::nullopt);
}

TEST(UnicodeLower, BeyondAscii) {
  EXPECT_EQ(unicode_lower("ÅNGSTRÖM Docs"), "ångström docs");
  // Each code point is mapped alone, so the last sigma becomes "σ", not the word-final "ς".
  EXPECT_EQ(unicode_lower("ΣΑΣ"), "σασ");
}

}  // namespace
}  // namespace qv::organizer
