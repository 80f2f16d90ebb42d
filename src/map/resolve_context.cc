// Gathering what a build knows for resolving imports: the JS/TS path
// configuration, the declared packages, the Python roots and the Rust module
// index.
#include <sys/stat.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <unordered_map>

#include "base/files.h"
#include "map/model.h"
#include "map/resolve.h"
#include "walk/walk.h"

namespace qv {

namespace {

// Configuration files are small; anything larger is not one.
constexpr uint64_t kMaxConfigBytes = 4 << 20;

// A configuration file of the project: a small regular file read without
// blocking, through a link only into the project.
std::optional<std::string> read_project_file(const std::filesystem::path& root,
                                             const std::filesystem::path& path) {
  return read_project_config(root, path, kMaxConfigBytes);
}

// The package.json of a package folder (an id), parsed; null when absent.
json package_manifest(const std::filesystem::path& root, const std::string& folder) {
  auto text = read_project_file(root, root / folder / "package.json");
  if (!text) return nullptr;
  json doc = json::parse(*text, nullptr, false);
  return doc.is_object() ? doc : json(nullptr);
}

// The files (ids, in the order to try) that an `extends` written in the
// configuration of `folder` may name. A relative base is the path as
// written, then with ".json" added. Any other names a package, looked up in
// node_modules of the folder and of each folder above it within the
// project: its subpath as written (then with ".json"), or without one the
// file its package.json names under "tsconfig", else its tsconfig.json.
std::vector<std::string> extends_candidates(const std::filesystem::path& root,
                                            const std::string& folder, std::string_view spec) {
  std::vector<std::string> out;
  auto add = [&](std::string_view dir, std::string_view rel) {
    if (auto at = join_relative(dir, rel)) out.push_back(std::move(*at));
    if (!rel.ends_with(".json"))
      if (auto at = join_relative(dir, std::string(rel) + ".json")) out.push_back(std::move(*at));
  };
  if (spec.starts_with("./") || spec.starts_with("../")) {
    add(folder, spec);
    return out;
  }
  if (spec.empty() || spec.starts_with("/")) return out;
  // "@scope/name/sub" or "name/sub": the package is one segment, two when scoped.
  size_t cut = spec.find('/');
  if (spec.starts_with("@") && cut != std::string_view::npos) cut = spec.find('/', cut + 1);
  std::string_view name = spec.substr(0, cut);
  std::string_view sub = cut == std::string_view::npos ? "" : spec.substr(cut + 1);
  for (std::string_view dir = folder;; dir = folder_of(dir)) {
    auto pkg = join_relative(dir, "node_modules/" + std::string(name));
    if (pkg && !sub.empty()) {
      add(*pkg, sub);
    } else if (pkg) {
      json manifest = package_manifest(root, *pkg);
      if (manifest.is_object()) {
        auto named = manifest.find("tsconfig");
        if (named != manifest.end() && named->is_string()) add(*pkg, named->get<std::string>());
      }
      add(*pkg, "tsconfig.json");
    }
    if (dir.empty()) break;
  }
  return out;
}

// The configuration in `file` (an id), its `extends` chain first: each base
// (relative, or from a package in node_modules) is read and this file's
// settings override it. Nothing when the file cannot be read or parsed.
// `config_dir` is the folder of the configuration in use, which
// "${configDir}" in any file of the chain names (the file's own folder when
// empty at the top).
std::optional<JsConfig> load_js_config(const std::filesystem::path& root, const std::string& file,
                                       int depth = 0,
                                       std::optional<std::string> config_dir = std::nullopt) {
  auto text = read_project_file(root, file.empty() ? root : root / file);
  if (!text) return std::nullopt;
  json doc = json::parse(strip_json_comments(*text), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  const std::string folder(folder_of(file));
  if (!config_dir) config_dir = folder;
  JsConfig cfg;
  if (!doc.is_object()) return cfg;
  auto refs = doc.find("references");
  if (depth == 0 && refs != doc.end() && refs->is_array()) {
    for (const auto& r : *refs) {
      if (!r.is_object() || !r.contains("path") || !r["path"].is_string()) continue;
      std::string_view at = r["path"].get_ref<const std::string&>();
      while (at.starts_with("./")) at.remove_prefix(2);
      if (!at.ends_with(".json") || at.find('/') != std::string_view::npos) continue;
      if (auto id = join_relative(folder, at)) cfg.sibling_references.push_back(std::move(*id));
    }
  }
  auto ext = doc.find("extends");
  if (ext != doc.end() && depth < 8) {
    std::vector<std::string> bases;
    if (ext->is_string()) bases.push_back(ext->get<std::string>());
    if (ext->is_array())
      for (const auto& b : *ext)
        if (b.is_string()) bases.push_back(b.get<std::string>());
    for (const std::string& b : bases) {
      for (const std::string& at : extends_candidates(root, folder, b)) {
        auto base = load_js_config(root, at, depth + 1, config_dir);
        if (!base) continue;
        if (!base->aliases.empty()) {
          cfg.aliases = std::move(base->aliases);
          cfg.paths = std::move(base->paths);
          cfg.paths_folder = std::move(base->paths_folder);
        }
        if (base->base_url) cfg.base_url = std::move(base->base_url);
        break;
      }
    }
  }
  auto co = doc.find("compilerOptions");
  if (co == doc.end() || !co->is_object()) return cfg;
  auto paths = co->find("paths");
  if (paths != co->end() && paths->is_object()) {
    cfg.paths = *paths;
    cfg.paths_folder = folder;
  }
  auto bu = co->find("baseUrl");
  if (bu != co->end() && bu->is_string()) {
    std::string_view b = bu->get_ref<const std::string&>();
    std::string_view from = folder;
    if (auto below = below_config_dir(b)) {
      b = *below;
      from = *config_dir;
    }
    while (b.starts_with("./")) b.remove_prefix(2);
    cfg.base_url = join_relative(from, b).value_or("");
  }
  // Paths are anchored at the baseUrl in effect, else at the folder of the
  // file that wrote them, as TypeScript does.
  if (cfg.paths.is_object() && (!cfg.aliases.empty() || cfg.paths_folder == folder)) {
    const std::string base = cfg.base_url.value_or(cfg.paths_folder);
    cfg.aliases.clear();
    for (auto it = cfg.paths.begin(); it != cfg.paths.end(); ++it) {
      const std::string& key = it.key();
      size_t star = key.find('*');
      PathAlias a;
      a.prefix = star == std::string::npos ? key : key.substr(0, star);
      a.suffix = star == std::string::npos ? "" : key.substr(star + 1);
      a.wildcard = star != std::string::npos;
      a.targets = alias_targets(it.value(), base, *config_dir);
      cfg.aliases.push_back(std::move(a));
    }
  }
  return cfg;
}

bool sets_paths_or_base(const JsConfig& cfg) { return !cfg.aliases.empty() || cfg.base_url; }

// A configuration that sets neither paths nor baseUrl but references the
// ones beside it (Vite's and electron-vite's templates: tsconfig.json lists
// tsconfig.app.json or tsconfig.web.json, which hold the paths): the first
// of those that sets them, else itself.
void take_sibling_reference(const std::filesystem::path& root, JsConfig& cfg) {
  if (sets_paths_or_base(cfg)) return;
  for (const std::string& id : cfg.sibling_references) {
    auto ref = load_js_config(root, id);
    if (!ref || !sets_paths_or_base(*ref)) continue;
    cfg = std::move(*ref);
    return;
  }
}

void read_path_configuration(const std::filesystem::path& root, ResolveContext& ctx) {
  for (const char* name : {"tsconfig.json", "jsconfig.json", "tsconfig.app.json"}) {
    auto cfg = load_js_config(root, name);
    if (cfg) take_sibling_reference(root, *cfg);
    if (!cfg || (cfg->aliases.empty() && !cfg->base_url)) continue;
    ctx.aliases = std::move(cfg->aliases);
    ctx.base_url = std::move(cfg->base_url);
    return;
  }
}

// The fields of a package.json that the project's own imports of it use.
void read_project_package(const json& doc, const std::string& folder, ResolveContext& ctx) {
  auto imports = doc.find("imports");
  if (imports != doc.end() && imports->is_object()) ctx.package_imports.emplace(folder, *imports);
  auto name = doc.find("name");
  if (name == doc.end() || !name->is_string()) return;
  ProjectPackage pkg;
  pkg.folder = folder;
  auto exports = doc.find("exports");
  if (exports != doc.end()) pkg.exports = *exports;
  for (const char* key : {"module", "main", "types", "typings"}) {
    auto v = doc.find(key);
    if (v == doc.end() || !v->is_string()) continue;
    pkg.entries.push_back(v->get<std::string>());
    if (std::string_view(key) == "module" || std::string_view(key) == "main")
      pkg.code_entries = pkg.entries.size();
  }
  // Of two packages with one name, the shallower one counts.
  auto [it, fresh] = ctx.project_packages.emplace(name->get<std::string>(), pkg);
  if (!fresh && it->second.folder.size() > folder.size()) it->second = std::move(pkg);
}

// A configuration file the declared packages' walk found, and what it holds.
struct ConfigFile {
  walk::Entry entry;
  std::optional<JsConfig> js_config;  // tsconfig.json, jsconfig.json
  json package = nullptr;             // package.json, when an object
};

// Reads and parses the files side by side; each file on its own.
void read_config_files(const std::filesystem::path& root, std::vector<ConfigFile>& files) {
  tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
    ConfigFile& f = files[i];
    if (f.entry.name != "package.json") {
      f.js_config = load_js_config(root, f.entry.rel);
      return;
    }
    auto text = read_project_file(root, f.entry.path);
    if (!text) return;
    json doc = json::parse(*text, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) f.package = std::move(doc);
  });
}

// How far down configuration files are looked for.
constexpr size_t kConfigDepth = 4;

// The configuration files of the project down to four levels, in walk
// order: those of `walked` the configuration's rules visit, or else found
// by a walk with them, the root's folders walked side by side, each by its
// own copy of the rules.
std::vector<ConfigFile> project_config_files(const std::filesystem::path& root,
                                             const std::vector<walk::Entry>* walked) {
  walk::Options o;
  o.parent_ignores = true;
  o.max_depth = kConfigDepth;
  o.filter = [](const walk::Entry& e) { return skip_listed_entries(e.path); };
  walk::PathRules rules(root, o);
  const auto wanted = is_project_config_file;
  std::vector<ConfigFile> out;
  // The source walk reads no ignore file above the root; this one does.
  if (walked && !rules.reads_ignores_above()) {
    // With the same ignore files the source walk visits all this walk does
    // and more (it passes over only real folders of the skip list, at any
    // depth), so the rules need only say which of its entries this walk
    // would visit.
    for (const walk::Entry& e : *walked)
      if (rules.visits(e.rel, e.type)) out.push_back(ConfigFile{e, std::nullopt, nullptr});
    read_config_files(root, out);
    return out;
  }
  // The root's entries in order: a configuration file, or a folder whose
  // files are still to be found.
  struct Unit {
    std::string folder;  // empty for a file
    std::vector<ConfigFile> files;
  };
  std::vector<Unit> units;
  rules.list("", [&](const walk::Entry& e) {
    if (e.type == walk::EntryType::kDir)
      units.push_back(Unit{e.rel, {}});
    else if (wanted(e))
      units.push_back(Unit{"", {ConfigFile{e, std::nullopt, nullptr}}});
    return true;
  });
  tbb::enumerable_thread_specific<walk::PathRules> copies(rules);
  tbb::parallel_for(size_t{0}, units.size(), [&](size_t i) {
    Unit& u = units[i];
    if (u.folder.empty()) return;
    copies.local().walk_below(u.folder, [&](const walk::Entry& e) {
      if (wanted(e)) u.files.push_back(ConfigFile{e, std::nullopt, nullptr});
      return true;
    });
  });
  for (Unit& u : units)
    for (ConfigFile& f : u.files) out.push_back(std::move(f));
  read_config_files(root, out);
  return out;
}

void read_declared_packages(const std::filesystem::path& root,
                            const std::vector<walk::Entry>* walked, ResolveContext& ctx) {
  std::vector<std::pair<std::string, JsConfig>> app_configs;
  for (ConfigFile& f : project_config_files(root, walked)) {
    const std::string folder(folder_of(f.entry.rel));
    if (f.entry.name != "package.json") {
      if (!f.js_config) continue;
      if (f.entry.name == "tsconfig.app.json") {
        app_configs.emplace_back(folder, std::move(*f.js_config));
        continue;
      }
      take_sibling_reference(root, *f.js_config);
      // tsconfig.json wins when a folder holds both.
      if (f.entry.name == "tsconfig.json")
        ctx.js_configs.insert_or_assign(folder, std::move(*f.js_config));
      else
        ctx.js_configs.emplace(folder, std::move(*f.js_config));
      continue;
    }
    const json& doc = f.package;
    if (!doc.is_object()) continue;
    read_project_package(doc, folder, ctx);
    auto name = doc.find("name");
    if (name != doc.end() && name->is_string())
      ctx.declared_packages.insert(name->get<std::string>());
    for (const char* key : kDependencyFields) {
      auto deps = doc.find(key);
      if (deps == doc.end() || !deps->is_object()) continue;
      for (auto it = deps->begin(); it != deps->end(); ++it) ctx.declared_packages.insert(it.key());
    }
  }
  // A folder laid out as Vite's template is (a tsconfig.json that only
  // references tsconfig.app.json) takes its paths and baseUrl from
  // tsconfig.app.json, as the root does.
  for (auto& [folder, cfg] : app_configs) {
    if (cfg.aliases.empty() && !cfg.base_url) continue;
    auto it = ctx.js_configs.find(folder);
    if (it == ctx.js_configs.end() || (it->second.aliases.empty() && !it->second.base_url))
      ctx.js_configs.insert_or_assign(folder, std::move(cfg));
  }
}

void index_rust_modules(const std::filesystem::path& root, ResolveContext& ctx) {
  // Sorted, so that of two files with the same module the choice is stable.
  std::vector<const std::string*> ids;
  for (const auto& id : ctx.known_files)
    if (id.size() >= 3 && id.ends_with(".rs")) ids.push_back(&id);
  std::sort(ids.begin(), ids.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  // The manifests of every folder a file's crate may be sought in, not yet
  // known, read side by side: the crate name of each, or none without one.
  std::unordered_map<std::string, std::optional<std::string>> read;
  for (const std::string* id : ids)
    for (std::string_view f = folder_of(*id);; f = folder_of(f)) {
      if (ctx.rust.manifests.count(std::string(f)) || !read.try_emplace(std::string(f)).second ||
          f.empty())
        break;
    }
  std::vector<std::pair<const std::string, std::optional<std::string>>*> pending;
  pending.reserve(read.size());
  for (auto& entry : read) pending.push_back(&entry);
  tbb::parallel_for(size_t{0}, pending.size(), [&](size_t i) {
    const std::string& folder = pending[i]->first;
    std::filesystem::path p = (folder.empty() ? root : root / folder) / "Cargo.toml";
    if (auto manifest = read_project_file(root, p))
      pending[i]->second = cargo_crate_name(*manifest);
  });
  auto is_crate = [&](const std::string& folder) {
    auto it = ctx.rust.manifests.find(folder);
    if (it != ctx.rust.manifests.end()) return it->second;
    auto found = read.find(folder);
    const bool manifest = found != read.end() && found->second.has_value();
    ctx.rust.manifests.emplace(folder, manifest);
    if (manifest && !found->second->empty())
      ctx.rust.crate_names.emplace(std::move(*found->second), folder);
    return manifest;
  };
  // The crate of each file: the nearest folder with a manifest, found once
  // per folder (files share folders) in id order, as the choice of a crate
  // name between two manifests depends on that order.
  struct FileCrate {
    const std::string* id;
    std::optional<std::string_view> crate;  // a prefix of the id's folder
    std::string module_key;                 // for a file below the crate's src/
    std::vector<std::string> segments;
    bool has_module = false;  // module_key is set (it moves away below)
  };
  std::vector<FileCrate> files;
  files.reserve(ids.size());
  std::unordered_map<std::string_view, std::optional<std::string_view>> crate_of_folder;
  for (const std::string* id : ids) {
    const std::string_view folder = folder_of(*id);
    auto [at, fresh] = crate_of_folder.try_emplace(folder);
    if (fresh)
      for (std::string_view f = folder;; f = folder_of(f)) {
        if (is_crate(std::string(f))) {
          at->second = f;
          break;
        }
        if (f.empty()) break;
      }
    files.push_back(FileCrate{id, at->second, {}, {}, false});
  }
  // Each file's module, side by side.
  tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
    FileCrate& f = files[i];
    if (!f.crate) return;
    const std::string_view crate = *f.crate;
    std::string_view below =
        crate.empty() ? *f.id : std::string_view(*f.id).substr(crate.size() + 1);
    if (!below.starts_with("src/")) return;
    below.remove_prefix(4);
    below.remove_suffix(3);
    f.segments = split_on(below, "/");
    if (!f.segments.empty() && f.segments.back() == "mod") f.segments.pop_back();
    if (f.segments.size() == 1 && (f.segments[0] == "main" || f.segments[0] == "lib"))
      f.segments.clear();
    f.module_key = rust_module_key(crate, join_segments(f.segments, f.segments.size(), "::"));
    f.has_module = !f.module_key.empty();
  });
  // The three tables are filled side by side, each in file order (of two
  // files with one module the first counts), each sized once.
  RustModuleIndex& rust = ctx.rust;
  tbb::parallel_invoke(
      [&] {
        rust.file_crates.clear();
        rust.file_crates.reserve(files.size());
        for (const FileCrate& f : files)
          if (f.crate) rust.file_crates.emplace(*f.id, *f.crate);
      },
      [&] {
        rust.module_files.clear();
        rust.module_files.reserve(files.size());
        for (FileCrate& f : files)
          if (f.crate && f.has_module) rust.module_files.emplace(std::move(f.module_key), *f.id);
      },
      [&] {
        rust.file_modules.clear();
        rust.file_modules.reserve(files.size());
        for (FileCrate& f : files)
          if (f.crate && f.has_module)
            rust.file_modules[*f.id] = {std::string(*f.crate), std::move(f.segments)};
      });
}

