#include "map/grammar_gaps.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace qv {

namespace {

// An error of a tree: an outermost ERROR node or a MISSING node, with the
// kind of the node around it.
struct Site {
  uint32_t start = 0, end = 0;
  uint32_t start_row = 0, end_row = 0;
  std::string_view parent;
};

// More errors than this in one file are no gaps of its grammar: the file
// stays broken without a second look (a damaged or foreign file).
constexpr size_t kMaxSites = 500;

// The errors of a tree in order, at most kMaxSites + 1 of them; with
// `parents`, each with the kind of the node around it.
std::vector<Site> error_sites(TSNode root, bool parents) {
  std::vector<Site> out;
  TSTreeCursor c = ts_tree_cursor_new(root);
  while (true) {
    const TSNode n = ts_tree_cursor_current_node(&c);
    const bool site = ts_node_is_error(n) || ts_node_is_missing(n);
    if (site) {
      const TSNode p = parents ? ts_node_parent(n) : TSNode{};
      out.push_back(Site{ts_node_start_byte(n), ts_node_end_byte(n), ts_node_start_point(n).row,
                         ts_node_end_point(n).row,
                         ts_node_is_null(p) ? std::string_view() : ts_node_type(p)});
      if (out.size() > kMaxSites) break;
    }
    if (!site && ts_node_has_error(n) && ts_tree_cursor_goto_first_child(&c)) continue;
    bool more = true;
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
      if (!ts_tree_cursor_goto_parent(&c)) {
        more = false;
        break;
      }
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&c);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The working copy of the text with what was changed in it, and the
// scanning it needs. Every change keeps the length and the line breaks.
class Rewrite {
 public:
  Rewrite(std::string_view text, bool dollar_in_names) : t_(text), dollar_(dollar_in_names) {
    line_starts_.push_back(0);
    for (size_t i = 0; i < t_.size(); ++i)
      if (t_[i] == '\n') line_starts_.push_back(i + 1);
  }

  const std::string& text() const { return t_; }
  size_t size() const { return t_.size(); }
  char at(size_t i) const { return i < t_.size() ? t_[i] : '\0'; }

  bool word_char(size_t i) const {
    if (i >= t_.size()) return false;
    const auto c = static_cast<unsigned char>(t_[i]);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (dollar_ && c == '$') || c >= 0x80;
  }
  size_t word_end(size_t i) const {
    while (word_char(i)) ++i;
    return i;
  }
  // The first position at or after i that is neither white space nor in a
  // comment.
  size_t skip_space(size_t i) const {
    while (true) {
      while (i < t_.size() && is_space(t_[i])) ++i;
      if (t_.compare(i, 2, "/*") == 0) {
        const size_t close = t_.find("*/", i + 2);
        if (close == std::string::npos) return t_.size();
        i = close + 2;
      } else if (t_.compare(i, 2, "//") == 0) {
        i = std::min(t_.find('\n', i), t_.size());
      } else {
        return i;
      }
    }
  }
  // The position just after the last character before i that is neither
  // white space nor in a comment (0 when there is none). Line comments are
  // passed over where they fill their line.
  size_t back_space(size_t i) const {
    while (true) {
      bool crossed_line = false;
      while (i > 0 && is_space(t_[i - 1])) crossed_line |= t_[--i] == '\n';
      if (i >= 3 && t_[i - 1] == '/' && t_[i - 2] == '*') {
        const size_t open = t_.rfind("/*", i - 3);
        if (open == std::string::npos) return i;
        i = open;
        continue;
      }
      // Only a line left behind may be a comment: the one i started on
      // holds code before i.
      if (!crossed_line) return i;
      const size_t nl = i == 0 ? std::string::npos : t_.rfind('\n', i - 1);
      const size_t ls = nl == std::string::npos ? 0 : nl + 1;
      size_t k = ls;
      while (k < i && (t_[k] == ' ' || t_[k] == '\t')) ++k;
      if (i > ls && t_.compare(k, 2, "//") == 0) {
        i = ls;
        continue;
      }
      return i;
    }
  }
  // Whether i is the first thing on its line.
  bool starts_line(size_t i) const {
    while (i > 0 && (t_[i - 1] == ' ' || t_[i - 1] == '\t')) --i;
    return i == 0 || t_[i - 1] == '\n';
  }
  // The character before i past white space, or '\0'.
  char prev_char(size_t i) const {
    const size_t k = back_space(i);
    return k > 0 ? t_[k - 1] : '\0';
  }
  char next_char(size_t i) const { return at(skip_space(i)); }
  // The word after i past white space, or empty.
  std::string_view next_word(size_t i) const {
    const size_t k = skip_space(i);
    return std::string_view(t_).substr(std::min(k, t_.size()), word_end(k) - k);
  }
  // The word before i past white space, or empty.
  std::string_view prev_word(size_t i) const {
    const size_t e = back_space(i);
    size_t b = e;
    while (b > 0 && word_char(b - 1)) --b;
    return std::string_view(t_).substr(b, e - b);
  }

  void set(size_t at, std::string_view with) {
    if (at + with.size() > t_.size() || t_.compare(at, with.size(), with) == 0) return;
    t_.replace(at, with.size(), with);
    edits_.emplace_back(at, at + with.size());
  }
  void blank(size_t from, size_t to) {
    std::string spaces;
    for (size_t i = from; i < to && i < t_.size(); ++i)
      spaces.push_back(t_[i] == '\n' || t_[i] == '\r' ? t_[i] : ' ');
    set(from, spaces);
  }
  // A reserved word read as a name: upper case makes it one.
  void upper(size_t from, size_t to) {
    std::string u = t_.substr(from, to - from);
    for (char& c : u)
      if (is_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    set(from, u);
  }

  // Tells the tree where the text changed, and forgets the changes.
  size_t apply_to(TSTree* tree) {
    const size_t n = edits_.size();
    for (const auto& [from, to] : edits_) {
      TSInputEdit e{};
      e.start_byte = static_cast<uint32_t>(from);
      e.old_end_byte = e.new_end_byte = static_cast<uint32_t>(to);
      e.start_point = point(from);
      e.old_end_point = e.new_end_point = point(to);
      ts_tree_edit(tree, &e);
    }
    edits_.clear();
    return n;
  }

  size_t changes() const { return edits_.size(); }

  // The span of whole lines from the line before `first_row` to the end of
  // `last_row`.
  std::pair<size_t, size_t> lines(uint32_t first_row, uint32_t last_row) const {
    const size_t first = first_row > 0 ? first_row - 1 : 0;
    const size_t from = line_starts_[std::min(first, line_starts_.size() - 1)];
    const size_t next = size_t{last_row} + 1;
    const size_t to = next < line_starts_.size() ? line_starts_[next] : t_.size();
    return {from, to};
  }
  uint32_t row_of(size_t at) const {
    return static_cast<uint32_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), at) -
                                 line_starts_.begin() - 1);
  }

