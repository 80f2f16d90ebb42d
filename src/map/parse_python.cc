// Imports and declarations of Python files.
#include "map/parse_walk.h"

namespace qv::parse_walk {
namespace {

// import a.b as c, d
void plain_import(const Walk& w, TSNode n) {
  for (TSNode child : w.children(n, /*named_only=*/true)) {
    TSNode taken = child;
    const Kind k = w.kind(child);
    if (k == Kind::kAliasedImport) {
      taken = w.field(child, Field::kName);
      if (ts_node_is_null(taken)) continue;
    } else if (k != Kind::kDottedName) {
      continue;
    }
    w.imports->push_back(ParsedImport{std::string(w.node_text(taken)), {}, line_of(n), {}, {}});
  }
}

// from ..pkg import a as b, c
void from_import(const Walk& w, TSNode n) {
  const TSNode module = w.field(n, Field::kModuleName);
  if (ts_node_is_null(module)) return;
  ParsedImport imp{std::string(w.node_text(module)), {}, line_of(n), {}, {}};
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
      plain_import(w, n.node());
      break;
    case Kind::kImportFromStatement:
      from_import(w, n.node());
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
