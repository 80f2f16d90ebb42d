// The usage log: every successful tool answer of every MCP server process
// appends one line with the answer's size (`out`) and what the agent would
// have read without the tool (`base`); the desktop application sums the log
// incrementally for the Savings view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qv {

struct UsageRecord {
  uint64_t t = 0;  // ms since the Unix epoch
  std::string root;
  std::string tool;
  uint64_t out = 0;
  uint64_t base = 0;
};

// <data folder>/usage.jsonl; touches no disk.
std::filesystem::path usage_log_path();

// Appends the record as one compact line with a single write to a file opened
// in append mode, so lines of several processes never interleave. Failures
// are ignored: the answer matters more than its count.
void append_usage_record(const std::filesystem::path& log, const UsageRecord& record);

struct UsageBucket {
  uint64_t calls = 0;
  uint64_t out = 0;
  uint64_t base = 0;
  bool operator==(const UsageBucket&) const = default;
};

// Maps are ordered by the keys' UTF-8 bytes.
struct UsageSummary {
  UsageBucket total;
  UsageBucket today;
  std::map<std::string, UsageBucket> by_tool;
  std::map<std::string, UsageBucket> by_day;  // YYYY-MM-DD (UTC)
  std::map<std::string, UsageBucket> by_project;
  uint64_t last_call = 0;
};

// {total, today, byTool, byDay, byProject, lastCall}.
json usage_summary_json(const UsageSummary& summary);

// The UTC date of a time in ms since the epoch, as YYYY-MM-DD.
std::string utc_day(uint64_t ms);

// The project name of a record's root: its last path component, "" for "/"
// or an empty root.
std::string project_name_of(std::string_view root);

// The desktop application's running sum of the log: which file it is, how
// many bytes of it are summed, and the summary of those.
class UsageState {
 public:
  std::mutex mu;
  uint64_t device = 0, inode = 0;
  uint64_t offset = 0;
  // The last bytes summed, which end at `offset`: a log emptied and written
  // again in place (same file, as long or longer) no longer holds them there.
  std::string tail;
  UsageSummary summary;
};

// Reads the complete lines appended to `log` since the last call and adds
// them to the summary; `now_ms` picks today's bucket. A line that does not
// parse is skipped and not read again; a last line without its line feed
// waits for the next call. A log that is another file than the one summed
// (deleted or replaced, whatever its length), shorter than the offset, or
// rewritten in place (the bytes before the offset are not those summed) is
// summed afresh. The log is read a piece at a time, so memory stays small
// however long it has grown. Fails with the system's error text when the
// log cannot be read, leaving the state as it was.
Result<UsageSummary> usage_summary(UsageState& state, const std::filesystem::path& log,
                                   uint64_t now_ms);

}  // namespace qv
