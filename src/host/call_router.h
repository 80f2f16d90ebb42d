// The page's calls, apart from any window: reads each call's text, admits it
// (the host's own operations only when granted) and routes it to a host
// operation or to the dispatcher. Every call is answered exactly once, also
// one whose text cannot be read.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "base/result.h"
#include "framework/dispatch.h"

namespace qv {

// Deeper calls are refused: no command takes arguments nested half as deep,
// and a bounded depth keeps every later walk over the value cheap.
inline constexpr size_t kMaxCallDepth = 256;

inline constexpr std::string_view kMalformedCall = "malformed call";

struct PageCall {
  // The page's id, echoed verbatim in the reply (null when none was read).
  json id;
  std::string name;
  json args = json::object();
  // Why the call cannot be run; empty when it was read.
  std::string error;
};

// Reads one call `{"id":N,"cmd":"...","args":{...}}`. A lone UTF-16
// surrogate escape, which JSON.stringify writes for a cut emoji, reads as
// U+FFFD. A call that cannot be read still gets its id when the text starts
// with it (the page's bridge always writes it first), so that the page can
// settle the call it belongs to.
PageCall parse_call(std::string_view text);

// The reply text the page's bridge reads: {"id":..,"ok":true,"value":..} or
// {"id":..,"ok":false,"error":".."}.
std::string reply_text(const json& id, const Answer& answer);

class CallRouter {
 public:
  using Respond = std::function<void(Answer)>;
  // A host operation reads its arguments as commands do, and answers once,
  // now or later, through `respond`.
  using HostOperation = std::function<void(Args&, Respond)>;

  CallRouter(Dispatcher& dispatcher, std::shared_ptr<ChannelSink> channels);

  // Adds a host operation; it is reachable only while the grant holds it.
  void add_host_operation(std::string name, HostOperation op);

  // Routes one call's text. `reply` gets the reply text exactly once, on
  // whichever thread the answer comes from.
  void route(std::string_view text, std::function<void(std::string)> reply);

 private:
  Dispatcher& dispatcher_;
  std::shared_ptr<ChannelSink> channels_;
  std::unordered_map<std::string, HostOperation> host_ops_;
};

}  // namespace qv
