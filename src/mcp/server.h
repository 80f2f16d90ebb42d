// The MCP server mode: JSON-RPC over standard input and output.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace qv {

// Serves until the input ends or a line cannot be read.
void run_mcp_server(const std::string& root, std::istream& in, std::ostream& out);

}  // namespace qv
