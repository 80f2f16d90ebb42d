/*
 * Resolves one import string from a JS, Python or Rust file to an outcome: project file, package,
 * broken or ignored. build_resolve_context runs first and gathers path aliases, declared package
 * names, Python roots and a Rust module index into a ResolveContext. The three resolvers then take
 * that context as const, along with the importer's id and the parsed import. File ids are slash
 * paths relative to the project root, and an empty folder string stands for the root itself.
 */
#include "map/classify.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "walk/walk.h"

namespace qv {

namespace {

// Compared with the package part of a specifier, so "fs/promises" matches through "fs". The array
// size has to grow with a new entry; a size larger than the list would leave an empty name in it.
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

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file yields an empty string, not nullopt: inserting nothing sets the fail bit on s,
  // and only the input stream is checked here.
  if (in.bad()) return std::nullopt;
  return s.str();
}

// substr clamps to the length of s, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size test must come first, as the unsigned subtraction would wrap for a short s.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The folder part of a slash path: up to its last "/", or "".
std::string_view folder_of(std::string_view id) {
  size_t slash = id.rfind('/');
  // The result is a view into id, so a caller that climbs by overwriting its own string copies the
  // result first.
  return slash == std::string_view::npos ? std::string_view() : id.substr(0, slash);
}

// Returns one piece more than there are separators, so the result has at least one element: ""
// gives {""}. sep must not be empty, or pos would never advance.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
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

// Joins the first n segments; an n beyond the end is capped at the list's size.
std::string join(const std::vector<std::string>& segs, size_t n, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < n && i < segs.size(); ++i) {
    if (i) out.append(sep);
    out.append(segs[i]);
  }
  return out;
}

std::string replace_all(std::string_view s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from)
      out.append(to);
    else
      out.push_back(c);
  }
  return out;
}

void read_path_configuration(const std::filesystem::path& root, ResolveContext& ctx) {
  // The first file that yields an alias or a baseUrl wins and the rest are not read; settings are
  // not merged. A tsconfig.json with neither lets the search go on to the next name.
  for (const char* name : {"tsconfig.json", "jsconfig.json", "tsconfig.app.json"}) {
    auto text = read_file(root / name);
    if (!text) continue;
    // With exceptions turned off, malformed JSON comes back as a discarded value, and the next
    // candidate is tried.
    json doc = json::parse(strip_json_comments(*text), nullptr, false);
    if (doc.is_discarded()) continue;
    std::vector<PathAlias> aliases;
    std::optional<std::string> base_url;
    std::string base;
    if (doc.is_object()) {
      auto co = doc.find("compilerOptions");
      if (co != doc.end() && co->is_object()) {
        auto bu = co->find("baseUrl");
        if (bu != co->end() && bu->is_string()) {
          std::string_view b = bu->get_ref<const std::string&>();
          while (starts_with(b, "./")) b.remove_prefix(2);
          // A baseUrl that cannot be normalized becomes "", the root. base_url is still set then,
          // which differs from having no baseUrl at all.
          base = normalize_slash_path(b).value_or("");
          base_url = base;
        }
        // Read after baseUrl because the alias targets are worked out against base.
        auto paths = co->find("paths");
        if (paths != co->end() && paths->is_object()) {
          for (auto it = paths->begin(); it != paths->end(); ++it) {
            const std::string& key = it.key();
            size_t star = key.find('*');
            PathAlias a;
            a.prefix = star == std::string::npos ? key : key.substr(0, star);
            a.suffix = star == std::string::npos ? "" : key.substr(star + 1);
            a.targets = alias_targets(it.value(), base);
            aliases.push_back(std::move(a));
          }
        }
      }
    }
    if (!aliases.empty() || base_url) {
      ctx.aliases = std::move(aliases);
      ctx.base_url = std::move(base_url);
      return;
    }
  }
}

