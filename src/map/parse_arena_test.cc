#include "map/parse_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "map/parse.h"

namespace qv {
namespace {

// Restores the arena's cap when a test that lowers it ends.
class CapGuard {
 public:
  explicit CapGuard(size_t bytes) : saved_(ParseArena::cap()) { ParseArena::set_cap(bytes); }
  ~CapGuard() { ParseArena::set_cap(saved_); }

 private:
  size_t saved_;
};

void fill(void* p, size_t n, char c) { std::memset(p, c, n); }

bool all_of(const void* p, size_t n, char c) {
  const auto* b = static_cast<const char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != c) return false;
  return true;
}

TEST(ParseArena, BlocksAreAlignedAndKeepTheirContents) {
  const ParseArena arena;
  std::vector<void*> blocks;
  for (size_t size : {1, 7, 16, 24, 100, 4096}) {
    void* p = qv_ts_malloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    fill(p, size, static_cast<char>(size));
    blocks.push_back(p);
  }
  size_t k = 0;
  for (size_t size : {1, 7, 16, 24, 100, 4096})
    EXPECT_TRUE(all_of(blocks[k++], size, static_cast<char>(size))) << size;
}

TEST(ParseArena, TheNewestBlockGivesItsRoomBackAndGrowsInPlace) {
  const ParseArena arena;
  void* a = qv_ts_malloc(64);
  void* b = qv_ts_malloc(64);
  fill(b, 64, 'b');
  // realloc of the newest block keeps its place and its contents.
  void* grown = qv_ts_realloc(b, 1000);
  EXPECT_EQ(grown, b);
  EXPECT_TRUE(all_of(grown, 64, 'b'));
  // Freeing it makes room for the next block at the same place.
  qv_ts_free(grown);
  EXPECT_EQ(qv_ts_malloc(32), b);
  // An older block moves when it grows, with its contents.
  fill(a, 64, 'a');
  void* moved = qv_ts_realloc(a, 200);
  EXPECT_NE(moved, a);
  EXPECT_TRUE(all_of(moved, 64, 'a'));
  EXPECT_TRUE(all_of(a, 64, 'a'));  // freeing an older block is a no-op
}

TEST(ParseArena, CallocZeroesMemoryAnEarlierFileUsed) {
  void* first = nullptr;
  {
    const ParseArena arena;
    first = qv_ts_malloc(256);
    fill(first, 256, 'x');
  }
  const ParseArena arena;
  void* again = qv_ts_calloc(16, 16);
  EXPECT_EQ(again, first);  // the thread's memory is reused
  EXPECT_TRUE(all_of(again, 256, '\0'));
}

TEST(ParseArena, PastTheCapBlocksComeFromTheHeap) {
  const CapGuard cap(2 << 20);
  const ParseArena arena;
  EXPECT_FALSE(arena.spilled());
  void* small = qv_ts_malloc(64);
  fill(small, 64, 's');
  std::vector<void*> big;
  for (int i = 0; i < 4; ++i) {
    big.push_back(qv_ts_malloc(512 << 10));
    ASSERT_NE(big.back(), nullptr);
    fill(big.back(), 512 << 10, 'b');
  }
  EXPECT_TRUE(arena.spilled());
  // An arena block grown past the cap moves to the heap with its contents;
  // heap blocks are reallocated and freed as heap blocks.
  void* moved = qv_ts_realloc(small, 3 << 20);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(all_of(moved, 64, 's'));
  for (void* p : big) qv_ts_free(p);
  qv_ts_free(moved);
}

TEST(ParseArena, BlocksOutsideAnOpenArenaComeFromTheHeap) {
  void* before = qv_ts_malloc(100);
  fill(before, 100, 'h');
  {
    const ParseArena arena;
    // A block made before the arena opened grows and is freed on the heap.
    before = qv_ts_realloc(before, 5000);
    EXPECT_TRUE(all_of(before, 100, 'h'));
  }
  qv_ts_free(before);
}

// Restores the spare pool's cap and empties the pool when a test ends.
class SpareGuard {
 public:
  explicit SpareGuard(size_t bytes) : saved_(ParseArena::spare_cap()) {
    ParseArena::release_spare();
    ParseArena::set_spare_cap(bytes);
  }
  ~SpareGuard() {
    ParseArena::release_spare();
    ParseArena::set_spare_cap(saved_);
  }

 private:
  size_t saved_;
};

// Allocates `megabytes` in 1 MiB blocks in an arena on a thread of its own,
// checks the blocks' contents and returns the spare pool's size while the
// arena was still open.
size_t large_file_on_new_thread(size_t megabytes) {
  size_t spare_while_open = 0;
  std::thread([&] {
    const ParseArena arena;
    std::vector<void*> blocks;
    for (size_t i = 0; i < megabytes; ++i) {
      blocks.push_back(qv_ts_calloc(1, size_t{1} << 20));
      ASSERT_NE(blocks.back(), nullptr);
      ASSERT_TRUE(all_of(blocks.back(), size_t{1} << 20, '\0'));
      fill(blocks.back(), size_t{1} << 20, static_cast<char>('a' + i % 26));
    }
    for (size_t i = 0; i < megabytes; ++i)
      EXPECT_TRUE(all_of(blocks[i], size_t{1} << 20, static_cast<char>('a' + i % 26))) << i;
    EXPECT_FALSE(arena.spilled());
    spare_while_open = ParseArena::spare_bytes();
  }).join();
  return spare_while_open;
}

// What a large file needed beyond what its thread keeps waits in a pool for
// the next large file on another thread, which finds it zeroed where asked;
// the pool is given back at the end of a batch and never passes its cap.
TEST(ParseArena, ALargeFilesMemoryServesTheNextOneOnAnyThread) {
  {
    const SpareGuard spare(size_t{1} << 30);
    EXPECT_EQ(large_file_on_new_thread(40), 0u);
    const size_t pooled = ParseArena::spare_bytes();
    EXPECT_GE(pooled, size_t{30} << 20);
    EXPECT_LT(large_file_on_new_thread(40), pooled);  // taken while the file was parsed
    EXPECT_GE(ParseArena::spare_bytes(), size_t{30} << 20);
    ParseArena::release_spare();
    EXPECT_EQ(ParseArena::spare_bytes(), 0u);
  }
  {
    const SpareGuard spare(size_t{8} << 20);
    large_file_on_new_thread(40);
    EXPECT_LE(ParseArena::spare_bytes(), size_t{8} << 20);
  }
}

// A file whose tree outgrows a small cap parses to the same result as with
// the arena whole: the part of the tree on the heap is freed the usual way.
TEST(ParseArena, AFileThatOutgrowsTheCapParsesTheSame) {
  std::string source;
  for (int i = 0; i < 4000; ++i) {
    source += "export function f" + std::to_string(i) + "(a: number, b: string): number {\n" +
              "  return a + b.length * " + std::to_string(i) + ";\n}\n";
  }
  const ParsedFile whole = parse_source_file(source, SourceLanguage::kTypeScript);
  ASSERT_EQ(whole.symbols.size(), 4000u);
  const CapGuard cap(2 << 20);
  EXPECT_EQ(parse_source_file(source, SourceLanguage::kTypeScript), whole);
}

}  // namespace
}  // namespace qv
