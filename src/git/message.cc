// The pure rules of the runner: failure messages, identity failures, literal
// pathspecs and version numbers.
#include <charconv>

#include "base/text.h"
#include "base/utf8.h"
#include "git/runner.h"

namespace qv::git {

namespace {

void strip_repeated(std::string_view& line, std::string_view prefix) {
  while (line.substr(0, prefix.size()) == prefix) line.remove_prefix(prefix.size());
}

}  // namespace

std::string git_error_message(std::string_view error_text, const Args& args) {
  std::string joined;
  size_t start = 0;
  while (start <= error_text.size()) {
    size_t end = error_text.find('\n', start);
    if (end == std::string_view::npos) end = error_text.size();
    std::string_view line = error_text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    strip_repeated(line, "fatal: ");
    strip_repeated(line, "error: ");
    std::string kept = trim_unicode(line);
    if (kept.empty() || kept.starts_with("hint:")) continue;
    if (!joined.empty()) joined += ' ';
    joined += kept;
  }
  if (joined.empty()) return "git " + (args.empty() ? std::string() : args.front()) + " failed";
  return joined;
}

std::string identity_error(std::string message) {
  for (std::string_view needle : {"tell me who you are", "identity unknown", "empty ident"})
    if (message.find(needle) != std::string::npos) return std::string(kNoIdentity);
  return message;
}

bool is_refused_repository(std::string_view message) {
  // A folder with no repository at all is "not a git repository (or any of
  // the parent directories)"; a .git file that leads nowhere names its path.
  for (std::string_view broken_link :
       {"not a git repository: ", "invalid gitfile format: ", "no path in gitfile: "})
    if (message.starts_with(broken_link)) return true;
  return message.find("dubious ownership") != std::string_view::npos;
}

std::string literal_pathspec(std::string_view path) { return ":(literal)" + std::string(path); }

std::optional<std::pair<int, int>> parse_git_version(std::string_view text) {
  text = trim_ascii(text);
  constexpr std::string_view kPrefix = "git version ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  int major = 0, minor = 0;
  auto [p1, e1] = std::from_chars(text.data(), text.data() + text.size(), major);
  if (e1 != std::errc() || p1 == text.data() + text.size() || *p1 != '.') return std::nullopt;
  const char* end = text.data() + text.size();
  auto [p2, e2] = std::from_chars(p1 + 1, end, minor);
  if (e2 != std::errc()) return std::nullopt;
  return std::make_pair(major, minor);
}

}  // namespace qv::git