 private:
  TSPoint point(size_t at) const {
    const uint32_t row = row_of(at);
    return TSPoint{row, static_cast<uint32_t>(at - line_starts_[row])};
  }

  std::string t_;
  bool dollar_;
  std::vector<size_t> line_starts_;
  std::vector<std::pair<size_t, size_t>> edits_;
};

bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// ECMAScript's reserved words, and the contextual ones the grammars treat as
// reserved.
bool js_reserved(std::string_view w) {
  return one_of(
      w, {"break",      "case",    "catch",     "class",    "const",      "continue", "debugger",
          "default",    "delete",  "do",        "else",     "enum",       "export",   "extends",
          "false",      "finally", "for",       "function", "if",         "import",   "in",
          "instanceof", "new",     "null",      "return",   "super",      "switch",   "this",
          "throw",      "true",    "try",       "typeof",   "var",        "void",     "while",
          "with",       "yield",   "let",       "static",   "implements", "package",  "private",
          "protected",  "public",  "interface", "await"});
}

bool one_of(char c, std::initializer_list<char> chars) {
  return std::find(chars.begin(), chars.end(), c) != chars.end();
}

// Whether i lies in the braces of an import or export list.
bool in_specifiers(const Rewrite& r, size_t i) {
  const size_t open = r.text().find_last_of("{};", i);
  if (open == std::string::npos || r.at(open) != '{') return false;
  const std::string_view before = r.prev_word(open);
  return before == "export" || before == "import" || before == "type" || r.prev_char(open) == ',';
}

