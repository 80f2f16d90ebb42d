#include "map/resolve.h"

#include <array>

namespace qv {

namespace {

constexpr std::array<std::string_view, 9> kJsExtensions = {"ts",  "tsx", "d.ts", "js", "jsx",
                                                           "mjs", "cjs", "mts",  "cts"};

struct Swap {
  std::string_view from;
  std::array<std::string_view, 2> to;
  size_t count;
};
constexpr std::array<Swap, 4> kSourceSwaps = {{
    {".js", {".ts", ".tsx"}, 2},
    {".jsx", {".tsx", ""}, 1},
    {".mjs", {".mts", ""}, 1},
    {".cjs", {".cts", ""}, 1},
}};

constexpr std::array<std::string_view, 28> kAssetExtensions = {
    "md",   "css",  "svg",  "png",  "jpg",  "gif",  "ico",   "ttf",   "otf",  "mp4",
    "mp3",  "wav",  "txt",  "vue",  "scss", "sass", "less",  "jpeg",  "webp", "avif",
    "json", "wasm", "woff", "webm", "html", "glsl", "woff2", "svelte"};

constexpr std::array<std::string_view, 3> kPythonModuleFiles = {".py", ".pyi", "/__init__.py"};

constexpr std::array<std::string_view, 6> kLabelHeads = {"src",  "app",    "lib",
                                                         "apps", "source", "packages"};

// Length of the Unicode white-space character at s[i], or 0.
size_t unicode_space_at(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? s[i + k] : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (c == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string rust_module_key(std::string_view crate, std::string_view module_path) {
  std::string key(crate);
  key.push_back('\0');  // no file name holds it
  key.append(module_path);
  return key;
}

std::string strip_json_comments(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (in_string) {
      plain.push_back(c);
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
      if (j < plain.size() && (plain[j] == '}' || plain[j] == ']')) continue;
    }
    out.push_back(plain[i]);
  }
  return out;
}

std::optional<std::string> normalize_slash_path(std::string_view path) {
  std::vector<std::string_view> segs;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view seg =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    pos = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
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

std::vector<std::string> first_existing_dir(const std::filesystem::path& base,
                                            const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(c.empty() ? base : base / c, ec) && !ec) out.push_back(c);
  }
  return out;
}

std::vector<std::string> alias_targets(const json& value, std::string_view base) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& el : value) {
    if (!el.is_string()) continue;
    std::string_view t = el.get_ref<const std::string&>();
    while (t.substr(0, 2) == "./") t.remove_prefix(2);
    if (auto joined = join_relative(base, t)) out.push_back(std::move(*joined));
  }
  return out;
}

std::optional<std::string> resolve_js_import(const ResolveContext& ctx,
                                             std::string_view candidate) {
  const auto& known = ctx.known_files;
  std::string probe(candidate);
  if (known.count(probe)) return probe;
  for (const auto& swap : kSourceSwaps) {
    if (!ends_with(candidate, swap.from)) continue;
    std::string_view stem = candidate.substr(0, candidate.size() - swap.from.size());
    for (size_t k = 0; k < swap.count; ++k) {
      probe.assign(stem).append(swap.to[k]);
      if (known.count(probe)) return probe;
    }
  }
  for (auto ext : kJsExtensions) {
    probe.assign(candidate).append(".").append(ext);
    if (known.count(probe)) return probe;
  }
  for (auto ext : kJsExtensions) {
    probe.assign(candidate).append(candidate.empty() ? "index." : "/index.").append(ext);
    if (known.count(probe)) return probe;
  }
  return std::nullopt;
}

bool is_asset_specifier(std::string_view spec) {
  size_t dot = spec.rfind('.');
  std::string ext(dot == std::string_view::npos ? spec : spec.substr(dot + 1));
  if (ext.empty()) return false;
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto a : kAssetExtensions)
    if (ext == a) return true;
  return false;
}

std::optional<std::string> python_module_path(const ResolveContext& ctx,
                                              std::string_view module_path) {
  std::string probe;
  for (auto suffix : kPythonModuleFiles) {
    probe.assign(module_path).append(suffix);
    if (ctx.known_files.count(probe)) return probe;
  }
  return std::nullopt;
}

std::optional<std::string> python_module_in_roots(const ResolveContext& ctx,
                                                  std::string_view module_path) {
  for (const auto& root : ctx.python_roots) {
    std::string path =
        root.empty() ? std::string(module_path) : root + "/" + std::string(module_path);
    if (auto hit = python_module_path(ctx, path)) return hit;
  }
  return std::nullopt;
}

bool has_rust_module(const ResolveContext& ctx, std::string_view crate,
                     std::string_view module_path) {
  return ctx.rust.module_files.count(rust_module_key(crate, module_path)) > 0;
}

std::optional<std::string> rust_module_path(const ResolveContext& ctx, std::string_view crate,
                                            const std::vector<std::string>& segments, size_t n) {
  std::string path;
  for (size_t i = 0; i < n && i < segments.size(); ++i) {
    if (i) path.append("::");
    path.append(segments[i]);
  }
  auto it = ctx.rust.module_files.find(rust_module_key(crate, path));
  if (it == ctx.rust.module_files.end()) return std::nullopt;
  return it->second;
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
  if (segs.size() == 2) return std::string(segs[0]);
  for (auto head : kLabelHeads)
    if (segs[0] == head) return std::string(segs[0]) + "/" + std::string(segs[1]);
  if (segs[1] == "src") {
    if (segs.size() == 3) return std::string(segs[0]) + "/src";
    return std::string(segs[0]) + "/" + std::string(segs[2]);
  }
  return std::string(segs[0]);
}

}  // namespace qv
