// The local HTTP/1.1 server on Boost.Beast: one I/O thread owns every socket; complete requests go
// into one queue that the request workers drain, oldest first.
#include "httpserver.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "clock.h"
#include "numtext.h"

namespace norvane {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

class Connection;

// What the I/O thread and the workers share. The io_context lives here so that a request a
// worker still holds keeps its socket's machinery alive.
struct Core {
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  HttpServerLimits limits;
  std::uint16_t port = 0;

  mutable std::mutex lock;
  std::condition_variable ready;
  std::deque<std::shared_ptr<PendingRequest>> queue;
  bool stopped = false;

  void push(std::shared_ptr<PendingRequest> req) {
    {
      std::lock_guard g(lock);
      if (stopped) return;
      queue.push_back(std::move(req));
    }
    ready.notify_one();
  }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(const std::shared_ptr<Core>& core, tcp::socket socket)
      : core_(core.get()), weak_core_(core), stream_(std::move(socket)) {}

  void start() { read_next(); }
  void send(HttpReplyData reply, unsigned version, bool keep_alive);

 private:
  void read_next() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->limits.max_header));
    parser_->body_limit(core_->limits.max_body);
    stream_.expires_after(std::chrono::seconds(core_->limits.idle_timeout_secs));
    // The header is first read whole (its bytes kept), then parsed from the buffer: the router
    // sees every header value exactly as sent, trailing blanks included.
    // Bytes of a pipelined request already received move to the header text first.
    const auto held = buffer_.data();
    head_.assign(static_cast<const char*>(held.data()), held.size());
    buffer_.consume(buffer_.size());
    net::async_read_until(stream_, net::dynamic_buffer(head_, core_->limits.max_header), "\r\n\r\n",
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_until(ec, n); });
  }

  void on_until(beast::error_code ec, std::size_t n) {
    if (ec) return close();
    raw_header_.assign(head_, 0, n);
    buffer_.commit(net::buffer_copy(buffer_.prepare(head_.size()), net::buffer(head_)));
    head_.clear();
    stream_.expires_after(std::chrono::seconds(core_->limits.request_timeout_secs));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::body_limit) return on_body(ec);  // a declared length above the limit
    if (ec) return close();
    auto& req = parser_->get();
    const auto expect = req[http::field::expect];
    if (beast::iequals(expect, "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec);

  // After a body that was not read to its end: the reply is out, our side is shut, and what the
  // client still sends is read and dropped for a short while so that it can read the reply
  // instead of getting a reset.
  void linger_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    drain_ = std::make_shared<std::array<char, 16384>>();
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > 64 * 1024 * 1024) return self->close();
      self->drain();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  Core* core_;                  // the io_context running this connection outlives it
  std::weak_ptr<Core> weak_core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string head_;
  std::string raw_header_;
  bool cut_ = false;
  std::shared_ptr<std::array<char, 16384>> drain_;
  std::size_t drained_ = 0;
};

// Header lines as sent: the name up to the colon, the value after the blanks that follow it.
std::vector<HttpHeader> raw_header_lines(std::string_view raw) {
  std::vector<HttpHeader> out;
  std::size_t pos = raw.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < raw.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = raw.find("\r\n", start);
    const std::string_view line = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    pos = end;
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {  // folded continuation
      out.back().value += " " + std::string(line.substr(line.find_first_not_of(" \t")));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    out.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return out;
}

class Pending final : public PendingRequest {
 public:
  Pending(std::shared_ptr<Core> core, std::shared_ptr<Connection> conn, HttpRequestData data, unsigned version,
          bool keep_alive)
      : core_(std::move(core)), conn_(std::move(conn)), data_(std::move(data)), version_(version),
        keep_alive_(keep_alive) {}

  const HttpRequestData& request() const override { return data_; }

  void respond(HttpReplyData reply) override {
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard g(core_->lock);
      if (core_->stopped || !conn_) return;
      conn = std::move(conn_);
    }
    const unsigned version = version_;
    const bool keep = keep_alive_;
    net::post(core_->io, [conn, reply = std::move(reply), version, keep]() mutable {
      conn->send(std::move(reply), version, keep);
    });
  }

 private:
  // Declared first so that it is destroyed last: the connection's socket needs the io_context.
  std::shared_ptr<Core> core_;
  std::shared_ptr<Connection> conn_;
  HttpRequestData data_;
  unsigned version_;
  bool keep_alive_;
};

