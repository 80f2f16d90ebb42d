// Imports ("mod:" and "use:" specifiers) and declarations of Rust files.
#include "base/text.h"
#include "map/parse_walk.h"

namespace qv::parse_walk {
namespace {

// The quoted value after `path =` at the start of `t`, or nothing.
std::optional<std::string> path_value(std::string_view t) {
  t = trim_ascii(t);
  if (!t.starts_with("path")) return std::nullopt;
  // After the four letters only blanks may stand before the equals sign, so `path_x = "a.rs"`
  // leaves `_x = ...` here and yields nothing.
  t = trim_ascii(t.substr(4));
  if (!t.starts_with("=")) return std::nullopt;
  t = trim_ascii(t.substr(1));
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
    return std::string(t.substr(1, t.size() - 2));
  return std::nullopt;
}

// The attributes right before an item, nearest last, each without "#[" and
// "]".
std::vector<std::string_view> attributes_of(const Walk& w, TSNode item) {
  std::vector<std::string_view> out;
  for (TSNode at = ts_node_prev_named_sibling(item);
       !ts_node_is_null(at) && std::string_view(ts_node_type(at)) == "attribute_item";
       at = ts_node_prev_named_sibling(at)) {
    std::string_view t = trim_ascii(w.node_text(at));
    // The walk runs backwards from the item, so each attribute goes in at the front to restore
    // source order. `#[path = "d.rs"]` becomes `path = "d.rs"`: two characters go at the start and
    // one at the end.
    if (t.starts_with("#[") && t.ends_with("]"))
      out.insert(out.begin(), trim_ascii(t.substr(2, t.size() - 3)));
  }
  return out;
}

// The value of a #[path = "..."] attribute among the attributes right before
// an item, or "".
std::string path_attribute(const Walk& w, TSNode item) {
  for (std::string_view t : attributes_of(w, item))
    if (auto v = path_value(t)) return *v;
  return {};
}

// The paths of #[cfg_attr(condition, path = "...")] attributes right before
// an item, in order.
std::vector<std::string> cfg_path_attributes(const Walk& w, TSNode item) {
  std::vector<std::string> out;
  for (std::string_view t : attributes_of(w, item)) {
    if (!t.starts_with("cfg_attr") || !t.ends_with(")")) continue;
    // The condition may hold commas inside parentheses: the attributes
    // are the top-level arguments after it.
    t = trim_ascii(t.substr(8));
    if (!t.starts_with("(")) continue;
    t = t.substr(1, t.size() - 2);
    std::vector<std::string_view> args;
    int depth = 0;
    bool quoted = false;
    size_t from = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
      // One step past the end acts as a comma, which closes the last argument. With `all(unix,
      // test), path = "u.rs"` the first comma is met at depth 1 and passed over and the second at
      // depth 0, so the arguments are `all(unix, test)` and ` path = "u.rs"`.
      const char c = i < t.size() ? t[i] : ',';
      if (c == '"' && (i == 0 || t[i - 1] != '\\')) quoted = !quoted;
      if (quoted) continue;
      if (c == '(' || c == '[') ++depth;
      if (c == ')' || c == ']') --depth;
      if (c != ',' || depth != 0) continue;
      args.push_back(t.substr(from, i - from));
      from = i + 1;
    }
    for (size_t k = 1; k < args.size(); ++k)
      if (auto v = path_value(args[k])) out.push_back(std::move(*v));
  }
  return out;
}

// A module's name without the raw-identifier prefix (r#type is type).
std::string_view plain_name(std::string_view name) {
  return name.starts_with("r#") ? name.substr(2) : name;
}

// mod name;  (an inline module with a body is no import). Its file is looked
// up below the folders of the inline modules around it.
void mod_item(const Walk& w, NodeAt at) {
  const TSNode n = at.node();
  if (!ts_node_is_null(w.field(n, Field::kBody))) return;
  const TSNode name = w.field(n, Field::kName);
  if (ts_node_is_null(name)) return;
  ParsedImport imp{"mod:" + std::string(w.node_text(name)), {}, line_of(n), {}, {}};
  imp.rust_path = path_attribute(w, n);
  // An unconditional path wins: the conditional ones are gathered only when there is none.
  if (imp.rust_path.empty()) imp.rust_cfg_paths = cfg_path_attributes(w, n);
  for (NodeAt up = at; up.has_parent();) {
    up = up.parent();
    if (w.kind(up.node()) != Kind::kModItem) continue;
    const TSNode outer = w.field(up.node(), Field::kName);
    if (ts_node_is_null(outer)) continue;
    std::string dir = path_attribute(w, up.node());
    // The climb goes from the inside out, so inserting in front leaves the outermost folder first:
    // `mod outer { mod inner { mod deep; } }` gives outer, inner. A path attribute on an enclosing
    // module takes the place of its name.
    imp.names.insert(imp.names.begin(),
                     dir.empty() ? std::string(plain_name(w.node_text(outer))) : dir);
  }
  w.imports->push_back(std::move(imp));
}

void use_declaration(const Walk& w, TSNode n) {
  const TSNode arg = w.field(n, Field::kArgument);
  if (ts_node_is_null(arg)) return;
  // The argument can span lines, and expand_use_tree looks for ` as ` with plain spaces, so line
  // breaks must be gone before it runs.
  const std::string collapsed = collapse_whitespace(w.node_text(arg));
  std::string_view tree = collapsed;
  while (tree.starts_with("::")) tree.remove_prefix(2);
  std::vector<std::string> paths;
  expand_use_tree("", tree, paths);
  for (auto& p : paths) {
    if (p.empty()) continue;
    w.imports->push_back(ParsedImport{"use:" + p, {}, line_of(n), {}, {}});
  }
}

void item(const Walk& w, NodeAt n, std::string_view kind, bool always_exported) {
  if (!top_level_anchor(w, n)) return;
  const TSNode name = w.field(n.node(), Field::kName);
  if (ts_node_is_null(name)) return;
  // Any visibility modifier counts, so `pub(crate)` items are exported too. A macro_rules
  // definition carries none, hence the flag.
  const bool exported = always_exported || w.has_child_of_kind(n.node(), Kind::kVisibilityModifier);
  add_symbol(w, kind, w.node_text(name), n, exported);
}

// The functions of a file-level impl block, as methods of the type.
void impl_item(const Walk& w, NodeAt n) {
  if (!top_level_anchor(w, n)) return;
  const TSNode type = w.field(n.node(), Field::kType);
  if (ts_node_is_null(type)) return;
  std::string_view type_name = w.node_text(type);
  // Generic arguments are cut, so the methods of an impl for `Cache<T>` and of one for `Cache<u8>`
  // are all listed under Cache. Without a `<` the search returns npos and the whole text is kept.
  type_name = trim_ascii(type_name.substr(0, type_name.find('<')));
  const TSNode body = w.field(n.node(), Field::kBody);
  if (ts_node_is_null(body)) return;
  for (TSNode fn : w.children(body, /*named_only=*/true)) {
    if (w.kind(fn) != Kind::kFunctionItem) continue;
    const TSNode name = w.field(fn, Field::kName);
    if (ts_node_is_null(name)) continue;
    add_method(w, type_name, w.node_text(name), fn,
               w.has_child_of_kind(fn, Kind::kVisibilityModifier));
  }
}

}  // namespace

