/*
 * Reads and rewrites message heads without building a parsed form: each call walks the text again
 * from the start. The header functions share one line walker, which skips the start line, and
 * differ in what their callback does with a line. The start line is split apart separately, by
 * white space. Results of start_token point into the caller's head, while header values and
 * rebuilt heads are copies.
 */
#include "preview/http_head.h"

#include <charconv>

#include "base/text.h"

namespace qv {
namespace {

// Header lines after the start line, each without its CR.
template <class Fn>
void for_each_header_line(std::string_view head, Fn fn) {
  // Starting at the first line feed skips the start line; a head without one has no header lines.
  // The last line needs no line feed, but a head that ends in one yields a final empty line.
  size_t pos = head.find('\n');
  while (pos != std::string_view::npos) {
    size_t start = pos + 1;
    size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    pos = end;
  }
}

std::optional<uint64_t> parse_number(std::string_view text, int base) {
  // from_chars accepts no plus sign, so one is removed here; a second one still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Overflow sets ec, and text left over, as in "1 2" where parsing stops after the 1, fails the
  // whole number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> header_values(std::string_view head, std::string_view name) {
  std::vector<std::string> values;
  for_each_header_line(head, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    if (equals_ignoring_case(trim_ascii(line.substr(0, colon)), name))
      values.emplace_back(trim_ascii(line.substr(colon + 1)));
  });
  return values;
}

std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  std::optional<std::string> found;
  for_each_header_line(head, [&](std::string_view line) {
    size_t colon = line.find(':');
    // The walker cannot be stopped early, so later lines are skipped once a value is found.
    if (found || colon == std::string_view::npos) return;
    if (equals_ignoring_case(trim_ascii(line.substr(0, colon)), name))
      found = std::string(trim_ascii(line.substr(colon + 1)));
  });
  return found;
}

std::string rebuild_head(std::string_view head, const std::vector<std::string>& drop,
                         const HeaderLines& add) {
  std::string out;
  out.reserve(head.size() + 128);
  std::string_view first = head.substr(0, head.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  out.append(first).append("\r\n");
  for_each_header_line(head, [&](std::string_view line) {
    // Without a colon find gives npos and the whole trimmed line serves as the name.
    std::string_view name = trim_ascii(line.substr(0, line.find(':')));
    for (const std::string& d : drop)
      if (equals_ignoring_case(name, d)) return;
    out.append(line).append("\r\n");
  });
  for (const auto& [name, value] : add) out.append(name).append(": ").append(value).append("\r\n");
  out.append("\r\n");
  return out;
}

std::string_view start_token(std::string_view head, size_t n) {
  std::string_view first = head.substr(0, head.find('\n'));
  size_t i = 0;
  // Each round skips white space, then passes one token. For "GET   /x" and n = 1, round 0 ends at
  // 3, and round 1 starts at 6 and returns "/x". An empty token means the line is used up, which
  // ends the loop for any n.
  for (size_t k = 0;; ++k) {
    while (i < first.size() && is_ascii_space(first[i])) ++i;
    size_t start = i;
    while (i < first.size() && !is_ascii_space(first[i])) ++i;
    if (i == start) return {};
    if (k == n) return first.substr(start, i - start);
  }
}

std::string request_target(std::string_view head) {
  std::string_view target = start_token(head, 1);
  return target.empty() ? "/" : std::string(target);
}

std::optional<uint64_t> parse_decimal(std::string_view text) { return parse_number(text, 10); }
std::optional<uint64_t> parse_hex(std::string_view text) { return parse_number(text, 16); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, independent of locale; bytes outside ASCII must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace qv
