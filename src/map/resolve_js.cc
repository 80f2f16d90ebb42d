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

// TypeScript imports its sources by the names they compile to, or names a
// source or declaration by another of its forms: "./x.js" finds x.ts, x.tsx,
// the declaration file x.d.ts or x.jsx, as TypeScript looks them up.
struct Swap {
  std::string_view from;
  std::array<std::string_view, 4> to;
  size_t count;
};
constexpr std::array<Swap, 8> kSourceSwaps = {{
    {".js", {".ts", ".tsx", ".d.ts", ".jsx"}, 4},
    {".jsx", {".tsx", ".ts", ".d.ts", ".js"}, 4},
    {".ts", {".tsx", ".d.ts", "", ""}, 2},
    {".tsx", {".ts", ".d.ts", "", ""}, 2},
    {".mjs", {".mts", ".d.mts", "", ""}, 2},
    {".mts", {".d.mts", ".mjs", "", ""}, 2},
    {".cjs", {".cts", ".d.cts", "", ""}, 2},
    {".cts", {".d.cts", ".cjs", "", ""}, 2},
}};

// What Node's require finds beside the script extensions: data and native
// add-ons.
constexpr std::array<std::string_view, 2> kNodeOtherExtensions = {"json", "node"};

// The fields of a package.json that name the file a folder's import means.
constexpr std::array<const char*, 4> kEntryFields = {"module", "main", "types", "typings"};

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

namespace {

// A TypeScript declaration file: types only, never the code that runs.
bool is_declaration_file(std::string_view path) {
  return path.ends_with(".d.ts") || path.ends_with(".d.mts") || path.ends_with(".d.cts");
}

// The first path `has` accepts of those a JS/TS candidate names: itself, its
// other source forms, with each extension, its folder's index file.
template <class Has>
std::optional<std::string> probe_js(std::string_view candidate, Has&& has) {
  std::string probe(candidate);
  if (has(probe)) return probe;
  for (const auto& swap : kSourceSwaps) {
    if (!candidate.ends_with(swap.from)) continue;
    std::string_view stem = candidate.substr(0, candidate.size() - swap.from.size());
    for (size_t k = 0; k < swap.count; ++k) {
      probe.assign(stem).append(swap.to[k]);
      if (has(probe)) return probe;
    }
  }
  for (auto ext : kJsExtensions) {
    probe.assign(candidate).append(".").append(ext);
    if (has(probe)) return probe;
  }
  for (auto ext : kJsExtensions) {
    probe.assign(candidate).append(candidate.empty() ? "index." : "/index.").append(ext);
    if (has(probe)) return probe;
  }
  return std::nullopt;
}

// The file a folder's package.json names (its module, main or types field),
// as `has` finds it: the import of a folder without an index file.
template <class Has>
std::optional<std::string> folder_entry(const ResolveContext& ctx, std::string_view folder,
                                        Has&& has) {
  if (!ctx.disk || ctx.disk_type(join_lexical(folder, "package.json")) != DiskView::Type::kFile)
    return std::nullopt;
  const json manifest = ctx.disk->manifest(folder);
  if (!manifest.is_object()) return std::nullopt;
  for (const char* field : kEntryFields) {
    auto v = manifest.find(field);
    if (v == manifest.end() || !v->is_string()) continue;
    if (auto hit = probe_js(join_lexical(folder, v->get_ref<const std::string&>()), has))
      return hit;
  }
  return std::nullopt;
}

// A script file on disk (no declaration file), as probe_js asks.
auto script_on_disk(const ResolveContext& ctx) {
  return [&ctx](const std::string& p) {
    return !is_declaration_file(p) && ctx.disk_type(p) == DiskView::Type::kFile;
  };
}

// The file on disk a JS/TS candidate (as join_lexical writes it) names where
// the map holds none: probed as among the map's files (a script's import
// takes a script before a declaration file), then with Node's other
// extensions, then through the folder's package.json.
std::optional<std::string> js_file_on_disk(const ResolveContext& ctx, std::string_view candidate,
                                           JsReader reader = JsReader::kAny) {
  if (!ctx.disk) return std::nullopt;
  if (reader == JsReader::kScript)
    if (auto hit = probe_js(candidate, script_on_disk(ctx))) return hit;
  auto on_disk = [&](const std::string& p) { return ctx.disk_type(p) == DiskView::Type::kFile; };
  if (auto hit = probe_js(candidate, on_disk)) return hit;
  for (auto ext : kNodeOtherExtensions) {
    std::string probe = std::string(candidate) + "." + std::string(ext);
    if (on_disk(probe)) return probe;
  }
  return folder_entry(ctx, candidate, on_disk);
}

}  // namespace

