// The project map's records, their JSON form, the per-file parse result and
// the list of folder names that every walk of a project passes over.
//
// Lines are 1-based everywhere (tree-sitter rows plus one). A file id is a
// walked file's path relative to the project root with '/' separators
// (src/app/main.ts); it names the file's node, its parse-cache entry and its
// entry in `changed`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qv {

// A declaration of a file. `kind` is one of "function", "method", "class",
// "interface", "type", "enum", "const". `sig` is the declaration head (an
// optional export prefix and keyword, then at most 180 characters plus "…").
struct MapSymbol {
  std::string name;
  std::string kind;
  uint64_t line = 0;  // first line
  uint64_t end = 0;   // last line
  std::string sig;
  bool exported = false;
  bool operator==(const MapSymbol&) const = default;
};

// A symbol as a map node shows it: its texts are views of what the node
// keeps (see NodeSymbols).
struct SymbolRef {
  std::string_view name;
  std::string_view kind;
  uint64_t line = 0;
  uint64_t end = 0;
  std::string_view sig;
  bool exported = false;
  bool operator==(const SymbolRef&) const = default;
};

inline SymbolRef symbol_ref(const MapSymbol& s) {
  return SymbolRef{s.name, s.kind, s.line, s.end, s.sig, s.exported};
}

// Whether a file's node leaves out `s` after `shown`, the symbol it showed
// before: the same name on the same line (a declaration the parse met
// twice) is shown once.
inline bool repeats_shown(const SymbolRef& shown, const SymbolRef& s) {
  return shown.name == s.name && shown.line == s.line;
}

// A list of a file's imports or symbols as a stored parse cache holds them
// (map/cache_store.h), left in the cache's bytes until they are asked for: a
// second start links every file once and shows each file's symbols once, so
// copying them all into fresh memory first would cost more than the rest of
// the start.
struct StoredList {
  std::shared_ptr<const void> keep;  // keeps `bytes` valid
  std::string_view bytes;            // `count` items, checked when the cache was read
  uint32_t count = 0;
};
using StoredImports = StoredList;
using StoredSymbols = StoredList;

// A file node's symbols: a list of its own, or those of a stored parse
// cache read where they lie in its bytes. A second start's map shows every
// file's symbols; copying them all into fresh memory would cost more than
// the rest of the start.
class NodeSymbols {
 public:
  NodeSymbols() = default;
  // Implicit, so that a node takes a list of symbols as it did.
  NodeSymbols(std::vector<MapSymbol> symbols) : owned_(std::move(symbols)) {}
  NodeSymbols(std::initializer_list<MapSymbol> symbols) : owned_(symbols) {}
  // The symbols of `stored` that begin at `starts` (offsets into its bytes),
  // in that order.
  NodeSymbols(StoredSymbols stored, std::vector<uint32_t> starts)
      : stored_(std::move(stored)), starts_(std::move(starts)) {}

  size_t size() const { return stored_.keep ? starts_.size() : owned_.size(); }
  bool empty() const { return size() == 0; }
  SymbolRef operator[](size_t i) const;

