#include "gpuoc.h"

#include <mutex>
#include <thread>

#include "clock.h"
#include "datadir.h"
#include "numtext.h"

namespace tervalune {

namespace {

std::mutex g_action_lock;
GpuPowerAction g_test_action;

// The power-limit operation of the card's management library, or nothing while the program has
// none.
GpuPowerAction gpu_power_action() {
  std::lock_guard lock(g_action_lock);
  if (g_test_action) return g_test_action;
  // The NVIDIA management library's factory-limit operation (gpu_power_action) arrives with the
  // GPU page's power controls; until then there is nothing to restore with.
  return {};
}

}  // namespace

void set_gpu_power_action_for_tests(GpuPowerAction action) {
  std::lock_guard lock(g_action_lock);
  g_test_action = std::move(action);
}

bool get_gpu_power_max_flag(const EngineHandle& engine) {
  if (!engine) return false;
  std::lock_guard lock(engine->settings_lock);
  const auto& s = engine->settings;
  if (!s.is_object()) return false;
  auto it = s.find("gpu_power_max");
  return it != s.end() && it->is_boolean() && it->get<bool>();
}

void set_gpu_power_max_flag(const EngineHandle& engine) {
  if (!engine) return;
  {
    std::lock_guard lock(engine->settings_lock);
    if (!engine->settings.is_object()) engine->settings = Json::object();
    engine->settings["gpu_power_max"] = false;
  }
  save_settings(engine);
}

void restore_gpu_power_limit_thread(const GpuPowerAction& action) {
  norvane::clock().sleep_secs(15);
  const auto result = action();
  if (result)
    norvane::log_line("Límite de potencia de la GPU de vuelta al de fábrica (" + norvane::format_uint(*result / 1000) +
                      " W): Tervalune ya no lo sube");
  else
    norvane::log_line("No se pudo regresar el límite de potencia de la GPU al de fábrica: " + result.error());
}

bool restore_gpu_power_limit_at_start(const EngineHandle& engine) {
  if (!get_gpu_power_max_flag(engine)) return false;
  // Without the power operation the flag stays, so the one restore is still there to use later.
  auto action = gpu_power_action();
  if (!action) return false;
  set_gpu_power_max_flag(engine);
  std::thread([action = std::move(action)] { restore_gpu_power_limit_thread(action); }).detach();
  return true;
}

}  // namespace tervalune
