// Gathering what a build knows for resolving imports: the JS/TS path
// configuration, the declared packages, the Python roots and the Rust module
// index.
#include <sys/stat.h>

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
// blocking. A link is followed only when it leads to a file inside the
// project.
std::optional<std::string> read_project_file(const std::filesystem::path& root,
                                             const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return read_regular_file(path, kMaxConfigBytes);
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  std::filesystem::path top = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  auto [t, r] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
  if (t != top.end()) return std::nullopt;
  return read_regular_file(real, kMaxConfigBytes);
}

void read_path_configuration(const std::filesystem::path& root, ResolveContext& ctx) {
  for (const char* name : {"tsconfig.json", "jsconfig.json", "tsconfig.app.json"}) {
    auto text = read_project_file(root, root / name);
    if (!text) continue;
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
          while (b.starts_with("./")) b.remove_prefix(2);
          base = normalize_slash_path(b).value_or("");
          base_url = base;
        }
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

void read_declared_packages(const std::filesystem::path& root, ResolveContext& ctx) {
  walk::Options o;
  o.parent_ignores = true;
  o.max_depth = 4;
  o.filter = [](const walk::Entry& e) { return skip_listed_entries(e.path); };
  walk::walk(root, o, [&](const walk::Entry& e) {
    if (e.name != "package.json" || e.type == walk::EntryType::kDir) return true;
    auto text = read_project_file(root, e.path);
    if (!text) return true;
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return true;
    auto name = doc.find("name");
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
  std::unordered_map<std::string, bool> has_manifest;  // per folder, this build only
  auto is_crate = [&](const std::string& folder) {
    auto it = has_manifest.find(folder);
    if (it != has_manifest.end()) return it->second;
    std::filesystem::path p = (folder.empty() ? root : root / folder) / "Cargo.toml";
    auto manifest = read_project_file(root, p);
    has_manifest.emplace(folder, manifest.has_value());
    if (manifest) {
      std::string name = cargo_crate_name(*manifest);
      if (!name.empty()) ctx.rust.crate_names.emplace(std::move(name), folder);
    }
    return manifest.has_value();
  };
  // Sorted, so that of two files with the same module the choice is stable.
  std::vector<const std::string*> ids;
  for (const auto& id : ctx.known_files)
    if (id.size() >= 3 && id.ends_with(".rs")) ids.push_back(&id);
  std::sort(ids.begin(), ids.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* idp : ids) {
    const std::string& id = *idp;
    std::string crate(folder_of(id));
    bool found = false;
    while (true) {
      if (is_crate(crate)) {
        found = true;
        break;
      }
      if (crate.empty()) break;
      crate = std::string(folder_of(crate));
    }
    if (!found) continue;
    ctx.rust.file_crates.emplace(id, crate);
    std::string_view below =
        crate.empty() ? std::string_view(id) : std::string_view(id).substr(crate.size() + 1);
    if (!below.starts_with("src/")) continue;
    below.remove_prefix(4);
    below.remove_suffix(3);
    std::vector<std::string> segs = split_on(below, "/");
    if (!segs.empty() && segs.back() == "mod") segs.pop_back();
    if (segs.size() == 1 && (segs[0] == "main" || segs[0] == "lib")) segs.clear();
    ctx.rust.module_files.emplace(rust_module_key(crate, join_segments(segs, segs.size(), "::")),
                                  id);
    ctx.rust.file_modules[id] = {crate, std::move(segs)};
  }
}

}  // namespace

ResolveContext build_resolve_context(const std::filesystem::path& root,
                                     std::unordered_set<std::string> known_files) {
  ResolveContext ctx;
  ctx.known_files = std::move(known_files);
  for (const auto& id : ctx.known_files) ctx.file_folders.emplace(folder_of(id));
  read_path_configuration(root, ctx);
  read_declared_packages(root, ctx);
  ctx.python_roots = first_existing_dir(root, {"", "src"});
  if (ctx.python_roots.empty() || !ctx.python_roots.front().empty())
    ctx.python_roots.insert(ctx.python_roots.begin(), "");
  index_rust_modules(root, ctx);
  return ctx;
}

}  // namespace qv
