// Imports and declarations of Python files.
#include "base/text.h"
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

bool names_import_error(std::string_view types) {
  for (std::string_view name : {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"})
    if (has_word(types, name)) return true;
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
      caught = names_import_error(w.node_text(ts_tree_cursor_current_node(&c)));
    } while (!caught && ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
  return bare || caught;
}

// Whether a with statement expects its body to raise an ImportError: a test's
// `self.assertRaises(ImportError)`, `assertRaisesRegex` or `pytest.raises`.
bool expects_import_error(const Walk& w, TSNode with) {
  for (TSNode clause : w.children(with, /*named_only=*/true)) {
    if (std::string_view(ts_node_type(clause)) != "with_clause") continue;
    for (TSNode item : w.children(clause, /*named_only=*/true)) {
      const TSNode value = ts_node_child_by_field_name(item, "value", 5);
      if (ts_node_is_null(value) || std::string_view(ts_node_type(value)) != "call") continue;
      const TSNode function = ts_node_child_by_field_name(value, "function", 8);
      const TSNode arguments = ts_node_child_by_field_name(value, "arguments", 9);
      if (ts_node_is_null(function) || ts_node_is_null(arguments)) continue;
      const std::string_view name = w.node_text(function);
      const std::string_view last = name.substr(name.rfind('.') + 1);
      if (last != "assertRaises" && last != "assertRaisesRegex" && last != "raises") continue;
      const std::vector<TSNode> args = w.children(arguments, /*named_only=*/true);
      if (!args.empty() && names_import_error(w.node_text(args[0]))) return true;
    }
  }
  return false;
}

// Whether the import statement runs in the body of a try whose handlers
// catch its ImportError, or of a with statement that expects one (an import
// in a function defined there runs later, outside them).
bool guarded_import(const Walk& w, NodeAt n) {
  for (NodeAt at = n; at.has_parent(); at = at.parent()) {
    const NodeAt up = at.parent();
    const std::string_view type = ts_node_type(up.node());
    if (type == "function_definition" || type == "lambda") return false;
    if (type == "with_statement") {
      const TSNode body = ts_node_child_by_field_name(up.node(), "body", 4);
      if (!ts_node_is_null(body) && ts_node_eq(body, at.node()) &&
          expects_import_error(w, up.node()))
        return true;
      continue;
    }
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

// What a platform test of a condition gives where the map runs: the values
// of sys.platform, os.name and platform.system() on Linux, which is what a
// type checker assumes here too.
enum class Truth { kFalse, kTrue, kUnknown };

Truth negate(Truth t) {
  if (t == Truth::kUnknown) return t;
  return t == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

// The value of a plain string literal ('x' or "x", no prefix or escape).
std::optional<std::string_view> string_value(const Walk& w, TSNode n) {
  if (std::string_view(ts_node_type(n)) != "string") return std::nullopt;
  const std::string_view text = w.node_text(n);
  if (text.size() < 2 || (text[0] != '"' && text[0] != '\'') || text.back() != text[0] ||
      text.find('\\') != std::string_view::npos)
    return std::nullopt;
  return text.substr(1, text.size() - 2);
}

// The running platform's value of `sys.platform`, `os.name` or
// `platform.system()`, or nothing for any other expression.
std::optional<std::string_view> platform_value(const Walk& w, TSNode n) {
  const std::string_view text = w.node_text(n);
  if (text == "sys.platform") return "linux";
  if (text == "os.name") return "posix";
  if (text == "platform.system()") return "Linux";
  return std::nullopt;
}

Truth platform_truth(const Walk& w, TSNode n);

// `value == "x"`, `!=`, `in ("x", "y")`, `not in`, either side first.
Truth platform_comparison(const Walk& w, TSNode n) {
  const std::vector<TSNode> all = w.children(n, /*named_only=*/false);
  if (all.size() != 3) return Truth::kUnknown;
  std::string_view op = w.node_text(all[1]);
  std::optional<std::string_view> value = platform_value(w, all[0]);
  TSNode other = all[2];
  if (!value && (op == "==" || op == "!=")) {
    value = platform_value(w, all[2]);
    other = all[0];
  }
  if (!value) return Truth::kUnknown;
  if (op == "==" || op == "!=") {
    auto literal = string_value(w, other);
    if (!literal) return Truth::kUnknown;
    return (*literal == *value) == (op == "==") ? Truth::kTrue : Truth::kFalse;
  }
  if (op != "in" && op != "not in") return Truth::kUnknown;
  const std::string_view kind = ts_node_type(other);
  if (kind != "tuple" && kind != "list" && kind != "set") return Truth::kUnknown;
  bool found = false;
  for (TSNode item : w.children(other, /*named_only=*/true)) {
    auto literal = string_value(w, item);
    if (!literal) return Truth::kUnknown;
    found = found || *literal == *value;
  }
  return found == (op == "in") ? Truth::kTrue : Truth::kFalse;
}

// `sys.platform.startswith("x")` or with a tuple of prefixes.
Truth platform_prefix(const Walk& w, TSNode n) {
  const TSNode function = ts_node_child_by_field_name(n, "function", 8);
  const TSNode arguments = ts_node_child_by_field_name(n, "arguments", 9);
  if (ts_node_is_null(function) || ts_node_is_null(arguments) ||
      std::string_view(ts_node_type(function)) != "attribute")
    return Truth::kUnknown;
  const TSNode object = ts_node_child_by_field_name(function, "object", 6);
  const TSNode method = ts_node_child_by_field_name(function, "attribute", 9);
  if (ts_node_is_null(object) || ts_node_is_null(method) || w.node_text(method) != "startswith")
    return Truth::kUnknown;
  const auto value = platform_value(w, object);
  const std::vector<TSNode> args = w.children(arguments, /*named_only=*/true);
  if (!value || args.size() != 1) return Truth::kUnknown;
  std::vector<TSNode> prefixes = {args[0]};
  if (std::string_view(ts_node_type(args[0])) == "tuple")
    prefixes = w.children(args[0], /*named_only=*/true);
  bool found = false;
  for (TSNode prefix : prefixes) {
    auto literal = string_value(w, prefix);
    if (!literal) return Truth::kUnknown;
    found = found || value->starts_with(*literal);
  }
  return found ? Truth::kTrue : Truth::kFalse;
}

Truth platform_truth(const Walk& w, TSNode n) {
  const std::string_view type = ts_node_type(n);
  if (type == "parenthesized_expression") {
    const std::vector<TSNode> inner = w.children(n, /*named_only=*/true);
    return inner.size() == 1 ? platform_truth(w, inner[0]) : Truth::kUnknown;
  }
  if (type == "not_operator") {
    const TSNode argument = ts_node_child_by_field_name(n, "argument", 8);
    return ts_node_is_null(argument) ? Truth::kUnknown : negate(platform_truth(w, argument));
  }
  if (type == "boolean_operator") {
    const TSNode left = ts_node_child_by_field_name(n, "left", 4);
    const TSNode right = ts_node_child_by_field_name(n, "right", 5);
    const TSNode op = ts_node_child_by_field_name(n, "operator", 8);
    if (ts_node_is_null(left) || ts_node_is_null(right) || ts_node_is_null(op))
      return Truth::kUnknown;
    const Truth a = platform_truth(w, left), b = platform_truth(w, right);
    if (w.node_text(op) == "and") {
      if (a == Truth::kFalse || b == Truth::kFalse) return Truth::kFalse;
      return a == Truth::kTrue && b == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
    }
    if (a == Truth::kTrue || b == Truth::kTrue) return Truth::kTrue;
    return a == Truth::kFalse && b == Truth::kFalse ? Truth::kFalse : Truth::kUnknown;
  }
  if (type == "comparison_operator") return platform_comparison(w, n);
  if (type == "call") return platform_prefix(w, n);
  return Truth::kUnknown;
}

// The platform test of an if statement or elif clause.
Truth test_of(const Walk& w, TSNode branch) {
  const TSNode condition = ts_node_child_by_field_name(branch, "condition", 9);
  return ts_node_is_null(condition) ? Truth::kUnknown : platform_truth(w, condition);
}

// Whether the import statement lies in a branch that a test of the platform
// leaves out where the map runs (`if sys.platform == "darwin":`, or an
// `else` after a test that holds here): the code was written for a module
// this platform has no need of. A function defined there is left out too.
bool other_platform_import(const Walk& w, NodeAt n) {
  for (NodeAt at = n; at.has_parent(); at = at.parent()) {
    const NodeAt up = at.parent();
    const std::string_view type = ts_node_type(up.node());
    if (type == "if_statement") {
      const TSNode consequence = ts_node_child_by_field_name(up.node(), "consequence", 11);
      if (!ts_node_is_null(consequence) && ts_node_eq(consequence, at.node()) &&
          test_of(w, up.node()) == Truth::kFalse)
        return true;
      continue;
    }
    if ((type != "elif_clause" && type != "else_clause") || !up.has_parent()) continue;
    const TSNode statement = up.parent().node();
    if (std::string_view(ts_node_type(statement)) != "if_statement") continue;
    if (type == "elif_clause" && test_of(w, up.node()) == Truth::kFalse) return true;
    // A test before this branch that holds here takes the chain.
    if (test_of(w, statement) == Truth::kTrue) return true;
    for (TSNode branch : w.children(statement, /*named_only=*/true)) {
      if (ts_node_eq(branch, up.node())) break;
      if (std::string_view(ts_node_type(branch)) == "elif_clause" &&
          test_of(w, branch) == Truth::kTrue)
        return true;
    }
  }
  return false;
}

// Whether the code was written for the import's module to be missing
// (see ParsedImport::optional).
bool optional_import(const Walk& w, NodeAt n) {
  return guarded_import(w, n) || other_platform_import(w, n);
}

// import a.b as c, d
void plain_import(const Walk& w, NodeAt at) {
  const TSNode n = at.node();
  const bool optional = optional_import(w, at);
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
  imp.optional = optional_import(w, at);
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

// The function a statement of a module or class body defines: the
// statement itself, or the definition under its decorators; else null.
TSNode defined_function(const Walk& w, TSNode statement) {
  if (w.kind(statement) == Kind::kFunctionDefinition) return statement;
  if (w.kind(statement) != Kind::kDecoratedDefinition) return TSNode{};
  for (TSNode c : w.children(statement, /*named_only=*/true))
    if (w.kind(c) == Kind::kFunctionDefinition) return c;
  return TSNode{};
}

// Whether a statement is a definition decorated with typing's `overload`,
// under whatever name the module imported it.
bool is_overload(const Walk& w, TSNode statement) {
  if (w.kind(statement) != Kind::kDecoratedDefinition) return false;
  for (TSNode c : w.children(statement, /*named_only=*/true)) {
    if (std::string_view(ts_node_type(c)) != "decorator") continue;
    std::string_view t = trim_ascii(w.node_text(c));
    if (t.starts_with('@')) t = trim_ascii(t.substr(1));
    if (t.substr(t.rfind('.') + 1) == "overload") return true;
  }
  return false;
}

bool defines(const Walk& w, TSNode statement, std::string_view name) {
  if (ts_node_is_null(statement)) return false;
  const TSNode fn = defined_function(w, statement);
  if (ts_node_is_null(fn)) return false;
  const TSNode fn_name = w.field(fn, Field::kName);
  return !ts_node_is_null(fn_name) && w.node_text(fn_name) == name;
}

// Overloads and the definition after them are one symbol, which begins
// with the first overload: the statement it begins with, or none for an
// overload that a later definition of the name carries.
std::optional<TSNode> overload_start(const Walk& w, TSNode statement, std::string_view name) {
  if (is_overload(w, statement) &&
      defines(w, statement_beside(statement, ts_node_next_named_sibling), name))
    return std::nullopt;
  TSNode first = statement;
  for (TSNode before = statement_beside(first, ts_node_prev_named_sibling);
       defines(w, before, name) && is_overload(w, before);
       before = statement_beside(before, ts_node_prev_named_sibling))
    first = before;
  return first;
}

void definition(const Walk& w, NodeAt n, bool is_class) {
  const TSNode name_node = w.field(n.node(), Field::kName);
  if (ts_node_is_null(name_node)) return;
  const std::string_view name = w.node_text(name_node);
  const bool exported = name.empty() || name[0] != '_';
  if (const auto anchor = top_level_anchor(w, n)) {
    if (is_class) {
      add_symbol(w, "class", name, n, exported);
      return;
    }
    const auto start = overload_start(w, anchor->node(), name);
    if (!start) return;
    add_symbol(w, "function", name, n, exported);
    if (ts_node_eq(*start, anchor->node())) return;
    MapSymbol& s = w.symbols->back();
    s.line = line_of(*start);
    s.sig = symbol_signature(w, defined_function(w, *start));
    return;
  }
  if (is_class || !n.has_parent()) return;
  // A method: def inside the block of a module-level class, decorated or not.
  NodeAt up = n.parent();
  const TSNode statement = w.kind(up.node()) == Kind::kDecoratedDefinition ? up.node() : n.node();
  if (w.kind(up.node()) == Kind::kDecoratedDefinition) {
    if (!up.has_parent()) return;
    up = up.parent();
  }
  if (w.kind(up.node()) != Kind::kBlock || !up.has_parent()) return;
  const NodeAt cls = up.parent();
  if (w.kind(cls.node()) != Kind::kClassDefinition || !top_level_anchor(w, cls)) return;
  const TSNode class_name = w.field(cls.node(), Field::kName);
  if (ts_node_is_null(class_name)) return;
  const auto start = overload_start(w, statement, name);
  if (!start) return;
  add_method(w, w.node_text(class_name), name, n.node(), false);
  if (ts_node_eq(*start, statement)) return;
  // Listed from the first overload's def line, as a method is from its own.
  const TSNode first = defined_function(w, *start);
  MapSymbol& s = w.symbols->back();
  s.line = line_of(first);
  s.sig = symbol_signature(w, first);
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
