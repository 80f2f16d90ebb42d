#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

struct AsciiCase {
  std::string text;
  std::string ascii;
};

TEST(JsonAsAscii, WritesEveryCharacterPastAsciiAsItsEscape) {
  const AsciiCase cases[] = {
      {R"({"type":"data","data":"ok\n\u001b[0m"})", R"({"type":"data","data":"ok\n\u001b[0m"})"},
      {"\"caf\xC3\xA9\"", R"("caf\u00e9")"},
      {"\"a \xE2\x86\x92 b\"", R"("a \u2192 b")"},
      // Past the basic plane: a surrogate pair, as JSON writes it.
      {"\"\xF0\x9F\x9A\x80!\"", R"("\ud83d\ude80!")"},
      {"[\"\xE4\xB8\xAD\",\"\xC3\xA9\"]", R"(["\u4e2d","\u00e9"])"},
  };
  for (const AsciiCase& c : cases) {
    std::string ascii = json_as_ascii(c.text);
    EXPECT_EQ(ascii, c.ascii) << c.text;
    // The value read back is the one the text held.
    EXPECT_EQ(json::parse(ascii), json::parse(c.text)) << c.text;
  }
}

TEST(JsonAsAscii, IllFormedBytesBecomeReplacementCharacters) {
  const AsciiCase cases[] = {
      {"\"a\xFF"
       "b\"",
       R"("a\ufffdb")"},
      // A lead byte whose sequence breaks off is one replacement.
      {"\"\xE2\x86"
       "x\"",
       R"("\ufffdx")"},
      {"\"\xC3\"", R"("\ufffd")"},
  };
  for (const AsciiCase& c : cases) EXPECT_EQ(json_as_ascii(c.text), c.ascii) << c.text;
}

}  // namespace
}  // namespace qv
