// The tray on Linux: there is no notification area to put an icon in, so a stand-in thread takes
// the place of the tray window. It receives the same notice and close requests, and every balloon
// it shows goes to the log with its title and text. The menu is the shared one, driven by tests.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "norvane-core/desktop/tray.h"
#include "norvane-core/files/datadir.h"

namespace norvane {

namespace {

enum class TrayMessage { Notice, Close };

struct StandInWindow {
  std::mutex m;
  std::condition_variable cv;
  std::deque<TrayMessage> queue;
};

// Notices may be posted from detached threads while the process exits: never destroyed.
struct Slot {
  std::mutex lock;
  std::shared_ptr<StandInWindow> window;  // none until started, and again after the close
};
Slot& slot() {
  static Slot* s = new Slot;
  return *s;
}

void post(TrayMessage msg, std::shared_ptr<StandInWindow> w) {
  std::lock_guard l(w->m);
  w->queue.push_back(msg);
  w->cv.notify_one();
}

void tray_thread_main(std::shared_ptr<StandInWindow> w) {
  for (;;) {
    TrayMessage msg;
    {
      std::unique_lock l(w->m);
      w->cv.wait(l, [&] { return !w->queue.empty(); });
      msg = w->queue.front();
      w->queue.pop_front();
    }
    if (msg == TrayMessage::Close) return;
    if (auto n = tray_take_notice()) log_line("Bandeja (sustituto), aviso: " + n->first + " — " + n->second);
  }
}

}  // namespace

void TrayHost::start(const TrayConfig&) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) log_line("Linux: sin icono en la bandeja (sustituto): los avisos van al registro.");
  auto w = std::make_shared<StandInWindow>();
  {
    std::lock_guard l(slot().lock);
    slot().window = w;
  }
  std::thread(tray_thread_main, w).detach();
}

bool TrayHost::post_notice() {
  std::shared_ptr<StandInWindow> w;
  {
    std::lock_guard l(slot().lock);
    w = slot().window;
  }
  if (!w) return false;
  post(TrayMessage::Notice, w);
  return true;
}

void TrayHost::close() {
  std::shared_ptr<StandInWindow> w;
  {
    std::lock_guard l(slot().lock);
    w = std::move(slot().window);
    slot().window.reset();
  }
  if (w) post(TrayMessage::Close, w);
}

}  // namespace norvane
