/*
 * Scans JSON into a tree of values that hold offsets into the text, then uses those offsets to
 * rewrite one object and copy the rest unchanged. A caller scans, finds an object, takes its
 * member texts, alters that list and passes it to replace_members. Offsets fit only the exact text
 * that was scanned, so an edited text must be scanned again before the next edit.
 */
#include "connect/config_text.h"

#include <memory>

#include "base/utf8.h"

namespace qv {

namespace {

// Bounds the recursion of value(), so deep nesting fails instead of exhausting the stack. The root
// has depth 0, so depth 512 is still accepted and 513 is not.
constexpr int kMaxDepth = 512;

// Recursive descent over one cursor, i_, which never passes the end of the text. A reader that
// succeeds leaves it just past what it took. After a failure its position means nothing, because
// the whole scan is given up.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  Result<std::unique_ptr<JsonText>> document() {
    auto root = std::make_unique<JsonText>();
    skip_ws();
    if (!value(*root, 0)) return Err("not JSON");
    skip_ws();
    // Anything but blanks after the root value makes the whole text fail.
    if (i_ != t_.size()) return Err("not JSON");
    return root;
  }

 private:
  std::string_view t_;
  size_t i_ = 0;

  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
      ++i_;
  }
  bool eat(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool hex4(uint32_t& v) {
    if (i_ + 4 > t_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  // A string; its decoded text goes to `out`. A surrogate escape without
  // its partner is valid here, as JavaScript writes it, and reads as U+FFFD.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    while (i_ < t_.size()) {
      // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and mistaken for control
      // characters below 0x20, which JSON forbids unescaped.
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= t_.size()) return false;
      char e = t_[i_++];
      uint32_t cp = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          cp = static_cast<uint32_t>(e);
          break;
        case 'b':
          cp = '\b';
          break;
        case 'f':
          cp = '\f';
          break;
        case 'n':
          cp = '\n';
          break;
        case 'r':
          cp = '\r';
          break;
        case 't':
          cp = '\t';
          break;
        case 'u': {
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && t_.substr(i_, 2) == "\\u") {
            size_t mark = i_;
            i_ += 2;
            uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
              i_ = mark;  // the next escape stands on its own
          }
          // Surrogates have no UTF-8 form. Only the decoded key changes, but keys that differ just
          // in a lone surrogate compare equal in find().
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          break;
        }
        default:
          return false;
      }
      if (out) *out += encode_utf8(std::u32string(1, static_cast<char32_t>(cp)));
    }
    return false;
  }
  // Checks the form without converting, so size and precision don't matter. After a leading 0 no
  // further digit is taken: "01" stops at the 1, and the caller fails there. "1." and "1e" fail
  // here.
  bool number() {
    size_t start = i_;
    eat('-');
    if (eat('0')) {
    } else if (i_ < t_.size() && t_[i_] >= '1' && t_[i_] <= '9') {
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    } else {
      return false;
    }
    if (eat('.')) {
      size_t d = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      if (i_ == d) return false;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (!eat('+')) eat('-');
      size_t d = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      if (i_ == d) return false;
    }
    return i_ > start;
  }
  // The first character picks the type, so blanks must already be skipped. Whatever matches no
  // other type goes to number(), which rejects it if it is not one.
  bool value(JsonText& v, int depth) {
    if (depth > kMaxDepth || i_ >= t_.size()) return false;
    v.begin = i_;
    char c = t_[i_];
    bool ok = false;
    if (c == '{') {
      v.type = JsonText::Type::kObject;
      ok = object(v, depth);
    } else if (c == '[') {
      v.type = JsonText::Type::kArray;
      ok = array(v, depth);
    } else if (c == '"') {
      v.type = JsonText::Type::kString;
      ok = string(nullptr);
    } else if (c == 't') {
      v.type = JsonText::Type::kTrue;
      ok = word("true");
    } else if (c == 'f') {
      v.type = JsonText::Type::kFalse;
      ok = word("false");
    } else if (c == 'n') {
      v.type = JsonText::Type::kNull;
      ok = word("null");
    } else {
      v.type = JsonText::Type::kNumber;
      ok = number();
    }
    v.end = i_;
    return ok;
  }
  bool object(JsonText& v, int depth) {
    ++i_;
    skip_ws();
    if (eat('}')) return true;
    while (true) {
      skip_ws();
      JsonText::Member m;
      m.begin = i_;
      if (!string(&m.key)) return false;
      skip_ws();
      if (!eat(':')) return false;
      skip_ws();
      // Held by pointer, so m.value stays valid when the vector grows.
      v.owned.push_back(std::make_unique<JsonText>());
      m.value = v.owned.back().get();
      if (!value(*m.value, depth + 1)) return false;
      v.members.push_back(std::move(m));
      skip_ws();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }
  // Items are checked and then dropped; an array keeps only its range, so objects inside it can't
  // be reached from the tree.
  bool array(JsonText& v, int depth) {
    ++i_;
    skip_ws();
    if (eat(']')) return true;
    while (true) {
      skip_ws();
      JsonText item;
      if (!value(item, depth + 1)) return false;
      skip_ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }
};

}  // namespace

