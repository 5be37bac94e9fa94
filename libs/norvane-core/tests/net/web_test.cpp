/*
 * Drives the HTTP client through its helper functions and through real requests on the loopback
 * interface. In a request test, the test thread calls the client while the thread of a small
 * blocking server accepts, records and answers; the test then compares the client's result with
 * the recorded request. A responder passed in by the test decides what goes back: a reply, silence
 * or a bare close. Failures are compared as text, so tests that care about the kind of a fault
 * first install words that spell it out. Expected codes are the Windows ones on both targets, and
 * the tests outside Windows also pin how libcurl's failures turn into them.
 */
#include "norvane-core/net/web.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>

#include "test_support.h"
#include "norvane-core/text/text.h"

#ifndef _WIN32
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norvane-core/net/web_curl.h"
#endif

// Failing rows of the tables name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace norvane {
namespace TVN_TEST_NS {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---- A small HTTP/1.1 server on 127.0.0.1 that records each request and answers as told ----

struct SeenRequest {
  // The head runs from the request line through the blank line that ends the headers, so each
  // header line in it has "\r\n" both before and after it. header() and has_header() rely on that.
  std::string method, target, head, body;
  std::string header(std::string_view name) const {
    // The value of the first header line with that name (any letter case), or "".
    size_t pos = 0;
    // The first match is the end of the request line, so that line is never read as a header.
    // After the step of 2, pos is at the start of a header line, and the next search finds that
    // line's own end. At the closing blank line the end found lies at pos itself, before any
    // colon, and the loop breaks.
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      const auto colon = head.find(':', pos);
      const auto end = head.find("\r\n", pos);
      if (colon == std::string::npos || end == std::string::npos || colon > end) break;
      if (iequals_ascii(std::string_view(head).substr(pos, colon - pos), name)) {
        // Only spaces in front are dropped: "X-A: uno" gives "uno", while blanks at the end of the
        // value would stay and show up in a comparison.
        auto v = head.substr(colon + 1, end - colon - 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
      }
    }
    return "";
  }
  // Unlike header(), this compares letter case exactly, so a test can tell whether a name went out
  // in the spelling the caller gave. The "\r\n" in front keeps it from matching the tail of a
  // longer name.
  bool has_header(std::string_view name) const {
    return head.find("\r\n" + std::string(name) + ":") != std::string::npos;
  }
};

// One thread serves one connection at a time and reads one request from each. mu_ guards seen_ and
// stopping_, the state shared between that thread and the test; the responder runs without the
// lock held, so it may call back into the server.
class LoopbackServer {
 public:
  // Writes the reply for one request on the socket; returning closes the connection.
  using Responder = std::function<void(const SeenRequest&, tcp::socket&, LoopbackServer&)>;

