// The per-file parse of the project map: source text in, ParsedFile out.
#pragma once

#include <string_view>

#include "map/model.h"

namespace qv {

// Parses the whole text of one source file (UTF-8) as `language` and returns
// its imports, declarations, FIXME/HACK/XXX lines, TODO count, line count,
// token estimate and syntax-error flag. Never fails: when the grammar cannot
// be used or no tree comes back, the result holds the line-scan figures only.
//
// Safe to call from many threads at once: each thread keeps one tree-sitter
// parser per language for its whole life, and nothing else is shared.
ParsedFile parse_source_file(std::string_view text, SourceLanguage language);

}  // namespace qv
