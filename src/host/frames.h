// The binary form in which channel messages stream to the page: one frame
// per message, a fixed header and the payload. A data message
// ({"type":"data","data":text} of a terminal, say) carries its text as raw
// UTF-8, which the page decodes without a JSON parse; every other message
// carries its whole envelope as JSON text.
//
// Header, little-endian: payload length (u32), channel id (u32), kind (u32),
// the message's index in its channel (u64; kept for data frames, 0 for
// envelope frames, whose JSON holds the index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

enum class FrameKind : uint32_t {
  kEnvelope = 0,   // payload: the envelope's JSON text
  kData = 1,       // payload: the data message's text, UTF-8
  kAsciiData = 2,  // the same, known to be ASCII (the page takes both alike)
};

inline constexpr size_t kFrameHeaderBytes = 20;

// Appends one frame to `out`.
void append_frame(std::string& out, uint32_t channel_id, FrameKind kind, uint64_t index,
                  std::string_view payload);

// Appends the frame of a data message: kAsciiData when the text is ASCII.
void append_data_frame(std::string& out, uint32_t channel_id, uint64_t index,
                       std::string_view text);

// The page's end reads the stream into one reused buffer and hands on whole
// frames only. How many bytes at the front of `bytes` make whole frames.
size_t whole_frames_bytes(std::string_view bytes);

// How far the buffer may be filled by the next read, given the `held`
// unhanded bytes at its front (never a whole frame: those are handed on
// first): `base` (at least a header), or the whole of a larger frame that
// `held` begins. So what is handed on at once is never more than `base`
// bytes of frames, or one frame.
size_t read_limit(std::string_view held, size_t base);

// The capacity the read buffer should have for a read up to `limit`, given
// its `capacity` now: in powers of two, grown as frames need, and kept up to
// `kept` bytes (a flood's frames come one after another, and a fresh buffer
// for each would be new memory every time); more than that, which only a
// rare large frame needs, is given up once that frame has been handed on.
size_t buffer_capacity_for(size_t limit, size_t capacity, size_t kept);

}  // namespace qv
