#include "mcp/read_tools.h"

#include <locale.h>
#include <tbb/parallel_for.h>
#include <wctype.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "map/build.h"
#include "mcp/arguments.h"

namespace qv {

std::string lower_text(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::u32string chars = decode_utf8(text);
  for (char32_t& c : chars) {
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    } else if (utf8) {
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
    }
  }
  return encode_utf8(chars);
}

namespace {

const MapNode* find_node(const McpProjectState& state, std::string_view id) {
  for (const MapNode& n : state.map.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// The lines of a mapped file. The file is opened without following a link
// put in its place since the build, and a file that grew far beyond what the
// map takes is not read whole.
Result<std::vector<std::string>> file_lines(const McpProjectState& state, const std::string& id) {
  auto fail = [&](const std::string& why) { return Err("Cannot read " + id + ": " + why); };
  auto bytes = read_regular_bytes(std::filesystem::path(state.root) / file_id_path(id),
                                  4 * kMaxMappedFileBytes);
  if (!bytes.ok()) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  // A byte order mark is no part of line 1: an agent copies the line into
  // its edits, where the invisible mark would match nothing.
  std::string_view text = without_utf8_bom(*bytes);
  // A CR left inside a line ends a line of its own (files from old Macs), as
  // the map numbers them; one that ends the file starts no line after it.
  if (text.ends_with('\r')) text.remove_suffix(1);
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) {
    for (size_t cr; (cr = line.find('\r')) != std::string_view::npos; line.remove_prefix(cr + 1))
      lines.emplace_back(line.substr(0, cr));
    lines.emplace_back(line);
  }
  return lines;
}

void append_numbered(std::string& out, uint64_t number, std::string_view line) {
  std::string n = std::to_string(number);
  if (n.size() < 4) out.append(4 - n.size(), ' ');
  out += n;
  out += "\u2502";
  out += line;
  out += '\n';
}

// The numbered lines `first` to `last` (1-based, of `lines`) appended to
// `text` while the answer stays within kMaxAnswerBytes; answers the last
// line given. What did not fit is said in one line after them. A line too
// long on its own shows its start.
uint64_t append_lines_that_fit(std::string& text, const std::vector<std::string>& lines,
                               uint64_t first, uint64_t last) {
  const size_t room = kMaxAnswerBytes - kAnswerNoteBytes;
  for (uint64_t i = first; i <= last; ++i) {
    const std::string& line = lines[i - 1];
    if (text.size() + line.size() + 16 <= room) {
      append_numbered(text, i, line);
      continue;
    }
    if (i == first) {
      const size_t part = valid_utf8_prefix(
          std::string_view(line).substr(0, room > text.size() + 16 ? room - text.size() - 16 : 0));
      append_numbered(text, i, line.substr(0, part) + "\u2026");
      text += "\u2026line " + std::to_string(i) + " holds " + std::to_string(line.size()) +
              " bytes; only its first " + std::to_string(part) + " are shown";
      if (i < last) text += "; read_lines with start=" + std::to_string(i + 1) + " for the next";
      text += ".\n";
      return i;
    }
    text += "\u2026lines " + std::to_string(i) + "-" + std::to_string(last) +
            " left out to keep the answer short; read_lines with start=" + std::to_string(i) +
            " for them.\n";
    return i - 1;
  }
  return last;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A name with Rust's path separator written as the dot of Type.method, as
// asked names are: a method of a type named by its path
// (proc_macro::TokenStream.from) is then found by the name it is listed as.
std::string dotted(std::string_view name) { return replace_all(std::string(name), "::", "."); }

// Names of symbols joined with ", ", as many as an agent reads with ease;
// the rest counted, with where to find them.
std::string listed(const std::vector<std::string>& names) {
  constexpr size_t kListed = 60;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kListed; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (names.size() > kListed)
    out += " \u2026and " + std::to_string(names.size() - kListed) +
           " more; `search` finds a symbol by part of its name.";
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A line directly above a declaration that belongs to it: a comment, a
// decorator or an attribute.
bool leads_symbol(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  if (line.substr(0, 2) == "//" || line.substr(0, 2) == "/*") return true;
  char c = line.front();
  return c == '#' || c == '*' || c == '@' || ends_with(line, "*/");
}

// A line comment: "//" (doc comments "///" and "//!" too) or a "#" that
// opens no attribute.
bool is_line_comment(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  if (line.starts_with("//")) return true;
  return line.starts_with('#') && !line.starts_with("#[") && !line.starts_with("#![");
}

// The first line of the block comment that ends on line `last` (1-based):
// the line that opens it. None within `reach` lines.
std::optional<uint64_t> comment_start(const std::vector<std::string>& lines, uint64_t last,
                                      uint64_t reach) {
  for (uint64_t at = last; at >= 1 && last - at < reach; --at) {
    const std::string_view line = lines[at - 1];
    if (line.find("/*") != std::string_view::npos) return at;
    if (at != last && line.find("*/") != std::string_view::npos) return std::nullopt;
  }
  return std::nullopt;
}

// The brackets a line opens less those it closes, quoted text left out.
int64_t bracket_balance(std::string_view line) {
  int64_t balance = 0;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++balance;
    } else if (c == ')' || c == ']' || c == '}') {
      --balance;
    }
  }
  return balance;
}

// The first line of a decorator or attribute written over several lines
// that ends on line `last` (1-based): the line that opens what `last`
// closes, when it begins with "@" or "#". None within `reach` lines, or when
// the brackets are a call's or a list's. A decorator ends with its
// arguments, an attribute with "]": a line that ends a block ("}") closes
// some body above, never one of them.
std::optional<uint64_t> opener_of(const std::vector<std::string>& lines, uint64_t last,
                                  uint64_t reach) {
  const std::string_view closing = lines[last - 1];
  const size_t end = closing.find_last_not_of(" \t");
  if (end == std::string_view::npos || (closing[end] != ')' && closing[end] != ']'))
    return std::nullopt;
  int64_t balance = 0;
  for (uint64_t at = last; at >= 1 && last - at < reach; --at) {
    const std::string_view line = lines[at - 1];
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    balance += bracket_balance(line);
    if (balance > 0 || (balance == 0 && at == last)) return std::nullopt;
    if (balance == 0) {
      const char c = line[start];
      return c == '@' || c == '#' ? std::optional(at) : std::nullopt;
    }
  }
  return std::nullopt;
}

// The source of one symbol, with the lines that lead it, appended to `text`.
void append_symbol_source(std::string& text, const std::string& file, const SymbolRef& sym,
                          const std::vector<std::string>& lines) {
  uint64_t n = lines.size();
  const uint64_t declared = std::max<uint64_t>(sym.line, 1);
  uint64_t first = declared;
  // A comment too long to take (lines, first and last), said to be there.
  std::optional<std::pair<uint64_t, uint64_t>> left_out;
  // Comments, decorators and attributes directly above the declaration. The
  // file may have shrunk since the build: such a range reads as empty.
  constexpr uint64_t kMaxLeading = 20;
  for (uint64_t taken = 0; taken < kMaxLeading && first > 1 && first - 1 <= n;) {
    const std::string_view above = lines[first - 2];
    if (leads_symbol(above)) {
      // A block comment is taken whole or not at all: its inner lines need
      // not begin with a star.
      if (ends_with(above.substr(0, above.find_last_not_of(" \t") + 1), "*/")) {
        const auto start = comment_start(lines, first - 1, kMaxLeading - taken);
        if (!start) {
          if (const auto whole = comment_start(lines, first - 1, first - 1))
            left_out = {*whole, first - 1};
          break;
        }
        taken += first - *start;
        first = *start;
        continue;
      }
      --first;
      ++taken;
      continue;
    }
    // A decorator over several lines is taken whole or not at all.
    const auto opener = opener_of(lines, first - 1, kMaxLeading - taken);
    if (!opener) break;
    taken += first - *opener;
    first = *opener;
  }
  // So is a run of line comments (a long doc comment with its examples): one
  // begun in its middle would hide where it starts, and what it says first.
  if (!left_out && first > 1 && first - 1 <= n && is_line_comment(lines[first - 2])) {
    uint64_t top = first - 1, bottom = first - 1;
    while (top > 1 && is_line_comment(lines[top - 2])) --top;
    while (bottom + 1 < declared && bottom < n && is_line_comment(lines[bottom])) ++bottom;
    left_out = {top, bottom};
    first = bottom + 1;
  }
  uint64_t last = std::min(n, sym.end);
  text += file + ":" + std::to_string(first) + "-" + std::to_string(last) + " \u00b7 ";
  text += sym.kind;
  text += '\n';
  const uint64_t until = last >= first ? std::min(last, first + kMaxReadLines - 1) : last;
  const uint64_t shown = append_lines_that_fit(text, lines, first, until);
  if (shown == until && last >= first && last - first + 1 > kMaxReadLines)
    text += "\u2026truncated at " + std::to_string(kMaxReadLines) +
            " lines; use read_lines for the rest.\n";
  if (left_out)
    text += "\u2026the " + std::to_string(left_out->second - left_out->first + 1) +
            " comment lines above it (" + std::to_string(left_out->first) + "-" +
            std::to_string(left_out->second) +
            ") are left out; read_lines with start=" + std::to_string(left_out->first) +
            " for them.\n";
}

}  // namespace

namespace {

std::shared_ptr<SearchIndex> index_map(const ProjectMap& map) {
  auto index = std::make_shared<SearchIndex>();
  for (const MapNode& n : map.nodes) {
    if (n.kind != "file") continue;
    auto file = static_cast<uint32_t>(index->files.size());
    index->files.push_back(
        {&n, static_cast<uint32_t>(index->file_ids.size()), lower_text(n.label)});
    index->file_ids += lower_text(n.id);
    index->file_ids += '\n';
    for (size_t i = 0; i < n.symbols.size(); ++i) {
      std::string lower = lower_text(dotted(n.symbols[i].name));
      size_t dot = lower.rfind('.');
      auto start = static_cast<uint32_t>(index->symbol_names.size());
      index->symbols.push_back({file, static_cast<uint32_t>(i), start,
                                static_cast<uint32_t>(dot == std::string::npos ? 0 : dot + 1)});
      index->symbol_names += lower;
      index->symbol_names += '\n';
    }
  }
  return index;
}

// A hit before its text is written: only the answer's hits get one.
struct Hit {
  int32_t score;
  uint32_t file;   // index into the search index's files
  int32_t symbol;  // index into the file node's symbols; -1 for the file itself
};

std::string hit_text(const SearchIndex& index, const Hit& h) {
  const MapNode& n = *index.files[h.file].node;
  if (h.symbol < 0)
    return n.id + "  (" + std::to_string(n.loc) + " lines, " + std::to_string(n.symbols.size()) +
           " symbols)";
  const SymbolRef s = n.symbols[static_cast<size_t>(h.symbol)];
  return n.id + ":" + std::to_string(s.line) + "  " + std::string(s.sig);
}

// Highest score first, then the texts in byte order. Every text begins with
// its file's id, so the ids decide unless one is a prefix of the other.
bool hit_before(const SearchIndex& index, const Hit& a, const Hit& b) {
  if (a.score != b.score) return a.score > b.score;
  const std::string& ia = index.files[a.file].node->id;
  const std::string& ib = index.files[b.file].node->id;
  size_t n = std::min(ia.size(), ib.size());
  if (int c = ia.compare(0, n, ib, 0, n); c != 0) return c < 0;
  return hit_text(index, a) < hit_text(index, b);
}

// Calls `found` with the index of every name in `names` that holds the
// needle; each name begins at `starts(i)` and ends with a line feed.
template <typename Starts, typename Found>
void names_holding(std::string_view names, size_t count, Starts starts, std::string_view needle,
                   Found found) {
  auto end_of = [&](size_t i) { return i + 1 < count ? starts(i + 1) - 1 : names.size() - 1; };
  size_t name = 0;
  for (size_t at = 0; at < names.size() && name < count;) {
    size_t pos = names.find(needle, at);
    if (pos == std::string_view::npos) return;
    // The name the match begins in, searched forward from the last one in
    // strides that double, so dense and sparse matches both cost little.
    size_t step = 1;
    while (name + step < count && starts(name + step) <= pos) {
      name += step;
      step *= 2;
    }
    while (step > 1) {
      step /= 2;
      if (name + step < count && starts(name + step) <= pos) name += step;
    }
    // A match that runs past the end of its name is none.
    if (pos + needle.size() <= end_of(name)) found(name);
    at = end_of(name) + 1;
    ++name;
  }
}

}  // namespace

namespace {

// Names per piece of a parallel search: large enough that a piece's own
// overhead is small, small enough that a search of a big map uses every core.
constexpr size_t kNamesPerPiece = 16384;

// The best `keep` hits of one piece of the index, with the count of all of
// them for the answer's "more" line. `best` is a heap whose top is the worst
// hit kept, so most hits of a short query are turned away by one comparison
// of scores.
struct PieceHits {
  std::vector<Hit> best;
  size_t count = 0;

