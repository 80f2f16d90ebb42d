// The executable's choice between the desktop application and the MCP server.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ModeChoice {
  bool mcp = false;
  std::string root;  // the MCP server's project folder, as given
};

// args[0] is the program path. `mcp` exactly as args[1] selects the server;
// its root follows the first "--root" anywhere in the list, else the current
// directory (from `current_dir`), else ".".
ModeChoice choose_mode(const std::vector<std::string>& args,
                       const std::function<std::optional<std::string>()>& current_dir);

std::optional<std::string> current_directory();

}  // namespace qv
