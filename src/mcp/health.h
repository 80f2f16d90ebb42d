// The page's health of a project (check results and runtime errors merged
// into the map), stored per project so that the MCP server processes, which
// cannot see the page, report it to the agents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qv {

struct HealthProblem {
  uint64_t line = 0;
  std::string message;
  std::string kind;
  bool operator==(const HealthProblem&) const = default;
};

// What the server reads back from a snapshot, by file id. Every file id of
// the snapshot has an entry in both tables, empty lists included.
struct HealthIndex {
  std::unordered_map<std::string, std::vector<HealthProblem>> problems;
  std::unordered_map<std::string, std::vector<std::string>> evidence;
};

// The root as the server names it: resolved_root (links followed, or the
// path unchanged when that fails) as text. The page and the server
// both key the snapshot by this form, so a project opened through a link is
// found by either.
std::string canonical_root(std::string_view root);

// <data folder>/health/<project key of the root>.json; touches no disk.
std::filesystem::path health_snapshot_path(std::string_view root);

// Stores `snapshot` as compact JSON for the canonical form of `root`,
// replacing the previous one through a uniquely named temporary file and a
// rename, so a reader sees one whole snapshot or the other.
Status health_write(std::string_view root, const json& snapshot);

// The snapshot of the root (canonicalised like health_write's); a missing,
// unreadable or malformed file gives empty tables.
HealthIndex load_health_snapshot(std::string_view root);

// The tables of one snapshot text (exposed for tests).
HealthIndex parse_health_snapshot(std::string_view text);

}  // namespace qv
