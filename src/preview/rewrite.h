// What the preview proxy decides about each request and response, as pure
// functions over heads and bytes: whether a request is served at all, how
// its head reaches the dev server, how the answer's head is rewritten so the
// page can be framed and stays on the proxy, where the body ends, and where
// the page script's tag goes. The sockets live in proxy.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "preview/http_head.h"

namespace qv {

// The proxy serves the page script itself at this path.
inline constexpr std::string_view kScriptPath = "/__quorvallen__/agent.js";
inline constexpr std::string_view kScriptTag = "<script src=\"/__quorvallen__/agent.js\"></script>";
inline constexpr size_t kBodyReadSize = 16384;
// An HTML page that gets the script is held whole, up to this size.
inline constexpr size_t kHtmlLimit = 20971519;

// The dev server's address as host:port, from what the user typed, or the
// message for the user.
Result<std::string> normalise_target(std::string_view input);

// "http://127.0.0.1:PORT", the proxy's own origin and the preview address.
std::string proxy_origin(uint16_t port);

enum class RequestAction {
  kRefuse,   // another site's page or another host name: 403
  kScript,   // the page script, answered by the proxy itself
  kForward,  // to the dev server
};

struct RequestPlan {
  RequestAction action = RequestAction::kForward;
  // The head for the dev server (kForward).
  std::string head;
  bool upgrade = false;
  // The declared body length, and whether the body is chunked instead.
  std::optional<uint64_t> content_length;
  bool chunked = false;
};

RequestPlan plan_request(std::string_view head, std::string_view target, uint16_t port);

// Host and port texts to connect to, in order: the target itself, and for a
// loopback name both loopback addresses, since a dev server often listens on
// only one of them.
std::vector<std::pair<std::string, std::string>> connect_candidates(std::string_view target);

// Whole answers the proxy writes itself.
std::string script_answer(std::string_view script);
std::string fallback_answer();
std::string refusal_answer();

enum class Framing { kLength, kChunked, kUntilClose };

struct BodyFraming {
  Framing kind = Framing::kUntilClose;
  uint64_t length = 0;
};

// Follows a body as it is copied, keeping only its size and last bytes.
class BodyEnd {
 public:
  explicit BodyEnd(BodyFraming framing) : framing_(framing) {}
  void add(std::string_view bytes);
  bool complete() const;
  uint64_t count() const { return count_; }

 private:
  BodyFraming framing_;
  uint64_t count_ = 0;
  std::string tail_;
};

struct ResponsePlan {
  uint16_t status = 200;
  BodyFraming framing;
  // The body is held, gets the script tag and a new length.
  bool inject = false;
  std::vector<std::string> drop;
  HeaderLines add;
};

ResponsePlan plan_response(std::string_view request_head, std::string_view response_head,
                           std::string_view target, uint16_t port);

// The head for the browser: unchanged framing on the pass-through path, or
// for an injected body the new length in place of the old framing.
std::string pass_through_head(std::string_view response_head, const ResponsePlan& plan);
std::string injected_head(std::string_view response_head, const ResponsePlan& plan,
                          uint64_t body_length);

// The data of a complete chunked body, or nothing when it is not one.
std::optional<std::string> decode_chunked(std::string_view bytes);

// The page's bytes with the script tag after <head>, else after the <html
// tag, else at the start. The bytes themselves are not decoded, so a page in
// any ASCII-compatible encoding keeps its text.
std::string inject_script(std::string_view body);

// A redirect that names the dev server names the proxy instead.
std::string rewrite_location(std::string_view location, std::string_view target, uint16_t port);

// A policy without its frame-ancestors directive, or nothing when no other
// directive is left.
std::optional<std::string> without_frame_ancestors(std::string_view policy);

}  // namespace qv
