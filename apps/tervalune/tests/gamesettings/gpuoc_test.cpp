/*
 * Tests the GPU power limit code in two layers. The first checks the restore at start: a saved
 * flag is cleared, written to the settings file, and the factory reset then runs on its own
 * thread, its result read back from the log. The second puts an in-memory card behind the NVML
 * entry points and drives the reset, the view, the action route and the history revert through it.
 * The fake functions reach their answers through one global pointer, so a fixture must set it
 * before it builds a driver state. Sleeps go through a recording clock, which makes the waits
 * countable.
 */
#include "gamesettings/gpuoc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/engine.h"
#include "base/history.h"
#include "base/i18n.h"
#include "engine/sensors.h"
#include "norvane-core/files/datadir.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Runs during static initialisation, before main. The tests below install lambdas that capture
// their locals by reference and do not remove them, so they rely on this hook to put back an empty
// action.
const bool kActionReset = norvane::testing::register_test_reset([] { set_gpu_power_action_for_tests({}); });

// A clock whose sleeps return at once and are written down, with what the settings file held then.
struct RecordingClock final : norvane::Clock {
  norvane::testing::FakeClock inner;
  // Called before the inner clock moves and on the thread that sleeps, so a callback can see the
  // state exactly as the wait begins. It may stay empty. When the restore thread is the sleeper,
  // whatever the callback writes must be atomic.
  std::function<void(double)> on_sleep;
  std::uint64_t system_ticks() override { return inner.system_ticks(); }
  double monotonic_secs() override { return inner.monotonic_secs(); }
  void sleep_secs(double secs) override {
    if (on_sleep) on_sleep(secs);
    inner.sleep_secs(secs);
  }
};

class GpuPowerRestore : public ::testing::Test {
 protected:
  // Puts the settings file and the app directory in the same scratch folder. The clock is lent by
  // address, so the fixture has to outlive any thread that sleeps on it.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    norvane::set_clock_for_tests(&clock);
    engine->settings_path = norvane::path_to_utf8(dir.path() / "ajustes.json");
  }
  // A log that does not exist reads as an empty string, so comparing with "" also covers the case
  // where no line was written.
  std::string log() const { return norvane::read_file_bytes(norvane::data_dir() / "tervalune.log").value_or(""); }
  // The log once it holds `text`, waiting at most 5 s for the restore thread.
  std::string wait_for_log(const std::string& text) const {
    // 500 rounds of 10 ms make the 5 s. This sleeps in real time because it waits for a real
    // thread, which the fake clock cannot hurry.
    for (int i = 0; i < 500; ++i) {
      if (auto l = log(); l.find(text) != std::string::npos) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After the time limit the log is returned as it stands, so the failed assertion can print
    // what was written instead.
    return log();
  }
  norvane::testing::ScratchDir dir;
  RecordingClock clock;
  EngineHandle engine = std::make_shared<EngineShared>();
};

TEST_F(GpuPowerRestore, FlagIsClearedAndSavedBeforeTheThreadSleeps) {
  // The unrelated key "otro" shows that saving the cleared flag keeps the rest of the settings.
  engine->settings = {{"gpu_power_max", true}, {"otro", 1}};
  std::atomic<double> slept{0};
  std::atomic<bool> saved_false{false};
  // Reads the settings file at the moment of the sleep. If the flag were saved only after the
  // wait, the file would be absent or still say true here, and a program closed during the wait
  // would restore again at its next start.
  clock.on_sleep = [&](double secs) {
    slept = secs;
    auto file = norvane::read_json_file(dir.path() / "ajustes.json");
    saved_false = file && (*file)["gpu_power_max"] == false && (*file)["otro"] == 1;
  };
  // The action answers in milliwatts: 219500 / 1000 gives 219 by integer division, so the log must
  // say 219 W and not 220 W.
  set_gpu_power_action_for_tests([] { return std::expected<std::uint64_t, std::string>(219500); });
  ASSERT_TRUE(restore_gpu_power_limit_at_start(engine));
  // Checked straight after the call, without waiting for the thread: the flag must already be
  // cleared when the function returns.
  EXPECT_FALSE(get_gpu_power_max_flag(engine));
  const auto l = wait_for_log("Límite de potencia de la GPU de vuelta al de fábrica (219 W): Tervalune ya no lo sube");
  EXPECT_NE(l.find("(219 W)"), std::string::npos) << l;
  // The log line follows the sleep, so once it has been found both atomics hold their final
  // values.
  EXPECT_EQ(slept.load(), 15.0);
  EXPECT_TRUE(saved_false.load());
}

