#include "connect/agent_config.h"

#include <cstdio>
#include <vector>

#include "base/text.h"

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
  bool other_form = false;
};

// Walks the lines: drops the server's tables with the lines under them and
// notes a definition of the server in any other form.
Scan scan_codex(std::string_view text) {
  Scan scan;
  bool dropping = false;
  KeyPath table;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl + 1;

    std::string_view trimmed = trim_ascii(line);
    if (auto header = parse_header(trimmed)) {
      if (starts_with(header->path, server_path())) {
        if (header->array) scan.other_form = true;
        scan.had_server_table = true;
        dropping = true;
        continue;
      }
      dropping = false;
      table = header->path;
      scan.kept.push_back(line);
      continue;
    }
    if (dropping) continue;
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

Result<std::string> edit_codex_config(std::string_view text,
                                      const std::optional<std::string>& exe) {
  Scan scan = scan_codex(text);
  if (scan.other_form) return Err(kOtherForm);
  std::string out;
  for (size_t i = 0; i < scan.kept.size(); ++i) {
    if (i) out += '\n';
    out += scan.kept[i];
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' ||
                          out.back() == '\r' || out.back() == '\f' || out.back() == '\v'))
    out.pop_back();
  if (!exe) return out + "\n";
  if (!out.empty()) out += "\n\n";
  out += "[mcp_servers." + std::string(kServerName) + "]\ncommand = \"" + toml_basic_escape(*exe) +
         "\"\nargs = [\"mcp\"]\n";
  return out;
}

bool codex_names_server(std::string_view text) {
  Scan scan = scan_codex(text);
  return scan.had_server_table || scan.other_form;
}

Result<json> edit_gemini_settings(json settings, const std::optional<std::string>& exe) {
  if (!settings.is_object())
    return Err("~/.gemini/settings.json is not a JSON object; left unchanged");
  json& servers = settings["mcpServers"];
  if (!servers.is_object()) servers = json::object();
  if (exe) {
    json entry = json::object();
    entry["command"] = *exe;
    entry["args"] = json::array({"mcp"});
    entry["trust"] = false;
    servers[std::string(kServerName)] = std::move(entry);
  } else {
    servers.erase(std::string(kServerName));
  }
  return settings;
}

}  // namespace qv
