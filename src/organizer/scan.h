// The organizer's scan: it only reads (the root's listing, git's list of
// tracked files, a few files, one bounded walk for references) and answers
// findings, each with the operations that would fix it, and a score.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "organizer/ops.h"

namespace qv::organizer {

struct RootEntry {
  std::string name;  // the name's bytes as the file system holds them
  bool is_dir = false;
};

struct Finding {
  std::string id;
  std::string severity;  // "critical", "warn" or "info"
  std::string title;
  std::string detail;
  uint32_t weight = 0;
  std::vector<std::string> ops;
  // Its operations are left unticked by the view, out of "Apply all" (a
  // secret file that the project's own tests read).
  bool opt_in = false;
};

struct ScanResult {
  uint32_t score = 100;
  std::vector<RootEntry> entries;
  std::vector<Finding> findings;
  std::vector<Op> ops;
  bool git = false;
  bool can_undo = false;
  std::vector<std::string> stacks;
};

json scan_to_json(const ScanResult& r);

// What the steps share while one scan runs; each step appends operations
// and findings in its turn, nothing is sorted afterwards.
struct ScanData {
  std::string root;  // as the command received it
  std::string project_name;
  bool git = false;
  std::vector<std::string> tracked;  // git's order, "/" separated
  std::vector<RootEntry> entries;    // sorted, see sort_root_entries
  std::vector<std::string> stacks;
  uint32_t counter = 0;
  std::vector<Op> ops;
  std::vector<Finding> findings;
  std::set<std::string> binned;
  // Secret files the scan proposes to untrack, for the ignore step: each
  // untracked secret is also kept out of git from then on.
  struct Untracked {
    std::string path;
    size_t finding;  // index in `findings`
    bool fixture;
  };
  std::vector<Untracked> untracked_secrets;

  // "{kind}-{n}" with the next number of the scan.
  std::string next_id(std::string_view kind);
  bool has_stack(std::string_view stack) const;
  std::string path_of(std::string_view rel) const;
};

// Directories first, then by full Unicode lower-case names byte by byte; a
// stable sort, so names equal when lower-cased keep the listing's order.
void sort_root_entries(std::vector<RootEntry>& entries);

// The stacks "node", "rust", "python" found at the root, in this order.
std::vector<std::string> detect_stacks(std::string_view root,
                                       const std::vector<RootEntry>& entries);

// Fails with "{root} is not a folder" or the system's text when the root's
// listing cannot be opened.
Result<ScanResult> scan_project(std::string_view root);

// The steps, in the order the scan runs them.
void find_secrets(ScanData& d);
void find_ignore_gaps(ScanData& d);
void find_missing_readme(ScanData& d);
void find_junk(ScanData& d);
void find_duplicates(ScanData& d);
void find_loose_files(ScanData& d);
void find_build_output(ScanData& d);
void find_large_files(ScanData& d);
void find_no_git(ScanData& d);

// Decisions of single names and paths, shared by the steps and their tests.
bool is_secret_file(std::string_view path);
bool looks_like_copy(std::string_view name);
// The variable names an environment file assigns, in file order: the text
// before the first "=" of each line that starts an assignment outside any
// quoted value (a quoted value may run over several lines). Nothing else of
// the file is ever taken.
std::vector<std::string> env_keys(std::string_view text);

// The pattern that keeps exactly the file at `path` (relative to the folder
// of the .gitignore) out of git, whatever characters its name holds.
std::string gitignore_literal(std::string_view path);

}  // namespace qv::organizer
