/*
 * Finds out which developer tools are installed by running them and reading their answers.
 * detect_tools runs the probes side by side; a probe looks its program up through the caller's
 * finder, run_probe starts it under a deadline, and version_token picks the version out of the
 * text. A tool that is missing, fails or runs out of time keeps a null version and causes no
 * error.
 */
#include "system/tools.h"

#include <functional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "base/utf8.h"
#include "proc/process.h"

namespace qv {

namespace {

bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char32_t c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Returns the first word that starts with a digit and contains a dot, after dropping any leading
// "v": "git version 2.39.2" gives "2.39.2" and "v20.11.0" gives "20.11.0".
std::string version_token(std::string_view utf8_text) {
  std::u32string text = decode_utf8(utf8_text);
  size_t i = 0;
  while (i < text.size()) {
    auto cut = [](char32_t c) { return is_unicode_space(c) || c == U'(' || c == U','; };
    while (i < text.size() && cut(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !cut(text[j])) ++j;
    std::u32string_view token = std::u32string_view(text).substr(i, j - i);
    // Moving on before the checks lets the continue below go straight to the next word without
    // looping on this one.
    i = j;
    while (!token.empty() && token.front() == U'v') token.remove_prefix(1);
    if (token.empty() || !ascii_digit(token.front()) ||
        token.find(U'.') == std::u32string_view::npos)
      continue;
    while (!token.empty() && !ascii_alnum(token.back())) token.remove_suffix(1);
    // The trim above cannot empty the word, since its first character is a digit: "1.2.3)" ends as
    // "1.2.3".
    return encode_utf8(token);
  }
  // The program ran but showed no version; this word keeps it apart from a tool that is absent.
  return "installed";
}

std::optional<std::string> run_probe(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds deadline) {
  proc::Spec spec;
  spec.program = program.string();
  spec.args = args;
  // A probe keeps the application's environment; only the program itself
  // was found over the enriched PATH.
  spec.use_enriched_path = false;
  spec.deadline = deadline;
  // At the deadline the whole group goes: a wrapper script killed alone
  // would leave the program it started running.
  spec.kill_group = true;
  auto r = proc::run(spec);
  // ok() has to be tested first, because there is no result to look into when the run itself
  // failed.
  if (!r.ok() || !r->success()) return std::nullopt;
  // Some programs print their version to the error stream. If both are empty the answer is an
  // empty string, not nullopt, so the tool still counts as installed.
  return r->out.empty() ? r->err : r->out;
}

ToolInfo probe_tool(std::string_view name, std::string_view program, std::string_view arg,
                    std::optional<std::string_view> prefix, const CommandFinder& find,
                    std::chrono::milliseconds deadline) {
  ToolInfo info{std::string(name), std::nullopt};
  auto path = find(program);
  if (!path) return info;
  auto answer = run_probe(*path, {std::string(arg)}, deadline);
  if (!answer) return info;
  std::string text = encode_utf8(decode_utf8(*answer));
  if (prefix) {
    std::u32string t = decode_utf8(text);
    size_t b = 0;
    while (b < t.size() && is_unicode_space(t[b])) ++b;
    // A program that answers to the name but does not introduce itself with the prefix is reported
    // as absent.
    if (!encode_utf8(std::u32string_view(t).substr(b)).starts_with(*prefix)) return info;
  }
  info.version = version_token(text);
  return info;
}

ToolInfo probe_wsl(const CommandFinder& find, std::chrono::milliseconds deadline) {
  ToolInfo info{"WSL", std::nullopt};
  auto path = find("wsl");
  if (!path) return info;
  auto answer = run_probe(*path, {"--list", "--quiet"}, deadline);
  if (!answer) return info;
  // wsl writes its list in UTF-16. The first line that is not blank becomes the version, so this
  // field holds a distribution's name and not a number.
  std::u32string text = decode_utf16le(*answer);
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(U'\n', i);
    if (j == std::u32string::npos) j = text.size();
    size_t b = i, e = j;
    auto blank = [](char32_t c) { return is_unicode_space(c) || c == 0; };
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    if (e > b) {
      info.version = encode_utf8(std::u32string_view(text).substr(b, e - b));
      return info;
    }
    i = j + 1;
  }
  return info;
}

std::vector<ToolInfo> detect_tools(const CommandFinder& find, std::chrono::milliseconds deadline) {
  // Debian ships no `python`, and pyenv's shim for it fails when the chosen
  // version has none ("system" there): `python3` answers in its place, within
  // what is left of the same deadline.
  auto python = [&find, deadline] {
    auto began = std::chrono::steady_clock::now();
    ToolInfo info = probe_tool("Python", "python", "--version", "Python", find, deadline);
    // If `python` fails after 300 ms of a 2000 ms deadline, `python3` gets the remaining 1700 ms;
    // one that hung until the deadline leaves nothing for a second try.
    auto left = deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - began);
    if (info.version || left <= std::chrono::milliseconds::zero()) return info;
    return probe_tool("Python", "python3", "--version", "Python", find, left);
  };
  std::vector<std::function<ToolInfo()>> probes = {
      [&] { return probe_tool("Git", "git", "--version", std::nullopt, find, deadline); },
      [&] { return probe_tool("Node", "node", "--version", std::nullopt, find, deadline); },
      python,
      [&] { return probe_tool("Rust", "rustc", "--version", std::nullopt, find, deadline); },
      [&] { return probe_tool("Go", "go", "version", std::nullopt, find, deadline); },
      [&] { return probe_tool("Bun", "bun", "--version", std::nullopt, find, deadline); },
      [&] { return probe_tool("Docker", "docker", "--version", std::nullopt, find, deadline); },
      [&] { return probe_wsl(find, deadline); },
  };
  // Sized before any thread starts, so the slots never move and each probe writes its own without
  // a lock. The finder is shared by the threads and must bear calls at the same time.
  std::vector<ToolInfo> results(probes.size());
  std::vector<std::thread> threads;
  std::vector<size_t> inline_probes;
  for (size_t i = 0; i < probes.size(); ++i) {
    try {
      threads.emplace_back([&, i] { results[i] = probes[i](); });
    } catch (const std::system_error&) {
      // No thread to be had: this probe runs here once the others are going.
      inline_probes.push_back(i);
    }
  }
  for (size_t i : inline_probes) results[i] = probes[i]();
  // The threads hold references to locals of this function, so all must be joined before it
  // returns.
  for (std::thread& t : threads) t.join();
  return results;
}

json tool_json(const ToolInfo& tool) {
  json j = json::object();
  j["name"] = tool.name;
  j["version"] = tool.version ? json(*tool.version) : json(nullptr);
  return j;
}

}  // namespace qv