  // Port 0 lets the system pick a free one, so tests need no fixed number. The acceptor already
  // listens when this returns, and a client may connect before the thread reaches its first
  // accept.
  explicit LoopbackServer(Responder responder)
      : responder_(std::move(responder)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Stored before the thread starts and not written again, which is why port() and url() read it
    // without the lock.
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stopping_ is set first, so that serve() sees it as soon as the last
  // connection wakes it. The notify releases a responder waiting in hold_until_stopped(); without
  // it the join could take the rest of that wait's 10 seconds.
  ~LoopbackServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    // Wake the blocking accept with one last connection.
    boost::system::error_code ec;
    tcp::socket s(io_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Hands out a copy taken under the lock, so a test can look through it while the server thread
  // goes on.
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Blocks until the server stops (a client that never hears back).
  void hold_until_stopped() {
    // The wait gives up mu_ while it sleeps, so the destructor can set stopping_ and requests()
    // can still read. The flag is tested before sleeping, so a stop that came earlier is not
    // missed. The 10 seconds bound the hold if no stop comes.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return stopping_; });
  }

  // The extra text goes in before the blank line, so it must be whole header lines, each ending in
  // "\r\n". The length counts bytes, which lets a body contain NUL.
  static void reply(tcp::socket& s, int status, const std::string& body, const std::string& extra = "") {
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n";
    // Write errors are dropped on purpose: a client that stops after one piece or at the body cap
    // may close while the rest is still being sent.
    boost::system::error_code ec;
    asio::write(s, asio::buffer(head), ec);
    asio::write(s, asio::buffer(body), ec);
  }

 private:
  void serve() {
    for (;;) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      {
        // Checked before the accept's own error, so that the thread ends on a stop whether or not
        // the wake-up connection succeeded.
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      if (ec) continue;
      SeenRequest r;
      if (!read_request(s, r)) continue;
      {
        // Recorded before the responder runs: once a client has its reply, requests() is certain
        // to contain that request.
        std::lock_guard lock(mu_);
        seen_.push_back(r);
      }
      responder_(r, s, *this);
      // Runs even when the responder wrote nothing; the client then sees the connection end
      // without an answer.
      s.shutdown(tcp::socket::shutdown_both, ec);
      s.close(ec);
    }
  }

  static bool read_request(tcp::socket& s, SeenRequest& r) {
    asio::streambuf buf;
    boost::system::error_code ec;
    // The count covers the head and its blank line, but the buffer may hold more: a client can
    // send the start of the body in the same packet. Those extra bytes become the start of the
    // body below.
    const size_t n = asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) return false;
    std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    r.head = all.substr(0, n);
    std::string rest = all.substr(n);
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the method is the first 3 characters and
    // the target is the 2 characters from 4, "/x".
    const auto sp1 = r.head.find(' ');
    const auto sp2 = r.head.find(' ', sp1 + 1);
    r.method = r.head.substr(0, sp1);
    r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
    // The body is measured by Content-Length alone; a request without that header is recorded with
    // an empty body.
    const std::string cl = r.header("Content-Length");
    const size_t want = cl.empty() ? 0 : std::stoull(cl);
    if (rest.size() < want) {
      // Asks for exactly what is still due. With a declared length of 10 and 4 bytes already
      // buffered, it reads 6; asking for more would block, as the client is by then waiting for
      // its reply.
      std::string more(want - rest.size(), '\0');
      asio::read(s, asio::buffer(more), ec);
      rest += more;
    }
    r.body = rest.substr(0, want);
    return true;
  }

  Responder responder_;
  // Must stay above acceptor_: members are built in the order of declaration, and the acceptor is
  // built on this context.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
};

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
  // Binding to port 0 yields a number that was free a moment ago, and closing the acceptor frees
  // it again. A connection to it is refused as long as no other process takes the port in between.
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = a.local_endpoint().port();
  a.close();
  return port;
}

// Words that name the kinds of a failure, for the tests of the requests.
std::string kind_words(const NetworkFault& f) {
  // Both tables are indexed by the number of the enumerator, so their order must follow the enums.
  // A new or moved enumerator needs the same change here, or the words will name the wrong kind.
  static const char* const kKinds[] = {"Other", "TimedOut", "NameNotResolved", "CannotConnect", "SecureRefused",
                                       "AutoProxyFailed"};
  static const char* const kSecure[] = {"None", "WrongClock", "UntrustedCertificate", "OtherServer",
                                        "RevocationUnchecked", "OldChannel", "Other"};
  return "fallo " + std::to_string(f.code) + " " + kKinds[static_cast<int>(f.kind)] + " " +
         kSecure[static_cast<int>(f.secure)];
}

// The kinds' words for one test; the plain text again at its end.
struct ScopedFaultWords {
  // Tied to a scope because a failed ASSERT returns from the test early: the destructor still
  // removes the words, and later tests that expect the plain text are not affected.
  ScopedFaultWords() { set_network_fault_words(kind_words); }
  ~ScopedFaultWords() { set_network_fault_words(nullptr); }
};

// ---- Address parsing, agent and header block (shared code) ----

TEST(ParseHttpUrl, SchemesPortsAndPaths) {
  struct Case {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"https://example.com", true, true, "example.com", 443, "/"},
      {"http://h:8080/a/b?x=1&y=2#frag", true, false, "h", 8080, "/a/b?x=1&y=2#frag"},
      {"http://h:0/", true, false, "h", 0, "/"},
      {"http://h:65535", true, false, "h", 65535, "/"},
      {"http://h:8a/x", true, false, "h:8a", 80, "/x"},
      {"https://[::1]/x", true, true, "[::1]", 443, "/x"},
      // Only digits after the first ":" make a port: a bracketed address with a port is all host.
      {"http://[::1]:81/", true, false, "[::1]:81", 80, "/"},
      {"http:///x", true, false, "", 80, "/x"},
      {"https://h:70000", false},
      {"http://h:/x", false},
      {"http://h:99999999999999999999999/", false},
      {"HTTPS://x", false},
      {"Http://x", false},
      {"ftp://x", false},
      {"http:/", false},
      {"", false},
  };
  // The rows pin a few less obvious rules: schemes match in lower case only, a fragment stays in
  // the path, an empty host is accepted, and a port must fit in 65535. "h:8a" has no numeric port,
  // so it stays whole as the host with the default 80.
  for (const auto& c : cases) {
    auto r = parse_http_url(c.url);
    // An ASSERT, because the lines below read the value or the error, and each exists only in its
    // own case.
    ASSERT_EQ(r.has_value(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "URL no válida") << c.url;
      continue;
    }
    EXPECT_EQ(r->secure, c.secure) << c.url;
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->path, c.path) << c.url;
  }
}

