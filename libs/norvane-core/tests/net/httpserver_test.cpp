#include "norvane-core/net/httpserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>
#endif

#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// ---- Reading a request in process ---------------------------------------------------------------

TEST(HttpHeaderLines, ValuesAsSentAndFoldedLines) {
  struct Case { const char* name; std::string raw; std::vector<std::pair<std::string, std::string>> lines; };
  const Case cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: a\r\nX:  b  \r\n\r\n", {{"Host", "a"}, {"X", "b  "}}},
      {"folded", "GET / HTTP/1.1\r\nA: b\r\n \t c\r\n\r\n", {{"A", "b c"}}},
      {"folded line of blanks", "GET / HTTP/1.1\r\nHost: h\r\nA: b\r\n \r\n\r\n", {{"Host", "h"}, {"A", "b"}}},
      {"folded line of a tab", "GET / HTTP/1.1\r\nA: b\r\n\t\r\n\r\n", {{"A", "b"}}},
      {"fold before any header", "GET / HTTP/1.1\r\n x\r\nA: b\r\n\r\n", {{"A", "b"}}},
      {"line without a colon", "GET / HTTP/1.1\r\nnope\r\nA:\r\n\r\n", {{"A", ""}}},
      {"no line end at all", "GET / HTTP/1.1", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : http_header_lines(c.raw)) got.emplace_back(h.name, h.value);
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(HttpParseRequest, WhatTheServerMakesOfTheFirstBytes) {
  HttpServerLimits limits;
  limits.max_body = 16;
  limits.max_header = 256;
  struct Case { const char* name; std::string bytes; unsigned status; const char* body; bool cut; };
  const Case cases[] = {
      {"whole request", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}", 200, "{}", false},
      {"folded blank line", "GET / HTTP/1.1\r\nHost: h\r\nA: b\r\n \r\n\r\n", 200, "", false},
      {"declared length over the limit", "POST /a HTTP/1.1\r\nContent-Length: 17\r\n\r\n{\"point\":1}", 200, "", true},
      {"chunked over the limit", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n{\"point\":1}123456\r\n0\r\n\r\n",
       200, "", true},
      {"not yet whole", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n{}", 0, "", false},
      {"header not ended", "GET / HTTP/1.1\r\nHost: h\r\n", 0, "", false},
      {"bad request line", "GET\r\n\r\n", 400, "", false},
      {"bad length", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400, "", false},
      {"header over the limit", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", 431, "", false},
  };
  for (const auto& c : cases) {
    const auto r = http_parse_request(c.bytes, limits);
    if (c.status != 200) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.status) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << " " << r.error();
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->body_cut, c.cut) << c.name;
  }
}

// ---- The server on the wire -----------------------------------------------------------------------

// A server whose one worker answers every request with 200 and the request's target, or, for
// "/big/N", with N bytes of 'x'.
class EchoServer {
 public:
  explicit EchoServer(HttpServerLimits limits = {}) {
    server_ = *http_listen_loopback(0, limits);
    worker_ = std::thread([s = server_] {
      while (auto req = s->receive()) {
        HttpReplyData reply;
        const std::string& target = req->request().target;
        if (target.starts_with("/big/"))
          reply.body.assign(std::stoul(target.substr(5)), 'x');
        else
          reply.body = target;
        req->respond(std::move(reply));
      }
    });
  }
  ~EchoServer() {
    server_->stop();
    worker_.join();
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::shared_ptr<HttpServer> server_;
  std::thread worker_;
};

// Sends the bytes, then reads until the server closes or `limit` passes; the text read, how long
// that took and whether the server closed. Everything happens on this thread: nothing outlives the call.
struct Exchange {
  std::string text;
  std::chrono::milliseconds took;
  bool closed = false;  // by the server, not by the limit
};
Exchange exchange(std::uint16_t port, const std::string& bytes, std::chrono::seconds limit = 10s) {
  net::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  const auto start = std::chrono::steady_clock::now();
  boost::system::error_code ec;
  net::write(s, net::buffer(bytes), ec);
  std::string out;
  net::steady_timer deadline(io, limit);
  bool limit_passed = false;
  deadline.async_wait([&](const boost::system::error_code& e) {
    if (e) return;
    limit_passed = true;
    boost::system::error_code ignored;
    s.close(ignored);
  });
  net::async_read(s, net::dynamic_buffer(out), [&](const boost::system::error_code&, std::size_t) { deadline.cancel(); });
  io.run();
  return {out, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start),
          !limit_passed};
}

TEST(HttpServerWire, AFoldedLineOfBlanksIsAnswered) {
  EchoServer srv;
  const auto r = exchange(srv.port(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nA: b\r\n \r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.text.rfind("HTTP/1.1 200 OK", 0), 0u) << r.text;
  EXPECT_TRUE(r.text.ends_with("/x"));
}

TEST(HttpServerWire, MalformedRequestsGetARefusalAndTheServerServesOn) {
  EchoServer srv;
  for (const char* bytes : {"GET\r\n\r\n", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", "GET / HTTP/9.9\r\n\r\n"}) {
    const auto r = exchange(srv.port(), bytes);
    EXPECT_EQ(r.text.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << bytes << " → " << r.text;
  }
  const auto big = exchange(srv.port(), "GET / HTTP/1.1\r\nX: " + std::string(20 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(big.text.rfind("HTTP/1.1 431", 0), 0u) << big.text.substr(0, 40);
  EXPECT_NE(exchange(srv.port(), "GET /ok HTTP/1.0\r\n\r\n").text.find("200 OK"), std::string::npos);
}

TEST(HttpServerWire, ABegunRequestHasTheRequestTimeOutAndAnIdleOneTheIdleTimeOut) {
  HttpServerLimits limits;
  limits.request_timeout_secs = 1;
  limits.idle_timeout_secs = 120;
  EchoServer srv(limits);
  // A header sent in part is dropped after the request time-out, not the idle one: the server
  // closes it, long before the idle time-out and the reader's own limit.
  const auto part = exchange(srv.port(), "GET / HT", 60s);
  EXPECT_TRUE(part.text.empty());
  EXPECT_TRUE(part.closed) << "the begun request waited for more than the request time-out";
  EXPECT_GE(part.took, 900ms);
  // Nothing sent yet: the connection waits past the request time-out for its first byte.
  net::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), srv.port()));
  std::this_thread::sleep_for(1500ms);
  net::write(s, net::buffer(std::string("GET /late HTTP/1.0\r\n\r\n")));
  std::string out;
  boost::system::error_code ec;
  net::read(s, net::dynamic_buffer(out), ec);
  EXPECT_NE(out.find("200 OK"), std::string::npos);
}

// Requests a client sends without waiting for the replies are answered one by one, in order, on
// the one connection; the last one closes it.
TEST(HttpServerWire, RequestsSentTogetherAreAnsweredInOrder) {
  EchoServer srv;
  const std::string close = "GET /last HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  struct Case { const char* name; std::string first; };
  const Case cases[] = {
      {"two plain requests", "GET /first HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"a body of a declared length", "POST /first HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nGET "},
      {"a chunked body", "POST /first HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const auto r = exchange(srv.port(), c.first + close);
    const auto first = r.text.find("\r\n\r\n/first");
    const auto last = r.text.find("\r\n\r\n/last");
    EXPECT_NE(first, std::string::npos) << c.name << ": " << r.text;
    EXPECT_NE(last, std::string::npos) << c.name << ": " << r.text;
    EXPECT_LT(first, last) << c.name;
    EXPECT_EQ(r.text.rfind("HTTP/1.1 200 OK", 0), 0u) << c.name;
    EXPECT_TRUE(r.closed) << c.name << ": the connection was not closed after the last reply";
  }
}

// After a reply a kept-alive connection waits for its next request with the idle time-out, not
// the request time-out, and is closed once the idle one has passed.
TEST(HttpServerWire, AKeptAliveConnectionWaitsTheIdleTimeOut) {
  HttpServerLimits limits;
  limits.request_timeout_secs = 1;
  limits.idle_timeout_secs = 6;
  EchoServer srv(limits);
  net::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), srv.port()));
  auto ask = [&](const std::string& target) {
    net::write(s, net::buffer("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::string out;
    boost::system::error_code ec;
    while (!out.ends_with(target) && !ec) {
      char buf[512];
      const std::size_t n = s.read_some(net::buffer(buf), ec);
      out.append(buf, n);
    }
    return out;
  };
  EXPECT_NE(ask("/one").find("200 OK"), std::string::npos);
  std::this_thread::sleep_for(1800ms);
  EXPECT_NE(ask("/two").find("200 OK"), std::string::npos);
  const auto idle_from = std::chrono::steady_clock::now();
  char buf[16];
  boost::system::error_code ec;
  const std::size_t n = s.read_some(net::buffer(buf), ec);
  const auto idle = std::chrono::steady_clock::now() - idle_from;
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ec) << "the server closes the idle connection";
  // Measured from the client's read of the reply, so a little short of the server's 6 s: far past
  // the request time-out of 1 s, and closed by the idle time-out, not much later.
  EXPECT_GE(idle, 3000ms);
  EXPECT_LT(idle, 60s);
}

// A reply larger than the socket takes at once is sent whole while the client reads it slowly,
// and the connection then serves its next request; a client that never reads such a reply does
// not keep the worker from the next client, and is closed after the request time-out.
TEST(HttpServerWire, AReplyTheSocketCannotTakeAtOnceIsSentWhole) {
  EchoServer srv;  // a reply has the request time-out to go out: the default, ample for a slow reader
  constexpr std::size_t kBig = 48u << 20;
  const std::string ask_big = "GET /big/" + std::to_string(kBig) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  net::io_context io;

  tcp::socket slow(io);
  slow.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), srv.port()));
  net::write(slow, net::buffer(ask_big));
  std::this_thread::sleep_for(300ms);  // the socket is full long before the reply's end
  std::string got;
  std::size_t body_from = std::string::npos;
  boost::system::error_code ec;
  std::vector<char> buf(1 << 20);
  while (!ec && (body_from == std::string::npos || got.size() < body_from + kBig)) {
    got.append(buf.data(), slow.read_some(net::buffer(buf), ec));
    if (body_from == std::string::npos && got.find("\r\n\r\n") != std::string::npos) body_from = got.find("\r\n\r\n") + 4;
  }
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_NE(got.find("Content-Length: " + std::to_string(kBig)), std::string::npos);
  EXPECT_EQ(got.size(), body_from + kBig);
  EXPECT_EQ(got.find_first_not_of('x', body_from), std::string::npos);
  net::write(slow, net::buffer(std::string("GET /next HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")));
  std::string next;
  net::read(slow, net::dynamic_buffer(next), ec);
  EXPECT_TRUE(next.ends_with("/next")) << next.substr(0, 200);

  HttpServerLimits limits;
  limits.request_timeout_secs = 2;
  EchoServer short_wait(limits);
  tcp::socket deaf(io);
  deaf.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), short_wait.port()));
  net::write(deaf, net::buffer(ask_big));
  std::this_thread::sleep_for(200ms);
  // A worker stuck writing to it would never come back: the one worker would not answer at all.
  const auto other = exchange(short_wait.port(), "GET /other HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(other.text.ends_with("/other")) << "the worker waited on the client that does not read: " << other.text;
  // Past the request time-out the server has closed the unread connection: what it had sent
  // ends, and no more follows.
  std::this_thread::sleep_for(2500ms);
  std::size_t read_after = 0;
  ec = {};
  while (!ec) read_after += deaf.read_some(net::buffer(buf), ec);
  EXPECT_LT(read_after, kBig);
}

