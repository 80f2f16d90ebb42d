// Just enough Unicode for reading what outside programs print: decoding
// with replacement, and Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// UTF-8 bytes to code points; every invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
// UTF-16 little-endian bytes to code points; a last odd byte is dropped and
// an unpaired surrogate becomes U+FFFD.
std::u32string decode_utf16le(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);

// The White_Space property.
bool is_unicode_space(char32_t c);
// UTF-8 text without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);

}  // namespace qv
