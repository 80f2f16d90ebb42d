/*
 * Builds the tool list as JSON in which every entry has the same shape. tool() assembles one entry
 * from a name, a description, its argument schemas and the names of its required arguments, and
 * path_property() supplies the schema shared by the tools that take a file path.
 * tool_definitions() pushes the entries one by one, so the order of the pushes is the order of the
 * answer. Nothing is cached: each call builds a new array.
 */
#include "mcp/catalogue.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace qv {

namespace {

// Kept in one place so that the path argument reads the same in all six tools that take one.
json path_property() {
  return {{"type", "string"},
          {"description", "File path relative to the project (a unique file name also works)"}};
}

// Each property pairs an argument name with its schema. A name in `required` is not checked
// against `properties`, so the two lists must be kept in step by hand.
json tool(const char* name, const char* description,
          std::initializer_list<std::pair<const char*, json>> properties,
          std::initializer_list<const char*> required) {
  // Starts as an object so that a tool without arguments gets "properties": {} and not null.
  json props = json::object();
  for (const auto& [key, schema] : properties) props[key] = schema;
  json schema = {{"type", "object"}, {"properties", std::move(props)}};
  // When no argument is mandatory the "required" key is left out altogether, as for overview,
  // problems, changes and check.
  if (required.size() > 0) {
    json names = json::array();
    for (const char* r : required) names.push_back(r);
    schema["required"] = std::move(names);
  }
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

}  // namespace

json tool_definitions() {
  const json string_type = {{"type", "string"}};
  const json integer_type = {{"type", "integer"}};
  json tools = json::array();
  tools.push_back(tool("overview",
                       "Project map in a few hundred tokens: modules, entry points, "
                       "most-depended-on files, packages and health. Call this first instead of "
                       "listing directories or reading READMEs.",
                       {}, {}));
  // The limit of 1 to 80 is written into the schema, but limit is not in the required list, so a
  // client may leave it out.
  tools.push_back(tool(
      "search",
      "Find functions, classes, components or files by name. Returns path:line "
      "and signature, not file contents.",
      {{"query", string_type}, {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 80}}}},
      {"query"}));
  tools.push_back(tool("outline",
                       "A file's API without its body: every function/class/method with line "
                       "range and signature, its imports, who uses it, and known problems. Much "
                       "cheaper than reading the file.",
                       {{"path", path_property()}}, {"path"}));
  tools.push_back(tool("read_symbol",
                       "Source of one function, class or method (e.g. `createSession` or "
                       "`SessionStore.get`) with line numbers, including its doc comment. Use "
                       "instead of reading the whole file.",
                       {{"path", path_property()}, {"name", string_type}}, {"path", "name"}));
  // The 400-line maximum appears only in the description; the schema accepts any integers for
  // start and end.
  tools.push_back(tool("read_lines",
                       "A specific line range of a file (max 400 lines), with line numbers.",
                       {{"path", path_property()}, {"start", integer_type}, {"end", integer_type}},
                       {"path", "start", "end"}));
  tools.push_back(tool("problems",
                       "Everything currently broken or at risk: missing imports, type errors, "
                       "failing tests and runtime errors seen in terminals, with file and line.",
                       {}, {}));
  tools.push_back(tool("impact",
                       "What depends on a file (direct and indirect) and which tests cover it. "
                       "Use before changing shared code.",
                       {{"path", path_property()}}, {"path"}));
  tools.push_back(tool("context",
                       "Everything needed to work on one file: its outline plus a one-line API "
                       "summary of each neighbour it imports or is used by.",
                       {{"path", path_property()}}, {"path"}));
  tools.push_back(tool("changes",
                       "Uncommitted work: changed files with +/\u2212 counts and the functions or "
                       "classes each change touches. Pass `path` for that file's diff hunks. Use "
                       "instead of git status / git diff.",
                       {{"path", path_property()}}, {}));
  // The one argument is optional, and leaving it out means the type checks run without the tests.
  tools.push_back(tool(
      "check",
      "Run the project's type checkers (tsc, cargo check) and optionally tests, returning "
      "only errors and warnings with file:line. Use instead of running tsc/cargo/pytest in "
      "a shell. Results also feed `problems` and `outline`.",
      {{"tests", {{"type", "boolean"}, {"description", "Also run the test suite (slower)"}}}}, {}));
  return tools;
}

}  // namespace qv
