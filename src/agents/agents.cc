#include "agents/agents.h"

#include "base/files.h"
#include "envpath/envpath.h"

namespace qv {

namespace {

// Every install goes through npm, which checks the package it downloads
// against the registry's integrity data; none pipes a downloaded script into
// a shell.
constexpr AgentEntry kAgents[] = {
    {"claude", "Claude Code", "claude", "CC", "npm install -g @anthropic-ai/claude-code"},
    {"codex", "Codex", "codex", "CX", "npm install -g @openai/codex"},
    {"gemini", "Gemini CLI", "gemini", "GM", "npm install -g @google/gemini-cli"},
    {"opencode", "OpenCode", "opencode", "OC", "npm install -g opencode-ai"},
    {"kimi", "Kimi", "kimi", "KM", ""},
    {"hermes", "Hermes", "hermes", "HM", ""},
    {"aider", "Aider", "aider", "AD", ""},
};

constexpr ShellEntry kShells[] = {
    {"pwsh", "PowerShell 7"},
    {"powershell", "Windows PowerShell"},
    {"cmd", "Command Prompt"},
    {"bash", "Bash"},
    {"zsh", "Zsh"},
    {"fish", "Fish"},
    {"nu", "Nushell"},
};

}  // namespace

json detect_agents(const CommandFinder& find) {
  json out = json::array();
  for (const AgentEntry& a : kAgents) {
    auto path = find(a.command);
    json rec = json::object();
    rec["id"] = a.id;
    rec["name"] = a.name;
    rec["command"] = a.command;
    rec["monogram"] = a.monogram;
    rec["installed"] = path.has_value();
    rec["path"] = path ? json(path->string()) : json(nullptr);
    rec["install"] = a.install.empty() ? json(nullptr) : json(a.install);
    out.push_back(std::move(rec));
  }
  return out;
}

json detect_shells(const CommandFinder& find) {
  json out = json::array();
  for (const ShellEntry& s : kShells) {
    auto path = find(s.program);
    if (!path) continue;
    json rec = json::object();
    rec["name"] = s.label;
    // Compared with the login shell by the Settings screen, which gives it
    // with its folder's links resolved too.
    rec["path"] = resolve_folder_links(*path).string();
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace qv
