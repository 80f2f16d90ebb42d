// What one import points at: a project file, an outside package, a broken
// import with its message, or nothing the map shows. The context is gathered
// once per build from the project (JS/TS path configuration, package.json
// names, Python roots, the Rust module index); each language resolves its
// imports against it in its own file (resolve_js.cc, resolve_python.cc,
// resolve_rust.cc), with the helpers they share here. Everything but the
// context's gathering works in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "map/model.h"
#include "walk/walk.h"

namespace qv {

// One entry of `paths` in the JS/TS configuration: "prefix*suffix" with its
// targets, already joined to the base folder (a target may still hold "*").
struct PathAlias {
  std::string prefix;
  std::string suffix;
  std::vector<std::string> targets;
  // A key with "*": it matches every specifier between prefix and suffix;
  // a key without matches only itself.
  bool wildcard = true;
};

// The Rust modules of every crate: (crate folder, module path) -> file id,
// and file id -> (crate folder, module segments). A module path is its
// segments joined by "::"; the empty path is the crate's root module.
struct RustModuleIndex {
  std::unordered_map<std::string, std::string> module_files;  // key: rust_module_key()
  std::unordered_map<std::string, std::pair<std::string, std::vector<std::string>>> file_modules;
  std::unordered_map<std::string, std::string> file_crates;  // every .rs file of a crate
  // A crate of the project by the name code uses for it (its library name,
  // or its package name with "-" as "_") -> its folder.
  std::unordered_map<std::string, std::string> crate_names;
  // Folder -> whether it holds a Cargo.toml, as far as asked so far.
  std::unordered_map<std::string, bool> manifests;
};

// The name code uses for the crate of a Cargo.toml: [lib] name, else
// [package] name with "-" as "_"; "" for a manifest without either (a
// workspace's own).
std::string cargo_crate_name(std::string_view manifest);

std::string rust_module_key(std::string_view crate, std::string_view module_path);

// The module settings of one tsconfig/jsconfig file, its `extends` chain
// merged in: `paths` and baseUrl, joined to the folders they are relative to.
struct JsConfig {
  std::vector<PathAlias> aliases;
  std::optional<std::string> base_url;
  // `paths` as written and the folder of the file that wrote it: a baseUrl
  // set further down the extends chain re-anchors inherited paths.
  json paths = nullptr;
  std::string paths_folder;
  // The configurations beside this one that its "references" name
  // (tsconfig.app.json, tsconfig.web.json), as ids, in order.
  std::vector<std::string> sibling_references;
};

// A package the project itself declares (a workspace package, or the project
// under its own name): its folder and the fields that say which file an
// import of it means.
struct ProjectPackage {
  std::string folder;
  json exports;                      // null when absent
  std::vector<std::string> entries;  // "module", "main", "types", "typings", as given
  // How many of `entries` name code ("module", "main"); the rest name types.
  size_t code_entries = 0;
};

// The disk as imports see it where the map holds no file: build output and
// other skip-listed or ignored folders, hidden folders, files too large for
// the map or past its file limit, files beyond the root and files reached
// through links. Each folder is listed once until forget(); safe to use from
// the threads that resolve files side by side.
class DiskView {
 public:
  explicit DiskView(std::filesystem::path root);
  ~DiskView();
  DiskView(const DiskView&) = delete;
  DiskView& operator=(const DiskView&) = delete;

  enum class Type { kNone, kFile, kFolder };
  // What `path` is on disk, links followed. `path` is a slash path from the
  // root whose leading ".." segments climb above it ("" is the root).
  Type type(std::string_view path) const;
  // The names in the folder `path` that begin with `prefix`.
  std::vector<std::string> names_starting(std::string_view path, std::string_view prefix) const;
  // The file id of the file at `path` with its links resolved, when that
  // lies below the root (written as the map writes ids); none otherwise.
  std::optional<std::string> real_id(std::string_view path) const;
  // The package.json in the folder `path`, parsed; null when there is none
  // or it cannot be read.
  json manifest(std::string_view path) const;
  // Drops what was read: the disk may have changed.
  void forget();

