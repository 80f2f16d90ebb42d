// The proxy on real loopback sockets, in front of a scripted dev server that
// records what reaches it and answers what each test gives it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "preview/agent_script.h"
#include "preview/rewrite.h"
#include "preview/state.h"

namespace qv {
namespace {

using namespace std::literals;

// False when the peer stopped taking the bytes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
  // A proxy that never answers fails the test instead of hanging it; a
  // loaded machine may take seconds to pass a large page through.
  timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// One response as a browser reads it: the head, then a body framed by its
// length or its chunks (kept as they came), or running to the close.
std::string read_response(int fd) {
  std::string head = read_head_of(fd);
  if (head.empty()) return "";
  const std::string lower = [&] {
    std::string l = head;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  }();
  const int status = std::atoi(head.c_str() + 9);
  if ((status >= 100 && status < 200) || status == 204 || status == 304) return head;
  if (lower.find("transfer-encoding: chunked") != std::string::npos) {
    std::string body;
    while (true) {
      std::string line;
      char c;
      while (line.find("\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) line += c;
      if (line.find("\r\n") == std::string::npos) return head + body + line;
      body += line;
      size_t size = std::stoul(line, nullptr, 16);
      if (size == 0) return head + body + read_head_of(fd);  // trailers and the last line
      body += read_exact(fd, size + 2);
    }
  }
  size_t at = lower.find("content-length: ");
  if (at == std::string::npos) return head + read_to_end(fd);
  return head + read_exact(fd, std::stoul(head.substr(at + 16)));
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

// Records each request head and answers with `response`; where it holds
// the marker "|pause|" the answer stops for a moment, so the proxy sees the
// bytes before it in a read of their own.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> heads;
  std::string response;
  ScriptedServer::Serve serve() {
    return [this](int fd) {
      std::string head = read_head_of(fd);
      std::string answer;
      {
        std::lock_guard lock(mutex);
        heads.push_back(head);
        answer = response;
      }
      for (size_t at; (at = answer.find("|pause|")) != std::string::npos;) {
        write_all(fd, answer.substr(0, at));
        answer.erase(0, at + 7);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      write_all(fd, answer);
    };
  }
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The number of descriptors this process holds.
size_t open_descriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

ProxyOptions test_options() {
  ProxyOptions options;
  options.head_timeout = std::chrono::milliseconds(300);
  options.body_timeout = std::chrono::milliseconds(300);
  options.upstream_timeout = std::chrono::milliseconds(1000);
  options.max_connections = 8;
  return options;
}

class Proxy : public ::testing::Test {
 protected:
  PreviewState state{test_options()};

  ~Proxy() override { state.stop(); }

  uint16_t start(const std::string& address) {
    Result<json> r = state.start(address);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return 0;
    std::string url = (*r)["url"];
    return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }

  // One request through the proxy: what the browser gets back, interim
  // answers included, up to the end of the final answer.
  static std::string exchange(uint16_t port, std::string_view request) {
    int fd = connect_to(port);
    if (fd < 0) return "refused";
    write_all(fd, request);
    std::string out;
    while (true) {
      std::string response = read_response(fd);
      out += response;
      if (response.size() < 12 || response[9] != '1' || response.substr(9, 3) == "101") break;
    }
    ::close(fd);
    return out;
  }

  // The proxy in front of `server` on the IPv4 loopback.
  uint16_t start_for(const ScriptedServer& server) {
    return start("http://127.0.0.1:" + std::to_string(server.port()));
  }

  static std::string host_line(uint16_t port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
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
                              "\r\nAccept-Encoding: identity\r\n\r\n");
  EXPECT_EQ(got,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
            "Content-Length: 87\r\n\r\n<!doctype html><html><head>" +
                std::string(kScriptTag) + "</head></htm");
}

// The dev server's answer, as the browser receives it, for each shape of
// response.
TEST_F(Proxy, ResponseShapes) {
  const std::string tag(kScriptTag);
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
      // Text whose lines end in 0 is no end of chunks; the end comes later.
      {"chunked data that looks like the end", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
       "6\r\na\r\n0\r\n\r\n|pause|3\r\nend\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"
       "Connection: close\r\n\r\n6\r\na\r\n0\r\n\r\n3\r\nend\r\n0\r\n\r\n"},
      {"chunked page with data that looks like the end", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
       "6\r\n<head>\r\n6\r\na\r\n0\r\n\r\n|pause|3\r\nend\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
       "Transfer-Encoding: chunked\r\n\r\n3c\r\n<head>" +
           tag + "a\r\n0\r\n\r\n3\r\nend\r\n0\r\n\r\n"},
      // Early hints, then the page.
      {"interim answer", "GET",
       "HTTP/1.1 103 Early Hints\r\nLink: </main.js>; rel=preload\r\n\r\n|pause|"
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<head></head>",
       "HTTP/1.1 103 Early Hints\r\nLink: </main.js>; rel=preload\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
       "Content-Length: 61\r\n\r\n<head>" +
           tag + "</head>"},
      // The dev server dies in the middle: a page fails as any other body.
      {"cut short", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 100\r\n\r\na{}",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 100\r\n"
       "Connection: close\r\n\r\na{}"},
      {"page cut short", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n<head></head>",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
       "Content-Length: 148\r\n\r\n<head>" +
           tag + "</head>"},
      {"chunked page cut short", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
       "6\r\n<head>\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
       "Transfer-Encoding: chunked\r\n\r\n36\r\n<head>" +
           tag + "\r\n"},
      // A policy that admits scripts by nonce admits the tag with it.
      {"nonce", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
       "Content-Security-Policy: script-src 'nonce-r4nd'\r\nContent-Length: 6\r\n\r\n<head>",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
       "Content-Security-Policy: script-src 'nonce-r4nd'\r\nConnection: close\r\n"
       "Content-Length: 67\r\n\r\n<head><script src=\"/__quorvallen__/agent.js\" "
       "nonce=\"r4nd\"></script>"},
      // The dev server under another loopback name is still the dev server.
      {"redirect", "GET",
       "HTTP/1.1 302 Found\r\nLocation: http://[::1]:{dev}/login\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: http://127.0.0.1:{proxy}/login\r\n"
       "Connection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Recorder dev;
    ScriptedServer server(dev.serve());
    dev.response = replace_all(c.response, "{dev}", std::to_string(server.port()));
    uint16_t port = start_for(server);
    const std::string expected = replace_all(c.expected, "{proxy}", std::to_string(port));
    std::string got =
        exchange(port, c.method + " / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(got, expected) << c.name;
  }
}

// A page past the size the script is added to goes out cut a little past the
// limit, with the length of what is sent. The watchdog's limits are the
// application's: moving 30 MB through a loaded machine may pause longer than
// the short limits the other tests use.
TEST_F(Proxy, CutsAPagePastTheLimit) {
  const std::string tag(kScriptTag);
  Recorder dev;
  ScriptedServer server(dev.serve());
  dev.response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 30000000\r\n\r\n" +
                 std::string(30'000'000, 'x');
  PreviewState roomy{ProxyOptions{}};
  Result<json> started = roomy.start("http://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string url = (*started)["url"];
  const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  std::string got = get(port, "/", "Connection: close\r\n");
  roomy.stop();
  const size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << got.substr(0, 200);
  size_t body = got.size() - head_end - 4;
  EXPECT_GT(body, kHtmlLimit);
  EXPECT_LE(body, kHtmlLimit + kBodyReadSize + tag.size());
  EXPECT_NE(got.find("Content-Length: " + std::to_string(body) + "\r\n"), std::string::npos);
  EXPECT_EQ(got.substr(got.size() - 5), "xxxxx");
}

// A page the dev server streams (a server-rendered shell first, the parts
// that wait for data later) reaches the browser as it comes, the tag in its
// first part, and not only once the dev server is done with it.
TEST_F(Proxy, StreamsAPageWhoseHeadHasCome) {
  const std::string tag(kScriptTag);
  struct Case {
    const char* name;
    std::string head;
    std::string first;
    std::string rest;
    std::string expected_head;
    std::string expected_first;
    std::string expected_rest;
  } cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", "f\r\n<html><head><p>\r\n",
       "4\r\nlate\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n",
       "3f\r\n<html><head>" + tag + "<p>\r\n", "4\r\nlate\r\n0\r\n\r\n"},
      {"length", "Content-Length: 19\r\n", "<html><head><p>", "late", "Content-Length: 67\r\n",
       "<html><head>" + tag + "<p>", "late"},
  };
  for (const Case& c : cases) {
    std::promise<void> shell_arrived;
    std::future<void> arrived = shell_arrived.get_future();
    std::atomic<bool> rest_sent = false;
    ScriptedServer server([&](int fd) {
      read_head_of(fd);
      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + c.head + "\r\n" + c.first);
      // The rest waits for the browser to have the first part, or at most 10 s.
      arrived.wait_for(10s);
      rest_sent = true;
      write_all(fd, c.rest);
    });
    PreviewState roomy{ProxyOptions{}};
    Result<json> started = roomy.start("http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(started.ok()) << started.error();
    const std::string url = (*started)["url"];
    const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    int fd = connect_to(port);
    write_all(fd, "GET / HTTP/1.1\r\n" + host_line(port) + "\r\n");
    EXPECT_EQ(read_head_of(fd),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + c.expected_head + "\r\n")
        << c.name;
    EXPECT_EQ(read_exact(fd, c.expected_first.size()), c.expected_first) << c.name;
    EXPECT_FALSE(rest_sent) << c.name;
    shell_arrived.set_value();
    EXPECT_EQ(read_exact(fd, c.expected_rest.size()), c.expected_rest) << c.name;
    // The connection stays for the next request.
    write_all(fd, "GET "s + std::string(kScriptPath) + " HTTP/1.1\r\n" + host_line(port) + "\r\n");
    EXPECT_EQ(read_response(fd).substr(0, 15), "HTTP/1.1 200 OK") << c.name;
    ::close(fd);
    roomy.stop();
  }
}

TEST_F(Proxy, ServesTheScriptItselfAndRefusesStrangers) {
  Recorder dev;
  dev.response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server(dev.serve());
  uint16_t port = start("http://localhost:" + std::to_string(server.port()));
  std::string script = get(port, "/__quorvallen__/agent.js");
  EXPECT_EQ(script.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(script.substr(script.find("\r\n\r\n") + 4), agent_script());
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
  uint16_t port = start_for(server);
  std::string endless = "GET / HTTP/1.1\r\n";
  while (endless.size() < 70'000) endless += "X-Filler: 0123456789abcdef0123456789abcdef\r\n";
  EXPECT_EQ(exchange(port, endless), "");
  // Silent after connecting: closed once the head is overdue.
  int silent = connect_to(port);
  EXPECT_EQ(read_to_end(silent), "");
  ::close(silent);
  // A byte now and then does not keep a head from being overdue.
  int trickle = connect_to(port);
  auto start = std::chrono::steady_clock::now();
  for (char c : std::string("GET / HTTP/1.1\r\nHost: x")) {
    if (::send(trickle, &c, 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_to_end(trickle), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  ::close(trickle);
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
  uint16_t port = start_for(server);
  std::string body(10'000, 'b');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  int fd = connect_to(port);
  write_all(fd, "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Length: 10000\r\n\r\n" + body.substr(0, 100));
  // The rest is sent only once the dev server has the head and the first bytes.
  EXPECT_NE(head_seen.get_future().get().find("Content-Length: 10000"), std::string::npos);
  write_all(fd, body.substr(100));
  std::string got = read_response(fd);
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
  uint16_t port = start_for(server);
  int fd = connect_to(port);
  write_all(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Length: 18000000000000000000\r\n\r\nhello");
  EXPECT_EQ(received.get_future().get(), "hello");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
}

// A dev server that keeps its connection: each request on it is answered
// with its own path, and a request to switch to h2c is never answered (as a
// real dev server that only knows its WebSocket does).
struct KeepingServer {
  std::atomic<int> connections{0};
  std::mutex mutex;
  std::vector<std::string> heads;
  ScriptedServer::Serve serve() {
    return [this](int fd) {
      ++connections;
      while (true) {
        std::string head = read_head_of(fd);
        if (head.empty()) return;
        {
          std::lock_guard lock(mutex);
          heads.push_back(head);
        }
        if (head.find("Upgrade: h2c") != std::string::npos) {
          read_to_end(fd);
          return;
        }
        size_t length = head.find("Content-Length: ");
        if (length != std::string::npos) read_exact(fd, std::stoul(head.substr(length + 16)));
        size_t path = head.find(' ') + 1;
        std::string body = head.substr(path, head.find(' ', path) - path);
        write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
      }
    };
  }
};

// Another site's page posts on the connection `fd`: the answer it gets.
std::string post_from_another_site(int fd, const std::string& host) {
  write_all(fd, "POST /evil HTTP/1.1\r\n" + host +
                    "Origin: http://evil.example\r\nContent-Length: 2\r\n\r\nhi");
  return read_response(fd);
}

std::string body_of(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "<none>" : response.substr(at + 4);
}

// Both connections stay open from one request to the next, requests may
// follow each other without waiting, and each one is checked on its own.
TEST_F(Proxy, KeepsConnectionsOpenAndChecksEveryRequest) {
  KeepingServer dev;
  ScriptedServer server(dev.serve());
  uint16_t port = start_for(server);
  const std::string host = host_line(port);
  int fd = connect_to(port);
  write_all(fd, "GET /one HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(body_of(read_response(fd)), "/one");
  write_all(fd, "POST /two HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc" +
                    "GET /three HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(body_of(read_response(fd)), "/two");
  EXPECT_EQ(body_of(read_response(fd)), "/three");
  EXPECT_EQ(post_from_another_site(fd, host), refusal_answer());
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
  EXPECT_EQ(dev.connections, 1);
  EXPECT_EQ(dev.heads.size(), 3u);
}

// Only a WebSocket the dev server accepts turns a connection into a pipe:
// a handshake it declines, and any other protocol's upgrade, leave a plain
// connection whose next request is checked again.
TEST_F(Proxy, OnlyAnAcceptedWebSocketBecomesAPipe) {
  KeepingServer dev;
  ScriptedServer server(dev.serve());
  uint16_t port = start_for(server);
  const std::string host = host_line(port);
  int fd = connect_to(port);
  write_all(fd,
            "GET /ws HTTP/1.1\r\n" + host +
                "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(body_of(read_response(fd)), "/ws");
  write_all(fd, "GET /h2 HTTP/1.1\r\n" + host +
                    "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
                    "HTTP2-Settings: AAMAAABkAAQAoAAAAAIAAAAA\r\n\r\n");
  EXPECT_EQ(body_of(read_response(fd)), "/h2");
  EXPECT_EQ(post_from_another_site(fd, host), refusal_answer());
  ::close(fd);
  ASSERT_EQ(dev.heads.size(), 2u);
  EXPECT_EQ(dev.heads[1].find("h2c"), std::string::npos) << dev.heads[1];
}

// The cookie the page's script sets is answered by the proxy on the same
// kept connection; the dev server never sees that request.
TEST_F(Proxy, SetsTheCookieThePagesScriptSets) {
  KeepingServer dev;
  ScriptedServer server(dev.serve());
  uint16_t port = start_for(server);
  const std::string host = host_line(port);
  int fd = connect_to(port);
  write_all(fd, "POST /__quorvallen__/cookie HTTP/1.1\r\n" + host +
                    "Content-Type: text/plain\r\nContent-Length: 15\r\n\r\nsid=abc; path=/");
  EXPECT_EQ(read_response(fd),
            "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nSet-Cookie: sid=abc; "
            "path=/\r\n\r\n");
  write_all(fd, "GET /next HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(body_of(read_response(fd)), "/next");
  ::close(fd);
  EXPECT_EQ(dev.heads.size(), 1u);
}

TEST_F(Proxy, AKeptConnectionTheDevServerClosedIsReplaced) {
  Recorder dev;
  dev.response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server(dev.serve());
  uint16_t port = start_for(server);
  int fd = connect_to(port);
  for (int i = 0; i < 3; ++i) {
    write_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(body_of(read_response(fd)), "ok") << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  EXPECT_EQ(dev.heads.size(), 3u);
}

// The dev server goes away between two requests on a kept connection: the
// second gets the fallback page, as on a new connection.
TEST_F(Proxy, AKeptConnectionWhoseDevServerWentAwayGetsTheFallbackPage) {
  auto server = std::make_unique<ScriptedServer>([](int fd) {
    read_head_of(fd);
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  uint16_t port = start_for(*server);
  int fd = connect_to(port);
  const std::string request = "GET / HTTP/1.1\r\n" + host_line(port) + "\r\n";
  write_all(fd, request);
  EXPECT_EQ(body_of(read_response(fd)), "ok");
  server.reset();
  write_all(fd, request);
  EXPECT_EQ(read_response(fd), fallback_answer());
  ::close(fd);
}

// A client that waits to be told to continue gets the dev server's interim
// answer before it sends its body, then the final answer.
TEST_F(Proxy, PassesTheInterimAnswerABodyWaitsFor) {
  ScriptedServer server([](int fd) {
    read_head_of(fd);
    write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    std::string body = read_exact(fd, 5);
    write_all(fd, "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\n" + body);
  });
  uint16_t port = start_for(server);
  int fd = connect_to(port);
  write_all(fd, "POST /up HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(read_response(fd), "HTTP/1.1 100 Continue\r\n\r\n");
  write_all(fd, "hello");
  EXPECT_EQ(read_response(fd), "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello");
  ::close(fd);
}

// The dev server refuses the body before it came: the answer is passed on,
// and since the body's end can no longer be told, the connection ends.
TEST_F(Proxy, AnAnswerBeforeTheBodyEndsTheConnection) {
  ScriptedServer server([](int fd) {
    read_head_of(fd);
    write_all(fd, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
    read_to_end(fd);
  });
  uint16_t port = start_for(server);
  int fd = connect_to(port);
  write_all(fd, "POST /up HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nExpect: 100-continue\r\nContent-Length: 100000\r\n\r\n");
  EXPECT_EQ(read_response(fd),
            "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
}

// An answer that comes while the client is still sending its body reaches
// it: a browser sends its whole body before it reads, and one whose
// connection is reset meanwhile reports a failed load, not the answer.
TEST_F(Proxy, AnAnswerBeforeTheBodyIsWholeReachesAClientStillSendingIt) {
  // The dev server refuses at once and reads the rest, as a Node server does.
  ScriptedServer refusing([](int fd) {
    read_head_of(fd);
    write_all(fd, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
    read_to_end(fd);
  });
  uint16_t nothing;
  ::close(listen_on("127.0.0.1", &nothing));
  struct Case {
    const char* name;
    std::string target;
    std::string origin;
    std::string expected;
  } cases[] = {
      {"the dev server refuses it", "http://127.0.0.1:" + std::to_string(refusing.port()), "",
       "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(nothing), "", fallback_answer()},
      {"another site's page", "http://127.0.0.1:" + std::to_string(refusing.port()),
       "Origin: http://evil.example\r\n", refusal_answer()},
  };
  const std::string body(32'000'000, 'u');
  // The application's limits: sending 32 MB through a loaded machine may
  // pause longer than the short limits the other tests use.
  PreviewState roomy{ProxyOptions{}};
  for (const Case& c : cases) {
    Result<json> started = roomy.start(c.target);
    ASSERT_TRUE(started.ok()) << started.error();
    const std::string url = (*started)["url"];
    const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    int fd = connect_to(port);
    EXPECT_TRUE(write_all(fd, "POST /up HTTP/1.1\r\n" + host_line(port) + c.origin +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                  body))
        << c.name;
    EXPECT_EQ(read_response(fd), c.expected) << c.name;
    ::close(fd);
  }
  roomy.stop();
}

// A client that leaves while the dev server answers: the dev server learns
// of it at once, as it would without the proxy, instead of only at its next
// write (an event stream may have none for hours). One that only ends its
// sending still gets the answer the dev server then gives.
TEST_F(Proxy, TheClientsEndReachesTheDevServerWhileItAnswers) {
  struct Case {
    const char* name;
    std::string first;  // what the dev server sends before it waits
    bool half_close;    // the client ends its sending instead of leaving
  } cases[] = {
      {"a quiet event stream",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
       "\r\n4\r\n:\n\n\r\n",
       false},
      {"an answer that has not begun", "", false},
      {"a client that only ends its sending", "", true},
  };
  // Long enough that only the client's end, not a limit of the proxy's,
  // ends the dev server's wait.
  ProxyOptions options = test_options();
  options.upstream_timeout = std::chrono::seconds(60);
  PreviewState patient(options);
  for (const Case& c : cases) {
    std::promise<bool> ended;
    std::promise<void> asked;
    ScriptedServer server([&](int fd) {
      read_head_of(fd);
      write_all(fd, c.first);
      asked.set_value();
      timeval wait{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char byte;
      ended.set_value(::recv(fd, &byte, 1, 0) == 0);
      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    Result<json> started = patient.start("http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(started.ok());
    const std::string url = (*started)["url"];
    const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    int fd = connect_to(port);
    write_all(fd, "GET /events HTTP/1.1\r\n" + host_line(port) + "\r\n");
    asked.get_future().wait();
    if (!c.first.empty()) read_exact(fd, c.first.size());
    if (c.half_close)
      ::shutdown(fd, SHUT_WR);
    else
      ::close(fd);
    EXPECT_TRUE(ended.get_future().get()) << c.name;
    if (c.half_close) {
      EXPECT_EQ(read_to_end(fd), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << c.name;
      ::close(fd);
    }
  }
}

TEST_F(Proxy, ForwardsAChunkedUploadWithItsTrailer) {
  std::promise<std::string> seen;
  ScriptedServer server([&](int fd) {
    read_head_of(fd);
    std::string body;
    char c;
    while (body.find("\r\n0\r\nX-Sum: 5\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
      body += c;
    seen.set_value(body);
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  uint16_t port = start_for(server);
  int fd = connect_to(port);
  write_all(fd, "POST /up HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  write_all(fd, "lo\r\n0\r\nX-Sum: 5\r\n\r\n");
  EXPECT_EQ(read_response(fd), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(seen.get_future().get(), "5\r\nhello\r\n0\r\nX-Sum: 5\r\n\r\n");
  ::close(fd);
}

// How long until the proxy closes `fd` (reading whatever comes meanwhile).
std::chrono::milliseconds time_to_close(int fd) {
  auto start = std::chrono::steady_clock::now();
  read_to_end(fd);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST_F(Proxy, GivesUpOnABodyThatStopsAndADevServerThatNeverAnswers) {
  ScriptedServer server([](int fd) { read_to_end(fd); });
  uint16_t port = start_for(server);
  // The head promises a body that never comes.
  int body = connect_to(port);
  write_all(body, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Length: 1000000\r\n\r\n");
  EXPECT_LT(time_to_close(body).count(), 4000);
  ::close(body);
  // The dev server takes the request and says nothing.
  int silent = connect_to(port);
  write_all(silent, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_LT(time_to_close(silent).count(), 4000);
  ::close(silent);
}

// A client stalled halfway through its request body, or one that has stopped
// reading a large answer, waits on itself as much as one that never finished
// its head: with every connection taken by such clients, a page's own request
// still gets through at once instead of waiting out their time limits.
TEST_F(Proxy, ClientsStalledMidRequestOrMidAnswerDoNotStarveOthers) {
  struct Case {
    const char* name;
    std::string request;  // what each stalled client sends before it stops
  };
  const Case cases[] = {
      {"request body", "POST /upload HTTP/1.1\r\nContent-Length: 100000\r\n\r\nabc"},
      {"unread answer", "GET /large HTTP/1.1\r\n\r\n"},
  };
  // The server answers one connection at a time: a stalled exchange keeps
  // its connection open (a copy of it) but frees the server for the next.
  std::mutex kept_mutex;
  std::vector<int> kept;
  ScriptedServer server([&](int fd) {
    std::string head = read_head_of(fd);
    if (head.rfind("GET / ", 0) == 0) {
      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      return;
    }
    if (head.rfind("GET /large", 0) == 0) {
      // As much of a large answer as fits on its way.
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
      answer.resize(1 << 16, 'x');
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      while (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) > 0) {
      }
    }
    std::lock_guard lock(kept_mutex);
    kept.push_back(::dup(fd));
  });
  // Only the connections' number could let the page through, not a limit.
  ProxyOptions options = test_options();
  options.body_timeout = std::chrono::minutes(10);
  options.upstream_timeout = std::chrono::minutes(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewState patient(options);
    Result<json> started = patient.start("http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(started.ok());
    const std::string url = (*started)["url"];
    const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    std::string request = c.request;
    request.insert(request.find("\r\n") + 2, host_line(port));
    std::vector<int> stalled;
    for (size_t i = 0; i < options.max_connections; ++i) {
      int fd = connect_to(port);
      int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      write_all(fd, request);
      stalled.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int page = connect_to(port);
    // Without an answer in this long the page is starved.
    timeval wait{20, 0};
    ::setsockopt(page, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    write_all(page, "GET / HTTP/1.1\r\n" + host_line(port) + "Connection: close\r\n\r\n");
    EXPECT_EQ(body_of(read_to_end(page)), "ok");
    ::close(page);
    for (int fd : stalled) ::close(fd);
    patient.stop();
    std::lock_guard lock(kept_mutex);
    for (int fd : kept) ::close(fd);
    kept.clear();
  }
}

// However many clients connect and stall, the proxy holds no more than its
// share of descriptors, and a page's own request still gets through.
TEST_F(Proxy, HoldsOnlyItsShareOfConnections) {
  Recorder dev;
  dev.response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server(dev.serve());
  ProxyOptions options = test_options();
  options.head_timeout = std::chrono::seconds(20);
  PreviewState patient(options);
  Result<json> started = patient.start("http://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(started.ok());
  const std::string url = (*started)["url"];
  const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

  const size_t before = open_descriptors();
  std::vector<int> stalled;
  for (int i = 0; i < 50; ++i) {
    int fd = connect_to(port);
    write_all(fd, "GET / HT");
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t held = open_descriptors() - before - stalled.size();
  EXPECT_LE(held, options.max_connections);
  EXPECT_EQ(body_of(get(port, "/", "Connection: close\r\n")), "ok");
  for (int fd : stalled) ::close(fd);
  patient.stop();
}

// With no descriptor left, accepting fails at once every time; the proxy
// waits instead of spinning on it.
TEST_F(Proxy, WaitsWhenOutOfDescriptors) {
  ProxyOptions options = test_options();
  options.head_timeout = std::chrono::seconds(20);
  options.max_connections = 1000;
  PreviewState unlimited(options);
  Result<json> started = unlimited.start("http://127.0.0.1:9");
  ASSERT_TRUE(started.ok());
  const std::string url = (*started)["url"];
  const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

  std::vector<int> clients;
  for (int i = 0; i < 30; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = open_descriptors() + 4;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);

  auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  };
  const double cpu_before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double used = cpu() - cpu_before;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_LT(used, 100.0) << "milliseconds of processor time in half a second";
  for (int fd : clients) ::close(fd);
  unlimited.stop();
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
  Result<json> a = state.start("http://localhost:5173");
  Result<json> b = state.start(" http://localhost:5173/other");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)["target"], "http://localhost:5173");
  EXPECT_EQ((*a)["url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  Result<json> c = state.start("http://127.0.0.1:5173");
  ASSERT_TRUE(c.ok());
  EXPECT_NE((*c)["url"], (*a)["url"]);
  EXPECT_EQ((*c)["target"], "http://127.0.0.1:5173");
  EXPECT_EQ((*state.start("http://0.0.0.0:3000"))["target"], "http://localhost:3000");
  EXPECT_EQ(state.start("https://localhost:3000").error(),
            "Only http:// dev servers can be previewed");
  state.stop();
  state.stop();
}

}  // namespace
}  // namespace qv
