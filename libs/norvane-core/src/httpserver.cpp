// The local HTTP/1.1 server on Boost.Beast: one I/O thread owns every socket; complete requests go
// into one queue that the request workers drain, oldest first.
#include "httpserver.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "clock.h"
#include "datadir.h"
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

  // The Date text of the current second, made once per second (I/O thread only).
  long long date_secs = 0;
  std::string date_text;
  const std::string& date_now() {
    const auto secs = static_cast<long long>(now_unix_secs());
    if (date_text.empty() || secs != date_secs) {
      date_secs = secs;
      date_text = http_date(secs);
    }
    return date_text;
  }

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

// The reply the server sends itself for a read that failed: 0 closes without a reply (the peer
// left, a time-out, a socket error), else the status of a refusal.
unsigned status_for_read_error(const beast::error_code& ec) {
  if (ec == http::error::header_limit || ec == net::error::not_found) return 431;  // not_found: read_until's limit
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return 0;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::need_more ||
      ec == http::error::short_read)
    return 0;
  return 400;
}

HttpRequestData request_data(http::request<http::string_body>&& req, std::string_view raw_header, bool cut,
                             std::size_t max_body) {
  HttpRequestData data;
  data.method = std::string(req.method_string());
  data.target = std::string(req.target());
  data.headers = http_header_lines(raw_header);
  data.body = std::move(req.body());
  if (data.body.size() > max_body) data.body.resize(max_body);
  data.body_cut = cut;
  return data;
}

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
    // The header is first read whole (its bytes kept), then parsed from the buffer: the router
    // sees every header value exactly as sent, trailing blanks included.
    // Bytes of a pipelined request already received move to the header text first.
    const auto held = buffer_.data();
    head_.assign(static_cast<const char*>(held.data()), held.size());
    buffer_.consume(buffer_.size());
    if (!head_.empty()) return begin_request();
    // Waiting for a request costs only the idle time-out; its first byte starts the request's.
    stream_.expires_after(std::chrono::seconds(core_->limits.idle_timeout_secs));
    stream_.async_read_some(net::buffer(first_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->head_.assign(self->first_.data(), n);
      self->begin_request();
    });
  }

  // From the first byte the whole request (header, interim reply, body) has one deadline.
  void begin_request() {
    stream_.expires_after(std::chrono::seconds(core_->limits.request_timeout_secs));
    net::async_read_until(stream_, net::dynamic_buffer(head_, core_->limits.max_header), "\r\n\r\n",
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_until(ec, n); });
  }

  void on_until(beast::error_code ec, std::size_t n) {
    if (ec) return refuse(status_for_read_error(ec));
    raw_header_.assign(head_, 0, n);
    buffer_.commit(net::buffer_copy(buffer_.prepare(head_.size()), net::buffer(head_)));
    head_.clear();
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::body_limit) return on_body(ec);  // a declared length above the limit
    if (ec) return refuse(status_for_read_error(ec));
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

  // A request that cannot be read gets its refusal from here, then the connection ends; 0 ends
  // it without a reply.
  void refuse(unsigned status) {
    if (status == 0) return close();
    HttpReplyData reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}};
    cut_ = true;  // what the client still sends is not a request of ours
    send(std::move(reply), 11, false);
  }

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
  std::array<char, 4096> first_{};
  std::string head_;
  std::string raw_header_;
  bool cut_ = false;
  std::shared_ptr<std::array<char, 16384>> drain_;
  std::size_t drained_ = 0;
};

}  // namespace

