#include "preview/rewrite.h"

#include <algorithm>

#include "base/text.h"

namespace qv {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop below would not end.
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// `extra` lands between two header lines, so it must be empty or consist of whole lines that each
// end in CRLF.
std::string answer(std::string_view status, std::string_view type, std::string_view body,
                   std::string_view extra = {}, bool close = true) {
  std::string out;
  out.reserve(body.size() + 160);
  out.append("HTTP/1.1 ").append(status).append("\r\n");
  out.append("Content-Type: ").append(type).append("\r\n");
  out.append(extra);
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  if (close) out.append("Connection: close\r\n");
  out.append("\r\n");
  out.append(body);
  return out;
}

// The comma-separated tokens of every line named `name`, lower case.
std::vector<std::string> header_tokens(std::string_view head, std::string_view name) {
  std::vector<std::string> out;
  for (const std::string& value : header_values(head, name))
    for (std::string_view token : split_nonempty(value, ',')) {
      // "keep-alive, Upgrade" gives "keep-alive" and "upgrade"; a token of blanks alone is
      // dropped.
      token = trim_ascii(token);
      if (!token.empty()) out.push_back(ascii_lower(token));
    }
  return out;
}

// The comparison is exact and header_tokens lowers its output, so `token` must be given in lower
// case.
bool has_token(const std::vector<std::string>& tokens, std::string_view token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// The body's framing from Transfer-Encoding and Content-Length lines, or
// nothing when it cannot be told for sure: a transfer coding that does not
// end in chunked, or lengths that are unreadable or disagree.
std::optional<BodyFraming> declared_framing(std::string_view head) {
  std::vector<std::string> codings = header_tokens(head, "transfer-encoding");
  if (!codings.empty()) {
    // The last coding decides: "gzip, chunked" is chunked, while "chunked, gzip" has no end that
    // can be found. Any accepted coding returns here, so it wins over a Content-Length line.
    if (codings.back() != "chunked") return std::nullopt;
    return BodyFraming{Framing::kChunked, 0};
  }
  std::optional<uint64_t> length;
  for (const std::string& value : header_values(head, "content-length"))
    for (std::string_view part : split_nonempty(value, ',')) {
      std::optional<uint64_t> n = parse_decimal(trim_ascii(part));
      // Repeated lengths are fine while they agree: "5, 5" gives 5, but "5, 6" gives nothing,
      // since either choice could misplace the start of the next message.
      if (!n || (length && *length != *n)) return std::nullopt;
      length = n;
    }
  // The two callers read this result differently: plan_request takes it as no body, plan_response
  // as a body that runs until the connection closes.
  if (!length) return BodyFraming{Framing::kUntilClose, 0};
  return BodyFraming{Framing::kLength, *length};
}

// The policy's directives other than frame-ancestors, joined again, and
// whether a frame-ancestors directive was there.
std::pair<std::string, bool> split_policy(std::string_view policy) {
  std::string kept;
  bool found = false;
  for (std::string_view directive : split_nonempty(policy, ';')) {
    directive = trim_ascii(directive);
    if (directive.empty()) continue;
    size_t name_end = 0;
    while (name_end < directive.size() && !is_ascii_space(directive[name_end])) ++name_end;
    // The whole name is compared, not a prefix. "default-src 'self'; frame-ancestors 'none'" gives
    // {"default-src 'self'", true}.
    if (equals_ignoring_case(directive.substr(0, name_end), "frame-ancestors")) {
      found = true;
      continue;
    }
    if (!kept.empty()) kept += "; ";
    kept.append(directive);
  }
  return {kept, found};
}

// The source list of the directive named `name` in one policy, or nothing.
std::optional<std::string_view> directive_sources(std::string_view policy, std::string_view name) {
  for (std::string_view directive : split_nonempty(policy, ';')) {
    directive = trim_ascii(directive);
    size_t name_end = 0;
    while (name_end < directive.size() && !is_ascii_space(directive[name_end])) ++name_end;
    // The first directive of that name wins, as browsers ignore later duplicates. One without
    // sources gives an empty view, not nothing, so a caller can tell it from a directive that is
    // absent.
    if (equals_ignoring_case(directive.substr(0, name_end), name))
      return directive.substr(name_end);
  }
  return std::nullopt;
}

// Covers the standard and the URL-safe base64 alphabets; quotes, blanks and angle brackets stay
// out.
bool is_nonce_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == '-' || c == '_';
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':';
}

// Every occurrence of `from` that is not followed by a character that would
// continue its host or port, replaced by `to`.
std::string replace_origin(std::string text, std::string_view from, std::string_view to,
                           bool has_port) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    size_t after = pos + from.size();
    bool continues = after < text.size() && (has_port ? (text[after] >= '0' && text[after] <= '9')
                                                      : is_host_char(text[after]));
    if (continues) {
      pos = after;
      continue;
    }
    text.replace(pos, from.size(), to);
    // Stepping over the new text keeps it from being matched again.
    pos += to.size();
  }
  return text;
}

}  // namespace

