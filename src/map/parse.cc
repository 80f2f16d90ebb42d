#include "map/parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "map/grammar_gaps.h"
#include "map/languages.h"
#include "map/parse_arena.h"
#include "map/parse_walk.h"

namespace qv {
namespace parse_walk {
namespace {

struct KindName {
  const char* name;
  Kind kind;
};

constexpr KindName kKindNames[] = {
    {"module", Kind::kModule},
    {"program", Kind::kProgram},
    {"source_file", Kind::kSourceFile},
    {"export_statement", Kind::kExportStatement},
    {"decorated_definition", Kind::kDecoratedDefinition},
    {"ambient_declaration", Kind::kAmbientDeclaration},
    {"import_statement", Kind::kImportStatement},
    {"call_expression", Kind::kCallExpression},
    {"import", Kind::kImport},
    {"identifier", Kind::kIdentifier},
    {"string", Kind::kString},
    {"function_declaration", Kind::kFunctionDeclaration},
    {"generator_function_declaration", Kind::kGeneratorFunctionDeclaration},
    {"function_signature", Kind::kFunctionSignature},
    {"class_declaration", Kind::kClassDeclaration},
    {"abstract_class_declaration", Kind::kAbstractClassDeclaration},
    {"interface_declaration", Kind::kInterfaceDeclaration},
    {"type_alias_declaration", Kind::kTypeAliasDeclaration},
    {"enum_declaration", Kind::kEnumDeclaration},
    {"variable_declarator", Kind::kVariableDeclarator},
    {"method_definition", Kind::kMethodDefinition},
    {"method_signature", Kind::kMethodSignature},
    {"class_body", Kind::kClassBody},
    {"function", Kind::kFunction},
    {"arrow_function", Kind::kArrowFunction},
    {"function_expression", Kind::kFunctionExpression},
    {"import_from_statement", Kind::kImportFromStatement},
    {"function_definition", Kind::kFunctionDefinition},
    {"class_definition", Kind::kClassDefinition},
    {"dotted_name", Kind::kDottedName},
    {"aliased_import", Kind::kAliasedImport},
    {"block", Kind::kBlock},
    {"mod_item", Kind::kModItem},
    {"use_declaration", Kind::kUseDeclaration},
    {"struct_item", Kind::kStructItem},
    {"union_item", Kind::kUnionItem},
    {"enum_item", Kind::kEnumItem},
    {"type_item", Kind::kTypeItem},
    {"trait_item", Kind::kTraitItem},
    {"function_item", Kind::kFunctionItem},
    {"macro_definition", Kind::kMacroDefinition},
    {"const_item", Kind::kConstItem},
    {"static_item", Kind::kStaticItem},
    {"impl_item", Kind::kImplItem},
    {"visibility_modifier", Kind::kVisibilityModifier},
};

constexpr const char* kFieldNames[] = {"source", "function",    "arguments", "name", "value",
                                       "body",   "module_name", "argument",  "type"};
static_assert(std::size(kFieldNames) == static_cast<size_t>(Field::kCount));

Grammar make_grammar(const TSLanguage* language) {
  Grammar g;
  g.language = language;
  const uint32_t symbols = ts_language_symbol_count(language);
  g.kinds.assign(symbols, Kind::kOther);
  for (uint32_t s = 0; s < symbols; ++s) {
    const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(s));
    if (!name) continue;
    for (const auto& kn : kKindNames) {
      if (std::strcmp(kn.name, name) == 0) {
        g.kinds[s] = kn.kind;
        break;
      }
    }
  }
  for (size_t f = 0; f < std::size(kFieldNames); ++f) {
    g.fields[f] = ts_language_field_id_for_name(language, kFieldNames[f],
                                                static_cast<uint32_t>(std::strlen(kFieldNames[f])));
  }
  return g;
}

// Unicode White_Space: the code point at s[i] and its byte length, or 0 when
// it is not white space.
size_t whitespace_length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  if (c == 0xE2) {
    const unsigned b1 = at(1), b2 = at(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return 3;                              // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  return 0;
}

bool is_root_kind(Kind k) {
  return k == Kind::kModule || k == Kind::kProgram || k == Kind::kSourceFile;
}

}  // namespace

const Grammar& grammar(SourceLanguage language) {
  static const std::array<Grammar, 5> grammars = {
      make_grammar(language_info(SourceLanguage::kTypeScript).grammar()),
      make_grammar(language_info(SourceLanguage::kTsx).grammar()),
      make_grammar(language_info(SourceLanguage::kJavaScript).grammar()),
      make_grammar(language_info(SourceLanguage::kPython).grammar()),
      make_grammar(language_info(SourceLanguage::kRust).grammar())};
  return grammars[static_cast<size_t>(language)];
}

Kind Walk::kind(TSNode n) const {
  if (ts_node_is_null(n)) return Kind::kOther;
  const TSSymbol s = ts_node_symbol(n);
  return s < grammar->kinds.size() ? grammar->kinds[s] : Kind::kOther;
}

TSNode Walk::field(TSNode n, Field f) const {
  const TSFieldId id = grammar->fields[static_cast<size_t>(f)];
  if (ts_node_is_null(n) || id == 0) return TSNode{};
  return ts_node_child_by_field_id(n, id);
}

std::string_view Walk::node_text(TSNode n) const {
  if (ts_node_is_null(n)) return {};
  const uint32_t start = ts_node_start_byte(n), end = ts_node_end_byte(n);
  if (start > end || end > text.size()) return {};
  std::string_view t = text.substr(start, end - start);
  if (text_is_utf8) {
    auto cuts = [&](uint32_t at) {
      return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    return cuts(start) || cuts(end) ? std::string_view{} : t;
  }
  return is_valid_utf8(t) ? t : std::string_view{};
}

bool Walk::has_child_of_kind(TSNode n, Kind k) const {
  ts_tree_cursor_reset(cursor, n);
  if (!ts_tree_cursor_goto_first_child(cursor)) return false;
  do {
    if (kind(ts_tree_cursor_current_node(cursor)) == k) return true;
  } while (ts_tree_cursor_goto_next_sibling(cursor));
  return false;
}

std::vector<TSNode> Walk::children(TSNode n, bool named_only) const {
  std::vector<TSNode> out;
  ts_tree_cursor_reset(cursor, n);
  if (!ts_tree_cursor_goto_first_child(cursor)) return out;
  do {
    TSNode c = ts_tree_cursor_current_node(cursor);
    if (!named_only || ts_node_is_named(c)) out.push_back(c);
  } while (ts_tree_cursor_goto_next_sibling(cursor));
  return out;
}

std::optional<NodeAt> top_level_anchor(const Walk& w, NodeAt n) {
  if (!n.has_parent()) return std::nullopt;
  const NodeAt parent = n.parent();
  const Kind pk = w.kind(parent.node());
  if (is_root_kind(pk)) return n;
  if ((pk == Kind::kExportStatement || pk == Kind::kDecoratedDefinition) && parent.has_parent()) {
    const Kind gk = w.kind(parent.parent().node());
    if (gk == Kind::kModule || gk == Kind::kProgram) return parent;
  }
  // `declare` at file level, as declaration files write everything, and
  // `export declare`.
  if (pk == Kind::kAmbientDeclaration && parent.has_parent()) {
    const NodeAt up = parent.parent();
    if (w.kind(up.node()) == Kind::kProgram) return parent;
    if (w.kind(up.node()) == Kind::kExportStatement && up.has_parent() &&
        w.kind(up.parent().node()) == Kind::kProgram)
      return up;
  }
  return std::nullopt;
}

std::string export_prefix(const Walk& w, TSNode anchor) {
  if (w.kind(anchor) == Kind::kAmbientDeclaration) return "declare ";
  if (w.kind(anchor) != Kind::kExportStatement) return {};
  // The statement's own `default` token, not its text: decorators written
  // before `export` start the text.
  for (uint32_t i = 0, n = ts_node_child_count(anchor); i < n; ++i) {
    const TSNode c = ts_node_child(anchor, i);
    if (!ts_node_is_named(c) && std::strcmp(ts_node_type(c), "default") == 0)
      return "export default ";
    if (w.kind(c) == Kind::kAmbientDeclaration) return "export declare ";
  }
  return "export ";
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  size_t i = 0;
  while (i < s.size()) {
    if (const size_t ws = whitespace_length(s, i)) {
      pending_space = !out.empty();
      i += ws;
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    out.push_back(s[i++]);
  }
  return out;
}

namespace {

bool is_comment_type(const char* type) {
  return std::strcmp(type, "comment") == 0 || std::strcmp(type, "line_comment") == 0 ||
         std::strcmp(type, "block_comment") == 0;
}

// `head`, the start of `node`'s text, without the comments written inside
// it; where one stood, a space when words would otherwise meet.
std::string without_comments(TSNode node, std::string_view head) {
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t limit = start + static_cast<uint32_t>(head.size());
  std::string out;
  uint32_t kept = start;  // bytes before this are in `out` or dropped
  bool after_comment = false;
  auto append = [&](std::string_view part) {
    if (after_comment) {
      while (!part.empty() && whitespace_length(part, 0)) part.remove_prefix(1);
      if (part.empty()) return;
      const bool ends_in_space = !out.empty() && whitespace_length(out, out.size() - 1);
      if (std::strchr(",;:)]}>", part.front()) != nullptr) {
        while (!out.empty() && whitespace_length(out, out.size() - 1)) out.pop_back();
      } else if (!out.empty() && !ends_in_space && std::strchr("([{<", out.back()) == nullptr) {
        out.push_back(' ');
      }
    }
    out.append(part);
  };
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  bool descend = ts_tree_cursor_goto_first_child(&cursor);
  while (descend) {
    const TSNode n = ts_tree_cursor_current_node(&cursor);
    const uint32_t from = ts_node_start_byte(n);
    if (from >= limit) break;
    bool next = true;
    if (ts_node_end_byte(n) > kept) {
      if (is_comment_type(ts_node_type(n))) {
        append(head.substr(kept - start, from - kept));
        after_comment = true;
        kept = std::min(ts_node_end_byte(n), limit);
      } else if (ts_tree_cursor_goto_first_child(&cursor)) {
        next = false;
      }
    }
    while (next && !ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        descend = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  if (!after_comment) return std::string(head);
  append(head.substr(kept - start));
  return out;
}

}  // namespace

std::string symbol_signature(const Walk& w, TSNode node) {
  const std::string_view t = w.node_text(node);
  std::string_view head = t;
  if (w.language == SourceLanguage::kPython) {
    int depth = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '(' || c == '[') {
        ++depth;
      } else if (c == ')' || c == ']') {
        --depth;
      } else if (c == ':' && depth == 0) {
        head = t.substr(0, i + 1);
        break;
      }
    }
  } else if (w.kind(node) == Kind::kFunctionSignature || w.kind(node) == Kind::kMethodSignature ||
             (w.kind(node) == Kind::kVariableDeclarator &&
              ts_node_is_null(w.field(node, Field::kValue)))) {
    // A declaration without a body, or a variable without a value (`declare
    // const`), is its signature, over however many lines: its first line
    // would end inside the type.
    head = t;
    while (head.ends_with(';') || (!head.empty() && whitespace_length(head, head.size() - 1)))
      head.remove_suffix(1);
  } else {
    TSNode end = w.field(node, Field::kBody);
    if (ts_node_is_null(end)) {
      const TSNode value = w.field(node, Field::kValue);
      end = w.field(value, Field::kBody);
      if (ts_node_is_null(end)) end = value;
    }
    const uint32_t start = ts_node_start_byte(node);
    if (!ts_node_is_null(end) && ts_node_start_byte(end) > start) {
      head = t.substr(0, std::min<size_t>(ts_node_start_byte(end) - start, t.size()));
    } else {
      head = t.substr(0, t.find('\n'));
      if (head.ends_with('\r')) head.remove_suffix(1);
    }
  }
  std::string sig = collapse_whitespace(without_comments(node, head));
  while (!sig.empty() && (sig.back() == ' ' || sig.back() == '{' || sig.back() == '=')) {
    sig.pop_back();
  }
  while (sig.ends_with("=>")) sig.resize(sig.size() - 2);
  while (!sig.empty() && sig.back() == ' ') sig.pop_back();
  if (!sig.empty() && sig.front() == ' ') sig.erase(0, 1);

  // Cap at 180 characters (code points), then the ellipsis.
  size_t chars = 0;
  for (size_t i = 0; i < sig.size(); ++i) {
    if ((static_cast<unsigned char>(sig[i]) & 0xC0) == 0x80) continue;
    if (++chars > 180) {
      sig.resize(i);
      sig.append("\xE2\x80\xA6");
      break;
    }
  }
  return sig;
}

TSNode statement_beside(TSNode statement, TSNode (*step)(TSNode)) {
  TSNode n = step(statement);
  while (!ts_node_is_null(n) && std::strcmp(ts_node_type(n), "comment") == 0) n = step(n);
  return n;
}

void add_symbol(const Walk& w, std::string_view kind, std::string_view name, NodeAt node,
                bool exported) {
  const NodeAt anchor = top_level_anchor(w, node).value_or(node);
  const TSNode a = anchor.node();
  MapSymbol s;
  s.name = name;
  s.kind = kind;
  s.line = line_of(a);
  s.end = end_line_of(a);
  s.sig = export_prefix(w, a) + symbol_signature(w, node.node());
  s.exported = exported;
  w.symbols->push_back(std::move(s));
}

void add_method(const Walk& w, std::string_view owner, std::string_view name, TSNode node,
                bool exported) {
  MapSymbol s;
  s.name = std::string(owner) + "." + std::string(name);
  s.kind = "method";
  s.line = line_of(node);
  s.end = end_line_of(node);
  s.sig = symbol_signature(w, node);
  s.exported = exported;
  w.symbols->push_back(std::move(s));
}

std::string strip_quotes(std::string_view s) {
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace parse_walk

namespace {

using parse_walk::NodeAt;
using parse_walk::Walk;

// True when `word` occurs in the comment part directly followed by ':' or
// '(' and not directly after a quote.
bool find_marker_word(std::string_view part, std::string_view word) {
  size_t from = 0;
  while (true) {
    const size_t i = part.find(word, from);
    if (i == std::string_view::npos) return false;
    from = i + word.size();
    if (i > 0 && (part[i - 1] == '"' || part[i - 1] == '\'' || part[i - 1] == '`')) continue;
    if (from >= part.size()) continue;
    if (part[from] == ':' || part[from] == '(') return true;
  }
}

std::string_view comment_part(std::string_view line) {
  for (std::string_view opener :
       {std::string_view("//"), std::string_view("#"), std::string_view("/*")}) {
    const size_t at = line.find(opener);
    if (at != std::string_view::npos) return line.substr(at);
  }
  size_t i = 0;
  while (i < line.size()) {
    const size_t ws = parse_walk::whitespace_length(line, i);
    if (ws == 0) break;
    i += ws;
  }
  return i < line.size() && line[i] == '*' ? line : std::string_view{};
}

// The line count and the marker lines. Most lines hold no marker word, so
// the text is searched for the words and only the lines where one occurs
// are read.
void scan_lines(std::string_view text, ParsedFile& out) {
  const auto newlines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  out.loc = newlines + (!text.empty() && text.back() != '\n' ? 1 : 0);

  std::vector<size_t> starts;  // where the lines holding a word begin
  for (std::string_view word : {"FIXME", "HACK", "XXX", "TODO"}) {
    size_t line_end = 0;  // lines before this one are noted already
    for (size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, std::max(at + 1, line_end))) {
      const size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
      starts.push_back(nl == std::string_view::npos ? 0 : nl + 1);
      line_end = text.find('\n', at);
      if (line_end == std::string_view::npos) break;
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

  uint64_t number = 1;
  size_t counted = 0;  // newlines before here are in `number`
  for (const size_t start : starts) {
    number += static_cast<uint64_t>(std::count(text.begin() + counted, text.begin() + start, '\n'));
    counted = start;
    const size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view part = comment_part(line);
    if (part.empty()) continue;
    if (find_marker_word(part, "FIXME") || find_marker_word(part, "HACK") ||
        find_marker_word(part, "XXX")) {
      out.fixme_lines.push_back(number);
    } else if (find_marker_word(part, "TODO")) {
      ++out.todos;
    }
  }
}

// The tree-sitter grammar of a language, or null when the library cannot
// load it.
const TSLanguage* loadable_grammar(SourceLanguage language) {
  const TSLanguage* ts_lang = parse_walk::grammar(language).language;
  const uint32_t abi = ts_language_abi_version(ts_lang);
  return abi >= 13 && abi <= 15 ? ts_lang : nullptr;
}

// Where the words of a language's deep nodes occur in a file as words of
// their own, as sorted [begin, end) byte spans. Each word is a keyword (or,
// for require, the whole name called), so an occurrence inside a longer
// ASCII name ("exports", "user", "model", "importlib") can be passed over:
// those are most of the occurrences, and each one keeps the walk on the
// path down to it.
class WordSpans {
 public:
  WordSpans(std::string_view text, const std::array<std::string_view, 3>& words) {
    auto name_char = [&](size_t i) {
      const char c = text[i];
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '$';
    };
    for (std::string_view word : words) {
      if (word.empty()) continue;
      for (size_t at = text.find(word); at != std::string_view::npos;
           at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at > 0 && name_char(at - 1)) || (end < text.size() && name_char(end))) continue;
        spans_.emplace_back(at, end);
      }
    }
    std::sort(spans_.begin(), spans_.end());
  }
  using Span = std::pair<size_t, size_t>;
  // The spans that begin at or after `begin`, in order.
  std::vector<Span>::const_iterator from(size_t begin) const {
    return std::lower_bound(spans_.begin(), spans_.end(), Span{begin, 0});
  }
  std::vector<Span>::const_iterator end() const { return spans_.end(); }

 private:
  std::vector<std::pair<size_t, size_t>> spans_;
};

void walk_tree(const Walk& w, TSNode root) {
  const LanguageInfo& info = language_info(w.language);
  const auto handle = info.handle_node;
  const uint32_t deep_from = info.deep.from_depth;
  const WordSpans words(deep_from ? w.text : std::string_view{}, info.deep.words);

  // Depth-first, a node before its descendants, later siblings first. The
  // path holds the ancestors of the node being visited: in a pre-order walk
  // the last node seen at each shallower depth is that ancestor.
  std::vector<std::pair<TSNode, uint32_t>> stack{{root, 0}};
  std::vector<TSNode> path;
  TSTreeCursor children = ts_tree_cursor_new(root);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    path.resize(depth);
    path.push_back(node);
    handle(w, NodeAt{path.data(), depth});
    // Named nodes only: no handler reads punctuation or keyword tokens,
    // which are most of the tree. Deep down, only subtrees that hold one of
    // the language's words can give the handler anything.
    ts_tree_cursor_reset(&children, node);
    if (deep_from == 0 || depth + 1 < deep_from) {
      if (ts_tree_cursor_goto_first_child(&children)) {
        do {
          const TSNode child = ts_tree_cursor_current_node(&children);
          if (ts_node_is_named(child)) stack.emplace_back(child, depth + 1);
        } while (ts_tree_cursor_goto_next_sibling(&children));
      }
      continue;
    }
    // Deep down, from each word straight to the child around it: the
    // cursor passes over whole runs of children that hold none.
    const uint32_t node_end = ts_node_end_byte(node);
    size_t passed = 0;  // words that begin before this lie in no child left
    const void* taken = nullptr;
    for (auto span = words.from(ts_node_start_byte(node)); span != words.end(); ++span) {
      if (span->first >= node_end) break;
      if (span->first < passed) continue;
      ts_tree_cursor_reset(&children, node);
      if (ts_tree_cursor_goto_first_child_for_byte(&children, static_cast<uint32_t>(span->first)) <
          0)
        break;
      const TSNode child = ts_tree_cursor_current_node(&children);
      const uint32_t child_start = ts_node_start_byte(child);
      const uint32_t child_end = ts_node_end_byte(child);
      if (child_start > span->first) {  // the word lies between children
        passed = child_start;
        continue;
      }
      if (span->second > child_end) continue;  // past the child's end: no word wholly within
      if (ts_node_is_named(child) && child.id != taken) {
        stack.emplace_back(child, depth + 1);
        taken = child.id;
      }
      passed = child_end;
    }
  }
  ts_tree_cursor_delete(&children);
}

}  // namespace

namespace {

// Whether some line ends with a CR alone, as in files from old Macs.
bool has_lone_cr(std::string_view text) {
  for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1))
    if (at + 1 == text.size() || text[at + 1] != '\n') return true;
  return false;
}

}  // namespace

ParsedFile parse_source_file(std::string_view text, SourceLanguage language) {
  // Python, JavaScript and the editor take a lone CR for a line break; the
  // grammars and the counts here go by "\n", so such a Python file read as
  // one broken line and every symbol sat on line 1. The parse reads those
  // CRs as "\n": the length, and so every offset, stays.
  if (has_lone_cr(text)) {
    std::string lines(text);
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == '\r' && (i + 1 == lines.size() || lines[i + 1] != '\n')) lines[i] = '\n';
    return parse_source_file(lines, language);
  }
  ParsedFile out;
  out.tokens = (text.size() + 3) / 4;
  scan_lines(text, out);

