#include "gamesettings/gpuoc.h"

#include <cmath>
#include <mutex>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/engine.h"
#include "base/history.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

// Guards g_test_action, which a test may replace while a start-up restore is being prepared.
std::mutex g_action_lock;
GpuPowerAction g_test_action;

constexpr const char* kNoCard = "No hay tarjeta NVIDIA";

// The division drops the fraction, so 450999 mW reads as "450"; the view's figures go through
// fact_watts instead, which rounds.
std::string watts(std::uint64_t milliwatts) { return norvane::format_uint(milliwatts / 1000); }

// The start-up restore's operation: the tests' stand-in, else the reset on the published backend.
GpuPowerAction power_action_for_start() {
  // The function is returned as a copy, so the lock is not held while the action runs.
  std::lock_guard lock(g_action_lock);
  if (g_test_action) return g_test_action;
  // The backend is looked up when the action runs, which is after the restore thread's wait, so a
  // backend published during those seconds is still found.
  return []() -> std::expected<std::uint64_t, std::string> {
    auto backend = backend_state();
    if (!backend) return std::unexpected(backend.error());
    auto r = gpu_power_action(**backend);
    if (!r) return std::unexpected(r.error());
    return *r;
  };
}

// The enforced limit, else the management limit.
std::optional<std::uint32_t> limit_in_force(const norvane::NvmlState& nvml) {
  if (auto v = norvane::nvml_enforced_power_limit(nvml)) return v;
  return norvane::nvml_management_power_limit(nvml);
}

// A GPU fact in milliwatts as whole watts; nothing when missing, not a number or not above 0.
std::optional<double> fact_watts(const Json& facts, const char* key) {
  const auto it = facts.find(key);
  if (it == facts.end() || !it->is_number()) return std::nullopt;
  const double mw = it->get<double>();
  // Written as a negation so that NaN is turned away along with zero and negative values.
  if (!(mw > 0)) return std::nullopt;
  // Halves go away from zero: 450500 mW is 450.5 W and becomes 451.
  return norvane::round_half_away(mw / 1000.0);
}

// The cast makes the JSON hold an integer, 450 and not 450.0; a missing figure stays null, so the
// view can tell it from a real 0.
Json number_or_null(const std::optional<double>& v) {
  if (!v) return nullptr;
  return Json(static_cast<long long>(*v));
}