// Whether i lies in a JSX opening tag, between its name and its end:
// going back from i meets "<name" before any '>', ';' or unmatched brace,
// passing over quoted values and braced expressions.
bool in_jsx_tag(const Rewrite& r, size_t i) {
  // A tag's attributes fit in this; a longer way back is no tag.
  const size_t limit = i > 4096 ? i - 4096 : 0;
  for (size_t k = i; k > limit;) {
    const char c = r.at(--k);
    if (c == '"' || c == '\'') {
      const size_t open = r.text().rfind(c, k - (k > 0));
      if (open == std::string::npos || k == 0) return false;
      k = open;
    } else if (c == '}') {
      int depth = 1;
      while (k > 0 && depth > 0) {
        const char d = r.at(--k);
        depth += d == '}' ? 1 : d == '{' ? -1 : 0;
      }
      if (depth > 0) return false;
    } else if (c == '<') {
      return r.word_char(k + 1);
    } else if (c == '>' || c == ';' || c == '{') {
      return false;
    }
  }
  return false;
}

// JavaScript, TypeScript and TSX.
void js_gaps(Rewrite& r, size_t from, size_t to, SourceLanguage language) {
  const bool typed = language != SourceLanguage::kJavaScript;
  for (size_t i = from; i < to;) {
    if (!r.word_char(i) || (i > 0 && r.word_char(i - 1))) {
      // A line that begins with '[' (a computed class member after a field
      // without ';') or, in TypeScript, with '<' (a type member's type
      // parameters after a member without a separator): the language ends
      // the member before it, the grammars read on. The indentation has
      // room for the ';'.
      const char c = r.at(i);
      if ((c == '[' || (typed && c == '<' && r.word_char(r.skip_space(i + 1)))) && i > from &&
          (r.at(i - 1) == ' ' || r.at(i - 1) == '\t') && r.starts_line(i)) {
        const char before = r.prev_char(i);
        if (before == '>' || before == ']' || before == ')' || before == '}' || before == '_' ||
            before == '$' || std::isalnum(static_cast<unsigned char>(before)))
          r.set(i - 1, ";");
      }
      // "]? :" with a space: an optional member or mapped type.
      if (typed && r.at(i) == '?' && (r.at(i + 1) == ' ' || r.at(i + 1) == '\t')) {
        size_t k = i + 1;
        while (r.at(k) == ' ' || r.at(k) == '\t') ++k;
        if (r.at(k) == ':' && r.at(k + 1) != ':') {
          r.set(i, "?:");
          r.blank(i + 2, k + 1);
        }
      }
      ++i;
      continue;
    }
    const size_t j = r.word_end(i);
    const std::string_view w = std::string_view(r.text()).substr(i, j - i);
    const char next = r.next_char(j);
    if (w.size() > 2 && w.starts_with("in") && !std::isalpha(static_cast<unsigned char>(w[2])) &&
        r.starts_line(i)) {
      // A name such as in58 that begins a line: the grammars take its "in"
      // for the operator continuing the line before.
      r.upper(i, j);
    } else if (w == "type" && r.prev_word(i) == "export" && next == '*') {
      r.blank(i, j);  // export type * from
    } else if (w == "defer" && r.prev_word(i) == "import" && next == '*') {
      r.blank(i, j);  // import defer * as ns
    } else if (w == "accessor" && (r.word_char(r.skip_space(j)) || next == '#' || next == '[') &&
               r.skip_space(j) > j &&
               (r.starts_line(i) || one_of(r.prev_char(i), {'{', ';', '}', ')'}) ||
                one_of(r.prev_word(i), {"static", "declare", "public", "private", "protected",
                                        "override", "readonly", "abstract"}))) {
      r.blank(i, j);  // accessor fields
    } else if (w == "default" && r.next_word(j) == "function") {
      // A default-exported function signature without a name or body: the
      // same as a named one, which the grammars know.
      const size_t f = r.skip_space(j);
      const size_t paren = r.skip_space(f + 8);
      if (r.at(paren) == '(' && r.text().find('\n', i) > paren) {
        std::string with = "function";
        with.append(paren - i - 9, ' ');
        with += "_(";
        r.set(i, with);
      }
    } else if (js_reserved(w) && in_specifiers(r, i) &&
               ((r.prev_word(i) == "as" && (next == ',' || next == '}')) ||
                ((r.prev_char(i) == '{' || r.prev_char(i) == ',') && r.next_word(j) == "as"))) {
      r.upper(i, j);  // export { x as if }, import { if as x }
    } else if (!typed && js_reserved(w) && i > 0 && is_space(r.at(i - 1)) && r.at(j) == '=' &&
               (r.at(j + 1) == '"' || r.at(j + 1) == '\'' || r.at(j + 1) == '{') &&
               in_jsx_tag(r, i)) {
      r.upper(i, j);  // a JSX attribute such as class="c"
    } else if (typed && (w == "in" || w == "out") &&
               (r.prev_char(i) == '<' || r.prev_char(i) == ',' || r.prev_word(i) == "in") &&
               r.skip_space(j) > j && r.word_char(r.skip_space(j))) {
      r.blank(i, j);  // variance of a type parameter: <in out T>
    } else if (typed && one_of(w, {"abstract", "accessor", "declare", "override", "readonly"})) {
      // A modifier word used as a member's name.
      size_t k = r.skip_space(j);
      if (r.at(k) == '?') k = r.skip_space(k + 1);
      if (r.at(k) == ':' || r.at(k) == '(') r.upper(i, j);
    } else if (typed && w == "import" && r.at(r.skip_space(j)) == '(') {
      // import("m") as a type, followed by a member with type arguments or
      // inside them after typeof: a name of the same length reads alike.
      const size_t open = r.skip_space(j);
      const size_t q = r.skip_space(open + 1);
      const char quote = r.at(q);
      if (quote == '"' || quote == '\'') {
        const size_t q_end = r.text().find(quote, q + 1);
        const size_t close = q_end == std::string::npos ? q_end : r.skip_space(q_end + 1);
        if (close != std::string::npos && r.at(close) == ')' && r.text().find('\n', i) > close &&
            (r.at(close + 1) == '.' || r.prev_word(i) == "typeof"))
          r.set(i, std::string(close + 1 - i, '_'));
      }
    } else if (typed && w == "keyof" && r.next_word(j) == "readonly") {
      const size_t k = r.skip_space(j);
      r.blank(k, k + 8);
    } else if (typed && w == "using" && r.word_char(r.skip_space(j)) &&
               r.next_word(r.word_end(r.skip_space(j))) == "of") {
      // A using declaration as the head of a for-of loop, "await using"
      // too: the grammar takes using only as a statement of its own. The
      // loop over a plain name reads alike.
      size_t head = i;
      if (r.prev_word(i) == "await") head = r.back_space(i) - 5;
      if (r.prev_char(head) == '(' &&
          one_of(r.prev_word(r.back_space(head) - 1), {"for", "await"})) {
        r.blank(head, j);
      }
    } else if (typed && w == "global" && r.next_char(j) == '{' &&
               r.text().find('\n', i) > r.skip_space(j) &&
               one_of(r.prev_char(i), {'{', '}', ';', '\0'})) {
      // global { ... } inside a module declaration, where the grammar
      // takes it only after "declare": the block of declarations alone.
      r.blank(i, j);
    } else if (typed && w == "static" && r.next_char(j) == '[') {
      // A class's static index signature: static [key: string]: T
      const size_t open = r.skip_space(j);
      const size_t name = r.skip_space(open + 1);
      if (r.word_char(name) && r.next_char(r.word_end(name)) == ':') r.blank(i, j);
    }
    i = j;
  }
}

