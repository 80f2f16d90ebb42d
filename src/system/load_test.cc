#include "system/load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "base/json.h"
#include "tests_common.h"

namespace qv {
namespace {

TEST(SystemLoad, FormatsKeysInOrderAndShortestNumbers) {
  EXPECT_EQ(format_system_load(12.5f, 1073741824ull * 3 / 2, 17179869184ull),
            R"({"cpuPercent":12.5,"availableMemoryGb":1.5,"totalMemoryGb":16})");
  EXPECT_EQ(format_system_load(NAN, 0, 1073741824ull),
            R"({"cpuPercent":null,"availableMemoryGb":0,"totalMemoryGb":1})");
  // A 32-bit float is written in its own shortest form, not widened.
  EXPECT_EQ(format_system_load(0.1f, 0, 0).substr(0, 19), R"({"cpuPercent":0.1,")");
}

TEST(SystemLoad, MeasuresBetweenSamples) {
  TempDir dir;
  dir.write("meminfo", "MemTotal:       16384 kB\nMemFree: 1 kB\nMemAvailable:    8192 kB\n");
  dir.write("stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  LoadState state(dir.path());
  dir.write("stat", "cpu  150 0 150 900 0 0 0 0 0 0\n");
  json first = json::parse(state.sample());
  EXPECT_FLOAT_EQ(first["cpuPercent"].get<float>(), 50.0f);
  EXPECT_DOUBLE_EQ(first["availableMemoryGb"].get<double>(), 8192.0 * 1024 / 1073741824.0);
  // No time has passed: not a number, answered as null with the other keys.
  json second = json::parse(state.sample());
  EXPECT_TRUE(second["cpuPercent"].is_null());
  EXPECT_TRUE(second.contains("totalMemoryGb"));
}

TEST(SystemLoad, LoadOfTheProcessorsThisProcessMayUse) {
  // Four processors; between the samples cpu0 and cpu1 are busy throughout
  // and cpu2 and cpu3 idle, so the whole machine is half busy.
  const std::string before =
      "cpu  0 0 0 400 0 0 0 0 0 0\n"
      "cpu0 0 0 0 100 0 0 0 0 0 0\ncpu1 0 0 0 100 0 0 0 0 0 0\n"
      "cpu2 0 0 0 100 0 0 0 0 0 0\ncpu3 0 0 0 100 0 0 0 0 0 0\nintr 1 2\n";
  const std::string after =
      "cpu  150 0 50 600 0 0 0 0 0 0\n"
      "cpu0 80 0 20 100 0 0 0 0 0 0\ncpu1 70 0 30 100 0 0 0 0 0 0\n"
      "cpu2 0 0 0 200 0 0 0 0 0 0\ncpu3 0 0 0 200 0 0 0 0 0 0\nintr 1 2\n";
  struct Case {
    std::vector<int> cpus;
    float percent;
  } cases[] = {
      {{0, 1}, 100.0f},       // a process held to the two busy ones (taskset, a cpuset)
      {{1, 2}, 50.0f},        // one busy, one idle
      {{2, 3}, 0.0f},         // held to the idle ones
      {{}, 50.0f},            // the mask unknown: the whole machine
      {{0, 1, 2, 3}, 50.0f},  // free to use every one
      {{7, 9}, 50.0f},        // none of them listed: the whole machine
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("meminfo", "MemTotal: 16384 kB\nMemAvailable: 8192 kB\n");
    dir.write("stat", before);
    LoadState state(dir.path(), [&c] { return c.cpus; });
    dir.write("stat", after);
    json j = json::parse(state.sample());
    EXPECT_FLOAT_EQ(j["cpuPercent"].get<float>(), c.percent) << ::testing::PrintToString(c.cpus);
  }
  // Moved to other processors between the samples: the sums measure no
  // interval, so no figure, until the next sample on the same ones.
  TempDir dir;
  dir.write("meminfo", "MemTotal: 16384 kB\nMemAvailable: 8192 kB\n");
  dir.write("stat", before);
  std::vector<int> cpus = {2, 3};
  LoadState state(dir.path(), [&cpus] { return cpus; });
  cpus = {0, 1};
  dir.write("stat", after);
  EXPECT_TRUE(json::parse(state.sample())["cpuPercent"].is_null());
}

TEST(SystemLoad, ReadsRealProc) {
  LoadState state;
  json j = json::parse(state.sample());
  ASSERT_TRUE(j.contains("totalMemoryGb"));
  EXPECT_GT(j["totalMemoryGb"].get<double>(), 0.0);
  EXPECT_EQ(j.begin().key(), "cpuPercent");
}

}  // namespace
}  // namespace qv
