#include "map/languages.h"

#include <string>

#include "map/parse_walk.h"

extern "C" {
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_rust(void);
}

namespace qv {

namespace {

// In the order of SourceLanguage.
using parse_walk::handle_js_node;
using parse_walk::handle_python_node;
using parse_walk::handle_rust_node;

// Declarations and methods lie at most four levels down (program, export,
// class, class body, method); deeper, only imports, exports, require() and
// import() calls count, and each of those holds its word.
constexpr DeepNodes kJsDeep{5, {"import", "export", "require"}};
// Methods lie at most five levels down (module, decorated class, class,
// block, decorated method, method); deeper, only import statements count.
constexpr DeepNodes kPythonDeep{6, {"import", "", ""}};
// Items count only at file level; below it, only `mod` items (inside inline
// modules too) and `use` declarations (inside functions too) count, and each
// of those holds its word.
constexpr DeepNodes kRustDeep{2, {"mod", "use", ""}};

constexpr LanguageInfo kLanguages[] = {
    {SourceLanguage::kTypeScript,
     "typescript",
     {"ts", "mts", "cts", ""},
     tree_sitter_typescript,
     handle_js_node,
     kJsDeep,
     resolve_js},
    {SourceLanguage::kTsx,
     "typescript",
     {"tsx", "", "", ""},
     tree_sitter_tsx,
     handle_js_node,
     kJsDeep,
     resolve_js},
    {SourceLanguage::kJavaScript,
     "javascript",
     {"js", "jsx", "mjs", "cjs"},
     tree_sitter_javascript,
     handle_js_node,
     kJsDeep,
     resolve_js},
    {SourceLanguage::kPython,
     "python",
     {"py", "pyi", "", ""},
     tree_sitter_python,
     handle_python_node,
     kPythonDeep,
     resolve_python},
    {SourceLanguage::kRust,
     "rust",
     {"rs", "", "", ""},
     tree_sitter_rust,
     handle_rust_node,
     kRustDeep,
     resolve_rust},
};
static_assert(std::size(kLanguages) == 5);

}  // namespace

const LanguageInfo& language_info(SourceLanguage language) {
  return kLanguages[static_cast<size_t>(language)];
}

std::optional<SourceLanguage> language_for_path(std::string_view id) {
  size_t dot = id.rfind('.');
  std::string ext(dot == std::string_view::npos ? id : id.substr(dot + 1));
  if (ext.empty() || ext.size() > 3) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const LanguageInfo& row : kLanguages)
    for (std::string_view e : row.extensions)
      if (!e.empty() && e == ext) return row.language;
  return std::nullopt;
}

const char* language_name(SourceLanguage language) { return language_info(language).name; }

}  // namespace qv
