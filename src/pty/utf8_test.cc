#include "pty/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace {

// Puts `bytes` where the next read would go and commits them.
void read_into(Utf8OutputBuffer& buf, const std::string& bytes) {
  std::span<char> space = buf.space();
  ASSERT_GE(space.size(), bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  buf.commit(bytes.size());
}

// Feeds the pieces as successive reads, sending the text after each one;
// answers the text of each read.
std::vector<std::string> feed(const std::vector<std::string>& pieces) {
  Utf8OutputBuffer buf(64);
  std::vector<std::string> texts;
  for (const auto& p : pieces) {
    read_into(buf, p);
    texts.emplace_back(buf.text());
    buf.clear_text();
  }
  return texts;
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> texts;
};

TEST(Utf8OutputBuffer, DecodesReadsWithCarry) {
  const std::vector<Case> cases = {
      {"ascii", {"hello"}, {"hello"}},
      {"two-byte split", {"caf\xC3", "\xA9 ok"}, {"caf", "\xC3\xA9 ok"}},
      {"lone first byte sends nothing", {"\xE2", "\x82", "\xAC!"}, {"", "", "\xE2\x82\xAC!"}},
      {"four-byte split after three", {"\xF0\x9F\x98", "\x80"}, {"", "\xF0\x9F\x98\x80"}},
      // An invalid byte earlier in the same read does not stop the carry:
      // the character that completes in the next read arrives whole.
      {"invalid then unfinished",
       {"a\xFF"
        "b\xC3",
        "\xA9"},
       {"a" + R + "b", "\xC3\xA9"}},
      {"invalid middle byte", {"x\x80y"}, {"x" + R + "y"}},
      // Maximal subparts: E0 80 is two subparts (80 cannot follow E0),
      // E1 80 followed by 'z' is one.
      {"maximal subparts", {"\xE0\x80z\xE1\x80z"}, {R + R + "z" + R + "z"}},
      {"surrogate encoding", {"\xED\xA0\x80"}, {R + R + R}},
      {"beyond U+10FFFF", {"\xF4\x90\x80\x80"}, {R + R + R + R}},
      {"overlong lead", {"\xC0\xAF"}, {R + R}},
      {"carried lead broken by next read", {"\xC3", "A"}, {"", R + "A"}},
      {"long ascii run with character at the end",
       {std::string(40, 'a') + "\xE2\x82", "\xAC"},
       {std::string(40, 'a'), "\xE2\x82\xAC"}},
  };
  for (const auto& c : cases) EXPECT_EQ(feed(c.reads), c.texts) << c.name;
}

TEST(Utf8OutputBuffer, GathersReadsIntoOneTextUntilCleared) {
  Utf8OutputBuffer buf(64);
  // Valid, ill-formed and unfinished characters across three reads, the
  // text never cleared in between: each read lands behind the last.
  read_into(buf, "one \xC3");
  read_into(buf, "\xA9 two \xFF three \xF0\x9F");
  read_into(buf, "\x9A\x80 four");
  EXPECT_EQ(buf.text(), "one \xC3\xA9 two " + R + " three \xF0\x9F\x9A\x80 four");
  EXPECT_EQ(buf.carried(), 0u);
  buf.clear_text();
  EXPECT_EQ(buf.text(), "");
  read_into(buf, "five");
  EXPECT_EQ(buf.text(), "five");
}

TEST(Utf8OutputBuffer, GrowsWhenReplacementsOutgrowTheBytesRead) {
  Utf8OutputBuffer buf(16);
  // Every byte ill-formed: the text is three times the bytes read, and a
  // character cut at the end still completes with the next read.
  std::string bytes(Utf8OutputBuffer::kReadSize - 2, '\xFF');
  bytes += "\xE2\x82";
  read_into(buf, "ok ");
  read_into(buf, bytes);
  read_into(buf, "\xAC");
  std::string expected = "ok ";
  for (size_t i = 0; i < Utf8OutputBuffer::kReadSize - 2; ++i) expected += R;
  expected += "\xE2\x82\xAC";
  EXPECT_EQ(buf.text(), expected);
  // Room for a whole read is offered whatever the text holds.
  EXPECT_GE(buf.space().size(), Utf8OutputBuffer::kReadSize);
}

}  // namespace
}  // namespace qv
