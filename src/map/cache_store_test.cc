#include "map/cache_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/appdata.h"
#include "envpath/envpath.h"
#include "map/map_fixture.h"
#include "tests_common.h"

namespace qv {
namespace {

void write_project(const TempDir& d) {
  d.write("src/main.ts",
          "import { util } from \"./util\";\n"
          "// FIXME: tidy\n"
          "// TODO: more\n"
          "export class Store {\n  get() { return util; }\n}\n");
  d.write("src/util.ts", "export const util = 1;\n");
  d.write("app/models.py",
          "from .base import Model, Field\ntry:\n    from ._fast import speed\n"
          "except ImportError:\n    speed = None\n\nclass User(Model):\n    pass\n"
          "sys.meta_path.append(Finder())\n");
  d.write("crate/src/lib.rs",
          "mod outer {\n    #[path = \"x.rs\"]\n    mod inner;\n}\npub fn f() {}\n");
  d.write("broken.js", "export function (\n");
}

// A cache filled by a real build of a small project in every language.
ParseCache built_cache(const TempDir& d) {
  ParseCache cache;
  build_project_map(d.path(), 1000, cache);
  return cache;
}

void expect_same(const ParseCache& a, const ParseCache& b) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [id, e] : a) {
    auto it = b.find(id);
    ASSERT_NE(it, b.end()) << id;
    EXPECT_EQ(it->second.parsed, e.parsed) << id;
    EXPECT_EQ(it->second.modified_ns, e.modified_ns) << id;
    EXPECT_EQ(it->second.size, e.size) << id;
    EXPECT_EQ(it->second.inode, e.inode) << id;
    EXPECT_EQ(it->second.changed_ns, e.changed_ns) << id;
    EXPECT_EQ(it->second.language, e.language) << id;
  }
}

// Bytes of the cache with their closing checksum made right again, as a
// writer of another version or a forger would leave them.
std::string with_checksum(std::string bytes) {
  bytes.resize(bytes.size() - 4);
  uint32_t crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  bytes.append(reinterpret_cast<const char*>(&crc), 4);
  return bytes;
}

void replace_once(std::string& bytes, std::string_view from, std::string_view to) {
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  ASSERT_EQ(from.size(), to.size());
  bytes.replace(at, from.size(), to);
}

TEST(ParseCacheBytes, RoundTripKeepsEveryField) {
  TempDir d;
  write_project(d);
  ParseCache cache = built_cache(d);
  ASSERT_EQ(cache.size(), 5u);
  const ParsedFile& main = cache.at("src/main.ts").parsed;
  ASSERT_FALSE(main.symbols.empty());
  ASSERT_FALSE(main.fixme_lines.empty());
  ASSERT_TRUE(cache.at("broken.js").parsed.has_syntax_errors);
  ASSERT_TRUE(cache.at("app/models.py").parsed.python_import_hook);
  ASSERT_FALSE(cache.at("crate/src/lib.rs").parsed.imports.at(0).rust_path.empty());

  auto decoded = decode_parse_cache(encode_parse_cache("/p", cache), "/p");
  ASSERT_TRUE(decoded.has_value());
  expect_same(cache, *decoded);
  EXPECT_TRUE(decode_parse_cache(encode_parse_cache("/p", {}), "/p")->empty());
}

TEST(ParseCacheBytes, ALargeCacheIsCheckedWhole) {
  // Some MiB of entries, checked and read in pieces: every piece counts.
  TempDir d;
  write_project(d);
  ParseCache one = built_cache(d);
  ParseCache many;
  for (int k = 0; k < 4000; ++k)
    for (const auto& [id, e] : one) many.emplace(std::to_string(k) + "/" + id, e);
  std::string bytes = encode_parse_cache("/p", many);
  ASSERT_GT(bytes.size(), size_t{3} << 20);
  auto decoded = decode_parse_cache(bytes, "/p");
  ASSERT_TRUE(decoded.has_value());
  expect_same(many, *decoded);
  for (size_t at : {size_t{1} << 20, (size_t{5} << 19) + 7, bytes.size() - 5}) {
    std::string flipped = bytes;
    flipped[at] ^= 0x01;
    EXPECT_FALSE(decode_parse_cache(flipped, "/p").has_value()) << at;
  }
}

