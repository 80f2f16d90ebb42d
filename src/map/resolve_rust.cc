// Rust imports: `mod` declarations to their files and `use` paths through
// the crate's module index; other crates are outside packages.
#include <algorithm>

#include "map/resolve.h"

namespace qv {

std::string rust_module_key(std::string_view crate, std::string_view module_path) {
  std::string key(crate);
  key.push_back('\0');  // no file name holds it
  key.append(module_path);
  return key;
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

namespace {

std::string_view plain_name(std::string_view name) {
  return name.starts_with("r#") ? name.substr(2) : name;
}

// Whether `mod` declarations of the file name files beside it (a crate root
// or a mod.rs) rather than in a folder named after it.
bool is_mod_rs(std::string_view id, std::string_view crate) {
  std::string_view file =
      id.substr(id.rfind('/') == std::string_view::npos ? 0 : id.rfind('/') + 1);
  if (file == "lib.rs" || file == "main.rs" || file == "mod.rs") return true;
  std::string_view folder = folder_of(id);
  std::string_view below = crate.empty()                  ? folder
                           : folder.size() > crate.size() ? folder.substr(crate.size() + 1)
                                                          : std::string_view();
  if (folder.size() < crate.size()) return false;
  if (folder.size() == crate.size()) return file == "build.rs";
  return below == "src/bin" || below == "tests" || below == "examples" || below == "benches";
}

// The file of `mod name;` in `importer`: below the folders of the inline
// modules around it, or where its #[path] points.
ImportOutcome resolve_mod(const ResolveContext& ctx, std::string_view importer,
                          std::string_view crate, const ParsedImport& imp) {
  const std::string_view written = std::string_view(imp.spec).substr(4);
  const std::string_view name = plain_name(written);
  const std::string_view folder = folder_of(importer);
  std::string base(folder);
  if (!is_mod_rs(importer, crate)) {
    std::string_view file = importer.substr(folder.empty() ? 0 : folder.size() + 1);
    base = join_relative(folder, file.substr(0, file.size() - 3)).value_or("");
  }
  std::string dir = base;
  for (const std::string& d : imp.names) dir = join_relative(dir, d).value_or("");
  // A path attribute is relative to the file's own folder, or inside inline
  // modules to their folder.
  auto path_at = [&](const std::string& path) {
    return join_lexical(imp.names.empty() ? folder : std::string_view(dir), path);
  };
  std::vector<std::string> candidates;
  if (!imp.rust_path.empty()) {
    candidates.push_back(path_at(imp.rust_path));
  } else {
    // Whichever file a target's cfg_attr picks, else the one by its name.
    for (const std::string& p : imp.rust_cfg_paths) candidates.push_back(path_at(p));
    for (const char* form : {".rs", "/mod.rs"})
      candidates.push_back(join_lexical(dir, std::string(name) + form));
  }
  for (const std::string& c : candidates)
    if (ctx.has_file(c)) return ImportOutcome::resolved(c);
  for (const std::string& c : candidates)
    if (ctx.disk_type(c) == DiskView::Type::kFile) return file_outside_map(ctx, c);
  return ImportOutcome::broken("File for `mod " + std::string(written) + ";` not found");
}

// A module of the project's crate named `path`'s head, by its longest
// module path with a file, down to the crate's root module (`pub use
// member;`); none when no crate of the project has that name.
std::optional<std::string> in_named_crate(const ResolveContext& ctx,
                                          const std::vector<std::string>& path) {
  auto member = ctx.rust.crate_names.find(path.front());
  if (member == ctx.rust.crate_names.end()) return std::nullopt;
  const std::vector<std::string> below(path.begin() + 1, path.end());
  for (size_t n = below.size() + 1; n-- > 0;)
    if (auto hit = rust_module_path(ctx, member->second, below, n)) return hit;
  return std::nullopt;
}

}  // namespace

std::string cargo_crate_name(std::string_view manifest) {
  std::string section, package_name, lib_name;
  for (const std::string& raw : split_on(manifest, "\n")) {
    std::string_view line = raw;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.starts_with("[")) {
      section = std::string(line);
      continue;
    }
    if (!line.starts_with("name")) continue;
    line.remove_prefix(4);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.starts_with("=")) continue;
    line.remove_prefix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.size() < 2 || (line.front() != '"' && line.front() != '\'')) continue;
    size_t close = line.find(line.front(), 1);
    if (close == std::string_view::npos) continue;
    std::string value(line.substr(1, close - 1));
    if (section == "[package]") package_name = value;
    if (section == "[lib]") lib_name = value;
  }
  std::string name = lib_name.empty() ? package_name : lib_name;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

ImportOutcome resolve_rust(const ResolveContext& ctx, std::string_view importer,
                           const ParsedImport& imp) {
  std::string_view spec = imp.spec;
  if (spec.starts_with("mod:")) {
    auto c = ctx.rust.file_crates.find(std::string(importer));
    if (c == ctx.rust.file_crates.end()) return ImportOutcome::ignored();
    return resolve_mod(ctx, importer, c->second, imp);
  }
  if (!spec.starts_with("use:")) return ImportOutcome::ignored();
  std::vector<std::string> path = split_on(spec.substr(4), "::");
  for (std::string& seg : path) seg = std::string(plain_name(seg));
  const std::string& head = path.front();
  auto fm = ctx.rust.file_modules.find(std::string(importer));
  if (fm == ctx.rust.file_modules.end()) {
    // Outside src/ (an integration test, an example, a bench) a file is a
    // crate of its own, whose modules the index does not hold: only what it
    // names of a project crate by that crate's name is known.
    if (!ctx.rust.file_crates.count(std::string(importer))) return ImportOutcome::ignored();
    if (auto hit = in_named_crate(ctx, path)) return ImportOutcome::resolved(std::move(*hit));
    return ImportOutcome::ignored();
  }
  const std::string& crate = fm->second.first;
  const std::vector<std::string>& self = fm->second.second;

  if (head == "std" || head == "core" || head == "alloc" || head == "proc_macro" || head == "test")
    return ImportOutcome::ignored();

  auto search = [&](const std::vector<std::string>& list) -> ImportOutcome {
    for (size_t n = list.size() + 1; n-- > 0;) {
      if (auto hit = rust_module_path(ctx, crate, list, n)) {
        if (*hit == importer) return ImportOutcome::ignored();
        return ImportOutcome::resolved(std::move(*hit));
      }
    }
    return ImportOutcome::ignored();
  };
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b, size_t from) {
    a.insert(a.end(), b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())), b.end());
    return a;
  };

  if (head == "crate") return search(concat({}, path, 1));
  if (head == "self") return search(concat(self, path, 1));
  if (head == "super") {
    std::vector<std::string> base = self;
    size_t k = 0;
    while (k < path.size() && path[k] == "super") {
      if (!base.empty()) base.pop_back();
      ++k;
    }
    return search(concat(base, path, k));
  }
  std::vector<std::string> full = concat(self, path, 0);
  if (has_rust_module(ctx, crate, join_segments(full, self.size() + 1, "::"))) return search(full);
  if (has_rust_module(ctx, crate, head)) return search(path);
  // Another crate of the project (a workspace member) by its name.
  if (auto hit = in_named_crate(ctx, path)) return ImportOutcome::resolved(std::move(*hit));
  return ImportOutcome::package(head);
}

}  // namespace qv
