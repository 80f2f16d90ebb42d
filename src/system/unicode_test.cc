/*
 * Checks how many replacements each kind of malformed UTF-8 yields, that valid text survives
 * decoding and encoding, and that trimming knows multi-byte white space.
 */
#include "system/unicode.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Unicode, DecodesUtf8WithReplacement) {
  struct Case {
    std::string bytes;
    std::u32string text;
  } cases[] = {
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", U"a\u00e9\u20ac\U0001F600"},
      {"\xff", U"\uFFFD"},
      {"\xc0\xaf", U"\uFFFD\uFFFD"},                      // overlong lead
      {"\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},            // overlong three bytes
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xe2\x82"
       "a",
       U"\uFFFD"
       "a"},  // cut short: one replacement
      {"\xe2\x82", U"\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf8(c.bytes), c.text);
  // Covers encoded lengths of one, two and four bytes.
  EXPECT_EQ(encode_utf8(decode_utf8("a\xc3\xa9\xf0\x9f\x98\x80")), "a\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(Unicode, TrimsUnicodeWhiteSpace) {
  // U+00A0 and U+3000 mix with ASCII white space at the ends; the inner spaces must stay.
  EXPECT_EQ(trim_unicode_space("\xc2\xa0\t Intel(R) Core \xe3\x80\x80\n"), "Intel(R) Core");
  // U+2003 between two spaces leaves nothing.
  EXPECT_EQ(trim_unicode_space(" \xe2\x80\x83 "), "");
  EXPECT_EQ(trim_unicode_space("a b"), "a b");
}

}  // namespace
}  // namespace qv
