// The usage log: one line per answer appended by any number of servers,
// summed incrementally by the desktop application.
#include "mcp/usage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proc/process.h"
#include "tests_common.h"

namespace qv {
namespace {

constexpr uint64_t kDay = 86'400'000;
// 2026-12-14T10:00:00Z
constexpr uint64_t kNow = 1'797'242'400'000;

void append_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

json summary_of(UsageState& state, const std::filesystem::path& log, uint64_t now = kNow) {
  auto r = usage_summary(state, log, now);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? usage_summary_json(*r) : json();
}

TEST(UsageSummary, NoLogAnswersEmpty) {
  TempDir dir;
  UsageState state;
  EXPECT_EQ(to_text(summary_of(state, dir.path() / "usage.jsonl")),
            R"({"total":{"calls":0,"out":0,"base":0},"today":{"calls":0,"out":0,"base":0},)"
            R"("byTool":{},"byDay":{},"byProject":{},"lastCall":0})");
}

TEST(UsageSummary, SumsByToolDayAndProject) {
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  UsageRecord r{kNow - kDay, "/work/shop", "search", 10, 100};
  append_usage_record(log, r);
  append_usage_record(log, {kNow, "/work/shop/", "search", 5, 50});
  append_usage_record(log, {kNow - 1, "/", "outline", 1, 2});
  append_text(log,
              "{}\n5\nnot json\n{\"t\":-4,\"out\":2.5,\"base\":\"9\",\"tool\":7,\"root\":1}\n");
  UsageState state;
  json s = summary_of(state, log);
  EXPECT_EQ(s["total"], json::parse(R"({"calls":6,"out":16,"base":152})"));
  EXPECT_EQ(s["today"], json::parse(R"({"calls":2,"out":6,"base":52})"));
  EXPECT_EQ(to_text(s["byTool"]),
            R"({"?":{"calls":3,"out":0,"base":0},"outline":{"calls":1,"out":1,"base":2},)"
            R"("search":{"calls":2,"out":15,"base":150}})");
  EXPECT_EQ(to_text(s["byDay"]), R"({"1970-01-01":{"calls":3,"out":0,"base":0},)"
                                 R"("2026-12-13":{"calls":1,"out":10,"base":100},)"
                                 R"("2026-12-14":{"calls":2,"out":6,"base":52}})");
  EXPECT_EQ(to_text(s["byProject"]),
            R"({"":{"calls":4,"out":1,"base":2},"shop":{"calls":2,"out":15,"base":150}})");
  EXPECT_EQ(s["lastCall"], kNow);
  // Midnight passes: today follows the calendar, the totals stay.
  json next = summary_of(state, log, kNow + kDay);
  EXPECT_EQ(next["today"], json::parse(R"({"calls":0,"out":0,"base":0})"));
  EXPECT_EQ(next["total"], s["total"]);
}

TEST(UsageSummary, ReadsOnlyCompleteNewLinesAndSkipsBadBytes) {
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  UsageState state;
  append_text(log, R"({"tool":"a","out":1})"
                   "\n"
                   R"({"tool":"b","out":)");
  EXPECT_EQ(summary_of(state, log)["total"]["calls"], 1);
  // The half-written line counts once its line feed arrives; a line with an
  // invalid byte is skipped without holding up the lines after it.
  append_text(log, "2}\r\n{\"tool\":\"\xff\"}\n{\"tool\":\"c\",\"out\":4}\n");
  json s = summary_of(state, log);
  EXPECT_EQ(s["total"], json::parse(R"({"calls":3,"out":7,"base":0})"));
  EXPECT_EQ(s["byTool"].size(), 3u);
  EXPECT_EQ(summary_of(state, log)["total"]["calls"], 3);
}

// A log replaced by another file, here a longer one, is summed from its
// start: read on from the old offset it would give lines cut in two.
TEST(UsageSummary, StartsAgainWhenTheLogIsReplacedByALongerOne) {
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  UsageState state;
  append_text(log, R"({"tool":"a","out":1})"
                   "\n");
  EXPECT_EQ(summary_of(state, log)["total"]["calls"], 1);
  auto next = dir.path() / "usage.jsonl.new";
  append_text(next, R"({"tool":"y","out":2})"
                    "\n"
                    R"({"tool":"z","out":3})"
                    "\n");
  std::filesystem::rename(next, log);
  json s = summary_of(state, log);
  EXPECT_EQ(s["total"], json::parse(R"({"calls":2,"out":5,"base":0})"));
  EXPECT_EQ(s["byTool"].size(), 2u);
  EXPECT_FALSE(s["byTool"].contains("a"));
}

// A log emptied and written again in place (the same file) to a length past
// the offset is summed from its start: read on from the old offset, the
// old lines' totals stayed and the new ones came cut in two.
TEST(UsageSummary, StartsAgainWhenTheLogIsRewrittenInPlace) {
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  UsageState state;
  append_text(log, R"({"tool":"a","out":1})"
                   "\n");
  EXPECT_EQ(summary_of(state, log)["total"]["calls"], 1);
  std::ofstream(log, std::ios::binary | std::ios::trunc)
      << R"({"tool":"outline","out":300,"base":42800})"
         "\n";
  json s = summary_of(state, log);
  EXPECT_EQ(s["total"], json::parse(R"({"calls":1,"out":300,"base":42800})"));
  EXPECT_FALSE(s["byTool"].contains("a"));
  // Lines appended after it are read on from there, as before.
  append_text(log, R"({"tool":"outline","out":1,"base":2})"
                   "\n");
  EXPECT_EQ(summary_of(state, log)["total"], json::parse(R"({"calls":2,"out":301,"base":42802})"));
}

TEST(UsageSummary, StartsAgainWhenTheLogShrinks) {
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  UsageState state;
  append_text(log, R"({"tool":"a","out":1})"
                   "\n"
                   R"({"tool":"a","out":1})"
                   "\n");
  EXPECT_EQ(summary_of(state, log)["total"]["calls"], 2);
  std::filesystem::remove(log);
  EXPECT_EQ(summary_of(state, log)["total"]["calls"], 2);
  append_text(log, R"({"tool":"z","out":9})"
                   "\n");
  json s = summary_of(state, log);
  EXPECT_EQ(s["total"], json::parse(R"({"calls":1,"out":9,"base":0})"));
  EXPECT_EQ(s["byTool"].begin().key(), "z");
}

TEST(UsageLog, ALineCutShortDoesNotSpoilTheNextRecord) {
  // A server killed in the middle of its line (or a full disk) leaves a
  // line without its line feed; the next server's record still counts, and
  // the cut line is never read as one.
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  append_usage_record(log, {kNow, "/w/shop", "search", 2, 9});
  append_text(log, R"({"t":1797242400001,"root":"/w/shop","tool":"outline","out":4)");
  UsageState state;
  EXPECT_EQ(summary_of(state, log)["total"]["calls"], 1) << "the cut line waits";
  append_usage_record(log, {kNow + 2, "/w/shop", "read_symbol", 5, 50});
  append_usage_record(log, {kNow + 3, "/w/shop", "search", 1, 1});
  json s = summary_of(state, log);
  EXPECT_EQ(s["total"], json::parse(R"({"calls":3,"out":8,"base":60})"));
  EXPECT_EQ(s["byTool"], json::parse(R"({"read_symbol":{"calls":1,"out":5,"base":50},)"
                                     R"("search":{"calls":2,"out":3,"base":10}})"));
  EXPECT_EQ(s["lastCall"], kNow + 3);
}

TEST(UsageDay, UtcDates) {
  EXPECT_EQ(utc_day(0), "1970-01-01");
  EXPECT_EQ(utc_day(kDay - 1), "1970-01-01");
  EXPECT_EQ(utc_day(951'782'400'000), "2000-02-29");
  EXPECT_EQ(utc_day(kNow), "2026-12-14");
  EXPECT_EQ(utc_day(253'402'300'800'000), "10000-01-01");
}

// The test below starts this binary again as several writer processes: such
// a process appends its records and ends before any test is registered or run.
const bool kRanAsWriter = [] {
  const char* log = std::getenv("QV_USAGE_WRITER_LOG");
  if (!log) return false;
  std::string tool = std::getenv("QV_USAGE_WRITER_TOOL");
  // Long roots make each line several hundred bytes, so a torn write would show.
  std::string root = "/work/" + std::string(400, 'r') + "/" + tool;
  for (uint64_t i = 0; i < 500; ++i) append_usage_record(log, {kNow + i, root, tool, 3, 7});
  std::exit(0);
}();

// Servers ended by SIGKILL while they append, at any moment and while the
// log is being summed: every record written whole is summed once, a line
// cut short is never summed, and the records appended after all count.
TEST(UsageLog, WritersKilledWhileAppendingLoseNoOtherRecord) {
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  // A record that spans pages, where a kill can end a write part way.
  const std::string root = "/w/" + std::string(8'000, 'r') + "/shop";
  UsageState state;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> writers;
    for (int i = 0; i < 3; ++i) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (int n = 0; n < 100; ++n) append_usage_record(log, {kNow, root, "search", 1, 2});
        ::_exit(0);
      }
      writers.push_back(child);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    ASSERT_TRUE(usage_summary(state, log, kNow).ok());
    for (pid_t w : writers) ::kill(w, SIGKILL);
    for (pid_t w : writers) ASSERT_EQ(::waitpid(w, nullptr, 0), w);
    append_usage_record(log, {kNow, "/w/after", "outline", 1, 1});
  }
  json s = summary_of(state, log);

  const std::string text = slurp(log);
  ASSERT_EQ(text.back(), '\n');
  uint64_t whole = 0;
  size_t cut = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    const json line = json::parse(text.substr(start, nl - start), nullptr, false);
    if (line.is_object()) {
      ++whole;
    } else if (nl > start) {
      ++cut;
    }
    start = nl + 1;
  }
  EXPECT_EQ(s["total"]["calls"], whole);
  EXPECT_EQ(s["byTool"]["outline"]["calls"], kRounds) << cut << " lines were cut short";
  EXPECT_GT(s["byTool"]["search"]["calls"], 0);
}

// The test below starts this binary again as a reader whose address space
// holds only what it has at start and 32 MiB more; it sums the log it is
// given and prints the total.
const bool kRanAsReader = [] {
  const char* log = std::getenv("QV_USAGE_READER_LOG");
  if (!log) return false;
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit room{};
  room.rlim_cur = room.rlim_max =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (32u << 20);
  if (::setrlimit(RLIMIT_AS, &room) != 0) std::exit(2);
  UsageState state;
  auto summed = usage_summary(state, log, kNow);
  if (!summed.ok()) std::exit(3);
  std::printf("%llu %llu\n", static_cast<unsigned long long>(summed->total.calls),
              static_cast<unsigned long long>(summed->total.base));
  std::exit(0);
}();

// A log never shrinks, and the application reads it whole at its first
// summary: it is read a piece at a time, so a log larger than the memory
// at hand is summed all the same.
TEST(UsageSummary, ALogLargerThanTheMemoryAtHandIsSummed) {
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  {
    // 64 MiB: a record after every 1023 lines of bytes that are not text,
    // which are passed over at their first byte.
    std::ofstream out(log, std::ios::binary);
    const std::string junk = "\xff" + std::string(1022, 'x') + "\n";
    for (int i = 0; i < 65536; ++i)
      out << (i % 1024 == 1023 ? R"({"tool":"search","out":1,"base":3})"
                                 "\n"
                               : junk);
  }
  proc::Spec spec;
  spec.program = "/proc/self/exe";
  spec.use_enriched_path = false;
  spec.env_set = {{"QV_USAGE_READER_LOG", log.string()}};
  auto reader = proc::run(spec);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(reader->exit_code, 0) << reader->err;
  EXPECT_EQ(reader->out, "64 192\n");
}

TEST(UsageLog, SeveralWriterProcessesSumExactly) {
  TempDir dir;
  auto log = dir.path() / "usage.jsonl";
  std::vector<std::thread> writers;
  std::vector<proc::Output> outputs(6);
  for (size_t i = 0; i < outputs.size(); ++i) {
    writers.emplace_back([&, i] {
      proc::Spec spec;
      spec.program = "/proc/self/exe";
      spec.use_enriched_path = false;
      spec.env_set = {{"QV_USAGE_WRITER_LOG", log.string()},
                      {"QV_USAGE_WRITER_TOOL", "t" + std::to_string(i)}};
      auto r = proc::run(spec);
      if (r.ok()) outputs[i] = std::move(*r);
    });
  }
  for (auto& w : writers) w.join();
  for (const auto& o : outputs) ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  UsageState state;
  json s = summary_of(state, log);
  EXPECT_EQ(s["total"], json::parse(R"({"calls":3000,"out":9000,"base":21000})"));
  ASSERT_EQ(s["byTool"].size(), 6u);
  for (const auto& [tool, bucket] : s["byTool"].items()) {
    EXPECT_EQ(bucket["calls"], 500) << tool;
    EXPECT_EQ(s["byProject"][tool]["calls"], 500) << tool;
  }
}

}  // namespace
}  // namespace qv