TEST(ParseCacheBytes, AnIdRepeatedFarFromItsFirstIsRefused) {
  // Entries are read in pieces side by side; a repeat is found whichever
  // pieces hold the two.
  TempDir d;
  write_project(d);
  const ParseCache one = built_cache(d);
  ParseCache many;
  for (int k = 0; k < 2000; ++k) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%05d/", k);
    for (const auto& [id, e] : one) many.emplace(prefix + id, e);
  }
  const std::string bytes = encode_parse_cache("/p", many);
  ASSERT_TRUE(decode_parse_cache(bytes, "/p").has_value());
  size_t first = std::string::npos, last = 0;
  for (const auto& [id, e] : many) {
    if (!id.ends_with("/src/util.ts")) continue;
    const size_t at = bytes.find(id);
    first = std::min(first, at);
    last = std::max(last, at);
  }
  ASSERT_GT(last - first, bytes.size() / 2);
  std::string repeated = bytes;
  repeated.replace(last, 5, bytes.substr(first, 5));
  repeated = with_checksum(repeated);
  EXPECT_FALSE(decode_parse_cache(repeated, "/p").has_value());
  auto kept = std::make_shared<const std::string>(repeated);
  EXPECT_FALSE(decode_parse_cache(*kept, "/p", kept).has_value());
}

TEST(ParseCacheBytes, AnythingButAWholeCacheOfThisProjectIsRefused) {
  TempDir d;
  write_project(d);
  const std::string good = encode_parse_cache("/p", built_cache(d));
  ASSERT_TRUE(decode_parse_cache(good, "/p").has_value());

  std::vector<std::pair<std::string, std::string>> cases;  // what, bytes
  cases.emplace_back("empty", "");
  for (size_t cut : {size_t{3}, size_t{12}, good.size() / 2, good.size() - 1})
    cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  cases.emplace_back("one more byte", good + "x");
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x20;
  cases.emplace_back("a flipped byte", flipped);

  // Well-formed and checksummed, but not what this version writes or reads.
  std::string other_format = good;
  uint32_t format = kParseCacheFormat + 1;
  std::memcpy(other_format.data() + 8, &format, 4);
  cases.emplace_back("another format", with_checksum(other_format));
  std::string other_version = good;
  replace_once(other_version, kVersion, std::string(kVersion.size(), '9'));
  cases.emplace_back("another version", with_checksum(other_version));
  std::string odd_kind = good;
  replace_once(odd_kind, "class", "clasz");
  cases.emplace_back("an unknown symbol kind", with_checksum(odd_kind));
  std::string twice = good;
  replace_once(twice, "src/util.ts", "src/main.ts");
  cases.emplace_back("one id twice", with_checksum(twice));

  // The table of where each entry ends, made wrong.
  const size_t ends_at = 8 + 4 + 4 + kVersion.size() + 4 + 2 + 8;
  auto with_end = [&](size_t k, auto change) {
    std::string bytes = good;
    uint64_t end = 0;
    std::memcpy(&end, bytes.data() + ends_at + 8 * k, 8);
    end = change(end);
    std::memcpy(bytes.data() + ends_at + 8 * k, &end, 8);
    return with_checksum(bytes);
  };
  cases.emplace_back("an end past the bytes",
                     with_end(0, [&](uint64_t) { return uint64_t{good.size()}; }));
  cases.emplace_back("an end before the one above",
                     with_end(1, [](uint64_t) { return uint64_t{1}; }));
  cases.emplace_back("an entry cut short", with_end(0, [](uint64_t e) { return e - 1; }));
  cases.emplace_back("an entry running on", with_end(0, [](uint64_t e) { return e + 1; }));
  cases.emplace_back("a last end short of the bytes",
                     with_end(4, [](uint64_t e) { return e - 1; }));

  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(decode_parse_cache(bytes, "/p").has_value()) << what;
    // Symbols left in the bytes are checked all the same.
    auto kept = std::make_shared<const std::string>(bytes);
    EXPECT_FALSE(decode_parse_cache(*kept, "/p", kept).has_value()) << what << ", kept";
  }
  EXPECT_FALSE(decode_parse_cache(good, "/q").has_value()) << "another project";
}

