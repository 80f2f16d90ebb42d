// UTF-8 checks and lossy decoding shared by everything that turns outside
// bytes (file contents, file names) into text.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// True when every byte of `s` belongs to a well-formed UTF-8 sequence
// (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Length of the well-formed sequence that starts at s[i], or 0 when the
// bytes there are ill-formed.
size_t utf8_sequence_length(std::string_view s, size_t i);

// `s` with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the usual lossy decoding).
std::string utf8_lossy(std::string_view s);

// Appends utf8_lossy(s) to `out` without an intermediate string.
void append_utf8_lossy(std::string& out, std::string_view s);

}  // namespace qv