 private:
  struct Listing;
  std::shared_ptr<const Listing> listing(std::string_view folder) const;
  std::filesystem::path root_;
  // The root with its links resolved, once (empty when it cannot be).
  std::string real_root_;
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

// What one map build knows about the project for resolving imports.
struct ResolveContext {
  // The root's configuration (tsconfig.json, jsconfig.json or
  // tsconfig.app.json, the first that sets paths or baseUrl).
  std::vector<PathAlias> aliases;
  std::vector<std::string> python_roots;
  // The root folder's own name: the name a root that is itself a Python
  // package is imported by.
  std::string root_name;
  std::optional<std::string> base_url;
  // tsconfig.json / jsconfig.json (or a tsconfig.app.json that sets paths or
  // baseUrl where they set neither) below the root, by folder: a file uses the
  // nearest one above it, the root's otherwise.
  std::unordered_map<std::string, JsConfig> js_configs;
  std::unordered_map<std::string, ProjectPackage> project_packages;  // by package name
  std::unordered_map<std::string, json> package_imports;  // folder -> its package.json "imports"
  std::unordered_set<std::string> known_files;
  // The known Python files that put an importer on sys.meta_path.
  std::unordered_set<std::string> python_import_hooks;
  std::unordered_set<std::string> declared_packages;
  RustModuleIndex rust;
  // Every folder that directly holds a known file ("" for the top), with
  // the number of such files.
  std::unordered_map<std::string, size_t> file_folders;
  // Where an import finds nothing among the known files, it looks here;
  // without one (a context made by hand) it does not.
  std::shared_ptr<DiskView> disk;

  // Whether `id` is a known file, or `folder` directly holds one. Resolvers
  // ask only through these, so that a ProbeLog sees what an import's
  // answer depends on.
  bool has_file(std::string_view id) const;
  bool has_folder(std::string_view folder) const;
  // Whether the known file `id` puts an importer on sys.meta_path.
  bool installs_import_hook(std::string_view id) const;
  // disk->type(path), and disk->names_starting, noted as questions about
  // the disk (see disk_probe_touched); kNone and none without a disk.
  DiskView::Type disk_type(std::string_view path) const;
  std::vector<std::string> disk_names(std::string_view folder, std::string_view prefix) const;

  // A file joins or leaves the known files (and its folder's count).
  void add_file(const std::string& id);
  void remove_file(const std::string& id);
};

// While alive, notes every has_file / has_folder question asked on this
// thread in `out` (a folder as "/" + folder, which no file id is), so a
// later change of the known files can tell whose imports it may alter. The
// keys lie end to end in one string, each after its length, so that the
// questions of a whole build cost one buffer a file instead of a string
// each; see for_each_probe and sort_probes.
class ProbeLog {
 public:
  explicit ProbeLog(std::string& out);
  ~ProbeLog();
  ProbeLog(const ProbeLog&) = delete;
  ProbeLog& operator=(const ProbeLog&) = delete;

