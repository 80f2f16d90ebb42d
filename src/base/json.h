#pragma once

#include <nlohmann/json.hpp>

namespace qv {
// Objects keep their keys in insertion order: every record the page reads is
// written in the documented key order.
using json = nlohmann::ordered_json;
}  // namespace qv

#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {
// Parses one JSON value. A fault is answered with the reader's description
// followed by " at line {} column {}" (lines and columns counted from 1).
Result<json> parse_json(std::string_view text);

// How serde-style readers describe an unexpected JSON value ("integer `5`").
std::string describe_json(const json& v);

// Compact JSON text. Invalid UTF-8 in a string (file names, terminal bytes)
// becomes U+FFFD rather than throwing: an answer is never lost to one bad byte.
inline std::string to_text(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
// Two-space indented JSON for files people read.
inline std::string to_pretty_text(const json& j) {
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

// Appends `s` escaped for the inside of a JSON string: only the standard
// escapes (\" \\ \b \t \n \f \r, \u00xx for other control characters); the
// slash and all other bytes are copied as they are. For text that is valid
// UTF-8 already.
void append_json_escaped(std::string& out, std::string_view s);

// Appends `s` as a JSON string literal with the escapes above, ill-formed
// UTF-8 written as U+FFFD so that the output is always valid JSON.
void append_json_string(std::string& out, std::string_view s);

}  // namespace qv
