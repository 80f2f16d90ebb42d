// Imports and declarations of TypeScript, TSX and JavaScript files (the
// three grammars share these node kinds).
#include "map/parse_walk.h"

namespace qv::parse_walk {
namespace {

void add_import(const Walk& w, std::string_view spec_text, TSNode at) {
  w.imports->push_back(ParsedImport{strip_quotes(spec_text), {}, line_of(at), {}, {}});
}

// import ... from "x", export ... from "x", import "x", and TypeScript's
// import x = require("x"), whose source the grammar puts in a clause.
void statement_import(const Walk& w, TSNode n) {
  TSNode source = w.field(n, Field::kSource);
  if (ts_node_is_null(source) && w.kind(n) == Kind::kImportStatement)
    for (TSNode c : w.children(n, /*named_only=*/true))
      if (std::string_view(ts_node_type(c)) == "import_require_clause") {
        source = w.field(c, Field::kSource);
        break;
      }
  if (ts_node_is_null(source)) return;
  add_import(w, w.node_text(source), n);
}

// require("x") and import("x") with a plain string, at any depth.
void call_import(const Walk& w, TSNode n) {
  const TSNode fn = w.field(n, Field::kFunction);
  const Kind fk = w.kind(fn);
  if (fk != Kind::kImport && !(fk == Kind::kIdentifier && w.node_text(fn) == "require")) return;
  const TSNode args = w.field(n, Field::kArguments);
  if (ts_node_is_null(args) || ts_node_named_child_count(args) == 0) return;
  const TSNode first = ts_node_named_child(args, 0);
  if (w.kind(first) != Kind::kString) return;
  add_import(w, w.node_text(first), n);
}

void declaration(const Walk& w, NodeAt n, std::string_view kind) {
  const auto anchor = top_level_anchor(w, n);
  if (!anchor) return;
  const TSNode name = w.field(n.node(), Field::kName);
  if (ts_node_is_null(name)) return;
  add_symbol(w, kind, w.node_text(name), n, w.kind(anchor->node()) == Kind::kExportStatement);
}

bool is_function_kind(Kind k) {
  return k == Kind::kFunctionDeclaration || k == Kind::kGeneratorFunctionDeclaration ||
         k == Kind::kFunctionSignature;
}

// The function a file-level statement declares, through `export` and
// `declare`; a null node when it declares none.
TSNode declared_function(const Walk& w, TSNode statement) {
  TSNode n = statement;
  for (int wrappers = 0; wrappers < 3; ++wrappers) {
    const Kind k = w.kind(n);
    if (is_function_kind(k)) return n;
    if (k != Kind::kExportStatement && k != Kind::kAmbientDeclaration) break;
    TSNode inner{};
    for (TSNode c : w.children(n, /*named_only=*/true)) {
      const Kind ck = w.kind(c);
      if (is_function_kind(ck) || ck == Kind::kAmbientDeclaration) {
        inner = c;
        break;
      }
    }
    if (ts_node_is_null(inner)) break;
    n = inner;
  }
  return TSNode{};
}

// Whether the file-level statement declares the function `name`, only by
// its signature when `signature_only`.
bool declares(const Walk& w, TSNode statement, std::string_view name, bool signature_only) {
  if (ts_node_is_null(statement)) return false;
  const TSNode fn = declared_function(w, statement);
  if (ts_node_is_null(fn) || (signature_only && w.kind(fn) != Kind::kFunctionSignature))
    return false;
  const TSNode fn_name = w.field(fn, Field::kName);
  return !ts_node_is_null(fn_name) && w.node_text(fn_name) == name;
}

// A function at file level. Overloads are one symbol: the last declaration
// of the run (the body, or the last signature in a declaration file) spans
// them from the first signature on, whose head it shows; the signatures
// before it give none of their own.
void function(const Walk& w, NodeAt n) {
  const auto anchor = top_level_anchor(w, n);
  if (!anchor) return;
  const TSNode name = w.field(n.node(), Field::kName);
  if (ts_node_is_null(name)) return;
  const std::string_view fn_name = w.node_text(name);
  const TSNode at = anchor->node();
  if (w.kind(n.node()) == Kind::kFunctionSignature &&
      declares(w, statement_beside(at, ts_node_next_named_sibling), fn_name, false))
    return;
  TSNode first = at;
  for (TSNode before = statement_beside(first, ts_node_prev_named_sibling);
       declares(w, before, fn_name, true);
       before = statement_beside(before, ts_node_prev_named_sibling))
    first = before;
  add_symbol(w, "function", fn_name, n, w.kind(at) == Kind::kExportStatement);
  if (ts_node_eq(first, at)) return;
  MapSymbol& s = w.symbols->back();
  s.line = line_of(first);
  s.sig = export_prefix(w, first) + symbol_signature(w, declared_function(w, first));
}

void variable_declarator(const Walk& w, NodeAt n) {
  if (!n.has_parent()) return;
  const NodeAt statement = n.parent();
  const auto anchor = top_level_anchor(w, statement);
  if (!anchor) return;
  const TSNode decl = n.node();
  const TSNode name = w.field(decl, Field::kName);
  if (w.kind(name) != Kind::kIdentifier) return;

  const Kind vk = w.kind(w.field(decl, Field::kValue));
  const bool is_function =
      vk == Kind::kFunction || vk == Kind::kArrowFunction || vk == Kind::kFunctionExpression;
  std::string_view keyword = "const";
  if (ts_node_child_count(statement.node()) > 0) {
    const std::string_view first = w.node_text(ts_node_child(statement.node(), 0));
    if (first == "let" || first == "var" || first == "const") keyword = first;
  }
  const TSNode a = anchor->node();
  MapSymbol s;
  s.name = w.node_text(name);
  s.kind = is_function ? "function" : "const";
  s.line = line_of(a);
  s.end = end_line_of(a);
  s.sig = export_prefix(w, a);
  s.sig.append(keyword);
  s.sig.push_back(' ');
  s.sig.append(symbol_signature(w, decl));
  s.exported = w.kind(a) == Kind::kExportStatement;
  w.symbols->push_back(std::move(s));
}

// A method of a file-level class, named "Class.method".
void method(const Walk& w, NodeAt n) {
  if (!n.has_parent() || w.kind(n.parent().node()) != Kind::kClassBody) return;
  const NodeAt body = n.parent();
  if (!body.has_parent()) return;
  const NodeAt cls = body.parent();
  if (!top_level_anchor(w, cls)) return;
  const TSNode class_name = w.field(cls.node(), Field::kName);
  const TSNode method_name = w.field(n.node(), Field::kName);
  if (ts_node_is_null(class_name) || ts_node_is_null(method_name)) return;
  // Overload signatures right before it (comments and decorators between
  // them passed over) are part of the method, which shows the first one.
  TSNode first = n.node();
  for (TSNode before = ts_node_prev_named_sibling(first); !ts_node_is_null(before);
       before = ts_node_prev_named_sibling(before)) {
    const std::string_view type = ts_node_type(before);
    if (type == "comment" || type == "decorator") continue;
    if (w.kind(before) != Kind::kMethodSignature) break;
    const TSNode name = w.field(before, Field::kName);
    if (ts_node_is_null(name) || w.node_text(name) != w.node_text(method_name)) break;
    first = before;
  }
  add_method(w, w.node_text(class_name), w.node_text(method_name), n.node(), false);
  if (ts_node_eq(first, n.node())) return;
  MapSymbol& s = w.symbols->back();
  s.line = line_of(first);
  s.sig = symbol_signature(w, first);
}

}  // namespace

void handle_js_node(const Walk& w, NodeAt n) {
  switch (w.kind(n.node())) {
    case Kind::kImportStatement:
    case Kind::kExportStatement:
      statement_import(w, n.node());
      break;
    case Kind::kCallExpression:
      call_import(w, n.node());
      break;
    case Kind::kFunctionDeclaration:
    case Kind::kGeneratorFunctionDeclaration:
    case Kind::kFunctionSignature:
      function(w, n);
      break;
    case Kind::kClassDeclaration:
    case Kind::kAbstractClassDeclaration:
      declaration(w, n, "class");
      break;
    case Kind::kInterfaceDeclaration:
      declaration(w, n, "interface");
      break;
    case Kind::kTypeAliasDeclaration:
      declaration(w, n, "type");
      break;
    case Kind::kEnumDeclaration:
      declaration(w, n, "enum");
      break;
    case Kind::kVariableDeclarator:
      variable_declarator(w, n);
      break;
    case Kind::kMethodDefinition:
      method(w, n);
      break;
    default:
      break;
  }
}

}  // namespace qv::parse_walk
