// The local HTTP/1.1 server on Boost.Beast: one I/O thread owns every socket; complete requests go
// into one queue that the request workers drain, oldest first.
#include "norvane-core/net/httpserver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/childsafe.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/wakeword.h"
#include "norvane-core/text/numtext.h"

namespace norvane {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

class Connection;

// What the I/O thread and the workers share. The io_context lives here so that a request a
// worker still holds keeps its socket's machinery alive.
struct Core {
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  HttpServerLimits limits;
  std::uint16_t port = 0;

  // A worker waiting for a request. A request is handed to a waiting worker directly, so that
  // the worker, once woken, has it without taking the queue's lock again; requests wait in the
  // queue only while every worker is busy, and a worker looks there before it waits. The hand-over
  // takes no lock, and a worker given its request before it fell asleep is not woken at all.
  struct Waiter {
    static constexpr std::uint32_t kListed = 0, kAsleep = 1, kGiven = 2;
    std::atomic<std::uint32_t> state{kListed};
    std::shared_ptr<PendingRequest> req;  // nullptr when woken by the server's stop

    // By whoever took the waiter off the list.
    void give(std::shared_ptr<PendingRequest> r) {
      std::atomic<std::uint32_t>& word = state;  // once set, the waiter may be gone: the wake uses the address
      req = std::move(r);
      if (word.exchange(kGiven, std::memory_order_acq_rel) == kAsleep) wake_word(word);
    }

    // By the worker, once listed.
    std::shared_ptr<PendingRequest> wait() {
      std::uint32_t listed = kListed;
      if (state.compare_exchange_strong(listed, kAsleep, std::memory_order_acq_rel)) {
        while (state.load(std::memory_order_acquire) == kAsleep) wait_on_word(state, kAsleep);
      }
      return std::move(req);
    }
  };

  mutable std::mutex lock;
  std::deque<std::shared_ptr<PendingRequest>> queue;
  std::vector<Waiter*> waiting;  // the one that waited last is woken first, its cache still warm
  bool stopped = false;

  void push(std::shared_ptr<PendingRequest> req) {
    Waiter* waiter = nullptr;
    {
      std::lock_guard g(lock);
      if (stopped) return;
      if (waiting.empty()) return queue.push_back(std::move(req));
      waiter = waiting.back();
      waiting.pop_back();
    }
    waiter->give(std::move(req));
  }

  std::shared_ptr<PendingRequest> receive() {
    // On the worker's stack for as long as it waits: a waker touches it only until it has set
    // `state`; the wake after that uses the address alone.
    Waiter waiter;
    {
      std::lock_guard g(lock);
      if (stopped) return nullptr;
      if (!queue.empty()) {
        auto req = std::move(queue.front());
        queue.pop_front();
        return req;
      }
      waiting.push_back(&waiter);
    }
    return waiter.wait();
  }

  // Every waiting worker is woken with nothing.
  void stop_waiting() {
    std::vector<Waiter*> woken;
    {
      std::lock_guard g(lock);
      woken.swap(waiting);
    }
    for (Waiter* w : woken) w->give(nullptr);
  }
};

// The Date text of the current second, made once per second on each thread that sends replies.
// Kept in plain characters: a thread's own objects that need destroying can outlive their storage
// when the thread ends on Windows.
beast::string_view date_now() {
  thread_local long long date_secs = -1;
  thread_local char date_text[40];
  thread_local std::size_t date_size = 0;
  const auto secs = static_cast<long long>(now_unix_secs());
  if (secs != date_secs) {
    const std::string text = http_date(secs);
    date_size = std::min(text.size(), sizeof date_text);
    std::copy_n(text.data(), date_size, date_text);
    date_secs = secs;
  }
  return {date_text, date_size};
}

// The reply the server sends itself for a read that failed: 0 closes without a reply (the peer
// left, a time-out, a socket error), else the status of a refusal.
unsigned status_for_read_error(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return 0;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::need_more ||
      ec == http::error::short_read)
    return 0;
  return 400;
}

// Reads one request's line and body; the header lines are taken from the bytes as sent, so the
// parser keeps of them only the two it acts on (the first Connection and Expect values), and no
// field list is built that nobody reads.
class RequestReader final : public http::basic_parser<true> {
 public:
  RequestReader(const HttpServerLimits& limits) {
    header_limit(static_cast<std::uint32_t>(limits.max_header));
    body_limit(limits.max_body);
  }

