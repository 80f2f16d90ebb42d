// Imports and declarations of Python files.
#include "map/parse_walk.h"

namespace qv::parse_walk {
namespace {

bool has_word(std::string_view text, std::string_view word) {
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !name_char(text[at - 1])) && (end == text.size() || !name_char(text[end])))
      return true;
  }
  return false;
}

// Whether an except clause tolerates an ImportError: it catches it (bare,
// or naming it, its subclass or one of its bases) and does not raise again
// from its own block.
bool catches_import_error(const Walk& w, TSNode clause) {
  for (TSNode child : w.children(clause, /*named_only=*/true)) {
    if (std::string_view(ts_node_type(child)) != "block") continue;
    for (TSNode statement : w.children(child, /*named_only=*/true))
      if (std::string_view(ts_node_type(statement)) == "raise_statement") return false;
  }
  bool bare = true;
  TSTreeCursor c = ts_tree_cursor_new(clause);
  bool caught = false;
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      const char* field = ts_tree_cursor_current_field_name(&c);
      if (!field || std::string_view(field) != "value") continue;
      bare = false;
      const std::string_view types = w.node_text(ts_tree_cursor_current_node(&c));
      for (std::string_view name :
           {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"})
        caught = caught || has_word(types, name);
    } while (!caught && ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return bare || caught;
}

// Whether the import statement runs in the body of a try whose handlers
// catch its ImportError (an import in a function defined there runs later,
// outside the try).
bool guarded_import(const Walk& w, NodeAt n) {
  for (NodeAt at = n; at.has_parent(); at = at.parent()) {
    const NodeAt up = at.parent();
    const std::string_view type = ts_node_type(up.node());
    if (type == "function_definition" || type == "lambda") return false;
    if (type != "try_statement") continue;
    const TSNode body = ts_node_child_by_field_name(up.node(), "body", 4);
    if (ts_node_is_null(body) || !ts_node_eq(body, at.node())) continue;
    for (TSNode clause : w.children(up.node(), /*named_only=*/true)) {
      const std::string_view kind = ts_node_type(clause);
      if ((kind == "except_clause" || kind == "except_group_clause") &&
          catches_import_error(w, clause))
        return true;
    }
  }
  return false;
}

// import a.b as c, d
void plain_import(const Walk& w, NodeAt at) {
  const TSNode n = at.node();
  const bool optional = guarded_import(w, at);
  for (TSNode child : w.children(n, /*named_only=*/true)) {
    TSNode taken = child;
    const Kind k = w.kind(child);
    if (k == Kind::kAliasedImport) {
      taken = w.field(child, Field::kName);
      if (ts_node_is_null(taken)) continue;
    } else if (k != Kind::kDottedName) {
      continue;
    }
    ParsedImport imp{std::string(w.node_text(taken)), {}, line_of(n), {}, {}};
    imp.optional = optional;
    w.imports->push_back(std::move(imp));
  }
}

// from ..pkg import a as b, c
void from_import(const Walk& w, NodeAt at) {
  const TSNode n = at.node();
  const TSNode module = w.field(n, Field::kModuleName);
  if (ts_node_is_null(module)) return;
  ParsedImport imp{std::string(w.node_text(module)), {}, line_of(n), {}, {}};
  imp.optional = guarded_import(w, at);
  const TSFieldId name_field = w.grammar->fields[static_cast<size_t>(Field::kName)];
  if (name_field != 0) {
    ts_tree_cursor_reset(w.cursor, n);
    if (ts_tree_cursor_goto_first_child(w.cursor)) {
      do {
        if (ts_tree_cursor_current_field_id(w.cursor) != name_field) continue;
        const TSNode child = ts_tree_cursor_current_node(w.cursor);
        if (w.kind(child) == Kind::kAliasedImport) {
          const TSNode name = w.field(child, Field::kName);
          if (!ts_node_is_null(name)) imp.names.emplace_back(w.node_text(name));
        } else {
          imp.names.emplace_back(w.node_text(child));
        }
      } while (ts_tree_cursor_goto_next_sibling(w.cursor));
    }
  }
  w.imports->push_back(std::move(imp));
}

void definition(const Walk& w, NodeAt n, bool is_class) {
  const TSNode name_node = w.field(n.node(), Field::kName);
  if (ts_node_is_null(name_node)) return;
  const std::string_view name = w.node_text(name_node);
  if (top_level_anchor(w, n)) {
    add_symbol(w, is_class ? "class" : "function", name, n, name.empty() || name[0] != '_');
    return;
  }
  if (is_class || !n.has_parent()) return;
  // A method: def inside the block of a module-level class, decorated or not.
  NodeAt up = n.parent();
  if (w.kind(up.node()) == Kind::kDecoratedDefinition) {
    if (!up.has_parent()) return;
    up = up.parent();
  }
  if (w.kind(up.node()) != Kind::kBlock || !up.has_parent()) return;
  const NodeAt cls = up.parent();
  if (w.kind(cls.node()) != Kind::kClassDefinition || !top_level_anchor(w, cls)) return;
  const TSNode class_name = w.field(cls.node(), Field::kName);
  if (ts_node_is_null(class_name)) return;
  add_method(w, w.node_text(class_name), name, n.node(), false);
}

}  // namespace

void handle_python_node(const Walk& w, NodeAt n) {
  switch (w.kind(n.node())) {
    case Kind::kImportStatement:
      plain_import(w, n);
      break;
    case Kind::kImportFromStatement:
      from_import(w, n);
      break;
    case Kind::kFunctionDefinition:
      definition(w, n, /*is_class=*/false);
      break;
    case Kind::kClassDefinition:
      definition(w, n, /*is_class=*/true);
      break;
    default:
      break;
  }
}

}  // namespace qv::parse_walk