// Returns a copy, and an absent key looks the same as a stored null. The callers here make sure
// that obj is an object first.
Json member_or_null(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// The verdict on an overclock: level is "high", "medium", "low" or "none" (nothing to judge by),
// and text is the Spanish sentence shown with it.
struct Advice {
  const char* level;
  std::string text;
};

// Gives an empty string for a part that is no object or has no text name. A name of blanks alone
// is trimmed to empty too, so unrated_balance_text treats it as no card.
std::string part_name(const Json& part) {
  const Json name = part.is_object() ? member_or_null(part, "name") : Json(nullptr);
  return name.is_string() ? std::string(norvane::uni_trim_space(name.get_ref<const std::string&>())) : std::string();
}

bool part_rated(const Json& part) { return part.is_object() && member_or_null(part, "score").is_number(); }

// Why a review's balance names no limiter: no card, or a processor or card its table does not
// know. A capture measures what the table cannot tell.
std::string unrated_balance_text(const Json& balance) {
  const Json cpu = member_or_null(balance, "cpu");
  const Json gpu = member_or_null(balance, "gpu");
  const std::string gpu_name = part_name(gpu);
  // The order of the tests matters: the missing card comes first because the later texts print its
  // name, and the case with both parts unrated must precede the one for the card alone, which
  // would otherwise catch it.
  if (gpu_name.empty())
    return "La revisión no encontró una tarjeta gráfica: no hay un overclock que valorar.";
  constexpr const char* kMeasure =
      " Una captura jugando lo mide: en «Capturas», pulsa «Grabar captura» y su análisis dice si limita la tarjeta o el "
      "procesador.";
  if (!part_rated(gpu) && !part_rated(cpu))
    return norvane::fill_placeholders(
               "La revisión no conoce el rendimiento de tu procesador ({}) ni el de tu tarjeta gráfica ({}), así que no "
               "puede decir cuál limita tus FPS.",
               {part_name(cpu), gpu_name}) + kMeasure;
  if (!part_rated(gpu))
    return norvane::fill_placeholders(
               "La revisión no conoce el rendimiento de tu tarjeta gráfica ({}), así que no puede decir si limita tus "
               "FPS.",
               {gpu_name}) + kMeasure;
  return norvane::fill_placeholders(
             "La revisión no conoce el rendimiento de tu procesador ({}), así que no puede decir si la tarjeta gráfica "
             "limita tus FPS.",
             {part_name(cpu)}) + kMeasure;
}

// How much a GPU overclock would help, from the review's CPU/GPU balance.
Advice overclock_advice(const Json& info) {
  const Json balance = info.is_object() ? member_or_null(info, "balance") : Json(nullptr);
  Json block = nullptr;
  if (balance.is_object()) {
    // The balance for the current settings wins; the native one stands in when "current" is
    // missing or is not an object.
    block = member_or_null(balance, "current");
    if (!block.is_object()) block = member_or_null(balance, "native");
  }
  const Json limiter = block.is_object() ? member_or_null(block, "limiter") : Json(nullptr);
  if (!limiter.is_string()) {
    // No balance at all means that the review has to be run, so the text asks for it. This is kept
    // apart from a balance without a limiter, where a new run would not help.
    if (!balance.is_object())
      return {"none",
              "Pulsa «Revisar de nuevo» en Comprobaciones: con tu procesador y tu tarjeta sabremos si la tarjeta "
              "gráfica es la que limita tus FPS."};
    // The review ran: another one would find the same, so say what it lacked.
    return {"none", unrated_balance_text(balance)};
  }
  const auto& l = limiter.get_ref<const std::string&>();
  if (l == "gpu") {
    const Json render = member_or_null(block, "render");
    const std::string res = render.is_string() ? render.get<std::string>() : std::string("–");
    return {"high", "Con tu procesador, tu tarjeta y tu resolución (" + res +
                        "), la tarjeta gráfica es la que limita tus FPS: un overclock automático suele dar alrededor de "
                        "3–8 % más FPS."};
  }
  if (l == "balanced")
    return {"medium",
            "Tu procesador y tu tarjeta van parejos: un overclock de la tarjeta podría subir un poco los FPS (alrededor "
            "de 2–5 %)."};
  // Reached by every limiter text other than "gpu" and "balanced", so a new word from the review
  // would also be told that the processor is the limit.
  return {"low",
          "Con tu equipo el que limita los FPS es el procesador: un overclock de la tarjeta casi no subiría tus FPS; no "
          "vale la pena."};
}

}  // namespace

void set_gpu_power_action_for_tests(GpuPowerAction action) {
  std::lock_guard lock(g_action_lock);
  g_test_action = std::move(action);
}

// Strict on purpose of type: a missing key, a null engine or a value such as 1 or "true" counts as
// false.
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
    // Settings that are not an object are replaced by an empty one, so that the key below can be
    // stored.
    if (!engine->settings.is_object()) engine->settings = Json::object();
    engine->settings["gpu_power_max"] = false;
  }
  // Runs after the inner block has released settings_lock, so the lock is not held by this
  // function during the save.
  save_settings(engine);
}

void restore_gpu_power_limit_thread(const GpuPowerAction& action) {
  // The wait comes before the action, so the card is not touched in the first 15 seconds of the
  // thread.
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
  // The flag is cleared first, so a restore that fails is not tried again at every start.
  set_gpu_power_max_flag(engine);
  std::thread([action = power_action_for_start()] { restore_gpu_power_limit_thread(action); }).detach();
  return true;
}