// The name matches in any letter case and the first match wins: "Probe/1" is used, not "Later".
// Both entries still leave the block, and the remaining headers keep their order.
TEST(HttpHeaders, UserAgentBecomesTheAgentAndLeavesTheBlock) {
  const HttpHeaders h = {{"Accept", "application/json"}, {"uSeR-aGeNt", "Probe/1"}, {"X-B", "2"}, {"User-Agent", "Later"}};
  EXPECT_EQ(http_user_agent(h), "Probe/1");
  EXPECT_EQ(http_header_block(h), "Accept: application/json\r\nX-B: 2\r\n");
  EXPECT_EQ(http_user_agent({{"X", "1"}}), "Ensayo") << "the product's display name";
  EXPECT_EQ(http_header_block({}), "");
}

// Flags count only with code 12175: 12152 with 0x20 stays Other and None. When several flags are
// set, one kind is chosen by rank, and the rows pair neighbours to pin it: 0x20 goes before 0x08,
// then 0x10, 0x01 and 0x80000000. For example, 0x08 | 0x10 reads as UntrustedCertificate.
TEST(NetworkFault, KindsOfTheCodesAndOfTheSecureFlags) {
  using K = NetworkFaultKind;
  using S = SecureFaultKind;
  struct Case {
    std::int32_t code;
    std::uint32_t flags;
    K kind;
    S secure;
  };
  const Case cases[] = {
      {12002, 0, K::TimedOut, S::None},
      {12007, 0, K::NameNotResolved, S::None},
      {12029, 0, K::CannotConnect, S::None},
      {12030, 0, K::CannotConnect, S::None},
      {12180, 0, K::AutoProxyFailed, S::None},
      {12152, 0x20, K::Other, S::None},
      {-5, 0, K::Other, S::None},
      {12175, 0x20 | 0x08 | 0x80000000u, K::SecureRefused, S::WrongClock},
      {12175, 0x08 | 0x10, K::SecureRefused, S::UntrustedCertificate},
      {12175, 0x10 | 0x01, K::SecureRefused, S::OtherServer},
      {12175, 0x01 | 0x80000000u, K::SecureRefused, S::RevocationUnchecked},
      {12175, 0x80000000u, K::SecureRefused, S::OldChannel},
      {12175, 0x02, K::SecureRefused, S::Other},
  };
  for (const auto& c : cases) {
    const NetworkFault f = network_fault(c.code, c.flags);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.kind, c.kind) << c.code << " " << c.flags;
    EXPECT_EQ(f.secure, c.secure) << c.code << " " << c.flags;
  }
}

// The same code and flags are asked for inside the scope and after it, which shows that the words
// are looked up at each call and that removing them brings the plain text back.
TEST(NetworkErrorText, TheApplicationsWordsElseTheCode) {
  EXPECT_EQ(network_error_text(12029, 0), "network error 12029");
  {
    ScopedFaultWords words;
    EXPECT_EQ(network_error_text(12175, 0x10), "fallo 12175 SecureRefused OtherServer");
    EXPECT_EQ(network_error_text(12152, 0), "fallo 12152 Other None");
  }
  EXPECT_EQ(network_error_text(12175, 0x10), "network error 12175");
}

// add() keeps the piece that crosses the cap and only then returns false. With a cap of 10 and
// pieces of 4, the sizes 4 and 8 return true and 12 returns false: 2 pieces counted, which is 10 /
// 4 rounded down, and a body of 12, above the cap but within 10 + 4.
TEST(HttpBodySink, KeepsUpToTheCapPlusOnePiece) {
  HttpBodySink sink(nullptr);
  const std::string piece(kHttpReadPiece, 'a');
  size_t pieces = 0;
  while (sink.add(piece)) ++pieces;
  const std::string body = sink.take();
  EXPECT_GT(body.size(), kHttpBodyCap);
  EXPECT_LE(body.size(), kHttpBodyCap + kHttpReadPiece);
  EXPECT_EQ(pieces, kHttpBodyCap / kHttpReadPiece);
}

