/*
 * Answers the host's permission questions by exact, case-sensitive text comparison: an operation
 * name must equal an entry of a fixed list, and a URL must begin with one of four prefixes.
 */
#include "host/acl.h"

#include <array>

namespace qv {

bool host_operation_granted(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kGranted = {
      "plugin:app|version",
      "plugin:app|name",
      "plugin:dialog|open",
      "plugin:opener|open_url",
      "plugin:clipboard-manager|read_text",
      "plugin:clipboard-manager|write_text",
      "plugin:window|minimize",
      "plugin:window|toggle_maximize",
      "plugin:window|close",
      "plugin:window|start_dragging",
  };
  for (auto g : kGranted)
    if (g == name) return true;
  return false;
}

std::string not_allowed_by_acl(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool url_in_opener_scope(std::string_view url) {
  // substr clamps to the URL's length, so a URL shorter than the prefix, even an empty one,
  // compares unequal.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace qv