// stop() closes the listening socket even while a worker still holds a request (and so the
// server's machinery): a new client is refused instead of waiting unanswered.
TEST(HttpServerWire, AfterStopNewConnectionsAreRefused) {
  auto server = *http_listen_loopback(0);
  const auto port = server->port();
  std::shared_ptr<PendingRequest> held;
  std::thread worker([&] { held = server->receive(); });
  net::io_context io;
  tcp::socket first(io);
  first.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  net::write(first, net::buffer(std::string("GET /held HTTP/1.1\r\nHost: h\r\n\r\n")));
  worker.join();
  ASSERT_TRUE(held);
  server->stop();
  EXPECT_EQ(server->receive(), nullptr);
  tcp::socket late(io);
  boost::system::error_code ec;
  late.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  EXPECT_EQ(ec, net::error::connection_refused);
}

#ifndef _WIN32
// The client sockets that use up the process's descriptors, and the limit from before. The limit
// goes up before they close, so the server never meets a type for the first time with fewer than
// two descriptors free; whatever ends the test, the process gets them back (the leak check at
// exit needs some).
struct DescriptorsTaken {
  std::optional<rlimit> old;  // set once the limit is lowered
  std::vector<int> clients;
  int give_back() {
    const int rc = old ? setrlimit(RLIMIT_NOFILE, &*old) : 0;
    old.reset();
    for (int fd : clients) ::close(fd);
    clients.clear();
    return rc;
  }
  ~DescriptorsTaken() { give_back(); }
};

