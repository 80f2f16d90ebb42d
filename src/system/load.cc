#include "system/load.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace qv {

std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already
  // counted inside user and nice.
  uint64_t v[8] = {};
  for (auto& x : v)
    if (!(in >> x)) return std::nullopt;
  CpuTimes t;
  t.idle = v[3] + v[4];
  for (auto x : v) t.total += x;
  return t;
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
  if (after.total <= before.total) return NAN;
  double total = static_cast<double>(after.total - before.total);
  double idle = after.idle >= before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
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

LoadState::LoadState(std::filesystem::path proc_root) : proc_root_(std::move(proc_root)) {
  last_ = read_cpu_times(proc_root_ / "stat");
}

std::string LoadState::sample() {
  float cpu;
  MemoryFigures mem;
  {
    std::lock_guard lock(mu_);
    auto now = read_cpu_times(proc_root_ / "stat");
    cpu = (now && last_) ? cpu_percent_between(*last_, *now) : NAN;
    if (now) last_ = now;
    // A failed read keeps the figures held from the last good one.
    if (auto m = read_memory(proc_root_ / "meminfo")) memory_ = *m;
    mem = memory_;
  }
  return format_system_load(cpu, mem.available_bytes, mem.total_bytes);
}

}  // namespace qv
