/*
 * Checks UTF-8 and converts between UTF-8, UTF-16LE and code points. The UTF-8 readers step
 * through their input with utf8_sequence_at, whose length is at least 1 even for ill-formed bytes,
 * so their loops advance and agree on where a bad subpart ends. Conversions put U+FFFD in place of
 * what they can't decode and report no error; a caller that must know asks the validity functions
 * instead.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace qv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

size_t utf8_sequence_length(std::string_view s, size_t i) {
  const Utf8Sequence seq = utf8_sequence_at(s, i);
  return seq.valid ? seq.length : 0;
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

size_t valid_utf8_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Text is mostly ASCII: eight bytes at a time while no top bit is set.
    uint64_t word;
    // The size test has to come first, or the copy could read past the end. The mask is the same
    // for each byte, so byte order doesn't matter.
    if (s.size() - i >= sizeof word &&
        (std::memcpy(&word, s.data() + i, sizeof word), (word & 0x8080808080808080ull) == 0)) {
      i += sizeof word;
      continue;
    }
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(s, i);
    if (!seq.valid) return i;
    i += seq.length;
  }
  return s.size();
}

void append_utf8_lossy(std::string& out, std::string_view s) {
  size_t i = 0, run = 0;  // [run, i) is valid text not yet copied
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(s, i);
    if (!seq.valid) {
      // For "a\xFFb" this copies "a" at i = 1, U+FFFD follows, run becomes 2, and the append after
      // the loop copies "b".
      out.append(s.substr(run, i - run));
      out.append(kReplacement);
      run = i + seq.length;
    }
    i += seq.length;
  }
  out.append(s.substr(run));
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_utf8_lossy(out, s);
  return out;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    out.push_back(utf8_code_point_at(bytes, i, seq));
    i += seq.length;
  }
  return out;
}

std::u32string decode_utf16le(std::string_view bytes) {
  std::u32string out;
  size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    char16_t u = unit(k);
    // The bound is tested before unit(k + 1) is read, so a high surrogate in the last unit falls
    // through to the replacement.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
        unit(k + 1) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Replaced before the width is chosen, so a bad value takes the three-byte branch and comes
    // out as EF BF BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace qv
