// What the three language walkers of the per-file parse share: the grammars,
// node kinds and fields they look at, the node being visited with its
// ancestors, and the operations that turn declaration nodes into symbols.
// Internal to src/map.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/model.h"

namespace qv::parse_walk {

// The node kinds the walkers react to, by name across the five grammars.
enum class Kind : uint8_t {
  kOther = 0,
  // file roots and wrappers
  kModule,
  kProgram,
  kSourceFile,
  kExportStatement,
  kDecoratedDefinition,
  kAmbientDeclaration,
  // JavaScript family
  kImportStatement,
  kCallExpression,
  kImport,
  kIdentifier,
  kString,
  kFunctionDeclaration,
  kGeneratorFunctionDeclaration,
  kFunctionSignature,
  kClassDeclaration,
  kAbstractClassDeclaration,
  kInterfaceDeclaration,
  kTypeAliasDeclaration,
  kEnumDeclaration,
  kVariableDeclarator,
  kMethodDefinition,
  kMethodSignature,
  kClassBody,
  kFunction,
  kArrowFunction,
  kFunctionExpression,
  // Python
  kImportFromStatement,
  kFunctionDefinition,
  kClassDefinition,
  kDottedName,
  kAliasedImport,
  kBlock,
  // Rust
  kModItem,
  kUseDeclaration,
  kStructItem,
  kUnionItem,
  kEnumItem,
  kTypeItem,
  kTraitItem,
  kFunctionItem,
  kMacroDefinition,
  kConstItem,
  kStaticItem,
  kImplItem,
  kVisibilityModifier,
  kCount
};

// The field names the walkers read.
enum class Field : uint8_t {
  kSource,
  kFunction,
  kArguments,
  kName,
  kValue,
  kBody,
  kModuleName,
  kArgument,
  kType,
  kCount
};

// One grammar with its kind and field tables, built once per process.
struct Grammar {
  const TSLanguage* language = nullptr;
  std::vector<Kind> kinds;  // by TSSymbol
  TSFieldId fields[static_cast<size_t>(Field::kCount)] = {};
};

// The grammar of a language; its tables are filled on first use.
const Grammar& grammar(SourceLanguage language);

// A node reached by the walk, with every ancestor up to the root:
// path[0] is the root and path[depth] the node itself.
struct NodeAt {
  const TSNode* path = nullptr;
  uint32_t depth = 0;
  TSNode node() const { return path[depth]; }
  bool has_parent() const { return depth > 0; }
  NodeAt parent() const { return {path, depth - 1}; }
};

// Everything a walker handler needs for one file.
struct Walk {
  std::string_view text;
  bool text_is_utf8;  // then a slice is valid exactly when it cuts no character
  SourceLanguage language;
  const Grammar* grammar;
  TSTreeCursor* cursor;  // scratch cursor, reset by whoever uses it
  std::vector<ParsedImport>* imports;
  std::vector<MapSymbol>* symbols;

  Kind kind(TSNode n) const;
  TSNode field(TSNode n, Field f) const;  // null node when absent
  // The node's text; empty when the slice is not valid UTF-8.
  std::string_view node_text(TSNode n) const;
  // True when one of the node's direct children is of kind `k`.
  bool has_child_of_kind(TSNode n, Kind k) const;
  // The node's children in order (all of them, or the named ones).
  std::vector<TSNode> children(TSNode n, bool named_only) const;
};

inline uint64_t line_of(TSNode n) { return uint64_t{ts_node_start_point(n).row} + 1; }
inline uint64_t end_line_of(TSNode n) { return uint64_t{ts_node_end_point(n).row} + 1; }

// The node that stands at file level for a declaration: the node itself
// when its parent is the file root, the export statement, decorated
// definition or `declare` around it when that wrapper stands at file level
// (an export around a `declare` included), else none.
std::optional<NodeAt> top_level_anchor(const Walk& w, NodeAt n);

// "export default ", "export declare ", "export ", "declare " or "" for an
// anchor.
std::string export_prefix(const Walk& w, TSNode anchor);

// The declaration head of a node, whitespace collapsed, capped at 180
// characters plus "…".
std::string symbol_signature(const Walk& w, TSNode node);

// The statement next to `statement` among its siblings (`step` is
// ts_node_next_named_sibling or ts_node_prev_named_sibling), comments passed
// over; a null node at either end.
TSNode statement_beside(TSNode statement, TSNode (*step)(TSNode));

// Appends the symbol of a declaration node, with lines from its anchor and
// `sig` = the anchor's export prefix + the node's signature.
void add_symbol(const Walk& w, std::string_view kind, std::string_view name, NodeAt node,
                bool exported);

// Appends a method "Owner.name" with the lines and signature of its own node.
void add_method(const Walk& w, std::string_view owner, std::string_view name, TSNode node,
                bool exported);

// `s` without any '"', '\'' or '`' at either end.
std::string strip_quotes(std::string_view s);

// Splits at runs of Unicode white space and joins the pieces with one space.
std::string collapse_whitespace(std::string_view s);

// The language handlers: each sees every node once and may append imports
// and symbols; none of them steers the walk.
void handle_js_node(const Walk& w, NodeAt n);
void handle_python_node(const Walk& w, NodeAt n);
void handle_rust_node(const Walk& w, NodeAt n);

// The full paths a Rust use tree names ("a::{b, c::d}" gives a::b, a::c::d).
void expand_use_tree(std::string_view prefix, std::string_view text, std::vector<std::string>& out);
std::string join_rust_path(std::string_view a, std::string_view b);

}  // namespace qv::parse_walk
