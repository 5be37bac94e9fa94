#include "norvane-core/desktop/beep.h"

#include <deque>
#include <mutex>

namespace norvane {

namespace {
// Beep threads are detached and may still play while the process exits: never destroyed.
struct Played {
  std::mutex lock;
  std::deque<std::pair<std::uint32_t, std::uint32_t>> tones;
};
Played& played() {
  static Played* p = new Played;
  return *p;
}
constexpr std::size_t kKept = 64;
}  // namespace

void play_beep(std::uint32_t hz, std::uint32_t ms) {
  {
    Played& p = played();
    std::lock_guard g(p.lock);
    p.tones.emplace_back(hz, ms);
    if (p.tones.size() > kKept) p.tones.pop_front();
  }
  platform_beep(hz, ms);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> recent_beeps() {
  Played& p = played();
  std::lock_guard g(p.lock);
  return {p.tones.begin(), p.tones.end()};
}

void clear_recent_beeps() {
  Played& p = played();
  std::lock_guard g(p.lock);
  p.tones.clear();
}

}  // namespace norvane
