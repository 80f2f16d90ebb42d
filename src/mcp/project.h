// The MCP server's picture of the project and the dispatch of a tool call.
// The map is built in the server's own process, lazily at the first tool
// call. With a watch of the project (the open map's watcher) each call
// first takes the changes seen since the last one and updates the map where
// they touch it, so every call answers from the tree as it is; without one
// (the watch could not be made) the map is rebuilt at a call when the last
// build is more than two seconds old. Both reuse the parse cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/text.h"
#include "map/build.h"
#include "map/cache_store.h"
#include "map/model.h"
#include "mcp/health.h"
#include "mcp/watch.h"

namespace qv {

// Files the server maps at most.
inline constexpr uint64_t kMcpMaxFiles = 50000;

// Without a watch, a map older than this is rebuilt at the next call.
inline constexpr std::chrono::seconds kMapMaxAge{2};

// The longest answer a tool gives, in bytes: the agent CLI most used
// refuses tool results over 25,000 tokens, which source text reaches at
// about 3 bytes a token (text in scripts of other languages sooner).
inline constexpr size_t kMaxAnswerBytes = 60'000;

// `text` as it is when it fits kMaxAnswerBytes, else cut at a line's end
// and followed by a line that says how much was left out and `advice` on
// how to narrow the request.
std::string fit_answer(std::string text, std::string_view advice);

// The room fit_answer keeps for its last line.
inline constexpr size_t kAnswerNoteBytes = 400;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// A problem found by the server's own `check` runs.
struct CheckProblem {
  std::string message;
  uint64_t line = 0;
  std::string kind;
};

// What one check's latest run found, by file id.
struct CheckFindings {
  std::map<std::string, std::vector<CheckProblem>> problems;
  std::vector<std::string> verified;
};

// The map's names lower-cased once per build, for search (read_tools.h).
struct SearchIndex;
// The map's imports by file, once per build (map_tools.h).
struct EdgeIndex;

struct ToolOutput;

struct McpProjectState {
  std::string root;  // the normalised root (see normalise_root)
  std::string name;  // the root's last component, or "project"
  ProjectMap map;
  std::chrono::steady_clock::time_point last_build;
  ProjectParseCache cache;
  // The skip-listed folders the last build mapped (git tracks them).
  std::vector<std::string> tracked_skipped;
  // What keeps the map current; none without one (see refresh_project_state).
  std::shared_ptr<ProjectWatch> watch;
  // Readies the map for its first update after a build, on a thread of its
  // own; waited for before the map is built or updated again.
  std::future<void> readying;
  HealthIndex health;
  // The health snapshot's size and time of change when it was read.
  std::pair<int64_t, int64_t> health_stamp{-1, -1};
  // What the `check` tool found, by check id; kept across rebuilds, and
  // each check's replaced by its next run.
  std::map<std::string, CheckFindings> check_findings;
  // All checks' findings together, as health reads them.
  std::map<std::string, std::vector<CheckProblem>> check_problems;
  std::set<std::string> verified_files;
  MonotonicClock clock;
  // Built by the first search after each build of the map.
  std::shared_ptr<SearchIndex> search_index;
  // Built by the first tool that follows imports after each build; a cache
  // of the map, so tools that only read the state may fill it.
  mutable std::shared_ptr<EdgeIndex> edge_index;
  // overview's text, and its base without the project's front files: made
  // by the first overview after the map, the health or the checks' findings
  // change (each of which drops it), as it reads them all whole.
  mutable std::shared_ptr<const ToolOutput> overview;
};

// A tool's answer: the text the agent reads and an estimate, in tokens, of
// what it would have read without the tool.
struct ToolOutput {
  std::string text;
  uint64_t base = 0;
};

// Builds the map (from the stored parse cache when a store is given, which
// is then written back if the build added to it), reads the health snapshot
// and notes the time. With a watch, the build waits for its set-up, so that
// no change made after the tree was read goes unseen; a watch that could
// not be made is dropped.
McpProjectState create_project_state(std::string root, MonotonicClock clock,
                                     std::optional<ParseCacheStore> store = std::nullopt,
                                     std::shared_ptr<ProjectWatch> watch = nullptr);

// Writes the parse cache to its store when it holds new parses (the first
// build does at once; the server later only while no call waits).
void keep_parse_cache(McpProjectState& state);

// With a watch: updates the map where the changes seen since the last call
// touch it, and re-reads the health snapshot when it changed. A watch that
// failed (a change may have gone unseen) is dropped and the map rebuilt.
// Without one: rebuilds the map and re-reads the health when the last build
// is more than kMapMaxAge old by the state's clock; a clock that reads
// earlier than the last build rebuilds nothing.
void refresh_project_state(McpProjectState& state);

// The id of the mapped file an agent's path names, or a message for the
// agent. A path that leaves the project (absolute outside the root, ".."
// past the root, or a mapped file that is now a link pointing out) is
// refused with "That path is outside the project".
Result<std::string> resolve_map_path(const McpProjectState& state, std::string_view raw);

// Refreshes the state, then runs the named tool with its arguments.
Result<ToolOutput> call_tool(McpProjectState& state, std::string_view name, const json& args);

}  // namespace qv
