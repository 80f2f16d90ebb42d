#include "connect/agent_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "connect/agent_config.h"
#include "proc/process.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCodexShown = "~/.codex/config.toml";
constexpr const char* kGeminiShown = "~/.gemini/settings.json";

// The new text of a configuration file from its current text (empty when
// the file does not exist yet).
using TextEdit = std::function<Result<std::string>(const std::string& text, bool existed)>;

// Read-modify-write of another tool's configuration file, as the header
// describes. `shown` names the file in messages.
Status update_tool_file(const fs::path& file, const std::string& shown, const TextEdit& edit) {
  auto refused = [&](const std::string& why) {
    return Err(shown + " " + why + "; left unchanged");
  };
  std::error_code ec;
  fs::path target = file;
  if (fs::is_symlink(file, ec)) {
    target = fs::canonical(file, ec);
    if (ec) return refused("could not be read: " + os_error_text(ec.value()));
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat before {};
    const bool existed = ::stat(target.c_str(), &before) == 0;
    if (!existed && errno != ENOENT) return refused("could not be read: " + os_error_text(errno));
    std::string text;
    if (existed) {
      auto read = read_file_and_stat(target);
      if (!read.ok()) return refused("could not be read: " + read.error());
      if (!is_valid_utf8(read->bytes)) return refused("is not UTF-8 text");
      // A rename would replace the file all the same: a file the user made
      // read-only is refused as writing into it would be.
      if ((read->st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
        return refused("is read-only");
      before = read->st;
      text = std::move(read->bytes);
    }
    QV_TRY(std::string next, edit(text, existed));

    const mode_t mode = existed ? (before.st_mode & 07777) : 0600;
    if (existed) write_backup_once(fs::path(target.string() + ".quorvallen-bak"), text, mode);
    QV_CHECK_OK(make_dirs(target.parent_path(), 0700));
    ReplaceOptions options;
    options.mode = mode;
    options.exact_mode = true;
    // The tool may save its file meanwhile; its change is not thrown away:
    // the edit starts over from what it wrote.
    options.before_rename = [&] {
      struct stat now {};
      bool exists_now = ::stat(target.c_str(), &now) == 0;
      return existed ? exists_now && file_unchanged(before, now) : !exists_now;
    };
    QV_TRY(bool replaced, replace_file(target, next, options));
    if (replaced) return {};
  }
  return refused("kept changing while it was being updated");
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

json to_json(const AgentLink& link) {
  json j = json::object();
  j["id"] = link.id;
  j["name"] = link.name;
  j["installed"] = link.installed;
  j["connected"] = link.connected;
  j["detail"] = link.detail;
  return j;
}

fs::path codex_config_path(const fs::path& home) { return home / ".codex" / "config.toml"; }

fs::path gemini_settings_path(const fs::path& home) { return home / ".gemini" / "settings.json"; }

Result<ClaudeRun> run_claude_cli(const AgentTools& tools, const std::vector<std::string>& args) {
  auto found = tools.find("claude");
  if (!found) return Err("claude is not installed");
  proc::Spec spec;
  spec.program = found->string();
  spec.args = args;
  // A command line that hangs (a prompt, a network wait) must not leave the
  // page waiting forever.
  spec.deadline = tools.claude_deadline;
  QV_TRY(proc::Output out, proc::run(spec));
  if (out.timed_out) {
    auto seconds = (tools.claude_deadline.count() + 999) / 1000;
    return Err("claude did not answer within " + std::to_string(seconds) +
               (seconds == 1 ? " second" : " seconds"));
  }
  ClaudeRun run;
  run.success = out.success();
  run.output = trim_unicode(utf8_lossy(out.out) + utf8_lossy(out.err));
  return run;
}

Result<std::string> registered_program(const fs::path& copy, const fs::path& self) {
  struct stat st {};
  if (::stat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return copy.string();
  std::error_code ec;
  std::string running = fs::read_symlink(self, ec).string();
  if (ec) return Err(os_error_text(ec.value()));
  // The system marks an executable replaced or removed since it started
  // (an update while the application runs): the agents are to start what
  // is at its path now, and nothing when nothing is.
  constexpr std::string_view kDeleted = " (deleted)";
  if (running.ends_with(kDeleted)) {
    running.resize(running.size() - kDeleted.size());
    if (::stat(running.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return Err("The application's executable is no longer at " + running +
                 "; start the application again to connect");
  }
  return running;
}

namespace {

// False when the tool would start a program by a full path that is no
// longer there (the agents' copy removed, an executable moved away): the
// agent then runs without the server. A name left to the tool's own search
// is not judged.
bool registered_program_runs(const std::optional<std::string>& program) {
  if (!program || program->empty() || program->front() != '/') return true;
  struct stat st {};
  return ::stat(program->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(program->c_str(), X_OK) == 0;
}

// The program of the "Command:" line that `claude mcp get` prints.
std::optional<std::string> claude_command(std::string_view output) {
  while (!output.empty()) {
    const size_t nl = output.find('\n');
    std::string_view line = trim_ascii(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.substr(0, 8) == "Command:") return std::string(trim_ascii(line.substr(8)));
  }
  return std::nullopt;
}

}  // namespace

std::vector<AgentLink> mcp_status(const AgentTools& tools) {
  AgentLink claude{"claude", "Claude Code", false, false,
                   "Registered for all projects (user scope)"};
  claude.installed = tools.find("claude").has_value();
  if (claude.installed) {
    auto run = run_claude_cli(tools, {"mcp", "get", std::string(kServerName)});
    claude.connected =
        run.ok() && run->success && registered_program_runs(claude_command(run->output));
  }

  AgentLink codex{"codex", "Codex", false, false, kCodexShown};
  const fs::path codex_file = codex_config_path(tools.home);
  codex.installed = tools.find("codex").has_value() || is_folder(codex_file.parent_path());
  if (auto text = read_file_and_stat(codex_file); text.ok())
    codex.connected = codex_names_server(text->bytes) &&
                      registered_program_runs(codex_server_command(text->bytes));

  AgentLink gemini{"gemini", "Gemini CLI", false, false, kGeminiShown};
  const fs::path gemini_file = gemini_settings_path(tools.home);
  gemini.installed = tools.find("gemini").has_value() || is_folder(gemini_file.parent_path());
  if (auto text = read_file_and_stat(gemini_file); text.ok())
    gemini.connected = gemini_names_server(text->bytes) &&
                       registered_program_runs(gemini_server_command(text->bytes));
  return {claude, codex, gemini};
}

Status mcp_connect(const AgentTools& tools, std::string_view agent, bool connect,
                   const std::string& program) {
  const std::string name(kServerName);
  if (agent == "claude") {
    // Removing first makes a connect replace an older registration; its
    // outcome does not matter.
    (void)run_claude_cli(tools, {"mcp", "remove", "-s", "user", name});
    if (!connect) return {};
    QV_TRY(ClaudeRun run,
           run_claude_cli(tools, {"mcp", "add", "-s", "user", name, "--", program, "mcp"}));
    if (!run.success)
      return Err(run.output.empty() ? "claude could not register the server" : run.output);
    return {};
  }
  const std::optional<std::string> exe = connect ? std::optional(program) : std::nullopt;
  if (agent == "codex") {
    return update_tool_file(
        codex_config_path(tools.home), kCodexShown,
        [&](const std::string& text, bool) { return edit_codex_config(text, exe); });
  }
  if (agent == "gemini") {
    // A new file is written as Gemini CLI writes its own.
    return update_tool_file(gemini_settings_path(tools.home), kGeminiShown,
                            [&](const std::string& text, bool existed) {
                              return edit_gemini_settings(existed ? text : "{}", exe);
                            });
  }
  return Err("Unknown agent " + std::string(agent));
}

}  // namespace qv
