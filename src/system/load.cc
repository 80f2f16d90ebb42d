/*
 * Measures processor load and physical memory from /proc files and writes them as a small JSON
 * text. Processor times are running counters, so a load needs two readings: the LoadState
 * constructor takes the first, and each sample() compares a new one with the one held and then
 * replaces it. The times are summed over the processors that the supplied function names at that
 * moment. The held readings are shared by callers of sample() and guarded by mu_.
 */
#include "system/load.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace qv {

std::vector<int> usable_cpus() {
  std::vector<int> out;
  // The kernel answers EINVAL when the mask offered is smaller than its own, so sizes 1024, 4096,
  // 16384 and 65536 are tried in turn.
  for (int count = 1024; count <= (1 << 16); count *= 4) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set) return out;
    size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      for (int i = 0; i < count; ++i)
        if (CPU_ISSET_S(i, size, set)) out.push_back(i);
      CPU_FREE(set);
      return out;
    }
    // errno is read before CPU_FREE, which could change it.
    bool too_small = errno == EINVAL;
    CPU_FREE(set);
    if (!too_small) return out;
  }
  return out;
}

std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& stat_file,
                                       const std::vector<int>& cpus) {
  std::ifstream in(stat_file);
  std::optional<CpuTimes> all, chosen;
  std::string line;
  while (std::getline(in, line) && line.starts_with("cpu")) {
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    // user nice system idle iowait irq softirq steal; guest time is already
    // counted inside user and nice.
    uint64_t v[8] = {};
    bool read = true;
    for (auto& x : v) read = read && static_cast<bool>(fields >> x);
    if (!read) continue;
    CpuTimes t;
    // Time spent waiting for input or output counts as idle, not as load.
    t.idle = v[3] + v[4];
    for (auto x : v) t.total += x;
    if (label == "cpu") {
      all = t;
      continue;
    }
    int n = -1;
    std::string_view digits = std::string_view(label).substr(3);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole suffix must be a number: "cpu12" gives 12. The search relies on `cpus` being
    // ascending.
    if (ec != std::errc() || end != digits.data() + digits.size() ||
        !std::binary_search(cpus.begin(), cpus.end(), n))
      continue;
    if (!chosen) chosen = CpuTimes{};
    chosen->idle += t.idle;
    chosen->total += t.total;
  }
  return chosen ? chosen : all;
}

std::optional<MemoryFigures> read_memory(const std::filesystem::path& meminfo_file) {
  std::ifstream in(meminfo_file);
  std::string line;
  MemoryFigures m;
  bool total = false, available = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kib = 0;
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") m.total_bytes = kib * 1024, total = true;
    if (key == "MemAvailable:") m.available_bytes = kib * 1024, available = true;
  }
  if (!total || !available) return std::nullopt;
  return m;
}

float cpu_percent_between(const CpuTimes& before, const CpuTimes& after) {
  // Past this check the unsigned subtraction cannot wrap and the divisor is not zero.
  if (after.total <= before.total) return NAN;
  double total = static_cast<double>(after.total - before.total);
  double idle = after.idle >= before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
  // With total going from 1000 to 1200 and idle from 800 to 900, this is 100 * (1 - 100 / 200) =
  // 50.
  double busy = 100.0 * (1.0 - idle / total);
  return static_cast<float>(std::clamp(busy, 0.0, 100.0));
}

namespace {

template <class F>
void append_number(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // Converting in the argument's own type keeps a float short: 0.1f becomes 0.1, not the digits of
  // the widened double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

}  // namespace

std::string format_system_load(float cpu_percent, uint64_t available_bytes, uint64_t total_bytes) {
  constexpr double kGib = 1.0 / 1073741824.0;
  std::string out;
  out.reserve(128);
  out += "{\"cpuPercent\":";
  append_number(out, cpu_percent);
  out += ",\"availableMemoryGb\":";
  append_number(out, static_cast<double>(available_bytes) * kGib);
  out += ",\"totalMemoryGb\":";
  append_number(out, static_cast<double>(total_bytes) * kGib);
  out += "}";
  return out;
}

LoadState::LoadState(std::filesystem::path proc_root, std::function<std::vector<int>()> cpus)
    : proc_root_(std::move(proc_root)), cpus_(std::move(cpus)) {
  last_cpus_ = cpus_();
  last_ = read_cpu_times(proc_root_ / "stat", last_cpus_);
}

std::string LoadState::sample() {
  float cpu;
  MemoryFigures mem;
  {
    std::lock_guard lock(mu_);
    std::vector<int> cpus = cpus_();
    auto now = read_cpu_times(proc_root_ / "stat", cpus);
    // Times summed over another set of processors measure no interval.
    cpu = (now && last_ && cpus == last_cpus_) ? cpu_percent_between(*last_, *now) : NAN;
    // After a failed read the old times stay, so the next good sample covers the longer interval.
    if (now) last_ = now, last_cpus_ = std::move(cpus);
    // A failed read keeps the figures held from the last good one.
    if (auto m = read_memory(proc_root_ / "meminfo")) memory_ = *m;
    mem = memory_;
  }
  return format_system_load(cpu, mem.available_bytes, mem.total_bytes);
}

}  // namespace qv