// Works in milliwatts from end to end. It checks the default against the card's range before
// writing, then reads the limit back, because an accepted call alone does not prove that the new
// limit is in force.
std::expected<std::uint32_t, std::string> reset_power_limit(const norvane::NvmlState& nvml) {
  if (!nvml.usable) return std::unexpected(std::string(kNoCard));
  const Json facts = norvane::nvml_device_info(nvml);
  const Json def = member_or_null(facts, "power_default");
  // The type test also turns away null, negative and fractional values, so the conversion below
  // starts from an unsigned integer.
  if (!def.is_number_unsigned()) return std::unexpected(std::string("El driver no informa el límite de potencia"));
  const std::uint32_t target = def.get<std::uint32_t>();
  const auto range = norvane::nvml_power_constraints(nvml);
  // An upper bound of 0 is treated as no answer; otherwise the range test below would reject every
  // positive default with a misleading text.
  if (!range || range->second == 0) return std::unexpected(std::string("El driver no informa el rango de potencia"));
  const auto [lo, hi] = *range;
  if (target < lo || target > hi)
    return std::unexpected("Fuera del rango permitido (" + watts(lo) + "–" + watts(hi) + " W)");
  const auto code = norvane::nvml_set_power_limit(nvml, target);
  if (!code) return std::unexpected(std::string("El driver no permite cambiar el límite de potencia"));
  // In NVML, 4 is "no permission" and 3 is "not supported". They get their own texts because the
  // user can act on the first but not on the second; other codes are shown as numbers.
  if (*code == 4) return std::unexpected(std::string("Se necesita permiso de administrador"));
  if (*code == 3)
    return std::unexpected(std::string("El driver no permite cambiar el límite de potencia desde fuera en esta tarjeta"));
  if (*code != 0) return std::unexpected("NVML respondió con el código " + norvane::format_int(*code));
  // Up to ten reads with 0.2 s between them, the first one at once, so the loop sleeps at most 1.8
  // s.
  for (int read = 0; read < 10; ++read) {
    if (read > 0) norvane::clock().sleep_secs(0.2);
    const auto now = limit_in_force(nvml);
    // The larger value is the one subtracted from, since unsigned subtraction would wrap. With a
    // target of 450000, a reading of 449500 differs by 500 and passes, while 448000 differs by
    // 2000 and leads to another read.
    if (now && (*now > target ? *now - target : target - *now) <= 1000) return target;
  }
  norvane::clock().sleep_secs(0.2);
  const std::uint32_t still = norvane::nvml_enforced_power_limit(nvml).value_or(0);
  return std::unexpected("El driver aceptó el cambio pero la tarjeta sigue en " + watts(still) + " W");
}

std::expected<std::uint32_t, std::string> gpu_power_action(BackendState& state) {
  // Held until the function returns, so other holders of the NVML slot wait through the read-back
  // sleeps as well.
  NvmlLock held = lock_nvml(state);
  if (!*held.slot) return std::unexpected(std::string(kNoCard));
  return reset_power_limit(nvml_state_of(**held.slot));
}

