#include "map/cache_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "base/appdata.h"
#include "base/files.h"
#include "base/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kMagic = "QVMAPPC\n";

// Far above any real project's cache (about 2 KB a file at 50,000 files);
// a larger file is not one of ours.
constexpr uint64_t kMaxStoreBytes = uint64_t{1} << 30;

// The kinds parse_source_file gives symbols; anything else marks a file
// that was not written by this version.
constexpr std::array<std::string_view, 7> kSymbolKinds = {
    "function", "method", "class", "interface", "type", "enum", "const"};

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) { raw(&v, sizeof v); }
  void u64(uint64_t v) { raw(&v, sizeof v); }
  void str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  std::string& out() { return out_; }

 private:
  void raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string out_;
};

// Reads with every length checked against what is left; the first fault
// makes every later read fail too.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool at_end() const { return in_.empty(); }
  size_t left() const { return in_.size(); }

  uint8_t u8() {
    uint8_t v = 0;
    raw(&v, 1);
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  uint64_t u64() {
    uint64_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  bool flag() {
    uint8_t v = u8();
    if (v > 1) ok_ = false;
    return v == 1;
  }
  std::string str() { return std::string(view()); }
  // A string as the bytes hold it, valid as long as they are.
  std::string_view view() {
    uint32_t n = u32();
    if (!ok_ || n > in_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view s = in_.substr(0, n);
    in_.remove_prefix(n);
    return s;
  }
  const char* at() const { return in_.data(); }
  // A count of items each at least `min_bytes` long: never more than the
  // bytes left could hold, so a damaged count cannot make a huge allocation.
  uint32_t count(size_t min_bytes) {
    uint32_t n = u32();
    if (!ok_ || n > in_.size() / min_bytes) {
      ok_ = false;
      return 0;
    }
    return n;
  }
  void fail() { ok_ = false; }

 private:
  void raw(void* p, size_t n) {
    if (!ok_ || in_.size() < n) {
      ok_ = false;
      return;
    }
    std::memcpy(p, in_.data(), n);
    in_.remove_prefix(n);
  }
  std::string_view in_;
  bool ok_ = true;
};

// The CRC-32 of `bytes`, computed in pieces side by side and combined: a
// large cache is checked in a fraction of the time one pass would take.
uint32_t crc_of(std::string_view bytes) {
  constexpr size_t kPiece = size_t{1} << 20;
  const size_t pieces = (bytes.size() + kPiece - 1) / kPiece;
  std::vector<uLong> crcs(pieces);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t i) {
    std::string_view piece = bytes.substr(i * kPiece, kPiece);
    crcs[i] = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(piece.data()),
                    static_cast<uInt>(piece.size()));
  });
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t i = 0; i < pieces; ++i)
    crc = crc32_combine(crc, crcs[i],
                        static_cast<z_off_t>(std::min(kPiece, bytes.size() - i * kPiece)));
  return static_cast<uint32_t>(crc);
}

// A list of a parse: as a stored cache wrote it (the same bytes) while the
// parse still keeps it there, else each item of its own.
template <class T, class WriteOne>
void write_list(Writer& w, const std::vector<T>& own, const StoredList& stored,
                WriteOne&& write_one) {
  if (own.empty() && stored.count) {
    w.u32(stored.count);
    w.out().append(stored.bytes);
    return;
  }
  w.u32(static_cast<uint32_t>(own.size()));
  for (const T& item : own) write_one(item);
}

void write_parsed(Writer& w, const ParsedFile& p) {
  write_list(w, p.imports, p.stored_imports, [&](const ParsedImport& i) {
    w.str(i.spec);
    w.u32(static_cast<uint32_t>(i.names.size()));
    for (const std::string& n : i.names) w.str(n);
    w.u64(i.line);
    w.str(i.rust_path);
    w.u32(static_cast<uint32_t>(i.rust_cfg_paths.size()));
    for (const std::string& c : i.rust_cfg_paths) w.str(c);
    w.u8(i.optional ? 1 : 0);
  });
  write_list(w, p.symbols, p.stored_symbols, [&](const MapSymbol& s) {
    w.str(s.name);
    w.str(s.kind);
    w.u64(s.line);
    w.u64(s.end);
    w.str(s.sig);
    w.u8(s.exported ? 1 : 0);
  });
  w.u32(static_cast<uint32_t>(p.fixme_lines.size()));
  for (uint64_t l : p.fixme_lines) w.u64(l);
  w.u64(p.todos);
  w.u64(p.loc);
  w.u64(p.tokens);
  w.u8(p.has_syntax_errors ? 1 : 0);
  w.u64(p.syntax_line);
  w.u8(p.python_import_hook ? 1 : 0);
}

