// What is the same on every target: handing the handles over on a move.
#include "norvane-core/process/child.h"

#include <utility>

namespace norvane {

// The own handle is closed before the other's is taken, or it would leak. Without the self check,
// that close would leave nothing to take over.
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

ChildOutput& ChildOutput::operator=(ChildOutput&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

// The source is left with pid 0, no handle and marked as ended, so its terminate() fails and its
// release() has nothing to give up.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      ended_(std::exchange(other.ended_, true)),
      code_(other.code_),
      terminated_with_(other.terminated_with_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // A child still running here is not ended: Linux hands it to a detached reaper, Windows closes
    // the handle.
    release();
    pid_ = std::exchange(other.pid_, 0);
    handle_ = std::exchange(other.handle_, -1);
    ended_ = std::exchange(other.ended_, true);
    code_ = other.code_;
    terminated_with_ = other.terminated_with_;
  }
  return *this;
}

}  // namespace norvane
