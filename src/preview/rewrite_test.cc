#include "preview/rewrite.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::literals;

constexpr uint16_t kPort = 4000;

TEST(PreviewTarget, NormalisesToHostAndPortOrSaysWhatIsWrong) {
  struct Case {
    const char* input;
    const char* result;  // the target, or the message
  } cases[] = {
      {" \thttp://0.0.0.0:5173/app \u3000", "localhost:5173"},
      {"http://localhost", "localhost:80"},
      {"http://[::1]", "[::1]:80"},
      {"http://[::1]:3000/", "[::1]:3000"},
      {"http://127.0.0.1:8080/a/b?c=1", "127.0.0.1:8080"},
      {"http://host?x:1/y", "host?x:1"},
      {"https://localhost:3000", "Only http:// dev servers can be previewed"},
      {"ftp://localhost", "Only http:// dev servers can be previewed"},
      {"HTTP://localhost", "Only http:// dev servers can be previewed"},
      {"http://", "That URL has no host"},
      {"http:///app", "That URL has no host"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = normalise_target(c.input);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.result) << c.input;
  }
}

// What reaches the dev server: the request line and the browser's lines as
// they were, then the dev server's Host, the dev server's Origin in place of
// the proxy's own, and for a plain request no reuse and no compression.
TEST(PreviewRequest, HeadForTheDevServer) {
  struct Case {
    const char* head;
    bool upgrade;
    const char* forwarded;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nConnection: keep-alive\r\n"
       "Accept-Encoding: gzip\r\nAccept: text/html\r\nKeep-Alive: 5\r\nProxy-Connection: x",
       false,
       "GET / HTTP/1.1\r\nAccept: text/html\r\nHost: localhost:5173\r\n"
       "Connection: close\r\nAccept-Encoding: identity\r\n\r\n"},
      {"GET /hmr HTTP/1.1\r\nORIGIN: http://127.0.0.1:4000\r\nHost: 127.0.0.1:4000\r\n"
       "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k",
       true,
       "GET /hmr HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Key: k\r\nHost: localhost:5173\r\nOrigin: http://localhost:5173\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RequestPlan plan = plan_request(c.head, "localhost:5173", kPort);
    EXPECT_EQ(plan.action, RequestAction::kForward);
    EXPECT_EQ(plan.upgrade, c.upgrade);
    EXPECT_EQ(plan.head, c.forwarded);
  }
}

TEST(PreviewRequest, ServesOnlyItsOwnAddressAndItsOwnPages) {
  struct Case {
    const char* head;
    RequestAction action;
  } cases[] = {
      {"GET /__quorvallen__/agent.js HTTP/1.1\r\nHost: 127.0.0.1:4000", RequestAction::kScript},
      {"HEAD /__quorvallen__/agent.js HTTP/1.1\r\nhost: 127.0.0.1:4000", RequestAction::kScript},
      {"GET /__quorvallen__/agent.js?v=1 HTTP/1.1\r\nHost: 127.0.0.1:4000",
       RequestAction::kForward},
      // Another name for the same socket: a rebinding page.
      {"GET / HTTP/1.1\r\nHost: evil.example:4000", RequestAction::kRefuse},
      {"GET / HTTP/1.1\r\nHost: localhost:4000", RequestAction::kRefuse},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4001", RequestAction::kRefuse},
      {"GET / HTTP/1.1", RequestAction::kRefuse},
      {"GET /__quorvallen__/agent.js HTTP/1.1\r\nHost: evil.example:4000", RequestAction::kRefuse},
      // Another site's page, also for an upgrade.
      {"POST /api HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nOrigin: http://evil.example",
       RequestAction::kRefuse},
      {"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nUpgrade: websocket\r\nOrigin: null",
       RequestAction::kRefuse},
      {"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nUpgrade: websocket\r\nOrigin: "
       "http://localhost:5173",
       RequestAction::kRefuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_request(c.head, "localhost:5173", kPort).action, c.action) << c.head;
}

TEST(PreviewRequest, ReadsTheBodysFraming) {
  auto plan = [](const char* lines) {
    return plan_request("POST / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n"s + lines, "a:1", kPort);
  };
  EXPECT_EQ(plan("Content-Length: 10000").content_length, 10000u);
  EXPECT_EQ(plan("Content-Length: 99999999999999999999").content_length, std::nullopt);
  EXPECT_TRUE(plan("Transfer-Encoding: Chunked").chunked);
  EXPECT_FALSE(plan("X: y").chunked);
}

TEST(PreviewConnect, TriesBothLoopbackAddressesForALoopbackName) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(connect_candidates("localhost:5173"),
            (Pairs{{"localhost", "5173"}, {"127.0.0.1", "5173"}, {"::1", "5173"}}));
  EXPECT_EQ(connect_candidates("[::1]:3000"),
            (Pairs{{"::1", "3000"}, {"127.0.0.1", "3000"}, {"::1", "3000"}}));
  EXPECT_EQ(connect_candidates("devbox:8080"), (Pairs{{"devbox", "8080"}}));
}

