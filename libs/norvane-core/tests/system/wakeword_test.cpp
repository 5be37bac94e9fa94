#include "norvane-core/system/wakeword.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace norvane {
namespace TVN_TEST_NS {

using namespace std::chrono_literals;

// The call returns: a sleeper would wait here for a wake nobody sends.
TEST(WakeWord, AWordAlreadyChangedDoesNotSleep) {
  std::atomic<std::uint32_t> word{2};
  wait_on_word(word, 1);
  EXPECT_EQ(word.load(), 2u);
}

// The sleeper wakes for the change it waits for, and a wake with nothing changed only makes it
// look again.
TEST(WakeWord, ASleeperWakesOnceTheWordChanges) {
  std::atomic<std::uint32_t> word{0};
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    while (word.load() == 0) wait_on_word(word, 0);
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  wake_word(word);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done);
  word.store(1);
  wake_word(word);
  sleeper.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace norvane
