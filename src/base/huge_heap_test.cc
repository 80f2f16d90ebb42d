#include "base/huge_heap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

bool huge_pages_offered() {
#if defined(__GLIBC__)
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string modes((std::istreambuf_iterator<char>(in)), {});
  return modes.find("[always]") != std::string::npos ||
         modes.find("[madvise]") != std::string::npos;
#else
  return false;
#endif
}

long thread_faults() {
  struct rusage ru {};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_minflt;
}

// The faults of a fresh thread that asks for huge pages, then fills 16 MiB
// of its heap with small blocks.
long faults_filling_heap() {
  constexpr size_t kBlock = 256;
  constexpr size_t kBlocks = (size_t{16} << 20) / kBlock;
  long faults = -1;
  std::thread([&] {
    back_thread_heap_with_huge_pages();
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    const long before = thread_faults();
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[kBlock]);
      blocks.back()[kBlock - 1] = 1;
    }
    faults = thread_faults() - before;
  }).join();
  return faults;
}

TEST(HugeHeap, ThreadHeapTakesFreshMemoryInHugePages) {
  if (!huge_pages_offered()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
  // 4 KiB pages would fault 4096 times (and the block list's own pages on
  // top); 2 MiB pages a few dozen times.
  EXPECT_LT(faults_filling_heap(), 1024);
}

}  // namespace
}  // namespace qv
