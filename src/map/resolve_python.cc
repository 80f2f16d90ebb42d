// Python imports: absolute modules below the Python roots, relative
// imports from the importer's package, outside packages otherwise.
#include <algorithm>
#include <array>

#include "map/resolve.h"

namespace qv {

namespace {

// A stub package (typeshed's) is a folder with __init__.pyi.
constexpr std::array<std::string_view, 4> kPythonModuleFiles = {".py", ".pyi", "/__init__.py",
                                                                "/__init__.pyi"};

bool is_python_package(const ResolveContext& ctx, std::string_view folder) {
  return ctx.has_file(std::string(folder) + "/__init__.py") ||
         ctx.has_file(std::string(folder) + "/__init__.pyi");
}

// A package's init file, the top folder's ("__init__.py") included.
bool is_init_file(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return name == "__init__.py" || name == "__init__.pyi";
}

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

namespace {

// Where Python finds a module `name` in `folder` on disk beyond the map's
// files: a source or stub, a package (also one without an init file), or
// a compiled extension module ("name.cpython-311-x86_64-linux-gnu.so").
std::optional<std::string> python_module_on_disk(const ResolveContext& ctx, std::string_view folder,
                                                 std::string_view name) {
  using T = DiskView::Type;
  const std::string at = join_lexical(folder, name);
  for (std::string_view suffix : kPythonModuleFiles)
    if (ctx.disk_type(at + std::string(suffix)) == T::kFile) return at + std::string(suffix);
  if (ctx.disk_type(at) == T::kFolder) return at;
  for (const std::string& file : ctx.disk_names(folder, std::string(name) + "."))
    if (file.ends_with(".so") || file.ends_with(".pyd")) return join_lexical(folder, file);
  return std::nullopt;
}

// What an import of the module `path`, found on disk beyond the map's files,
// gives: a folder of the project's own files is a namespace package of the
// project (no init file), whose module a from-import names links, and which
// is no outside package; anything else is as file_outside_map says.
ImportOutcome python_found_on_disk(const ResolveContext& ctx, std::string path,
                                   const std::vector<std::string>& names) {
  if (!ctx.has_folder(path)) return file_outside_map(ctx, std::move(path));
  for (const std::string& name : names)
    if (auto hit = python_module_path(ctx, path + "/" + name))
      return ImportOutcome::resolved(std::move(*hit));
  return ImportOutcome::ignored();
}

// What a module's dotted path finds below one import root: the file of the
// whole path; else, when a leading part is a plain module (os.py for
// os.path), that module, whose attribute the rest is; else a file the disk
// holds for the rest. `package` receives whether the first segment lies
// below this root; `names` are those a from-import takes from the module.
std::optional<ImportOutcome> python_in_root(const ResolveContext& ctx, std::string_view root,
                                            const std::vector<std::string>& segs, bool& package,
                                            const std::vector<std::string>& names) {
  const auto under = [&](size_t n) {
    std::string path = join_segments(segs, n, "/");
    return root.empty() ? path : std::string(root) + "/" + path;
  };
  if (auto hit = python_module_path(ctx, under(segs.size())))
    return ImportOutcome::resolved(std::move(*hit));
  for (size_t n = segs.size() - 1; n >= 1; --n) {
    auto hit = python_module_path(ctx, under(n));
    if (!hit) continue;
    package = true;
    if (!is_init_file(*hit)) return ImportOutcome::resolved(std::move(*hit));
    if (auto file = python_module_on_disk(ctx, under(n), segs[n])) {
      if (n + 1 == segs.size()) return python_found_on_disk(ctx, std::move(*file), names);
      // A namespace package further down.
      if (std::string whole = under(segs.size()); ctx.has_folder(whole))
        return python_found_on_disk(ctx, std::move(whole), names);
      // A package the map leaves out (a skip-listed folder: pip's
      // operations/build) holds the module further down on disk.
      for (size_t k = n + 1; k < segs.size() && is_init_file(*file); ++k) {
        auto deeper = python_module_on_disk(ctx, under(k), segs[k]);
        if (!deeper) break;
        file = std::move(deeper);
      }
      return file_outside_map(ctx, std::move(*file));
    }
    // A package whose init puts an importer on sys.meta_path makes the
    // rest itself (six.moves): the import ends at the package.
    if (ctx.installs_import_hook(*hit)) return ImportOutcome::resolved(std::move(*hit));
    return std::nullopt;
  }
  return std::nullopt;
}

// The folder of the importer's top package (the outermost package folder
// it lies in), or its own folder when it is in no package.
std::string_view top_package_of(const ResolveContext& ctx, std::string_view importer) {
  std::string_view top = folder_of(importer);
  for (std::string_view f = top; !f.empty() && is_python_package(ctx, f); f = folder_of(f)) top = f;
  return top;
}

// The folders an absolute import of `importer` is looked up in besides the
// project's roots: the folder above its top package (the package's own
// import root), then each folder above it that holds a Python project's
// file (pyproject.toml, setup.py, setup.cfg), with its src/ folder: the
// packages of examples and sub-projects, which sit beside their own roots.
std::vector<std::string> local_python_roots(const ResolveContext& ctx, std::string_view importer) {
  std::vector<std::string> roots;
  auto add = [&](std::string_view r) {
    if (std::find(ctx.python_roots.begin(), ctx.python_roots.end(), r) != ctx.python_roots.end())
      return;
    if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.emplace_back(r);
  };
  std::string_view top = top_package_of(ctx, importer);
  add(is_python_package(ctx, top) ? folder_of(top) : top);
  for (std::string_view f = folder_of(importer); !f.empty(); f = folder_of(f)) {
    for (const char* marker : {"pyproject.toml", "setup.py", "setup.cfg"}) {
      if (ctx.disk_type(std::string(f) + "/" + marker) != DiskView::Type::kFile) continue;
      add(f);
      add(std::string(f) + "/src");
      break;
    }
  }
  return roots;
}

}  // namespace

namespace {

ImportOutcome resolve_python_import(const ResolveContext& ctx, std::string_view importer,
                                    const ParsedImport& imp) {
  std::string_view spec = imp.spec;
  size_t dots = 0;
  while (dots < spec.size() && spec[dots] == '.') ++dots;
  std::string no_module = "No module '" + std::string(spec) + "'";

  if (dots == 0) {
    const std::vector<std::string> segs = split_on(spec, ".");
    bool project = false;
    // A top folder with an init file is itself a package (a folder of a
    // larger tree opened as the project), imported by its own name from the
    // folder above it: a package found only partly in it need not be the one
    // an absolute import means (ctypes/test beside the `test` of
    // `from test.support import ...`), so it makes no broken import.
    const bool top_is_package = ctx.has_file("__init__.py") || ctx.has_file("__init__.pyi");
    const auto lookup = [&](std::string_view root) {
      bool here = false;
      auto found = python_in_root(ctx, root, segs, here, imp.names);
      if (here && !(root.empty() && top_is_package)) project = true;
      return found;
    };
    // The importer's own package is the one loaded under its name, whatever
    // other copy of it the project holds (a build's, a stub package's).
    const std::string_view top = top_package_of(ctx, importer);
    if (is_python_package(ctx, top) && top.substr(top.rfind('/') + 1) == segs.front())
      if (auto found = lookup(folder_of(top))) return std::move(*found);
    // So is a top folder that is a package, for its files and the packages
    // below it: `from email import utils` in the email package opened as
    // the project.
    const bool in_top_package =
        top_is_package && (top.empty() || (is_python_package(ctx, top) && folder_of(top).empty()));
    if (in_top_package && segs.front() == ctx.root_name) {
      if (segs.size() == 1)
        return ImportOutcome::resolved(ctx.has_file("__init__.py") ? "__init__.py"
                                                                   : "__init__.pyi");
      bool here = false;
      const std::vector<std::string> sub(segs.begin() + 1, segs.end());
      if (auto found = python_in_root(ctx, "", sub, here, imp.names)) return std::move(*found);
      // The top package is what Python loads under this name, so a module
      // it lacks is missing, not an outside package: `from _pytest.code
      // import ...` in _pytest opened as the project.
      if (!here) {
        if (auto file = python_module_on_disk(ctx, "", sub.front())) {
          if (sub.size() == 1) return python_found_on_disk(ctx, std::move(*file), imp.names);
          if (std::string whole = join_segments(sub, sub.size(), "/"); ctx.has_folder(whole))
            return python_found_on_disk(ctx, std::move(whole), imp.names);
          return file_outside_map(ctx, std::move(*file));
        }
        const std::string init = ctx.has_file("__init__.py") ? "__init__.py" : "__init__.pyi";
        if (ctx.installs_import_hook(init)) return ImportOutcome::resolved(init);
      }
      return ImportOutcome::broken(std::move(no_module));
    }
    // The top folder is then no import root for its own modules: it is not
    // on sys.path, the folder above it is, so `import subprocess` in the
    // asyncio package opened as the project is the standard library's, not
    // asyncio/subprocess.py.
    const auto import_root = [&](const std::string& root) {
      return !(root.empty() && in_top_package);
    };
    for (const auto& root : ctx.python_roots)
      if (import_root(root))
        if (auto found = lookup(root)) return std::move(*found);
    if (!project)
      for (const auto& root : local_python_roots(ctx, importer))
        if (auto found = python_in_root(ctx, root, segs, project, imp.names))
          return std::move(*found);
    if (project) return ImportOutcome::broken(std::move(no_module));
    // A folder of the project's files without an init file: a namespace
    // package, which Python takes when no regular one is found.
    const std::string path = replace_char(spec, '.', "/");
    for (const auto& root : ctx.python_roots)
      if (const std::string at = root.empty() ? path : root + "/" + path;
          import_root(root) && ctx.has_folder(at))
        return python_found_on_disk(ctx, at, imp.names);
    return ImportOutcome::package(segs.front());
  }

  std::string base(folder_of(importer));
  // The parents the dots climb above the top folder: a folder of a larger
  // tree opened as the project imports the packages around it.
  std::string above;
  for (size_t i = 1; i < dots; ++i) {
    if (base.empty())
      above.append(above.empty() ? ".." : "/..");
    else
      base = std::string(folder_of(base));
  }
  std::string rest = replace_char(spec.substr(dots), '.', "/");

  if (!rest.empty()) {
    bool package = false;
    if (auto found =
            python_in_root(ctx, base, split_on(spec.substr(dots), "."), package, imp.names))
      return std::move(*found);
    std::string cand = join_relative(base, rest).value_or("");
    if (!package)
      if (auto file = python_module_on_disk(ctx, folder_of(cand), cand.substr(cand.rfind('/') + 1)))
        return python_found_on_disk(ctx, std::move(*file), imp.names);
    if (!above.empty()) {
      const std::string outside = join_lexical(above, rest);
      if (auto file = python_module_on_disk(ctx, folder_of(outside),
                                            outside.substr(outside.rfind('/') + 1)))
        return python_found_on_disk(ctx, std::move(*file), imp.names);
    }
    return ImportOutcome::broken(std::move(no_module));
  }
  for (const auto& name : imp.names) {
    std::string cand = normalize_slash_path(base.empty() ? name : base + "/" + name).value_or("");
    if (auto hit = python_module_path(ctx, cand)) return ImportOutcome::resolved(std::move(*hit));
  }
  if (auto hit = python_module_path(ctx, base)) return ImportOutcome::resolved(std::move(*hit));
  if (base.empty()) return ImportOutcome::ignored();
  if (ctx.has_folder(base)) return ImportOutcome::ignored();
  for (const auto& name : imp.names)
    if (auto file = python_module_on_disk(ctx, base, name))
      return file_outside_map(ctx, std::move(*file));
  return ImportOutcome::broken(std::move(no_module));
}

}  // namespace

ImportOutcome resolve_python(const ResolveContext& ctx, std::string_view importer,
                             const ParsedImport& imp) {
  ImportOutcome out = resolve_python_import(ctx, importer, imp);
  // `from pkg import mod` loads the module pkg/mod.py, as `import pkg.mod`
  // does: when every name is a module of the package, the first is what
  // links. A name that is not one comes from the init, which stays the link.
  if (out.kind == ImportOutcome::Kind::kResolved && !imp.names.empty() &&
      is_init_file(out.target)) {
    const std::string_view folder = folder_of(out.target);
    std::optional<std::string> first;
    bool all_modules = true;
    for (const std::string& name : imp.names) {
      auto hit = python_module_path(ctx, folder.empty() ? name : std::string(folder) + "/" + name);
      if (!hit) {
        all_modules = false;
        break;
      }
      if (!first) first = std::move(hit);
    }
    if (all_modules && *first != importer) out.target = std::move(*first);
  }
  // A stub file's imports are read by type checkers, which take the stub of
  // a module before its source: attrs' __init__.pyi means converters.pyi.
  if (out.kind == ImportOutcome::Kind::kResolved && importer.ends_with(".pyi") &&
      out.target.ends_with(".py"))
    if (std::string stub = out.target + "i"; stub != importer && ctx.has_file(stub))
      out.target = std::move(stub);
  // The code catches this import's failure: a missing module is a case it
  // was written for.
  if (imp.optional && out.kind == ImportOutcome::Kind::kBroken) return ImportOutcome::ignored();
  return out;
}

}  // namespace qv