 private:
  std::string* previous_;
};

// Calls `fn` with each key that `log` (as a ProbeLog wrote it) holds, in
// order; an `fn` that answers a bool stops the walk by answering false.
template <class Fn>
void for_each_probe(std::string_view log, Fn&& fn) {
  while (log.size() >= sizeof(uint32_t)) {
    uint32_t n = 0;
    std::memcpy(&n, log.data(), sizeof n);
    log.remove_prefix(sizeof n);
    const std::string_view key = log.substr(0, n);
    if constexpr (std::is_same_v<std::invoke_result_t<Fn&, std::string_view>, bool>) {
      if (!fn(key)) return;
    } else {
      fn(key);
    }
    log.remove_prefix(std::min<size_t>(n, log.size()));
  }
}

// The keys of `log` sorted, each once.
void sort_probes(std::string& log);

// The probe key of a folder, as a ProbeLog notes it.
std::string folder_probe(std::string_view folder);
// The probe key of the question whether a file installs an import hook.
std::string import_hook_probe(std::string_view id);

// The marks of disk questions in a ProbeLog: about one path (the mark, then
// the path), or about the names in a folder that begin with a text (the
// mark, then the folder and the text joined). No other key begins so.
inline constexpr std::string_view kDiskPathProbe = "\x01";
inline constexpr std::string_view kDiskNamesProbe = "\x02";

// Whether a probe key is a question about the disk (see
// ResolveContext::disk_type), whose answer may differ once something at
// `path` (a slash path from the root, as on disk) changed: the path it asked
// about is `path` or lies below it, or it asked for the names that begin
// with a text and `path` is one.
bool disk_probe_touched(std::string_view key, std::string_view path);
// Whether a probe key is a question about the disk.
bool is_disk_probe(std::string_view key);

// The folders absolute Python imports are looked up in: the top, and src/
// when there is one.
std::vector<std::string> python_roots_of(const std::filesystem::path& root);

// Rebuilds the Rust module index from the known files (after .rs files
// came or went).
void reindex_rust_modules(const std::filesystem::path& root, ResolveContext& ctx);

struct ImportOutcome {
  enum class Kind { kResolved, kPackage, kBroken, kIgnored };
  Kind kind = Kind::kIgnored;
  std::string target;                  // file id, or package name
  std::optional<std::string> message;  // broken message, or undeclared package