  std::string method;
  std::string target;
  std::string body;
  unsigned version = 11;
  std::optional<std::string> connection;
  std::optional<std::string> expect;

  // As a message's keep_alive(): from the version and the first Connection field.
  bool message_keep_alive() const {
    if (version < 11) return connection && http::token_list{*connection}.exists("keep-alive");
    return !connection || !http::token_list{*connection}.exists("close");
  }

 private:
  void on_request_impl(http::verb, beast::string_view method_text, beast::string_view target_text, int v,
                       beast::error_code&) override {
    method.assign(method_text.data(), method_text.size());
    target.assign(target_text.data(), target_text.size());
    version = static_cast<unsigned>(v);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field name, beast::string_view, beast::string_view value, beast::error_code&) override {
    if (name == http::field::connection && !connection) connection.emplace(value.data(), value.size());
    if (name == http::field::expect && !expect) expect.emplace(value.data(), value.size());
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    // The parser has refused a declared length above the body limit before this point.
    if (length) body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view bytes, beast::error_code&) override {
    body.append(bytes.data(), bytes.size());
    return bytes.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view bytes, beast::error_code&) override {
    body.append(bytes.data(), bytes.size());
    return bytes.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

// The header lines into `out`, whose strings keep their room from the connection's last request.
void take_header_lines(std::string_view raw, std::vector<HttpHeader>& out) {
  std::size_t count = 0;
  std::size_t pos = raw.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < raw.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = raw.find("\r\n", start);
    const std::string_view line = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    pos = end;
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {  // folded continuation
      const std::size_t text = line.find_first_not_of(" \t");
      if (count > 0 && text != std::string_view::npos) {
        out[count - 1].value += ' ';
        out[count - 1].value += line.substr(text);
      }
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (count < out.size()) {
      out[count].name.assign(line.substr(0, colon));
      out[count].value.assign(value);
    } else {
      out.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    ++count;
  }
  out.resize(count);
}

// Where the header of the bytes received so far ends (its blank line included): nothing while it
// has not ended, or 431 once the header limit is reached without its end.
std::expected<std::size_t, unsigned> header_end(std::string_view bytes, std::size_t from, std::size_t max_header) {
  const std::size_t end = bytes.substr(0, max_header).find("\r\n\r\n", from);
  if (end != std::string_view::npos) return end + 4;
  return std::unexpected(bytes.size() >= max_header ? 431u : 0u);
}

// A connection is also the request it carries: a worker holds it while the connection is quiet,
// so a request costs no allocation of its own. Once the reply is out the connection reads its next
// request into the same place, so a worker reads the request before it answers.
//
// The worker that answers writes the reply itself, without blocking, and when all of it went out
// on a connection that stays open it also starts the read of the next request: the I/O thread is
// not woken for the reply. What the socket does not take at once, and every other ending (an
// error, a close, a cut body, a request already received behind this one), is handed to the I/O
// thread. While a worker holds the connection the I/O thread leaves its socket alone: its timer
// then only waits on.
class Connection final : public PendingRequest, public std::enable_shared_from_this<Connection> {
 public:
  Connection(const std::shared_ptr<Core>& core, tcp::socket socket)
      : core_(core.get()), weak_core_(core), socket_(std::move(socket)), timer_(core->io),
        tick_(std::max(1, std::min(core->limits.request_timeout_secs, core->limits.idle_timeout_secs))) {}

  void start() { read_next(); }

  const HttpRequestData& request() const override { return data_; }
  void respond(HttpReplyData reply) override;

 private:
  void read_next() {
    reader_.emplace(core_->limits);
    scanned_ = 0;
    // Bytes of a pipelined request already received begin the next request at once.
    if (buffer_.size() != 0) {
      set_deadline(core_->limits.request_timeout_secs);
      return take_header();
    }
    // Waiting for a request costs only the idle time-out; its first byte starts the request's.
    set_deadline(core_->limits.idle_timeout_secs);
    read_header_bytes();
  }

  // From the first byte the whole request (header, interim reply, body) has one deadline.
  void read_header_bytes() {
    const std::size_t room = std::max<std::size_t>(4096, buffer_.capacity() - buffer_.size());
    socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      const bool first = self->buffer_.size() == 0;
      self->buffer_.commit(n);
      if (first) self->set_deadline(self->core_->limits.request_timeout_secs);
      self->take_header();
    });
  }

  // The header is taken whole from the bytes received (their text kept as sent, trailing blanks
  // included, for the router), then parsed from the same bytes.
  void take_header() {
    const auto held = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(held.data()), held.size());
    const auto end = header_end(bytes, scanned_ >= 3 ? scanned_ - 3 : 0, core_->limits.max_header);
    if (!end) {
      if (end.error() != 0) return refuse(end.error());
      scanned_ = bytes.size();
      return read_header_bytes();
    }
    beast::error_code ec;
    reader_->put(net::buffer(bytes.data(), *end), ec);
    try {
      take_header_lines(bytes.substr(0, *end), data_.headers);
    } catch (const std::exception&) {
      return refuse(400);
    }
    buffer_.consume(*end);
    if (ec == http::error::body_limit) return on_body(ec);  // a declared length above the limit
    if (ec) return refuse(status_for_read_error(ec));
    if (reader_->is_done()) return on_body({});
    if (reader_->expect && beast::iequals(*reader_->expect, "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, reader_->version);
      http::async_write(socket_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(socket_, buffer_, *reader_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec);

  // The reply as sent: the status line, the headers given, Date, Content-Length and Connection.
  void build_reply(HttpReplyData reply, unsigned version, bool keep_alive);
  // Sends the reply built from the I/O thread (or what a worker could not send of it), then
  // goes on as `written` says.
  void send();
  void written(beast::error_code ec);
  // On the I/O thread, after a worker's reply: the connection is the I/O thread's again.
  void resume();

  // A request that cannot be read gets its refusal from here, then the connection ends; 0 ends
  // it without a reply.
  void refuse(unsigned status) {
    if (status == 0) return close();
    HttpReplyData reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}};
    cut_ = true;  // what the client still sends is not a request of ours
    build_reply(std::move(reply), 11, false);
    send();
  }

  // After a body that was not read to its end: the reply is out, our side is shut, and what the
  // client still sends is read and dropped for a short while so that it can read the reply
  // instead of getting a reset.
  void linger_close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    set_deadline(2);
    drain_ = std::make_shared<std::array<char, 16384>>();
    drain();
  }

  void drain() {
    socket_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > 64 * 1024 * 1024) return self->close();
      self->drain();
    });
  }

  void close() {
    closed_ = true;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

  // One timer per connection, armed at most `tick_` ahead: a deadline set later than the timer
  // costs only the assignment, and the timer, when it fires, closes the connection or waits on
  // for the deadline now current. Every deadline is at least `tick_` away when it is set, so the
  // timer is only moved by a shorter one (the linger after a cut body).
  void set_deadline(int secs) {
    deadline_ = SteadyClock::now() + std::chrono::seconds(secs);
    if (!timer_armed_ || deadline_ < timer_at_) arm_timer();
  }
  void clear_deadline() { deadline_ = SteadyClock::time_point::max(); }

  void arm_timer() {
    const auto now = SteadyClock::now();
    arm_timer_at(deadline_ - now < tick_ ? deadline_ : now + tick_);
  }

  void arm_timer_at(SteadyClock::time_point at) {
    timer_at_ = at;
    timer_armed_ = true;
    timer_.expires_at(timer_at_);  // a wait already running ends as cancelled, of an older turn
    timer_.async_wait([weak = weak_from_this(), turn = ++timer_turn_](beast::error_code ec) {
      const auto self = weak.lock();
      if (!self || turn != self->timer_turn_) return;
      self->timer_armed_ = false;
      if (ec || self->closed_) return;
      // A worker may be setting the deadline: it is read again once the connection is handed back.
      if (self->with_worker()) return self->arm_timer_at(SteadyClock::now() + self->tick_);
      if (SteadyClock::now() >= self->deadline_) return self->close();
      self->arm_timer();
    });
  }

  bool with_worker() {
    std::lock_guard g(handoff_);
    return with_worker_;
  }

  // Set while the request is queued or with a worker, and declared first so that it goes last:
  // the connection's socket needs the io_context.
  std::shared_ptr<Core> held_core_;
  // From the push of a request until its worker has handed the connection back. A worker hands
  // it back under the lock after starting the next read, so that the timer, which looks under the
  // lock, cannot close the socket while the worker still uses it.
  std::mutex handoff_;
  bool with_worker_ = false;
  Core* core_;                  // the io_context running this connection outlives it
  std::weak_ptr<Core> weak_core_;
  tcp::socket socket_;
  net::steady_timer timer_;
  const std::chrono::seconds tick_;
  SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
  SteadyClock::time_point timer_at_;
  std::uint64_t timer_turn_ = 0;
  bool timer_armed_ = false;
  bool closed_ = false;

  beast::flat_buffer buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ already searched for the header's end
  std::optional<RequestReader> reader_;
  // The reply's body is a view of `body_` or of `shared_body_`, which hold it until the next reply.
  std::optional<http::response<http::span_body<const char>>> res_;
  std::optional<http::response_serializer<http::span_body<const char>>> writer_;
  std::string body_;
  std::shared_ptr<const std::string> shared_body_;
  beast::error_code worker_write_;  // how the worker's write of the reply ended
  bool keep_open_ = false;          // the reply keeps the connection open
  bool cut_ = false;
  std::shared_ptr<std::array<char, 16384>> drain_;
  std::size_t drained_ = 0;

  // The request a worker reads; the I/O thread leaves it alone from the push of the request until
  // the worker hands the connection back.
  HttpRequestData data_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool answered_ = false;
};

}  // namespace

