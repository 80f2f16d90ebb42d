#include "base/huge_heap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace qv {

#if defined(__GLIBC__) && UINTPTR_MAX == UINT64_MAX

namespace {

// glibc gives each thread that is not the main one a heap that is a 64 MiB
// mapping aligned to its size: read-write up to where it has grown, then
// reserved with no access. It grows the read-write part a few pages at a
// time, and a huge page needs the whole 2 MiB it covers to be in one
// mapping, so the reserve is made writable at once: nothing is committed to
// memory before it is touched.
constexpr uintptr_t kHeapSpan = uintptr_t{64} << 20;
constexpr uintptr_t kHuge = uintptr_t{2} << 20;

thread_local bool asked = false;

struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  char perms[5] = {};
  bool anonymous = false;
};

bool parse_mapping(const char* line, Mapping& m) {
  unsigned long long offset = 0, inode = 0;
  int path_at = 0;
  uintptr_t start = 0, end = 0;
  if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %llx %*s %llu %n", &start, &end, m.perms,
                  &offset, &inode, &path_at) < 5)
    return false;
  m.start = start;
  m.end = end;
  const char* path = line + path_at;
  m.anonymous = inode == 0 && (*path == '\0' || *path == '\n');
  return true;
}

// The end of the read-write part when [base, base + 64 MiB) is laid out as
// such a heap; 0 otherwise. Either part may have merged with a mapping of
// the same kind beside it (a thread's stack, its guard page).
uintptr_t heap_writable_end(uintptr_t base) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return 0;
  char line[4352];
  const uintptr_t heap_end = base + kHeapSpan;
  uintptr_t writable_end = 0;  // once the read-write part is seen
  uintptr_t found = 0;
  while (std::fgets(line, sizeof line, maps)) {
    Mapping m;
    if (!parse_mapping(line, m) || m.end <= base) continue;
    if (writable_end == 0) {
      if (m.start > base || !m.anonymous || std::strcmp(m.perms, "rw-p") != 0) break;
      writable_end = std::min(m.end, heap_end);
      if (writable_end == heap_end) found = writable_end;
      if (found) break;
      continue;
    }
    if (m.start == writable_end && m.end >= heap_end && m.anonymous &&
        std::strcmp(m.perms, "---p") == 0)
      found = writable_end;
    break;
  }
  std::fclose(maps);
  return found;
}

bool strict_overcommit() {
  FILE* f = std::fopen("/proc/sys/vm/overcommit_memory", "re");
  if (!f) return true;
  const int mode = std::fgetc(f);
  std::fclose(f);
  return mode == '2';
}

}  // namespace

void back_thread_heap_with_huge_pages() {
  if (asked) return;
  asked = true;
  // A block of this thread's heap shows where the heap is.
  const std::unique_ptr<void, decltype(&std::free)> probe(std::malloc(1), &std::free);
  if (!probe || strict_overcommit()) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(probe.get()) & ~(kHeapSpan - 1);
  const uintptr_t writable_end = heap_writable_end(base);
  if (writable_end == 0) return;
  void* heap = reinterpret_cast<void*>(base);
  if (writable_end < base + kHeapSpan &&
      ::mprotect(reinterpret_cast<void*>(writable_end), base + kHeapSpan - writable_end,
                 PROT_READ | PROT_WRITE) != 0)
    return;
  if (::madvise(heap, kHeapSpan, MADV_HUGEPAGE) != 0) return;
  // The heap's first pages are in use already: its first huge page is made
  // now, or every later page there would fault on its own.
  ::madvise(heap, kHuge, MADV_COLLAPSE);
}

#else

void back_thread_heap_with_huge_pages() {}

#endif

}  // namespace qv
