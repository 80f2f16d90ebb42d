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

ImportOutcome resolve_rust(const ResolveContext& ctx, std::string_view importer,
                           const ParsedImport& imp) {
  auto fm = ctx.rust.file_modules.find(std::string(importer));
  if (fm == ctx.rust.file_modules.end()) return ImportOutcome::ignored();
  const std::string& crate = fm->second.first;
  const std::vector<std::string>& self = fm->second.second;
  std::string_view spec = imp.spec;

  if (spec.starts_with("mod:")) {
    std::string name(spec.substr(4));
    std::vector<std::string> segs = self;
    segs.push_back(name);
    auto it =
        ctx.rust.module_files.find(rust_module_key(crate, join_segments(segs, segs.size(), "::")));
    if (it != ctx.rust.module_files.end()) return ImportOutcome::resolved(it->second);
    return ImportOutcome::broken("File for `mod " + name + ";` not found");
  }
  if (!spec.starts_with("use:")) return ImportOutcome::ignored();
  std::vector<std::string> path = split_on(spec.substr(4), "::");
  const std::string& head = path.front();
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
  return ImportOutcome::package(head);
}

}  // namespace qv