// ---- Requests against the loopback server (both targets) ----

TEST(HttpRequest, GetSendsHeadersAndPathAndReturnsStatusAndBody) {
  LoopbackServer server([](const SeenRequest&, tcp::socket& s, LoopbackServer&) {
    // The length 10 is given explicitly because the text has a NUL in the middle; built from the
    // literal alone, the string would end after "hola".
    LoopbackServer::reply(s, 201, std::string("hola\0mundo", 10));
  });
  auto r = http_request("GET", server.url("/api/x?q=1&r=%20"), {{"user-agent", "Probe/2"}, {"X-A", "uno"}},
                        std::nullopt, 5000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, std::string("hola\0mundo", 10));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/x?q=1&r=%20");
  EXPECT_EQ(seen[0].header("User-Agent"), "Probe/2");
  EXPECT_EQ(seen[0].header("X-A"), "uno");
  EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // The caller wrote the name in lower case and the client sends it as "User-Agent". The
  // exact-case check would find the caller's own line if it were sent as well.
  EXPECT_FALSE(seen[0].has_header("user-agent")) << "the agent header is not sent twice";
}

// Without a path or headers the client has to fill in both: the target becomes "/" and the agent
// is the product's display name.
TEST(HttpRequest, DefaultAgentAndPathOfABareHost) {
  LoopbackServer server([](const SeenRequest&, tcp::socket& s, LoopbackServer&) { LoopbackServer::reply(s, 200, "ok"); });
  auto r = http_request("GET", "http://127.0.0.1:" + std::to_string(server.port()), {}, std::nullopt, 5000);
  ASSERT_TRUE(r) << r.error();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/");
  EXPECT_EQ(seen[0].header("User-Agent"), "Ensayo");
}

TEST(HttpRequest, PostSendsTheBody) {
  LoopbackServer server([](const SeenRequest& r, tcp::socket& s, LoopbackServer&) {
    LoopbackServer::reply(s, 200, std::to_string(r.body.size()));
  });
  // At 2 MiB the body does not arrive along with the head, so the server has to read on for the
  // rest. The reply carries the size it received, which checks the upload from both ends.
  const std::string body(2 * 1024 * 1024, 'z');
  auto r = http_request("POST", server.url("/up"), {{"Content-Type", "application/octet-stream"}}, body, 10000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, std::to_string(body.size()));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(seen[0].body, body);
}

// The port was closed just before, so the connect itself fails and no request is sent; that reads
// as 12029, unlike a server that accepts and then closes.
TEST(HttpRequest, RefusedConnectionReadsAsBlocked) {
  ScopedFaultWords words;
  auto r = http_request("GET", "http://127.0.0.1:" + std::to_string(closed_port()) + "/", {}, std::nullopt, 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fallo 12029 CannotConnect None");
}

TEST(HttpRequest, SilentServerTimesOut) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's WinHTTP waits for the response headers without the receive time-out";
#endif
  ScopedFaultWords words;
  // The responder keeps the socket open and writes nothing, so only the client's 500 ms can end
  // the request. The hold ends when the server is destroyed, well before its own 10 seconds.
  LoopbackServer server([](const SeenRequest&, tcp::socket&, LoopbackServer& self) { self.hold_until_stopped(); });
  auto r = http_request("GET", server.url("/slow"), {}, std::nullopt, 500);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fallo 12002 TimedOut None");
}

TEST(HttpRequest, ServerClosingWithoutAnAnswer) {
  ScopedFaultWords words;
  // The empty responder returns at once and serve() closes the socket after reading the request.
  // The client did connect, so the fault is 12152 and not 12029.
  LoopbackServer server([](const SeenRequest&, tcp::socket&, LoopbackServer&) {});
  auto r = http_request("GET", server.url("/"), {}, std::nullopt, 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fallo 12152 Other None");
}

TEST(HttpRequest, InvalidAddressesFailBeforeAnyConnection) {
  // Each address breaks a different parsing rule: scheme in capitals, port above 65535, empty
  // port. The error is the parser's text rather than a network one, so the fault words are not
  // needed here.
  for (const char* url : {"HTTPS://x", "https://h:70000", "http://127.0.0.1:/"}) {
    auto r = http_request("GET", url, {}, std::nullopt, 1000);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "URL no válida") << url;
  }
}