TEST(ParseCacheBytes, ImportsAndSymbolsLeftInTheBytesReadAsCopiedOnesAndWriteTheSameBytes) {
  TempDir d;
  write_project(d);
  ParseCache cache = built_cache(d);
  auto bytes = std::make_shared<const std::string>(encode_parse_cache("/p", cache));
  auto kept = decode_parse_cache(*bytes, "/p", bytes);
  ASSERT_TRUE(kept.has_value());
  const ParsedFile& main = kept->at("src/main.ts").parsed;
  EXPECT_TRUE(main.symbols.empty());
  EXPECT_EQ(parsed_symbols(main), cache.at("src/main.ts").parsed.symbols);
  // Every import field, a Python from-import's names, a guarded import and
  // a Rust module's folders and #[path] among them, read back from where it
  // lies.
  for (const char* id : {"src/main.ts", "app/models.py", "crate/src/lib.rs"}) {
    const ParsedFile& stored = kept->at(id).parsed;
    const std::vector<ParsedImport>& parsed = cache.at(id).parsed.imports;
    ASSERT_FALSE(parsed.empty()) << id;
    EXPECT_TRUE(stored.imports.empty()) << id;
    EXPECT_EQ(parsed_imports(stored), parsed) << id;
  }
  EXPECT_EQ(cache.at("app/models.py").parsed.imports.at(0).names,
            (std::vector<std::string>{"Model", "Field"}));
  EXPECT_TRUE(cache.at("app/models.py").parsed.imports.at(1).optional);
  EXPECT_EQ(cache.at("crate/src/lib.rs").parsed.imports.at(0).names,
            std::vector<std::string>{"outer"});
  expect_same(cache, *kept);
  EXPECT_EQ(encode_parse_cache("/p", *kept),
            encode_parse_cache("/p", *decode_parse_cache(*bytes, "/p")));

  // The map of a build from them is the map of the files.
  ProjectMap cold = build_project_map(d.path(), 1000, cache);
  ProjectMap warm = build_project_map(d.path(), 1000, *kept);
  EXPECT_TRUE(warm.changed.empty());
  warm.took_ms = cold.took_ms;
  EXPECT_EQ(warm, cold);
}

TEST(NodeSymbols, StoredAndCopiedSymbolsShowTheSameRepeatsOnce) {
  const MapSymbol f{"f", "function", 1, 2, "function f()", true};
  const MapSymbol f_again{"f", "function", 1, 9, "function f() {}", false};
  const MapSymbol g{"g", "const", 1, 1, "const g = \"\u00e9\"", false};
  const MapSymbol long_name{"a_name_longer_than_any_short_string", "method", 4, 7, "m()", true};
  struct C {
    std::vector<MapSymbol> parsed;
    std::vector<MapSymbol> shown;  // a repeat of the name and line just before is dropped
  } cases[] = {
      {{}, {}},
      {{f}, {f}},
      {{f, f_again, g}, {f, g}},
      {{f, g, f_again}, {f, g, f_again}},
      {{long_name, long_name, f}, {long_name, f}},
  };
  for (const C& c : cases) {
    ParseCache cache;
    cache["a.ts"].parsed.symbols = c.parsed;
    auto bytes = std::make_shared<const std::string>(encode_parse_cache("/p", cache));
    auto kept = decode_parse_cache(*bytes, "/p", bytes);
    ASSERT_TRUE(kept.has_value());
    const NodeSymbols copied = node_symbols(cache.at("a.ts").parsed);
    const NodeSymbols stored = node_symbols(kept->at("a.ts").parsed);
    const NodeSymbols expected = c.shown;
    EXPECT_EQ(copied, expected) << c.parsed.size();
    EXPECT_EQ(stored, expected) << c.parsed.size();
    ASSERT_EQ(stored.size(), c.shown.size());
    size_t i = 0;
    for (const SymbolRef s : stored) {
      const MapSymbol& e = c.shown[i++];
      EXPECT_EQ(s, (SymbolRef{e.name, e.kind, e.line, e.end, e.sig, e.exported}));
    }
  }
}

