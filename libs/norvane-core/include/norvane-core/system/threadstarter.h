// The start of a module's detached threads, with the seam its tests replace: each body runs on a
// detached thread of its own, or goes to the starter a test installed, which may run it at once,
// keep it for later or drop it. A module keeps one, made on first use (so a test may set it while
// the program's globals are still being made), and its set_…_starter_for_tests sets it.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace norvane {

// `Tag…` is what a test's starter gets besides the body (the network monitor names its threads).
template <class... Tag>
class ThreadStarter {
 public:
  using Body = std::function<void()>;
  using Starter = std::function<void(Tag..., Body)>;

  void start(Tag... tag, Body body) const {
    Starter starter;
    {
      std::lock_guard g(lock_);
      starter = starter_;
    }
    if (starter) return starter(tag..., std::move(body));
    std::thread(std::move(body)).detach();
  }
  // An empty starter restores real threads.
  void set_for_tests(Starter starter) {
    std::lock_guard g(lock_);
    starter_ = std::move(starter);
  }

 private:
  mutable std::mutex lock_;
  Starter starter_;
};

}  // namespace norvane