// Builds one union over the package.json files found, so a dependency declared in one of them
// counts for importers anywhere in the project.
void read_declared_packages(const std::filesystem::path& root, ResolveContext& ctx) {
  walk::Options o;
  o.parent_ignores = true;
  o.max_depth = 4;
  o.filter = [](const walk::Entry& e) { return skip_listed_entries(e.path); };
  walk::walk(root, o, [&](const walk::Entry& e) {
    if (e.name != "package.json" || e.type == walk::EntryType::kDir) return true;
    auto text = read_file(e.path);
    if (!text) return true;
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return true;
    auto name = doc.find("name");
    // A package's own name counts as declared too, so packages of one repository can import each
    // other without a warning.
    if (name != doc.end() && name->is_string())
      ctx.declared_packages.insert(name->get<std::string>());
    for (const char* key :
         {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
      auto deps = doc.find(key);
      if (deps == doc.end() || !deps->is_object()) continue;
      for (auto it = deps->begin(); it != deps->end(); ++it) ctx.declared_packages.insert(it.key());
    }
    return true;
  });
}

void index_rust_modules(const std::filesystem::path& root, ResolveContext& ctx) {
  // Files share most of their parent folders, so each folder is probed on disk only once.
  std::unordered_map<std::string, bool> has_manifest;  // per folder, this build only
  auto is_crate = [&](const std::string& folder) {
    auto it = has_manifest.find(folder);
    if (it != has_manifest.end()) return it->second;
    struct stat st;
    std::filesystem::path p = (folder.empty() ? root : root / folder) / "Cargo.toml";
    bool yes = ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    has_manifest.emplace(folder, yes);
    return yes;
  };
  // Sorted, so that of two files with the same module the choice is stable.
  std::vector<const std::string*> ids;
  // The list holds pointers into known_files, which must not change while ids is in use.
  for (const auto& id : ctx.known_files)
    if (id.size() >= 3 && ends_with(id, ".rs")) ids.push_back(&id);
  std::sort(ids.begin(), ids.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* idp : ids) {
    const std::string& id = *idp;
    std::string crate(folder_of(id));
    bool found = false;
    // Climbs to the nearest folder with a manifest: "crates/a/src/x.rs" tries "crates/a/src", then
    // "crates/a", "crates" and "". The empty folder is probed before the loop gives up, so a
    // manifest in the root counts.
    while (true) {
      if (is_crate(crate)) {
        found = true;
        break;
      }
      if (crate.empty()) break;
      crate = std::string(folder_of(crate));
    }
    if (!found) continue;
    std::string_view below =
        crate.empty() ? std::string_view(id) : std::string_view(id).substr(crate.size() + 1);
    // Files of a crate outside its src folder get no index entry, and resolve_rust_import later
    // ignores their imports.
    if (!starts_with(below, "src/")) continue;
    // Cuts "src/" and ".rs", so "src/a/b.rs" becomes "a/b" and then the segments a, b.
    below.remove_prefix(4);
    below.remove_suffix(3);
    std::vector<std::string> segs = split(below, "/");
    if (!segs.empty() && segs.back() == "mod") segs.pop_back();
    // The crate root has an empty segment list. Only a top-level main or lib counts:
    // "src/a/main.rs" keeps the segments a, main.
    if (segs.size() == 1 && (segs[0] == "main" || segs[0] == "lib")) segs.clear();
    // A later file overwrites an earlier one with the same module. In sorted order "src/lib.rs"
    // comes before "src/main.rs" and "src/a.rs" before "src/a/mod.rs", so the second of each pair
    // is kept. Both files still get their own entry in file_modules.
    ctx.rust.module_files[rust_module_key(crate, join(segs, segs.size(), "::"))] = id;
    ctx.rust.file_modules[id] = {crate, std::move(segs)};
  }
}

}  // namespace

ResolveContext build_resolve_context(const std::filesystem::path& root,
                                     std::unordered_set<std::string> known_files) {
  ResolveContext ctx;
  // Must be filled first: the folder set and the Rust index below are built from it.
  ctx.known_files = std::move(known_files);
  for (const auto& id : ctx.known_files) ctx.file_folders.emplace(folder_of(id));
  read_path_configuration(root, ctx);
  read_declared_packages(root, ctx);
  ctx.python_roots = first_existing_dir(root, {"", "src"});
  // Puts the root itself first in the list: an empty list becomes {""}, and {"src"} becomes {"",
  // "src"}.
  if (ctx.python_roots.empty() || !ctx.python_roots.front().empty())
    ctx.python_roots.insert(ctx.python_roots.begin(), "");
  index_rust_modules(root, ctx);
  return ctx;
}

