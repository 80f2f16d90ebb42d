#include "map/parse_arena.h"

#include <sys/mman.h>
#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Each block starts with a header holding its size, so that realloc knows
// how much to copy; payloads keep malloc's 16-byte alignment.
constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;
constexpr size_t kFirstChunk = size_t{2} << 20;
// Chunks kept between files: what most files need (the first two chunks),
// so that their memory is already mapped; a larger file's extra chunks go
// back when it is done.
constexpr size_t kKeptBytes = size_t{6} << 20;
constexpr size_t kMaxChunks = 32;

std::atomic<size_t> cap_bytes{size_t{256} << 20};

struct Chunk {
  std::byte* base;
  size_t size;
};

// The calling thread's arena. Trivially destructible and constant
// initialised, so the hooks reach it without a guard; the chunks are freed
// by ChunkOwner when the thread ends.
struct Arena {
  Chunk chunks[kMaxChunks];
  size_t count;    // chunks allocated
  size_t current;  // the chunk being filled; 0..current are in use
  size_t held;     // bytes of the chunks in use
  std::byte* top;
  std::byte* end;
  std::byte* last;  // payload of the newest block, while it is the last one
  bool open;
  bool spilled;
};

thread_local Arena arena{};

constexpr size_t kHugePage = size_t{2} << 20;

// A chunk of `size` bytes (a multiple of kHugePage) on huge-page boundaries,
// offered to the kernel for huge pages, or null. A syntax tree's blocks are
// touched all over its chunks: on this machine class a fresh 4 KiB page costs
// a fault each, and huge pages take far fewer faults and TLB entries. Where
// the kernel gives none, the chunk works with small pages all the same.
std::byte* map_chunk(size_t size) {
  void* p =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* raw = static_cast<std::byte*>(p);
  const auto at = reinterpret_cast<uintptr_t>(raw);
  const size_t lead = (kHugePage - at % kHugePage) % kHugePage;
  if (lead) ::munmap(raw, lead);
  if (kHugePage - lead) ::munmap(raw + lead + size, kHugePage - lead);
  ::madvise(raw + lead, size, MADV_HUGEPAGE);
  return raw + lead;
}

void release_chunks_from(size_t first) {
  for (size_t i = first; i < arena.count; ++i) ::munmap(arena.chunks[i].base, arena.chunks[i].size);
  arena.count = std::min(arena.count, first);
}

// Chunks a file outgrew, waiting for the next large file on any thread until
// the batch of files ends. Every fresh huge page is zeroed by the kernel when
// first touched: with the largest files parsed first, each of them mapped and
// zeroed its own extra chunks, a few gigabytes on a large project.
struct SparePool {
  std::mutex mutex;
  std::vector<Chunk> chunks;
  size_t bytes = 0;
};

std::atomic<size_t> spare_cap_bytes{size_t{512} << 20};

// Never destroyed: a thread may close its arena while the process exits.
SparePool& spare_pool() {
  static SparePool* pool = new SparePool;
  return *pool;
}

// Gives the chunks from `first` on to the pool while it has room, and
// unmaps the rest.
void spare_chunks_from(size_t first) {
  if (first >= arena.count) return;
  SparePool& pool = spare_pool();
  {
    const std::lock_guard lock(pool.mutex);
    const size_t cap = spare_cap_bytes.load(std::memory_order_relaxed);
    for (size_t i = first; i < arena.count; ++i) {
      Chunk& c = arena.chunks[i];
      if (pool.bytes + c.size > cap) continue;
      pool.chunks.push_back(c);
      pool.bytes += c.size;
      c.base = nullptr;
    }
  }
  for (size_t i = first; i < arena.count; ++i)
    if (arena.chunks[i].base) ::munmap(arena.chunks[i].base, arena.chunks[i].size);
  arena.count = first;
}

// A pooled chunk of `need` to `most` bytes, preferring the smallest one of
// at least `want`, or a null chunk.
Chunk take_spare(size_t need, size_t want, size_t most) {
  SparePool& pool = spare_pool();
  const std::lock_guard lock(pool.mutex);
  size_t best = pool.chunks.size();
  for (size_t i = 0; i < pool.chunks.size(); ++i) {
    const size_t size = pool.chunks[i].size;
    if (size < need || size > most) continue;
    if (best == pool.chunks.size()) {
      best = i;
      continue;
    }
    const size_t held = pool.chunks[best].size;
    const bool better = held < want ? size > held : size >= want && size < held;
    if (better) best = i;
  }
  if (best == pool.chunks.size()) return {nullptr, 0};
  const Chunk c = pool.chunks[best];
  pool.chunks[best] = pool.chunks.back();
  pool.chunks.pop_back();
  pool.bytes -= c.size;
  return c;
}

struct ChunkOwner {
  ~ChunkOwner() { release_chunks_from(0); }
};

size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

size_t& size_of(std::byte* payload) { return *reinterpret_cast<size_t*>(payload - kHeader); }

bool in_arena(const void* p) {
  const auto* b = static_cast<const std::byte*>(p);
  for (size_t i = 0; i <= arena.current && i < arena.count; ++i) {
    const Chunk& c = arena.chunks[i];
    if (b >= c.base && b < c.base + c.size) return true;
  }
  return false;
}

void use_chunk(size_t i) {
  arena.current = i;
  arena.top = arena.chunks[i].base;
  arena.end = arena.top + arena.chunks[i].size;
}