void Connection::on_body(beast::error_code ec) {
  bool cut = false;
  if (ec == http::error::body_limit) {
    cut = true;  // the rest is not read, so the connection cannot carry another request
  } else if (ec) {
    return close();
  }
  auto req = parser_->release();
  HttpRequestData data;
  data.method = std::string(req.method_string());
  data.target = std::string(req.target());
  data.headers = raw_header_lines(raw_header_);
  data.body = std::move(req.body());
  if (data.body.size() > core_->limits.max_body) data.body.resize(core_->limits.max_body);
  data.body_cut = cut;
  const bool keep = req.keep_alive() && !cut;
  cut_ = cut;
  // No reading while the request waits: the connection is quiet until its reply is written.
  stream_.expires_never();
  auto core = weak_core_.lock();
  if (!core) return close();
  core->push(std::make_shared<Pending>(core, shared_from_this(), std::move(data), req.version(), keep));
}

void Connection::send(HttpReplyData reply, unsigned version, bool keep_alive) {
  auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version);
  res->set(http::field::date, http_date(static_cast<long long>(now_unix_secs())));
  for (auto& h : reply.headers) res->insert(h.name, h.value);
  res->body() = std::move(reply.body);
  res->keep_alive(keep_alive);
  res->prepare_payload();
  stream_.expires_after(std::chrono::seconds(core_->limits.request_timeout_secs));
  http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
    if (ec) return self->close();
    if (self->cut_) return self->linger_close();
    if (!keep_alive) return self->close();
    self->read_next();
  });
}

class Server final : public HttpServer {
 public:
  explicit Server(std::shared_ptr<Core> core) : core_(std::move(core)) {
    accept();
    thread_ = std::thread([core = core_] {
      for (;;) {
        try {
          core->io.run();
          return;
        } catch (...) {
          // A failure inside one connection's handler must not end the server.
        }
      }
    });
  }
  ~Server() override { stop(); }

  std::shared_ptr<PendingRequest> receive() override {
    std::unique_lock g(core_->lock);
    core_->ready.wait(g, [&] { return core_->stopped || !core_->queue.empty(); });
    if (core_->stopped) return nullptr;
    auto req = std::move(core_->queue.front());
    core_->queue.pop_front();
    return req;
  }

  std::uint16_t port() const override { return core_->port; }

  std::size_t queued() const override {
    std::lock_guard g(core_->lock);
    return core_->queue.size();
  }

  void stop() override {
    std::deque<std::shared_ptr<PendingRequest>> dropped;
    {
      std::lock_guard g(core_->lock);
      if (core_->stopped) return;
      core_->stopped = true;
      dropped.swap(core_->queue);
    }
    core_->ready.notify_all();
    net::post(core_->io, [core = core_.get()] {
      beast::error_code ignored;
      core->acceptor.close(ignored);
    });
    core_->io.stop();
    if (thread_.joinable()) thread_.join();
    // Handlers still waiting in the io_context own their connections; they go with the core.
  }

 private:
  void accept() {
    core_->acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !core_->acceptor.is_open()) return;
      if (!ec) {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(core_, std::move(socket))->start();
      }
      accept();
    });
  }

  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace

std::expected<std::shared_ptr<HttpServer>, std::string> http_listen_loopback(std::uint16_t port,
                                                                            HttpServerLimits limits) {
  auto core = std::make_shared<Core>();
  core->limits = limits;
  beast::error_code ec;
  const auto address = net::ip::make_address("127.0.0.1", ec);
  if (ec) return std::unexpected(ec.message());
  const tcp::endpoint endpoint(address, port);
  auto& acc = core->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (ec) return std::unexpected(ec.message());
#ifdef _WIN32
  // Windows lets a second socket take a port held with SO_REUSEADDR; exclusive use forbids that.
  acc.set_option(net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
  // A port left in TIME_WAIT by the previous run is free again at once.
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  ec = {};
  acc.bind(endpoint, ec);
  if (ec) return std::unexpected(ec.message());
  acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  core->port = acc.local_endpoint(ec).port();
  if (ec) return std::unexpected(ec.message());
  return std::make_shared<Server>(std::move(core));
}

std::string http_date(long long unix_secs) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const LocalTimeParts p = utc_parts_from_secs(unix_secs);
  long long days = unix_secs / 86400;
  if (unix_secs % 86400 < 0) --days;
  const long long wd = ((days % 7) + 7) % 7;
  auto two = [](int v) { return (v < 10 ? "0" : "") + format_int(v); };
  return std::string(kDays[wd]) + ", " + two(p.day) + " " + kMonths[(p.month - 1) % 12] + " " + format_int(p.year) +
         " " + two(p.hour) + ":" + two(p.minute) + ":" + two(p.second) + " GMT";
}

}  // namespace norvane