TEST_F(GpuPowerRestore, FailureIsLoggedWithItsText) {
  // Calls the thread's body directly on the test's own thread, so the log can be read at once
  // without polling.
  restore_gpu_power_limit_thread([] { return std::expected<std::uint64_t, std::string>(std::unexpected("No hay tarjeta NVIDIA")); });
  EXPECT_NE(log().find("No se pudo regresar el límite de potencia de la GPU al de fábrica: No hay tarjeta NVIDIA"), std::string::npos)
      << log();
}

TEST_F(GpuPowerRestore, NothingHappensWithoutTheFlagOrWithoutThePowerOperation) {
  std::atomic<int> calls{0};
  set_gpu_power_action_for_tests([&] {
    ++calls;
    return std::expected<std::uint64_t, std::string>(1000);
  });
  // Three ways of not being flagged: key absent, boolean false, and the string "true". The last
  // shows that text is not converted to a boolean.
  for (const Json& settings : {Json::object(), Json{{"gpu_power_max", false}}, Json{{"gpu_power_max", "true"}}}) {
    engine->settings = settings;
    EXPECT_FALSE(restore_gpu_power_limit_at_start(engine)) << settings.dump();
  }
  // Something that must not happen cannot be waited for, so this gives a wrongly started thread 50
  // ms of real time to call the action or write to the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(log(), "");
  // No file means the settings were not saved either, since nothing in them changed.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ajustes.json"));
}

TEST_F(GpuPowerRestore, WithoutAStandInTheProgramsOwnResetRuns) {
  // No NVIDIA card here: the restore runs, fails, and the flag stays cleared.
  engine->settings = {{"gpu_power_max", true}};
  ASSERT_TRUE(restore_gpu_power_limit_at_start(engine));
  EXPECT_FALSE(get_gpu_power_max_flag(engine));
  // Waits for the fixed part of the message alone, because the reason after the colon depends on
  // the machine.
  const auto l = wait_for_log("No se pudo regresar el límite de potencia de la GPU al de fábrica: ");
  EXPECT_NE(l.find("No se pudo regresar el límite de potencia de la GPU al de fábrica: "), std::string::npos) << l;
}

// ---- The reset, the view and the action route --------------------------------------------------

// The card's management library in memory: the power entries with programmable answers.
struct FakePower {
  // Limits are in milliwatts, so this is 250 W. Without a value p_default answers with an error
  // code.
  std::optional<unsigned> default_mw = 250000;
  bool has_constraints = true;
  // The allowed range, 100 W to 300 W. A test sets hi to 0 to stand for a range that cannot be
  // used.
  unsigned lo = 100000, hi = 300000;
  bool has_set = true;
  // What p_set returns. Setting a limit does not change the readings below, so a test has to
  // script what the card reports afterwards.
  int set_code = 0;
  std::vector<unsigned> set_calls;
  std::vector<unsigned> enforced;  // answers in turn; the last repeats
  std::size_t enforced_reads = 0;
  // The has_ flags decide whether power_state fills in the entry at all, which is different from
  // an entry that is there and answers with an error.
  bool has_enforced = true;
  // The fallback reading for when the enforced entry is missing. Empty makes that read fail as
  // well.
  std::optional<unsigned> management;
  std::optional<unsigned> max_clock = 2800;
};
// The C entry points take no context argument, so they find the fake through this pointer. It must
// be set before power_state runs, since that function also reads through it.
FakePower* g_power = nullptr;