std::vector<HttpHeader> http_header_lines(std::string_view raw) {
  std::vector<HttpHeader> out;
  take_header_lines(raw, out);
  return out;
}

std::expected<HttpRequestData, unsigned> http_parse_request(std::string_view bytes, const HttpServerLimits& limits) {
  // The header is taken whole first, within the header limit, as the connection reads it.
  const auto end = header_end(bytes, 0, limits.max_header);
  if (!end) return std::unexpected(end.error());
  RequestReader reader(limits);
  reader.eager(true);
  std::string_view rest = bytes;
  bool cut = false;
  while (!reader.is_done()) {
    beast::error_code ec;
    const std::size_t used = reader.put(net::buffer(rest.data(), rest.size()), ec);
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
    if (!ec && used == 0 && !reader.is_done()) return std::unexpected(0u);
  }
  try {
    HttpRequestData data;
    data.method = std::move(reader.method);
    data.target = std::move(reader.target);
    take_header_lines(bytes.substr(0, *end), data.headers);
    data.body = std::move(reader.body);
    if (data.body.size() > limits.max_body) data.body.resize(limits.max_body);
    data.body_cut = cut;
    return data;
  } catch (const std::exception&) {
    return std::unexpected(400u);
  }
}

namespace {

void Connection::respond(HttpReplyData reply) {
  if (!held_core_ || answered_) return;
  answered_ = true;
  // Let go under the lock (the I/O thread may take the connection's next request as soon as it is
  // handed back), kept to the end of the call (the connection's socket needs the io_context). A
  // stopped server keeps it: the connection still needs the io_context when it goes.
  std::shared_ptr<Core> core;
  {
    std::lock_guard g(held_core_->lock);
    if (held_core_->stopped) return;
    core = std::move(held_core_);
  }
  build_reply(std::move(reply), version_, keep_alive_);
  // The socket does not block (set so at accept): what it does not take now the I/O thread sends.
  worker_write_ = {};
  http::write(socket_, *writer_, worker_write_);
  if (!worker_write_ && keep_open_ && !cut_ && buffer_.size() == 0) {
    reader_.emplace(core->limits);
    scanned_ = 0;
    // The timer, waiting on while the worker holds the connection, reads the deadline again only
    // once it is handed back; an idle wait is never shorter than the timer's step.
    deadline_ = SteadyClock::now() + std::chrono::seconds(core->limits.idle_timeout_secs);
    std::lock_guard g(handoff_);
    with_worker_ = false;
    read_header_bytes();
    return;
  }
  net::post(core->io, [self = shared_from_this()] { self->resume(); });
}

void Connection::resume() {
  {
    std::lock_guard g(handoff_);
    with_worker_ = false;
  }
  if (worker_write_ == net::error::would_block || worker_write_ == net::error::try_again) return send();
  written(worker_write_);
}

void Connection::on_body(beast::error_code ec) {
  bool cut = false;
  if (ec == http::error::body_limit) {
    cut = true;  // the rest is not read, so the connection cannot carry another request
  } else if (ec) {
    return refuse(status_for_read_error(ec));
  }
  RequestReader& r = *reader_;
  version_ = r.version;
  keep_alive_ = r.message_keep_alive() && !cut;
  data_.method = std::move(r.method);
  data_.target = std::move(r.target);
  data_.body = std::move(r.body);
  if (data_.body.size() > core_->limits.max_body) data_.body.resize(core_->limits.max_body);
  data_.body_cut = cut;
  cut_ = cut;
  // No reading while the request waits: the connection is quiet until its reply is written.
  clear_deadline();
  held_core_ = weak_core_.lock();
  if (!held_core_) return close();
  answered_ = false;
  {
    std::lock_guard g(handoff_);
    with_worker_ = true;
  }
  Core& core = *held_core_;
  core.push(shared_from_this());
}

void Connection::build_reply(HttpReplyData reply, unsigned version, bool keep_alive) {
  auto& res = res_.emplace(static_cast<http::status>(reply.status), version);
  res.set(http::field::date, date_now());
  for (auto& h : reply.headers) res.insert(h.name, h.value);
  shared_body_ = std::move(reply.shared_body);
  if (shared_body_) {
    body_.clear();
    res.body() = {shared_body_->data(), shared_body_->size()};
  } else {
    body_ = std::move(reply.body);
    res.body() = {body_.data(), body_.size()};
  }
  res.keep_alive(keep_alive);
  res.prepare_payload();
  keep_open_ = keep_alive;
  writer_.emplace(res);
}

void Connection::send() {
  set_deadline(core_->limits.request_timeout_secs);
  http::async_write(socket_, *writer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->written(ec);
  });
}