  void add(const SearchIndex& index, const Hit& hit, size_t keep) {
    ++count;
    auto before = [&](const Hit& a, const Hit& b) { return hit_before(index, a, b); };
    if (best.size() < keep) {
      best.push_back(hit);
      std::push_heap(best.begin(), best.end(), before);
    } else if (before(hit, best.front())) {
      std::pop_heap(best.begin(), best.end(), before);
      best.back() = hit;
      std::push_heap(best.begin(), best.end(), before);
    }
  }
};

// Whether a symbol's name is `asked` as written, letter case and all: the
// whole name, or its end after a dot (the method of Type.method).
bool named_as(std::string_view name, std::string_view asked) {
  if (name.size() == asked.size()) return name == asked;
  return name.size() > asked.size() && name.ends_with(asked) &&
         name[name.size() - asked.size() - 1] == '.';
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The symbols `first` up to `last` whose lower-cased name holds the needle.
PieceHits symbol_hits(const SearchIndex& index, size_t first, size_t last, std::string_view needle,
                      std::string_view asked, size_t keep) {
  PieceHits out;
  const size_t count = index.symbols.size();
  auto start = [&](size_t i) {
    return i < count ? index.symbols[i].start : index.symbol_names.size();
  };
  std::string_view names(index.symbol_names.data() + start(first), start(last) - start(first));
  const size_t base = start(first);
  names_holding(
      names, last - first, [&](size_t i) { return start(first + i) - base; }, needle,
      [&](size_t k) {
        const size_t i = first + k;
        const SearchIndex::Symbol& s = index.symbols[i];
        std::string_view lower(index.symbol_names.data() + s.start, start(i + 1) - 1 - s.start);
        std::string_view tail = lower.substr(s.last);
        int32_t score = same_text(tail, needle) || same_text(lower, needle) ? 100
                        : same_text(tail.substr(0, needle.size()), needle)  ? 70
                                                                            : 40;
        const SymbolRef symbol = index.files[s.file].node->symbols[s.symbol];
        if (symbol.exported) score += 5;
        // The name as asked, letter case and all, goes before its equals
        // that differ in case (the type Parse before the function parse).
        if (score >= 100 && named_as(dotted(symbol.name), asked)) score += 1;
        out.add(index, {score, s.file, static_cast<int32_t>(s.symbol)}, keep);
      });
  return out;
}

}  // namespace

ToolOutput search_tool(McpProjectState& state, const json& args) {
  std::string query = search_query(args);
  // A Rust path names a method as the map does, Type.method.
  const std::string asked = dotted(trim_unicode(query));
  std::string needle = lower_text(asked);
  if (needle.empty()) return {"Give a name or part of a path to search for.", 0};
  if (!state.search_index) state.search_index = index_map(state.map);
  const SearchIndex& index = *state.search_index;
  const uint64_t limit = search_limit(args);

  // Every piece keeps only its best `limit` hits: the answer's best are among
  // them, and a short query that matches most names sorts little.
  const size_t symbols = index.symbols.size();
  const size_t pieces = std::max<size_t>(1, (symbols + kNamesPerPiece - 1) / kNamesPerPiece);
  std::vector<PieceHits> found(pieces);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t p) {
    size_t first = p * kNamesPerPiece;
    found[p] =
        symbol_hits(index, first, std::min(symbols, first + kNamesPerPiece), needle, asked, limit);
  });
  std::vector<Hit> hits;
  size_t total = 0;
  for (PieceHits& piece : found) {
    hits.insert(hits.end(), piece.best.begin(), piece.best.end());
    total += piece.count;
  }
  names_holding(
      index.file_ids, index.files.size(), [&](size_t i) { return index.files[i].start; }, needle,
      [&](size_t i) {
        int32_t score = index.files[i].lower_label.starts_with(needle) ? 60 : 30;
        hits.push_back({score, static_cast<uint32_t>(i), -1});
        ++total;
      });
  if (hits.empty()) return {"No files or symbols match '" + query + "'.", 0};