Result<std::string> normalise_target(std::string_view input) {
  std::string text = trim_unicode(input);
  constexpr std::string_view kScheme = "http://";
  if (text.rfind(kScheme, 0) != 0) return Err("Only http:// dev servers can be previewed");
  std::string host = text.substr(kScheme.size());
  host = host.substr(0, host.find('/'));
  if (host.empty()) return Err("That URL has no host");
  // A bracketed IPv6 address has colons of its own, so a closing bracket at the end is what shows
  // that the port is absent: "[::1]" becomes "[::1]:80", while "[::1]:3000" stays as it is.
  if (host.find(':') == std::string::npos || host.back() == ']') host += ":80";
  return replace_all(host, "0.0.0.0", "localhost");
}

// There is no slash at the end because a browser's Origin header has none, and plan_request
// compares the two strings whole.
std::string proxy_origin(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The order of the checks matters: the sender is checked first, then the body's framing, then the
// proxy's own paths. Each early return leaves plan.head unset, so only a request that reaches the
// end has a head for the dev server.
RequestPlan plan_request(std::string_view head, std::string_view target, uint16_t port) {
  RequestPlan plan;
  const std::string own = proxy_origin(port);
  // Only the proxy's own address: a page elsewhere that finds the port and
  // calls it under another name (DNS rebinding) is turned away, and so is any
  // other site's page, whose Origin the dev server would otherwise never see.
  std::optional<std::string> host = header_value(head, "host");
  std::optional<std::string> origin = header_value(head, "origin");
  if (!host || !equals_ignoring_case(*host, std::string_view(own).substr(7)) ||
      (origin && *origin != own)) {
    plan.action = RequestAction::kRefuse;
    return plan;
  }
  const std::vector<std::string> connection = header_tokens(head, "connection");
  // An HTTP/1.0 client is not kept alive, even if it asks for it.
  plan.keep_alive = start_token(head, 2) == "HTTP/1.1" && !has_token(connection, "close");

  std::optional<BodyFraming> body = declared_framing(head);
  if (!body) {
    plan.action = RequestAction::kBadRequest;
    return plan;
  }
  // A request without a declared length has no body.
  if (body->kind != Framing::kUntilClose) plan.body = *body;

  // plan.body is set before this point, so plans for the script and the cookie path also tell how
  // long the request's body is.
  const std::string path = request_target(head);
  if (path == kScriptPath || path == kCookiePath) {
    plan.action = path == kScriptPath ? RequestAction::kScript : RequestAction::kCookie;
    return plan;
  }
  // A websocket needs all three signs. The flag also decides below which connection headers
  // survive.
  plan.websocket = start_token(head, 0) == "GET" && has_token(connection, "upgrade") &&
                   has_token(header_tokens(head, "upgrade"), "websocket");
  HeaderLines add{{"Host", std::string(target)}};
  if (origin) add.emplace_back("Origin", "http://" + std::string(target));
  std::vector<std::string> drop{"host", "origin"};
  // A websocket handshake needs its Connection and Upgrade lines, so they are dropped only for
  // ordinary requests. Those ask for identity encoding because plan_response does not inject into
  // an encoded body.
  if (!plan.websocket) {
    add.emplace_back("Accept-Encoding", "identity");
    drop.insert(drop.end(), {"connection", "accept-encoding", "keep-alive", "proxy-connection",
                             "upgrade", "http2-settings", "te"});
    // Headers named in Connection belong to this hop alone and must not travel further.
    for (const std::string& name : connection) drop.push_back(name);
    // Chunked framing overrides a length, so sending both could make the two ends disagree about
    // where the body stops.
    if (plan.body.kind == Framing::kChunked) drop.push_back("content-length");
  }
  plan.head = rebuild_head(head, drop, add);
  return plan;
}

std::vector<std::pair<std::string, std::string>> connect_candidates(std::string_view target) {
  size_t colon = target.rfind(':');
  std::string host(target.substr(0, colon));
  std::string port = colon == std::string_view::npos ? "80" : std::string(target.substr(colon + 1));
  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  std::vector<std::pair<std::string, std::string>> out{{host, port}};
  if (host == "localhost" || host == "127.0.0.1" || host == "::1") {
    out.emplace_back("127.0.0.1", port);
    out.emplace_back("::1", port);
  }
  return out;
}

std::string script_answer(std::string_view script, bool keep_alive) {
  return answer("200 OK", "text/javascript; charset=utf-8", script, "Cache-Control: no-store\r\n",
                !keep_alive);
}

std::string fallback_answer() {
  return answer("502 Bad Gateway", "text/html; charset=utf-8",
                "<!doctype html><meta charset=utf-8><body style=\"background:#0a0b0e;"
                "color:#9aa0aa;font:14px system-ui;display:grid;place-items:center;"
                "height:100vh;margin:0\">The dev server isn't answering. Start it, then "
                "reload.</body>");
}

std::string refusal_answer() {
  return answer("403 Forbidden", "text/plain; charset=utf-8",
                "The preview answers only pages at its own address.\n");
}

// Closing the connection, the default of answer, matters here: without a known body length the
// start of a next request cannot be found.
std::string bad_request_answer() {
  return answer("400 Bad Request", "text/plain; charset=utf-8",
                "The request's body has no length the preview can follow.\n");
}

// Cuts at the last colon and removes the brackets: "[::1]:3000" gives "::1", the spelling
// cookie_for_frame compares with.
std::string target_host(std::string_view target) {
  std::string host(target.substr(0, target.rfind(':')));
  if (host.size() > 1 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

// The reply is 204 whether or not the cookie is accepted; a refused one just leaves out the
// Set-Cookie line.
std::string cookie_answer(std::string_view cookie, bool keep_alive, std::string_view host) {
  bool settable = !cookie.empty() && cookie.size() <= kCookieLimit;
  // A line break in the value would start a new header line, so control characters are refused.
  // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the test.
  for (char c : cookie) settable = settable && (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  // A script cannot create an HttpOnly cookie in a browser, so this path does not either.
  for (std::string_view attribute : split_nonempty(cookie, ';'))
    settable = settable && !equals_ignoring_case(trim_ascii(attribute), "httponly");
  // Written by hand because answer adds a Content-Length, which a 204 must not carry.
  std::string out = "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\n";
  if (settable) out.append("Set-Cookie: ").append(cookie_for_frame(cookie, host)).append("\r\n");
  if (!keep_alive) out.append("Connection: close\r\n");
  out.append("\r\n");
  return out;
}

uint16_t response_status(std::string_view response_head) {
  std::optional<uint64_t> status = parse_decimal(start_token(response_head, 1));
  // The bound keeps the cast from wrapping: 65537 would become 1. An unreadable or larger status
  // counts as 200.
  return status && *status <= 65535 ? static_cast<uint16_t>(*status) : 200;
}

std::string interim_head(std::string_view response_head) {
  return rebuild_head(response_head, {"connection", "keep-alive"}, {});
}

ResponsePlan plan_response(std::string_view request_head, std::string_view response_head,
                           std::string_view target, uint16_t port) {
  ResponsePlan plan;
  plan.status = response_status(response_head);
  auto lower_header = [&](const char* name) {
    return ascii_lower(header_value(response_head, name).value_or(""));
  };
  const std::string type = lower_header("content-type");
  // A search, not a comparison, as the value often goes on, as in "text/html; charset=utf-8".
  const bool html = type.find("text/html") != std::string::npos;
  plan.event_stream = type.find("text/event-stream") != std::string::npos;
  std::optional<std::string> encoding = header_value(response_head, "content-encoding");
  const bool encoded = encoding && !equals_ignoring_case(*encoding, "identity");
  // The reply to HEAD may declare the length of a body that does not follow.
  const bool head_request = request_head.rfind("HEAD ", 0) == 0;
  const bool has_body =
      !(plan.status < 200 || plan.status == 204 || plan.status == 304 || head_request);

  // A response whose framing cannot be told ends when the dev server closes.
  BodyFraming declared =
      declared_framing(response_head).value_or(BodyFraming{Framing::kUntilClose, 0});
  // A response without a body is set to length 0 so that nobody waits for bytes. A HEAD reply
  // declaring 5000 gets framing length 0, yet its Content-Length line still passes through.
  plan.framing = has_body ? declared : BodyFraming{Framing::kLength, 0};
  // A part of a page (206) is sent as it is: a tag inside it would not fit
  // the range it claims.
  plan.inject = has_body && html && !encoded && plan.status != 206 &&
                plan.framing.kind != Framing::kUntilClose;
  // The connection can serve another request only if the end of this response is known without the
  // dev server closing it.
  plan.reusable = start_token(response_head, 0) == "HTTP/1.1" &&
                  !has_token(header_tokens(response_head, "connection"), "close") &&
                  plan.framing.kind != Framing::kUntilClose;

  if (auto location = header_value(response_head, "location"))
    plan.add.emplace_back("Location", rewrite_location(*location, target, port));
  // This assigns the list, so it must come before the push_backs below. X-Frame-Options would stop
  // the page from being framed; the old Location goes because a rewritten one was added above.
  plan.drop = {"connection", "keep-alive", "x-frame-options", "location"};
  // Cookies the frame would refuse are set in the form it keeps.
  std::vector<std::string> cookies = header_values(response_head, "set-cookie");
  if (!cookies.empty()) {
    plan.drop.push_back("set-cookie");
    const std::string host = target_host(target);
    // Each cookie keeps a line of its own, since Set-Cookie values cannot be joined with commas.
    for (const std::string& cookie : cookies)
      plan.add.emplace_back("Set-Cookie", cookie_for_frame(cookie, host));
  }
  // With chunks the length is not the body's (and must not reach a client
  // that might believe it).
  if (has_body && declared.kind == Framing::kChunked) plan.drop.push_back("content-length");
  // Only the directive that forbids framing goes; the rest of the policy
  // still protects the page.
  std::vector<std::string> policies = header_values(response_head, "content-security-policy");
  plan.nonce = script_nonce(policies);
  bool framing_policy = false;
  for (const std::string& p : policies) framing_policy = framing_policy || split_policy(p).second;
  // Without a frame-ancestors directive the policy lines pass untouched. With one, all of them are
  // dropped and added again, including those that lacked it; a policy that held nothing else
  // disappears.
  if (framing_policy) {
    plan.drop.push_back("content-security-policy");
    for (const std::string& p : policies)
      if (auto kept = without_frame_ancestors(p))
        plan.add.emplace_back("Content-Security-Policy", *kept);
  }
  return plan;
}

std::string pass_through_head(std::string_view response_head, const ResponsePlan& plan,
                              bool close) {
  HeaderLines add = plan.add;
  if (close) add.emplace_back("Connection", "close");
  return rebuild_head(response_head, plan.drop, add);
}

// The tag changes the body's size, so both old framing lines go and exactly one new one is
// written. `body_length` must count the body with the tag in it; without a value the body has to
// be sent in chunks.
std::string injected_head(std::string_view response_head, const ResponsePlan& plan,
                          std::optional<uint64_t> body_length, bool close) {
  std::vector<std::string> drop = plan.drop;
  drop.insert(drop.end(), {"content-length", "transfer-encoding"});
  HeaderLines add = plan.add;
  if (close) add.emplace_back("Connection", "close");
  if (body_length)
    add.emplace_back("Content-Length", std::to_string(*body_length));
  else
    add.emplace_back("Transfer-Encoding", "chunked");
  return rebuild_head(response_head, drop, add);
}

std::string script_tag(std::string_view nonce) {
  // The nonce is written without escaping, which relies on script_nonce returning only nonce
  // characters.
  if (nonce.empty()) return std::string(kScriptTag);
  std::string tag = "<script src=\"/__quorvallen__/agent.js\" nonce=\"";
  tag.append(nonce).append("\"></script>");
  return tag;
}

namespace {

// Looks for the first start tag `<name ...>` (the name followed by a blank,
// "/" or ">", so <header> is no <head>) in `text` from `from`, and sets `end`
// just after it. Unsure: the text ends inside what may be that tag; `from`
// is then where to look again once more text has come.
enum class TagScan { kFound, kMissing, kUnsure };
TagScan scan_start_tag(std::string_view text, std::string_view name, size_t& from, size_t& end) {
  // Distance from "<" to the character after the name: 5 for "head".
  const size_t open = name.size() + 1;
  for (size_t at = text.find('<', from); at != std::string_view::npos;
       at = text.find('<', at + 1)) {
    // Checked before the name is compared, so any "<" this close to the end counts as unsure, be
    // it "<hea" or "<p>".
    if (text.size() - at <= open) {
      from = at;
      return TagScan::kUnsure;
    }
    if (!equals_ignoring_case(text.substr(at + 1, name.size()), name)) continue;
    const char next = text[at + open];
    if (!is_ascii_space(next) && next != '>' && next != '/') continue;
    const size_t close = text.find('>', at + open);
    if (close == std::string_view::npos) {
      from = at;
      return TagScan::kUnsure;
    }
    end = close + 1;
    return TagScan::kFound;
  }
  // No "<" is left that could begin the tag, so the next look can start with the new text.
  from = text.size();
  return TagScan::kMissing;
}

std::optional<size_t> after_start_tag(std::string_view text, std::string_view name) {
  size_t from = 0;
  size_t end = 0;
  // The text is taken as whole here, so a tag cut off at its end counts as absent.
  if (scan_start_tag(text, name, from, end) == TagScan::kFound) return end;
  return std::nullopt;
}

// Where a page without head or html tags may take the tag: after its byte
// order mark (which tells the encoding only as the very first bytes) and
// after its doctype, which only blanks and comments may precede or the page
// is drawn in quirks mode.
size_t after_prologue(std::string_view lower) {
  // The caller passes lower-case text, as the doctype is compared in lower case. "<!-- a
  // --><!doctype html><p>" gives the offset just after the doctype's ">", while "<p>hi" gives 0.
  size_t start = lower.rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
  size_t at = start;
  while (true) {
    while (at < lower.size() && is_ascii_space(lower[at])) ++at;
    if (lower.compare(at, 4, "<!--") == 0) {
      const size_t end = lower.find("-->", at + 4);
      // A comment that does not end, like a doctype that does not, sends the tag back to the
      // start, where it cannot be swallowed.
      if (end == std::string_view::npos) return start;
      at = end + 3;
      continue;
    }
    if (lower.compare(at, 9, "<!doctype") == 0) {
      const size_t end = lower.find('>', at);
      return end == std::string_view::npos ? start : end + 1;
    }
    return start;
  }
}

// Whether a cookie's Domain attribute value names `host` or a domain above it.
bool domain_matches(std::string_view domain, std::string_view host) {
  std::string d = ascii_lower(trim_ascii(domain));
  if (!d.empty() && d.front() == '.') d.erase(0, 1);
  const std::string h = ascii_lower(host);
  if (d.empty()) return false;
  // The dot before the suffix is required: "example.test" covers "app.example.test" but not
  // "notexample.test". The size test also keeps that index from going below zero.
  return h == d || (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
                    h[h.size() - d.size() - 1] == '.');
}

}  // namespace

// Removes the attributes that would make the browser refuse the cookie in the frame: "sid=1;
// Path=/; SameSite=Lax; Secure" becomes "sid=1; Path=/". Names starting with __Host- or __Secure-
// are returned as they are, because browsers accept those only with Secure.
std::string cookie_for_frame(std::string_view cookie, std::string_view host) {
  const size_t semicolon = cookie.find(';');
  const std::string_view pair = trim_ascii(cookie.substr(0, semicolon));
  const std::string_view name = trim_ascii(pair.substr(0, pair.find('=')));
  if (semicolon == std::string_view::npos || name.rfind("__Host-", 0) == 0 ||
      name.rfind("__Secure-", 0) == 0)
    return std::string(cookie);
  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "::1";
  std::string out(pair);
  bool changed = false;
  for (std::string_view attribute : split_nonempty(cookie.substr(semicolon + 1), ';')) {
    attribute = trim_ascii(attribute);
    const size_t eq = attribute.find('=');
    const std::string key = ascii_lower(trim_ascii(attribute.substr(0, eq)));
    const std::string_view value = eq == std::string_view::npos ? "" : attribute.substr(eq + 1);
    // A Domain that covers the dev server would not fit the proxy's address, so it goes and the
    // cookie belongs to the proxy's host alone. The loopback names count as one here. A foreign
    // Domain stays, leaving the browser to reject it.
    const bool ours =
        key == "domain" &&
        (domain_matches(value, host) ||
         (loopback && (domain_matches(value, "localhost") || domain_matches(value, "127.0.0.1"))));
    if (key == "samesite" || key == "secure" || ours) {
      changed = true;
      continue;
    }
    if (!attribute.empty()) out.append("; ").append(attribute);
  }
  // If nothing was removed, the original text is returned, with its own spacing.
  return changed ? out : std::string(cookie);
}

// For a page that arrives in pieces. Nothing is returned both when the tag is absent and when it
// is cut off; in either case `from` has moved to where the next call must resume, so it has to be
// kept between calls.
std::optional<size_t> head_tag_end(std::string_view part, size_t& from) {
  size_t end = 0;
  if (scan_start_tag(part, "head", from, end) == TagScan::kFound) return end;
  return std::nullopt;
}

// Puts the tag as early as the page allows, so that it comes before the page's own scripts in the
// head: "<html><head><title>" takes it at offset 12.
std::string inject_script(std::string_view body, std::string_view nonce) {
  size_t at = 0;
  if (std::optional<size_t> head = after_start_tag(body, "head")) {
    at = *head;
  } else if (std::optional<size_t> html = after_start_tag(body, "html")) {
    at = *html;
  } else {
    // The offset is found in the lowered copy but used on `body`, so lowering must not change the
    // length.
    at = after_prologue(ascii_lower(body));
  }
  const std::string tag = script_tag(nonce);
  std::string out;
  out.reserve(body.size() + tag.size());
  out.append(body.substr(0, at)).append(tag).append(body.substr(at));
  return out;
}

std::string script_nonce(const std::vector<std::string>& policies) {
  for (const std::string& header : policies)
    for (std::string_view policy : split_nonempty(header, ',')) {
      // The directive that governs script elements.
      std::optional<std::string_view> sources = directive_sources(policy, "script-src-elem");
      // The fallback depends on the directive being present, not on its having a nonce: a
      // script-src-elem without one does not lead on to script-src.
      if (!sources) sources = directive_sources(policy, "script-src");
      if (!sources) sources = directive_sources(policy, "default-src");
      if (!sources) continue;
      for (std::string_view source : split_nonempty(*sources, ' ')) {
        source = trim_ascii(source);
        constexpr std::string_view kPrefix = "'nonce-";
        // The prefix has 7 characters, so at least 9 are needed for one nonce character and the
        // closing quote; "'nonce-'" has 8 and is skipped.
        if (source.size() <= kPrefix.size() + 1 || source.back() != '\'' ||
            !equals_ignoring_case(source.substr(0, kPrefix.size()), kPrefix))
          continue;
        std::string_view nonce = source.substr(kPrefix.size(), source.size() - kPrefix.size() - 1);
        // The value goes into an attribute: only the characters a nonce has.
        if (std::all_of(nonce.begin(), nonce.end(), is_nonce_char)) return std::string(nonce);
      }
    }
  return {};
}

// Points redirects to the dev server back at the proxy; relative locations come out unchanged.
// `target` must include its port.
std::string rewrite_location(std::string_view location, std::string_view target, uint16_t port) {
  const std::string own = proxy_origin(port);
  const size_t colon = target.rfind(':');
  const std::string_view host = target.substr(0, colon);
  const std::string_view target_port = target.substr(colon + 1);
  std::vector<std::string> hosts{std::string(host)};
  // A dev server may redirect to another loopback name than the one it was reached by, so all
  // three are replaced.
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]")
    hosts = {"localhost", "127.0.0.1", "[::1]"};
  std::string out(location);
  for (const std::string& h : hosts) {
    out = replace_origin(std::move(out), "http://" + h + ":" + std::string(target_port), own, true);
    // Port 80 is usually left out of a URL. An address already rewritten to the proxy's own is
    // followed by a colon and port, so this pass does not match it again.
    if (target_port == "80") out = replace_origin(std::move(out), "http://" + h, own, false);
  }
  return out;
}

std::optional<std::string> without_frame_ancestors(std::string_view policy) {
  std::string kept = split_policy(policy).first;
  // Nothing, rather than an empty string, lets plan_response leave the header out.
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace qv
