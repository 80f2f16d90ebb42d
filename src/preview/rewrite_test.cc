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
// the proxy's own, and for a plain request no compression. Hop-by-hop lines
// stop at the proxy; only a WebSocket handshake keeps its Upgrade.
TEST(PreviewRequest, HeadForTheDevServer) {
  struct Case {
    const char* head;
    bool websocket;
    const char* forwarded;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nConnection: keep-alive\r\n"
       "Accept-Encoding: gzip\r\nAccept: text/html\r\nKeep-Alive: 5\r\nProxy-Connection: x",
       false,
       "GET / HTTP/1.1\r\nAccept: text/html\r\nHost: localhost:5173\r\n"
       "Accept-Encoding: identity\r\n\r\n"},
      {"GET /hmr HTTP/1.1\r\nORIGIN: http://127.0.0.1:4000\r\nHost: 127.0.0.1:4000\r\n"
       "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k",
       true,
       "GET /hmr HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Key: k\r\nHost: localhost:5173\r\nOrigin: http://localhost:5173\r\n\r\n"},
      // Another protocol is not offered to the dev server: a plain request.
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nConnection: Upgrade, HTTP2-Settings\r\n"
       "Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQAoAAAAAIAAAAA\r\nAccept: */*",
       false,
       "GET / HTTP/1.1\r\nAccept: */*\r\nHost: localhost:5173\r\n"
       "Accept-Encoding: identity\r\n\r\n"},
      // A WebSocket needs Connection: Upgrade too, and a GET.
      {"GET /hmr HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nUpgrade: websocket", false,
       "GET /hmr HTTP/1.1\r\nHost: localhost:5173\r\nAccept-Encoding: identity\r\n\r\n"},
      {"POST /hmr HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nConnection: upgrade\r\nUpgrade: websocket",
       false, "POST /hmr HTTP/1.1\r\nHost: localhost:5173\r\nAccept-Encoding: identity\r\n\r\n"},
      // Names the Connection line lists are the hop's own; chunks make a
      // declared length meaningless.
      {"POST /u HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nConnection: X-Hop\r\nX-Hop: 1\r\n"
       "Content-Length: 9\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\nTE: trailers",
       false,
       "POST /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n"
       "Host: localhost:5173\r\nAccept-Encoding: identity\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RequestPlan plan = plan_request(c.head, "localhost:5173", kPort);
    EXPECT_EQ(plan.action, RequestAction::kForward) << c.head;
    EXPECT_EQ(plan.websocket, c.websocket) << c.head;
    EXPECT_EQ(plan.head, c.forwarded) << c.head;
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

// Each request on a kept connection is framed on its own, so a body whose
// end cannot be told for sure is refused rather than guessed at.
TEST(PreviewRequest, ReadsTheBodysFramingAndWhetherTheConnectionStays) {
  struct Case {
    const char* lines;
    RequestAction action;
    Framing framing;
    uint64_t length;
    bool keep_alive;
  } cases[] = {
      {"", RequestAction::kForward, Framing::kLength, 0, true},
      {"Content-Length: 10000", RequestAction::kForward, Framing::kLength, 10000, true},
      {"Content-Length: 5\r\ncontent-length: 5", RequestAction::kForward, Framing::kLength, 5,
       true},
      {"Transfer-Encoding: Chunked", RequestAction::kForward, Framing::kChunked, 0, true},
      {"Transfer-Encoding: gzip, chunked\r\nContent-Length: 3", RequestAction::kForward,
       Framing::kChunked, 0, true},
      {"Connection: close", RequestAction::kForward, Framing::kLength, 0, false},
      {"Connection: keep-alive, Close", RequestAction::kForward, Framing::kLength, 0, false},
      {"Content-Length: 99999999999999999999", RequestAction::kBadRequest, Framing::kLength, 0,
       true},
      {"Content-Length: 5, 6", RequestAction::kBadRequest, Framing::kLength, 0, true},
      {"Content-Length: -1", RequestAction::kBadRequest, Framing::kLength, 0, true},
      {"Transfer-Encoding: chunked, gzip", RequestAction::kBadRequest, Framing::kLength, 0, true},
  };
  for (const Case& c : cases) {
    RequestPlan plan =
        plan_request("POST / HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n"s + c.lines, "a:1", kPort);
    EXPECT_EQ(plan.action, c.action) << c.lines;
    EXPECT_EQ(plan.body.kind, c.framing) << c.lines;
    EXPECT_EQ(plan.body.length, c.length) << c.lines;
    EXPECT_EQ(plan.keep_alive, c.keep_alive) << c.lines;
  }
  // Only HTTP/1.1 keeps the connection by default.
  EXPECT_FALSE(plan_request("GET / HTTP/1.0\r\nHost: 127.0.0.1:4000", "a:1", kPort).keep_alive);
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
  EXPECT_EQ(script_answer("abc", false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\n"
            "Cache-Control: no-store\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_EQ(script_answer("abc", true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\n"
            "Cache-Control: no-store\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(refusal_answer().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
}

// A cookie the page's script set comes back as the proxy origin's own, as
// long as it is one a script may set; nothing reaches the head but that line.
TEST(PreviewAnswers, CookieOfThePagesScript) {
  struct Case {
    std::string cookie;
    bool set;
    // As set, when not the cookie unchanged.
    std::string sent = "";
  } cases[] = {
      {"sid=abc; path=/; max-age=3600", true},
      {"sid=; expires=Thu, 01 Jan 1970 00:00:00 GMT", true},
      // The frame would refuse it with these attributes.
      {"theme=dark; SameSite=Lax; Secure", true, "theme=dark"},
      {"theme=dark; domain=localhost", true, "theme=dark"},
      {"sid=abc\r\nSet-Cookie: admin=1", false},
      {"sid=abc\nX: y", false},
      {"sid=abc; HttpOnly", false},
      {"sid=abc; httponly ;path=/", false},
      {std::string(4097, 'a'), false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::string& sent = c.sent.empty() ? c.cookie : c.sent;
    EXPECT_EQ(cookie_answer(c.cookie, true, "localhost"),
              "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\n" +
                  (c.set ? "Set-Cookie: " + sent + "\r\n" : ""s) + "\r\n")
        << c.cookie;
  }
  EXPECT_EQ(cookie_answer("a=1", false),
            "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nSet-Cookie: a=1\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(
      plan_request("POST /__quorvallen__/cookie HTTP/1.1\r\nHost: 127.0.0.1:4000", "a:1", kPort)
          .action,
      RequestAction::kCookie);
}

TEST(PreviewResponse, FramingAndInjectionFollowTheAnswersShape) {
  struct Case {
    const char* request;
    const char* response;
    Framing framing;
    uint64_t length;
    bool inject;
    bool reusable = true;
  } cases[] = {
      {"GET /", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 120",
       Framing::kLength, 120, true},
      {"GET /",
       "HTTP/1.1 200 OK\r\nContent-Type: Text/HTML; charset=utf-8\r\n"
       "Transfer-Encoding: chunked\r\nContent-Length: 5",
       Framing::kChunked, 0, true},
      {"GET /", "HTTP/1.1 200 OK\r\nContent-Type: text/html", Framing::kUntilClose, 0, false,
       false},
      {"GET /", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close", Framing::kLength, 2,
       false, false},
      {"GET /", "HTTP/1.0 200 OK\r\nContent-Length: 2", Framing::kLength, 2, false, false},
      {"GET /", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3", Framing::kUntilClose, 0, false, false},
      {"GET /", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip", Framing::kUntilClose, 0, false,
       false},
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
      // A part of a page: a tag inside it would not fit the range it claims.
      {"GET /",
       "HTTP/1.1 206 Partial Content\r\nContent-Type: text/html\r\n"
       "Content-Range: bytes 5-30/85\r\nContent-Length: 26",
       Framing::kLength, 26, false},
      {"GET /", "HTTP/1.1 101 Switching", Framing::kLength, 0, false},
      {"GET /", "HTTP/1.1 abc\r\nContent-Length: 3", Framing::kLength, 3, false},
  };
  for (const Case& c : cases) {
    ResponsePlan plan = plan_response(c.request, c.response, "localhost:5173", kPort);
    EXPECT_EQ(plan.framing.kind, c.framing) << c.response;
    EXPECT_EQ(plan.framing.length, c.length) << c.response;
    EXPECT_EQ(plan.inject, c.inject) << c.response;
    EXPECT_EQ(plan.reusable, c.reusable) << c.response;
  }
}

TEST(PreviewResponse, HeadLosesFramingBansAndReuseButKeepsTheRest) {
  constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Frame-Options: DENY\r\n"
      "Content-Length: 120\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
      "Proxy-Connection: keep-alive\r\nContent-Security-Policy: default-src 'self'; "
      "Frame-Ancestors 'none'; img-src *\r\nContent-Security-Policy: script-src 'self'";
  ResponsePlan plan = plan_response("GET /", kHead, "localhost:5173", kPort);
  EXPECT_EQ(pass_through_head(kHead, plan, false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 120\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Content-Security-Policy: default-src 'self'; img-src *\r\n"
            "Content-Security-Policy: script-src 'self'\r\n\r\n");
  EXPECT_EQ(injected_head(kHead, plan, 168, true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Content-Security-Policy: default-src 'self'; img-src *\r\n"
            "Content-Security-Policy: script-src 'self'\r\nConnection: close\r\n"
            "Content-Length: 168\r\n\r\n");
  // A page cut short goes out in chunks, whose missing end the browser sees.
  EXPECT_EQ(
      injected_head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", plan, std::nullopt, true),
      "HTTP/1.1 200 OK\r\nContent-Security-Policy: default-src 'self'; img-src *\r\n"
      "Content-Security-Policy: script-src 'self'\r\nConnection: close\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
}

TEST(PreviewResponse, PolicyWithoutFrameAncestorsStaysWhereItWas) {
  constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Security-Policy: default-src 'self'\r\nX: y";
  ResponsePlan plan = plan_response("GET /", kHead, "localhost:5173", kPort);
  EXPECT_EQ(pass_through_head(kHead, plan, true),
            "HTTP/1.1 200 OK\r\nContent-Security-Policy: default-src 'self'\r\nX: y\r\n"
            "Connection: close\r\n\r\n");
  // Nothing left but the ban: the header goes.
  constexpr std::string_view kOnlyBan =
      "HTTP/1.1 200 OK\r\ncontent-security-policy: frame-ancestors 'none';";
  plan = plan_response("GET /", kOnlyBan, "localhost:5173", kPort);
  EXPECT_EQ(pass_through_head(kOnlyBan, plan, false), "HTTP/1.1 200 OK\r\n\r\n");
}

// The frame is a third party to the application's page and is served over
// plain http at 127.0.0.1: a cookie the dev server sets for its own host, as
// SameSite or Secure, would be refused there, so a login through the preview
// never sticks. Those attributes go; everything else stays as it was.
TEST(PreviewResponse, CookiesAreKeptByTheFramedPage) {
  struct Case {
    std::string target;
    std::string cookie;
    std::string sent;
  } cases[] = {
      {"localhost:5173", "sid=abc; Path=/; HttpOnly", "sid=abc; Path=/; HttpOnly"},
      {"localhost:5173", "sid=abc; Path=/; SameSite=Lax", "sid=abc; Path=/"},
      {"localhost:5173", "sid=abc;secure; samesite=None;Max-Age=60", "sid=abc; Max-Age=60"},
      {"localhost:5173", "sid=abc; Domain=localhost; Path=/", "sid=abc; Path=/"},
      {"127.0.0.1:3000", "sid=abc; Domain=.LOCALHOST", "sid=abc"},
      {"app.test:80", "sid=abc; Domain=app.test; SameSite=Strict", "sid=abc"},
      {"dev.app.test:80", "sid=abc; Domain=.app.test", "sid=abc"},
      // Another site's domain is refused without the proxy too.
      {"app.test:80", "sid=abc; Domain=other.test", "sid=abc; Domain=other.test"},
      // A prefixed name demands Secure: without it the cookie would be
      // refused all the same, so it is left as the dev server sent it.
      {"localhost:5173", "__Host-sid=abc; Secure; Path=/", "__Host-sid=abc; Secure; Path=/"},
      {"localhost:5173", "a=b=c; Expires=Wed, 21 Oct 2099 07:28:00 GMT; Secure",
       "a=b=c; Expires=Wed, 21 Oct 2099 07:28:00 GMT"},
  };
  for (const Case& c : cases) {
    const std::string head = "HTTP/1.1 200 OK\r\nSet-Cookie: " + c.cookie + "\r\nX: y";
    ResponsePlan plan = plan_response("GET /", head, c.target, kPort);
    EXPECT_EQ(pass_through_head(head, plan, false),
              "HTTP/1.1 200 OK\r\nX: y\r\nSet-Cookie: " + c.sent + "\r\n\r\n")
        << c.cookie;
  }
  // Several cookies keep their order.
  const std::string two = "HTTP/1.1 200 OK\r\nset-cookie: a=1; SameSite=Lax\r\nSet-Cookie: b=2";
  EXPECT_EQ(pass_through_head(two, plan_response("GET /", two, "localhost:5173", kPort), false),
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n");
}

TEST(PreviewResponse, RedirectsToTheDevServerStayOnTheProxy) {
  struct Case {
    const char* target;
    const char* location;
    const char* result;
  } cases[] = {
      {"localhost:5173", "http://localhost:5173/login", "http://127.0.0.1:4000/login"},
      {"localhost:5173", "http://127.0.0.1:5173/login", "http://127.0.0.1:4000/login"},
      {"localhost:5173", "http://[::1]:5173/login?x=1", "http://127.0.0.1:4000/login?x=1"},
      {"localhost:5173", "http://localhost:5173", "http://127.0.0.1:4000"},
      {"127.0.0.1:5173", "http://localhost:5173/login", "http://127.0.0.1:4000/login"},
      {"[::1]:5173", "http://localhost:5173/#top", "http://127.0.0.1:4000/#top"},
      {"127.0.0.1:5173", "http://127.0.0.1:5173/a?b=http://127.0.0.1:5173/c",
       "http://127.0.0.1:4000/a?b=http://127.0.0.1:4000/c"},
      // Another port that merely begins with the dev server's digits.
      {"localhost:39273", "http://localhost:392730/x", "http://localhost:392730/x"},
      {"localhost:5173", "http://localhost:51730/", "http://localhost:51730/"},
      {"localhost:80", "http://localhost/login", "http://127.0.0.1:4000/login"},
      {"localhost:80", "http://localhost.example/login", "http://localhost.example/login"},
      {"devbox:8080", "http://devbox:8080/a", "http://127.0.0.1:4000/a"},
      {"devbox:8080", "http://localhost:8080/a", "http://localhost:8080/a"},
      {"localhost:5173", "/login", "/login"},
      {"localhost:5173", "https://auth.example/login", "https://auth.example/login"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_location(c.location, c.target, kPort), c.result) << c.location;
    std::string head = "HTTP/1.1 302 Found\r\nLocation: "s + c.location;
    ResponsePlan plan = plan_response("GET /", head, c.target, kPort);
    EXPECT_EQ(pass_through_head(head, plan, false),
              "HTTP/1.1 302 Found\r\nLocation: "s + c.result + "\r\n\r\n");
  }
}

// The page's own nonce lets the tag past a policy that admits scripts by
// nonce; only a nonce's own characters can reach the attribute.
TEST(PreviewResponse, TheScriptTagCarriesThePagesNonce) {
  struct Case {
    std::vector<std::string> policies;
    const char* nonce;
  } cases[] = {
      {{"script-src 'nonce-abc' 'strict-dynamic'"}, "abc"},
      {{"default-src 'self'; script-src 'self' 'NONCE-r4nd0m+/='"}, "r4nd0m+/="},
      {{"default-src 'nonce-d3f'"}, "d3f"},
      {{"script-src-elem 'nonce-elem'; script-src 'nonce-other'"}, "elem"},
      {{"script-src 'self'; default-src 'nonce-unused'"}, ""},
      {{"frame-ancestors 'none'", "img-src *, script-src 'nonce-second'"}, "second"},
      {{"script-src 'nonce-a\"onload=x'"}, ""},
      {{"script-src 'nonce-'"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(script_nonce(c.policies), c.nonce) << testing::PrintToString(c.policies);

  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n"
      "Content-Security-Policy: script-src 'nonce-abc'; frame-ancestors 'self'";
  ResponsePlan plan = plan_response("GET /", head, "localhost:5173", kPort);
  EXPECT_EQ(plan.nonce, "abc");
  EXPECT_EQ(inject_script("<head>", plan.nonce),
            "<head><script src=\"/__quorvallen__/agent.js\" nonce=\"abc\"></script>");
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
      // Nothing may come before the doctype but blanks and comments, or the
      // page is drawn in quirks mode; a byte order mark stays first, where it
      // tells the encoding.
      {"<!doctype html><title>bare</title>", "<!doctype html>" + tag + "<title>bare</title>"},
      {"\xEF\xBB\xBF <!-- made by hand -->\n<!DOCTYPE HTML>\n<p>x"sv,
       "\xEF\xBB\xBF <!-- made by hand -->\n<!DOCTYPE HTML>" + tag + "\n<p>x"},
      {"\xEF\xBB\xBF<p>x"sv, "\xEF\xBB\xBF" + tag + "<p>x"},
      {"<!-- <!doctype html> -->", tag + "<!-- <!doctype html> -->"},
      // A head or html tag with attributes; a header element is no head.
      {"<!doctype html><head prefix=\"og: x\"><title>",
       "<!doctype html><head prefix=\"og: x\">" + tag + "<title>"},
      {"<!doctype html><header>x</header>", "<!doctype html>" + tag + "<header>x</header>"},
      // Bytes of another encoding are kept as they are, not re-decoded.
      {"<head><title>caf\xe9</title>"sv, "<head>" + tag + "<title>caf\xe9</title>"},
  };
  for (const Case& c : cases) EXPECT_EQ(inject_script(c.page), c.result) << c.page;
}

}  // namespace
}  // namespace qv