  static ImportOutcome resolved(std::string id) {
    return {Kind::kResolved, std::move(id), std::nullopt};
  }
  static ImportOutcome package(std::string name, std::optional<std::string> msg = std::nullopt) {
    return {Kind::kPackage, std::move(name), std::move(msg)};
  }
  static ImportOutcome broken(std::string msg) { return {Kind::kBroken, {}, std::move(msg)}; }
  static ImportOutcome ignored() { return {}; }
};

// The fields of a package.json that declare the packages it may import.
inline constexpr const char* kDependencyFields[] = {"dependencies", "devDependencies",
                                                    "peerDependencies", "optionalDependencies"};

// Whether a walk entry is one of the configuration files the context reads
// below the root: a package.json, or a tsconfig.json / jsconfig.json below
// the top, at most four levels down.
bool is_project_config_file(const walk::Entry& e);

// Reads the root's tsconfig.json / jsconfig.json / tsconfig.app.json, the
// package.json files at most four levels down, probes for Cargo.toml files
// and indexes the known files. Never fails: what cannot be read counts as
// absent. Configuration files are read only when they are small regular
// files, without blocking, and through links only into the project.
// `walked_configs`, when given, are the entries is_project_config_file()
// picked out, in walk order, from a walk of the whole root (without the
// ignore files above it); the configuration files are then taken from them
// instead of walking the tree again.
ResolveContext build_resolve_context(const std::filesystem::path& root,
                                     std::unordered_set<std::string> known_files,
                                     const std::vector<walk::Entry>* walked_configs = nullptr);

// One language's resolution of one import of the file `importer`.
ImportOutcome resolve_js(const ResolveContext& ctx, std::string_view importer,
                         const ParsedImport& imp);
ImportOutcome resolve_python(const ResolveContext& ctx, std::string_view importer,
                             const ParsedImport& imp);
ImportOutcome resolve_rust(const ResolveContext& ctx, std::string_view importer,
                           const ParsedImport& imp);

// ---- Helpers the languages share.

// The folder part of a slash path: up to its last "/", or "".
std::string_view folder_of(std::string_view id);
// The pieces of s between the separators (one empty piece for "").
std::vector<std::string> split_on(std::string_view s, std::string_view sep);
// The first n segments joined by sep.
std::string join_segments(const std::vector<std::string>& segs, size_t n, std::string_view sep);
// s with every `from` replaced by `to`.
std::string replace_char(std::string_view s, char from, std::string_view to);

// JSON with comments and trailing commas made plain: "//" and "/* */"
// comments outside strings go (a line comment keeps its line feed), then
// every "," whose next non-space character is "}" or "]" goes.
std::string strip_json_comments(std::string_view text);

// Drops empty and "." segments and resolves ".."; nothing when the path
// climbs above its top. A leading "/" disappears.
std::optional<std::string> normalize_slash_path(std::string_view path);

// folder + "/" + path, normalised (the path alone for an empty folder).
std::optional<std::string> join_relative(std::string_view folder, std::string_view path);

// The same, except that ".." segments that climb above the top stay in
// front of the result ("../x"): a path to look up on disk, beyond the root.
std::string join_lexical(std::string_view folder, std::string_view path);

// The candidates (in order) that name a folder below base, links followed;
// the empty name stands for base itself.
std::vector<std::string> first_existing_dir(const std::filesystem::path& base,
                                            const std::vector<std::string>& candidates);

// The target list of one `paths` entry: its string elements without leading
// "./", joined to the base folder; targets above the top are dropped. A
// target that begins with "${configDir}" is joined to `config_dir` instead:
// the folder of the configuration in use, which may extend the one that
// wrote the target.
std::vector<std::string> alias_targets(const json& value, std::string_view base);
std::vector<std::string> alias_targets(const json& value, std::string_view base,
                                       std::string_view config_dir);

// A path of a configuration file without its "${configDir}" start, when it
// has one (and then relative to the folder of the configuration in use).
std::optional<std::string_view> below_config_dir(std::string_view path);

// ---- JavaScript and TypeScript (resolve_js.cc).

// Who reads an import: a script, which runs what it names, or TypeScript,
// which reads the types; kAny where the importer is not known.
enum class JsReader { kAny, kScript, kTypeScript };

// The reader of imports in the file `id`, by its extension.
JsReader js_reader_of(std::string_view id);

// The walked file a JS/TS candidate path names: itself, a source twin of a
// .js/.jsx/.mjs/.cjs name, the path with a source extension, or its index
// file. For a script, a declaration file is what it names only when no
// other file answers: Node and the bundlers load index.js, not the
// index.d.ts beside it. For TypeScript, a .js/.jsx/.mjs/.cjs name means
// its TypeScript source or declaration when there is one, before the
// script of that name (errors.d.ts's "./util.js" is util.d.ts).
std::optional<std::string> resolve_js_import(const ResolveContext& ctx, std::string_view candidate,
                                             JsReader reader = JsReader::kAny);

// Whether the specifier names a stylesheet, image, font or other non-code
// file, by its extension.
bool is_asset_specifier(std::string_view spec);

// The outcome of an import whose file lies on disk but not in the map
// (`path` as join_lexical writes it): the mapped file it reaches through
// links, else nothing for an asset, else the file as an outside package
// named by its path.
ImportOutcome file_outside_map(const ResolveContext& ctx, std::string path);

// ---- Python (resolve_python.cc).

// module.py, module.pyi or module/__init__.py, whichever is walked first.
std::optional<std::string> python_module_path(const ResolveContext& ctx,
                                              std::string_view module_path);
// The same below each Python root in turn.
std::optional<std::string> python_module_in_roots(const ResolveContext& ctx,
                                                  std::string_view module_path);

// ---- Rust (resolve_rust.cc).

bool has_rust_module(const ResolveContext& ctx, std::string_view crate,
                     std::string_view module_path);
// The file of the module named by the first n segments (the crate root for
// n = 0).
std::optional<std::string> rust_module_path(const ResolveContext& ctx, std::string_view crate,
                                            const std::vector<std::string>& segments, size_t n);

// The module group a file belongs to, from the first segments of its id.
std::string module_label(std::string_view file_id);

}  // namespace qv
