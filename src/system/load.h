// The live load sampler behind `system_load`: processor load over the time
// since the previous sample, and physical memory, read from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

struct CpuTimes {
  uint64_t idle = 0;
  uint64_t total = 0;
};

// Reads the aggregate "cpu" line of a stat file (/proc/stat).
std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& stat_file);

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
  explicit LoadState(std::filesystem::path proc_root = "/proc");
  // Takes a new sample and answers the SystemLoad text.
  std::string sample();

 private:
  std::filesystem::path proc_root_;
  std::mutex mu_;
  std::optional<CpuTimes> last_;
  MemoryFigures memory_;
};

}  // namespace qv
