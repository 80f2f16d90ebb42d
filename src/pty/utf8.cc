#include "pty/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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
