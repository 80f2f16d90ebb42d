// Versions of common developer tools, for the machine report: each tool is
// found over the enriched PATH, run with a version argument under a deadline
// and its answer read for a version.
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

struct ToolInfo {
  std::string name;
  // The version read, "installed" when the tool answered without one, or
  // nullopt when it was not found or gave no usable answer.
  std::optional<std::string> version;
};

inline constexpr std::chrono::milliseconds kProbeDeadline{4000};

// The version in a tool's answer: the first token (cut at white space, '('
// and ',') that, without its leading lower-case 'v's, starts with a digit
// and holds a '.', with trailing characters other than ASCII letters and
// digits removed; "installed" when no token qualifies.
std::string version_token(std::string_view utf8_text);

// Runs the program with the application's own environment, standard input
// from /dev/null, until the deadline. Its standard output when it exited
// with 0 (standard error when the output is empty); nothing when it could
// not start, failed or ran past the deadline (it is then killed, with what
// it started in its process group).
std::optional<std::string> run_probe(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds deadline = kProbeDeadline);

// One tool asked with one argument. With a prefix, the answer (leading white
// space aside) must begin with it.
ToolInfo probe_tool(std::string_view name, std::string_view program, std::string_view arg,
                    std::optional<std::string_view> prefix, const CommandFinder& find,
                    std::chrono::milliseconds deadline = kProbeDeadline);
// The first distribution that `wsl --list --quiet` names (UTF-16 output).
ToolInfo probe_wsl(const CommandFinder& find, std::chrono::milliseconds deadline = kProbeDeadline);

// Git, Node, Python, Rust, Go, Bun, Docker and WSL in this order, probed in
// parallel, so this takes about as long as the slowest probe. Python is
// `python`, or `python3` when that gives no answer.
std::vector<ToolInfo> detect_tools(const CommandFinder& find,
                                   std::chrono::milliseconds deadline = kProbeDeadline);

json tool_json(const ToolInfo& tool);

}  // namespace qv
