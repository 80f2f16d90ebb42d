/*
 * Checks that operations and undo entries survive the way through JSON and back, and pins the
 * exact words of the error messages. The round trips start from JSON text rather than from
 * structs, so they also hold the key names in place. Both fault tables compare the full message,
 * so rewording one in the decoder, or reordering its checks so that another fault comes first,
 * needs the row changed here too.
 */
#include "organizer/ops.h"

#include <gtest/gtest.h>

namespace qv::organizer {
namespace {

TEST(OpsJson, ScanShapesRoundTrip) {
  // In these raw strings \n stays two characters until the JSON parser turns it into a line break.
  for (
      const char* text : {
          R"({"type":"create","id":"create-1","path":"README.md","content":"# x\n","reason":"r"})",
          R"({"type":"append","id":"gitignore-2","path":".gitignore","content":"a\n","reason":"r"})",
          R"({"type":"move","id":"move-3","from":"a.png","to":"docs/assets/a.png","reason":"r"})",
          R"({"type":"bin","id":"bin-4","path":"x.log","reason":"r","bytes":12})",
          R"({"type":"untrack","id":"untrack-5","path":".env","reason":"r"})",
      }) {
    json j = json::parse(text);
    auto op = op_from_json(j);
    ASSERT_TRUE(op) << op.error();
    // Comparing with the parsed input catches a field dropped on the way in or out as well as a
    // key that was added.
    EXPECT_EQ(op_to_json(*op), j);
  }
  // `type` may stand anywhere, unknown keys are ignored.
  auto op =
      op_from_json(json::parse(R"({"id":"u","path":"p","extra":1,"reason":"r","type":"untrack"})"));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, OpKind::kUntrack);
}

TEST(OpsJson, Faults) {
  // Some rows hold more than one fault and so fix which one is reported: {"type":7} also lacks an
  // id, yet the tag is judged before any field is read.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"("create")", "invalid type: string \"create\", expected internally tagged enum Op"},
      {R"({"id":"x"})", "missing field `type`"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"type":"delete","id":"x"})",
       "unknown variant `delete`, expected one of `create`, `append`, `move`, `bin`, `untrack`"},
      {R"({"type":"create","id":"x","path":"p","reason":"r"})",
       "missing field `content` in struct variant Op::Create"},
      {R"({"type":"append","id":"x","path":1,"content":"c","reason":"r"})",
       "invalid type: integer `1`, expected a string in struct variant Op::Append"},
      {R"({"type":"move","id":"x","from":"a","reason":"r"})",
       "missing field `to` in struct variant Op::Move"},
      {R"({"type":"bin","id":"x","path":"a","reason":"r","bytes":-1})",
       "invalid type: integer `-1`, expected u64 in struct variant Op::Bin"},
      {R"({"type":"untrack","path":"a","reason":"r"})",
       "missing field `id` in struct variant Op::Untrack"},
  };
  for (const auto& c : cases) {
    auto op = op_from_json(json::parse(c.text));
    ASSERT_FALSE(op) << c.text;
    EXPECT_EQ(op.error(), c.message);
  }
  // An object is refused even when it is empty; there is no reading of it as an empty list.
  EXPECT_EQ(ops_from_json(json::object()).error(), "invalid type: map, expected a sequence");
}

TEST(JournalJson, EntriesRoundTripAndHashesAreRequired) {
  const std::string text = R"([
  {"Delete": "README.md", "sha256": "aa"},
  {"Restore": [".gitignore", "old\n"], "sha256": "bb"},
  {"MoveBack": {"from": "docs/a.md", "to": "a.md"},
   "file": {"dev": 2049, "ino": 77, "size": 5, "mtime": 1700000000123456789, "mode": 33188}},
  {"MoveBack": {"from": "docs/assets/b.png", "to": "b.png"}, "made": ["docs", "docs/assets"]},
  {"FromBin": {"bin": "bin/x.log", "to": "x.log"}},
  {"Retrack": ".env", "index": ["100755 c30dea8a3641ea99b125d04d599d843712292759 0"]},
  {"Retrack": "old.env"}
])";
  auto entries = parse_journal(text);
  ASSERT_TRUE(entries) << entries.error();
  // Must hold before the entries are indexed below, up to position 6.
  ASSERT_EQ(entries->size(), 7u);
  EXPECT_EQ((*entries)[2].file->ino, 77u);
  // An odd number this large fits no double, so this fails if the time ever passes through
  // floating point.
  EXPECT_EQ((*entries)[2].file->mtime_ns, 1700000000123456789);
  // The entry has no "made" key, so the list stays unset rather than becoming an empty one.
  EXPECT_FALSE((*entries)[2].made);
  EXPECT_EQ((*entries)[3].made, (std::vector<std::string>{"docs", "docs/assets"}));
  EXPECT_EQ((*entries)[5].index,
            std::vector<std::string>{"100755 c30dea8a3641ea99b125d04d599d843712292759 0"});
  EXPECT_TRUE((*entries)[6].index.empty());
  auto back = parse_journal(journal_text(*entries));
  ASSERT_TRUE(back) << back.error();
  // The text has now been through the reader and the writer twice. Both sides are compared as
  // parsed values, so indentation plays no part.
  EXPECT_EQ(json::parse(journal_text(*back)), json::parse(text));

  struct Case {
    const char* text;
    const char* message;
  } faults[] = {
      {R"([{"Delete":"a"}])", "missing field `sha256`"},
      {R"([{"FromBin":{"to":"a"}}])", "invalid type: map, expected struct variant Undo::FromBin"},
      {R"([{"MoveBack":"a"}])",
       "invalid type: string \"a\", expected struct variant Undo::MoveBack"},
      {R"([{"Restore":["a"],"sha256":"x"}])",
       "invalid type: sequence, expected tuple variant Undo::Restore"},
      {R"([{"MoveBack":{"from":"a","to":"b"},"file":{"dev":1}}])",
       "invalid type: map, expected struct FileIdentity"},
      {R"([{"Retrack":"a","index":"100644"}])",
       "invalid type: string \"100644\", expected a sequence"},
      {R"([{"Remove":"a"}])",
       "unknown variant `Remove`, expected one of `Delete`, `Restore`, `MoveBack`, `FromBin`, "
       "`Retrack`"},
  };
  // Each fault sits in an array of one entry, which shows that parse_journal() hands on the
  // message of undo_from_json() unchanged.
  for (const auto& c : faults) {
    auto parsed = parse_journal(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

}  // namespace
}  // namespace qv::organizer