// One import, checked; stored in `out` when given (its texts' room reused).
void read_import(Reader& r, ParsedImport* out) {
  const std::string_view spec = r.view();
  const uint32_t names = r.count(4);
  if (out) {
    out->spec.assign(spec);
    out->names.resize(names);
  }
  for (uint32_t k = 0; k < names; ++k) {
    const std::string_view name = r.view();
    if (out) out->names[k].assign(name);
  }
  const uint64_t line = r.u64();
  const std::string_view rust_path = r.view();
  if (out) {
    out->line = line;
    out->rust_path.assign(rust_path);
  }
  const uint32_t cfg_paths = r.count(4);
  if (out) out->rust_cfg_paths.resize(cfg_paths);
  for (uint32_t k = 0; k < cfg_paths; ++k) {
    const std::string_view c = r.view();
    if (out) out->rust_cfg_paths[k].assign(c);
  }
  const uint8_t optional = r.u8();
  if (out) out->optional = optional != 0;
}

// One symbol, its texts left in the reader's bytes.
SymbolRef read_symbol_ref(Reader& r) {
  SymbolRef s;
  s.name = r.view();
  s.kind = r.view();
  s.line = r.u64();
  s.end = r.u64();
  s.sig = r.view();
  s.exported = r.flag();
  return s;
}

// One symbol, checked; stored in `out` when given.
void read_symbol(Reader& r, MapSymbol* out) {
  const SymbolRef s = read_symbol_ref(r);
  if (std::find(kSymbolKinds.begin(), kSymbolKinds.end(), s.kind) == kSymbolKinds.end() ||
      s.end < s.line)
    r.fail();
  if (out && r.ok())
    *out = MapSymbol{std::string(s.name), std::string(s.kind), s.line, s.end,
                     std::string(s.sig),  s.exported};
}

// `count` items of a parse's list, each checked by `read_one`: with `keep`,
// which keeps the reader's bytes valid, left where they are in `stored`;
// else read into `own`.
template <class T, class ReadOne>
void read_list(Reader& r, uint32_t count, const std::shared_ptr<const void>& keep,
               std::vector<T>& own, StoredList& stored, ReadOne&& read_one) {
  if (keep && count) {
    const char* from = r.at();
    for (uint32_t k = 0; k < count && r.ok(); ++k) read_one(r, static_cast<T*>(nullptr));
    stored = StoredList{keep, std::string_view(from, r.at() - from), count};
    return;
  }
  own.resize(count);
  for (T& item : own) read_one(r, &item);
}

// With `keep`, which keeps the reader's bytes valid, the imports and
// symbols are only checked and stay where they are (see StoredImports and
// StoredSymbols).
bool read_parsed(Reader& r, ParsedFile& p, const std::shared_ptr<const void>& keep) {
  read_list(r, r.count(4 + 4 + 8 + 4 + 4 + 1), keep, p.imports, p.stored_imports, read_import);
  read_list(r, r.count(4 + 4 + 8 + 8 + 4 + 1), keep, p.symbols, p.stored_symbols, read_symbol);
  uint32_t fixmes = r.count(8);
  p.fixme_lines.resize(fixmes);
  for (uint64_t& l : p.fixme_lines) l = r.u64();
  p.todos = r.u64();
  p.loc = r.u64();
  p.tokens = r.u64();
  p.has_syntax_errors = r.flag();
  p.syntax_line = r.u64();
  p.python_import_hook = r.flag();
  return r.ok();
}

