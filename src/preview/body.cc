#include "preview/body.h"

#include <algorithm>

#include "base/text.h"
#include "preview/http_head.h"

namespace qv {
namespace {

// A size line or the line break after a chunk's data; chunk extensions are
// short, so a longer line is not a chunked body.
constexpr size_t kSizeLineLimit = 4096;

}  // namespace

BodyFollower::BodyFollower(BodyFraming framing, bool collect) : collect_(collect) {
  switch (framing.kind) {
    case Framing::kLength:
      remaining_ = framing.length;
      state_ = remaining_ == 0 ? State::kDone : State::kLength;
      break;
    case Framing::kChunked:
      state_ = State::kSize;
      break;
    case Framing::kUntilClose:
      state_ = State::kUntilClose;
      break;
  }
}

bool BodyFollower::end_size_line() {
  std::string_view line = line_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim_ascii(line.substr(0, line.find(';')));
  std::optional<uint64_t> size = parse_hex(line);
  line_.clear();
  if (!size) return false;
  remaining_ = *size;
  state_ = remaining_ == 0 ? State::kTrailer : State::kData;
  return true;
}

size_t BodyFollower::take(std::string_view bytes) {
  size_t used = 0;
  while (used < bytes.size()) {
    switch (state_) {
      case State::kDone:
      case State::kFailed:
        count_ += used;
        return used;
      case State::kUntilClose:
        if (collect_) data_.append(bytes.substr(used));
        used = bytes.size();
        break;
      case State::kLength:
      case State::kData: {
        size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size() - used));
        if (collect_) data_.append(bytes.substr(used, n));
        used += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = state_ == State::kLength ? State::kDone : State::kDataEnd;
        break;
      }
      case State::kSize:
      case State::kDataEnd:
      case State::kTrailer: {
        size_t eol = bytes.find('\n', used);
        size_t end = eol == std::string_view::npos ? bytes.size() : eol + 1;
        line_.append(bytes.substr(used, end - used));
        used = end;
        const size_t limit = state_ == State::kTrailer ? kHeadLimit : kSizeLineLimit;
        if (line_.size() > limit) {
          state_ = State::kFailed;
          break;
        }
        if (eol == std::string_view::npos) break;
        const bool empty = line_ == "\n" || line_ == "\r\n";
        if (state_ == State::kSize) {
          if (!end_size_line()) state_ = State::kFailed;
        } else if (state_ == State::kDataEnd) {
          state_ = empty ? State::kSize : State::kFailed;
          line_.clear();
        } else {
          // A trailer field, or the empty line that ends the body.
          if (empty) state_ = State::kDone;
          line_.clear();
        }
        break;
      }
    }
  }
  count_ += used;
  return used;
}

std::optional<std::string> decode_chunked(std::string_view bytes) {
  BodyFollower follower({Framing::kChunked, 0}, true);
  follower.take(bytes);
  if (!follower.complete()) return std::nullopt;
  return follower.data();
}

}  // namespace qv