TEST(ParseCacheStore, PrivateFileInAPrivateFolder) {
  TempDir data;
  TempDir d;
  write_project(d);
  ParseCacheStore store(data.path() / "map-cache" / "p.bin", d.path().string());
  EXPECT_TRUE(store.load().empty());
  ParseCache cache = built_cache(d);
  ASSERT_TRUE(store.save(cache).ok());
  EXPECT_EQ(mode_of(store.file()), 0600u);
  EXPECT_EQ(mode_of(store.file().parent_path()), 0700u);
  expect_same(cache, store.load());

  // A folder left open to others is closed again.
  ::chmod(store.file().parent_path().c_str(), 0755);
  ASSERT_TRUE(store.save(cache).ok());
  EXPECT_EQ(mode_of(store.file().parent_path()), 0700u);

  // A damaged file counts as none, and the next save replaces it.
  d.write("junk", "");
  std::filesystem::copy_file(d.path() / "junk", store.file(),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(store.load().empty());
  ASSERT_TRUE(store.save(cache).ok());
  expect_same(cache, store.load());
}

// A run killed while it wrote the cache aside leaves that copy behind (as
// large as the cache); the next save removes it, and keeps a copy that a
// running process is writing.
TEST(ParseCacheStore, ACopyLeftHalfWrittenByAnEndedRunIsRemoved) {
  TempDir data;
  TempDir d;
  write_project(d);
  ParseCacheStore store(data.path() / "p.bin", d.path().string());
  // A process that has ended: a child reaped at once.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string left = "p.bin." + std::to_string(ended) + "-42.tmp";
  const std::string running = "p.bin." + std::to_string(::getpid()) + "-7.tmp";
  data.write(left, "half a cache");
  data.write(running, "being written");
  ASSERT_TRUE(store.save(built_cache(d)).ok());
  EXPECT_FALSE(std::filesystem::exists(data.path() / left));
  EXPECT_TRUE(std::filesystem::exists(data.path() / running));
}

TEST(ParseCacheStore, EntriesOutliveTheirLoadAndTheStoredFilesReplacement) {
  TempDir data;
  TempDir d;
  write_project(d);
  ParseCache cache = built_cache(d);
  ParseCacheStore store(data.path() / "map-cache" / "p.bin", d.path().string());
  ASSERT_TRUE(store.save(cache).ok());
  ParseCacheEntry main;
  {
    ParseCache loaded = store.load();
    main = loaded.at("src/main.ts");
  }
  // Still in the stored file's bytes.
  ASSERT_TRUE(main.parsed.symbols.empty());
  ASSERT_TRUE(main.parsed.imports.empty());
  // The stored file replaced by another cache while entries of the first
  // are alive: they read as they were.
  ParseCache other = cache;
  other.at("src/main.ts").parsed.symbols.at(0).name = "Other";
  other.at("src/main.ts").parsed.imports.at(0).spec = "./other";
  ASSERT_TRUE(store.save(other).ok());
  EXPECT_EQ(main.parsed, cache.at("src/main.ts").parsed);
  EXPECT_EQ(store.load().at("src/main.ts").parsed, other.at("src/main.ts").parsed);
}

TEST(ParseCacheStore, AMapsSymbolsOutliveItsCacheAndTheStoredFilesReplacement) {
  TempDir data;
  TempDir d;
  write_project(d);
  ParseCacheStore store(data.path() / "map-cache" / "p.bin", d.path().string());
  ParseCache cache = built_cache(d);
  ASSERT_TRUE(store.save(cache).ok());
  ProjectMap cold = build_project_map(d.path(), 1000, cache);
  ProjectMap warm;
  {
    ParseCache loaded = store.load();
    warm = build_project_map(d.path(), 1000, loaded);
  }
  // Its nodes read their symbols from the stored bytes, which stay as they
  // were after the cache is gone and the file is replaced.
  ParseCache other = cache;
  other.at("src/main.ts").parsed.symbols.at(0).name = "Other";
  ASSERT_TRUE(store.save(other).ok());
  warm.took_ms = cold.took_ms;
  EXPECT_EQ(warm, cold);
  EXPECT_EQ(project_map_to_json(warm), project_map_to_json(cold));
}

TEST(ParseCacheStore, LinksAreNeitherReadNorWrittenThrough) {
  TempDir data;
  TempDir d;
  write_project(d);
  ParseCache cache = built_cache(d);
  // A good cache reached through a link is not read.
  ParseCacheStore real(data.path() / "real" / "p.bin", d.path().string());
  ASSERT_TRUE(real.save(cache).ok());
  std::filesystem::create_directories(data.path() / "linked");
  std::filesystem::create_symlink(real.file(), data.path() / "linked" / "p.bin");
  EXPECT_TRUE(ParseCacheStore(data.path() / "linked" / "p.bin", d.path().string()).load().empty());

  // A folder that is a link is refused.
  std::filesystem::create_directories(data.path() / "elsewhere");
  std::filesystem::create_directory_symlink(data.path() / "elsewhere", data.path() / "via");
  ParseCacheStore via(data.path() / "via" / "p.bin", d.path().string());
  EXPECT_FALSE(via.save(cache).ok());
  EXPECT_TRUE(std::filesystem::is_empty(data.path() / "elsewhere"));
}

TEST(ProjectParseCache, ANewRunStartsFromTheStoredParses) {
  TempDir data;
  TempDir d;
  write_project(d);
  ParseCacheStore store(data.path() / "p.bin", d.path().string());
  ProjectParseCache first(store);
  ProjectMap cold = first.build(d.path(), 1000);
  EXPECT_TRUE(first.unsaved());
  ASSERT_TRUE(first.save().ok());
  EXPECT_FALSE(first.unsaved());

  // What the store holds is used as long as the file's size, time and inode
  // match: a stored parse that differs from the file shows in the map.
  ParseCache planted = store.load();
  ParsedFile& util = planted.at("src/util.ts").parsed;
  util.symbols = parsed_symbols(util);
  util.symbols.at(0).name = "planted";
  ASSERT_TRUE(store.save(planted).ok());
  ProjectParseCache second(store);
  ProjectMap warm = second.build(d.path(), 1000);
  EXPECT_TRUE(warm.changed.empty());
  EXPECT_FALSE(second.unsaved());
  auto util_symbol = [](const ProjectMap& m) {
    for (const MapNode& n : m.nodes)
      if (n.id == "src/util.ts" && !n.symbols.empty()) return std::string(n.symbols[0].name);
    return std::string();
  };
  EXPECT_EQ(util_symbol(warm), "planted");
  warm.took_ms = cold.took_ms;
  for (MapNode& n : warm.nodes) {
    if (n.id != "src/util.ts") continue;
    std::vector<MapSymbol> fixed;
    for (const SymbolRef s : n.symbols)
      fixed.push_back({std::string(s.name), std::string(s.kind), s.line, s.end, std::string(s.sig),
                       s.exported});
    fixed.at(0).name = "util";
    n.symbols = std::move(fixed);
  }
  EXPECT_EQ(warm, cold);

  // The same file replaced by another of the same size and time: a new
  // inode, so it is parsed again.
  struct stat before {};
  ASSERT_EQ(::stat((d.path() / "src/util.ts").c_str(), &before), 0);
  d.write("src/util.tmp", "export const slot = 1;\n");
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d.path() / "src/util.tmp").c_str(), times, 0), 0);
  std::filesystem::rename(d.path() / "src/util.tmp", d.path() / "src/util.ts");
  ProjectParseCache third(store);
  ProjectMap swapped = third.build(d.path(), 1000);
  EXPECT_EQ(swapped.changed, std::vector<std::string>{"src/util.ts"});
  EXPECT_EQ(util_symbol(swapped), "slot");
  EXPECT_TRUE(third.unsaved());
}

