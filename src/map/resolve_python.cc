// Python imports: absolute modules below the Python roots, relative
// imports from the importer's package, outside packages otherwise.
#include <array>

#include "map/resolve.h"

namespace qv {

namespace {

constexpr std::array<std::string_view, 3> kPythonModuleFiles = {".py", ".pyi", "/__init__.py"};

}  // namespace

std::optional<std::string> python_module_path(const ResolveContext& ctx,
                                              std::string_view module_path) {
  std::string probe;
  for (auto suffix : kPythonModuleFiles) {
    probe.assign(module_path).append(suffix);
    if (ctx.has_file(probe)) return probe;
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

ImportOutcome resolve_python(const ResolveContext& ctx, std::string_view importer,
                             const ParsedImport& imp) {
  std::string_view spec = imp.spec;
  size_t dots = 0;
  while (dots < spec.size() && spec[dots] == '.') ++dots;
  std::string no_module = "No module '" + std::string(spec) + "'";

  if (dots == 0) {
    if (auto hit = python_module_in_roots(ctx, replace_char(spec, '.', "/")))
      return ImportOutcome::resolved(std::move(*hit));
    std::string first(spec.substr(0, spec.find('.')));
    if (spec.find('.') != std::string_view::npos && python_module_in_roots(ctx, first))
      return ImportOutcome::broken(std::move(no_module));
    return ImportOutcome::package(std::move(first));
  }

  std::string base(folder_of(importer));
  for (size_t i = 1; i < dots; ++i) base = std::string(folder_of(base));
  std::string rest = replace_char(spec.substr(dots), '.', "/");

  if (!rest.empty()) {
    std::string cand = join_relative(base, rest).value_or("");
    if (auto hit = python_module_path(ctx, cand)) return ImportOutcome::resolved(std::move(*hit));
    return ImportOutcome::broken(std::move(no_module));
  }
  for (const auto& name : imp.names) {
    std::string cand = normalize_slash_path(base.empty() ? name : base + "/" + name).value_or("");
    if (auto hit = python_module_path(ctx, cand)) return ImportOutcome::resolved(std::move(*hit));
  }
  if (auto hit = python_module_path(ctx, base)) return ImportOutcome::resolved(std::move(*hit));
  if (base.empty()) return ImportOutcome::ignored();
  if (ctx.has_folder(base)) return ImportOutcome::ignored();
  return ImportOutcome::broken(std::move(no_module));
}

}  // namespace qv