// The closing ']' of the attribute that opens at `open` (its '['), or npos
// when its brackets do not pair up.
size_t attribute_end(const Rewrite& r, size_t open) {
  std::string closers;
  for (size_t k = open; k < r.size(); ++k) {
    const char c = r.at(k);
    if (c == '"') {
      for (++k; k < r.size() && r.at(k) != '"'; ++k)
        if (r.at(k) == '\\') ++k;
    } else if (c == '[' || c == '(' || c == '{') {
      closers.push_back(c == '[' ? ']' : c == '(' ? ')' : '}');
    } else if (c == ']' || c == ')' || c == '}') {
      if (closers.empty() || closers.back() != c) return std::string::npos;
      closers.pop_back();
      if (closers.empty()) return k;
    }
  }
  return std::string::npos;
}

void rust_gaps(Rewrite& r, size_t from, size_t to) {
  for (size_t i = from; i < to;) {
    if (!r.word_char(i) || (i > 0 && r.word_char(i - 1))) {
      const char c = r.at(i);
      if (c == '#' && (r.at(i + 1) == '[' || (r.at(i + 1) == '!' && r.at(i + 2) == '['))) {
        // Attributes where the grammar takes none (on fields of struct
        // patterns and literals): they say nothing of the syntax around.
        const size_t end = attribute_end(r, i + (r.at(i + 1) == '!' ? 2 : 1));
        if (end != std::string::npos) r.blank(i, end + 1);
      } else if (c == '|' && (r.at(i + 1) == ' ' || r.at(i + 1) == '\t')) {
        // A closure whose body is a range from nothing: |x| ..=x
        const size_t k = r.skip_space(i + 1);
        if (r.at(k) == '.' && r.at(k + 1) == '.' && r.at(k + 2) != '.') {
          const size_t operand = k + (r.at(k + 2) == '=' ? 3 : 2);
          if (r.word_char(operand) || r.at(operand) == '(') {
            r.blank(k, operand - 1);
            r.set(operand - 1, "-");
          }
        }
      }
      ++i;
      continue;
    }
    const size_t j = r.word_end(i);
    const std::string_view w = std::string_view(r.text()).substr(i, j - i);
    if (w == "unsafe" && r.next_word(j) == "extern") {
      const size_t e = r.skip_space(j) + 6;
      if (r.next_char(e) == '"' || r.next_char(e) == '{') r.blank(i, j);  // unsafe extern "C" {}
    } else if ((w == "safe" && one_of(r.next_word(j), {"fn", "static"})) ||
               (w == "auto" && r.next_word(j) == "trait")) {
      r.blank(i, j);
    } else if ((w == "dyn" || w == "impl") && r.next_char(j) == '\'') {
      // A lifetime as the first bound: dyn 'a + Send
      const size_t q = r.skip_space(j);
      const size_t plus = r.skip_space(r.word_end(q + 1));
      if (r.at(plus) == '+') r.blank(q, plus + 1);
    } else if (w == "const" && i > 0 && (r.at(i - 1) == '~' || r.prev_word(i) == "impl")) {
      r.blank(r.at(i - 1) == '~' ? i - 1 : i, j);  // ~const Trait, impl const Trait
    } else if (w == "for" && r.at(j) == '<') {
      // A closure with its own lifetimes: for<'a> |x: &'a u8| ...
      const size_t close = r.text().find('>', j);
      if (close != std::string::npos && r.text().find('\n', j) > close &&
          (r.next_char(close + 1) == '|' || r.next_word(close + 1) == "move"))
        r.blank(i, close + 1);
    } else if (w == "become" && r.at(j) == ' ') {
      r.set(i, "return");
    } else if (w == "where") {
      // A where clause that ends its item (struct S where T: Copy;).
      int depth = 0;
      size_t k = j;
      for (; k < r.size(); ++k) {
        const char c = r.at(k);
        if (c == '(' || c == '[' || c == '<') ++depth;
        if ((c == ')' || c == ']' || c == '>') && r.at(k - 1) != '-') --depth;
        if (depth == 0 && (c == ';' || c == '{' || c == '}' || c == '=')) break;
      }
      if (r.at(k) == ';') r.blank(i, k);
    } else if (w == "try" && (r.at(j) == '!' || (r.at(j) == ':' && r.at(j + 1) == ':'))) {
      r.upper(i, j);  // try!(...) of the 2015 edition
    } else if (w == "raw" && i > 0 && r.at(i - 1) == '&' &&
               !one_of(r.next_word(j), {"const", "mut"})) {
      r.upper(i, j);  // &raw where raw is a name
    }
    i = j;
  }
}