// Out of descriptors, the accept loop waits between tries instead of spinning, says so in the log
// once, and serves again when descriptors are free.
TEST(HttpServerWire, OutOfDescriptorsTheAcceptLoopBacksOff) {
  testing::ScratchDir dir;
  set_app_dir_for_tests(dir.path());
  fs::create_directories(data_dir());
  EchoServer srv;
  // One whole request first, while descriptors are free. The sanitizers' type check looks at an
  // object's vtable through a pipe the first time it meets that type, and reports a sound object
  // as broken when the pipe cannot be opened. Out of descriptors, the server must only meet types
  // it has met before: those of an accepted connection, a read, a reply and a close.
  ASSERT_NE(exchange(srv.port(), "GET /first HTTP/1.0\r\n\r\n").text.find("200 OK"), std::string::npos);
  // A refused accept is told as a system error and compared with "would block": the error
  // categories are met here first, so the sanitizers know them before descriptors run out.
  const std::error_code refused(EMFILE, std::system_category());
  EXPECT_FALSE(refused == std::errc::operation_would_block);
  EXPECT_FALSE(refused.message().empty());
  EXPECT_FALSE(std::make_error_code(std::errc::operation_would_block).message().empty());

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit low = old;
  low.rlim_cur = open_now + 40;
  DescriptorsTaken taken;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  taken.old = old;

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(srv.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One socket is made now and connected only once no descriptor is left, so a connection surely
  // waits for an accept that cannot take it: otherwise the server may accept the last connection
  // with the last descriptor, and nothing is left waiting.
  const int last = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(last, 0);
  taken.clients.push_back(last);
  for (;;) {  // until this process has no descriptor left
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    taken.clients.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
  }
  (void)::connect(last, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::this_thread::sleep_for(200ms);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(1000ms);
  getrusage(RUSAGE_SELF, &after);
  auto cpu_ms = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
  };
  const double spent = cpu_ms(after) - cpu_ms(before);

  ASSERT_EQ(taken.give_back(), 0);
  EXPECT_LT(spent, 300.0) << "the accept loop spun";
  const auto r = exchange(srv.port(), "GET /again HTTP/1.0\r\n\r\n");
  EXPECT_NE(r.text.find("200 OK"), std::string::npos);
  std::this_thread::sleep_for(1200ms);  // a back-off still waiting may write the line now
  const auto log = read_file_bytes(log_path()).value_or("");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("no puede aceptar conexiones", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << log;
}
#endif

}  // namespace
}  // namespace norvane
