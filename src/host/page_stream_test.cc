/*
 * Checks that acknowledgement records come back whole after being encoded, cut into pieces and
 * decoded, and which addresses count as the app's own page. Two helpers each build one 16-byte
 * record, and the tests join such records into a stream. Every piece size gets a fresh decoder,
 * because a decoder carries an unfinished record from one feed to the next. A feed answers only
 * what it completed, so the tests gather the answers themselves.
 */
#include "host/page_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

std::string ack_of(uint64_t bytes) {
  std::string out(kAckBytes, '\0');
  encode_ack(AckKind::kHandled, 0, bytes, out.data());
  return out;
}

std::string processed_of(uint32_t channel, uint64_t total) {
  std::string out(kAckBytes, '\0');
  encode_ack(AckKind::kProcessed, channel, total, out.data());
  return out;
}

TEST(PageStream, AcknowledgementsAddUpAcrossPiecesOfAnySize) {
  // The last count has a different value in each of its eight bytes, so a byte shifted to the
  // wrong place changes the sum.
  const std::string stream = ack_of(262144) + ack_of(1) + ack_of(0x0102030405060708ull);
  const uint64_t total = 262144 + 1 + 0x0102030405060708ull;
  // The stream is 48 bytes: pieces of 13 cut inside records, while the second piece of 24
  // completes two records in one feed.
  for (size_t piece : {1u, 3u, 8u, 13u, 24u}) {
    AckDecoder decoder;
    uint64_t sum = 0;
    for (size_t at = 0; at < stream.size(); at += piece)
      sum += decoder.feed(stream.substr(at, piece)).handled;
    EXPECT_EQ(sum, total) << piece;
  }
  AckDecoder decoder;
  // Seven bytes end inside the channel id; the decoder holds them until the other nine arrive.
  EXPECT_EQ(decoder.feed(ack_of(5).substr(0, 7)).handled, 0u);  // a record not yet whole
  EXPECT_EQ(decoder.feed(ack_of(5).substr(7)).handled, 5u);
}

// A channel's reports come between the stream's own counts, in the order
// sent, with their channel ids whole; a kind this side does not know is
// passed over without losing the records after it.
TEST(PageStream, ChannelReportsKeepTheirChannelAndOrder) {
  std::string unknown = ack_of(77);
  // The kind is little-endian, so byte 0 turns 1 into 9; the record's 77 must then stay out of the
  // handled total of 10.
  unknown[0] = 9;
  // The id 0xFEDCBA98 has its top bit set and 1 << 40 does not fit in 32 bits, so sign extension
  // or a narrowed count would show.
  const std::string stream = processed_of(0xFEDCBA98u, 262144) + ack_of(10) + unknown +
                             processed_of(3, 1ull << 40) + processed_of(0xFEDCBA98u, 524288);
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {
      {0xFEDCBA98u, 262144}, {3, 1ull << 40}, {0xFEDCBA98u, 524288}};
  for (size_t piece : std::initializer_list<size_t>{1, 5, 16, 17, stream.size()}) {
    AckDecoder decoder;
    PageAcks all;
    for (size_t at = 0; at < stream.size(); at += piece) {
      PageAcks acks = decoder.feed(stream.substr(at, piece));
      all.handled += acks.handled;
      all.processed.insert(all.processed.end(), acks.processed.begin(), acks.processed.end());
    }
    EXPECT_EQ(all.handled, 10u) << piece;
    EXPECT_EQ(all.processed, expected) << piece;
  }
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