// The folder of the stored caches, made or checked so that only its owner
// can enter it.
Status private_folder(const std::filesystem::path& dir) {
  QV_CHECK_OK(make_dirs(dir.parent_path(), 0700));
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return Err("Could not create " + dir.string() + ": " + os_error_text(errno));
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Err("Could not use " + dir.string() + ": " + os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return Err("Could not use " + dir.string() + ": " + os_error_text(errno));
  if (st.st_uid != ::geteuid())
    return Err("Could not use " + dir.string() + ": it belongs to another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return Err("Could not use " + dir.string() + ": " + os_error_text(errno));
  return {};
}

}  // namespace

namespace {

void write_stamp(Writer& w, const GitIndexStamp& s) {
  w.str(s.file);
  w.u64(s.device);
  w.u64(s.inode);
  w.u64(s.size);
  w.u64(static_cast<uint64_t>(s.modified_ns));
  w.u64(static_cast<uint64_t>(s.changed_ns));
}

GitIndexStamp read_stamp(Reader& r) {
  GitIndexStamp s;
  s.file = r.str();
  s.device = r.u64();
  s.inode = r.u64();
  s.size = r.u64();
  s.modified_ns = static_cast<int64_t>(r.u64());
  s.changed_ns = static_cast<int64_t>(r.u64());
  return s;
}

// The header up to the stored list of tracked files: whether it is this
// format, version and root.
bool read_head(Reader& r, std::string_view root) {
  return r.u32() == kParseCacheFormat && r.str() == kVersion && r.str() == root && r.ok();
}

}  // namespace

std::string encode_parse_cache(std::string_view root, const ParseCache& cache,
                               const TrackedFiles* tracked) {
  // The entries first, each one's end noted, so that the header can list
  // where each starts and a reader can take them all at once.
  Writer entries;
  std::vector<uint64_t> ends;
  ends.reserve(cache.size());
  for (const auto& [id, e] : cache) {
    entries.str(id);
    entries.u64(static_cast<uint64_t>(e.modified_ns));
    entries.u64(e.size);
    entries.u64(e.inode);
    entries.u64(static_cast<uint64_t>(e.changed_ns));
    entries.u8(static_cast<uint8_t>(e.language));
    write_parsed(entries, e.parsed);
    ends.push_back(entries.out().size());
  }
  Writer w;
  w.out().reserve(kMagic.size() + 64 + root.size() + 8 * ends.size() + entries.out().size());
  w.out().append(kMagic);
  w.u32(kParseCacheFormat);
  w.str(kVersion);
  w.str(root);
  w.u8(tracked ? 1 : 0);
  if (tracked) {
    write_stamp(w, tracked->index);
    w.str(tracked->paths);
  }
  w.u64(cache.size());
  for (uint64_t end : ends) w.u64(end);
  w.out().append(entries.out());
  w.u32(crc_of(w.out()));
  return std::move(w.out());
}

std::optional<ParseCache> decode_parse_cache(std::string_view bytes, std::string_view root,
                                             std::shared_ptr<const void> keep,
                                             std::optional<TrackedFiles>* tracked) {
  if (bytes.size() < kMagic.size() + 4 || !bytes.starts_with(kMagic)) return std::nullopt;
  std::string_view body = bytes.substr(0, bytes.size() - 4);
  Reader tail(bytes.substr(body.size()));
  if (tail.u32() != crc_of(body)) return std::nullopt;

  Reader r(body.substr(kMagic.size()));
  if (!read_head(r, root)) return std::nullopt;
  std::optional<TrackedFiles> stored_tracked;
  if (r.flag()) {
    GitIndexStamp stamp = read_stamp(r);
    stored_tracked = TrackedFiles{std::move(stamp), r.str()};
  }
  if (!r.ok()) return std::nullopt;
  // An entry takes at least its fixed fields, empty lists and its end.
  constexpr uint64_t kMinEntry = 4 + 8 + 8 + 8 + 8 + 1 + 4 + 4 + 4 + 8 + 8 + 8 + 1 + 8;
  const uint64_t n = r.u64();
  if (!r.ok() || n > body.size() / kMinEntry) return std::nullopt;
  std::vector<uint64_t> ends(n);
  for (uint64_t& end : ends) end = r.u64();
  if (!r.ok()) return std::nullopt;
  const std::string_view all = body.substr(body.size() - r.left());
  // Entries lie end to end, in order, and fill the rest exactly.
  for (uint64_t k = 0; k < n; ++k)
    if (ends[k] < (k ? ends[k - 1] : 0) || ends[k] > all.size()) return std::nullopt;
  if ((n ? ends.back() : 0) != all.size()) return std::nullopt;

  // Each entry is read on its own, side by side, straight into a node of
  // the reading thread's map; the nodes are then linked into one map
  // without being copied, so no entry is ever held twice. Any fault
  // refuses the whole.
  std::atomic<bool> damaged{false};
  tbb::enumerable_thread_specific<ParseCache> parts;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 64),
                    [&](const tbb::blocked_range<size_t>& range) {
                      ParseCache& part = parts.local();
                      for (size_t k = range.begin();
                           k != range.end() && !damaged.load(std::memory_order_relaxed); ++k) {
                        const uint64_t from = k ? ends[k - 1] : 0;
                        Reader er(all.substr(from, ends[k] - from));
                        const std::string_view id = er.view();
                        // Ids are escaped into valid text when made; one that is not was
                        // not written by a build, nor was a second entry under one id.
                        if (!er.ok() || id.empty() || !is_valid_utf8(id)) {
                          damaged = true;
                          break;
                        }
                        auto [at, fresh] = part.try_emplace(std::string(id));
                        ParseCacheEntry& e = at->second;
                        e.modified_ns = static_cast<int64_t>(er.u64());
                        e.size = er.u64();
                        e.inode = er.u64();
                        e.changed_ns = static_cast<int64_t>(er.u64());
                        const uint8_t lang = er.u8();
                        e.language = static_cast<SourceLanguage>(lang);
                        if (!fresh || lang > static_cast<uint8_t>(SourceLanguage::kRust) ||
                            !read_parsed(er, e.parsed, keep) || !er.at_end())
                          damaged = true;
                      }
                    });
  if (damaged) return std::nullopt;
  if (tracked) *tracked = std::move(stored_tracked);
  ParseCache cache;
  cache.reserve(n);
  for (ParseCache& part : parts) {
    cache.merge(part);
    // What merge leaves behind is an id another part holds too.
    if (!part.empty()) return std::nullopt;
  }
  return cache;
}