// Moves to a chunk with room for `need` bytes: a kept one when it is large
// enough, else a new one. False when that would pass the cap.
bool next_chunk(size_t need) {
  const size_t next = arena.count == 0 ? 0 : arena.current + 1;
  for (size_t i = next; i < arena.count; ++i) {
    if (arena.chunks[i].size < need) continue;
    if (arena.held + arena.chunks[i].size > cap_bytes.load(std::memory_order_relaxed)) break;
    std::swap(arena.chunks[i], arena.chunks[next]);
    arena.held += arena.chunks[next].size;
    use_chunk(next);
    return true;
  }
  if (arena.count == kMaxChunks) return false;
  const size_t previous = arena.count == 0 ? 0 : arena.chunks[arena.count - 1].size;
  size_t size = std::max({kFirstChunk, previous * 2, round_up(need)});
  size = (size + kHugePage - 1) / kHugePage * kHugePage;
  const size_t cap = cap_bytes.load(std::memory_order_relaxed);
  Chunk chunk{nullptr, 0};
  if (arena.held < cap) chunk = take_spare(round_up(need), size, cap - arena.held);
  if (!chunk.base) {
    if (arena.held + size > cap) return false;
    chunk = {map_chunk(size), size};
    if (!chunk.base) return false;
  }
  if (arena.count == 0) {
    static thread_local ChunkOwner owner;
    (void)owner;
  }
  arena.chunks[arena.count] = chunk;
  size = chunk.size;
  std::swap(arena.chunks[arena.count], arena.chunks[next]);
  ++arena.count;
  arena.held += size;
  use_chunk(next);
  return true;
}

void* arena_malloc(size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  const size_t need = kHeader + round_up(size);
  if (!arena.top || static_cast<size_t>(arena.end - arena.top) < need) {
    if (!next_chunk(need)) {
      arena.spilled = true;
      return scalable_malloc(size);
    }
  }
  std::byte* payload = arena.top + kHeader;
  size_of(payload) = size;
  arena.top += need;
  arena.last = payload;
  return payload;
}

}  // namespace

extern "C" {

void* qv_ts_malloc(size_t size) {
  if (!arena.open) return scalable_malloc(size);
  return arena_malloc(size);
}

void* qv_ts_calloc(size_t count, size_t size) {
  if (!arena.open) return scalable_calloc(count, size);
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = arena_malloc(count * size);
  // Arena memory is reused from earlier files; heap memory is not zeroed
  // by scalable_malloc either.
  if (p) std::memset(p, 0, count * size);
  return p;
}

void* qv_ts_realloc(void* ptr, size_t size) {
  if (!ptr) return qv_ts_malloc(size);
  if (!arena.open || !in_arena(ptr)) return scalable_realloc(ptr, size);
  auto* payload = static_cast<std::byte*>(ptr);
  const size_t old = size_of(payload);
  if (size <= old) return ptr;
  if (payload == arena.last && static_cast<size_t>(arena.end - payload) >= round_up(size) &&
      size <= SIZE_MAX / 2) {
    size_of(payload) = size;
    arena.top = payload + round_up(size);
    return ptr;
  }
  void* moved = arena_malloc(size);
  if (moved) std::memcpy(moved, ptr, old);
  return moved;
}

void qv_ts_free(void* ptr) {
  if (!ptr) return;
  if (!arena.open || !in_arena(ptr)) {
    scalable_free(ptr);
    return;
  }
  // Only the newest block gives its room back; the rest waits for the
  // arena to close.
  auto* payload = static_cast<std::byte*>(ptr);
  if (payload == arena.last) {
    arena.top = payload - kHeader;
    arena.last = nullptr;
  }
}

}  // extern "C"

namespace qv {

ParseArena::ParseArena() {
  arena.open = true;
  arena.spilled = false;
  arena.last = nullptr;
  arena.held = 0;
  arena.top = arena.end = nullptr;
  arena.current = 0;
  if (arena.count > 0) {
    arena.held = arena.chunks[0].size;
    use_chunk(0);
  }
}

ParseArena::~ParseArena() {
  arena.open = false;
  // Keep the first chunks, up to what most files need; chunks are filled
  // in order, so the kept ones are those used first next time.
  size_t kept = 0, bytes = 0;
  while (kept < arena.count && bytes + arena.chunks[kept].size <= kKeptBytes) {
    bytes += arena.chunks[kept].size;
    ++kept;
  }
  spare_chunks_from(kept);
  arena.current = 0;
  arena.held = 0;
  arena.top = arena.end = arena.last = nullptr;
}

bool ParseArena::spilled() const { return arena.spilled; }

void ParseArena::release_spare() {
  SparePool& pool = spare_pool();
  std::vector<Chunk> chunks;
  {
    const std::lock_guard lock(pool.mutex);
    chunks.swap(pool.chunks);
    pool.bytes = 0;
  }
  for (const Chunk& c : chunks) ::munmap(c.base, c.size);
}

size_t ParseArena::spare_bytes() {
  SparePool& pool = spare_pool();
  const std::lock_guard lock(pool.mutex);
  return pool.bytes;
}

void ParseArena::set_spare_cap(size_t bytes) {
  spare_cap_bytes.store(bytes, std::memory_order_relaxed);
}

size_t ParseArena::spare_cap() { return spare_cap_bytes.load(std::memory_order_relaxed); }

size_t ParseArena::cap() { return cap_bytes.load(std::memory_order_relaxed); }

void ParseArena::set_cap(size_t bytes) { cap_bytes.store(bytes, std::memory_order_relaxed); }

}  // namespace qv
