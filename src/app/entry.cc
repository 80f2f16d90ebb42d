// The executable's entry: the MCP server mode, or the desktop application.
#include <csignal>
#include <string>
#include <vector>

#include "app/mode.h"
#include "app/run.h"
#include "mcp/server.h"
#include "proc/keeper.h"

int main(int argc, char** argv) {
  // A child that closes its end of a pipe must not end the application.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  qv::ModeChoice mode = qv::choose_mode(args, qv::current_directory);
  if (mode.mcp) {
    qv::run_mcp_server(mode.root);
    return 0;
  }
  // Before the first thread: what the application starts ends with it.
  qv::proc::guard_this_process();
  return qv::run(argc, argv);
}
