// What the page may ask of the host besides the core's own commands.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Host and plugin operations granted to the embedded page of window `main`.
bool host_operation_granted(std::string_view name);

std::string not_allowed_by_acl(std::string_view name);

// The opener's URL scope: mailto:, tel:, http:// and https:// only.
bool url_in_opener_scope(std::string_view url);

}  // namespace qv