thread_local std::string* probe_log = nullptr;

// What sets a folder's probe key apart: no file id starts with it.
constexpr std::string_view kFolderMark = "/";
// And an import hook question's: no file id or disk question starts with it.
constexpr std::string_view kImportHookMark = "\x03";

// `key`, after `prefix` (a folder's slash), added to `log` as for_each_probe
// reads it.
void append_probe(std::string& log, std::string_view prefix, std::string_view key) {
  const auto n = static_cast<uint32_t>(prefix.size() + key.size());
  log.append(reinterpret_cast<const char*>(&n), sizeof n);
  log.append(prefix);
  log.append(key);
}

}  // namespace

bool is_project_config_file(const walk::Entry& e) {
  if (e.type == walk::EntryType::kDir || e.depth > kConfigDepth) return false;
  if (e.name == "package.json") return true;
  return (e.name == "tsconfig.json" || e.name == "jsconfig.json" ||
          e.name == "tsconfig.app.json") &&
         e.depth > 1;
}

ResolveContext build_resolve_context(const std::filesystem::path& root,
                                     std::unordered_set<std::string> known_files,
                                     const std::vector<walk::Entry>* walked_configs) {
  ResolveContext ctx;
  ctx.known_files = std::move(known_files);
  ctx.disk = std::make_shared<DiskView>(root);
  std::filesystem::path named = root.lexically_normal();
  if (!named.has_filename()) named = named.parent_path();  // a trailing "/"
  ctx.root_name = named.filename().string();
  // Each part fills its own fields, so they are gathered side by side.
  tbb::parallel_invoke(
      [&] {
        for (const auto& id : ctx.known_files) ++ctx.file_folders[std::string(folder_of(id))];
      },
      [&] { read_path_configuration(root, ctx); },
      [&] { read_declared_packages(root, walked_configs, ctx); },
      [&] {
        ctx.python_roots = python_roots_of(root);
        index_rust_modules(root, ctx);
      });
  return ctx;
}

