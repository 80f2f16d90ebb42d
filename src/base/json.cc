#include "base/json.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace qv {

namespace {

void append_u_escape(std::string& out, uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// Whether any of the eight bytes of `word` needs an escape: a control byte,
// '"' or '\\'. Exact as a yes or no for the word as a whole.
bool needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool control = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
  return control || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view s) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    // Most text needs no escape: eight bytes at a time while none does.
    uint64_t word;
    while (s.size() - i >= sizeof word &&
           (std::memcpy(&word, s.data() + i, sizeof word), !needs_escape(word)))
      i += sizeof word;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        append_u_escape(out, c);
    }
  }
  out.append(s.substr(run));
}

namespace {

// The length of the leading bytes of `s` that a JSON string holds as they
// stand and that are ASCII: no control byte, '"', '\\' or byte above 0x7F.
size_t plain_ascii_prefix(std::string_view s) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (uint64_t word; s.size() - i >= sizeof word; i += sizeof word) {
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & kHigh) != 0 || needs_escape(word)) break;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  // Most strings are plain ASCII: copied whole, with nothing to check after.
  if (plain_ascii_prefix(s) == s.size()) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  out.push_back('"');
  const size_t start = out.size();
  append_json_escaped(out, s);
  // Ill-formed UTF-8 is replaced afterwards so that it never reaches the
  // page. The escapes are ASCII, so checking the escaped text is the same as
  // checking `s`.
  if (!is_valid_utf8(std::string_view(out).substr(start))) {
    std::string escaped = out.substr(start);
    out.resize(start);
    append_utf8_lossy(out, escaped);
  }
  out.push_back('"');
}

Result<json> parse_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // The reader says "[json.exception.parse_error.N] parse error at line L,
    // column C: description"; the user gets "description at line L column C".
    std::string_view what = e.what();
    size_t at = what.find(" at line ");
    size_t colon = what.find(": ", at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || colon == std::string_view::npos)
      return Err(std::string(what));
    std::string_view place = what.substr(at + 9, colon - at - 9);  // "L, column C"
    size_t comma = place.find(", column ");
    if (comma == std::string_view::npos) return Err(std::string(what));
    return Err(std::string(what.substr(colon + 2)) + " at line " +
               std::string(place.substr(0, comma)) + " column " +
               std::string(place.substr(comma + 9)));
  }
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + to_text(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace qv
