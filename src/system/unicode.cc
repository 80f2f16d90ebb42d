/*
 * Converts between UTF-8, UTF-16 little-endian and code points, and trims white space by code
 * point instead of by byte. Both decoders accept arbitrary bytes and put U+FFFD where the input is
 * malformed, so callers have no error to handle. Trimming runs the text through decoder and
 * encoder, so malformed bytes inside it come back as an encoded U+FFFD, not as they were. No state
 * is kept between calls.
 */
#include "system/unicode.h"

namespace qv {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    // The allowed range of the second byte rules out overlong forms,
    // surrogates and values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // One replacement for a lead byte and the continuation bytes that fit.
    size_t k = 1;
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot lead a sequence: len is still 0, the loop is
    // skipped and one byte is replaced.
    bool ok = len > 0;
    while (ok && k < static_cast<size_t>(len)) {
      unsigned char c = i + k < n ? byte(i + k) : 0;
      bool fits = i + k < n && (k == 1 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80);
      if (!fits) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      ++k;
    }
    if (ok) {
      out.push_back(cp);
      i += static_cast<size_t>(len);
    } else {
      out.push_back(0xFFFD);
      // The byte that did not fit is not consumed, as it may start a character itself: E2 82 61
      // gives U+FFFD and then 'a'. k is at least 1, so the loop always advances.
      i += k;
    }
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
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
        unit(k + 1) <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Only this unit is consumed; the one after it is decoded on its own.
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
    // Replaced before the length is chosen, since a surrogate would otherwise be written as three
    // bytes that are not valid UTF-8.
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

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
  std::u32string t = decode_utf8(text);
  size_t b = 0, e = t.size();
  while (b < e && is_unicode_space(t[b])) ++b;
  while (e > b && is_unicode_space(t[e - 1])) --e;
  // When all of the text is white space, b has reached e and the result is empty.
  return encode_utf8(std::u32string_view(t).substr(b, e - b));
}

}  // namespace qv