// A file rewritten in place with the same size, its modification time then
// put back (cp -p over it, touch -r, tar x, rsync -a): the inode stays, so
// only the status-change time tells. Each way a map is made again must
// parse it afresh: a full build with the same cache, an update naming it,
// and a new run from the stored cache.
TEST(ProjectParseCache, AFileRewrittenWithItsTimePutBackIsParsedAgain) {
  const std::vector<std::string> ways = {"full build", "update", "new run"};
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    TempDir data;
    TempDir d;
    write_project(d);
    ParseCacheStore store(data.path() / "p.bin", d.path().string());
    ProjectParseCache cache(store);
    ProjectMap before = cache.build(d.path(), 1000);
    ASSERT_TRUE(cache.save().ok());

    const std::filesystem::path util = d.path() / "src/util.ts";
    struct stat was {};
    ASSERT_EQ(::stat(util.c_str(), &was), 0);
    // The status-change time has a coarse clock: let it move on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.write("src/util.ts", "export const slot = 1;\n");
    struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, util.c_str(), times, 0), 0);
    struct stat now {};
    ASSERT_EQ(::stat(util.c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, was.st_ino);
    ASSERT_EQ(now.st_size, was.st_size);

    ProjectMap after;
    if (way == "full build") {
      after = cache.build(d.path(), 1000);
    } else if (way == "update") {
      after = cache.update(d.path(), 1000, {util}, nullptr, &before);
    } else {
      ProjectParseCache next(store);
      after = next.build(d.path(), 1000);
    }
    EXPECT_EQ(after.changed, std::vector<std::string>{"src/util.ts"});
    auto node = std::find_if(after.nodes.begin(), after.nodes.end(),
                             [](const MapNode& n) { return n.id == "src/util.ts"; });
    ASSERT_NE(node, after.nodes.end());
    ASSERT_FALSE(node->symbols.empty());
    EXPECT_EQ(std::string(node->symbols[0].name), "slot");
  }
}

