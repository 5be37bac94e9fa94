// Global hotkeys on Linux: there is no system-wide hotkey service to register with, so a small
// in-process table stands in. A combination held by another live registration is refused like a
// taken one, and each registration thread waits on a queue of its own that stands for the
// thread's message queue; presses arrive only through the test seam.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/files/datadir.h"

namespace norvane {

namespace {

struct ThreadQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<HotkeyMessage> messages;
};

// Registration threads are detached and may still unregister while the process exits, so the
// table is never destroyed.
struct Table {
  std::mutex lock;
  std::map<std::uint32_t, std::shared_ptr<ThreadQueue>> queues;  // by stand-in thread id
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> taken;  // (mods, key) → thread id
  std::uint32_t next_id = 1;
};
Table& table() {
  static Table* t = new Table;
  return *t;
}

thread_local std::uint32_t t_id = 0;
thread_local std::shared_ptr<ThreadQueue> t_queue;

// The repeat flag does not make a combination different.
std::pair<std::uint32_t, std::uint32_t> table_key(const HotkeyCombo& c) { return {c.modifiers & ~kModNoRepeat, c.key}; }

bool post(std::uint32_t thread_id, HotkeyMessage msg) {
  std::shared_ptr<ThreadQueue> q;
  {
    Table& t = table();
    std::lock_guard l(t.lock);
    auto it = t.queues.find(thread_id);
    if (it == t.queues.end()) return false;
    q = it->second;
  }
  std::lock_guard l(q->m);
  q->messages.push_back(msg);
  q->cv.notify_one();
  return true;
}

}  // namespace

bool platform_hotkey_register(const HotkeyCombo& combo) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    log_line("Linux: atajos de teclado solo dentro del programa (sustituto): ninguna tecla llega del sistema.");
  Table& t = table();
  std::lock_guard l(t.lock);
  if (!t_queue) {
    t_id = t.next_id++;
    t_queue = std::make_shared<ThreadQueue>();
    t.queues[t_id] = t_queue;
  }
  auto [it, inserted] = t.taken.emplace(table_key(combo), t_id);
  if (inserted || it->second == t_id) return true;
  t.queues.erase(t_id);  // a refused registration thread ends without a queue
  return false;
}

void platform_hotkey_unregister(const HotkeyCombo& combo) {
  Table& t = table();
  std::lock_guard l(t.lock);
  auto it = t.taken.find(table_key(combo));
  if (it != t.taken.end() && it->second == t_id) t.taken.erase(it);
  t.queues.erase(t_id);
}

std::uint32_t platform_hotkey_thread_id() { return t_id; }

HotkeyMessage platform_hotkey_wait() {
  std::unique_lock l(t_queue->m);
  t_queue->cv.wait(l, [] { return !t_queue->messages.empty(); });
  const HotkeyMessage msg = t_queue->messages.front();
  t_queue->messages.pop_front();
  return msg;
}

bool platform_hotkey_post_quit(std::uint32_t thread_id) { return post(thread_id, HotkeyMessage::Quit); }
bool platform_hotkey_post_press(std::uint32_t thread_id) { return post(thread_id, HotkeyMessage::Press); }

}  // namespace norvane
