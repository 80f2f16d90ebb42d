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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.what;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.what;
  }
}

}  // namespace
}  // namespace qv
