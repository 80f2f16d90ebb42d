// The map's languages in one table: each one's name in the map, the file
// extensions that select it, its tree-sitter grammar, the handler of its
// syntax nodes and the resolver of its imports. Adding a
// language means one row here, one grammar and one parse file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "map/model.h"
#include "map/resolve.h"

struct TSLanguage;

namespace qv {

namespace parse_walk {
struct Walk;
struct NodeAt;
}  // namespace parse_walk

using ImportResolver = ImportOutcome (*)(const ResolveContext& ctx, std::string_view importer,
                                         const ParsedImport& imp);

// Which syntax nodes deep in a file the handler of a language can read
// anything from: below `from_depth` (the file root at depth 0) only nodes
// whose text holds one of `words` as a word of its own (not inside a longer
// ASCII name), so a subtree holding none of them is not walked. A
// `from_depth` of 0 walks every node.
struct DeepNodes {
  uint32_t from_depth;
  std::array<std::string_view, 3> words;  // "" ends the list
};

struct LanguageInfo {
  SourceLanguage language;
  const char* name;                            // the node's "lang": TSX files count as TypeScript
  std::array<std::string_view, 4> extensions;  // lower case, without the dot; "" ends the list
  const TSLanguage* (*grammar)();
  // Reads one syntax node into the file's imports and symbols.
  void (*handle_node)(const parse_walk::Walk& w, parse_walk::NodeAt n);
  DeepNodes deep;
  ImportResolver resolve;
};

// The row of a language.
const LanguageInfo& language_info(SourceLanguage language);

// The map language of a file id by the text after its last "." (the whole id
// when it holds none), compared without regard to ASCII case.
std::optional<SourceLanguage> language_for_path(std::string_view id);

// The map's language name of a file: TSX files count as TypeScript.
const char* language_name(SourceLanguage language);

}  // namespace qv
