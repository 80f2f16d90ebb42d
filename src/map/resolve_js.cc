// JavaScript and TypeScript imports: relative paths, `paths` aliases and
// baseUrl from the JS/TS configuration, outside packages and the names that
// are none of these (Node's built-ins, URLs, virtual modules).
#include <algorithm>
#include <array>

#include "map/resolve.h"

namespace qv {

namespace {

constexpr std::array<std::string_view, 43> kNodeBuiltins = {"assert",
                                                            "async_hooks",
                                                            "buffer",
                                                            "child_process",
                                                            "cluster",
                                                            "console",
                                                            "constants",
                                                            "crypto",
                                                            "dgram",
                                                            "diagnostics_channel",
                                                            "dns",
                                                            "domain",
                                                            "events",
                                                            "fs",
                                                            "http",
                                                            "http2",
                                                            "https",
                                                            "inspector",
                                                            "module",
                                                            "net",
                                                            "os",
                                                            "path",
                                                            "perf_hooks",
                                                            "process",
                                                            "punycode",
                                                            "querystring",
                                                            "readline",
                                                            "repl",
                                                            "stream",
                                                            "string_decoder",
                                                            "sys",
                                                            "timers",
                                                            "tls",
                                                            "trace_events",
                                                            "tty",
                                                            "url",
                                                            "util",
                                                            "v8",
                                                            "vm",
                                                            "wasi",
                                                            "worker_threads",
                                                            "zlib",
                                                            "test"};

constexpr std::array<std::string_view, 9> kJsExtensions = {"ts",  "tsx", "d.ts", "js", "jsx",
                                                           "mjs", "cjs", "mts",  "cts"};

// TypeScript imports its sources by the names they compile to: "./x.js"
// finds x.ts, x.tsx or the declaration file x.d.ts.
struct Swap {
  std::string_view from;
  std::array<std::string_view, 3> to;
  size_t count;
};
constexpr std::array<Swap, 4> kSourceSwaps = {{
    {".js", {".ts", ".tsx", ".d.ts"}, 3},
    {".jsx", {".tsx", "", ""}, 1},
    {".mjs", {".mts", ".d.mts", ""}, 2},
    {".cjs", {".cts", ".d.cts", ""}, 2},
}};

// Files that bundlers import besides code: styles, images, fonts, media,
// documents, data, shaders and components of other frameworks.
constexpr std::string_view kAssetExtensions[] = {
    "md",      "mdx",   "markdown", "css",    "scss",  "sass", "less",  "styl",  "stylus",
    "sss",     "pcss",  "postcss",  "svg",    "png",   "jpg",  "jpeg",  "gif",   "ico",
    "bmp",     "webp",  "avif",     "apng",   "tif",   "tiff", "heic",  "ttf",   "otf",
    "woff",    "woff2", "eot",      "mp4",    "mov",   "webm", "ogv",   "m4v",   "mkv",
    "avi",     "mp3",   "wav",      "ogg",    "oga",   "flac", "aac",   "m4a",   "opus",
    "txt",     "csv",   "tsv",      "xml",    "pdf",   "json", "json5", "jsonc", "yaml",
    "yml",     "toml",  "wasm",     "html",   "htm",   "glsl", "vert",  "frag",  "wgsl",
    "graphql", "gql",   "vue",      "svelte", "astro", "riot", "hbs",   "pug",   "ejs"};

}  // namespace

std::optional<std::string> resolve_js_import(const ResolveContext& ctx,
                                             std::string_view candidate) {
  const auto& known = ctx.known_files;
  std::string probe(candidate);
  if (known.count(probe)) return probe;
  for (const auto& swap : kSourceSwaps) {
    if (!candidate.ends_with(swap.from)) continue;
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

ImportOutcome resolve_js(const ResolveContext& ctx, std::string_view importer,
                         const ParsedImport& imp) {
  std::string_view spec = imp.spec;
  if (spec.starts_with("#")) return ImportOutcome::ignored();
  spec = spec.substr(0, spec.find_first_of("?#"));

  if (spec.starts_with("/") || spec.starts_with(".")) {
    std::optional<std::string> cand;
    std::string_view folder = folder_of(importer);
    if (spec[0] == '/' || folder.empty())
      cand = normalize_slash_path(spec);
    else
      cand = normalize_slash_path(std::string(folder) + "/" + std::string(spec));
    if (cand)
      if (auto hit = resolve_js_import(ctx, *cand)) return ImportOutcome::resolved(std::move(*hit));
    if (is_asset_specifier(spec)) return ImportOutcome::ignored();
    return ImportOutcome::broken("Cannot find '" + std::string(spec) + "'");
  }

  for (const auto& a : ctx.aliases) {
    if (!spec.starts_with(a.prefix)) continue;
    std::string_view rest = spec.substr(a.prefix.size());
    if (rest.size() < a.suffix.size() || !rest.ends_with(a.suffix)) continue;
    std::string_view middle = rest.substr(0, rest.size() - a.suffix.size());
    for (const auto& t : a.targets)
      if (auto hit = resolve_js_import(ctx, replace_char(t, '*', middle)))
        return ImportOutcome::resolved(std::move(*hit));
    if (is_asset_specifier(spec)) return ImportOutcome::ignored();
    return ImportOutcome::broken("Alias '" + std::string(spec) + "' points to a missing file");
  }

  if (ctx.base_url) {
    auto cand = ctx.base_url->empty()
                    ? normalize_slash_path(spec)
                    : normalize_slash_path(*ctx.base_url + "/" + std::string(spec));
    if (cand)
      if (auto hit = resolve_js_import(ctx, *cand)) return ImportOutcome::resolved(std::move(*hit));
  }

  if (spec.starts_with("node:") || spec.starts_with("virtual:") || spec.starts_with("http") ||
      spec.find(':') != std::string_view::npos)
    return ImportOutcome::ignored();

  size_t slash = spec.find('/');
  std::string name(spec.substr(0, slash));
  if (name.starts_with("@") && slash != std::string_view::npos) {
    size_t second = spec.find('/', slash + 1);
    name = std::string(spec.substr(0, second));
  }
  if (std::find(kNodeBuiltins.begin(), kNodeBuiltins.end(), name) != kNodeBuiltins.end() ||
      name.starts_with("@/") || name.starts_with("$") || name.starts_with("~"))
    return ImportOutcome::ignored();

  bool declared = ctx.declared_packages.empty() || ctx.declared_packages.count(name) ||
                  ctx.declared_packages.count("@types/" + name);
  if (declared) return ImportOutcome::package(std::move(name));
  std::string msg = "'" + name + "' is not listed in package.json";
  return ImportOutcome::package(std::move(name), std::move(msg));
}

}  // namespace qv
