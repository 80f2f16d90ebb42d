// The proxy on real loopback sockets, in front of a scripted dev server that
// records what reaches it and answers what each test gives it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "framework/runtime.h"
#include "preview/agent_script.h"
#include "preview/rewrite.h"
#include "preview/state.h"

namespace qv {
namespace {

using namespace std::literals;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string read_exact(int fd, size_t size) {
  std::string out;
  char buf[65536];
  while (out.size() < size) {
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, size - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Up to and including the empty line.
std::string read_head_of(int fd) {
  std::string out;
  char c;
  while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) out += c;
  return out;
}

int listen_on(const char* address, uint16_t* port) {
  bool v6 = std::string_view(address).find(':') != std::string_view::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_storage storage{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address, &a->sin6_addr);
    int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a->sin_addr);
    len = sizeof *a;
  }
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&storage), len), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
  *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A dev server on its own thread: each connection is handed to `serve`,
// which reads and answers as the test scripts it, and is then closed.
class ScriptedServer {
 public:
  using Serve = std::function<void(int fd)>;
  explicit ScriptedServer(Serve serve, const char* address = "127.0.0.1")
      : serve_(std::move(serve)) {
    listener_ = listen_on(address, &port_);
    thread_ = std::thread([this] {
      while (true) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        serve_(fd);
        ::close(fd);
      }
    });
  }
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  Serve serve_;
  int listener_;
  uint16_t port_;
  std::thread thread_;
};

// Records each request head and answers with `response`.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> heads;
  std::string response;
  ScriptedServer::Serve serve() {
    return [this](int fd) {
      std::string head = read_head_of(fd);
      std::lock_guard lock(mutex);
      heads.push_back(head);
      write_all(fd, response);
    };
  }
};

class Proxy : public ::testing::Test {
 protected:
  Runtime runtime{2, 1};
  PreviewState state{ProxyOptions{std::chrono::milliseconds(300)}};

  ~Proxy() override { state.stop(); }

  uint16_t start(const std::string& address) {
    Result<json> r = state.start(runtime.executor(), address);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return 0;
    std::string url = (*r)["url"];
    return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }

  // One request through the proxy: what the browser gets back.
  static std::string exchange(uint16_t port, std::string_view request) {
    int fd = connect_to(port);
    if (fd < 0) return "refused";
    write_all(fd, request);
    std::string out = read_to_end(fd);
    ::close(fd);
    return out;
  }

