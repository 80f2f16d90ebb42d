// Tool arguments are read leniently: a value of the wrong type counts as
// absent and the default applies.
#include "mcp/arguments.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Malformed text makes the parser throw, so a mistyped row fails its test and does not pass as
// absent arguments.
json args(const char* text) { return json::parse(text); }

TEST(ToolArguments, LimitOfSearch) {
  // The value decides nothing until its written form fits: 1e1 equals ten but is read as a
  // floating-point number, so the default of 25 applies. Twenty nines exceed the 64-bit range and
  // go the same way, while 500 is a proper integer and is cut to 80.
  struct Case {
    const char* args;
    uint64_t limit;
  } cases[] = {
      {R"({})", 25},
      {R"(null)", 25},
      {R"([1])", 25},
      {R"({"limit":0})", 1},
      {R"({"limit":7})", 7},
      {R"({"limit":80})", 80},
      {R"({"limit":500})", 80},
      {R"({"limit":-3})", 25},
      {R"({"limit":2.5})", 25},
      {R"({"limit":"10"})", 25},
      {R"({"limit":1e1})", 25},
      {R"({"limit":-0})", 25},
      {R"({"limit":99999999999999999999})", 25},
  };
  for (const Case& c : cases) EXPECT_EQ(search_limit(args(c.args)), c.limit) << c.args;
}

TEST(ToolArguments, LinesOfReadLines) {
  // 3.0 counts as absent although it is whole, and the largest 64-bit value comes through
  // unchanged, as neither end has an upper bound.
  struct Case {
    const char* args;
    uint64_t start, end;
  } cases[] = {
      {R"({})", 1, 200},
      {R"({"start":0,"end":0})", 1, 0},
      {R"({"start":150,"end":900})", 150, 900},
      {R"({"start":"5","end":true})", 1, 200},
      {R"({"start":-1,"end":3.0})", 1, 200},
      {R"({"start":18446744073709551615})", 18446744073709551615ull, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_lines_start(args(c.args)), c.start) << c.args;
    EXPECT_EQ(read_lines_end(args(c.args)), c.end) << c.args;
  }
}

TEST(ToolArguments, TextsAndFlags) {
  // Text is passed on untrimmed, as " x " shows. The last row is a bare JSON string, not an
  // object.
  struct Case {
    const char* args;
    std::string path, query, name;
    bool tests;
  } cases[] = {
      {R"({"path":"a.ts","query":" x ","name":"A.get","tests":true})", "a.ts", " x ", "A.get",
       true},
      {R"({"path":3,"query":null,"name":["n"],"tests":"true"})", "", "", "", false},
      {R"({"tests":false})", "", "", "", false},
      {R"({"tests":1})", "", "", "", false},
      {R"("path")", "", "", "", false},
  };
  for (const Case& c : cases) {
    json a = args(c.args);
    EXPECT_EQ(path_arg(a), c.path) << c.args;
    EXPECT_EQ(search_query(a), c.query) << c.args;
    EXPECT_EQ(symbol_name(a), c.name) << c.args;
    EXPECT_EQ(check_tests(a), c.tests) << c.args;
  }
}

}  // namespace
}  // namespace qv