TEST(HttpRequest, PortWithALetterIsPartOfTheHostAndFailsAsANetworkError) {
  ScopedFaultWords words;
  auto r = http_request("GET", "http://127.0.0.1:8a/", {}, std::nullopt, 2000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fallo 12007 NameNotResolved None");
}

TEST(HttpRequest, PieceCallbackGetsThePiecesAndCanStop) {
  // Declared before the server because the responder holds it by reference; it must outlive the
  // server thread, which the server's destructor joins.
  const std::string big(300000, 'b');
  LoopbackServer server([&](const SeenRequest&, tcp::socket& s, LoopbackServer&) { LoopbackServer::reply(s, 206, big); });
  size_t got = 0;
  auto all = http_request("GET", server.url("/a"), {}, std::nullopt, 5000, [&](std::string_view p) {
    got += p.size();
    return true;
  });
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(got, big.size());
  // With a callback the pieces go to it alone and the response's body stays empty.
  EXPECT_TRUE(all->body.empty());
  int calls = 0;
  // Returning false after the first piece ends the transfer, yet the call still succeeds and
  // carries the status: stopping early is the caller's choice, not a fault.
  auto first = http_request("GET", server.url("/b"), {}, std::nullopt, 5000, [&](std::string_view) {
    ++calls;
    return false;
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, 206);
  EXPECT_TRUE(first->body.empty());
  EXPECT_EQ(calls, 1);
}

TEST(HttpRequest, BodyAboveTheCapIsCutWithoutAnError) {
  // The cap plus 200000 bytes makes the client stop by itself. The result is a success with a cut
  // body, so a caller that needs the whole body must compare its size with the cap.
  const std::string big(kHttpBodyCap + 200000, 'c');
  LoopbackServer server([&](const SeenRequest&, tcp::socket& s, LoopbackServer&) { LoopbackServer::reply(s, 200, big); });
  auto r = http_request("GET", server.url("/big"), {}, std::nullopt, 30000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_GT(r->body.size(), kHttpBodyCap);
  EXPECT_LE(r->body.size(), kHttpBodyCap + kHttpReadPiece);
}

TEST(HttpGetJson, OnlyAWholeJsonValueWithAGoodStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<Json> want;
  };
  // White space around the value is allowed, but other text after it is not. The status decides as
  // well: 399 still yields its value, while 404 yields nothing even though its body is valid JSON.
  const std::vector<Case> cases = {
      {200, "{\"b\":1,\"a\":[true]}\r\n", Json::parse(R"({"b":1,"a":[true]})")},
      {200, " [1, 2]\t", Json::array({1, 2})},
      {404, "{\"a\":1}", std::nullopt},
      {200, "", std::nullopt},
      {200, "{\"a\":1} x", std::nullopt},
      {399, "3", Json(3)},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const SeenRequest&, tcp::socket& s, LoopbackServer&) { LoopbackServer::reply(s, c.status, c.body); });
    auto v = http_get_json(server.url("/j"), {{"User-Agent", "J"}, {"Accept", "application/json"}});
    EXPECT_EQ(v, c.want) << c.status << " " << c.body;
    if (v) {
      // Comparing the written text also pins the order of the keys: the first row must come back
      // with "b" before "a", as it was sent.
      EXPECT_EQ(dump_compact(*v), dump_compact(*c.want)) << "key order kept";
    }
  }
}

TEST(HttpClientSeam, AFakeClientAnswersEveryCall) {
  struct Fake : HttpClient {
    HttpCall last;
    HttpResult request(const HttpCall& call) override {
      last = call;
      return HttpResponse{200, "{\"ok\":true}"};
    }
  } fake;
  set_http_client_for_tests(&fake);
  auto v = http_get_json("https://api.example/x", {{"User-Agent", "T"}, {"Accept", "*/*"}});
  // Taken out before the first ASSERT: the fake lives on this stack, and an early return would
  // otherwise leave the client pointing at a destroyed object.
  set_http_client_for_tests(nullptr);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["ok"], true);
  EXPECT_EQ(fake.last.method, "GET");
  // The caller passes no time-out, so the 5000 ms are http_get_json's own.
  EXPECT_EQ(fake.last.timeout_ms, 5000u);
  EXPECT_EQ(fake.last.headers.size(), 2u);
}