// The width of the indentation at the line start `ls`, as the grammar's
// scanner counts it (a tab is eight), and where it ends.
std::pair<size_t, size_t> python_indent(const Rewrite& r, size_t ls) {
  size_t width = 0, k = ls;
  for (; r.at(k) == ' ' || r.at(k) == '\t' || r.at(k) == '\f'; ++k)
    width = r.at(k) == '\t' ? width + 8 : r.at(k) == '\f' ? 0 : width + 1;
  return {width, k};
}

// Inside brackets a line may begin left of its block's indentation. Where
// the line before cannot close the bracket (it ends on "." or an operator)
// the grammar takes that for the end of the block. A backslash at the end
// of the line before joins the two as Python joins lines inside brackets
// anyway: it takes the room of trailing blanks or a comment there, or else
// the first character of the next line's indentation (that line break
// moves one place on; the rows stay as they were).
void python_bracket_lines(Rewrite& r, size_t from, size_t to) {
  int depth = 0;
  size_t open_indent = 0;  // of the line where the outermost bracket opened
  size_t line_start = from;
  size_t code_end = from;  // just past the line's last character of code
  for (size_t i = from; i < to && i < r.size(); ++i) {
    const char c = r.at(i);
    if (c == '\n') {
      const size_t next = i + 1;
      const auto [width, content] = python_indent(r, next);
      const char first = r.at(content);
      if (depth > 0 && width < open_indent && first != '\n' && first != '\r' && first != '#' &&
          first != '\0' && r.at(code_end - 1) != '\\') {
        const size_t eol = i > line_start && r.at(i - 1) == '\r' ? i - 1 : i;
        const std::string brk = r.text().substr(eol, i + 1 - eol);
        if (code_end < eol) {
          r.blank(code_end, eol);
          r.set(eol - 1, "\\");
        } else if (content > next) {
          r.set(eol, "\\" + brk);
          ++i;  // where the line break is now
        }
      }
      line_start = code_end = i + 1;
      continue;
    }
    if (c == '#') {
      i = std::min(r.text().find('\n', i), r.size()) - 1;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A string: a backslash passes over the character after it, raw or
      // not; one that is not triple-quoted ends with its line.
      const bool triple = r.at(i + 1) == c && r.at(i + 2) == c;
      size_t k = i + (triple ? 3 : 1);
      for (; k < r.size(); ++k) {
        if (r.at(k) == '\\') {
          ++k;
        } else if (!triple && r.at(k) == '\n') {
          break;
        } else if (r.at(k) == c && (!triple || (r.at(k + 1) == c && r.at(k + 2) == c))) {
          k += triple ? 2 : 0;
          break;
        }
      }
      // A string left open is an error of the file, which no joined line
      // may hide.
      if (k >= r.size() || r.at(k) == '\n') return;
      // A triple-quoted string may hold line breaks: the lines after it
      // start within it.
      for (size_t n = i; n < k; ++n)
        if (r.at(n) == '\n') line_start = n + 1;
      i = k;
      code_end = k + 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) open_indent = python_indent(r, line_start).first;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    if (!is_space(c)) code_end = i + 1;
  }
}