extern "C" {
int p_default(norvane::NvmlDevice, unsigned* v) {
  if (!g_power->default_mw) return 3;
  *v = *g_power->default_mw;
  return 0;
}
int p_constraints(norvane::NvmlDevice, unsigned* lo, unsigned* hi) {
  *lo = g_power->lo;
  *hi = g_power->hi;
  return 0;
}
int p_set(norvane::NvmlDevice, unsigned mw) {
  // Recorded before the answer is given, so refused attempts are listed too.
  g_power->set_calls.push_back(mw);
  return g_power->set_code;
}
int p_enforced(norvane::NvmlDevice, unsigned* v) {
  if (g_power->enforced.empty()) return 3;
  // The index stops at the last element. With four answers the reads use 0, 1, 2, 3 and then 3
  // again, so a settled card goes on reporting its last value.
  const std::size_t i = std::min(g_power->enforced_reads++, g_power->enforced.size() - 1);
  *v = g_power->enforced[i];
  return 0;
}
int p_management(norvane::NvmlDevice, unsigned* v) {
  if (!g_power->management) return 3;
  *v = *g_power->management;
  return 0;
}
int p_clock(norvane::NvmlDevice, int type, unsigned* v) {
  // Only clock type 0 has an answer. The view's memory clock therefore comes out null.
  if (type != 0 || !g_power->max_clock) return 3;
  *v = *g_power->max_clock;
  return 0;
}
}

// Builds a driver state over the fake. The has_ flags are looked at once, here, while the values
// behind the entries are read at each call.
norvane::NvmlState power_state(bool usable = true) {
  norvane::NvmlState st;
  st.usable = usable;
  st.error.clear();
  // Any non-null handle will do: the fake functions ignore it and nothing in them dereferences it.
  st.current = reinterpret_cast<norvane::NvmlDevice>(0x100);
  auto& f = st.fn;
  using Any = norvane::NvmlEntryPoints::AnyFn;
  // Stored under a generic function type. The code that calls an entry has to cast it back to the
  // exact signature, or the call is undefined behaviour.
  f.default_power_limit = reinterpret_cast<Any>(&p_default);
  if (g_power->has_constraints) f.power_limit_constraints = reinterpret_cast<Any>(&p_constraints);
  if (g_power->has_set) f.set_power_limit = reinterpret_cast<Any>(&p_set);
  if (g_power->has_enforced) f.enforced_power_limit = &p_enforced;
  f.power_limit = reinterpret_cast<Any>(&p_management);
  f.max_clock_info = reinterpret_cast<Any>(&p_clock);
  return st;
}

// Access left installed would go on calling the fake functions after TearDown has set g_power to
// null, so it is dropped between tests.
const bool kNvmlAccessReset = norvane::testing::register_test_reset([] { set_nvml_access({}); });

class GpuPower : public GpuPowerRestore {
 protected:
  // The base part comes first. The sleep callback fills a plain vector, which is enough because
  // these tests reset the card on their own thread. The backend shares the engine, so flag changes
  // made through it can be checked on either side.
  void SetUp() override {
    GpuPowerRestore::SetUp();
    g_power = &power;
    clock.on_sleep = [this](double secs) { slept.push_back(secs); };
    backend = make_backend_state(Json::object(), engine);
  }
  // The pointer leads into the fixture, which is about to be destroyed.
  void TearDown() override { g_power = nullptr; }
  // The backend's NVML slot holds this card (or an unusable library).
  void install(bool usable = true) {
    // The state is shared by the lambdas and outlives this function. Because power_state copies
    // the presence of entries, a has_ flag changed after this call has no effect until the next
    // install.
    auto st = std::make_shared<norvane::NvmlState>(power_state(usable));
    set_nvml_access({[st] { return nvml_handle_of(st); },
                     [](const NvmlHandle& h) { return nvml_state_of(h).usable; },
                     [](const NvmlHandle& h) { return norvane::nvml_device_info(nvml_state_of(h)); }});
  }
  void review(const Json& info) {
    // The review is replaced whole under its lock, so nothing of an earlier review remains.
    std::lock_guard g(backend->review_lock);
    backend->review = Json{{"info", info}};
  }
  FakePower power;
  std::vector<double> slept;
  BackendHandle backend;
};

