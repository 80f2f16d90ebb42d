#include "pty/utf8.h"

#include <cstdint>
#include <cstring>

namespace qv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of a well-formed sequence starting with `lead`, 0 when `lead` can
// never start one.
int sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // continuation byte, or an overlong C0/C1 lead
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// The range the second byte must fall in; it is narrower than 80..BF after
// the leads that could otherwise encode overlongs, surrogates or values
// beyond U+10FFFF.
bool second_ok(uint8_t lead, uint8_t b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return b >= 0x80 && b <= 0xBF;
  }
}

bool ascii8(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) == 0;
}

}  // namespace

size_t decode_utf8_prefix(std::string_view bytes, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  size_t run = 0;  // start of the valid bytes not yet copied
  while (i < n) {
    while (i + 8 <= n && ascii8(s + i)) i += 8;
    if (i >= n) break;
    uint8_t lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int len = sequence_length(lead);
    if (len == 0) {
      out.append(bytes.data() + run, i - run);
      out.append(kReplacement);
      run = ++i;
      continue;
    }
    // Walk the continuation bytes that are present.
    int good = 1;
    while (good < len && i + good < n) {
      uint8_t b = s[i + good];
      bool ok = good == 1 ? second_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (good == len) {
      i += len;
      continue;
    }
    if (i + good == n) {
      // A character still under way at the end: leave it for the next piece.
      out.append(bytes.data() + run, i - run);
      return i;
    }
    // A maximal invalid subpart: the lead and the continuation bytes that
    // fitted, replaced by one U+FFFD; the offending byte is read afresh.
    out.append(bytes.data() + run, i - run);
    out.append(kReplacement);
    i += good;
    run = i;
  }
  out.append(bytes.data() + run, n - run);
  return n;
}

void Utf8ReadBuffer::commit(size_t n, std::string& out) {
  out.clear();
  size_t total = carry_ + n;
  size_t used = decode_utf8_prefix(std::string_view(buf_, total), out);
  carry_ = total - used;  // at most 3: an unfinished character is never longer
  std::memmove(buf_, buf_ + used, carry_);
}

}  // namespace qv
