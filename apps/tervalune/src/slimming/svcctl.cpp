#include "slimming/svcctl.h"

#include <string>
#include <variant>

#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/registry.h"

namespace tervalune {
namespace {

std::string service_key(std::string_view name) { return "SYSTEM\\CurrentControlSet\\Services\\" + std::string(name); }

std::optional<long long> number_value(std::string_view key, const char* value) {
  const auto v = norvane::reg_get_value("HKLM", key, value);
  if (!v) return std::nullopt;
  if (const auto* d = std::get_if<norvane::RegDword>(&*v)) return static_cast<long long>(d->value);
  if (const auto* q = std::get_if<norvane::RegQword>(&*v)) return static_cast<long long>(q->value);
  return std::nullopt;
}

norvane::CommandOutput sc(std::initializer_list<std::string> args, unsigned timeout) {
  return norvane::run_capture(norvane::system_tool("sc"), std::vector<std::string>(args), timeout);
}

bool called_off(bool check, std::uint64_t generation) { return check && pause_generation().load() != generation; }

}  // namespace

ServiceStart service_read_start(std::string_view name) {
  const std::string key = service_key(name);
  ServiceStart out;
  if (const auto start = number_value(key, "Start")) {
    out.found = true;
    out.start = *start;
  }
  out.delayed = number_value(key, "DelayedAutostart").value_or(0);
  return out;
}

void service_set_start(std::string_view name, long long start, bool delayed) {
  const char* mode = start == 2 ? (delayed ? "delayed-auto" : "auto") : start == 4 ? "disabled" : "demand";
  if (sc({"config", std::string(name), "start=", mode}, 20).code == 0) return;
  const std::string key = service_key(name);
  (void)norvane::reg_set_value("HKLM", key, "Start", norvane::RegDword{static_cast<std::uint32_t>(start)});
  if (start == 2) (void)norvane::reg_set_value("HKLM", key, "DelayedAutostart", norvane::RegDword{delayed ? 1u : 0u});
}

std::atomic<std::uint64_t>& pause_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

void service_stop(std::string_view name, bool check, std::uint64_t generation) {
  const std::string n(name);
  (void)sc({"stop", n}, 20);
  if (called_off(check, generation)) return;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const std::string out = sc({"query", n}, 10).text;
    if (out.empty() || out.find("STOPPED") != std::string::npos) return;
    if (attempt == 3 && out.find("RUNNING") != std::string::npos) (void)sc({"stop", n}, 20);
    norvane::clock().sleep_secs(0.5);
    if (called_off(check, generation)) return;
  }
}

}  // namespace tervalune