TEST_F(GpuPower, ResetFailures) {
  struct Case {
    const char* what;
    std::function<void(FakePower&)> setup;
    std::string error;
  };
  // The rows follow the reset from the first fact it needs to the final check. Watts in the
  // messages are cut off, not rounded: 200500 mW reads 200 W and 180900 mW reads 180 W. In
  // "outside" the 250 W default lies above the maximum. In the last row neither reading answers,
  // which counts as 0 W.
  const Case cases[] = {
      {"no default", [](FakePower& p) { p.default_mw.reset(); }, "El driver no informa el límite de potencia"},
      {"no constraints", [](FakePower& p) { p.has_constraints = false; }, "El driver no informa el rango de potencia"},
      {"zero maximum", [](FakePower& p) { p.hi = 0; }, "El driver no informa el rango de potencia"},
      {"outside", [](FakePower& p) { p.hi = 200500; }, "Fuera del rango permitido (100–200 W)"},
      {"no set", [](FakePower& p) { p.has_set = false; }, "El driver no permite cambiar el límite de potencia"},
      {"permission", [](FakePower& p) { p.set_code = 4; }, "Se necesita permiso de administrador"},
      {"unsupported", [](FakePower& p) { p.set_code = 3; },
       "El driver no permite cambiar el límite de potencia desde fuera en esta tarjeta"},
      {"other", [](FakePower& p) { p.set_code = -7; }, "NVML respondió con el código -7"},
      {"never settles", [](FakePower& p) { p.enforced = {180900}; }, "El driver aceptó el cambio pero la tarjeta sigue en 180 W"},
      {"nothing to read", [](FakePower& p) { p.has_enforced = false; }, "El driver aceptó el cambio pero la tarjeta sigue en 0 W"},
  };
  for (const auto& c : cases) {
    power = FakePower{};
    // Cleared for each case, so the check after the loop sees the sleeps of the last case alone:
    // ten of 0.2 s, or 2 s of waiting before the reset gives up.
    slept.clear();
    c.setup(power);
    EXPECT_EQ(reset_power_limit(power_state()), std::unexpected(c.error)) << c.what;
  }
  EXPECT_EQ(slept, std::vector<double>(10, 0.2));  // nine between the reads, one before the last
  // The fake still has a default and a range here, so the error comes from the state being
  // unusable.
  EXPECT_EQ(reset_power_limit(power_state(false)), std::unexpected(std::string("No hay tarjeta NVIDIA")));
}

TEST_F(GpuPower, ResetIsVerifiedWithinOneWatt) {
  power.default_mw = 220000;
  // After the first read, the check takes 250000, 250000 and 219400 with a 0.2 s sleep between
  // them, hence two sleeps. 219400 is 600 mW from the requested 220000, inside the one-watt
  // margin.
  power.enforced = {250000, 250000, 250000, 219400};  // the facts read one first
  EXPECT_EQ(reset_power_limit(power_state()), 220000u);
  EXPECT_EQ(power.set_calls, std::vector<unsigned>{220000});
  EXPECT_EQ(slept, (std::vector<double>{0.2, 0.2}));
  // Without the enforced limit the management limit is read.
  power = FakePower{};
  power.has_enforced = false;
  // 900 mW above the default still counts as settled. The result is the limit that was requested,
  // 250000, not the reading.
  power.management = 250900;
  EXPECT_EQ(reset_power_limit(power_state()), 250000u);
}

