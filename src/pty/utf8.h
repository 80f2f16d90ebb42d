// Decoding terminal output, which arrives in arbitrary pieces, as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// How many bytes at the front of `bytes` are whole, well-formed characters.
size_t whole_utf8_prefix(std::string_view bytes);

// Appends the text of `bytes` to `out` and answers how many bytes it used.
// Valid characters are copied unchanged; each maximal invalid subpart becomes
// one U+FFFD. When `bytes` ends inside a character that may still complete
// (1 to 3 bytes), those bytes are left unused, whatever came before them, so
// the caller can prepend them to the next piece.
size_t decode_utf8_prefix(std::string_view bytes, std::string& out);

// One message's worth of terminal output, gathered where it is read: read
// into space(), then commit() what arrived. Valid text, nearly all of it,
// is checked where it lies and never copied; an ill-formed part is rewritten
// with U+FFFD, and an unfinished character waits behind the text for the
// rest of its bytes from the next read.
class Utf8OutputBuffer {
 public:
  // Every read is offered at least this much room.
  static constexpr size_t kReadSize = 16384;

  // `message_bytes`: the text a message usually holds, so that reads up to
  // that much fit without growing the storage. The storage is not filled in
  // advance: a page of it is touched only once output reaches it.
  explicit Utf8OutputBuffer(size_t message_bytes);

  // Where the next read goes: at least kReadSize bytes.
  std::span<char> space();
  // Takes the `n` bytes just read into space() into the text.
  void commit(size_t n);
  // Whole characters only.
  std::string_view text() const { return {data_.get(), text_}; }
  // Forgets the text (it has been sent); an unfinished character stays.
  void clear_text();
  size_t carried() const { return carry_; }

 private:
  // Makes room for at least `bytes`, keeping the first `keep`.
  void reserve(size_t bytes, size_t keep);

  // text_ bytes of text, carry_ bytes of a character, room: capacity_ bytes
  // in all, left uninitialised so that untouched pages stay unused.
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t text_ = 0;
  size_t carry_ = 0;
  std::string rewritten_;  // reused for the rare ill-formed read
};

}  // namespace qv