std::vector<HttpHeader> http_header_lines(std::string_view raw) {
  std::vector<HttpHeader> out;
  std::size_t pos = raw.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < raw.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = raw.find("\r\n", start);
    const std::string_view line = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    pos = end;
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {  // folded continuation
      const std::size_t text = line.find_first_not_of(" \t");
      if (!out.empty() && text != std::string_view::npos) {
        out.back().value += ' ';
        out.back().value += line.substr(text);
      }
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

std::expected<HttpRequestData, unsigned> http_parse_request(std::string_view bytes, const HttpServerLimits& limits) {
  // The header is taken whole first, within the header limit, as the connection reads it.
  const std::size_t end = bytes.substr(0, limits.max_header).find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected(bytes.size() >= limits.max_header ? 431u : 0u);
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header));
  parser.body_limit(limits.max_body);
  parser.eager(true);
  std::string_view rest = bytes;
  bool cut = false;
  while (!parser.is_done()) {
    beast::error_code ec;
    const std::size_t used = parser.put(net::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (ec == http::error::body_limit) {
      cut = true;
      break;
    }
    if (ec == http::error::need_more && (used == 0 || rest.empty())) return std::unexpected(0u);
    if (ec && ec != http::error::need_more) {
      const unsigned status = status_for_read_error(ec);
      return std::unexpected(status == 0 ? 400u : status);
    }
    if (!ec && used == 0 && !parser.is_done()) return std::unexpected(0u);
  }
  try {
    return request_data(parser.release(), bytes.substr(0, end + 4), cut, limits.max_body);
  } catch (const std::exception&) {
    return std::unexpected(400u);
  }
}

namespace {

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
    return refuse(status_for_read_error(ec));
  }
  HttpRequestData data;
  unsigned version = 11;
  bool keep = false;
  try {
    auto req = parser_->release();
    version = req.version();
    keep = req.keep_alive() && !cut;
    data = request_data(std::move(req), raw_header_, cut, core_->limits.max_body);
  } catch (const std::exception&) {
    return refuse(400);
  }
  cut_ = cut;
  // No reading while the request waits: the connection is quiet until its reply is written.
  stream_.expires_never();
  auto core = weak_core_.lock();
  if (!core) return close();
  core->push(std::make_shared<Pending>(core, shared_from_this(), std::move(data), version, keep));
}

void Connection::send(HttpReplyData reply, unsigned version, bool keep_alive) {
  auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version);
  res->set(http::field::date, core_->date_now());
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
  explicit Server(std::shared_ptr<Core> core) : core_(std::move(core)), accept_timer_(core_->io) {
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
    // The I/O thread closes the listening socket and ends the back-off wait, then stops itself:
    // an io_context stopped from here could drop that step before running it, leaving the port
    // open for as long as a worker holds a request.
    net::post(core_->io, [this] {
      close_acceptor();
      core_->io.stop();
    });
    if (thread_.joinable()) thread_.join();
    // Had the I/O thread ended already, nothing else touches these now.
    close_acceptor();
    // Handlers still waiting in the io_context own their connections; they go with the core.
  }

 private:
  void close_acceptor() {
    beast::error_code ignored;
    core_->acceptor.close(ignored);
    accept_timer_.cancel();
  }

  void accept() {
    core_->acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !core_->acceptor.is_open()) return;
      if (ec) return back_off(ec);
      accept_pause_ = {};
      say_accept_failure();
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(core_, std::move(socket))->start();
      accept();
    });
  }

  // A failed accept (out of descriptors, above all) fails again at once while its cause lasts:
  // the next try waits, from 100 ms doubling up to 1 s, so that the connections already open keep
  // the thread.
  void back_off(const beast::error_code& ec) {
    using namespace std::chrono_literals;
    accept_pause_ = std::clamp<std::chrono::milliseconds>(accept_pause_ * 2, 100ms, 1000ms);
    if (accept_failure_.empty()) accept_failure_ = ec.message();
    say_accept_failure();
    accept_timer_.expires_after(accept_pause_);
    accept_timer_.async_wait([this](beast::error_code ec) {
      if (ec || !core_->acceptor.is_open()) return;
      accept();
    });
  }

  // Said once in the log. Out of descriptors the log itself may not open: then it is tried again
  // at the next try and at the first accept that works.
  void say_accept_failure() {
    if (accept_failure_logged_ || accept_failure_.empty()) return;
    accept_failure_logged_ = log_line("El servidor local no puede aceptar conexiones por ahora (" + accept_failure_ +
                                      "); vuelve a intentarlo con pausas.");
  }

  std::shared_ptr<Core> core_;
  std::thread thread_;
  net::steady_timer accept_timer_;
  std::string accept_failure_;
  std::chrono::milliseconds accept_pause_{0};
  bool accept_failure_logged_ = false;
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