TEST_F(GpuPower, ActionRoute) {
  engine->settings = {{"gpu_power_max", true}};
  install(false);
  EXPECT_EQ(gpuoc_post(*backend, Json{{"action", "power_default"}}),
            (Json{{"ok", false},
                  {"msg", "No se pudo cambiar ahora (No hay tarjeta NVIDIA); al reiniciar el PC vuelve solo al de fábrica."}}));
  // The flag is cleared even though the reset failed; otherwise the next start would still find it
  // set.
  EXPECT_FALSE(get_gpu_power_max_flag(engine));
  // Raising the limit is answered with an explanation of where to do it, not treated as an unknown
  // action.
  EXPECT_EQ(gpuoc_post(*backend, Json{{"action", "power_max"}})["msg"],
            "Tervalune ya no cambia el límite de potencia de la tarjeta; solo lo muestra. Si quieres subirlo, hazlo en la "
            "NVIDIA App o en MSI Afterburner.");
  EXPECT_EQ(gpuoc_post(*backend, Json::object()), (Json{{"ok", false}, {"msg", "Acción desconocida"}}));
  // An action that is not a string gets the same reply as a missing one instead of raising a JSON
  // type error.
  EXPECT_EQ(gpuoc_post(*backend, Json{{"action", 3}}), (Json{{"ok", false}, {"msg", "Acción desconocida"}}));
}

TEST_F(GpuPower, ActionRouteResetsACard) {
  // 249.8 W is within one watt of the 250 W default. The message names the default, not the
  // reading.
  power.enforced = {249800};
  install();
  EXPECT_EQ(gpuoc_post(*backend, Json{{"action", "power_default"}}),
            (Json{{"ok", true}, {"msg", "Límite de potencia de vuelta al de fábrica (250 W)."}}));
  EXPECT_EQ(power.set_calls, std::vector<unsigned>{250000});
}

TEST_F(GpuPower, ViewFromTheCardAndTheReview) {
  struct Case {
    unsigned hi;
    std::vector<unsigned> enforced;
    Json extra;
    bool can_raise, applied;
  };
  // extra_pct is the room above the default: (300 - 250) / 250 is 20 %, and (253 - 250) / 250 is
  // 1.2 %, cut to 1, which is too little for can_raise. applied compares the enforced limit with
  // the maximum: 299 W of 300 W counts, 250 W of 253 W does not.
  const Case cases[] = {
      {300000, {250000}, 20, true, false},
      {253000, {250000}, 1, false, false},
      {300000, {299000}, 20, true, true},
  };
  for (const auto& c : cases) {
    power = FakePower{};
    power.hi = c.hi;
    power.enforced = c.enforced;
    install();
    const Json view = gpuoc_view(*backend);
    EXPECT_EQ(view["vendor"], "nvidia");
    EXPECT_EQ(view["power"]["default"], 250);
    EXPECT_EQ(view["power"]["max"], c.hi / 1000);
    EXPECT_EQ(view["power"]["min"], 100);
    EXPECT_EQ(view["power"]["extra_pct"], c.extra) << c.hi;
    EXPECT_EQ(view["power"]["can_raise"], c.can_raise) << c.hi;
    EXPECT_EQ(view["power"]["applied"], c.applied) << c.hi;
    // "on" follows the saved flag, which is not set here, so it stays false even in the row where
    // the card already runs near its maximum.
    EXPECT_EQ(view["power"]["on"], false);
    EXPECT_EQ(view["max_clock"], 2800);
    EXPECT_TRUE(view["max_mem_clock"].is_null());
    EXPECT_EQ(view["level"], "none");
  }
  std::vector<std::string> keys;
  const Json last = gpuoc_view(*backend);
  // Compares the order of the keys as well as their names, so the view has to build its object in
  // this order.
  for (const auto& [k, v] : last.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"vendor", "level", "text", "warn", "power", "max_clock", "max_mem_clock"}));

  struct Advice {
    Json balance;
    const char* level;
    const char* text_start;
  };
  // "current" decides when it holds a limiter, and "native" steps in when it is null: the third
  // row is medium although native says gpu. The resolution comes from native's render, with a dash
  // when there is none. Limiter names match exactly, so "GPU" falls to the low text.
  const Advice advice[] = {
      {Json{{"current", nullptr}, {"native", {{"limiter", "gpu"}, {"render", "2560x1440"}}}}, "high",
       "Con tu procesador, tu tarjeta y tu resolución (2560x1440), la tarjeta"},
      {Json{{"current", {{"limiter", "gpu"}}}}, "high", "Con tu procesador, tu tarjeta y tu resolución (–)"},
      {Json{{"current", {{"limiter", "balanced"}}}, {"native", {{"limiter", "gpu"}}}}, "medium", "Tu procesador y tu tarjeta van parejos"},
      {Json{{"current", {{"limiter", "cpu"}}}}, "low", "Con tu equipo el que limita los FPS es el procesador"},
      {Json{{"current", {{"limiter", "GPU"}}}}, "low", "Con tu equipo"},
  };
  for (const auto& a : advice) {
    review(Json{{"balance", a.balance}});
    const Json view = gpuoc_view(*backend);
    EXPECT_EQ(view["level"], a.level) << a.balance;
    EXPECT_TRUE(view["text"].get<std::string>().starts_with(a.text_start)) << view["text"];
  }
}

