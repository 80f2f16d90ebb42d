#include "connect/agent_config.h"

#include <cstdio>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "connect/config_text.h"

namespace qv {

namespace {

using KeyPath = std::vector<std::string>;

constexpr const char* kOtherForm =
    "~/.codex/config.toml already names the quorvallen server in another form (an inline table, "
    "a dotted key or an array of tables); left unchanged. Remove that entry and connect again.";

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A dotted TOML key at the start of `s` (bare, "basic" or 'literal'
// segments); `s` is left after it.
std::optional<KeyPath> parse_key(std::string_view& s) {
  KeyPath path;
  while (true) {
    skip_blanks(s);
    std::string segment;
    if (!s.empty() && (s.front() == '"' || s.front() == '\'')) {
      const char quote = s.front();
      s.remove_prefix(1);
      bool closed = false;
      while (!s.empty()) {
        char c = s.front();
        s.remove_prefix(1);
        if (c == quote) {
          closed = true;
          break;
        }
        if (quote == '"' && c == '\\' && !s.empty()) {
          c = s.front();  // \" and \\ are what a key may need; others kept as written
          s.remove_prefix(1);
        }
        segment += c;
      }
      if (!closed) return std::nullopt;
    } else {
      while (!s.empty() && is_bare_key_char(s.front())) {
        segment += s.front();
        s.remove_prefix(1);
      }
      if (segment.empty()) return std::nullopt;
    }
    path.push_back(std::move(segment));
    skip_blanks(s);
    if (s.empty() || s.front() != '.') return path;
    s.remove_prefix(1);
  }
}

bool rest_is_comment(std::string_view s) {
  skip_blanks(s);
  return s.empty() || s.front() == '#';
}

struct Header {
  KeyPath path;
  bool array = false;  // [[...]]
};

// A table header line ("[a.b]" or "[[a.b]]", a comment may follow).
std::optional<Header> parse_header(std::string_view line) {
  Header h;
  if (line.substr(0, 2) == "[[") {
    h.array = true;
    line.remove_prefix(2);
  } else if (line.substr(0, 1) == "[") {
    line.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  auto path = parse_key(line);
  if (!path) return std::nullopt;
  std::string_view close = h.array ? "]]" : "]";
  if (line.substr(0, close.size()) != close) return std::nullopt;
  line.remove_prefix(close.size());
  if (!rest_is_comment(line)) return std::nullopt;
  h.path = std::move(*path);
  return h;
}

bool starts_with(const KeyPath& path, const KeyPath& prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

const KeyPath& server_path() {
  static const KeyPath p{"mcp_servers", std::string(kServerName)};
  return p;
}

struct Scan {
  std::vector<std::string_view> kept;
  bool had_server_table = false;
  bool disabled = false;  // the server's table says `enabled = false`
  bool other_form = false;
  // The first line under the server's table that begins like a table header
  // but is none TOML can read: where the server's table ends is not known.
  size_t unreadable_header = 0;
  std::optional<std::string> command;  // the server's `command`, when a plain string
};

// The TOML string at the start of `s` (a basic or a literal one), decoded;
// none for anything else.
std::optional<std::string> toml_string(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '\'') {
    const size_t end = s.find('\'', 1);
    if (end == std::string_view::npos || !rest_is_comment(s.substr(end + 1))) return std::nullopt;
    return std::string(s.substr(1, end - 1));
  }
  if (s.front() != '"' || s.substr(0, 3) == "\"\"\"") return std::nullopt;
  size_t end = 1;
  while (end < s.size() && s[end] != '"') end += s[end] == '\\' ? 2 : 1;
  if (end >= s.size() || !rest_is_comment(s.substr(end + 1))) return std::nullopt;
  // The escapes a path needs read as JSON reads them.
  json value = json::parse(s.substr(0, end + 1), nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A multi-line string left open at the end of a line.
enum class Open { kNone, kBasic, kLiteral };

size_t quote_run(std::string_view s, size_t i, char q) {
  size_t n = 0;
  while (i + n < s.size() && s[i + n] == q) ++n;
  return n;
}

// Which multi-line string is open after `line`, given the one open before
// it: quotes, escapes and comments are followed as TOML reads them.
Open strings_after(std::string_view line, Open open) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (open != Open::kNone) {
      const char q = open == Open::kBasic ? '"' : '\'';
      if (open == Open::kBasic && c == '\\') {
        i += 2;
      } else if (c == q && quote_run(line, i, q) >= 3) {
        // Up to two quotes just before the closing three belong to the text.
        i += quote_run(line, i, q);
        open = Open::kNone;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '#') break;
    if (c == '"' || c == '\'') {
      if (quote_run(line, i, c) >= 3) {
        open = c == '"' ? Open::kBasic : Open::kLiteral;
        i += 3;
        continue;
      }
      for (++i; i < line.size() && line[i] != c; ++i)
        if (c == '"' && line[i] == '\\') ++i;
      ++i;
      continue;
    }
    ++i;
  }
  return open;
}

// Walks the lines: drops the server's tables with the lines under them and
// notes a definition of the server in any other form. Lines inside a
// multi-line string are text, whatever they look like.
Scan scan_codex(std::string_view text) {
  Scan scan;
  bool dropping = false;
  KeyPath table;
  Open open = Open::kNone;
  // Comment lines met while dropping: when the next table follows them
  // directly, they are its heading and stay with it.
  std::vector<std::string_view> pending;
  size_t start = 0;
  size_t number = 0;
  while (start <= text.size()) {
    ++number;
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    // A kept line keeps its own line end; only its reading ignores the "\r".
    const std::string_view line = text.substr(start, nl - start);
    std::string_view content = line;
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    start = nl + 1;

    const Open before = open;
    open = strings_after(content, open);
    if (before != Open::kNone) {
      if (!dropping) scan.kept.push_back(line);
      pending.clear();
      continue;
    }
    std::string_view trimmed = trim_ascii(content);
    if (auto header = parse_header(trimmed)) {
      if (starts_with(header->path, server_path())) {
        if (header->array) scan.other_form = true;
        scan.had_server_table = true;
        dropping = true;
        table = header->path;
        pending.clear();
        continue;
      }
      if (dropping) {
        size_t first = 0;
        while (first < pending.size() && trim_ascii(pending[first]).empty()) ++first;
        scan.kept.insert(scan.kept.end(), pending.begin() + static_cast<std::ptrdiff_t>(first),
                         pending.end());
        pending.clear();
      }
      dropping = false;
      table = header->path;
      scan.kept.push_back(line);
      continue;
    }
    if (dropping) {
      if (trimmed.empty() || trimmed.front() == '#') {
        pending.push_back(line);
        continue;
      }
      if (trimmed.front() == '[' && !scan.unreadable_header) scan.unreadable_header = number;
      pending.clear();
      std::string_view rest = trimmed;
      auto key = parse_key(rest);
      if (table == server_path() && key && *key == KeyPath{"enabled"} && !rest.empty() &&
          rest.front() == '=') {
        rest.remove_prefix(1);
        skip_blanks(rest);
        scan.disabled = rest.substr(0, 5) == "false" && rest_is_comment(rest.substr(5));
      }
      if (table == server_path() && key && *key == KeyPath{"command"} && !rest.empty() &&
          rest.front() == '=') {
        rest.remove_prefix(1);
        skip_blanks(rest);
        scan.command = toml_string(rest);
      }
      continue;
    }
    scan.kept.push_back(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    std::string_view rest = trimmed;
    auto key = parse_key(rest);
    if (!key || rest.empty() || rest.front() != '=') continue;
    KeyPath full = table;
    full.insert(full.end(), key->begin(), key->end());
    // `mcp_servers = {...}` cannot be extended by a table either.
    if (starts_with(full, server_path()) || full == KeyPath{"mcp_servers"}) scan.other_form = true;
  }
  return scan;
}

}  // namespace

std::string toml_basic_escape(std::string_view exe) {
  std::string out;
  for (char c : exe) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (u < 0x20 || u == 0x7f) {
      // A basic string holds no raw control characters.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> edit_codex_config(std::string_view whole,
                                      const std::optional<std::string>& exe) {
  // Codex reads past a byte order mark; one the file begins with stays.
  const std::string_view text = without_utf8_bom(whole);
  const std::string bom(whole.substr(0, whole.size() - text.size()));
  Scan scan = scan_codex(text);
  if (scan.other_form) return Err(kOtherForm);
  if (scan.unreadable_header)
    return Err("~/.codex/config.toml has a table header TOML cannot read on line " +
               std::to_string(scan.unreadable_header) +
               "; left unchanged. Correct that line and connect again.");
  // What we add ends its lines as the file's first line does.
  const std::string eol(line_end(text));
  std::string out;
  for (size_t i = 0; i < scan.kept.size(); ++i) {
    if (i) out += '\n';
    out += scan.kept[i];
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' ||
                          out.back() == '\r' || out.back() == '\f' || out.back() == '\v'))
    out.pop_back();
  if (!exe) return bom + out + eol;
  if (!out.empty()) out += eol + eol;
  out += "[mcp_servers." + std::string(kServerName) + "]" + eol + "command = \"" +
         toml_basic_escape(*exe) + "\"" + eol + "args = [\"mcp\"]" + eol;
  return bom + out;
}

bool codex_names_server(std::string_view text) {
  Scan scan = scan_codex(without_utf8_bom(text));
  return (scan.had_server_table && !scan.disabled) || scan.other_form;
}

std::optional<std::string> codex_server_command(std::string_view text) {
  Scan scan = scan_codex(without_utf8_bom(text));
  if (scan.other_form) return std::nullopt;
  return scan.command;
}

namespace {

const JsonText::Member* last_member(const JsonText& object, std::string_view key) {
  const JsonText::Member* found = nullptr;
  for (const auto& m : object.members)
    if (m.key == key) found = &m;
  return found;
}

// A parse error without the reader's quote of the text where it stopped
// ("; last read: '...'"): the settings hold keys, and the message is shown.
std::string without_quoted_text(std::string message) {
  const size_t quote = message.find("; last read: '");
  if (quote == std::string::npos) return message;
  size_t end = message.rfind(" at line ");
  if (end == std::string::npos || end < quote) end = message.size();
  const size_t expected = message.rfind("'; expected ", end);
  const std::string rest = expected != std::string::npos && expected > quote
                               ? message.substr(expected + 1, end - expected - 1)
                               : "";
  return message.substr(0, quote) + rest + message.substr(end);
}

// One level of the file's indent: how far the top object's members stand in
// from its brace (two spaces when that cannot be told).
std::string indent_step(std::string_view text, const JsonText& root) {
  const std::string outer = line_indent(text, root.begin);
  const std::string inner = members_indent(text, root);
  if (root.members.empty() || !laid_out_in_lines(text, root) || inner.size() <= outer.size() ||
      inner.compare(0, outer.size(), outer) != 0)
    return "  ";
  std::string step = inner.substr(outer.size());
  if (step.find_first_not_of(step[0]) != std::string::npos) return "  ";
  return step;
}

// `value` as the text of member `key` of `object`: on lines of its own, as
// the object's members stand, or on one line when the object is written so.
std::string member_text_for(std::string_view text, const JsonText& object, std::string_view key,
                            const json& value, const std::string& step) {
  const std::string name = to_text(json(std::string(key)));
  if (!laid_out_in_lines(text, object)) return name + ":" + to_text(value);
  const std::string indent = members_indent(text, object);
  const std::string eol(line_end(text));
  std::string shifted;
  for (char c :
       value.dump(static_cast<int>(step.size()), step[0], false, json::error_handler_t::replace)) {
    if (c == '\n') {
      shifted += eol + indent;
      continue;
    }
    shifted += c;
  }
  return name + ": " + shifted;
}

}  // namespace

Result<std::string> edit_gemini_settings(std::string_view text,
                                         const std::optional<std::string>& exe) {
  auto doc = scan_json(text);
  if (!doc.ok()) {
    auto parsed = parse_json(text);
    return Err(std::string("~/.gemini/settings.json is not valid JSON") +
               (parsed.ok() ? "" : " (" + without_quoted_text(parsed.error()) + ")") +
               "; left unchanged");
  }
  const JsonText& root = **doc;
  if (root.type != JsonText::Type::kObject)
    return Err("~/.gemini/settings.json is not a JSON object; left unchanged");
  const std::string step = indent_step(text, root);
  const std::string name(kServerName);
  json entry = json::object();
  if (exe) {
    entry["command"] = *exe;
    entry["args"] = json::array({"mcp"});
    entry["trust"] = false;
  }

  // Gemini CLI reads the last member of a repeated key, so that is the one
  // edited.
  const JsonText::Member* servers = last_member(root, "mcpServers");
  if (!servers || servers->value->type != JsonText::Type::kObject) {
    json fresh = json::object();
    if (exe) fresh[name] = entry;
    std::vector<std::string> members = member_texts(text, root);
    std::string member = member_text_for(text, root, "mcpServers", fresh, step);
    if (servers)
      members[static_cast<size_t>(servers - root.members.data())] = member;
    else
      members.push_back(member);
    return replace_members(text, root, members);
  }
  const JsonText& object = *servers->value;
  std::vector<std::string> members;
  bool placed = false;
  const JsonText::Member* current = last_member(object, name);
  for (const auto& m : object.members) {
    if (m.key != name) {
      members.emplace_back(member_text(text, m));
    } else if (exe && &m == current) {
      members.push_back(member_text_for(text, object, name, entry, step));
      placed = true;
    }
  }
  if (exe && !placed) members.push_back(member_text_for(text, object, name, entry, step));
  if (!exe && !current) return std::string(text);
  return replace_members(text, object, members);
}

bool gemini_names_server(std::string_view text) {
  auto doc = scan_json(text);
  if (!doc.ok() || (*doc)->type != JsonText::Type::kObject) return false;
  const JsonText::Member* servers = last_member(**doc, "mcpServers");
  if (!servers || servers->value->type != JsonText::Type::kObject) return false;
  const JsonText::Member* entry = last_member(*servers->value, kServerName);
  return entry && entry->value->type != JsonText::Type::kNull;
}

std::optional<std::string> gemini_server_command(std::string_view text) {
  auto doc = scan_json(text);
  if (!doc.ok() || (*doc)->type != JsonText::Type::kObject) return std::nullopt;
  const JsonText::Member* servers = last_member(**doc, "mcpServers");
  if (!servers || servers->value->type != JsonText::Type::kObject) return std::nullopt;
  const JsonText::Member* entry = last_member(*servers->value, kServerName);
  if (!entry || entry->value->type != JsonText::Type::kObject) return std::nullopt;
  const JsonText* command = entry->value->find("command");
  if (!command || command->type != JsonText::Type::kString) return std::nullopt;
  json value =
      json::parse(text.substr(command->begin, command->end - command->begin), nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace qv