std::vector<std::string> python_roots_of(const std::filesystem::path& root) {
  std::vector<std::string> roots = first_existing_dir(root, {"", "src"});
  if (roots.empty() || !roots.front().empty()) roots.insert(roots.begin(), "");
  return roots;
}

void reindex_rust_modules(const std::filesystem::path& root, ResolveContext& ctx) {
  index_rust_modules(root, ctx);
}

std::string folder_probe(std::string_view folder) {
  return std::string(kFolderMark).append(folder);
}

std::string import_hook_probe(std::string_view id) {
  return std::string(kImportHookMark).append(id);
}

bool is_disk_probe(std::string_view key) {
  return key.starts_with(kDiskPathProbe) || key.starts_with(kDiskNamesProbe);
}

bool disk_probe_touched(std::string_view key, std::string_view path) {
  const auto below = [](std::string_view p, std::string_view folder) {
    return folder.empty() || p == folder ||
           (p.size() > folder.size() && p.starts_with(folder) && p[folder.size()] == '/');
  };
  if (key.starts_with(kDiskPathProbe)) return below(key.substr(kDiskPathProbe.size()), path);
  if (key.starts_with(kDiskNamesProbe)) {
    const std::string_view start = key.substr(kDiskNamesProbe.size());
    return path.starts_with(start) || below(folder_of(start), path);
  }
  return false;
}

