// The live load sampler behind `system_load`: processor load over the time
// since the previous sample, on the processors this process may run on, and
// physical memory, read from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct CpuTimes {
  uint64_t idle = 0;
  uint64_t total = 0;
};

// The processors this process may run on (sched_getaffinity), ascending;
// empty when the mask cannot be read.
std::vector<int> usable_cpus();

// The times of a stat file (/proc/stat) summed over the "cpuN" lines of the
// given processors (ascending); the aggregate "cpu" line when `cpus` is empty or names
// none that the file lists.
std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& stat_file,
                                       const std::vector<int>& cpus = {});

struct MemoryFigures {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

// Reads MemTotal and MemAvailable of a meminfo file (/proc/meminfo).
std::optional<MemoryFigures> read_memory(const std::filesystem::path& meminfo_file);

// Load between two samples in percent; NaN when no time has passed.
float cpu_percent_between(const CpuTimes& before, const CpuTimes& after);

// {"cpuPercent":..,"availableMemoryGb":..,"totalMemoryGb":..} written
// directly, numbers in their shortest round-trip form, null when not finite.
std::string format_system_load(float cpu_percent, uint64_t available_bytes, uint64_t total_bytes);

class LoadState {
 public:
  // `cpus` names the processors whose load is reported, asked at every
  // sample: a process held to some of them (taskset, a container's cpuset)
  // is slowed by their load, not by that of the others.
  explicit LoadState(std::filesystem::path proc_root = "/proc",
                     std::function<std::vector<int>()> cpus = usable_cpus);
  // Takes a new sample and answers the SystemLoad text.
  std::string sample();

 private:
  std::filesystem::path proc_root_;
  std::function<std::vector<int>()> cpus_;
  std::mutex mu_;
  std::optional<CpuTimes> last_;
  std::vector<int> last_cpus_;
  MemoryFigures memory_;
};

}  // namespace qv
