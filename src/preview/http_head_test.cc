/*
 * Checks header lookup, head rebuilding, start line splitting and number parsing on literal heads.
 * The functions keep no state, so the tests are independent; the lookup and rebuild tests share
 * one sample head.
 */
#include "preview/http_head.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::literals;

// The last line has no line end, as in a head cut off before its closing empty line. It also holds
// a space before a colon, a name repeated in another case and a line without a colon.
constexpr std::string_view kHead =
    "GET /a HTTP/1.1\r\n"
    "Host: 127.0.0.1:4000\r\n"
    "ORIGIN :  http://127.0.0.1:4000 \r\n"
    "X-Dup: one\r\n"
    "no colon here\r\n"
    "x-dup: two";

TEST(HttpHead, HeaderValuesIgnoreTheNamesCaseAndTrimTheValue) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"origin", "http://127.0.0.1:4000"},
      {"x-dup", "one"},
      {"host", "127.0.0.1:4000"},
      {"no colon here", std::nullopt},
      {"missing", std::nullopt},
      // The start line is never a header line.
      {"GET /a HTTP/1.1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(header_value(kHead, c.name), c.value) << c.name;
  EXPECT_EQ(header_values(kHead, "X-DUP"), (std::vector<std::string>{"one", "two"}));
}

TEST(HttpHead, RebuildDropsNamedLinesKeepsOthersVerbatimAndAddsAtTheEnd) {
  // An added line does not replace one of the same name: Host is not in the drop list, so both
  // Host lines come out.
  EXPECT_EQ(rebuild_head(kHead, {"origin", "x-dup"}, {{"Host", "localhost:5173"}}),
            "GET /a HTTP/1.1\r\n"
            "Host: 127.0.0.1:4000\r\n"
            "no colon here\r\n"
            "Host: localhost:5173\r\n\r\n");
  // A line without a colon goes only when the whole trimmed line is a name
  // to drop.
  EXPECT_EQ(rebuild_head("HTTP/1.1 200 OK\n  odd line \nodd", {"odd line"}, {}),
            "HTTP/1.1 200 OK\r\nodd\r\n\r\n");
  // The first CR LF ends the empty start line, the second is the closing empty line.
  EXPECT_EQ(rebuild_head("", {}, {}), "\r\n\r\n");
}

TEST(HttpHead, StartLineTokens) {
  EXPECT_EQ(request_target("GET   /x?y=1 HTTP/1.1\r\nHost: a"), "/x?y=1");
  EXPECT_EQ(request_target("GET"), "/");
  EXPECT_EQ(request_target("HTTP/1.1 304 Not Modified"), "304");
  EXPECT_EQ(start_token("GET / HTTP/1.1\r\nHost: a", 2), "HTTP/1.1");
  EXPECT_EQ(start_token("GET / HTTP/1.1\r\nHost: a", 3), "");
  EXPECT_EQ(start_token("\tGET\t/", 0), "GET");
}

TEST(HttpHead, NumbersAreDigitsWithAnOptionalPlusWithin64Bits) {
  // The same text is read in both bases: "120" is 120 or 288. The largest 64-bit decimal has 20
  // digits, too many for hexadecimal, where 16 digits fill 64 bits.
  struct Case {
    const char* text;
    std::optional<uint64_t> decimal, hex;
  } cases[] = {
      {"120", 120, 0x120},
      {"+7", 7, 7},
      {"ff", std::nullopt, 255},
      {"FF", std::nullopt, 255},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_decimal(c.text), c.decimal) << c.text;
    EXPECT_EQ(parse_hex(c.text), c.hex) << c.text;
  }
}

}  // namespace
}  // namespace qv
