// Desktop start-up: managed state, the command table, then the host's loop.
#include <pthread.h>

#include <cstring>
#include <string_view>

#include "app/assets.h"
#include "app/lib.h"
#include "host/host.h"
#include "mcp/exe_copy.h"

namespace qv {

int run(int argc, char** argv) {
  StateRegistry states;
  create_managed_state(states);
  Dispatcher dispatcher(build_command_table(), states, Runtime::global());

  HostOptions options;
  // The agents' copy of the executable is refreshed on a thread of its own;
  // nothing waits for it.
  options.on_setup = start_mcp_exe_refresh;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  return run_host(argc, argv, dispatcher, builtin_assets(), options);
}

}  // namespace qv
