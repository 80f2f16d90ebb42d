// The one UTF-8 decoder: checks, lossy decoding and code points, shared by
// everything that turns outside bytes (file contents, file names, program
// output, terminal output) into text. An ill-formed sequence is replaced by
// one U+FFFD per maximal ill-formed subpart, as the Unicode standard and
// WHATWG recommend: E2 82 41 gives U+FFFD "A".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct Utf8Sequence {
  // Bytes of the well-formed character, or of the maximal ill-formed subpart
  // (the lead and the continuation bytes that fitted, at least 1).
  size_t length = 1;
  bool valid = false;
  // Ill-formed only because the text ends inside it: more bytes may
  // complete it.
  bool truncated = false;
};

// The sequence that starts at s[i] (i < s.size()).
inline Utf8Sequence utf8_sequence_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {1, true, false};
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range rules out overlong
                                 // forms, surrogates and values past U+10FFFF
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false, false};
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return {k, false, true};
    const auto b = static_cast<uint8_t>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {k, false, false};
  }
  return {need, true, false};
}

// The code point of the well-formed sequence `seq` that starts at s[i], or
// U+FFFD when it is ill-formed.
inline char32_t utf8_code_point_at(std::string_view s, size_t i, const Utf8Sequence& seq) {
  if (!seq.valid) return 0xFFFD;
  static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<uint8_t>(s[i]) & kLeadBits[seq.length];
  for (size_t k = 1; k < seq.length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  return cp;
}

// True when every byte of `s` belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view s);

// How many bytes at the front of `s` are whole, well-formed characters.
size_t valid_utf8_prefix(std::string_view s);

// Length of the well-formed sequence that starts at s[i], or 0 when the
// bytes there are ill-formed.
size_t utf8_sequence_length(std::string_view s, size_t i);

// `s` with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Appends utf8_lossy(s) to `out` without an intermediate string.
void append_utf8_lossy(std::string& out, std::string_view s);

// UTF-8 bytes to code points, decoded as utf8_lossy does.
std::u32string decode_utf8(std::string_view bytes);

// UTF-16 little-endian bytes to code points; a last odd byte is dropped and
// an unpaired surrogate becomes U+FFFD.
std::u32string decode_utf16le(std::string_view bytes);

// Code points to UTF-8; surrogates and values past U+10FFFF become U+FFFD.
std::string encode_utf8(std::u32string_view text);

// The byte order mark some editors put at the start of a UTF-8 file.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// `text` without a byte order mark at its start.
inline std::string_view without_utf8_bom(std::string_view text) {
  return text.starts_with(kUtf8Bom) ? text.substr(kUtf8Bom.size()) : text;
}

}  // namespace qv