Json gpuoc_view(BackendState& state) {
  const Json facts = gpu_info_or_empty(state);
  const Json info = review_info(state);
  const Advice advice = overclock_advice(info);
  const bool have_facts = facts.is_object() && !facts.empty();
  // When the card's facts are there, the vendor is taken as NVIDIA without asking the review; the
  // review's "gpu_vendor" counts only when they are missing, and may leave the text empty.
  std::string vendor = "nvidia";
  if (!have_facts) {
    const Json v = info.is_object() ? member_or_null(info, "gpu_vendor") : Json(nullptr);
    vendor = v.is_string() ? v.get<std::string>() : std::string();
  }
  // An empty object stands in for missing facts, so the lookups below yield null without a test at
  // each one.
  const Json none = Json::object();
  const Json& f = have_facts ? facts : none;
  const auto current = fact_watts(f, "power_limit");
  const auto def = fact_watts(f, "power_default");
  const auto max = fact_watts(f, "power_max");
  const auto min = fact_watts(f, "power_min");
  Json extra = nullptr;
  // Uses the rounded watts: 600 over 450 gives 33. The default can round to 0 W when it is below
  // 500 mW, hence the test before dividing.
  if (max && def && *def > 0) extra = static_cast<long long>(norvane::round_half_even((*max / *def - 1.0) * 100.0));
  Json power = Json::object();
  power["current"] = number_or_null(current);
  power["default"] = number_or_null(def);
  power["max"] = number_or_null(max);
  power["min"] = number_or_null(min);
  power["extra_pct"] = extra;
  // Asks for at least 2 % of headroom: with a default of 450 W, a maximum of 458 is too little and
  // 460 is enough.
  power["can_raise"] = have_facts && max && def && *max >= 1.02 * *def;
  // Comes from the saved setting, whereas "applied" below compares the card's own figures, so the
  // two can differ.
  power["on"] = get_gpu_power_max_flag(state.engine_shared);
  // One watt of slack absorbs rounding: 599 W against a maximum of 600 W counts as applied.
  power["applied"] = current && max && *current >= *max - 1;
  Json view = Json::object();
  view["vendor"] = vendor;
  view["level"] = advice.level;
  view["text"] = advice.text;
  view["warn"] = nullptr;
  view["power"] = std::move(power);
  view["max_clock"] = member_or_null(f, "max_clock");
  view["max_mem_clock"] = member_or_null(f, "max_mem_clock");
  return view;
}

Json gpuoc_post(BackendState& state, const Json& body) {
  const std::string action = norvane::json_str(body, "action");
  // Refused before the settings or the card are touched.
  if (action == "power_max")
    return Json{{"ok", false},
                {"msg",
                 "Tervalune ya no cambia el límite de potencia de la tarjeta; solo lo muestra. Si quieres subirlo, hazlo "
                 "en la NVIDIA App o en MSI Afterburner."}};
  if (action != "power_default") return Json{{"ok", false}, {"msg", "Acción desconocida"}};
  // Cleared even if the reset then fails, so the next start finds no flag and does not attempt its
  // own restore.
  set_gpu_power_max_flag(state.engine_shared);
  const auto r = gpu_power_action(state);
  if (!r)
    return Json{{"ok", false},
                {"msg", "No se pudo cambiar ahora (" + r.error() + "); al reiniciar el PC vuelve solo al de fábrica."}};
  return Json{{"ok", true}, {"msg", "Límite de potencia de vuelta al de fábrica (" + watts(*r) + " W)."}};
}

void attach_gpuoc(AppContext& app) {
  BackendHandle backend = app.backend;
  app.routes->attach(Method::Get, "/api/gpuoc", [backend](const RouteCall& c) {
    // Without a backend the handler answers with the call's unset reply and does not reach the
    // view.
    return backend ? c.json(gpuoc_view(*backend)) : c.unset();
  });
  app.routes->attach(Method::Post, "/api/gpuoc", [backend](const RouteCall& c) {
    return backend ? c.json(gpuoc_post(*backend, c.body)) : c.unset();
  });
  // An old raised limit in the history goes back to the default; the flag is cleared first.
  app.change_kinds->add("gpu_power", ChangeKind{[backend](const Json&, RevertPass&) -> std::expected<int, std::string> {
                          if (!backend) return std::unexpected(std::string(kBackendMissing));
                          set_gpu_power_max_flag(backend->engine_shared);
                          auto r = gpu_power_action(*backend);
                          if (!r) return std::unexpected(r.error());
                          // One change undone, whatever the item holds, since the reset concerns
                          // the card as a whole.
                          return 1;
                        },
                        {}, {},
                        // The undo reads nothing of the item: it only puts the factory limit back.
                        [](const Json& item) { return item.is_object(); },
                        [](const Json& item) -> std::vector<ChangeWords> {
                          if (!item.is_object()) return {};
                          return {ChangeWords{"Límite de potencia de la GPU", {}, {}}};
                        }});
}

}  // namespace tervalune
