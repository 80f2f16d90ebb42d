/*
 * Turns terminal output that arrives in arbitrary pieces into well-formed UTF-8. Utf8OutputBuffer
 * keeps one block laid out as finished text, then the bytes of an unfinished character, then free
 * room. A read goes into space(), commit() extends the text or the unfinished part by it, and
 * clear_text() makes way for the next message. Both space() and commit() may move the block, so
 * earlier views into it do not survive them.
 */
#include "pty/utf8.h"

#include <algorithm>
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
    : data_(std::make_unique_for_overwrite<char[]>(message_bytes + kReadSize + 3)),
      capacity_(message_bytes + kReadSize + 3) {}

void Utf8OutputBuffer::reserve(size_t bytes, size_t keep) {
  if (capacity_ >= bytes) return;
  const size_t grown = std::max(bytes, capacity_ + capacity_ / 2);
  auto fresh = std::make_unique_for_overwrite<char[]>(grown);
  std::memcpy(fresh.get(), data_.get(), keep);
  data_ = std::move(fresh);
  capacity_ = grown;
}

std::span<char> Utf8OutputBuffer::space() {
  const size_t used = text_ + carry_;
  reserve(used + kReadSize, used);
  return {data_.get() + used, capacity_ - used};
}

void Utf8OutputBuffer::commit(size_t n) {
  // The carried bytes are checked again together with the new ones, since only the continuation
  // shows whether they form a character.
  const std::string_view fresh(data_.get() + text_, carry_ + n);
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
  // These bytes lie in data_ behind `at`, where reserve() does not preserve them and the longer
  // replacement text may overwrite them, so they are set aside first.
  std::memcpy(unfinished, rest.data() + used, unfinished_bytes);
  const size_t at = text_ + valid;
  reserve(at + rewritten_.size() + unfinished_bytes + kReadSize, at);
  std::memcpy(data_.get() + at, rewritten_.data(), rewritten_.size());
  text_ = at + rewritten_.size();
  std::memcpy(data_.get() + text_, unfinished, unfinished_bytes);
  carry_ = unfinished_bytes;
}

void Utf8OutputBuffer::clear_text() {
  // The two ranges overlap when the text is shorter than the carry, hence memmove.
  std::memmove(data_.get(), data_.get() + text_, carry_);
  text_ = 0;
}

}  // namespace qv
