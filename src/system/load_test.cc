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

TEST(SystemLoad, ReadsRealProc) {
  LoadState state;
  json j = json::parse(state.sample());
  ASSERT_TRUE(j.contains("totalMemoryGb"));
  EXPECT_GT(j["totalMemoryGb"].get<double>(), 0.0);
  EXPECT_EQ(j.begin().key(), "cpuPercent");
}

}  // namespace
}  // namespace qv
