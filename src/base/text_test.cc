/*
 * Pins down the edges of the text helpers with literal inputs: which characters count as white
 * space, which pieces a split keeps, and which strings are accepted as whole numbers.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
  // C2 A0 is U+00A0 and E3 80 80 is U+3000; both go with the ASCII blanks around them, while
  // spaces inside the text stay.
  EXPECT_EQ(trim_unicode("\xc2\xa0\t Intel(R) Core \xe3\x80\x80\n"), "Intel(R) Core");
  EXPECT_EQ(trim_unicode(" \xe2\x80\x83 "), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
  // Ill-formed bytes are not white space, and are kept as they are.
  EXPECT_EQ(trim_unicode(" \xff x\xe2\x82 "), "\xff x\xe2\x82");
}

TEST(Text, TrimsAsciiAndSplits) {
  EXPECT_EQ(trim_ascii(" \t\r\n\f\va b\v "), "a b");
  EXPECT_EQ(trim_ascii("\xc2\xa0"
                       "a"),
            "\xc2\xa0"
            "a");
  // Leading, doubled and trailing separators give empty pieces, which are dropped.
  EXPECT_EQ(split_nonempty("::a::b:", ':'), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(split_nonempty("", ':').empty());
}

TEST(Text, SplitsLines) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  // A final line feed closes its line and starts no new one, so "a\n" is one line and "\n" is one
  // empty line.
  EXPECT_EQ(split_lines("a\n"), (Lines{"a"}));
  EXPECT_EQ(split_lines("\n"), (Lines{""}));
  EXPECT_TRUE(split_lines("").empty());
  // Only a carriage return before a line feed ends a line's text.
  EXPECT_EQ(split_lines("a\rb\r"), (Lines{"a\rb\r"}));
}

TEST(Text, ParsesWholeUnsignedNumbers) {
  const struct {
    std::string_view text;
    std::optional<uint64_t> u32, u64;
  } cases[] = {
      {"0", 0, 0},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", std::nullopt, 4294967296u},  // past 32 bits
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {" 12", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<uint32_t> u32 = parse_u32(c.text);
    // The 32-bit result is widened so that both parsers compare with the same expected type; no
    // value stays no value.
    EXPECT_EQ(u32 ? std::optional<uint64_t>(*u32) : std::nullopt, c.u32) << c.text;
    EXPECT_EQ(parse_u64(c.text), c.u64) << c.text;
  }
}

}  // namespace
}  // namespace qv
