/*
 * Pure string work on slash paths, configuration text and file ids, shared by the language
 * resolvers. Path cleaning funnels into normalize_slash_path: join_relative puts a folder in front
 * and calls it, and alias_targets sends each target of a configuration entry through
 * join_relative. join_lexical walks segments in its own loop because it has to keep the climbs
 * that normalize_slash_path rejects. Only first_existing_dir asks the disk. The functions share no
 * mutable state, so they can be called in any order.
 */
#include "map/resolve.h"

#include <array>

namespace qv {

namespace {

// A first segment from this list is not a label by itself: module_label adds the second one, so
// "src/map/resolve.cc" becomes "src/map".
constexpr std::array<std::string_view, 6> kLabelHeads = {"src",  "app",    "lib",
                                                         "apps", "source", "packages"};

// Length of the Unicode white-space character at s[i], or 0.
size_t unicode_space_at(std::string_view s, size_t i) {
  // Unsigned, since with a signed char the lead bytes 0xC2 to 0xE3 would be negative and match
  // none of the tests below.
  unsigned char c = s[i];
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  // Reads 0 past the end, so a sequence cut off by the end of the text matches nothing.
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? s[i + k] : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  // U+2000 to U+200A, U+2028, U+2029 and U+202F, which share their first two bytes.
  if (c == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

}  // namespace

std::string strip_json_comments(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (in_string) {
      plain.push_back(c);
      // An escape is copied as a pair, so the quote in \" does not end the string.
      if (c == '\\') {
        if (i + 1 < text.size()) plain.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      plain.push_back(c);
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      size_t nl = text.find('\n', i + 2);
      if (nl == std::string_view::npos) break;
      i = nl;  // the line feed stays
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 2;
      continue;
    }
    plain.push_back(c);
    ++i;
  }

  std::string out;
  out.reserve(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == ',') {
      size_t j = i + 1;
      while (j < plain.size()) {
        size_t w = unicode_space_at(plain, j);
        if (!w) break;
        j += w;
      }
      // A comma with nothing but white space after it to the end of the text is kept.
      if (j < plain.size() && (plain[j] == '}' || plain[j] == ']')) continue;
    }
    out.push_back(plain[i]);
  }
  return out;
}

std::optional<std::string> normalize_slash_path(std::string_view path) {
  std::vector<std::string_view> segs;
  size_t pos = 0;
  // "<=" allows one last, possibly empty, piece at the very end; size() + 1 is the value that ends
  // the loop.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view seg =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    pos = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // "a/../b" gives "b", but in "a/../../b" the second ".." finds no segment left and the whole
      // path is refused.
      if (segs.empty()) return std::nullopt;
      segs.pop_back();
      continue;
    }
    segs.push_back(seg);
  }
  std::string out;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out.push_back('/');
    out.append(segs[i]);
  }
  return out;
}

std::optional<std::string> join_relative(std::string_view folder, std::string_view path) {
  if (folder.empty()) return normalize_slash_path(path);
  std::string joined(folder);
  joined.push_back('/');
  joined.append(path);
  return normalize_slash_path(joined);
}

std::string join_lexical(std::string_view folder, std::string_view path) {
  std::string joined(folder);
  if (!joined.empty()) joined.push_back('/');
  joined.append(path);
  std::vector<std::string_view> segs;
  size_t climbs = 0;
  // Must outlive segs, whose views point into these strings.
  const std::vector<std::string> parts = split_on(joined, "/");
  for (const std::string& seg : parts) {
    if (seg.empty() || seg == ".") continue;
    // Only a ".." with no segment left to cancel counts as a climb: "a/../../b" gives one climb
    // and "b", hence "../b".
    if (seg != "..")
      segs.push_back(seg);
    else if (!segs.empty())
      segs.pop_back();
    else
      ++climbs;
  }
  std::string out;
  for (size_t i = 0; i < climbs; ++i) out.append(i ? "/.." : "..");
  for (std::string_view seg : segs) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

std::vector<std::string> first_existing_dir(const std::filesystem::path& base,
                                            const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    std::error_code ec;
    // The error_code overload does not throw; a candidate that cannot be examined is left out.
    if (std::filesystem::is_directory(c.empty() ? base : base / c, ec) && !ec) out.push_back(c);
  }
  return out;
}

std::optional<std::string_view> below_config_dir(std::string_view path) {
  constexpr std::string_view kConfigDir = "${configDir}";
  if (!path.starts_with(kConfigDir)) return std::nullopt;
  path.remove_prefix(kConfigDir.size());
  if (!path.empty() && path.front() != '/') return std::nullopt;  // ${configDir}x
  while (path.starts_with("/")) path.remove_prefix(1);
  // Empty for a bare "${configDir}", which means the folder itself, unlike nullopt for a path
  // without that start. The view points into the caller's text.
  return path;
}

std::vector<std::string> alias_targets(const json& value, std::string_view base) {
  return alias_targets(value, base, base);
}

std::vector<std::string> alias_targets(const json& value, std::string_view base,
                                       std::string_view config_dir) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& el : value) {
    if (!el.is_string()) continue;
    std::string_view t = el.get_ref<const std::string&>();
    std::string_view from = base;
    if (auto below = below_config_dir(t)) {
      t = *below;
      from = config_dir;
    }
    while (t.substr(0, 2) == "./") t.remove_prefix(2);
    if (auto joined = join_relative(from, t)) out.push_back(std::move(*joined));
  }
  return out;
}

std::string_view folder_of(std::string_view id) {
  size_t slash = id.rfind('/');
  // The folder of "" is "" again, so a loop climbing with this must stop at the empty folder
  // itself.
  return slash == std::string_view::npos ? std::string_view() : id.substr(0, slash);
}

// sep must not be empty: it would be found at pos each time and the loop would not advance.
std::vector<std::string> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

std::string join_segments(const std::vector<std::string>& segs, size_t n, std::string_view sep) {
  std::string out;
  // An n beyond the number of segments joins them all.
  for (size_t i = 0; i < n && i < segs.size(); ++i) {
    if (i) out.append(sep);
    out.append(segs[i]);
  }
  return out;
}

std::string replace_char(std::string_view s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from)
      out.append(to);
    else
      out.push_back(c);
  }
  return out;
}

std::string module_label(std::string_view file_id) {
  std::vector<std::string_view> segs;
  size_t pos = 0;
  while (true) {
    size_t slash = file_id.find('/', pos);
    if (slash == std::string_view::npos) {
      segs.push_back(file_id.substr(pos));
      break;
    }
    segs.push_back(file_id.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (segs.size() == 1) return "(root)";
  // The second segment is the file name here, so even a listed head stands alone: "src/main.cc"
  // gives "src".
  if (segs.size() == 2) return std::string(segs[0]);
  for (auto head : kLabelHeads)
    if (segs[0] == head) return std::string(segs[0]) + "/" + std::string(segs[1]);
  // Skips an inner src: "web/src/ui/x.ts" gives "web/ui", but "web/src/x.ts" gives "web/src", as
  // its third segment is the file.
  if (segs[1] == "src") {
    if (segs.size() == 3) return std::string(segs[0]) + "/src";
    return std::string(segs[0]) + "/" + std::string(segs[2]);
  }
  return std::string(segs[0]);
}

}  // namespace qv
