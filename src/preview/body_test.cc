/*
 * Feeds bodies to a BodyFollower piece by piece, and whole ones to decode_chunked, and checks
 * where they end and what they yield. The table test gives each case a fresh follower, since its
 * state carries over from one take to the next, and gathers what the calls leave over. The limit
 * test looks at failed() alone; the decoding test compares the data or its absence.
 */
#include "preview/body.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using namespace std::literals;

// The pieces arrive one after another; the follower says where the body
// ends, and what comes after it is left for the next message.
TEST(PreviewBody, FollowsTheFramingToTheBodysEnd) {
  const BodyFraming length4{Framing::kLength, 4};
  const BodyFraming chunked{Framing::kChunked, 0};
  // Chunk sizes are hexadecimal: "10" means 16 bytes, the 5 of the zero line and empty line plus
  // the 11 of "0123456789a". In the lookalike case the 6 bytes are a, CR, LF, 0, CR, LF, so the
  // last CR LF only closes the data.
  struct Case {
    const char* name;
    BodyFraming framing;
    std::vector<std::string> pieces;
    bool complete;
    bool failed;
    std::string left;  // what the body did not take
  } cases[] = {
      {"length", length4, {"ab", "cdGET /"}, true, false, "GET /"},
      {"length still short", length4, {"abc"}, false, false, ""},
      {"no body", {Framing::kLength, 0}, {"GET /"}, true, false, "GET /"},
      {"chunks", chunked, {"5\r\nhello\r\n0\r\n\r\nGET /"}, true, false, "GET /"},
      // Lines ending in 0 inside the data end nothing.
      {"data that looks like the end", chunked, {"6\r\na\r\n0\r\n\r\n"}, false, false, ""},
      {"data that looks like the end, then the end",
       chunked,
       {"6\r\na\r\n0\r\n\r\n", "0\r\n\r\n"},
       true,
       false,
       ""},
      {"a size of 10 holds a zero line",
       chunked,
       {"10\r\n0\r\n\r\n0123456789a\r\n0\r\n\r\n"},
       true,
       false,
       ""},
      {"trailer", chunked, {"0\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\nnext"}, true, false, "next"},
      {"one byte at a time",
       chunked,
       {"5", "\r", "\n", "hel", "lo\r", "\n0", "\r\n", "\r", "\n"},
       true,
       false,
       ""},
      {"extension", chunked, {"3;name=v\r\nabc\r\n0\r\n\r\n"}, true, false, ""},
      {"bare line feeds", chunked, {"3\nabc\n0\n\n"}, true, false, ""},
      {"not a size", chunked, {"zz\r\nhello"}, false, true, "hello"},
      {"data overrunning its size", chunked, {"1\r\nabc\r\n"}, false, true, ""},
      {"until close", {Framing::kUntilClose, 0}, {"0\r\n\r\n", "more"}, false, false, ""},
  };
  for (const Case& c : cases) {
    BodyFollower body(c.framing);
    std::string left;
    for (const std::string& piece : c.pieces) {
      size_t n = body.take(piece);
      // A piece taken whole gives n equal to its size, for which substr returns an empty string.
      left += piece.substr(n);
    }
    EXPECT_EQ(body.complete(), c.complete) << c.name;
    EXPECT_EQ(body.failed(), c.failed) << c.name;
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST(PreviewBody, SizeLinesAndTrailersHaveALimit) {
  BodyFollower size({Framing::kChunked, 0});
  // Every zero is a valid digit and the value stays 0, so only the length of the unfinished line
  // can fail it.
  size.take(std::string(5000, '0'));
  EXPECT_TRUE(size.failed());
  BodyFollower trailer({Framing::kChunked, 0});
  trailer.take("0\r\nX: " + std::string(70000, 'a'));
  EXPECT_TRUE(trailer.failed());
}

TEST(PreviewBody, DecodesAWholeChunkedBodyOnly) {
  // No body and an empty body differ: a lone last chunk decodes to "", while empty input gives
  // nullopt. Sixteen f digits still fit in 64 bits, seventeen digits starting with 1 do not; both
  // must give nothing.
  struct Case {
    std::string_view bytes;
    std::optional<std::string> body;
  } cases[] = {
      {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n"sv, "hello world"},
      {" A \r\n0123456789\r\n+0\r\n\r\n"sv, "0123456789"},
      {"0\r\n\r\n"sv, ""},
      {"5\r\nhel"sv, std::nullopt},
      {"5\r\nhello"sv, std::nullopt},
      {"5\r\nhello\r\n"sv, std::nullopt},
      {"5\r\nhello\r\n0\r\n"sv, std::nullopt},
      {"zz\r\nhello\r\n0\r\n\r\n"sv, std::nullopt},
      {"ffffffffffffffff\r\nx\r\n"sv, std::nullopt},
      {"1ffffffffffffffff\r\nx\r\n"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_chunked(c.bytes), c.body) << c.bytes;
}

}  // namespace
}  // namespace qv
