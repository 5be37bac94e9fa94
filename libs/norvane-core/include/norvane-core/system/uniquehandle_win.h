// The one owner of a Windows kernel handle in the platform layer's Windows files: it closes the
// handle once, when it goes or is reset, and never closes a null or INVALID_HANDLE_VALUE (the
// two ways a Windows call says it opened nothing). Move-only; used by the `_win.cpp` files only.
#pragma once

#include <windows.h>

namespace norvane {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  // True for a handle that is open (neither null nor INVALID_HANDLE_VALUE).
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  // Closes what is held and takes `h`.
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }
  // Hands the handle over without closing it.
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  // For a call that writes the handle it opens: closes what is held, then the call fills it.
  HANDLE* put() {
    reset();
    return &h_;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace norvane
