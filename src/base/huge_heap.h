// The memory a thread's malloc heap hands out for the first time costs a
// page fault for every 4 KiB, and on some machines (virtual ones) each such
// fault costs tens of microseconds. A thread that is about to allocate a
// lot of small blocks can ask for its heap to be backed by huge pages
// instead: one fault for every 2 MiB.
#pragma once

namespace qv {

// Asks the kernel to back the calling thread's malloc heap with huge pages
// from now on. A hint: nothing changes where the heap is not one of glibc's
// per-thread heaps (the main thread's is not), where the kernel offers no
// huge pages, or where the system counts every writable page against a
// strict limit. Once per thread; later calls do nothing.
void back_thread_heap_with_huge_pages();

}  // namespace qv