// Moved after its build, the cache still follows changes where they are:
// a file no change names is not walked to.
TEST(ProjectParseCache, AMovedCacheUpdatesOnlyWhatChanged) {
  TempDir d;
  write_project(d);
  ProjectParseCache built;
  ProjectMap before = built.build(d.path(), 1000);
  ProjectParseCache cache = std::move(built);
  d.write("src/util.ts", "export const changed = 1;\n");
  d.write("src/unnamed.ts", "export const u = 1;\n");
  ProjectMap after = cache.update(d.path(), 1000, {d.path() / "src/util.ts"}, nullptr, &before);
  EXPECT_EQ(after.changed, std::vector<std::string>{"src/util.ts"});
  EXPECT_FALSE(std::any_of(after.nodes.begin(), after.nodes.end(),
                           [](const MapNode& n) { return n.id == "src/unnamed.ts"; }));
}

TEST(ProjectParseCache, AStoredCopyReadAheadIsWhatTheFirstBuildStartsFrom) {
  TempDir data;
  TempDir d;
  write_project(d);
  ParseCacheStore store(data.path() / "p.bin", d.path().string());
  ParseCache planted = built_cache(d);
  ParsedFile& util = planted.at("src/util.ts").parsed;
  util.symbols.at(0).name = "planted";
  ASSERT_TRUE(store.save(planted).ok());
  auto symbol_in = [](const std::string& text) {
    return text.find("\"name\":\"planted\"") != std::string::npos;
  };

  for (const bool as_json : {false, true}) {
    ProjectParseCache cache(store);
    cache.start_loading();
    cache.start_loading();  // a second call changes nothing
    std::string text;
    if (as_json) {
      cache.build_json(d.path(), 1000, text);
    } else {
      ProjectMap map = cache.build(d.path(), 1000);
      EXPECT_TRUE(map.changed.empty());
      text = project_map_to_json(map);
    }
    EXPECT_TRUE(symbol_in(text)) << as_json;
    EXPECT_FALSE(cache.unsaved()) << as_json;
    EXPECT_EQ(cache.entries().size(), planted.size()) << as_json;
    // Once read, the copy is not read again.
    ASSERT_TRUE(store.save(ParseCache{}).ok());
    cache.start_loading();
    cache.build_json(d.path(), 1000, text);
    EXPECT_TRUE(symbol_in(text)) << as_json;
    ASSERT_TRUE(store.save(planted).ok());
  }
}

