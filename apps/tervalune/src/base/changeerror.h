// Why a change to the system failed, as the fixes that make changes and the undo that puts their
// values back tell it: the write was refused for want of rights (each caller words that its own
// way), or it failed for another reason, told in words. Callers tell the two apart by the kind.
#pragma once

#include <string>
#include <utility>

namespace tervalune {

struct ChangeError {
  enum class Kind { Refused, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // the failure in words; empty when refused

  static ChangeError refused() { return {Kind::Refused, {}}; }
  static ChangeError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  bool operator==(const ChangeError&) const = default;
};

}  // namespace tervalune