void for_each_import(const ParsedFile& parsed, const std::function<void(const ParsedImport&)>& f) {
  if (!parsed.imports.empty() || !parsed.stored_imports.count) {
    for (const ParsedImport& i : parsed.imports) f(i);
    return;
  }
  ParsedImport i;
  Reader r(parsed.stored_imports.bytes);
  for (uint32_t k = 0; k < parsed.stored_imports.count; ++k) {
    read_import(r, &i);
    f(i);
  }
}

std::vector<ParsedImport> parsed_imports(const ParsedFile& parsed) {
  std::vector<ParsedImport> out;
  out.reserve(parsed.imports.size() + parsed.stored_imports.count);
  for_each_import(parsed, [&](const ParsedImport& i) { out.push_back(i); });
  return out;
}

std::vector<MapSymbol> parsed_symbols(const ParsedFile& parsed) {
  if (!parsed.symbols.empty() || !parsed.stored_symbols.count) return parsed.symbols;
  std::vector<MapSymbol> out(parsed.stored_symbols.count);
  Reader r(parsed.stored_symbols.bytes);
  for (MapSymbol& s : out) read_symbol(r, &s);
  return out;
}

namespace {

// The stored symbol that begins `at` bytes into `bytes`, its texts left
// there (it was checked when the cache was read).
SymbolRef stored_symbol_at(std::string_view bytes, uint32_t at) {
  Reader r(bytes.substr(at));
  return read_symbol_ref(r);
}

}  // namespace

SymbolRef NodeSymbols::operator[](size_t i) const {
  if (!stored_.keep) return symbol_ref(owned_[i]);
  return stored_symbol_at(stored_.bytes, starts_[i]);
}

bool NodeSymbols::operator==(const NodeSymbols& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i] != other[i]) return false;
  return true;
}

namespace {

// Calls `f` with each symbol of `parsed` that its node shows and where it
// is: its index among the parse's own symbols, or where it begins in the
// stored bytes.
template <class Fn>
void visit_shown_symbols(const ParsedFile& parsed, Fn&& f) {
  std::optional<SymbolRef> shown;
  if (!parsed.symbols.empty() || !parsed.stored_symbols.count) {
    for (uint32_t i = 0; i < parsed.symbols.size(); ++i) {
      const SymbolRef ref = symbol_ref(parsed.symbols[i]);
      if (shown && repeats_shown(*shown, ref)) continue;
      f(i, ref);
      shown = ref;
    }
    return;
  }
  // Each stored symbol read over those before it.
  const StoredSymbols& stored = parsed.stored_symbols;
  Reader r(stored.bytes);
  for (uint32_t k = 0; k < stored.count; ++k) {
    const auto at = static_cast<uint32_t>(stored.bytes.size() - r.left());
    const SymbolRef s = read_symbol_ref(r);
    if (shown && repeats_shown(*shown, s)) continue;
    f(at, s);
    shown = s;
  }
}

}  // namespace