// Tries path specifiers, aliases, baseUrl, schemes and built-ins, then packages. The order
// matters, as a project's own alias or baseUrl file takes precedence over a package of the same
// name.
ImportOutcome resolve_js_specifier(const ResolveContext& ctx, std::string_view importer,
                                   const ParsedImport& imp) {
  std::string_view spec = imp.spec;
  if (starts_with(spec, "#")) return ImportOutcome::ignored();
  // Drops a query or fragment, so "./a.svg?url" is looked up as "./a.svg". The "#" test has to
  // come before this, since the cut would leave such a specifier empty.
  spec = spec.substr(0, spec.find_first_of("?#"));

  if (starts_with(spec, "/") || starts_with(spec, ".")) {
    std::optional<std::string> cand;
    std::string_view folder = folder_of(importer);
    // A leading slash means the project root, not the importer's folder. For "./b" in "src/a.ts"
    // the path to normalize is "src/./b".
    if (spec[0] == '/' || folder.empty())
      cand = normalize_slash_path(spec);
    else
      cand = normalize_slash_path(std::string(folder) + "/" + std::string(spec));
    if (cand)
      if (auto hit = resolve_js_import(ctx, *cand)) return ImportOutcome::resolved(std::move(*hit));
    // Asked only after the lookup failed: an asset among the project's files can still resolve,
    // while a missing one is left out instead of reported.
    if (is_asset_specifier(spec)) return ImportOutcome::ignored();
    return ImportOutcome::broken("Cannot find '" + std::string(spec) + "'");
  }

  // The first alias whose prefix and suffix match decides the outcome. If its targets all miss,
  // neither later aliases nor baseUrl nor packages are tried.
  for (const auto& a : ctx.aliases) {
    if (!starts_with(spec, a.prefix)) continue;
    std::string_view rest = spec.substr(a.prefix.size());
    if (rest.size() < a.suffix.size() || !ends_with(rest, a.suffix)) continue;
    std::string_view middle = rest.substr(0, rest.size() - a.suffix.size());
    for (const auto& t : a.targets)
      if (auto hit = resolve_js_import(ctx, replace_all(t, '*', middle)))
        return ImportOutcome::resolved(std::move(*hit));
    if (is_asset_specifier(spec)) return ImportOutcome::ignored();
    return ImportOutcome::broken("Alias '" + std::string(spec) + "' points to a missing file");
  }

  // A miss here is no error, because a bare name may still be a package; control falls through.
  if (ctx.base_url) {
    auto cand = ctx.base_url->empty()
                    ? normalize_slash_path(spec)
                    : normalize_slash_path(*ctx.base_url + "/" + std::string(spec));
    if (cand)
      if (auto hit = resolve_js_import(ctx, *cand)) return ImportOutcome::resolved(std::move(*hit));
  }

  if (starts_with(spec, "node:") || starts_with(spec, "virtual:") || starts_with(spec, "http") ||
      spec.find(':') != std::string_view::npos)
    return ImportOutcome::ignored();

  size_t slash = spec.find('/');
  std::string name(spec.substr(0, slash));
  // Scoped names keep two parts: "@scope/pkg/sub" gives "@scope/pkg", while "lodash/fp" gives
  // "lodash".
  if (starts_with(name, "@") && slash != std::string_view::npos) {
    size_t second = spec.find('/', slash + 1);
    name = std::string(spec.substr(0, second));
  }
  if (std::find(kNodeBuiltins.begin(), kNodeBuiltins.end(), name) != kNodeBuiltins.end() ||
      starts_with(name, "@/") || starts_with(name, "$") || starts_with(name, "~"))
    return ImportOutcome::ignored();

  // With no declared names gathered there is nothing to check against, so packages pass without a
  // message. A declared "@types/" package also vouches for its plain name.
  bool declared = ctx.declared_packages.empty() || ctx.declared_packages.count(name) ||
                  ctx.declared_packages.count("@types/" + name);
  if (declared) return ImportOutcome::package(std::move(name));
  // Built before name is moved into the outcome. An undeclared package stays a package and only
  // carries this message.
  std::string msg = "'" + name + "' is not listed in package.json";
  return ImportOutcome::package(std::move(name), std::move(msg));
}