DiskView::Type ResolveContext::disk_type(std::string_view path) const {
  if (!disk) return DiskView::Type::kNone;
  if (probe_log) append_probe(*probe_log, kDiskPathProbe, path);
  return disk->type(path);
}

std::vector<std::string> ResolveContext::disk_names(std::string_view folder,
                                                    std::string_view prefix) const {
  if (!disk) return {};
  if (probe_log) append_probe(*probe_log, kDiskNamesProbe, join_lexical(folder, prefix));
  return disk->names_starting(folder, prefix);
}

bool ResolveContext::has_file(std::string_view id) const {
  if (probe_log) append_probe(*probe_log, {}, id);
  return known_files.count(std::string(id)) > 0;
}

bool ResolveContext::installs_import_hook(std::string_view id) const {
  if (probe_log) append_probe(*probe_log, kImportHookMark, id);
  return python_import_hooks.count(std::string(id)) > 0;
}

bool ResolveContext::has_folder(std::string_view folder) const {
  if (probe_log) append_probe(*probe_log, kFolderMark, folder);
  return file_folders.count(std::string(folder)) > 0;
}

void ResolveContext::add_file(const std::string& id) {
  if (known_files.insert(id).second) ++file_folders[std::string(folder_of(id))];
}

void ResolveContext::remove_file(const std::string& id) {
  if (!known_files.erase(id)) return;
  auto it = file_folders.find(std::string(folder_of(id)));
  if (it != file_folders.end() && --it->second == 0) file_folders.erase(it);
}

ProbeLog::ProbeLog(std::string& out) : previous_(probe_log) { probe_log = &out; }
ProbeLog::~ProbeLog() { probe_log = previous_; }

void sort_probes(std::string& log) {
  std::vector<std::string_view> keys;
  for_each_probe(log, [&](std::string_view key) { keys.push_back(key); });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string sorted;
  sorted.reserve(log.size());
  for (std::string_view key : keys) append_probe(sorted, {}, key);
  log = std::move(sorted);
}

}  // namespace qv