  size_t shown = std::min<uint64_t>(limit, hits.size());
  auto before = [&](const Hit& a, const Hit& b) { return hit_before(index, a, b); };
  std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(shown), hits.end(), before);
  std::string text;
  for (size_t i = 0; i < shown; ++i) {
    if (i) text += '\n';
    text += hit_text(index, hits[i]);
  }
  if (total > limit)
    text += "\n\u2026" + std::to_string(total - limit) + " more; refine the query.";
  uint64_t base = token_figure(text.size()) + index.files[hits.front().file].node->tokens;
  return {std::move(text), base};
}

Result<ToolOutput> read_lines_tool(const McpProjectState& state, const std::string& file,
                                   const json& args) {
  QV_TRY(std::vector<std::string> lines, file_lines(state, file));
  uint64_t n = lines.size();
  uint64_t first = std::min(read_lines_start(args), std::max<uint64_t>(n, 1));
  uint64_t last = std::min({n, std::max(read_lines_end(args), first), first + kMaxReadLines - 1});
  std::string body;
  const uint64_t shown = append_lines_that_fit(body, lines, first, last);
  std::string text = file + ":" + std::to_string(first) + "-" + std::to_string(shown) + " of " +
                     std::to_string(n) + "\n" + body;
  const MapNode* node = find_node(state, file);
  return ToolOutput{std::move(text), node ? node->tokens : 0};
}