// Before any review the card asks for one; once a review ran without telling what limits the FPS,
// another would tell no more, so the card says what the review lacked, in both languages.
TEST_F(GpuPower, AdviceWithoutALimiterSaysWhyInsteadOfAskingForTheReviewThatRan) {
  // A null score beside a name means the part was identified but its performance is unknown; "no
  // card" below has a null name too.
  const Json known_cpu = {{"name", "Ryzen 7 9800X3D"}, {"score", 9.1}};
  const Json unknown_cpu = {{"name", "CPU de prueba"}, {"score", nullptr}};
  const Json known_gpu = {{"name", "RTX 4070"}, {"score", 7.4}};
  const Json unknown_gpu = {{"name", "Tarjeta rara"}, {"score", nullptr}};
  struct Case {
    const char* name;
    Json info;
    const char* es;
    const char* en;
  };
  // The limiter is missing in different shapes: no balance at all, a null "current", a "current"
  // with a null limiter, and no "current" key. Each must end at level none with the text that fits
  // what is unknown.
  const Case cases[] = {
      {"no review yet", Json::object(),
       "Pulsa «Revisar de nuevo» en Comprobaciones: con tu procesador y tu tarjeta sabremos si la tarjeta gráfica es la "
       "que limita tus FPS.",
       "Press \"Check again\" in Checks: with your processor and your card we will know whether the graphics card is "
       "what limits your FPS."},
      {"no card", Json{{"balance", {{"cpu", known_cpu}, {"gpu", {{"name", nullptr}, {"score", nullptr}}}, {"current", nullptr}}}},
       "La revisión no encontró una tarjeta gráfica: no hay un overclock que valorar.",
       "The review found no graphics card: there is no overclock to weigh."},
      {"unknown card", Json{{"balance", {{"cpu", known_cpu}, {"gpu", unknown_gpu}, {"current", {{"limiter", nullptr}}}}}},
       "La revisión no conoce el rendimiento de tu tarjeta gráfica (Tarjeta rara), así que no puede decir si limita tus "
       "FPS. Una captura jugando lo mide: en «Capturas», pulsa «Grabar captura» y su análisis dice si limita la tarjeta o "
       "el procesador.",
       "The review does not know the performance of your graphics card (Tarjeta rara), so it cannot tell whether it "
       "limits your FPS. A capture while you play measures it: in \"Captures\", press \"Record a capture\" and its "
       "analysis tells whether the card or the processor is the limit."},
      {"unknown processor", Json{{"balance", {{"cpu", unknown_cpu}, {"gpu", known_gpu}}}},
       "La revisión no conoce el rendimiento de tu procesador (CPU de prueba), así que no puede decir si la tarjeta "
       "gráfica limita tus FPS. Una captura jugando lo mide: en «Capturas», pulsa «Grabar captura» y su análisis dice si "
       "limita la tarjeta o el procesador.",
       "The review does not know the performance of your processor (CPU de prueba), so it cannot tell whether the "
       "graphics card limits your FPS. A capture while you play measures it: in \"Captures\", press \"Record a "
       "capture\" and its analysis tells whether the card or the processor is the limit."},
      {"neither known", Json{{"balance", {{"cpu", unknown_cpu}, {"gpu", unknown_gpu}}}},
       "La revisión no conoce el rendimiento de tu procesador (CPU de prueba) ni el de tu tarjeta gráfica (Tarjeta rara), "
       "así que no puede decir cuál limita tus FPS. Una captura jugando lo mide: en «Capturas», pulsa «Grabar captura» y "
       "su análisis dice si limita la tarjeta o el procesador.",
       "The review does not know the performance of your processor (CPU de prueba) nor of your graphics card (Tarjeta "
       "rara), so it cannot tell which one limits your FPS. A capture while you play measures it: in \"Captures\", "
       "press \"Record a capture\" and its analysis tells whether the card or the processor is the limit."},
  };
  for (const Case& c : cases) {
    review(c.info);
    const Json view = gpuoc_view(*backend);
    EXPECT_EQ(view["level"], "none") << c.name;
    EXPECT_EQ(view["text"], c.es) << c.name;
    // Translation starts from the finished Spanish sentence, with the hardware name already in it.
    // The name has to pass through unchanged even when, like "Tarjeta rara", it is Spanish itself.
    EXPECT_EQ(translate_text(view["text"].get<std::string>()).text, c.en) << c.name;
  }
}