// Defaults of type parameters (Python 3.13: def f[T = int]()), which the
// grammar does not know: blanked, the parameters read as they would
// without them. `at` is just after the def, class or type keyword.
void python_type_parameter_defaults(Rewrite& r, size_t at) {
  const size_t name = r.skip_space(at);
  if (name == at || !r.word_char(name)) return;
  const size_t open = r.word_end(name);
  if (r.at(open) != '[') return;
  int depth = 0;
  size_t default_at = std::string::npos;
  for (size_t k = open; k < r.size(); ++k) {
    const char c = r.at(k);
    if (c == '"' || c == '\'') {
      const size_t close = r.text().find(c, k + 1);
      if (close == std::string::npos || r.text().find('\n', k) < close) return;
      k = close;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (depth == 1 && (c == ',' || c == ']')) {
      // A default with nothing in it is an error of the file.
      if (default_at != std::string::npos && r.back_space(k) > default_at + 1)
        r.blank(default_at, k);
      default_at = std::string::npos;
      if (c == ']') return;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth <= 0) return;
    } else if (c == '=' && depth == 1 && default_at == std::string::npos && r.at(k + 1) != '=' &&
               !one_of(r.at(k - 1), {'=', '!', '<', '>'})) {
      default_at = k;
    } else if (c == ':' && r.at(k + 1) == '\n') {
      return;  // the head ended without its brackets closing
    }
  }
}

