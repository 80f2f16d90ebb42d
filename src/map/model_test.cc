/*
 * Pins down the exact JSON text that project_map_to_json writes, the string escaping underneath
 * it, and the directory names that the walk filters skip. The map tests compare whole strings
 * against hand-written literals, so key order, spacing and empty values all count. The escape
 * tests work on append_json_string directly, with the json library as an independent judge of its
 * output. The skip list tests check the bare name match first, then the two path filters that give
 * different answers for links and plain files.
 */
#include "map/model.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace qv {
namespace {

TEST(MapJson, EmptyMapHasEveryKeyAndNoNull) {
  // Only two fields are set, so the rest of the expected text shows the defaults: empty lists as
  // [], a zero count and false.
  ProjectMap map;
  map.root = "/tmp/empty";
  map.took_ms = 7;
  EXPECT_EQ(project_map_to_json(map),
            R"j({"root":"/tmp/empty","nodes":[],"edges":[],"files":0,"truncated":false,)j"
            R"j("tookMs":7,"changed":[]})j");
}

// Compared as text because parsing both sides would hide a change in key order.
TEST(MapJson, RecordsKeepTheirKeyOrder) {
  ProjectMap map;
  map.root = "/p";
  MapNode file;
  file.id = "src/a.ts";
  file.label = "a.ts";
  file.kind = "file";
  file.module = "src";
  file.lang = "typescript";
  file.status = "risk";
  file.problems = {{"fixme", "FIXME / HACK marker", 3}};
  // Two symbols, so that the comma between them and both values of "exported" are seen.
  file.symbols = {{"Store.load", "method", 4, 9, "static async load(id)", false},
                  {"f", "function", 10, 12, "export function f()", true}};
  file.loc = 12;
  file.tokens = 40;
  file.todos = 1;
  // Sets no lang, problems, symbols or counts: these must still be written, as "", [] and 0, not
  // left out.
  MapNode pkg;
  pkg.id = "pkg:react";
  pkg.label = "react";
  pkg.kind = "package";
  pkg.module = "packages";
  pkg.status = "unknown";
  map.nodes = {file, pkg};
  map.edges = {{"src/a.ts", "pkg:react", "ok", 1, "react"}};
  map.files = 1;
  map.truncated = true;
  // The largest uint64_t: going through a signed type or a double would change its digits.
  map.took_ms = 18446744073709551615ull;
  map.changed = {"gone.ts", "src/a.ts"};
  EXPECT_EQ(
      project_map_to_json(map),
      R"j({"root":"/p","nodes":[)j"
      R"j({"id":"src/a.ts","label":"a.ts","kind":"file","module":"src","lang":"typescript",)j"
      R"j("status":"risk","problems":[{"kind":"fixme","message":"FIXME / HACK marker","line":3}],)j"
      R"j("symbols":[{"name":"Store.load","kind":"method","line":4,"end":9,)j"
      R"j("sig":"static async load(id)","exported":false},)j"
      R"j({"name":"f","kind":"function","line":10,"end":12,"sig":"export function f()",)j"
      R"j("exported":true}],"loc":12,"tokens":40,"todos":1},)j"
      R"j({"id":"pkg:react","label":"react","kind":"package","module":"packages","lang":"",)j"
      R"j("status":"unknown","problems":[],"symbols":[],"loc":0,"tokens":0,"todos":0}],)j"
      R"j("edges":[{"source":"src/a.ts","target":"pkg:react","status":"ok","line":1,"spec":"react"}],)j"
      R"j("files":1,"truncated":true,"tookMs":18446744073709551615,)j"
      R"j("changed":["gone.ts","src/a.ts"]})j");
}

// Both sides are std::string, since an input may hold a NUL byte.
struct EscapeCase {
  std::string in;
  std::string out;  // the JSON literal
};

TEST(MapJson, StringsUseOnlyTheStandardEscapes) {
  // The raw strings need the j delimiter because some expected text contains )" itself. In the
  // control byte case the literal is split so that \x1f does not take the following b as another
  // hex digit, and the length 5 keeps the bytes after the NUL. DEL and valid UTF-8 pass through
  // unescaped, while the invalid byte FF becomes U+FFFD and the tab after it is still escaped.
  const EscapeCase cases[] = {
      {"C:\\work", R"j("C:\\work")j"},
      {"say \"hi\"", R"j("say \"hi\"")j"},
      {"fn f(a,\tb)", R"j("fn f(a,\tb)")j"},
      {"\b\f\n\r", R"j("\b\f\n\r")j"},
      {std::string("a\x1f"
                   "b\x00"
                   "c",
                   5),
       R"j("a\u001fb\u0000c")j"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9/x\xE2\x80\xA6", "\"caf\xC3\xA9/x\xE2\x80\xA6\""},
      {"bad\xFF\tend", "\"bad\xEF\xBF\xBD\\tend\""},
      {"", R"j("")j"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Whatever the input, the output is JSON that reads back.
    EXPECT_TRUE(json::accept(out)) << out;
  }
  // The root goes through the same escaping: a bare \w would not be valid JSON.
  ProjectMap map;
  map.root = "C:\\work";
  EXPECT_EQ(json::parse(project_map_to_json(map))["root"], "C:\\work");
}

// Long text is scanned a word at a time: a byte that needs its escape is
// found wherever it lies in the word, and beside non-ASCII bytes.
TEST(MapJson, EscapesAtEveryPlaceOfLongText) {
  // The NUL is built by count, since a "\0" literal would convert to an empty string.
  const std::string specials[] = {"\"", "\\", "\n", "\t", std::string(1, '\0'), "\x1f", "\x01"};
  // The first filler is 24 ASCII bytes, three 8-byte words. The second mixes characters of two,
  // three and four bytes with the direct neighbours of the escaped bytes: space and ! and # around
  // the quote, [ and ] around the backslash.
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwx",
                                 "\xC3\xA9\xE2\x80\xA6 \x7f !#[]~ \xF0\x9F\x98\x80xyz"};
  for (const std::string& filler : fillers)
    for (const std::string& special : specials)
      for (size_t at = 0; at <= filler.size(); ++at) {
        // Continuation bytes have the form 10xxxxxx; inserting before one would split a character
        // and make the input invalid UTF-8. At the very end there is no byte to test, and the
        // special is appended.
        if (at < filler.size() && (static_cast<unsigned char>(filler[at]) & 0xC0) == 0x80)
          continue;  // inside a character
        std::string in = filler;
        in.insert(at, special);
        std::string out;
        append_json_string(out, in);
        EXPECT_EQ(out, json(in).dump()) << at;
      }
}

TEST(SkipList, MatchesTheFixedNamesExactly) {
  for (const char* name :
       {"out",          "env",           ".git",         "dist",        "venv",
        ".tox",         "build",         ".next",        ".nuxt",       ".venv",
        ".idea",        "target",        ".turbo",       ".cache",      "vendor",
        ".vscode",      "coverage",      ".svelte-kit",  "__pycache__", ".mypy_cache",
        "node_modules", ".pytest_cache", "site-packages"}) {
    EXPECT_TRUE(is_skipped_dir_name(name)) << name;
  }
  // Near misses: other case, a letter more or less, a shared prefix, the empty name and a trailing
  // slash.
  for (const char* name : {"Build", "NODE_MODULES", "builds", "buil", "", "src", ".github",
                           "vendors", "node_modules/"}) {
    EXPECT_FALSE(is_skipped_dir_name(name)) << name;
  }
}

TEST(SkipList, WalkFilters) {
  // One path put to both filters; true means the entry is kept.
  struct Case {
    const char* path;
    bool is_dir;
    bool is_symlink;
    bool keep_dirs;     // skip_listed_dirs
    bool keep_entries;  // skip_listed_entries
  };
  // The last path component decides, with or without a directory before it. skip_listed_entries
  // sees only the path, so it also drops a link or a file with a listed name, which
  // skip_listed_dirs keeps.
  const Case cases[] = {
      {"/p/src/build", true, false, false, false},
      {"/p/a/b/node_modules", true, false, false, false},
      {"/p/.venv", true, false, false, false},
      {"/p/Build", true, false, true, true},
      {"/p/vendor", true, true, true, false},  // a link is kept, never followed by the walk
      {"/p/out", false, false, true, false},   // a file with a skipped name
      {"/p/src", true, false, true, true},
      {"/p/src/", true, false, true, true},
      {"dist", true, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skip_listed_dirs(c.path, c.is_dir, c.is_symlink), c.keep_dirs) << c.path;
    EXPECT_EQ(skip_listed_entries(c.path), c.keep_entries) << c.path;
  }
}

}  // namespace
}  // namespace qv
