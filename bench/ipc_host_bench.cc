// The real host and page with one extra command that streams a given number
// of bytes on a channel, for measuring call round trips and channel
// throughput in the web view. Started by bench/ipc.sh through WebKitWebDriver.
#include <string>

#include "app/lib.h"
#include "host/assets.h"
#include "host/host.h"

int main(int argc, char** argv) {
  qv::AppState state;
  qv::CommandTable table = qv::build_command_table(state);
  table.add("bench_stream", qv::RunMode::kTask, [](qv::Args& a) -> qv::Result<qv::json> {
    uint64_t total = a.u64("bytes");
    uint64_t chunk = a.u64("chunk");
    auto channel = a.channel("onEvent");
    QV_ARGS_OK(a);
    // Terminal output is the heaviest stream: data messages of printable text.
    std::string piece(chunk ? chunk : 16384, 'x');
    for (uint64_t sent = 0; sent < total; sent += piece.size()) channel->send_data(piece);
    return nullptr;
  });
  qv::Dispatcher dispatcher(std::move(table), qv::Runtime::global());
  qv::HostOptions options;
  options.automation = true;
  return qv::run_host(argc, argv, dispatcher, qv::builtin_assets(), options);
}
