// A small synchronous HTTP/1.1 client for the tests and the benchmark: one keep-alive
// connection to 127.0.0.1, plus raw exchanges for what a browser would never send.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tervalune::testing {

struct ClientReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (boost::beast::iequals(n, name)) return v;
    return {};
  }
  bool has_header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (boost::beast::iequals(n, name)) return true;
    return false;
  }
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : port_(port), stream_(io_) {
    stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  }

  // Throws on a broken connection (the server closed it).
  ClientReply request(const std::string& method, const std::string& target,
                      std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = "",
                      bool default_host = true) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    if (req.method() == http::verb::unknown) req.method_string(method);
    if (default_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (auto& [n, v] : headers) req.insert(n, v);
    req.body() = body;
    if (method != "GET" && method != "HEAD") req.prepare_payload();
    stream_.expires_after(std::chrono::seconds(30));
    http::write(stream_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (method == "HEAD") parser.skip(true);
    http::read(stream_, buffer_, parser);
    auto res = parser.release();
    ClientReply out;
    out.status = res.result_int();
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = res.body();
    out.keep_alive = res.keep_alive();
    return out;
  }

  boost::beast::tcp_stream& stream() { return stream_; }

 private:
  std::uint16_t port_;
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
};

// Sends raw bytes and reads until the server closes (or nothing comes for `timeout`); the text read.
// `closed`, when given, tells whether the server closed the connection.
inline std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                                bool* closed = nullptr) {
  boost::asio::io_context io;
  boost::beast::tcp_stream s(io);
  s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  s.expires_after(timeout);
  boost::beast::error_code ec;
  // The server may close before it has taken every byte (an oversized header): whatever it
  // answered is still read below.
  boost::asio::write(s, boost::asio::buffer(bytes), ec);
  ec = {};
  std::string out;
  char buf[8192];
  for (;;) {
    s.expires_after(timeout);
    std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec) break;
  }
  if (closed) *closed = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  return out;
}

}  // namespace tervalune::testing
