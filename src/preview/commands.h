#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace qv {

class CommandTable;
class PreviewState;

// preview_start runs the proxy on `executor`; preview_stop is answered at
// once inside the dispatcher's call.
void add_preview_commands(CommandTable& table, PreviewState& state,
                          boost::asio::any_io_executor executor);

}  // namespace qv
