// Desktop start-up: managed state, the command table, then the host's loop.
#include <pthread.h>

#include <cstring>
#include <string_view>

#include "app/assets.h"
#include "app/lib.h"
#include "host/host.h"

namespace qv {

int run(int argc, char** argv) {
  StateRegistry states;
  create_managed_state(states);
  Dispatcher dispatcher(build_command_table(), states, Runtime::global());

  HostOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  return run_host(argc, argv, dispatcher, builtin_assets(), options);
}

}  // namespace qv
