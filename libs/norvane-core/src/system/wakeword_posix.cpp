// The address wait on Linux: the futex, private to the process.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "norvane-core/system/wakeword.h"

namespace norvane {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void wait_on_word(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // EAGAIN (the word changed first) and EINTR both return: the caller looks again.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_word(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace norvane