std::string join_rust_path(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty()) return std::string(a) + "::" + std::string(b);
  return std::string(a.empty() ? b : a);
}

// Appends one path per leaf of a use tree to `out`, which it never clears, and calls itself for
// each part of a brace group with the path so far as prefix. `crate::{a::B as C, d::{e, f::*}}`
// yields crate::a::B, crate::d::e and crate::d::f.
void expand_use_tree(std::string_view prefix, std::string_view text,
                     std::vector<std::string>& out) {
  const std::string_view t = trim_ascii(text);
  const size_t brace = t.find('{');
  if (brace != std::string_view::npos) {
    std::string_view head = t.substr(0, brace);
    while (head.ends_with("::")) head.remove_suffix(2);
    head = trim_ascii(head);
    std::string_view inner = t.substr(brace + 1);
    while (!inner.empty() && trim_ascii(inner.substr(inner.size() - 1)).empty())
      inner.remove_suffix(1);
    while (inner.ends_with('}')) inner.remove_suffix(1);
    const std::string next = join_rust_path(prefix, head);
    int depth = 0;
    size_t start = 0;
    auto piece = [&](size_t end) {
      const std::string_view p = trim_ascii(inner.substr(start, end - start));
      if (!p.empty()) expand_use_tree(next, p, out);
    };
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '{') {
        ++depth;
      } else if (inner[i] == '}') {
        --depth;
      } else if (inner[i] == ',' && depth == 0) {
        piece(i);
        start = i + 1;
      }
    }
    // The last part is taken whatever the depth is. Stripping the closing braces also takes those
    // of a last nested group, so `{a, d::{e}}` leaves `a, d::{e` with depth 1 here; the recursive
    // call does not need the missing brace.
    piece(inner.size());
    return;
  }
  const size_t as = t.find(" as ");
  std::string_view p = trim_ascii(as == std::string_view::npos ? t : t.substr(0, as));
  // Both stand for the prefix itself: `std::io::{self, Write}` gives std::io for its first part.
  // With no prefix the result is an empty string, which use_declaration drops.
  if (p == "*" || p == "self") {
    out.emplace_back(prefix);
    return;
  }
  while (p.ends_with("::*")) p.remove_suffix(3);
  out.push_back(join_rust_path(prefix, p));
}

// Only file-level items and the functions of file-level impls become symbols, whereas mod and use
// declarations are recorded wherever the walk hands them in. Structs and unions are both listed as
// class, traits as interface and macros as function.
void handle_rust_node(const Walk& w, NodeAt n) {
  switch (w.kind(n.node())) {
    case Kind::kModItem:
      mod_item(w, n);
      break;
    case Kind::kUseDeclaration:
      use_declaration(w, n.node());
      break;
    case Kind::kStructItem:
    case Kind::kUnionItem:
      item(w, n, "class", false);
      break;
    case Kind::kEnumItem:
      item(w, n, "enum", false);
      break;
    case Kind::kTypeItem:
      item(w, n, "type", false);
      break;
    case Kind::kTraitItem:
      item(w, n, "interface", false);
      break;
    case Kind::kFunctionItem:
      item(w, n, "function", false);
      break;
    case Kind::kMacroDefinition:
      item(w, n, "function", true);
      break;
    case Kind::kConstItem:
    case Kind::kStaticItem:
      item(w, n, "const", false);
      break;
    case Kind::kImplItem:
      impl_item(w, n);
      break;
    default:
      break;
  }
}

}  // namespace qv::parse_walk
