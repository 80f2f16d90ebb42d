// Where an HTTP/1.1 message body ends, found while its bytes pass through:
// a declared length counted down, chunks followed by their sizes up to the
// empty line after the last chunk's trailer, or the end of the stream. A
// connection that carries more than one message relies on this to know
// where the next one begins, so chunked bodies are followed by their sizes,
// never by searching the bytes for an end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

enum class Framing { kLength, kChunked, kUntilClose };

struct BodyFraming {
  Framing kind = Framing::kUntilClose;
  uint64_t length = 0;
};

class BodyFollower {
 public:
  // With `collect`, the body's data (chunk framing removed) is kept.
  explicit BodyFollower(BodyFraming framing, bool collect = false);

  // How many bytes at the front of `bytes` belong to the body; fewer than
  // all of them only once the body is complete or malformed. The rest
  // belongs to whatever follows on the connection.
  size_t take(std::string_view bytes);

  bool complete() const { return state_ == State::kDone; }
  // The chunk framing could not be read; nothing further belongs to it.
  bool failed() const { return state_ == State::kFailed; }
  // The body ends only with the stream.
  bool until_close() const { return state_ == State::kUntilClose; }
  // Body bytes taken so far, framing included.
  uint64_t count() const { return count_; }
  const std::string& data() const { return data_; }
  // The data kept so far, which is then forgotten.
  std::string take_data() { return std::exchange(data_, {}); }

 private:
  enum class State { kLength, kUntilClose, kSize, kData, kDataEnd, kTrailer, kDone, kFailed };
  bool end_size_line();

  State state_;
  bool collect_;
  uint64_t remaining_ = 0;
  uint64_t count_ = 0;
  std::string line_;
  std::string data_;
};

// The data of a complete, well-formed chunked body, or nothing.
std::optional<std::string> decode_chunked(std::string_view bytes);

}  // namespace qv
