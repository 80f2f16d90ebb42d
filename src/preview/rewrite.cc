#include "preview/rewrite.h"

#include "base/text.h"

namespace qv {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

std::string answer(std::string_view status, std::string_view type, std::string_view body,
                   std::string_view extra = {}) {
  std::string out;
  out.reserve(body.size() + 160);
  out.append("HTTP/1.1 ").append(status).append("\r\n");
  out.append("Content-Type: ").append(type).append("\r\n");
  out.append(extra);
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(body);
  return out;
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
    if (equals_ignoring_case(directive.substr(0, name_end), "frame-ancestors")) {
      found = true;
      continue;
    }
    if (!kept.empty()) kept += "; ";
    kept.append(directive);
  }
  return {kept, found};
}

}  // namespace

Result<std::string> normalise_target(std::string_view input) {
  std::string text = trim_unicode(input);
  constexpr std::string_view kScheme = "http://";
  if (text.rfind(kScheme, 0) != 0) return Err("Only http:// dev servers can be previewed");
  std::string host = text.substr(kScheme.size());
  host = host.substr(0, host.find('/'));
  if (host.empty()) return Err("That URL has no host");
  if (host.find(':') == std::string::npos || host.back() == ']') host += ":80";
  return replace_all(host, "0.0.0.0", "localhost");
}