// Runs to the end so that a later repeat wins. Values other than objects have no members and give
// null.
const JsonText* JsonText::find(std::string_view key) const {
  const JsonText* found = nullptr;
  for (const auto& m : members)
    if (m.key == key) found = m.value;
  return found;
}

Result<std::unique_ptr<JsonText>> scan_json(std::string_view text) {
  return Scanner(text).document();
}

// Runs from the key's quote to the end of the value, keeping the spacing around the colon but not
// the comma.
std::string_view member_text(std::string_view text, const JsonText::Member& m) {
  return text.substr(m.begin, m.value->end - m.begin);
}

std::vector<std::string> member_texts(std::string_view text, const JsonText& object) {
  std::vector<std::string> out;
  for (const auto& m : object.members) out.emplace_back(member_text(text, m));
  return out;
}

std::string line_indent(std::string_view text, size_t pos) {
  size_t start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(start, end - start));
}

// Only the gap between the brace and the first key decides; line breaks further on don't count.
bool laid_out_in_lines(std::string_view text, const JsonText& object) {
  if (object.members.empty()) return true;
  size_t first = object.members.front().begin;
  return text.substr(object.begin + 1, first - object.begin - 1).find('\n') !=
         std::string_view::npos;
}

std::string_view line_end(std::string_view text) {
  size_t nl = text.find('\n');
  return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// An empty object on a line indented by two spaces gives four.
std::string members_indent(std::string_view text, const JsonText& object) {
  if (!object.members.empty() && laid_out_in_lines(text, object))
    return line_indent(text, object.members.front().begin);
  return line_indent(text, object.begin) + "  ";
}

std::string replace_members(std::string_view text, const JsonText& object,
                            const std::vector<std::string>& members) {
  const std::string outer = line_indent(text, object.begin);
  const std::string inner = members_indent(text, object);
  const bool pretty = laid_out_in_lines(text, object);
  const std::string eol(line_end(text));
  std::string body;
  // Without members the result is "{}", whatever the layout was.
  if (members.empty()) {
    body = "{}";
  } else if (pretty) {
    body = "{" + eol;
    for (size_t i = 0; i < members.size(); ++i) {
      body += inner + members[i];
      body += (i + 1 < members.size() ? "," : "") + eol;
    }
    body += outer + "}";
  } else {
    // On one line the object keeps its own blanks inside the braces and
    // between members.
    std::string_view lead, trail, separator = ",";
    // For { "a": 1, "b": 2 } the lead and trail are one blank each and the separator is ", ". A
    // single member shows no separator, so a blank after the brace suggests ", " and none leaves
    // ",".
    if (!object.members.empty()) {
      const auto& first = object.members.front();
      const auto& last = object.members.back();
      lead = text.substr(object.begin + 1, first.begin - object.begin - 1);
      trail = text.substr(last.value->end, object.end - 1 - last.value->end);
      if (object.members.size() > 1)
        separator = text.substr(first.value->end, object.members[1].begin - first.value->end);
      else if (!lead.empty())
        separator = ", ";
    }
    body = "{" + std::string(lead);
    for (size_t i = 0; i < members.size(); ++i)
      body += (i ? std::string(separator) : std::string()) + members[i];
    body += std::string(trail) + "}";
  }
  std::string out(text.substr(0, object.begin));
  out += body;
  out += text.substr(object.end);
  return out;
}

}  // namespace qv
