// What one import points at: a project file, an outside package, a broken
// import with its message, or nothing the map shows. The context is gathered
// once per build from the project (JS/TS path configuration, package.json
// names, Python roots, the Rust module index).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "map/model.h"
#include "map/resolve.h"

namespace qv {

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

// Reads the root's tsconfig.json / jsconfig.json / tsconfig.app.json, the
// package.json files at most four levels down, probes for Cargo.toml files
// and indexes the known files. Never fails: what cannot be read counts as
// absent.
ResolveContext build_resolve_context(const std::filesystem::path& root,
                                     std::unordered_set<std::string> known_files);

ImportOutcome resolve_js_specifier(const ResolveContext& ctx, std::string_view importer,
                                   const ParsedImport& imp);
ImportOutcome resolve_python_import(const ResolveContext& ctx, std::string_view importer,
                                    const ParsedImport& imp);
ImportOutcome resolve_rust_import(const ResolveContext& ctx, std::string_view importer,
                                  const ParsedImport& imp);

}  // namespace qv
