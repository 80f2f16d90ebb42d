#include "pty/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace {

// Feeds the pieces as successive reads; answers the text of each read.
std::vector<std::string> feed(const std::vector<std::string>& pieces) {
  Utf8ReadBuffer buf;
  std::vector<std::string> texts;
  for (const auto& p : pieces) {
    std::memcpy(buf.space(), p.data(), p.size());
    std::string text;
    buf.commit(p.size(), text);
    texts.push_back(text);
  }
  return texts;
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> texts;
};

TEST(Utf8ReadBuffer, DecodesReadsWithCarry) {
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

TEST(Utf8ReadBuffer, CarryFromAFullReadStillFits) {
  Utf8ReadBuffer buf;
  std::string first(Utf8ReadBuffer::kReadSize - 3, 'a');
  first += "\xF0\x9F\x98";
  std::memcpy(buf.space(), first.data(), first.size());
  std::string text;
  buf.commit(first.size(), text);
  EXPECT_EQ(text.size(), Utf8ReadBuffer::kReadSize - 3);
  EXPECT_EQ(buf.carried(), 3u);
  // A whole read still fits behind the carried bytes.
  std::string second(Utf8ReadBuffer::kReadSize, 'b');
  second[0] = '\x80';
  std::memcpy(buf.space(), second.data(), second.size());
  buf.commit(second.size(), text);
  EXPECT_EQ(text.substr(0, 5),
            "\xF0\x9F\x98\x80"
            "b");
  EXPECT_EQ(text.size(), Utf8ReadBuffer::kReadSize + 3);
}

}  // namespace
}  // namespace qv
