// Finding the file an import names: path cleaning, candidate probing against
// the build's file ids, Python and Rust module lookups, the asset test and
// the module label of a file. Everything works in memory on the build's
// ResolveContext; only first_existing_dir asks the file system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"

namespace qv {

// One entry of `paths` in the JS/TS configuration: "prefix*suffix" with its
// targets, already joined to the base folder (a target may still hold "*").
struct PathAlias {
  std::string prefix;
  std::string suffix;
  std::vector<std::string> targets;
};

// The Rust modules of every crate: (crate folder, module path) -> file id,
// and file id -> (crate folder, module segments). A module path is its
// segments joined by "::"; the empty path is the crate's root module.
struct RustModuleIndex {
  std::unordered_map<std::string, std::string> module_files;  // key: rust_module_key()
  std::unordered_map<std::string, std::pair<std::string, std::vector<std::string>>> file_modules;
};

std::string rust_module_key(std::string_view crate, std::string_view module_path);

// What one map build knows about the project for resolving imports.
struct ResolveContext {
  std::vector<PathAlias> aliases;
  std::vector<std::string> python_roots;
  std::optional<std::string> base_url;
  std::unordered_set<std::string> known_files;
  std::unordered_set<std::string> declared_packages;
  RustModuleIndex rust;
  // Every folder that directly holds a known file ("" for the top).
  std::unordered_set<std::string> file_folders;
};

// JSON with comments and trailing commas made plain: "//" and "/* */"
// comments outside strings go (a line comment keeps its line feed), then
// every "," whose next non-space character is "}" or "]" goes.
std::string strip_json_comments(std::string_view text);

// Drops empty and "." segments and resolves ".."; nothing when the path
// climbs above its top. A leading "/" disappears.
std::optional<std::string> normalize_slash_path(std::string_view path);

// folder + "/" + path, normalised (the path alone for an empty folder).
std::optional<std::string> join_relative(std::string_view folder, std::string_view path);

// The candidates (in order) that name a folder below base, links followed;
// the empty name stands for base itself.
std::vector<std::string> first_existing_dir(const std::filesystem::path& base,
                                            const std::vector<std::string>& candidates);

// The target list of one `paths` entry: its string elements without leading
// "./", joined to the base folder; targets above the top are dropped.
std::vector<std::string> alias_targets(const json& value, std::string_view base);

// The walked file a JS/TS candidate path names: itself, a source twin of a
// .js/.jsx/.mjs/.cjs name, the path with a source extension, or its index
// file.
std::optional<std::string> resolve_js_import(const ResolveContext& ctx, std::string_view candidate);

// Whether the specifier names a stylesheet, image, font or other non-code
// file, by its extension.
bool is_asset_specifier(std::string_view spec);

// module.py, module.pyi or module/__init__.py, whichever is walked first.
std::optional<std::string> python_module_path(const ResolveContext& ctx,
                                              std::string_view module_path);
// The same below each Python root in turn.
std::optional<std::string> python_module_in_roots(const ResolveContext& ctx,
                                                  std::string_view module_path);

bool has_rust_module(const ResolveContext& ctx, std::string_view crate,
                     std::string_view module_path);
// The file of the module named by the first n segments (the crate root for
// n = 0).
std::optional<std::string> rust_module_path(const ResolveContext& ctx, std::string_view crate,
                                            const std::vector<std::string>& segments, size_t n);

// The module group a file belongs to, from the first segments of its id.
std::string module_label(std::string_view file_id);

}  // namespace qv
