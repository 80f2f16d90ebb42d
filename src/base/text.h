// The one set of white space and splitting helpers for text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// ASCII white space: space, tab, line feed, carriage return, form feed and
// vertical tab.
bool is_ascii_space(char c);

// ASCII letters made lower case; every other byte kept.
std::string ascii_lower(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);

// UTF-8 text without Unicode white space at either end; the bytes between
// are kept as they are.
std::string trim_unicode(std::string_view text);

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> split_nonempty(std::string_view text, char sep);

// The token estimate of a text of `bytes` bytes: a quarter, rounded up.
uint64_t token_figure(uint64_t bytes);

// The lines of a text: each ends at a line feed, a carriage return just
// before it is dropped, a last line without a line feed counts and a final
// line feed starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// The whole of `text` as an unsigned decimal number; nothing when it is
// empty, holds anything else, or does not fit.
std::optional<uint32_t> parse_u32(std::string_view text);
std::optional<uint64_t> parse_u64(std::string_view text);

}  // namespace qv
