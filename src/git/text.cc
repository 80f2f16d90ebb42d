/*
 * Checks and decodes UTF-8 by hand, and on top of that cleans, trims and splits text. One
 * validator decides what counts as a well-formed sequence; the lossy conversion copies or replaces
 * bytes by its answer, and the decoder behind the Unicode trim takes its length from it. ASCII
 * trimming and splitting work on single bytes and return views into the caller's buffer, which
 * must outlive them.
 */
#include "git/text.h"

#include <cstdint>

namespace qv::git {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t valid_sequence(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds check makes a sequence cut off by the end of the input invalid instead of reading
  // past it.
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    // Anything higher would lie beyond U+10FFFF, the last code point.
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Decodes one code point of valid UTF-8; `len` receives its length.
uint32_t decode(std::string_view s, size_t& len) {
  len = valid_sequence(s);
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // For example, E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default:
      // A length of 1, not 0, keeps the loops in trim_unicode advancing over invalid bytes, which
      // count as non-space and are kept.
      len = 1;
      return 0xFFFD;
  }
}

bool unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case and are copied in one go.
    size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.data() + i, j - i);
    i = j;
    if (i >= bytes.size()) break;
    size_t n = valid_sequence(bytes.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so E2 82 followed by "A" becomes two U+FFFD and then "A".
      ++i;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 0;
    uint32_t c = decode(text.substr(begin), len);
    if (!unicode_space(c)) break;
    begin += len;
  }
  // The end is found by walking forward: the last non-space code point ends it.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    size_t len = 0;
    uint32_t c = decode(text.substr(i), len);
    i += len;
    // For "a b " end goes 1, 1, 3, 3: inner spaces stay, trailing ones are cut.
    if (!unicode_space(c)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string_view> split_nonempty(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    // With no separator left this becomes size() + 1, which ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace qv::git
