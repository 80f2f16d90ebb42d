// The command-line coding agents and the interactive shells the application
// knows, and which of them this machine has.
#pragma once

#include <string_view>

#include "base/json.h"
#include "envpath/envpath.h"

namespace qv {

struct AgentEntry {
  std::string_view id;        // stable key: page colours, saved panes
  std::string_view name;      // display name
  std::string_view command;   // the program that is resolved and started
  std::string_view monogram;  // two upper-case letters for badges
  // A command line the user may run in a shell to install the agent; empty
  // when the agent has none.
  std::string_view install;
};

struct ShellEntry {
  std::string_view program;
  std::string_view label;
};

// Every agent in catalogue order:
// {id, name, command, monogram, installed, path|null, install|null}.
json detect_agents(const CommandFinder& find);
// The shells that are present, in catalogue order: {name (the label), path}.
json detect_shells(const CommandFinder& find);

}  // namespace qv
