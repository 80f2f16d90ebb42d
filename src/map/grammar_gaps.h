// The grammars of the map reject some constructs that their languages accept
// (newer syntax, reserved words used as names, forms only an older edition
// allows). When a parse finds errors, the text around them is rewritten into
// forms the grammar knows and parsed again; only errors that no rewrite
// clears make a file broken. Every rewrite keeps the text's length and its
// line breaks, so offsets and lines stay those of the file.
// Internal to src/map.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <string_view>

#include "map/model.h"

namespace qv {

struct SyntaxFinding {
  bool broken = false;
  uint64_t line = 0;  // 1-based line of the first error that stayed; 0 when none did
};

// `tree` is the parse of `text` as `language` and holds errors. The tree is
// left as it was.
SyntaxFinding recheck_syntax_errors(std::string_view text, SourceLanguage language,
                                    const TSTree* tree);

}  // namespace qv
