/*
 * Turns a tool's JSON arguments into plain values in two layers. The typed readers look a key up
 * and answer nothing when it is missing or of another type; the functions named for a tool's
 * argument put the default and the bounds on top.
 */
#include "mcp/arguments.h"

#include <algorithm>

namespace qv {

namespace {

// The pointer leads into `args`, so it holds only while that value lives unchanged; the readers
// below copy out of it.
const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> text_arg(const json& args, const char* key) {
  const json* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<uint64_t> integer_arg(const json& args, const char* key) {
  const json* v = member(args, key);
  // The reader keeps non-negative integers as unsigned; negative ones (-0
  // included), fractions, exponents and numbers beyond 64 bits take the
  // other number types.
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<uint64_t>();
}

std::optional<bool> bool_arg(const json& args, const char* key) {
  const json* v = member(args, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::string path_arg(const json& args) { return text_arg(args, "path").value_or(""); }

std::string search_query(const json& args) { return text_arg(args, "query").value_or(""); }

uint64_t search_limit(const json& args) {
  return std::clamp<uint64_t>(integer_arg(args, "limit").value_or(25), 1, 80);
}

std::string symbol_name(const json& args) { return text_arg(args, "name").value_or(""); }

uint64_t read_lines_start(const json& args) {
  return std::max<uint64_t>(integer_arg(args, "start").value_or(1), 1);
}

// Not compared with the start: `{"start":300}` gives 300 and 200, an end before its start.
uint64_t read_lines_end(const json& args) { return integer_arg(args, "end").value_or(200); }

bool check_tests(const json& args) { return bool_arg(args, "tests").value_or(false); }

}  // namespace qv
