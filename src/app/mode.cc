/*
 * Reads the argument list into a ModeChoice, with current_directory matching the callback
 * choose_mode takes for its fallback root.
 */
#include "app/mode.h"

#include <unistd.h>

namespace qv {

ModeChoice choose_mode(const std::vector<std::string>& args,
                       const std::function<std::optional<std::string>()>& current_dir) {
  ModeChoice choice;
  if (args.size() < 2 || args[1] != "mcp") return choice;
  choice.mcp = true;
  for (size_t i = 0; i < args.size(); ++i) {
    // A "--root" in last place has no value, so {"q", "mcp", "--root"} falls back to the current
    // directory.
    if (args[i] != "--root") continue;
    if (i + 1 < args.size()) {
      choice.root = args[i + 1];
      return choice;
    }
    break;
  }
  choice.root = current_dir().value_or(".");
  return choice;
}

std::optional<std::string> current_directory() {
  std::string buf(4096, '\0');
  if (!::getcwd(buf.data(), buf.size())) return std::nullopt;
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace qv
