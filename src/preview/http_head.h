// HTTP/1.1 message heads as the preview proxy handles them: read as text
// (UTF-8 with every ill-formed sequence replaced by U+FFFD), asked for
// header values and written out again with some lines dropped and others
// added. Names compare ignoring
// ASCII case; everything else is kept byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace qv {

// Heads are read in pieces of this size and given up on once this many bytes
// arrived without the empty line that ends them.
inline constexpr size_t kHeadReadSize = 8192;
inline constexpr size_t kHeadLimit = 65536;

// The value of the first header line named `name`, trimmed.
std::optional<std::string> header_value(std::string_view head, std::string_view name);

// Every value of lines named `name`, in order.
std::vector<std::string> header_values(std::string_view head, std::string_view name);

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// The head with every line whose name is in `drop` left out, then the lines
// of `add`, each line ending in CR LF and the whole in an empty line.
std::string rebuild_head(std::string_view head, const std::vector<std::string>& drop,
                         const HeaderLines& add);

// The n-th (from 0) white-space separated token of the start line, or empty.
std::string_view start_token(std::string_view head, size_t n);

// The second token of the start line ("/" when there is none).
std::string request_target(std::string_view head);

// Digits with an optional leading "+", within 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view text);
std::optional<uint64_t> parse_hex(std::string_view text);

bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace qv