void python_gaps(Rewrite& r, size_t from, size_t to) {
  // from __future__ import *: a wildcard the grammar takes only from other
  // modules.
  for (size_t i = r.text().find("__future__", from); i < to;
       i = r.text().find("__future__", i + 1)) {
    if (r.prev_word(i) == "from" && r.next_word(i + 10) == "import" &&
        r.next_char(r.skip_space(i + 10) + 6) == '*')
      r.upper(i, i + 10);
  }
  for (size_t i = from; i < to;) {
    if (!r.word_char(i) || (i > 0 && r.word_char(i - 1))) {
      ++i;
      continue;
    }
    const size_t j = r.word_end(i);
    const std::string_view w = std::string_view(r.text()).substr(i, j - i);
    // async and await as attribute names, which Python took before 3.7.
    size_t k = i;
    while (k > 0 && (r.at(k - 1) == ' ' || r.at(k - 1) == '\t')) --k;
    if ((w == "async" || w == "await") && k > 0 && r.at(k - 1) == '.') r.upper(i, j);
    if (w == "def" || w == "class" || w == "type") python_type_parameter_defaults(r, j);
    i = j;
  }
  python_bracket_lines(r, from, to);
}

void fill_gaps(Rewrite& r, SourceLanguage language, const std::vector<Site>& sites) {
  // Each error's lines, with the line before and the line of what follows
  // it: the construct may start before the error or show only after it.
  std::vector<std::pair<size_t, size_t>> spans;
  if (r.size() == 0) return;
  for (const Site& s : sites) {
    const size_t next = std::min(r.skip_space(s.end), r.size() - 1);
    spans.push_back(r.lines(s.start_row, std::max(s.end_row, r.row_of(next))));
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  for (const auto& [from, to] : merged) {
    switch (language) {
      case SourceLanguage::kTypeScript:
      case SourceLanguage::kTsx:
      case SourceLanguage::kJavaScript:
        js_gaps(r, from, to, language);
        break;
      case SourceLanguage::kRust:
        rust_gaps(r, from, to);
        break;
      case SourceLanguage::kPython:
        python_gaps(r, from, to);
        break;
    }
  }
  if (language == SourceLanguage::kTypeScript || language == SourceLanguage::kTsx) {
    // Escapes in a template literal type (`${L}\{${R}`), which the grammar
    // takes only in template strings: as plain characters they read alike.
    for (const Site& s : sites) {
      if (s.parent != "template_literal_type") continue;
      for (size_t k = s.start; k + 1 < s.end; ++k)
        if (r.at(k) == '\\' && r.at(k + 1) != '\n' && r.at(k + 1) != '\r') r.set(k++, "__");
    }
    return;
  }
  if (language != SourceLanguage::kRust) return;
  // Tokens a macro may take that the grammar does not know: '~', and a
  // lone '$'.
  for (const Site& s : sites) {
    if (!s.parent.starts_with("token_tree")) continue;
    for (size_t k = s.start; k < s.end; ++k) {
      if (r.at(k) == '~') r.set(k, "!");
      if (r.at(k) == '$' && !r.word_char(k + 1) && r.at(k + 1) != '(') r.set(k, "#");
    }
  }
}

// Rewrites that clear errors may let the parse reach further and meet
// others; a few rounds reach every one seen on real code.
constexpr int kRounds = 3;

}  // namespace

SyntaxFinding recheck_syntax_errors(std::string_view text, SourceLanguage language,
                                    const TSTree* tree) {
  Rewrite r(text, language != SourceLanguage::kRust && language != SourceLanguage::kPython);
  TSParser* parser = nullptr;
  TSTree* current = ts_tree_copy(tree);
  SyntaxFinding finding;
  for (int round = 0;; ++round) {
    const std::vector<Site> sites =
        error_sites(ts_tree_root_node(current), language == SourceLanguage::kRust ||
                                                    language == SourceLanguage::kTypeScript ||
                                                    language == SourceLanguage::kTsx);
    if (sites.empty()) break;
    finding = SyntaxFinding{true, uint64_t{sites.front().start_row} + 1};
    if (round == kRounds || sites.size() > kMaxSites) break;
    fill_gaps(r, language, sites);
    if (r.changes() == 0) break;
    // Only the rewritten stretches are parsed again.
    r.apply_to(current);
    if (!parser) {
      parser = ts_parser_new();
      ts_parser_set_language(parser, ts_tree_language(tree));
    }
    TSTree* next =
        ts_parser_parse_string(parser, current, r.text().data(), static_cast<uint32_t>(r.size()));
    if (!next) break;
    ts_tree_delete(current);
    current = next;
    finding = SyntaxFinding{};
  }
  ts_tree_delete(current);
  if (parser) ts_parser_delete(parser);
  return finding;
}

}  // namespace qv