TEST(PreviewAnswers, OwnAnswersCarryTheirExactLength) {
  const std::string fallback = fallback_answer();
  EXPECT_EQ(fallback.rfind("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html; charset=utf-8\r\n"
                           "Content-Length: 217\r\nConnection: close\r\n\r\n<!doctype html>",
                           0),
            0u);
  EXPECT_EQ(fallback.size() - fallback.find("\r\n\r\n") - 4, 217u);
  EXPECT_EQ(script_answer("abc"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\n"
            "Cache-Control: no-store\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_EQ(refusal_answer().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
}

TEST(PreviewResponse, FramingAndInjectionFollowTheAnswersShape) {
  struct Case {
    const char* request;
    const char* response;
    Framing framing;
    uint64_t length;
    bool inject;
  } cases[] = {
      {"GET /", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 120",
       Framing::kLength, 120, true},
      {"GET /",
       "HTTP/1.1 200 OK\r\nContent-Type: Text/HTML; charset=utf-8\r\n"
       "Transfer-Encoding: chunked\r\nContent-Length: 5",
       Framing::kChunked, 0, true},
      {"GET /", "HTTP/1.1 200 OK\r\nContent-Type: text/html", Framing::kUntilClose, 0, false},
      {"GET /",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
       "Content-Length: 9",
       Framing::kLength, 9, false},
      {"GET /",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: Identity\r\n"
       "Content-Length: 9",
       Framing::kLength, 9, true},
      {"GET /", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 9", Framing::kLength,
       9, false},
      {"GET /", "HTTP/1.1 304 Not Modified\r\nContent-Type: text/html\r\nContent-Length: 9",
       Framing::kLength, 0, false},
      {"HEAD /", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9",
       Framing::kLength, 0, false},
      {"GET /", "HTTP/1.1 204 No Content\r\nContent-Type: text/html", Framing::kLength, 0, false},
      {"GET /", "HTTP/1.1 101 Switching", Framing::kLength, 0, false},
      {"GET /", "HTTP/1.1 abc\r\nContent-Length: 3", Framing::kLength, 3, false},
  };
  for (const Case& c : cases) {
    ResponsePlan plan = plan_response(c.request, c.response, "localhost:5173", kPort);
    EXPECT_EQ(plan.framing.kind, c.framing) << c.response;
    EXPECT_EQ(plan.framing.length, c.length) << c.response;
    EXPECT_EQ(plan.inject, c.inject) << c.response;
  }
}

TEST(PreviewResponse, HeadLosesFramingBansAndReuseButKeepsTheRest) {
  constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Frame-Options: DENY\r\n"
      "Content-Length: 120\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
      "Proxy-Connection: keep-alive\r\nContent-Security-Policy: default-src 'self'; "
      "Frame-Ancestors 'none'; img-src *\r\nContent-Security-Policy: script-src 'self'";
  ResponsePlan plan = plan_response("GET /", kHead, "localhost:5173", kPort);
  EXPECT_EQ(pass_through_head(kHead, plan),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 120\r\n"
            "Proxy-Connection: keep-alive\r\nConnection: close\r\n"
            "Content-Security-Policy: default-src 'self'; img-src *\r\n"
            "Content-Security-Policy: script-src 'self'\r\n\r\n");
  EXPECT_EQ(injected_head(kHead, plan, 168),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
            "Proxy-Connection: keep-alive\r\nConnection: close\r\n"
            "Content-Security-Policy: default-src 'self'; img-src *\r\n"
            "Content-Security-Policy: script-src 'self'\r\nContent-Length: 168\r\n\r\n");
}

TEST(PreviewResponse, PolicyWithoutFrameAncestorsStaysWhereItWas) {
  constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Security-Policy: default-src 'self'\r\nX: y";
  ResponsePlan plan = plan_response("GET /", kHead, "localhost:5173", kPort);
  EXPECT_EQ(pass_through_head(kHead, plan),
            "HTTP/1.1 200 OK\r\nContent-Security-Policy: default-src 'self'\r\nX: y\r\n"
            "Connection: close\r\n\r\n");
  // Nothing left but the ban: the header goes.
  constexpr std::string_view kOnlyBan =
      "HTTP/1.1 200 OK\r\ncontent-security-policy: frame-ancestors 'none';";
  plan = plan_response("GET /", kOnlyBan, "localhost:5173", kPort);
  EXPECT_EQ(pass_through_head(kOnlyBan, plan), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
}

TEST(PreviewResponse, RedirectsToTheDevServerStayOnTheProxy) {
  struct Case {
    const char* target;
    const char* location;
    const char* result;
  } cases[] = {
      {"localhost:5173", "http://localhost:5173/login", "http://127.0.0.1:4000/login"},
      {"127.0.0.1:5173", "http://localhost:5173/login", "http://127.0.0.1:4000/login"},
      {"127.0.0.1:5173", "http://127.0.0.1:5173/a?b=http://127.0.0.1:5173/c",
       "http://127.0.0.1:4000/a?b=http://127.0.0.1:4000/c"},
      {"localhost:5173", "/login", "/login"},
      {"localhost:5173", "https://auth.example/login", "https://auth.example/login"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_location(c.location, c.target, kPort), c.result) << c.location;
    std::string head = "HTTP/1.1 302 Found\r\nLocation: "s + c.location;
    ResponsePlan plan = plan_response("GET /", head, c.target, kPort);
    EXPECT_EQ(pass_through_head(head, plan),
              "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: "s + c.result + "\r\n\r\n");
  }
}

TEST(PreviewBody, ChunkedEndIsSeenFromTheLastBytesOnly) {
  struct Case {
    std::vector<std::string> pieces;
    bool complete;
  } cases[] = {
      {{"0\r\n\r\n"}, true},
      {{"5\r\nhello\r\n0\r\n\r\n"}, true},
      {{"5\r\nhello\r", "\n0", "\r\n", "\r", "\n"}, true},
      {{"5\r\nhello\r\n"}, false},
      {{"10\r\n0\r\n\r\n"}, true},  // as the test sees it: bytes, not chunks
      {{"0\r\nX-T: 1\r\n\r\n"}, false},
      {{"", "0\r\n\r"}, false},
  };
  for (const Case& c : cases) {
    BodyEnd end({Framing::kChunked, 0});
    for (const std::string& p : c.pieces) end.add(p);
    EXPECT_EQ(end.complete(), c.complete) << c.pieces[0];
  }
  BodyEnd length({Framing::kLength, 4});
  length.add("ab");
  EXPECT_FALSE(length.complete());
  length.add("cd");
  EXPECT_TRUE(length.complete());
  BodyEnd until_close({Framing::kUntilClose, 0});
  until_close.add("0\r\n\r\n");
  EXPECT_FALSE(until_close.complete());
}

TEST(PreviewBody, DecodesAWholeChunkedBodyOnly) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string> body;
  } cases[] = {
      {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n"sv, "hello world"},
      {" A \r\n0123456789\r\n+0\r\n\r\n"sv, "0123456789"},
      {"0\r\n\r\n"sv, ""},
      {"5\r\nhel"sv, std::nullopt},
      {"5\r\nhello"sv, std::nullopt},
      {"5\r\nhello\r\n"sv, std::nullopt},
      {"zz\r\nhello\r\n0\r\n\r\n"sv, std::nullopt},
      {"ffffffffffffffff\r\nx\r\n"sv, std::nullopt},
      {"1ffffffffffffffff\r\nx\r\n"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_chunked(c.bytes), c.body) << c.bytes;
}

TEST(PreviewBody, ScriptTagGoesAfterHeadElseAfterHtmlElseFirst) {
  const std::string tag(kScriptTag);
  EXPECT_EQ(tag.size(), 48u);
  struct Case {
    std::string_view page;
    std::string result;
  } cases[] = {
      {"<!doctype html><HTML><HEAD><title>x</title>",
       "<!doctype html><HTML><HEAD>" + tag + "<title>x</title>"},
      {"<html lang=\"en\" class=a><body>x", "<html lang=\"en\" class=a>" + tag + "<body>x"},
      {"<p>fragment</p>", tag + "<p>fragment</p>"},
      {"<html", tag + "<html"},
      {"", tag},
      // Bytes of another encoding are kept as they are, not re-decoded.
      {"<head><title>caf\xe9</title>"sv, "<head>" + tag + "<title>caf\xe9</title>"},
  };
  for (const Case& c : cases) EXPECT_EQ(inject_script(c.page), c.result) << c.page;
}

}  // namespace
}  // namespace qv