  static std::string get(uint16_t port, std::string_view path, std::string_view extra = "") {
    return exchange(port, "GET "s + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\n" + std::string(extra) + "\r\n");
  }
};

TEST_F(Proxy, RewritesTheRequestHeadAndInjectsTheScriptIntoThePage) {
  Recorder dev;
  dev.response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 39\r\n"
      "X-Frame-Options: DENY\r\nConnection: keep-alive\r\n\r\n"
      "<!doctype html><html><head></head></htm";
  ScriptedServer server(dev.serve());
  uint16_t port = start("http://localhost:" + std::to_string(server.port()) + "/");
  std::string got = get(port, "/",
                        "Connection: keep-alive\r\nAccept-Encoding: gzip\r\n"
                        "Origin: http://127.0.0.1:" +
                            std::to_string(port) + "\r\nAccept: text/html\r\n");
  const std::string target = "localhost:" + std::to_string(server.port());
  ASSERT_EQ(dev.heads.size(), 1u);
  EXPECT_EQ(dev.heads[0], "GET / HTTP/1.1\r\nAccept: text/html\r\nHost: " + target +
                              "\r\nOrigin: http://" + target +
                              "\r\nConnection: close\r\nAccept-Encoding: identity\r\n\r\n");
  EXPECT_EQ(got,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
            "Content-Length: 87\r\n\r\n<!doctype html><html><head>" +
                std::string(kScriptTag) + "</head></htm");
}

// The dev server's answer, as the browser receives it, for each shape of
// response.
TEST_F(Proxy, ResponseShapes) {
  const std::string tag(kScriptTag);
  const std::string big(30'000'000, 'x');
  struct Case {
    const char* name;
    std::string method;
    std::string response;
    std::string expected;
  } cases[] = {
      {"length", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<head></head>",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
       "Content-Length: 61\r\n\r\n<head>" +
           tag + "</head>"},
      {"chunked with trailers", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
       "6\r\n<head>\r\n7\r\n</head>\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
       "Content-Length: 61\r\n\r\n<head>" +
           tag + "</head>"},
      {"chunked ending as it should", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\na{}\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nTransfer-Encoding: chunked\r\n"
       "Connection: close\r\n\r\n3\r\na{}\r\n0\r\n\r\n"},
      {"until close", "GET", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<head></head>",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<head></head>"},
      {"compressed", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
       "X-Frame-Options: DENY\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
       "Content-Length: 4\r\nConnection: close\r\n\r\n\x1f\x8b\x08\x00"},
      {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 500\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 500\r\n"
       "Connection: close\r\n\r\n"},
      {"304", "GET",
       "HTTP/1.1 304 Not Modified\r\nContent-Type: text/html\r\nContent-Length: 500\r\n\r\n",
       "HTTP/1.1 304 Not Modified\r\nContent-Type: text/html\r\nContent-Length: 500\r\n"
       "Connection: close\r\n\r\n"},
      {"no head element", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 7\r\n\r\n<p>x</p",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
       "Content-Length: 55\r\n\r\n" +
           tag + "<p>x</p"},
      {"30 MB page", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 30000000\r\n\r\n" + big, ""},
  };
  for (const Case& c : cases) {
    Recorder dev;
    dev.response = c.response;
    ScriptedServer server(dev.serve());
    uint16_t port = start("http://127.0.0.1:" + std::to_string(server.port()));
    std::string got = exchange(
        port, c.method + " / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    if (c.expected.empty()) {
      // Cut a little past the limit, with the length of what is sent.
      size_t body = got.size() - got.find("\r\n\r\n") - 4;
      EXPECT_GT(body, kHtmlLimit) << c.name;
      EXPECT_LE(body, kHtmlLimit + kBodyReadSize + tag.size()) << c.name;
      EXPECT_NE(got.find("Content-Length: " + std::to_string(body) + "\r\n"), std::string::npos);
      EXPECT_EQ(got.substr(got.size() - 5), "xxxxx");
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST_F(Proxy, ServesTheScriptItselfAndRefusesStrangers) {
  Recorder dev;
  dev.response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server(dev.serve());
  uint16_t port = start("http://localhost:" + std::to_string(server.port()));
  EXPECT_EQ(get(port, "/__quorvallen__/agent.js"), script_answer(agent_script()));
  EXPECT_EQ(get(port, "/__quorvallen__/agent.js?v=1").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(dev.heads.size(), 1u);

  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  for (std::string request : {
           "GET / HTTP/1.1\r\nHost: rebind.example:" + std::to_string(port) + "\r\n\r\n",
           "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\nhi",
           "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUpgrade: websocket\r\nOrigin: http://evil.example\r\n\r\n",
       }) {
    EXPECT_EQ(exchange(port, request), refusal_answer()) << request;
  }
  EXPECT_EQ(dev.heads.size(), 1u);
}

TEST_F(Proxy, ConnectsToADevServerOnTheIpv6LoopbackOnly) {
  Recorder dev;
  dev.response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6";
  ScriptedServer server(dev.serve(), "::1");
  uint16_t port = start("http://localhost:" + std::to_string(server.port()));
  std::string got = get(port, "/");
  EXPECT_EQ(got.substr(got.size() - 2), "v6");
}

TEST_F(Proxy, AnswersTheFallbackPageWhenNothingListens) {
  uint16_t unused;
  int fd = listen_on("127.0.0.1", &unused);
  ::close(fd);
  uint16_t port = start("http://localhost:" + std::to_string(unused));
  EXPECT_EQ(get(port, "/"), fallback_answer());
}

TEST_F(Proxy, DropsHeadsThatNeverEnd) {
  Recorder dev;
  ScriptedServer server(dev.serve());
  uint16_t port = start("http://127.0.0.1:" + std::to_string(server.port()));
  std::string endless = "GET / HTTP/1.1\r\n";
  while (endless.size() < 70'000) endless += "X-Filler: 0123456789abcdef0123456789abcdef\r\n";
  EXPECT_EQ(exchange(port, endless), "");
  // Silent after connecting: closed once the head is overdue.
  int silent = connect_to(port);
  EXPECT_EQ(read_to_end(silent), "");
  ::close(silent);
  EXPECT_TRUE(dev.heads.empty());
}

TEST_F(Proxy, ForwardsABodyThatArrivesAfterItsHead) {
  std::promise<std::string> head_seen;
  std::string body_seen;
  ScriptedServer server([&](int fd) {
    std::string head = read_head_of(fd);
    head_seen.set_value(head);
    body_seen = read_exact(fd, 10'000);
    write_all(fd, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  });
  uint16_t port = start("http://127.0.0.1:" + std::to_string(server.port()));
  std::string body(10'000, 'b');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  int fd = connect_to(port);
  write_all(fd, "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Length: 10000\r\n\r\n" + body.substr(0, 100));
  // The rest is sent only once the dev server has the head and the first bytes.
  EXPECT_NE(head_seen.get_future().get().find("Content-Length: 10000"), std::string::npos);
  write_all(fd, body.substr(100));
  std::string got = read_to_end(fd);
  ::close(fd);
  EXPECT_EQ(got.substr(0, 21), "HTTP/1.1 201 Created\r");
  EXPECT_EQ(body_seen, body);
}

TEST_F(Proxy, AHugeDeclaredLengthIsStreamedNotHeld) {
  std::promise<std::string> received;
  ScriptedServer server([&](int fd) {
    read_head_of(fd);
    received.set_value(read_exact(fd, 5));
    read_to_end(fd);
  });
  uint16_t port = start("http://127.0.0.1:" + std::to_string(server.port()));
  int fd = connect_to(port);
  write_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Length: 18000000000000000000\r\n\r\nhello");
  EXPECT_EQ(received.get_future().get(), "hello");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
}

// A dev server that accepts the upgrade and echoes each byte back upper-cased.
void echo_upgrade(int fd) {
  std::string head = read_head_of(fd);
  write_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    for (ssize_t i = 0; i < n; ++i) buf[i] = static_cast<char>(std::toupper(buf[i]));
    write_all(fd, std::string_view(buf, static_cast<size_t>(n)));
  }
}

TEST_F(Proxy, PipesAnUpgradeBothWaysAndKeepsItAfterTheProxyStops) {
  ScriptedServer server(echo_upgrade);
  uint16_t port = start("http://localhost:" + std::to_string(server.port()));
  int fd = connect_to(port);
  write_all(fd, "GET /hmr HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\nfirst");
  EXPECT_EQ(read_head_of(fd), "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
  EXPECT_EQ(read_exact(fd, 5), "FIRST");
  state.stop();
  write_all(fd, "after stop");
  EXPECT_EQ(read_exact(fd, 10), "AFTER STOP");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
  // The stopped proxy's port takes no new connections.
  int again = -2;
  for (int i = 0; i < 200 && (again = connect_to(port)) >= 0; ++i) {
    ::close(again);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(again, -1);
}

TEST_F(Proxy, StartKeepsTheProxyForTheSameTargetAndReplacesItForAnother) {
  Result<json> a = state.start(runtime.executor(), "http://localhost:5173");
  Result<json> b = state.start(runtime.executor(), " http://localhost:5173/other");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)["target"], "http://localhost:5173");
  EXPECT_EQ((*a)["url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  Result<json> c = state.start(runtime.executor(), "http://127.0.0.1:5173");
  ASSERT_TRUE(c.ok());
  EXPECT_NE((*c)["url"], (*a)["url"]);
  EXPECT_EQ((*c)["target"], "http://127.0.0.1:5173");
  EXPECT_EQ((*state.start(runtime.executor(), "http://0.0.0.0:3000"))["target"],
            "http://localhost:3000");
  EXPECT_EQ(state.start(runtime.executor(), "https://localhost:3000").error(),
            "Only http:// dev servers can be previewed");
  state.stop();
  state.stop();
}

}  // namespace
}  // namespace qv
