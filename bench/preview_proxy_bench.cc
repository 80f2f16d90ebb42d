// Runs the preview proxy in front of a dev server for an outside load
// generator: starts it for the address given, prints the preview address on
// one line and serves until standard input ends. bench/preview_proxy.sh
// drives it with wrk beside the dev server itself.
#include <iostream>
#include <string>

#include "preview/state.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: preview_proxy_bench http://HOST:PORT\n";
    return 2;
  }
  qv::PreviewState state;
  qv::Result<qv::json> started = state.start(argv[1]);
  if (!started.ok()) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  std::cout << (*started)["url"].get<std::string>() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  state.stop();
  return 0;
}