Result<ToolOutput> read_symbol_tool(const McpProjectState& state, const std::string& file,
                                    const json& args) {
  const MapNode* node = find_node(state, file);
  if (!node) return Err("No mapped file matches '" + file + "'. Use `search` to find it.");
  std::string name = symbol_name(args);
  const std::string asked = dotted(trim_unicode(name));
  std::string needle = lower_text(asked);
  std::vector<SymbolRef> matches;
  for (const SymbolRef s : node->symbols)
    if (lower_text(dotted(s.name)) == needle) matches.push_back(s);
  if (matches.empty()) {
    for (const SymbolRef s : node->symbols) {
      std::string lower = lower_text(dotted(s.name));
      size_t dot = lower.rfind('.');
      bool last_part =
          dot != std::string::npos && std::string_view(lower).substr(dot + 1) == needle;
      if (last_part || ends_with(lower, "." + needle)) matches.push_back(s);
    }
  }
  // Of names that differ only in letter case, the one written as asked is
  // meant (the class Field and the function field of one module).
  if (matches.size() > 1) {
    std::vector<SymbolRef> exact;
    for (const SymbolRef& s : matches)
      if (named_as(dotted(s.name), asked)) exact.push_back(s);
    if (!exact.empty()) matches = std::move(exact);
  }
  if (matches.empty()) {
    std::vector<std::string> names;
    for (const SymbolRef s : node->symbols) names.emplace_back(s.name);
    return Err("No symbol '" + name + "' in " + file + ". Available: " + listed(names));
  }
  // Symbols of one name that no name can tell apart (a getter and its
  // setter, a type's From implemented for several sources) are asked for
  // together: each is given in turn.
  const bool one_name = std::all_of(matches.begin(), matches.end(), [&](const SymbolRef& s) {
    return s.name == matches.front().name;
  });
  if (matches.size() > 1 && !one_name) {
    std::vector<std::string> list;
    for (const SymbolRef& s : matches)
      list.push_back(std::string(s.name) + " (L" + std::to_string(s.line) + ")");
    return Err("'" + name + "' matches several: " + listed(list));
  }
  QV_TRY(std::vector<std::string> lines, file_lines(state, file));
  std::string text;
  for (const SymbolRef& sym : matches) append_symbol_source(text, file, sym, lines);
  return ToolOutput{std::move(text), node->tokens};
}

}  // namespace qv
