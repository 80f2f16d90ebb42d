/*
 * Trims, splits, lower-cases and parses text by fixed rules that ignore the locale. The Unicode
 * trim steps through code points, while the other helpers work on single bytes. Returned
 * string_views point into the caller's text, which must outlive them.
 */
#include "base/text.h"

#include <charconv>

#include "base/utf8.h"

namespace qv {

namespace {

// The code point at s[i] and its length (U+FFFD for an ill-formed subpart).
char32_t code_point_at(std::string_view s, size_t i, size_t& len) {
  const Utf8Sequence seq = utf8_sequence_at(s, i);
  // Set before the validity check, so that trim_unicode can step over an ill-formed piece too; its
  // loops end only if this is above 0.
  len = seq.length;
  if (!seq.valid) return 0xFFFD;
  return decode_utf8(s.substr(i, len)).front();
}

}  // namespace

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string trim_unicode(std::string_view text) {
  size_t begin = 0, len = 0;
  while (begin < text.size() && is_unicode_space(code_point_at(text, begin, len))) begin += len;
  // The end is found by walking forward: the last non-space code point ends it.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    const bool space = is_unicode_space(code_point_at(text, i, len));
    i += len;
    // For "a b " end becomes 1, then 3, and the last space leaves it there. Text of white space
    // alone never enters this loop and gives an empty string.
    if (!space) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string_view> split_nonempty(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    // "a,,b" gives the ranges 0-1, 2-2 and 3-4; the empty middle one is dropped, and start = 5
    // then ends the loop.
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// 9 bytes give 2 + 1 = 3. Adding the remainder separately cannot overflow, as bytes + 3 could.
uint64_t token_figure(uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // "a\r\n" gives "a", but a last line "a\r" without a line feed keeps its carriage return.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  T v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first non-digit, so the end check is what refuses "12x"; 4294967296 as
  // uint32_t fails through ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> parse_u32(std::string_view text) { return parse_unsigned<uint32_t>(text); }

std::optional<uint64_t> parse_u64(std::string_view text) { return parse_unsigned<uint64_t>(text); }

}  // namespace qv
