/*
 * Pins the byte layout of stream frames and the arithmetic by which a reader sizes its buffer. The
 * two writer tests check output against expected bytes or kinds given in their tables. The reader
 * tests build their input with the frame writer itself, so their results mean little if the layout
 * test fails. No state passes between tests.
 */
#include "host/frames.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// The first case gives every byte of the channel and index a different value, so a swapped order
// shows: 0x01020304 must come out as 04 03 02 01. Its payload is two characters but three bytes,
// and the length field must say 3.
TEST(Frames, HeaderIsLittleEndianLengthChannelKindIndex) {
  struct Case {
    uint32_t channel;
    FrameKind kind;
    uint64_t index;
    std::string payload;
    // Built with an explicit length of 20, since the header holds zero bytes that would otherwise
    // end the literal early.
    std::string bytes;
  } cases[] = {
      {0x01020304, FrameKind::kData, 0x0A0B0C0D0E0F1011, "h\xC3\xA9",
       std::string("\x03\0\0\0\x04\x03\x02\x01\x01\0\0\0\x11\x10\x0F\x0E\x0D\x0C\x0B\x0A", 20) +
           "h\xC3\xA9"},
      {7, FrameKind::kEnvelope, 0, "{\"end\":true}",
       std::string("\x0C\0\0\0\x07\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20) + "{\"end\":true}"},
      {0xFFFFFFFF, FrameKind::kData, 1, "",
       std::string("\0\0\0\0\xFF\xFF\xFF\xFF\x01\0\0\0\x01\0\0\0\0\0\0\0", 20)},
  };
  for (const Case& c : cases) {
    // Text already present must survive; its 4 bytes are counted in the size check.
    std::string out = "kept";
    append_frame(out, c.channel, c.kind, c.index, c.payload);
    EXPECT_EQ(out, "kept" + c.bytes) << c.payload;
    EXPECT_EQ(out.size(), 4 + kFrameHeaderBytes + c.payload.size());
  }
}

TEST(Frames, DataFramesSayWhetherTheTextIsAscii) {
  struct Case {
    std::string text;
    FrameKind kind;
  } cases[] = {
      {"", FrameKind::kAsciiData},
      {"plain text over eight bytes\r\n\x1b[0m", FrameKind::kAsciiData},
      {"caf\xC3\xA9", FrameKind::kData},                        // in the tail
      {"\xE2\x82\xAC and then plain ascii", FrameKind::kData},  // in the first word
      {"0123456789abcdef\x7F", FrameKind::kAsciiData},
  };
  for (const Case& c : cases) {
    std::string out;
    append_data_frame(out, 1, 0, c.text);
    ASSERT_EQ(out.size(), kFrameHeaderBytes + c.text.size());
    // The kind follows two u32 fields, so its low byte sits at offset 8, and values up to 2 fit in
    // it.
    EXPECT_EQ(static_cast<uint32_t>(static_cast<unsigned char>(out[8])),
              static_cast<uint32_t>(c.kind))
        << c.text;
    EXPECT_EQ(out.substr(kFrameHeaderBytes), c.text);
  }
}

// The result is 20 + payload_bytes long; with 0 it is a bare header, still a whole frame.
std::string frame_of(size_t payload_bytes, uint32_t channel = 1) {
  std::string out;
  append_frame(out, channel, FrameKind::kData, 0, std::string(payload_bytes, 'x'));
  return out;
}

// The frames are 25, 20 and 320 bytes, so all three give 365, and cutting the last to its header
// gives 45.
TEST(Frames, WholeFramesStopBeforeACutFrame) {
  const std::string a = frame_of(5), b = frame_of(0), c = frame_of(300);
  struct Case {
    std::string bytes;
    size_t whole;
  } cases[] = {
      {"", 0},
      {a.substr(0, 19), 0},  // a cut header
      {a, a.size()},
      {a + b + c, a.size() + b.size() + c.size()},
      {a + b + c.substr(0, 20), a.size() + b.size()},  // a header, no payload yet
      {a + c.substr(0, c.size() - 1), a.size()},
  };
  for (const Case& k : cases) EXPECT_EQ(whole_frames_bytes(k.bytes), k.whole) << k.bytes.size();
}

// The limit counts from the buffer's front, held bytes included: with 500 of 1020 bytes held it is
// 1020, not 520.
TEST(Frames, AReadTakesTheBaseOrTheRestOfALargerFrame) {
  const std::string big = frame_of(1000), small = frame_of(5);
  struct Case {
    std::string held;
    size_t limit;
  } cases[] = {
      {"", 64},                         // nothing held: the base
      {big.substr(0, 19), 64},          // a cut header: its size is not known yet
      {big.substr(0, 20), big.size()},  // a larger frame begun: all of it
      {big.substr(0, 500), big.size()},
      {small.substr(0, 22), 64},  // a small frame begun: the base, which may hold more
  };
  for (const Case& k : cases) EXPECT_EQ(read_limit(k.held, 64), k.limit) << k.held.size();
}

// Shrinking stops at kKept, not at the limit: 8192 falls to 1024 though the next read needs 256.
TEST(Frames, TheReadBufferKeepsWhatFloodsNeedAndGivesBackMore) {
  constexpr size_t kKept = 1024;
  struct Case {
    const char* what;
    size_t limit, capacity, want;
  } cases[] = {
      {"none yet", 256, 0, 256},
      {"as it is", 256, 256, 256},
      {"a larger frame grows it, to a power of two", 900, 256, 1024},
      {"grown for frames, kept when the next read is small", 256, 1024, 1024},
      {"grown by a smaller frame, kept", 256, 512, 512},
      {"a frame past what is kept grows it", 5000, 1024, 8192},
      {"that frame still coming", 8192, 8192, 8192},
      {"handed on: back to what is kept", 256, 8192, 1024},
  };
  for (const Case& c : cases)
    EXPECT_EQ(buffer_capacity_for(c.limit, c.capacity, kKept), c.want) << c.what;
}

}  // namespace
}  // namespace qv
