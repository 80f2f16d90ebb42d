/*
 * Writes and measures length-prefixed frames. append_frame puts the payload size, channel id and
 * kind in four bytes each and the index in eight, all little-endian, before the payload.
 * whole_frames_bytes and read_limit read that size back to tell how much of a byte run is complete
 * and how much room its first frame needs.
 */
#include "host/frames.h"

#include <algorithm>
#include <bit>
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
    // The mask picks the top bit of each byte, which ASCII never sets, so the machine's byte order
    // does not matter.
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t get_le(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  // Goes from the last byte down, so the first ends up lowest: bytes 02 01 give 0x0102.
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// The whole size of the frame at the front, or 0 while its header is cut.
size_t first_frame_bytes(std::string_view bytes) {
  if (bytes.size() < kFrameHeaderBytes) return 0;
  return kFrameHeaderBytes + static_cast<size_t>(get_le(bytes, 0, 4));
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

size_t whole_frames_bytes(std::string_view bytes) {
  size_t at = 0;
  for (;;) {
    size_t frame = first_frame_bytes(bytes.substr(at));
    // Stops at a cut header or a cut payload: frames of 25 and 30 bytes, with 40 bytes held, give
    // 25.
    if (frame == 0 || frame > bytes.size() - at) return at;
    at += frame;
  }
}

size_t read_limit(std::string_view held, size_t base) {
  // A first frame larger than base raises the limit to its own size, as it could not be held whole
  // otherwise.
  return std::max(base, first_frame_bytes(held));
}

size_t buffer_capacity_for(size_t limit, size_t capacity, size_t kept) {
  // An already grown buffer keeps at most kept bytes unless limit needs more, rounded up to a
  // power of two: limit 100, capacity 5000 and kept 1000 give 1024.
  return std::bit_ceil(std::max(limit, std::min(capacity, kept)));
}

}  // namespace qv