  const TSLanguage* ts_lang = loadable_grammar(language);
  if (!ts_lang || text.size() > UINT32_MAX) return out;
  // Everything tree-sitter allocates for this file comes from the thread's
  // arena: a parser made afresh inside it (its buffers must not outlive the
  // arena), and a tree that the arena takes back whole instead of freeing
  // node by node, unless the file outgrew the arena.
  const ParseArena arena;
  TSParser* parser = ts_parser_new();
  TSTree* tree = nullptr;
  if (ts_parser_set_language(parser, ts_lang)) {
    tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  }
  ts_parser_delete(parser);  // cheap: a finished parse leaves it empty
  if (!tree) return out;
  struct TreeRelease {
    TSTree* tree;
    const ParseArena& arena;
    ~TreeRelease() {
      if (arena.spilled()) ts_tree_delete(tree);
    }
  } release{tree, arena};
  const TSNode root = ts_tree_root_node(tree);
  out.has_syntax_errors = ts_node_has_error(root);

  TSTreeCursor scratch = ts_tree_cursor_new(root);
  const Walk w{text,     is_valid_utf8(text), language,    &parse_walk::grammar(language),
               &scratch, &out.imports,        &out.symbols};
  walk_tree(w, root);
  ts_tree_cursor_delete(&scratch);
  // A browserify bundle carries its modules in a table of its own: each
  // require names an entry of that table, not a file beside the bundle.
  if (!out.imports.empty() && language == SourceLanguage::kJavaScript &&
      text.find("[function(require,module,exports){") != std::string_view::npos)
    out.imports.clear();
  // apipkg's initpkg (pylib's py package) puts a module of its export table
  // in sys.modules for each of its submodules, as an importer does.
  const auto holds = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  out.python_import_hook = language == SourceLanguage::kPython &&
                           (holds("sys.meta_path") || (holds("apipkg") && holds("initpkg(")));
  // What is read from the tree stays as the grammar gave it; only whether
  // its errors are the file's own is looked at again.
  if (out.has_syntax_errors) {
    const SyntaxFinding finding = recheck_syntax_errors(text, language, tree);
    out.has_syntax_errors = finding.broken;
    out.syntax_line = finding.line;
  }

  auto by_line = [](const auto& a, const auto& b) { return a.line < b.line; };
  std::stable_sort(out.imports.begin(), out.imports.end(), by_line);
  std::stable_sort(out.symbols.begin(), out.symbols.end(), by_line);
  return out;
}

}  // namespace qv
