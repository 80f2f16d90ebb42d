// Decoding terminal output, which arrives in arbitrary pieces, as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Appends the text of `bytes` to `out` and answers how many bytes it used.
// Valid characters are copied unchanged; each maximal invalid subpart becomes
// one U+FFFD. When `bytes` ends inside a character that may still complete
// (1 to 3 bytes), those bytes are left unused, whatever came before them, so
// the caller can prepend them to the next piece.
size_t decode_utf8_prefix(std::string_view bytes, std::string& out);

// A read buffer that carries an unfinished character from one read to the
// next: read into space(), then commit() what arrived.
class Utf8ReadBuffer {
 public:
  static constexpr size_t kReadSize = 16384;

  char* space() { return buf_ + carry_; }
  size_t room() const { return kReadSize; }
  // Decodes the carried bytes followed by the `n` bytes just read into
  // `out` (replacing its contents) and keeps any unfinished character.
  void commit(size_t n, std::string& out);
  size_t carried() const { return carry_; }

 private:
  char buf_[kReadSize + 3];
  size_t carry_ = 0;
};

}  // namespace qv