std::string proxy_origin(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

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
  if (request_target(head) == kScriptPath) {
    plan.action = RequestAction::kScript;
    return plan;
  }
  plan.upgrade = header_value(head, "upgrade").has_value();
  HeaderLines add{{"Host", std::string(target)}};
  if (origin) add.emplace_back("Origin", "http://" + std::string(target));
  std::vector<std::string> drop{"host", "origin"};
  if (!plan.upgrade) {
    add.emplace_back("Connection", "close");
    add.emplace_back("Accept-Encoding", "identity");
    drop.insert(drop.end(), {"connection", "accept-encoding", "keep-alive", "proxy-connection"});
    if (auto length = header_value(head, "content-length"))
      plan.content_length = parse_decimal(*length);
    if (auto te = header_value(head, "transfer-encoding"))
      plan.chunked = ascii_lower(*te).find("chunked") != std::string::npos;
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

std::string script_answer(std::string_view script) {
  return answer("200 OK", "text/javascript; charset=utf-8", script, "Cache-Control: no-store\r\n");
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

void BodyEnd::add(std::string_view bytes) {
  count_ += bytes.size();
  if (bytes.size() >= 8) {
    tail_.assign(bytes.substr(bytes.size() - 8));
  } else {
    tail_.append(bytes);
    if (tail_.size() > 8) tail_.erase(0, tail_.size() - 8);
  }
}

bool BodyEnd::complete() const {
  switch (framing_.kind) {
    case Framing::kLength:
      return count_ >= framing_.length;
    case Framing::kChunked: {
      std::string_view t = tail_;
      if (count_ == 5 && t == "0\r\n\r\n") return true;
      return count_ >= 7 && t.size() >= 7 && t.substr(t.size() - 7) == "\r\n0\r\n\r\n";
    }
    case Framing::kUntilClose:
      return false;
  }
  return false;
}

ResponsePlan plan_response(std::string_view request_head, std::string_view response_head,
                           std::string_view target, uint16_t port) {
  ResponsePlan plan;
  // The status line's second token; "/" when missing, which is no number.
  std::optional<uint64_t> status = parse_decimal(request_target(response_head));
  if (status && *status <= 65535) plan.status = static_cast<uint16_t>(*status);
  auto lower_header = [&](const char* name) {
    return ascii_lower(header_value(response_head, name).value_or(""));
  };
  const bool html = lower_header("content-type").find("text/html") != std::string::npos;
  std::optional<std::string> encoding = header_value(response_head, "content-encoding");
  const bool encoded = encoding && !equals_ignoring_case(*encoding, "identity");
  const bool chunked = lower_header("transfer-encoding").find("chunked") != std::string::npos;
  const bool head_request = request_head.rfind("HEAD ", 0) == 0;
  const bool has_body =
      !(plan.status < 200 || plan.status == 204 || plan.status == 304 || head_request);

  std::optional<uint64_t> length;
  if (auto cl = header_value(response_head, "content-length")) length = parse_decimal(*cl);
  if (!has_body) {
    plan.framing = {Framing::kLength, 0};
  } else if (chunked) {
    plan.framing = {Framing::kChunked, 0};
  } else if (length) {
    plan.framing = {Framing::kLength, *length};
  }
  plan.inject = has_body && html && !encoded && plan.framing.kind != Framing::kUntilClose;

  plan.add.emplace_back("Connection", "close");
  if (auto location = header_value(response_head, "location"))
    plan.add.emplace_back("Location", rewrite_location(*location, target, port));
  plan.drop = {"connection", "keep-alive", "x-frame-options", "location"};
  // Only the directive that forbids framing goes; the rest of the policy
  // still protects the page.
  std::vector<std::string> policies = header_values(response_head, "content-security-policy");
  bool framing_policy = false;
  for (const std::string& p : policies) framing_policy = framing_policy || split_policy(p).second;
  if (framing_policy) {
    plan.drop.push_back("content-security-policy");
    for (const std::string& p : policies)
      if (auto kept = without_frame_ancestors(p))
        plan.add.emplace_back("Content-Security-Policy", *kept);
  }
  return plan;
}

std::string pass_through_head(std::string_view response_head, const ResponsePlan& plan) {
  return rebuild_head(response_head, plan.drop, plan.add);
}

std::string injected_head(std::string_view response_head, const ResponsePlan& plan,
                          uint64_t body_length) {
  std::vector<std::string> drop = plan.drop;
  drop.insert(drop.end(), {"content-length", "transfer-encoding"});
  HeaderLines add = plan.add;
  add.emplace_back("Content-Length", std::to_string(body_length));
  return rebuild_head(response_head, drop, add);
}

std::optional<std::string> decode_chunked(std::string_view bytes) {
  std::string out;
  size_t pos = 0;
  while (true) {
    if (bytes.size() < pos + 2) return std::nullopt;
    size_t eol = bytes.find("\r\n", pos);
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view size_line = bytes.substr(pos, eol - pos);
    size_line = trim_ascii(size_line.substr(0, size_line.find(';')));
    std::optional<uint64_t> size = parse_hex(size_line);
    if (!size) return std::nullopt;
    if (*size == 0) return out;
    size_t data = eol + 2;
    if (*size > bytes.size() - data) return std::nullopt;
    out.append(bytes.substr(data, *size));
    pos = data + *size + 2;
    if (pos > bytes.size()) return std::nullopt;
  }
}

std::string inject_script(std::string_view body) {
  const std::string lower = ascii_lower(body);
  size_t at = 0;
  if (size_t head = lower.find("<head>"); head != std::string::npos) {
    at = head + 6;
  } else if (size_t html = lower.find("<html"); html != std::string::npos) {
    size_t close = lower.find('>', html);
    if (close != std::string::npos) at = close + 1;
  }
  std::string out;
  out.reserve(body.size() + kScriptTag.size());
  out.append(body.substr(0, at)).append(kScriptTag).append(body.substr(at));
  return out;
}

std::string rewrite_location(std::string_view location, std::string_view target, uint16_t port) {
  const std::string own = proxy_origin(port);
  std::string out = replace_all(std::string(location), "http://" + std::string(target), own);
  std::string_view target_port = target.substr(target.rfind(':') + 1);
  return replace_all(std::move(out), "http://localhost:" + std::string(target_port), own);
}

std::optional<std::string> without_frame_ancestors(std::string_view policy) {
  std::string kept = split_policy(policy).first;
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace qv