JsReader js_reader_of(std::string_view id) {
  const std::string_view ext = id.substr(id.rfind('.') + 1);
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") return JsReader::kScript;
  if (ext == "ts" || ext == "tsx" || ext == "mts" || ext == "cts") return JsReader::kTypeScript;
  return JsReader::kAny;
}

std::optional<std::string> resolve_js_import(const ResolveContext& ctx, std::string_view candidate,
                                             JsReader reader) {
  auto known = [&](const std::string& p) { return ctx.has_file(p); };
  if (reader == JsReader::kTypeScript) {
    for (const auto& swap : kSourceSwaps) {
      if (!swap.from.ends_with("js") && !swap.from.ends_with("jsx")) continue;
      if (!candidate.ends_with(swap.from)) continue;
      const std::string_view stem = candidate.substr(0, candidate.size() - swap.from.size());
      for (size_t k = 0; k < swap.count; ++k) {
        if (!swap.to[k].ends_with("ts") && !swap.to[k].ends_with("tsx")) continue;
        std::string probe = std::string(stem).append(swap.to[k]);
        if (known(probe)) return probe;
      }
    }
  }
  if (reader == JsReader::kScript) {
    auto code = [&](const std::string& p) { return !is_declaration_file(p) && ctx.has_file(p); };
    if (auto hit = probe_js(candidate, code)) return hit;
    if (auto hit = folder_entry(ctx, candidate, code)) return hit;
    // The script on disk that the map leaves out (too large, or ignored) is
    // what runs, not the declaration beside it: the caller answers it as a
    // file outside the map.
    if (ctx.disk && probe_js(candidate, script_on_disk(ctx))) return std::nullopt;
  }
  if (auto hit = probe_js(candidate, known)) return hit;
  return folder_entry(ctx, candidate, known);
}

