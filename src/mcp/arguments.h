// How every tool reads its arguments: leniently. A value of the wrong type
// counts as absent and the tool's default applies; the input schemas of the
// catalogue are advice to the client, never enforced here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace qv {

// The value when `args` is an object holding `key` as a JSON string.
std::optional<std::string> text_arg(const json& args, const char* key);

// The value when it is written as a non-negative integer within the unsigned
// 64-bit range; negative numbers, fractions and exponents count as absent.
std::optional<uint64_t> integer_arg(const json& args, const char* key);

// The value when it is `true` or `false`.
std::optional<bool> bool_arg(const json& args, const char* key);

// The arguments of the tools, with their defaults and limits.
std::string path_arg(const json& args);       // "" when absent
std::string search_query(const json& args);   // "" when absent
uint64_t search_limit(const json& args);      // 25 when absent, kept within 1..80
std::string symbol_name(const json& args);    // "" when absent
uint64_t read_lines_start(const json& args);  // 1 when absent, 0 counts as 1
uint64_t read_lines_end(const json& args);    // 200 when absent, 0 kept
bool check_tests(const json& args);           // only the JSON value true runs the tests

}  // namespace qv
