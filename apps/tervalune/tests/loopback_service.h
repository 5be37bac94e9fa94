// An outside web service played on the loopback for the tests of the modules that ask one (the
// geolocation services, the speed-test service): every request is answered by the test's answer
// function (404 while it has none) and kept for the test to look at.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "norvane-core/net/httpserver.h"

namespace tervalune::testing {

class LoopbackService {
 public:
  using Answer = std::function<norvane::HttpReplyData(const norvane::HttpRequestData&)>;
  // A service that takes large uploads keeps each request's body as its length in decimal.
  explicit LoopbackService(bool keep_bodies = true) : server_(*norvane::http_listen_loopback(0)) {
    worker_ = std::thread([this, keep_bodies] {
      while (auto pending = server_->receive()) {
        Answer answer;
        {
          std::lock_guard g(lock_);
          seen_.push_back(pending->request());
          if (!keep_bodies) seen_.back().body = std::to_string(seen_.back().body.size());
          answer = answer_;
        }
        pending->respond(answer ? answer(pending->request()) : norvane::HttpReplyData{404, {}, ""});
      }
    });
  }
  ~LoopbackService() {
    server_->stop();
    worker_.join();
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  void answer(Answer a) {
    std::lock_guard g(lock_);
    answer_ = std::move(a);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  std::vector<norvane::HttpRequestData> requests() {
    std::lock_guard g(lock_);
    return seen_;
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.target);
    return out;
  }

 private:
  std::shared_ptr<norvane::HttpServer> server_;
  std::thread worker_;
  std::mutex lock_;
  Answer answer_;
  std::vector<norvane::HttpRequestData> seen_;
};

// The value of the first header of that name, or "-" when the request has none.
inline std::string header_value(const norvane::HttpRequestData& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "-";
}

}  // namespace tervalune::testing
