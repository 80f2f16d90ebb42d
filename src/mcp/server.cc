#include "mcp/server.h"

namespace qv {

void run_mcp_server(const std::string& root, std::istream& in, std::ostream& out) {
  // The protocol's tools are answered by the agent integration; until it
  // lands the server consumes its input and ends cleanly when it closes.
  (void)root;
  (void)out;
  std::string line;
  while (std::getline(in, line)) {
  }
}

}  // namespace qv