NodeSymbols node_symbols(const ParsedFile& parsed) {
  if (!parsed.symbols.empty() || !parsed.stored_symbols.count) {
    std::vector<MapSymbol> out;
    out.reserve(parsed.symbols.size());
    visit_shown_symbols(parsed,
                        [&](uint32_t i, const SymbolRef&) { out.push_back(parsed.symbols[i]); });
    return NodeSymbols(std::move(out));
  }
  std::vector<uint32_t> starts;
  starts.reserve(parsed.stored_symbols.count);
  visit_shown_symbols(parsed, [&](uint32_t at, const SymbolRef&) { starts.push_back(at); });
  return NodeSymbols(parsed.stored_symbols, std::move(starts));
}

void for_each_shown_symbol(const ParsedFile& parsed,
                           const std::function<void(const SymbolRef&)>& f) {
  visit_shown_symbols(parsed, [&](uint32_t, const SymbolRef& s) { f(s); });
}

bool ParsedFile::operator==(const ParsedFile& other) const {
  const bool same_imports = stored_imports.count || other.stored_imports.count
                                ? parsed_imports(*this) == parsed_imports(other)
                                : imports == other.imports;
  return same_imports && fixme_lines == other.fixme_lines && todos == other.todos &&
         loc == other.loc && tokens == other.tokens &&
         has_syntax_errors == other.has_syntax_errors && syntax_line == other.syntax_line &&
         python_import_hook == other.python_import_hook &&
         parsed_symbols(*this) == parsed_symbols(other);
}

ParseCacheStore ParseCacheStore::for_project(const std::filesystem::path& root) {
  std::string key = resolved_root(root.string());
  std::filesystem::path file = app_data_dir() / "map-cache" / (project_key(key) + ".bin");
  return ParseCacheStore(std::move(file), std::move(key));
}

