#include "host/frames.h"

#include <cstring>

namespace qv {
namespace {

// Eight bytes at a time: terminal output is mostly ASCII and large.
bool is_ascii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

void append_frame(std::string& out, uint32_t channel_id, FrameKind kind, uint64_t index,
                  std::string_view payload) {
  out.reserve(out.size() + kFrameHeaderBytes + payload.size());
  put_le(out, payload.size(), 4);
  put_le(out, channel_id, 4);
  put_le(out, static_cast<uint32_t>(kind), 4);
  put_le(out, index, 8);
  out.append(payload);
}

void append_data_frame(std::string& out, uint32_t channel_id, uint64_t index,
                       std::string_view text) {
  append_frame(out, channel_id, is_ascii(text) ? FrameKind::kAsciiData : FrameKind::kData, index,
               text);
}

}  // namespace qv