TEST(ProjectParseCache, AStartAsksGitOnlyWhenTheIndexHasChanged) {
  const auto real_git = resolve_command("git");
  ASSERT_TRUE(real_git);
  TempDir bin, home, data, d;
  // Every git the build runs is noted before the real one runs.
  const auto log = bin.path() / "runs.log";
  const auto fake = bin.write("git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec '" +
                                         real_git->string() + "' \"$@\"\n");
  ::chmod(fake.c_str(), 0755);
  auto git = [&](const std::string& args) {
    std::string cmd = "cd '" + d.path().string() + "' && HOME='" + home.path().string() +
                      "' XDG_CONFIG_HOME='" + home.path().string() + "' GIT_CONFIG_NOSYSTEM=1 '" +
                      real_git->string() + "' " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << args;
  };
  d.write("src/main.ts", "export const a = 1;\n");
  d.write("src/gen.ts", "export const g = 1;\n");
  d.write("vendor/lib/y.ts", "export const y = 1;\n");
  d.write(".gitignore", "gen.ts\n");
  git("init -q .");
  git("add src/main.ts vendor/lib/y.ts .gitignore");
  git("add -f src/gen.ts");
  ScopedEnv env;
  env.set("PATH", bin.path().string());
  auto listings = [&] {
    std::ifstream in(log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(" ls-files -z") != std::string::npos;
    return n;
  };
  ParseCacheStore store(data.path() / "p.bin", d.path().string());
  // Files git tracks where the walk passes over (an ignored file, a
  // skip-listed folder) are mapped from a start's list as from git's own.
  const std::vector<std::string> tracked = {"src/gen.ts", "src/main.ts", "vendor/lib/y.ts"};

  ProjectParseCache first(store);
  EXPECT_EQ(node_ids(first.build(d.path(), 1000)), tracked);
  EXPECT_EQ(listings(), 1);
  ASSERT_TRUE(first.save().ok());

  // The index as the stored list saw it: git is not asked.
  for (const bool as_json : {false, true}) {
    ProjectParseCache again(store);
    if (as_json) {
      std::string text;
      again.build_json(d.path(), 1000, text);
      EXPECT_NE(text.find("\"id\":\"src/gen.ts\""), std::string::npos);
      EXPECT_NE(text.find("\"id\":\"vendor/lib/y.ts\""), std::string::npos);
    } else {
      EXPECT_EQ(node_ids(again.build(d.path(), 1000)), tracked);
    }
    EXPECT_FALSE(again.unsaved());
    EXPECT_EQ(listings(), 1) << as_json;
  }

  // A new index: git is asked again, and its list is kept for the next start.
  git("rm -q --cached src/gen.ts");
  ProjectParseCache changed(store);
  EXPECT_EQ(node_ids(changed.build(d.path(), 1000)),
            (std::vector<std::string>{"src/main.ts", "vendor/lib/y.ts"}));
  EXPECT_EQ(listings(), 2);
  EXPECT_TRUE(changed.unsaved());
  ASSERT_TRUE(changed.save().ok());
  ProjectParseCache after(store);
  after.build(d.path(), 1000);
  EXPECT_EQ(listings(), 2);

  // Outside a repository there is nothing to ask.
  TempDir plain;
  plain.write("a.ts", "");
  ProjectParseCache outside(ParseCacheStore(data.path() / "q.bin", plain.path().string()));
  EXPECT_EQ(node_ids(outside.build(plain.path(), 1000)), std::vector<std::string>{"a.ts"});
  EXPECT_EQ(listings(), 2);
}

TEST(ProjectParseCache, KeptInTheDataFolderUnderTheRealRoot) {
  TempDir home;
  ScopedEnv env;
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", home.path().string());
  TempDir d;
  std::filesystem::create_directory_symlink(d.path(), home.path() / "alias");
  auto direct = ParseCacheStore::for_project(d.path());
  auto aliased = ParseCacheStore::for_project(home.path() / "alias");
  EXPECT_EQ(direct.file(), aliased.file());
  EXPECT_EQ(direct.file().parent_path(), app_data_dir() / "map-cache");
}

}  // namespace
}  // namespace qv