std::optional<GitIndexStamp> ParseCacheStore::stored_index_stamp() const {
  auto opened = open_regular_file(file_, kMaxStoreBytes);
  if (!opened) return std::nullopt;
  // The stamp lies within the first few hundred bytes past the root.
  std::string head(kMagic.size() + 4 * 1024 + 2 * root_.size(), '\0');
  ssize_t n;
  do {
    n = ::pread(opened->first.get(), head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  head.resize(static_cast<size_t>(n));
  if (!std::string_view(head).starts_with(kMagic)) return std::nullopt;
  Reader r(std::string_view(head).substr(kMagic.size()));
  if (!read_head(r, root_) || !r.flag()) return std::nullopt;
  GitIndexStamp stamp = read_stamp(r);
  if (!r.ok()) return std::nullopt;
  return stamp;
}

ParseCache ParseCacheStore::load(std::optional<TrackedFiles>* tracked) const {
  if (tracked) tracked->reset();
  auto opened = open_regular_file(file_, kMaxStoreBytes);
  if (!opened || opened->second == 0) return {};
  const Fd& fd = opened->first;
  // Decoded straight from the page cache: reading tens of MiB into fresh
  // memory first costs more than the decode itself. The store is only ever
  // replaced whole by a rename, never rewritten in place, so the mapped file
  // keeps its size while it is decoded.
  const auto size = static_cast<size_t>(opened->second);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (at == MAP_FAILED) {
    auto bytes = read_regular_file(file_, kMaxStoreBytes);
    if (!bytes) return {};
    auto kept = std::make_shared<const std::string>(std::move(*bytes));
    return decode_parse_cache(*kept, root_, kept, tracked).value_or(ParseCache{});
  }
  // The entries' symbols stay in the mapping, which lives as long as one of
  // them does. The file is ours alone (0600 in a 0700 folder) and is only
  // ever replaced by a rename, which leaves the mapped one as it was; only a
  // truncation in place could take pages from under the mapping.
  struct Mapping {
    Mapping(void* a, size_t n) : at(a), size(n) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(at, size); }
    void* at;
    size_t size;
  };
  auto mapping = std::make_shared<const Mapping>(at, size);
  std::optional<ParseCache> cache = decode_parse_cache(
      std::string_view(static_cast<const char*>(at), size), root_, mapping, tracked);
  return std::move(cache).value_or(ParseCache{});
}

Status ParseCacheStore::save(const ParseCache& cache, const TrackedFiles* tracked) const {
  QV_CHECK_OK(private_folder(file_.parent_path()));
  ReplaceOptions options;
  options.mode = 0600;
  options.exact_mode = true;
  auto done = replace_file(file_, encode_parse_cache(root_, cache, tracked), options);
  if (!done.ok()) return Err(done.error());
  return {};
}

void ProjectParseCache::start_loading() {
  if (loaded_ || !store_ || loading_.valid()) return;
  // The stored copy is read and checked on a thread of its own while the
  // caller goes on (the first build walks the tree meanwhile): neither needs
  // the other until the walk is done.
  loading_ = std::async(std::launch::async, [store = *store_] {
    Stored stored;
    stored.entries = store.load(&stored.tracked);
    return stored;
  });
}

MapTracker::CacheFill ProjectParseCache::first_fill(bool& was_empty) {
  was_empty = cache_->empty();
  if (loaded_ || !store_) {
    loaded_ = true;
    return {};
  }
  start_loading();
  // While the stored list of tracked files is of the index as it is, the
  // build need not start git before the list arrives with the entries.
  tracker_.expect_tracked_files(store_->stored_index_stamp());
  // A build that fails before the walk is done leaves the load for the next.
  return [this, &was_empty] {
    Stored stored = loading_.get();
    *cache_ = std::move(stored.entries);
    tracker_.keep_tracked_files(std::move(stored.tracked));
    loaded_ = true;
    was_empty = cache_->empty();
  };
}

ProjectMap ProjectParseCache::build(const std::filesystem::path& root, uint64_t max_files,
                                    std::vector<std::string>* tracked_skipped) {
  bool was_empty = true;
  const MapTracker::CacheFill fill = first_fill(was_empty);
  ProjectMap map = tracker_.build(root, max_files, *cache_, tracked_skipped, fill);
  // From an empty cache every file is parsed afresh and `changed` stays
  // empty; otherwise `changed` names every entry added, replaced or dropped.
  if (was_empty ? !cache_->empty() : !map.changed.empty()) unsaved_ = store_.has_value();
  note_tracked_files();
  return map;
}

void ProjectParseCache::build_json(const std::filesystem::path& root, uint64_t max_files,
                                   std::string& out, std::vector<std::string>* tracked_skipped,
                                   const MapTracker::FolderListed& on_folder) {
  bool was_empty = true;
  const MapTracker::CacheFill fill = first_fill(was_empty);
  std::vector<std::string> changed;
  tracker_.build_json(root, max_files, *cache_, out, tracked_skipped, &changed, fill, on_folder);
  if (was_empty ? !cache_->empty() : !changed.empty()) unsaved_ = store_.has_value();
  note_tracked_files();
}

void ProjectParseCache::update_json(const std::filesystem::path& root, uint64_t max_files,
                                    const std::vector<std::filesystem::path>& paths,
                                    std::string& out, std::vector<std::string>* tracked_skipped) {
  if (!loaded_) return build_json(root, max_files, out, tracked_skipped);
  std::vector<std::string> changed;
  tracker_.update_json(root, max_files, *cache_, paths, out, tracked_skipped, &changed);
  if (!changed.empty()) unsaved_ = store_.has_value();
  note_tracked_files();
}

void ProjectParseCache::note_tracked_files() {
  // A list git gave for an index of its own stamp spares the next start
  // asking git again.
  if (tracker_.take_tracked_files_asked() && tracker_.tracked_files())
    unsaved_ = store_.has_value();
}

ProjectMap ProjectParseCache::update(const std::filesystem::path& root, uint64_t max_files,
                                     const std::vector<std::filesystem::path>& paths,
                                     std::vector<std::string>* tracked_skipped,
                                     ProjectMap* previous) {
  if (!loaded_) return build(root, max_files, tracked_skipped);
  ProjectMap map = tracker_.update(root, max_files, *cache_, paths, tracked_skipped, previous);
  if (!map.changed.empty()) unsaved_ = store_.has_value();
  return map;
}

Status ProjectParseCache::save() {
  if (!unsaved_) return {};
  unsaved_ = false;
  const std::optional<TrackedFiles>& tracked = tracker_.tracked_files();
  return store_->save(*cache_, tracked ? &*tracked : nullptr);
}

}  // namespace qv