#ifndef _WIN32
// libcurl's failures read as the Windows codes, so both targets show the same texts.
TEST(CurlFailureMap, FollowsTheWindowsCodes) {
  struct Case {
    int curl;
    long verify;
    std::int32_t code;
    std::uint32_t flags;
  };
  // The verify result matters for CURLE_PEER_FAILED_VERIFICATION, where it picks the flag: 9 and
  // 10 give 0x20, 18 and 20 give 0x08, and both 0 and 62 give 0x10. network_fault() turns those
  // flags into the kind, so a verify result of 10 ends as WrongClock.
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, 12002, 0},
      {CURLE_COULDNT_RESOLVE_HOST, 0, 12007, 0},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, 12007, 0},
      {CURLE_COULDNT_CONNECT, 0, 12029, 0},
      {CURLE_RECV_ERROR, 0, 12030, 0},
      {CURLE_GOT_NOTHING, 0, 12152, 0},
      {CURLE_SEND_ERROR, 0, 12030, 0},
      {CURLE_PEER_FAILED_VERIFICATION, 10, 12175, 0x20},
      {CURLE_PEER_FAILED_VERIFICATION, 9, 12175, 0x20},
      {CURLE_PEER_FAILED_VERIFICATION, 18, 12175, 0x08},
      {CURLE_PEER_FAILED_VERIFICATION, 20, 12175, 0x08},
      {CURLE_PEER_FAILED_VERIFICATION, 0, 12175, 0x10},
      {CURLE_PEER_FAILED_VERIFICATION, 62, 12175, 0x10},
      {CURLE_SSL_INVALIDCERTSTATUS, 0, 12175, 0x01},
      {CURLE_SSL_CONNECT_ERROR, 0, 12175, 0x80000000u},
      {CURLE_TOO_MANY_REDIRECTS, 0, 12156, 0},
  };
  for (const auto& c : cases) {
    const auto f = map_curl_failure(c.curl, c.verify);
    EXPECT_EQ(f.code, c.code) << c.curl << "/" << c.verify;
    EXPECT_EQ(f.flags, c.flags) << c.curl << "/" << c.verify;
  }
}

// A real TLS handshake with a certificate nobody trusts, served by Python on 127.0.0.1.
TEST(HttpRequest, UntrustedCertificateReadsAsTheCaText) {
  testing::ScratchDir dir;
  const auto cert = dir.path() / "c.pem";
  const auto key = dir.path() / "k.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout " + key.string() + " -out " +
                           cert.string() + " >/dev/null 2>&1";
  // A failing command skips the test instead of failing it, since a machine without openssl says
  // nothing about the client.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no openssl command";
  const auto script = dir.path() / "tls.py";
  // The script serves one connection and ends. It swallows exceptions because the handshake is
  // expected to break off when the client refuses the certificate, and its 60-second limits let it
  // end even if no client comes.
  testing::write_file(script,
                      "import socket, ssl\n"
                      "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                      "ctx.load_cert_chain('" + cert.string() + "', '" + key.string() + "')\n"
                      "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1); s.settimeout(60)\n"
                      "print(s.getsockname()[1], flush=True)\n"
                      "try:\n"
                      "    conn, _ = s.accept()\n"
                      "    conn.settimeout(60)\n"
                      "    ctx.wrap_socket(conn, server_side=True)\n"
                      "except Exception:\n"
                      "    pass\n");
  FILE* server = popen(("python3 " + script.string()).c_str(), "r");
  ASSERT_NE(server, nullptr);
  char line[32] = {};
  // This blocks until the script prints its port, which it does only after listen(), so the
  // request below cannot arrive too early. End of file instead of a line means the script never
  // got that far.
  if (!std::fgets(line, sizeof line, server)) {
    pclose(server);
    GTEST_SKIP() << "no python3";
  }
  // The line still has its newline, which strcspn cuts off: "40123\n" becomes "40123" in the
  // address.
  auto r = http_request("GET", "https://127.0.0.1:" + std::string(line, std::strcspn(line, "\n")) + "/", {},
                        std::nullopt, 30000);  // a loaded machine makes the handshake slow
  // Waits for the script to exit, which follows soon after the client drops the connection. It
  // comes before the ASSERT so that a failure leaves no child process behind.
  pclose(server);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), network_error_text(12175, kSecureInvalidCa));
}
#endif

}  // namespace
}  // namespace norvane
