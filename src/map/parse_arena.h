// A per-thread arena for the memory tree-sitter allocates while one file is
// parsed and walked. A syntax tree is many thousands of small blocks: taking
// them from memory the thread already holds, and dropping them all at once
// when the file is done, spares the page faults of fresh memory and the walk
// that frees every node of the tree one by one.
//
// tree-sitter's allocation hooks (ts_malloc and its kin, routed here at
// compile time) serve from the arena while a ParseArena is open on the
// calling thread, and from TBB's scalable allocator otherwise.
// Internal to src/map.
#pragma once

#include <cstddef>

#include "map/parse_arena_hooks.h"

namespace qv {

// While one is open, tree-sitter's allocations on this thread come from the
// thread's arena; closing it takes all of them back at once. Every
// tree-sitter object made while it is open (parser, tree, cursor) must be
// gone, or never used again, before it closes. Not nested.
class ParseArena {
 public:
  ParseArena();
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // True when the file outgrew the arena's cap and later blocks came from
  // the heap: then its tree and parser must be deleted the usual way, so
  // that those blocks are freed, before the arena closes.
  bool spilled() const;

  // What the arena may hold for one file before it spills, and what it keeps
  // between files; settable so that tests can reach the spill.
  static size_t cap();
  static void set_cap(size_t bytes);

  // The memory a file needed beyond what its thread keeps goes to a pool
  // shared by all threads, up to spare_cap() bytes, for the next large file
  // on any of them; release_spare() unmaps it once a batch of files is done.
  static void release_spare();
  static size_t spare_bytes();
  static size_t spare_cap();
  static void set_spare_cap(size_t bytes);
};

}  // namespace qv
