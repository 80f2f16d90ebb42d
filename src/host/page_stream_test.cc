#include "host/page_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

std::string ack_of(uint64_t bytes) {
  std::string out(kAckBytes, '\0');
  encode_ack(bytes, out.data());
  return out;
}

TEST(PageStream, AcknowledgementsAddUpAcrossPiecesOfAnySize) {
  const std::string stream = ack_of(262144) + ack_of(1) + ack_of(0x0102030405060708ull);
  const uint64_t total = 262144 + 1 + 0x0102030405060708ull;
  for (size_t piece : {1u, 3u, 8u, 13u, 24u}) {
    AckDecoder decoder;
    uint64_t sum = 0;
    for (size_t at = 0; at < stream.size(); at += piece)
      sum += decoder.feed(stream.substr(at, piece));
    EXPECT_EQ(sum, total) << piece;
  }
  AckDecoder decoder;
  EXPECT_EQ(decoder.feed(ack_of(5).substr(0, 7)), 0u);  // a count not yet whole
  EXPECT_EQ(decoder.feed(ack_of(5).substr(7)), 5u);
}

TEST(PageStream, OnlyTheAppsOwnPageHasAStream) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"quorvallen://app/index.html", true},
      {"quorvallen://app/", true},
      {"quorvallen://other/index.html", false},
      {"quorvallen://app", false},
      {"http://127.0.0.1:5173/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_page_uri(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace qv
