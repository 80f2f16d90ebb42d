// What the preview proxy decides about each request and response, as pure
// functions over heads and bytes: whether a request is served at all, how
// its head reaches the dev server and where its body ends, how the answer's
// head is rewritten so the page can be framed and stays on the proxy, and
// where the page script's tag goes. The sockets live in proxy.cc.
//
// Connections are kept open on both sides, so every request on a connection
// is checked and framed on its own: a request is forwarded with exactly one
// framing (a length or chunks), and hop-by-hop lines (Connection and the
// names it lists, Keep-Alive, Upgrade other than a WebSocket's) stop here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "preview/body.h"
#include "preview/http_head.h"

namespace qv {

// The proxy serves the page script itself at this path.
inline constexpr std::string_view kScriptPath = "/__quorvallen__/agent.js";
inline constexpr std::string_view kScriptTag = "<script src=\"/__quorvallen__/agent.js\"></script>";
// The page script posts the cookies the page's own script sets here: WebKit
// drops them in the frame (a third party to the application's page) but
// keeps those an answer of the page's own origin sets.
inline constexpr std::string_view kCookiePath = "/__quorvallen__/cookie";
// A cookie longer than browsers keep is not set.
inline constexpr size_t kCookieLimit = 4096;
inline constexpr size_t kBodyReadSize = 16384;
// An HTML page that gets the script is held whole, up to this size.
inline constexpr size_t kHtmlLimit = 20971519;

// The dev server's address as host:port, from what the user typed, or the
// message for the user.
Result<std::string> normalise_target(std::string_view input);

// "http://127.0.0.1:PORT", the proxy's own origin and the preview address.
std::string proxy_origin(uint16_t port);

enum class RequestAction {
  kRefuse,      // another site's page or another host name: 403
  kBadRequest,  // a body whose end cannot be told: 400
  kScript,      // the page script, answered by the proxy itself
  kCookie,      // a cookie of the page's script, set by the proxy's answer
  kForward,     // to the dev server
};

struct RequestPlan {
  RequestAction action = RequestAction::kForward;
  // The head for the dev server (kForward).
  std::string head;
  // A WebSocket handshake: the connection becomes a pipe once the dev server
  // agrees. Any other Upgrade is not passed on.
  bool websocket = false;
  // Where the request's body ends; requests never run until the close.
  BodyFraming body{Framing::kLength, 0};
  // The client may send another request on this connection.
  bool keep_alive = false;
};

RequestPlan plan_request(std::string_view head, std::string_view target, uint16_t port);

// Host and port texts to connect to, in order: the target itself, and for a
// loopback name both loopback addresses, since a dev server often listens on
// only one of them.
std::vector<std::pair<std::string, std::string>> connect_candidates(std::string_view target);

// Whole answers the proxy writes itself.
std::string script_answer(std::string_view script, bool keep_alive);
std::string fallback_answer();
std::string refusal_answer();
std::string bad_request_answer();
// Sets `cookie` (a document.cookie text) for the proxy's origin, unless it
// is not one a page's script may set: control characters, too long, or
// HttpOnly.
// The cookie is set in the form the framed page keeps (`cookie_for_frame`,
// with `host` the dev server's).
std::string cookie_answer(std::string_view cookie, bool keep_alive, std::string_view host = {});

// The host part of a target (host:port), without the brackets of an IPv6
// literal.
std::string target_host(std::string_view target);

// The status of a response head: 200 when it cannot be read.
uint16_t response_status(std::string_view response_head);

// An interim (1xx) answer as the client gets it.
std::string interim_head(std::string_view response_head);

struct ResponsePlan {
  uint16_t status = 200;
  BodyFraming framing;
  // The body is held, gets the script tag and a new length.
  bool inject = false;
  // A stream of events, which may pause for as long as it likes.
  bool event_stream = false;
  // The dev server keeps its connection open after this answer.
  bool reusable = false;
  // The nonce the page's policy asks of its scripts, for the script tag.
  std::string nonce;
  std::vector<std::string> drop;
  HeaderLines add;
};

ResponsePlan plan_response(std::string_view request_head, std::string_view response_head,
                           std::string_view target, uint16_t port);

// The head for the browser: unchanged framing on the pass-through path, or
// for an injected body its new length in place of the old framing (chunks
// when `body_length` is unknown). `close` adds "Connection: close".
std::string pass_through_head(std::string_view response_head, const ResponsePlan& plan, bool close);
std::string injected_head(std::string_view response_head, const ResponsePlan& plan,
                          std::optional<uint64_t> body_length, bool close);

// The page's bytes with the script tag after <head>, else after the <html
// tag, else at the start. The bytes themselves are not decoded, so a page in
// any ASCII-compatible encoding keeps its text.
std::string inject_script(std::string_view body, std::string_view nonce = {});

// Where the script tag goes in a page that has come as far as `part`, once
// that is sure: just after its first head tag, as `inject_script` would put
// it in the whole page. `from` keeps where to look again when more has come.
std::optional<size_t> head_tag_end(std::string_view part, size_t& from);

// The script tag, carrying `nonce` when there is one.
std::string script_tag(std::string_view nonce);

// The nonce that the scripts of a page with these policies must carry, or
// empty when its policies name none.
std::string script_nonce(const std::vector<std::string>& policies);

// A Set-Cookie value as the framed page keeps it: the frame is a third party
// to the application's page, served over plain http, so SameSite and Secure
// would have the cookie refused, and so would a Domain that names the dev
// server's `host` rather than 127.0.0.1.
std::string cookie_for_frame(std::string_view cookie, std::string_view host);

// A redirect that names the dev server, under any of its loopback names,
// names the proxy instead.
std::string rewrite_location(std::string_view location, std::string_view target, uint16_t port);

// A policy without its frame-ancestors directive, or nothing when no other
// directive is left.
std::optional<std::string> without_frame_ancestors(std::string_view policy);

}  // namespace qv