ImportOutcome resolve_python_import(const ResolveContext& ctx, std::string_view importer,
                                    const ParsedImport& imp) {
  std::string_view spec = imp.spec;
  // The number of leading dots tells an absolute import (none) from a relative one, and how far to
  // climb.
  size_t dots = 0;
  while (dots < spec.size() && spec[dots] == '.') ++dots;
  std::string no_module = "No module '" + std::string(spec) + "'";

  if (dots == 0) {
    if (auto hit = python_module_in_roots(ctx, replace_all(spec, '.', "/")))
      return ImportOutcome::resolved(std::move(*hit));
    std::string first(spec.substr(0, spec.find('.')));
    // If "app.missing" is not found but "app" is in the project, the import is broken; if "app" is
    // unknown too, it counts as a package. A name without a dot skips this, having just failed the
    // same lookup.
    if (spec.find('.') != std::string_view::npos && python_module_in_roots(ctx, first))
      return ImportOutcome::broken(std::move(no_module));
    return ImportOutcome::package(std::move(first));
  }

  std::string base(folder_of(importer));
  // One dot is the importer's own folder and each further dot climbs one: with two dots in
  // "a/b/c.py", "a/b" becomes "a". At the root, climbing stays at "".
  for (size_t i = 1; i < dots; ++i) base = std::string(folder_of(base));
  std::string rest = replace_all(spec.substr(dots), '.', "/");

  if (!rest.empty()) {
    std::string cand = join_relative(base, rest).value_or("");
    if (auto hit = python_module_path(ctx, cand)) return ImportOutcome::resolved(std::move(*hit));
    return ImportOutcome::broken(std::move(no_module));
  }
  // For imports made of dots alone, the imported names may be modules themselves. The first one
  // found becomes the single target; the folder itself is tried only after them.
  for (const auto& name : imp.names) {
    std::string cand = normalize_slash_path(base.empty() ? name : base + "/" + name).value_or("");
    if (auto hit = python_module_path(ctx, cand)) return ImportOutcome::resolved(std::move(*hit));
  }
  if (auto hit = python_module_path(ctx, base)) return ImportOutcome::resolved(std::move(*hit));
  if (base.empty()) return ImportOutcome::ignored();
  // A folder that directly holds known files exists even without a module file of its own, so the
  // import is not called broken.
  if (ctx.file_folders.count(base)) return ImportOutcome::ignored();
  return ImportOutcome::broken(std::move(no_module));
}

ImportOutcome resolve_rust_import(const ResolveContext& ctx, std::string_view importer,
                                  const ParsedImport& imp) {
  auto fm = ctx.rust.file_modules.find(std::string(importer));
  if (fm == ctx.rust.file_modules.end()) return ImportOutcome::ignored();
  const std::string& crate = fm->second.first;
  const std::vector<std::string>& self = fm->second.second;
  std::string_view spec = imp.spec;

  if (starts_with(spec, "mod:")) {
    std::string name(spec.substr(4));
    // A mod declaration names a child of the importer's module: "mod:b" in module a looks up
    // "a::b".
    std::vector<std::string> segs = self;
    segs.push_back(name);
    auto it = ctx.rust.module_files.find(rust_module_key(crate, join(segs, segs.size(), "::")));
    if (it != ctx.rust.module_files.end()) return ImportOutcome::resolved(it->second);
    return ImportOutcome::broken("File for `mod " + name + ";` not found");
  }
  if (!starts_with(spec, "use:")) return ImportOutcome::ignored();
  std::vector<std::string> path = split(spec.substr(4), "::");
  const std::string& head = path.front();
  if (head == "std" || head == "core" || head == "alloc" || head == "proc_macro" || head == "test")
    return ImportOutcome::ignored();

  // Tries the longest path first, since trailing segments may name items inside a module. For two
  // segments n runs 2, 1, 0; the test precedes the decrement, so 0 is still tried. A hit on the
  // importer itself ends the search as ignored.
  auto search = [&](const std::vector<std::string>& list) -> ImportOutcome {
    for (size_t n = list.size() + 1; n-- > 0;) {
      if (auto hit = rust_module_path(ctx, crate, list, n)) {
        if (*hit == importer) return ImportOutcome::ignored();
        return ImportOutcome::resolved(std::move(*hit));
      }
    }
    return ImportOutcome::ignored();
  };
  // Appends b from index from onward to a copy of a; from is capped, so a too large index adds
  // nothing.
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b, size_t from) {
    a.insert(a.end(), b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())), b.end());
    return a;
  };

  if (head == "crate") return search(concat({}, path, 1));
  if (head == "self") return search(concat(self, path, 1));
  if (head == "super") {
    std::vector<std::string> base = self;
    size_t k = 0;
    // Each super drops one segment: in module a::b, "super::super::x" searches {x}. At the crate
    // root further ones change nothing.
    while (k < path.size() && path[k] == "super") {
      if (!base.empty()) base.pop_back();
      ++k;
    }
    return search(concat(base, path, k));
  }
  std::vector<std::string> full = concat(self, path, 0);
  // Joins the importer's module with the first path segment only: in module a, "b::C" checks
  // "a::b". A child module thus takes precedence over a top-level module of the same name, and a
  // head that is neither is taken as an outside crate.
  if (has_rust_module(ctx, crate, join(full, self.size() + 1, "::"))) return search(full);
  if (has_rust_module(ctx, crate, head)) return search(path);
  return ImportOutcome::package(head);
}

}  // namespace qv
