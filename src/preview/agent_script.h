#pragma once

#include <string_view>

namespace qv {

// The page script the proxy serves and adds to every HTML page it passes.
std::string_view agent_script();

}  // namespace qv
