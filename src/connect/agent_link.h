// Registering the MCP server mode with the agent tools, so that each starts
// it by itself: Claude Code through its command line (user scope), Codex and
// Gemini CLI by editing their configuration files under the home folder. The
// program registered is the agents' copy of the executable when it exists,
// otherwise the running executable, with the one argument "mcp".
//
// The configuration files belong to the user and hold their keys, so they
// are handled with care: a file that cannot be read or parsed is never
// overwritten; the first backup of the user's original is kept and never
// replaced; the new text goes through a temporary file with the original's
// mode (0600 for a new file), is flushed and renamed over the file, and only
// when the file did not change meanwhile. A link is edited at its target.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "envpath/envpath.h"

namespace qv {

// One agent tool's registration state, as mcp_status answers it.
struct AgentLink {
  std::string id;
  std::string name;
  bool installed = false;
  bool connected = false;
  std::string detail;
};
json to_json(const AgentLink& link);

// Where the tools live: the home folder holding their files, how a program
// is found, and how long `claude` may take.
struct AgentTools {
  std::filesystem::path home;
  CommandFinder find;
  std::chrono::milliseconds claude_deadline{30'000};
};

std::filesystem::path codex_config_path(const std::filesystem::path& home);
std::filesystem::path gemini_settings_path(const std::filesystem::path& home);

struct ClaudeRun {
  bool success = false;  // exited with 0
  std::string output;    // standard output then standard error, trimmed
};

// Runs the `claude` command line with `args`. Messages: "claude is not
// installed", a start failure, or the deadline passing.
Result<ClaudeRun> run_claude_cli(const AgentTools& tools, const std::vector<std::string>& args);

// The program to register: `copy` when a regular file is there, else the
// running executable (read through `self`, the link the system keeps to it).
Result<std::string> registered_program(const std::filesystem::path& copy,
                                       const std::filesystem::path& self = "/proc/self/exe");

// Claude Code, Codex and Gemini CLI, in that order; never fails.
std::vector<AgentLink> mcp_status(const AgentTools& tools);

// Registers (`connect`) or removes the server for "claude", "codex" or
// "gemini" with `program`.
Status mcp_connect(const AgentTools& tools, std::string_view agent, bool connect,
                   const std::string& program);

}  // namespace qv
