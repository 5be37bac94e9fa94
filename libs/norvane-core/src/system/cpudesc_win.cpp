// The registry's description of processor 0: "ProcessorNameString" and "~MHz".
#include <variant>

#include "norvane-core/system/cpudesc.h"
#include "norvane-core/system/registry.h"

namespace norvane {

namespace {
// Windows fills this key itself at boot; the last part is the processor's number.
constexpr const char* kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
}

std::optional<std::string> platform_processor_name() {
  auto v = reg_get_value("HKLM", kProcessorKey, "ProcessorNameString");
  if (!v) return std::nullopt;
  // The stored type decides which alternative is present. Either string type will do, and a value
  // of another type counts as absent.
  if (auto* s = std::get_if<RegSz>(&*v)) return s->text;
  if (auto* s = std::get_if<RegExpandSz>(&*v)) return s->text;
  return std::nullopt;
}

std::optional<std::uint64_t> platform_processor_mhz() {
  auto v = reg_get_value("HKLM", kProcessorKey, "~MHz");
  if (!v) return std::nullopt;
  // Both integer widths are accepted and returned as 64 bits.
  if (auto* d = std::get_if<RegDword>(&*v)) return d->value;
  if (auto* q = std::get_if<RegQword>(&*v)) return q->value;
  return std::nullopt;
}

}  // namespace norvane
