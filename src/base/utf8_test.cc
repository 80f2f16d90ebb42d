/*
 * Feeds well-formed and ill-formed bytes to the UTF-8 and UTF-16 functions. The same kinds of
 * damage (overlong forms, surrogates, values past U+10FFFF, cut sequences) go through lossy
 * decoding, the validity checks and code point decoding, which must agree on the number of
 * replacements. A change to how one of them divides bad bytes therefore shows up as a disagreement
 * here.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct LossyCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  // Literals are split after a hex escape when the next character is itself a hex digit, since
  // "\x80b" would be read as one escape.
  const LossyCase cases[] = {
      {"ascii", "abc", "abc"},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"truncated three byte form is one subpart",
       "a\xE2\x80"
       "b",
       "a" + r + "b"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + r},
      {"overlong two byte form", "\xC0\xAF", r + r},
      {"encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead byte", "\xFF", r},
      {"cut short before ASCII",
       "\xE2\x82"
       "A",
       r + "A"},
      {"cut short before a valid character", "\xF0\x9F\xC3\xA9", r + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.what;
    // Lossy decoding changes nothing exactly when the input is well-formed, so the expected text
    // also gives the expected verdict.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.what;
  }
}

// Long runs of ASCII are checked several bytes at a time: a bad or good
// sequence is judged the same at every offset from the start and across the
// end of such a run, and the valid prefix ends where a bad one begins.
TEST(Utf8, ValidityIsTheSameAtEveryOffsetInLongText) {
  const struct {
    std::string seq;
    bool valid;
  } seqs[] = {{"\xC3\xA9", true},
              {"\xF0\x9F\x98\x80", true},
              {"\x80", false},
              {"\xE2\x80", false},
              {"\xC0\xAF", false},
              {"\xED\xA0\x80", false},
              {"\xF4\x90\x80\x80", false},
              {"\xFF", false}};
  for (const auto& q : seqs) {
    // Offsets 0 to 17 go past two whole eight-byte words, so the sequence starts at each position
    // within a word and also straddles word ends.
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'a') + q.seq + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), q.valid) << before << " " << after;
        // With 9 letters before "\xFF" the prefix is 9: one whole word, one single byte, then the
        // stop.
        EXPECT_EQ(valid_utf8_prefix(text), q.valid ? text.size() : before)
            << before << " " << after;
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(1000, 'x')));
}

TEST(Utf8, DecodesCodePointsWithTheSameReplacement) {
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
  EXPECT_EQ(encode_utf8(decode_utf8("a\xc3\xa9\xf0\x9f\x98\x80")), "a\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(Utf8, DecodesUtf16LittleEndian) {
  // The length is given because the text holds zero bytes, at which a plain literal would end.
  EXPECT_EQ(decode_utf16le(std::string("a\0\x3d\xd8\x00\xde", 6)), U"a\U0001F600");
  // D800 is followed by "b", which is no low surrogate: it becomes U+FFFD alone, "b" is still
  // decoded, and the odd fifth byte is dropped.
  EXPECT_EQ(decode_utf16le(std::string("\x00\xd8"
                                       "b\0"
                                       "c",
                                       5)),
            U"\uFFFDb");
}

}  // namespace
}  // namespace qv