void Connection::written(beast::error_code ec) {
  if (ec) return close();
  if (cut_) return linger_close();
  if (!keep_open_) return close();
  read_next();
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

  std::shared_ptr<PendingRequest> receive() override { return core_->receive(); }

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
    core_->stop_waiting();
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

  // Every connection is kept from child programs. Linux takes it natively with accept4 after a
  // readiness wait (Asio's accept would leave it inheritable until a later call); Windows has no
  // such flag, so Asio's accept is followed at once by clearing the handle's inherit flag.
  void accept() {
#ifdef _WIN32
    core_->acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !core_->acceptor.is_open()) return;
      if (ec) return back_off(ec);
      keep_from_children(socket.native_handle());
      take(std::move(socket));
    });
#else
    core_->acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (ec == net::error::operation_aborted || !core_->acceptor.is_open()) return;
      if (ec) return back_off(ec);
      auto taken = accept_private(core_->acceptor.native_handle());
      if (!taken) {
        if (taken.error() == std::errc::operation_would_block) return accept();
        return back_off(beast::error_code(taken.error().value(), boost::system::system_category()));
      }
      tcp::socket socket(core_->io);
      beast::error_code assigned;
      socket.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(*taken), assigned);
      if (assigned) {
        close_private_socket(*taken);
        return accept();
      }
      take(std::move(socket));
    });
#endif
  }

  void take(tcp::socket socket) {
    accept_pause_ = {};
    say_accept_failure();
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Workers write replies on it and must never block there.
    socket.non_blocking(true, ignored);
    std::make_shared<Connection>(core_, std::move(socket))->start();
    accept();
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
  const auto socket = open_private_socket(endpoint.protocol().family(), endpoint.protocol().type(),
                                          endpoint.protocol().protocol());
  if (!socket) return std::unexpected(socket.error().message());
  acc.assign(endpoint.protocol(), static_cast<tcp::acceptor::native_handle_type>(*socket), ec);
  if (ec) {
    close_private_socket(*socket);
    return std::unexpected(ec.message());
  }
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
#ifndef _WIN32
  // The accepts are made natively after a readiness wait and must never block.
  acc.non_blocking(true, ec);
  if (ec) return std::unexpected(ec.message());
#endif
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
