// The local HTTP/1.1 server: a listening socket on 127.0.0.1, one I/O thread that reads complete
// requests from every connection, and one queue from which request workers take the oldest.
// Used by the application's request workers; it never decides what a request gets: the caller
// answers every request it receives exactly once.
// An idle keep-alive connection or a slow client is only a socket to the I/O thread; it never
// holds a worker. No exception leaves an I/O handler: a request that cannot be read is answered
// by the server itself (400) or its connection is closed, and the server serves on.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One complete request as received.
struct HttpRequestData {
  std::string method;                // as sent ("GET", "HEAD" …)
  std::string target;                // path and query as one text
  std::vector<HttpHeader> headers;   // in the order received
  std::string body;                  // at most the body limit's bytes
  bool body_cut = false;             // the body was longer than the limit; the rest was not read
                                     // (a declared length above it: nothing of the body was read)
};

struct HttpReplyData {
  unsigned status = 200;
  std::vector<HttpHeader> headers;   // program headers; Date, Content-Length and Connection are added
  std::string body;
  // When set, sent instead of `body` without a copy: bytes many replies share (a page, the
  // metrics of one engine tick). Kept alive until the reply is out.
  std::shared_ptr<const std::string> shared_body{};
};

struct HttpServerLimits {
  std::size_t max_body = 4 * 1024 * 1024;
  std::size_t max_header = 16 * 1024;
  int request_timeout_secs = 30;     // to receive a whole request, from its first byte
  int idle_timeout_secs = 120;       // a connection waiting for the first byte of its next request
};

class HttpServer;

// A received request: read it, then answer it exactly once (a reply the client is gone for is dropped).
class PendingRequest {
 public:
  virtual ~PendingRequest() = default;
  virtual const HttpRequestData& request() const = 0;
  virtual void respond(HttpReplyData reply) = 0;
};

class HttpServer {
 public:
  virtual ~HttpServer() = default;
  // The oldest received request; blocks until one arrives. nullptr once the server stopped.
  virtual std::shared_ptr<PendingRequest> receive() = 0;
  virtual std::uint16_t port() const = 0;
  // Closes the listening socket and every connection and wakes every receiver. Only tests stop a
  // server; the program's ends with the process.
  virtual void stop() = 0;
  // Requests received and not yet taken by a worker.
  virtual std::size_t queued() const = 0;
};

// Listens on 127.0.0.1:port (0 picks a free port) and starts the I/O thread. The error is the
// system's text for the step that failed (resolution, socket, bind or listen).
std::expected<std::shared_ptr<HttpServer>, std::string> http_listen_loopback(std::uint16_t port,
                                                                            HttpServerLimits limits = {});

// The header lines as sent (the name up to the colon, the value after the blanks that follow
// it); a folded line continues the value before it, and one of blanks only adds nothing.
std::vector<HttpHeader> http_header_lines(std::string_view raw_header);

// What the server makes of the bytes a connection receives first, in process: the request a
// worker would get, or the status of the reply the server sends itself without a worker (400 for
// a malformed request, 431 for a header above the limit), or 0 while the bytes are not yet a
// whole request. The I/O thread reads with the same limits and the same steps.
std::expected<HttpRequestData, unsigned> http_parse_request(std::string_view bytes, const HttpServerLimits& limits);

// "Wed, 16 Dec 2026 04:00:00 GMT" for the Date header.
std::string http_date(long long unix_secs);

}  // namespace norvane
