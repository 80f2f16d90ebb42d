#include "base/json.h"

namespace qv {

Result<json> parse_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // The reader says "[json.exception.parse_error.N] parse error at line L,
    // column C: description"; the user gets "description at line L column C".
    std::string_view what = e.what();
    size_t at = what.find(" at line ");
    size_t colon = what.find(": ", at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || colon == std::string_view::npos)
      return Err(std::string(what));
    std::string_view place = what.substr(at + 9, colon - at - 9);  // "L, column C"
    size_t comma = place.find(", column ");
    if (comma == std::string_view::npos) return Err(std::string(what));
    return Err(std::string(what.substr(colon + 2)) + " at line " +
               std::string(place.substr(0, comma)) + " column " +
               std::string(place.substr(comma + 9)));
  }
}

}  // namespace qv
