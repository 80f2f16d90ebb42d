#include "pty/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    if (seq.valid) {
      i += seq.length;
      continue;
    }
    out.append(bytes.data() + run, i - run);
    // A character still under way at the end: leave it for the next piece.
    if (seq.truncated) return i;
    out.append(kReplacement);
    i += seq.length;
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