TEST_F(GpuPower, ViewWithoutACard) {
  install(false);
  // With no usable card the vendor is taken from the review, and becomes an empty string once the
  // review lacks it too.
  review(Json{{"gpu_vendor", "amd"}});
  engine->settings = {{"gpu_power_max", true}};
  const Json view = gpuoc_view(*backend);
  EXPECT_EQ(view["vendor"], "amd");
  // The whole object is compared: unknown numbers are null rather than 0 or absent, and "on" still
  // shows the saved flag while "applied" needs a card.
  EXPECT_EQ(view["power"], Json::parse(R"({"current":null,"default":null,"max":null,"min":null,"extra_pct":null,)"
                                       R"("can_raise":false,"on":true,"applied":false})"));
  EXPECT_TRUE(view["max_clock"].is_null());
  review(Json::object());
  EXPECT_EQ(gpuoc_view(*backend)["vendor"], "");
}

TEST_F(GpuPower, HistoryRevertClearsTheFlagAndResets) {
  // The history is not part of the fixture, so it is emptied before the event is recorded and
  // again at the end.
  history_reset_for_tests();
  power.enforced = {250000};
  install();
  engine->settings = {{"gpu_power_max", true}};
  AppContext app = make_app_context();
  // The fixture's backend is put in before attaching, so the revert works on the engine whose flag
  // is checked below.
  app.backend = backend;
  attach_gpuoc(app);
  // The record carries its kind in "k" and no old value. Undoing it means returning to the card's
  // own default, which is why one call with 250000 is expected.
  history_begin_event("Límite de potencia", "gpu");
  history_add_item(Json{{"k", "gpu_power"}});
  history_end_event();
  const Json reply = revert_history(Json{{"point", 0}}, *app.change_kinds, false);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(power.set_calls, std::vector<unsigned>{250000});
  EXPECT_FALSE(get_gpu_power_max_flag(engine));
  history_reset_for_tests();
}

}  // namespace
}  // namespace tervalune
