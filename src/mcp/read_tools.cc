#include "mcp/read_tools.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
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

struct Hit {
  std::string text;
  int32_t score;
  const MapNode* node;
};

// The lines of a mapped file. The file is opened without following a link
// put in its place since the build, and a file that grew far beyond what the
// map takes is not read whole.
Result<std::vector<std::string>> file_lines(const McpProjectState& state, const std::string& id) {
  auto fail = [&](const std::string& why) { return Err("Cannot read " + id + ": " + why); };
  auto bytes = read_regular_bytes(std::filesystem::path(state.root) / id, 4 * kMaxMappedFileBytes);
  if (!bytes.ok()) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(*bytes)) lines.emplace_back(line);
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

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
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

}  // namespace

namespace {

std::shared_ptr<SearchIndex> index_map(const ProjectMap& map) {
  auto index = std::make_shared<SearchIndex>();
  for (const MapNode& n : map.nodes) {
    if (n.kind != "file") continue;
    SearchIndex::File f{&n, lower_text(n.id), lower_text(n.label), {}};
    f.symbols.reserve(n.symbols.size());
    for (const MapSymbol& s : n.symbols) {
      std::string lower = lower_text(s.name);
      size_t dot = lower.rfind('.');
      f.symbols.push_back({std::move(lower), dot == std::string::npos ? 0 : dot + 1});
    }
    index->files.push_back(std::move(f));
  }
  return index;
}

}  // namespace

ToolOutput search_tool(McpProjectState& state, const json& args) {
  std::string query = search_query(args);
  std::string needle = lower_text(trim_unicode(query));
  if (needle.empty()) return {"Give a name or part of a path to search for.", 0};
  if (!state.search_index) state.search_index = index_map(state.map);
  std::vector<Hit> hits;
  for (const SearchIndex::File& f : state.search_index->files) {
    const MapNode& n = *f.node;
    for (size_t i = 0; i < n.symbols.size(); ++i) {
      const MapSymbol& s = n.symbols[i];
      const std::string& lower = f.symbols[i].lower;
      std::string_view last = std::string_view(lower).substr(f.symbols[i].last);
      int32_t score;
      if (last == needle || lower == needle)
        score = 100;
      else if (last.substr(0, needle.size()) == needle)
        score = 70;
      else if (lower.find(needle) != std::string::npos)
        score = 40;
      else
        continue;
      if (s.exported) score += 5;
      hits.push_back({n.id + ":" + std::to_string(s.line) + "  " + s.sig, score, &n});
    }
    if (f.lower_id.find(needle) != std::string::npos) {
      int32_t score = f.lower_label.rfind(needle, 0) == 0 ? 60 : 30;
      hits.push_back({n.id + "  (" + std::to_string(n.loc) + " lines, " +
                          std::to_string(n.symbols.size()) + " symbols)",
                      score, &n});
    }
  }
  if (hits.empty()) return {"No files or symbols match '" + query + "'.", 0};
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.text < b.text;
  });
  uint64_t limit = search_limit(args);
  std::string text;
  for (size_t i = 0; i < hits.size() && i < limit; ++i) {
    if (i) text += '\n';
    text += hits[i].text;
  }
  if (hits.size() > limit)
    text += "\n\u2026" + std::to_string(hits.size() - limit) + " more; refine the query.";
  uint64_t base = token_figure(text.size()) + hits.front().node->tokens;
  return {std::move(text), base};
}

Result<ToolOutput> read_lines_tool(const McpProjectState& state, const std::string& file,
                                   const json& args) {
  QV_TRY(std::vector<std::string> lines, file_lines(state, file));
  uint64_t n = lines.size();
  uint64_t first = std::min(read_lines_start(args), std::max<uint64_t>(n, 1));
  uint64_t last = std::min({n, std::max(read_lines_end(args), first), first + kMaxReadLines - 1});
  std::string text = file + ":" + std::to_string(first) + "-" + std::to_string(last) + " of " +
                     std::to_string(n) + "\n";
  for (uint64_t i = first; i <= last; ++i) append_numbered(text, i, lines[i - 1]);
  const MapNode* node = find_node(state, file);
  return ToolOutput{std::move(text), node ? node->tokens : 0};
}

Result<ToolOutput> read_symbol_tool(const McpProjectState& state, const std::string& file,
                                    const json& args) {
  const MapNode* node = find_node(state, file);
  if (!node) return Err("No mapped file matches '" + file + "'. Use `search` to find it.");
  std::string name = symbol_name(args);
  std::string needle = lower_text(replace_all(trim_unicode(name), "::", "."));
  std::vector<const MapSymbol*> matches;
  for (const MapSymbol& s : node->symbols)
    if (lower_text(s.name) == needle) matches.push_back(&s);
  if (matches.empty()) {
    for (const MapSymbol& s : node->symbols) {
      std::string lower = lower_text(s.name);
      size_t dot = lower.rfind('.');
      bool last_part =
          dot != std::string::npos && std::string_view(lower).substr(dot + 1) == needle;
      if (last_part || ends_with(lower, "." + needle)) matches.push_back(&s);
    }
  }
  if (matches.empty()) {
    std::string names;
    for (const MapSymbol& s : node->symbols) names += (names.empty() ? "" : ", ") + s.name;
    return Err("No symbol '" + name + "' in " + file + ". Available: " + names);
  }
  if (matches.size() > 1) {
    std::string list;
    for (const MapSymbol* s : matches)
      list += (list.empty() ? "" : ", ") + s->name + " (L" + std::to_string(s->line) + ")";
    return Err("'" + name + "' matches several: " + list);
  }
  const MapSymbol& sym = *matches.front();
  QV_TRY(std::vector<std::string> lines, file_lines(state, file));
  uint64_t n = lines.size();
  uint64_t first = std::max<uint64_t>(sym.line, 1);
  // Comments, decorators and attributes directly above the declaration. The
  // file may have shrunk since the build: such a range reads as empty.
  for (int taken = 0; taken < 20 && first > 1 && first - 1 <= n; ++taken) {
    if (!leads_symbol(lines[first - 2])) break;
    --first;
  }
  uint64_t last = std::min(n, sym.end);
  std::string text = file + ":" + std::to_string(first) + "-" + std::to_string(last) + " \u00b7 " +
                     sym.kind + "\n";
  uint64_t shown = 0;
  for (uint64_t i = first; i <= last && shown < kMaxReadLines; ++i, ++shown)
    append_numbered(text, i, lines[i - 1]);
  if (last >= first && last - first + 1 > kMaxReadLines)
    text += "\u2026truncated at " + std::to_string(kMaxReadLines) +
            " lines; use read_lines for the rest.\n";
  return ToolOutput{std::move(text), node->tokens};
}

}  // namespace qv
