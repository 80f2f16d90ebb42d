// Finding the project's checks: a type check through the project's own tsc
// for each TypeScript configuration, `cargo check` for each Rust crate, at
// most one JavaScript test runner (Vitest or Jest, whichever the project
// depends on) and pytest. Detection only looks at files and the PATH; it
// starts nothing and keeps nothing, so checks come and go with the project.
// It reads only small regular files (a FIFO named package.json cannot hold
// it up). A check the project asks for whose tool is missing (no cargo on
// the PATH, tsc before npm install) is still listed, with what to install.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "envpath/envpath.h"

namespace qv {

struct CheckSpec {
  // What the page sees.
  std::string id;       // "tsc:<config>", "cargo:<folder>", "vitest", "jest", "pytest"
  std::string label;    // shown to the user
  std::string kind;     // "typecheck", "build" or "test"
  std::string command;  // shown, never run
  // Why the check cannot run and how to get its tool; set, nothing is run.
  std::optional<std::string> missing;
  // What only the runner uses.
  std::filesystem::path program_path;
  std::vector<std::string> argument_list;
  // Test checks name the report file their runner writes. The runner puts
  // it in a private folder made for the run and appends its path to the
  // argument at `report_arg`, which holds the option's prefix.
  std::optional<std::string> report_name;
  size_t report_arg = 0;
  // Relative to the root (cargo checks); unset: the root.
  std::optional<std::filesystem::path> working_dir;
  std::chrono::seconds time_limit{0};
};

// The keys the page reads: id, label, kind, command, and `missing` when set.
json check_spec_json(const CheckSpec& spec);

// Where detection looks programs up; the live enriched PATH by default.
struct DetectEnv {
  CommandFinder find = command_finder();
  // Names the report files.
  long process_id = 0;  // 0: the application's own
};

// The project's checks in detection order; never fails (a missing or
// damaged file only removes the checks that need it).
std::vector<CheckSpec> detect_checks(const std::filesystem::path& root, const DetectEnv& env = {});

// A JSON file of the project (read_project_config) with comments and
// trailing commas allowed; nothing when it cannot be read as UTF-8 or does
// not parse.
std::optional<json> read_json_file(const std::filesystem::path& root,
                                   const std::filesystem::path& file);

// The launcher node_modules/.bin/<program> as the file it resolves to, when
// that is a regular file inside the project's own node_modules (a link that
// leads elsewhere is not run).
std::optional<std::filesystem::path> find_node_bin(const std::filesystem::path& root,
                                                   std::string_view program);

}  // namespace qv