  class Iterator {
   public:
    Iterator(const NodeSymbols* of, size_t at) : of_(of), at_(at) {}
    SymbolRef operator*() const { return (*of_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const NodeSymbols* of_;
    size_t at_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // The same symbols, wherever each list keeps them.
  bool operator==(const NodeSymbols& other) const;

 private:
  std::vector<MapSymbol> owned_;
  StoredSymbols stored_;
  std::vector<uint32_t> starts_;
};

// A problem of a file. `kind`: "fixme", "syntax", "broken-import",
// "undeclared" or "depends-on-broken" (the page adds the kinds of checks).
// `line` is 0 where no line applies.
struct MapProblem {
  std::string kind;
  std::string message;
  uint64_t line = 0;
  bool operator==(const MapProblem&) const = default;
};

// A file, package or missing-module node.
struct MapNode {
  std::string id;      // file id, "pkg:"+name, or "missing:"+folder+"|"+spec
  std::string label;   // the name shown for the node
  std::string kind;    // "file", "package" or "missing"
  std::string module;  // module group
  std::string lang;    // "typescript" (also TSX), "javascript", "python",
                       // "rust"; "" for package and missing nodes
  std::string status;  // "unknown", "risk" or "broken"
  std::vector<MapProblem> problems;
  NodeSymbols symbols;  // empty unless kind is "file"
  uint64_t loc = 0;     // lines; 0 unless kind is "file"
  uint64_t tokens = 0;  // token estimate of the whole file
  uint64_t todos = 0;   // TODO comment lines
  bool operator==(const MapNode&) const = default;
};

// An import from one node to another.
struct MapEdge {
  std::string source;  // id of the importing node
  std::string target;  // id of the imported node
  std::string status;  // "ok", "risk" or "broken"
  uint64_t line = 0;   // line of the import in the source file
  std::string spec;    // the specifier as the parse produced it
  bool operator==(const MapEdge&) const = default;
};

// The result of one map build.
struct ProjectMap {
  std::string root;            // the root as the caller gave it (not normalised)
  std::vector<MapNode> nodes;  // sorted by id
  std::vector<MapEdge> edges;
  uint64_t files = 0;                // files handed to the module graph
  bool truncated = false;            // the walk stopped at the file limit
  uint64_t took_ms = 0;              // JSON key "tookMs"
  std::vector<std::string> changed;  // ids that left, then ids parsed afresh
  bool operator==(const ProjectMap&) const = default;
};

// One compact line of JSON: keys in the declaration orders above (root,
// nodes, edges, files, truncated, tookMs, changed; id, label, kind, module,
// lang, status, problems, symbols, loc, tokens, todos; kind, message, line;
// name, kind, line, end, sig, exported; source, target, status, line, spec),
// no null anywhere, integers unsigned. Strings use only the standard escapes
// (\" \\ \b \t \n \f \r, \u00xx for other control characters); the slash and
// non-ASCII text are written as they are, and ill-formed UTF-8 is written as
// U+FFFD so the output is always valid JSON.
std::string project_map_to_json(const ProjectMap& map);

// The five languages of the map, in their fixed order.
enum class SourceLanguage : uint8_t {
  kTypeScript = 0,
  kTsx = 1,
  kJavaScript = 2,
  kPython = 3,
  kRust = 4,
};

// One import of a parsed file.
struct ParsedImport {
  // The specifier: quotes removed for JavaScript-family strings; Python as
  // written ("os.path", "..models", "."); Rust "mod:name" or "use:a::b".
  std::string spec;
  // The names of a Python from-import; for a Rust `mod` declaration the
  // folders of the inline modules around it (each one's #[path] or name),
  // outermost first; else empty.
  std::vector<std::string> names;
  uint64_t line = 0;
  std::string rust_path;  // the #[path] of a Rust `mod` declaration, else empty
  // The paths its #[cfg_attr(condition, path = "...")] attributes give, in
  // order: which one the build takes depends on its target.
  std::vector<std::string> rust_cfg_paths;
  // A Python import inside a try whose handler catches its ImportError (the
  // code runs on without the module), or in a branch for another platform.
  bool optional = false;
  bool operator==(const ParsedImport&) const = default;
};

// What the parse of one source file yields (see map/parse.h).
struct ParsedFile {
  std::vector<ParsedImport> imports;  // ascending line, stable; see for_each_import
  // Where a parse read back from a stored cache keeps its imports instead of
  // `imports` (empty then).
  StoredImports stored_imports;
  std::vector<MapSymbol> symbols;  // ascending line, stable; see parsed_symbols
  // Where a parse read back from a stored cache keeps its symbols instead of
  // `symbols` (empty then).
  StoredSymbols stored_symbols;
  std::vector<uint64_t> fixme_lines;  // lines with FIXME/HACK/XXX, ascending
  uint64_t todos = 0;                 // lines with TODO and none of the fixme markers
  uint64_t loc = 0;                   // number of lines
  uint64_t tokens = 0;                // ceil(bytes / 4)
  bool has_syntax_errors = false;
  uint64_t syntax_line = 0;  // the first syntax error's line; 0 without one
  // A Python module that puts an importer of its own on sys.meta_path, as
  // six does for six.moves and setuptools for setuptools.extern (or that
  // hands its package to apipkg, as pylib's py does): its package has
  // submodules that are no files.
  bool python_import_hook = false;
  // Equal parses: the same symbols wherever each keeps them.
  bool operator==(const ParsedFile& other) const;
};

// The symbols of a parse, wherever it keeps them (defined with the stored
// cache's layout in cache_store.cc).
std::vector<MapSymbol> parsed_symbols(const ParsedFile& parsed);

// Calls `f` with each import of a parse in order, wherever it keeps them.
// A stored import is read into one reused value, valid during its call.
void for_each_import(const ParsedFile& parsed, const std::function<void(const ParsedImport&)>& f);

// The imports of a parse, wherever it keeps them, as a list of their own.
std::vector<ParsedImport> parsed_imports(const ParsedFile& parsed);

// The symbols a file's node shows: those of the parse, a repeat of the same
// name on the same line once. Stored symbols stay where they are.
NodeSymbols node_symbols(const ParsedFile& parsed);

// Calls `f` with each symbol node_symbols gives, in order, read once where
// the parse keeps it; a symbol is valid during its call.
void for_each_shown_symbol(const ParsedFile& parsed,
                           const std::function<void(const SymbolRef&)>& f);

// True when one path segment is one of the 23 folder names that walks skip
// (dependencies, build output, virtual environments, caches, editor
// folders). Byte for byte and case-sensitive.
bool is_skipped_dir_name(std::string_view name);

// Walk filter of the map build, true to keep: drops a folder that is not a
// symbolic link and whose final name is skipped (and with it everything
// below). Files with a skipped name and symbolic links are kept.
bool skip_listed_dirs(const std::filesystem::path& path, bool is_dir, bool is_symlink);

// Walk filter for declared packages, true to keep: drops every entry, file or
// folder, whose final name is skipped.
bool skip_listed_entries(const std::filesystem::path& path);

}  // namespace qv
