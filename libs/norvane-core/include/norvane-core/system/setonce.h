// Set-once cells: the shared state one module publishes at its start (a recorder, a store, a
// binding) and every later reader takes from it; and latest-value cells, which a later set
// replaces (the start's last judgement of a folder). Any thread may set or read a cell; a cell
// never makes its value itself.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace norvane {

// A cell that is set once and never replaced; a second set keeps the first value. Its constructor
// is constant, so a cell at namespace scope is ready before any other global is made.
template <class T>
class SetOnceCell {
 public:
  bool set(std::shared_ptr<T> value) {
    std::lock_guard g(lock_);
    if (value_ || !value) return false;
    value_ = std::move(value);
    return true;
  }
  // The value, made by `make` (under the cell's lock, so once) when the cell is still empty.
  template <class Make>
  std::shared_ptr<T> get_or_set(Make&& make) {
    std::lock_guard g(lock_);
    if (!value_) value_ = std::forward<Make>(make)();
    return value_;
  }
  std::shared_ptr<T> get() const {
    std::lock_guard g(lock_);
    return value_;
  }
  // The value, or the given error text when the cell is still empty.
  std::expected<std::shared_ptr<T>, std::string> expect(const char* empty_text) const {
    auto v = get();
    if (!v) return std::unexpected(std::string(empty_text));
    return v;
  }
  // Tests: empty again, as in a new process.
  void clear_for_tests() {
    std::lock_guard g(lock_);
    value_.reset();
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<T> value_;
};

// A cell holding the latest value set, copied out by its readers; empty until the first set.
template <class T>
class LatestCell {
 public:
  void set(T value) {
    std::lock_guard g(lock_);
    value_ = std::move(value);
  }
  std::optional<T> get() const {
    std::lock_guard g(lock_);
    return value_;
  }
  // Tests: empty again, as in a new process.
  void clear_for_tests() {
    std::lock_guard g(lock_);
    value_.reset();
  }

 private:
  mutable std::mutex lock_;
  std::optional<T> value_;
};

}  // namespace norvane
