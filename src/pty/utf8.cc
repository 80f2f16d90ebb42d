#include "pty/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes of `w` have their top bit set, `w` holding top bits only;
// the multiplication sums the bytes into the highest one.
uint64_t top_bits_set(uint64_t w) { return ((w >> 7) * 0x0101010101010101ULL) >> 56; }

}  // namespace

size_t whole_utf8_prefix(std::string_view bytes) { return valid_utf8_prefix(bytes); }

size_t decode_utf8_prefix(std::string_view bytes, std::string& out) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t valid = whole_utf8_prefix(bytes.substr(i));
    out.append(bytes.data() + i, valid);
    i += valid;
    if (i == bytes.size()) break;
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    // A character still under way at the end: leave it for the next piece.
    if (seq.truncated) return i;
    out.append(kReplacement);
    i += seq.length;
  }
  return bytes.size();
}

uint64_t utf16_units(std::string_view text) {
  constexpr uint64_t kTopBits = 0x8080808080808080ULL;
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t units = n;
  size_t i = 0;
  // Eight bytes at a time, looking at each byte's top bits: a continuation
  // byte (10xxxxxx) is no unit of its own, the lead of a four-byte character
  // (11110xxx) stands for two.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & kTopBits) == 0) continue;
    const uint64_t continuation = w & ~(w << 1) & kTopBits;
    const uint64_t four_byte_lead = w & (w << 1) & (w << 2) & (w << 3) & kTopBits;
    units += top_bits_set(four_byte_lead);
    units -= top_bits_set(continuation);
  }
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    units += static_cast<uint64_t>(c >= 0xF0);
    units -= static_cast<uint64_t>((c & 0xC0) == 0x80);
  }
  return units;
}

Utf8OutputBuffer::Utf8OutputBuffer(size_t message_bytes)
    : data_(message_bytes + kReadSize + 3, '\0') {}

std::span<char> Utf8OutputBuffer::space() {
  const size_t used = text_ + carry_;
  if (data_.size() < used + kReadSize) data_.resize(used + kReadSize);
  return {data_.data() + used, data_.size() - used};
}

void Utf8OutputBuffer::commit(size_t n) {
  const std::string_view fresh(data_.data() + text_, carry_ + n);
  const size_t valid = whole_utf8_prefix(fresh);
  if (valid == fresh.size()) {
    text_ += fresh.size();
    carry_ = 0;
    return;
  }
  if (utf8_sequence_at(fresh, valid).truncated) {
    text_ += valid;
    carry_ = fresh.size() - valid;
    return;
  }
  // Ill-formed bytes: the rest is rewritten, and each U+FFFD may be longer
  // than the byte it stands for.
  rewritten_.clear();
  const std::string_view rest = fresh.substr(valid);
  const size_t used = decode_utf8_prefix(rest, rewritten_);
  char unfinished[3];
  const size_t unfinished_bytes = rest.size() - used;  // at most 3
  std::memcpy(unfinished, rest.data() + used, unfinished_bytes);
  const size_t at = text_ + valid;
  if (data_.size() < at + rewritten_.size() + unfinished_bytes + kReadSize)
    data_.resize(at + rewritten_.size() + unfinished_bytes + kReadSize);
  std::memcpy(data_.data() + at, rewritten_.data(), rewritten_.size());
  text_ = at + rewritten_.size();
  std::memcpy(data_.data() + text_, unfinished, unfinished_bytes);
  carry_ = unfinished_bytes;
}

void Utf8OutputBuffer::clear_text() {
  std::memmove(data_.data(), data_.data() + text_, carry_);
  text_ = 0;
}

}  // namespace qv
