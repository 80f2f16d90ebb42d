// Text helpers for git's output and the page's input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::git {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);

// Without Unicode white space at either end (UTF-8 input).
std::string trim_unicode(std::string_view text);

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> split_nonempty(std::string_view text, char sep);

}  // namespace qv::git