ImportOutcome file_outside_map(const ResolveContext& ctx, std::string path) {
  if (ctx.disk)
    if (auto id = ctx.disk->real_id(path); id && ctx.has_file(*id))
      return ImportOutcome::resolved(std::move(*id));
  if (is_asset_specifier(path)) return ImportOutcome::ignored();
  return ImportOutcome::package(std::move(path));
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

namespace {

// The configuration that applies to a file: the nearest tsconfig/jsconfig
// in a folder above it, else the root's.
const JsConfig* nearest_config(const ResolveContext& ctx, std::string_view importer) {
  if (ctx.js_configs.empty()) return nullptr;
  std::string_view folder = folder_of(importer);
  while (!folder.empty()) {
    auto it = ctx.js_configs.find(std::string(folder));
    if (it != ctx.js_configs.end()) return &it->second;
    folder = folder_of(folder);
  }
  return nullptr;
}

// Every file path a package.json target value names, conditions in the
// order written ("types", "import", "default", ...), nested conditions
// flattened; "*" replaced by `star`.
void target_strings(const json& v, std::string_view star, std::vector<std::string>& out) {
  if (v.is_string()) {
    out.push_back(replace_char(v.get_ref<const std::string&>(), '*', star));
  } else if (v.is_array()) {
    for (const auto& el : v) target_strings(el, star, out);
  } else if (v.is_object()) {
    for (const auto& [key, el] : v.items()) target_strings(el, star, out);
  }
}

// The targets of `key` ("." or "./sub" for exports, "#name" for imports) in
// a subpath map, an exact key first, else the "prefix*suffix" pattern Node
// picks: the longest prefix, then the longest pattern, wherever written.
std::vector<std::string> map_targets(const json& map, std::string_view key) {
  std::vector<std::string> out;
  if (!map.is_object()) return out;
  auto exact = map.find(std::string(key));
  if (exact != map.end()) {
    target_strings(*exact, "", out);
    return out;
  }
  const json* best = nullptr;
  std::string_view best_pattern;
  size_t best_star = 0;
  for (const auto& [pattern, v] : map.items()) {
    size_t star = pattern.find('*');
    if (star == std::string::npos) continue;
    std::string_view prefix = std::string_view(pattern).substr(0, star);
    std::string_view suffix = std::string_view(pattern).substr(star + 1);
    if (key.size() < prefix.size() + suffix.size() || !key.starts_with(prefix) ||
        !key.ends_with(suffix))
      continue;
    if (best && (star < best_star || (star == best_star && pattern.size() <= best_pattern.size())))
      continue;
    best = &v;
    best_pattern = pattern;
    best_star = star;
  }
  if (best) {
    const size_t suffix = best_pattern.size() - best_star - 1;
    target_strings(*best, key.substr(best_star, key.size() - best_star - suffix), out);
  }
  return out;
}

// The first target below `folder` that names a walked file. Build output
// is not walked, so a target in dist/, build/, lib/ or out/ is also tried
// in src/ (where workspace packages keep the sources they compile there).
std::optional<std::string> first_target_file(const ResolveContext& ctx, std::string_view folder,
                                             const std::vector<std::string>& targets) {
  for (const std::string& t : targets) {
    auto at = join_relative(folder, t);
    if (!at) continue;
    if (auto hit = resolve_js_import(ctx, *at)) return hit;
    std::string_view below = std::string_view(*at).substr(folder.empty() ? 0 : folder.size() + 1);
    for (std::string_view out : {"dist/", "build/", "lib/", "out/"}) {
      if (!below.starts_with(out)) continue;
      std::string src = "src/" + std::string(below.substr(out.size()));
      for (std::string_view ext : {".d.ts", ".d.mts", ".d.cts"})
        if (src.ends_with(ext)) src.resize(src.size() - ext.size());
      if (auto in_src = join_relative(folder, src))
        if (auto hit = resolve_js_import(ctx, *in_src)) return hit;
    }
  }
  return std::nullopt;
}

// The first target below `folder` that names a file on disk the map does
// not hold, as file_outside_map answers it.
std::optional<ImportOutcome> first_target_on_disk(const ResolveContext& ctx,
                                                  std::string_view folder,
                                                  const std::vector<std::string>& targets,
                                                  JsReader reader = JsReader::kAny) {
  for (const std::string& t : targets)
    if (auto file = js_file_on_disk(ctx, join_lexical(folder, t), reader))
      return file_outside_map(ctx, std::move(*file));
  return std::nullopt;
}

// An import of a package the project declares itself: its exports, its
// module/main/types fields, then its src/ or top folder.
std::optional<std::string> project_package_file(const ResolveContext& ctx,
                                                const ProjectPackage& pkg, std::string_view subpath,
                                                bool typed) {
  const std::string key = subpath.empty() ? "." : "." + std::string(subpath);
  std::vector<std::string> targets;
  if (pkg.exports.is_string() || pkg.exports.is_array()) {
    if (subpath.empty()) target_strings(pkg.exports, "", targets);
  } else if (pkg.exports.is_object()) {
    bool subpaths = !pkg.exports.empty() && pkg.exports.begin().key().starts_with(".");
    if (subpaths)
      targets = map_targets(pkg.exports, key);
    else if (subpath.empty())
      target_strings(pkg.exports, "", targets);
  }
  if (subpath.empty()) {
    // TypeScript reads a package's types before its code; a script loads
    // the code.
    const auto types = pkg.entries.begin() + static_cast<std::ptrdiff_t>(pkg.code_entries);
    if (typed) targets.insert(targets.end(), types, pkg.entries.end());
    targets.insert(targets.end(), pkg.entries.begin(), types);
    if (!typed) targets.insert(targets.end(), types, pkg.entries.end());
  }
  if (auto hit = first_target_file(ctx, pkg.folder, targets)) return hit;
  std::string rest = subpath.empty() ? "index" : std::string(subpath.substr(1));
  return first_target_file(ctx, pkg.folder, {"src/" + rest, rest});
}

// "#name" from the "imports" of the nearest package.json above the file.
ImportOutcome package_import(const ResolveContext& ctx, std::string_view importer,
                             std::string_view spec) {
  std::string_view folder = folder_of(importer);
  while (true) {
    auto it = ctx.package_imports.find(std::string(folder));
    if (it != ctx.package_imports.end()) {
      std::vector<std::string> targets = map_targets(it->second, spec);
      std::vector<std::string> files;
      for (const std::string& t : targets)
        if (t.starts_with("./")) files.push_back(t);
      if (auto hit = first_target_file(ctx, folder, files))
        return ImportOutcome::resolved(std::move(*hit));
      if (auto found = first_target_on_disk(ctx, folder, files)) return std::move(*found);
      if (files.empty()) return ImportOutcome::ignored();  // mapped to a package, or unmapped
      if (is_asset_specifier(files.front())) return ImportOutcome::ignored();
      return ImportOutcome::broken("Cannot find '" + std::string(spec) + "'");
    }
    if (folder.empty()) return ImportOutcome::ignored();
    folder = folder_of(folder);
  }
}

// The alias a bare specifier takes, as TypeScript picks it: a key without
// "*" equal to the specifier, else of the keys with "*" that match it the
// one with the longest prefix (the first of equals).
const PathAlias* matching_alias(const std::vector<PathAlias>& aliases, std::string_view spec) {
  const PathAlias* best = nullptr;
  for (const auto& a : aliases) {
    if (!a.wildcard) {
      if (spec == a.prefix) return &a;
      continue;
    }
    if (!spec.starts_with(a.prefix)) continue;
    std::string_view rest = spec.substr(a.prefix.size());
    if (rest.size() < a.suffix.size() || !rest.ends_with(a.suffix)) continue;
    if (!best || a.prefix.size() > best->prefix.size()) best = &a;
  }
  return best;
}

// The package a bare specifier names: its first segment, or its first two
// when the first is a scope ("@scope/name").
std::string package_name(std::string_view spec) {
  size_t slash = spec.find('/');
  if (spec.starts_with("@") && slash != std::string_view::npos)
    return std::string(spec.substr(0, spec.find('/', slash + 1)));
  return std::string(spec.substr(0, slash));
}

// A specifier of a package the project holds itself, resolved to its file;
// an asset in it is nothing the map shows. None for any other package.
std::optional<ImportOutcome> own_package(const ResolveContext& ctx, std::string_view spec,
                                         const std::string& name, bool typed) {
  auto own = ctx.project_packages.find(name);
  if (own == ctx.project_packages.end()) return std::nullopt;
  const std::string_view subpath = spec.substr(name.size());
  if (auto hit = project_package_file(ctx, own->second, subpath, typed))
    return ImportOutcome::resolved(std::move(*hit));
  if (!subpath.empty() && is_asset_specifier(subpath)) return ImportOutcome::ignored();
  return std::nullopt;
}

bool manifest_declares(const json& manifest, const std::string& name) {
  const std::string types = "@types/" + name;
  for (const char* field : kDependencyFields) {
    auto deps = manifest.find(field);
    if (deps != manifest.end() && deps->is_object() &&
        (deps->contains(name) || deps->contains(types)))
      return true;
  }
  auto own = manifest.find("name");
  return own != manifest.end() && own->is_string() && own->get_ref<const std::string&>() == name;
}

// Whether a package.json is a package's own, not one that only sets the
// module type of a folder inside it ({"type": "commonjs"} in dist/cjs).
bool is_package_manifest(const json& manifest) {
  if (!manifest.is_object()) return false;
  if (manifest.contains("name")) return true;
  for (const char* field : kDependencyFields)
    if (manifest.contains(field)) return true;
  return false;
}

// A file kept inside a dependency folder (a tracked node_modules) belongs to
// a package of its own, whose package.json the project's reading passes
// over: whether the nearest package manifest between the file and that
// folder declares `name`; none when there is no such manifest.
std::optional<bool> declared_by_own_package(const ResolveContext& ctx, std::string_view importer,
                                            const std::string& name) {
  if (!ctx.disk) return std::nullopt;
  // The folder below the outermost dependency folder on the importer's path.
  size_t floor = std::string_view::npos;
  for (size_t from = 0, slash = importer.find('/'); slash != std::string_view::npos;
       from = slash + 1, slash = importer.find('/', from))
    if (is_skipped_dir_name(importer.substr(from, slash - from))) {
      floor = slash + 1;
      break;
    }
  if (floor == std::string_view::npos) return std::nullopt;
  for (std::string_view folder = folder_of(importer); folder.size() >= floor;
       folder = folder_of(folder)) {
    if (ctx.disk_type(join_lexical(folder, "package.json")) != DiskView::Type::kFile) continue;
    const json manifest = ctx.disk->manifest(folder);
    if (is_package_manifest(manifest)) return manifest_declares(manifest, name);
  }
  return std::nullopt;
}

// A URL, a scheme's module (node:, virtual:, https:) or one of Node's
// built-in modules: never a package of node_modules. A package whose name
// only begins like a scheme (http-errors) is a package.
bool is_node_or_url(std::string_view spec, const std::string& name) {
  return spec.find(':') != std::string_view::npos ||
         std::find(kNodeBuiltins.begin(), kNodeBuiltins.end(), name) != kNodeBuiltins.end();
}

bool is_declared(const ResolveContext& ctx, std::string_view importer, const std::string& name) {
  if (auto own = declared_by_own_package(ctx, importer, name)) return *own;
  return ctx.declared_packages.empty() || ctx.declared_packages.count(name) ||
         ctx.declared_packages.count("@types/" + name);
}

}  // namespace

ImportOutcome resolve_js(const ResolveContext& ctx, std::string_view importer,
                         const ParsedImport& imp) {
  std::string_view spec = imp.spec;
  const JsReader reader = js_reader_of(importer);
  if (spec.starts_with("#")) return package_import(ctx, importer, spec);
  spec = spec.substr(0, spec.find_first_of("?#"));

  if (spec.starts_with("/") || spec.starts_with(".")) {
    std::optional<std::string> cand;
    std::string_view folder = folder_of(importer);
    if (spec[0] == '/' || folder.empty())
      cand = normalize_slash_path(spec);
    else
      cand = normalize_slash_path(std::string(folder) + "/" + std::string(spec));
    if (cand)
      if (auto hit = resolve_js_import(ctx, *cand, reader))
        return ImportOutcome::resolved(std::move(*hit));
    if (auto file = js_file_on_disk(ctx, join_lexical(spec[0] == '/' ? "" : folder, spec), reader))
      return file_outside_map(ctx, std::move(*file));
    if (is_asset_specifier(spec)) return ImportOutcome::ignored();
    return ImportOutcome::broken("Cannot find '" + std::string(spec) + "'");
  }

  const JsConfig* near = nearest_config(ctx, importer);
  const std::vector<PathAlias>& aliases = near ? near->aliases : ctx.aliases;
  const std::optional<std::string>& base_url = near ? near->base_url : ctx.base_url;
  if (const PathAlias* a = matching_alias(aliases, spec)) {
    std::string_view middle;
    if (a->wildcard)
      middle = spec.substr(a->prefix.size(), spec.size() - a->prefix.size() - a->suffix.size());
    std::vector<std::string> targets;
    for (const auto& t : a->targets) targets.push_back(replace_char(t, '*', middle));
    for (const auto& t : targets)
      if (auto hit = resolve_js_import(ctx, t, reader))
        return ImportOutcome::resolved(std::move(*hit));
    if (auto found = first_target_on_disk(ctx, "", targets, reader)) return std::move(*found);
    // TypeScript goes on to the packages: a workspace package or a declared
    // one is found there.
    const std::string name = package_name(spec);
    if (auto own = own_package(ctx, spec, name, reader == JsReader::kTypeScript))
      return std::move(*own);
    if (is_asset_specifier(spec)) return ImportOutcome::ignored();
    // Node's own modules stay Node's under a catch-all alias ("*").
    if (is_node_or_url(spec, name)) return ImportOutcome::ignored();
    if (!ctx.declared_packages.empty() &&
        (ctx.declared_packages.count(name) || ctx.declared_packages.count("@types/" + name)))
      return ImportOutcome::package(name);
    return ImportOutcome::broken("Alias '" + std::string(spec) + "' points to a missing file");
  }

  if (base_url) {
    auto cand = base_url->empty() ? normalize_slash_path(spec)
                                  : normalize_slash_path(*base_url + "/" + std::string(spec));
    if (cand)
      if (auto hit = resolve_js_import(ctx, *cand, reader))
        return ImportOutcome::resolved(std::move(*hit));
  }

  std::string name = package_name(spec);
  // Prefixes that bundlers and frameworks resolve themselves.
  if (is_node_or_url(spec, name) || name.starts_with("@/") || name.starts_with("$") ||
      name.starts_with("~"))
    return ImportOutcome::ignored();

  if (auto own = own_package(ctx, spec, name, reader == JsReader::kTypeScript))
    return std::move(*own);

  if (is_declared(ctx, importer, name)) return ImportOutcome::package(std::move(name));
  std::string msg = "'" + name + "' is not listed in package.json";
  return ImportOutcome::package(std::move(name), std::move(msg));
}

}  // namespace qv
