/*
 * Keeps one process-wide record of live-boost settings and figures, and acts on Windows through
 * boost_system(): it requests or releases a finer timer and empties the standby memory lists. A
 * purge measures, empties and measures again without the record's lock, then takes it to store the
 * totals. Settings load from disk on first use, change through the POST route and are applied to
 * the timer at once. The lock is not recursive, so the functions that take it themselves must be
 * called without it.
 */
#include "session/liveboost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "api/routes.h"
#include "base/app.h"
#include "base/engine.h"
#include "base/records.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/sysboost.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"

namespace tervalune {

namespace {

constexpr std::uint64_t kStartPurgeMinStandbyMb = 256;
constexpr double kStartPurgeDelaySecs = 3.0;

// Compares against the maximum minus `b`, since testing a + b would itself wrap. With `a` one
// below the maximum and `b` 5, the result is the maximum.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Fills from the right, four bits at a time, over a string of zeros, so short values keep their
// leading zeros: 0x5 becomes "00000005".
std::string hex8(std::uint32_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = digits[v & 0xF];
  return out;
}

double rounded(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return norvane::round_half_away(v * scale) / scale;
}

// The callers pass the game flag as `active`, so "active" means switched on with a game running.
// Whether the timer request really holds is told separately by "timer_active".
const char* switch_state(bool on, bool active) {
  if (!on) return "off";
  return active ? "active" : "standby";
}

// Both a missing native call and a negative NTSTATUS count as refusal, so the caller marks the
// timer as applied only after Windows has accepted it.
bool request_timer() {
  const auto status = norvane::boost_system().set_timer_resolution(norvane::kBoostTimerResolution, true);
  return status && *status >= 0;
}

// Releases the 0.5-ms request; the status is not looked at: the request is over either way.
void release_timer(LiveBoostState& st, const char* log) {
  norvane::boost_system().set_timer_resolution(norvane::kBoostTimerResolution, false);
  st.timer_applied = false;
  norvane::log_line(log);
}

// Reads the record without locking, so the caller must hold the lock.
Json status_json(const LiveBoostState& st, std::optional<std::uint32_t> resolution) {
  const LiveBoostSettings& s = st.settings;
  Json timer_ms = nullptr;
  // The resolution comes in 100-ns units: 5000 becomes 0.5 ms and 156250 becomes 15.63 ms. Zero or
  // no reading is shown as null.
  if (resolution && *resolution != 0) timer_ms = rounded(static_cast<double>(*resolution) / 10000.0, 2);
  const double dpc = st.dpc_share.value_or(0.0);
  return Json{{"timer", s.timer},
              {"timer_state", switch_state(s.timer, st.game_running)},
              {"timer_active", st.timer_applied},
              {"timer_ms", timer_ms},
              {"standby", s.standby},
              {"standby_mode", s.standby_mode},
              {"standby_state", switch_state(s.standby, st.game_running)},
              {"standby_min_mb", s.standby_min_mb},
              {"free_mb", st.free_mb},
              {"standby_mb", st.standby_mb},
              {"purges", st.purges},
              {"freed_mb", st.freed_mb},
              {"dpc_pct", std::isfinite(dpc) ? Json(rounded(dpc, 1)) : Json(nullptr)}};
}

// The settings members of a request body, each only with the right type.
void take_settings(LiveBoostSettings& s, const Json& body) {
  // A body may carry just some members: what is absent or of the wrong type leaves the current
  // setting as it is.
  if (!body.is_object()) return;
  if (auto v = body.find("timer"); v != body.end() && v->is_boolean()) s.timer = v->get<bool>();
  if (auto v = body.find("standby"); v != body.end() && v->is_boolean()) s.standby = v->get<bool>();
  if (auto v = body.find("standby_mode"); v != body.end() && v->is_string()) {
    const auto& mode = v->get_ref<const std::string&>();
    // Any other string resets the mode to "start", so the record never holds an unknown mode.
    s.standby_mode = mode == "15m" || mode == "45m" ? mode : "start";
  }
  // Out-of-range values are pulled to the nearest limit instead of being refused: 100 becomes 512
  // and 10000 becomes 8192.
  if (auto v = body.find("standby_min_mb"); v != body.end())
    if (const auto mb = unsigned_integer(*v)) s.standby_min_mb = std::clamp<std::uint64_t>(*mb, 512, 8192);
}

Json settings_member(const LiveBoostSettings& s) {
  // The format number must be written along with the switches, because load_liveboost_settings
  // ignores both of them without a "v" of at least 2.
  return Json{{"v", 2},
              {"timer", s.timer},
              {"standby", s.standby},
              {"standby_mode", s.standby_mode},
              {"standby_min_mb", s.standby_min_mb}};
}

}  // namespace

std::optional<std::uint64_t> unsigned_integer(const norvane::Json& v) {
  // JSON integers may be held as signed or unsigned, so a non-negative value is accepted in either
  // form.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

LiveBoostSettings load_liveboost_settings(const norvane::Json& settings) {
  LiveBoostSettings out;
  if (!settings.is_object()) return out;
  const auto it = settings.find("liveboost");
  if (it == settings.end() || !it->is_object()) return out;
  const norvane::Json& lb = *it;
  // The switches count only from the second format on: older objects never switch them on.
  const auto version = lb.find("v");
  // The version guards just the two switches. An object with "v" 1, "timer" true and mode "15m"
  // loads with the timer off but keeps "15m".
  if (version != lb.end() && unsigned_integer(*version).value_or(0) >= 2) {
    if (auto v = lb.find("timer"); v != lb.end() && v->is_boolean()) out.timer = v->get<bool>();
    if (auto v = lb.find("standby"); v != lb.end() && v->is_boolean()) out.standby = v->get<bool>();
  }
  if (auto v = lb.find("standby_mode"); v != lb.end() && v->is_string()) {
    const auto& mode = v->get_ref<const std::string&>();
    if (mode == "15m" || mode == "45m") out.standby_mode = mode;
  }
  // An unsigned integer only: a float or a negative number keeps the default.
  if (auto v = lb.find("standby_min_mb"); v != lb.end())
    if (const auto mb = unsigned_integer(*v)) out.standby_min_mb = std::clamp<std::uint64_t>(*mb, 512, 8192);
  return out;
}

LiveBoostState& live_boost_state() {
  static LiveBoostState* st = new LiveBoostState;  // read by the engine thread until the process ends
  return *st;
}

void live_boost_settings_loaded(LiveBoostState& st) {
  if (st.loaded) return;
  // Set before the read, so a file that gives no document is not tried again and the defaults
  // stand. The flag also keeps a later call from overwriting settings changed since through the
  // POST route.
  st.loaded = true;
  const auto file = read_record(norvane::data_dir() / "ajustes.json").trusted_doc();
  st.settings = load_liveboost_settings(file.value_or(norvane::Json::object()));
}

void live_boost_reset_for_tests() {
  auto& st = live_boost_state();
  // Fields are cleared one by one because the record holds a mutex and cannot be assigned as a
  // whole. A new field needs its own line here.
  std::lock_guard g(st.lock);
  st.loaded = false;
  st.settings = {};
  st.timer_applied = st.game_running = false;
  st.game_start.reset();
  st.dpc_share.reset();
  st.prev_dpc = st.prev_intr = st.prev_total = 0;
  st.last_check.reset();
  st.last_purge.reset();
  st.purges = st.freed_mb = st.free_mb = st.standby_mb = 0;
}

std::optional<MemoryFigures> read_memory_lists() {
  const auto m = norvane::boost_system().memory_lists();
  if (!m) return std::nullopt;
  // A megabyte holds 256 pages of 4 KiB, so 65536 standby pages give 256 MB.
  return MemoryFigures{norvane::memory_lists_free_mb(*m), norvane::memory_lists_standby_pages(*m) / 256};
}

// The amount freed is the drop between two readings: 2000 MB before and 300 after give 1700. It
// takes no lock and leaves the record alone; callers report a success through
// record_standby_purge.
std::expected<std::uint64_t, std::string> purge_standby_list() {
  const auto before = read_memory_lists();
  const std::uint64_t standby_before = before ? before->standby_mb : 0;
  const auto status = norvane::boost_system().purge_standby();
  if (!status) {
    if (status.error() == norvane::PurgeRefusal::NoPrivilege)
      return std::unexpected(std::string("sin permisos de Administrador (SeProfileSingleProcessPrivilege)"));
    return std::unexpected(std::string("ntdll no disponible"));
  }
  // The call was made but Windows returned a failing NTSTATUS, which is negative; the cast keeps
  // its bits for the usual hex form.
  if (*status < 0) return std::unexpected("código Windows 0x" + hex8(static_cast<std::uint32_t>(*status)));
  const auto after = read_memory_lists();
  const std::uint64_t standby_after = after ? after->standby_mb : 0;
  // Other programs can refill the list between the readings; without this test the unsigned
  // subtraction would wrap to a huge number.
  return standby_after < standby_before ? standby_before - standby_after : 0;
}

MemoryFigures record_standby_purge(std::uint64_t freed, std::uint64_t free_before) {
  // Measured before the lock is taken, so a system call does not hold up other users of the
  // record. Without a reading, 1000 MB free before and 500 freed are stored as 1500 free and 0 on
  // standby.
  const auto after = read_memory_lists();
  const std::uint64_t free_after = after ? after->free_mb : add_sat(free_before, freed);
  const std::uint64_t standby_after = after ? after->standby_mb : 0;
  auto& st = live_boost_state();
  std::lock_guard lock(st.lock);
  st.last_purge = norvane::clock().monotonic_secs();
  ++st.purges;
  st.freed_mb = add_sat(st.freed_mb, freed);
  st.free_mb = free_after;
  st.standby_mb = standby_after;
  return {free_after, standby_after};
}

void purge_standby_on_game_start_thread() {
  // Sleeps without the lock. The game flag and the switch are checked afterwards, because the game
  // may have closed or the user switched the purge off meanwhile.
  norvane::clock().sleep_secs(kStartPurgeDelaySecs);
  {
    auto& st = live_boost_state();
    std::lock_guard lock(st.lock);
    live_boost_settings_loaded(st);
    if (!st.game_running || !st.settings.standby) return;
  }
  // Kept for the log line and as the base for the free figure if the reading after the purge
  // fails. The lock has been released by now, as record_standby_purge takes it again.
  const auto before = read_memory_lists();
  if (!before || before->standby_mb < kStartPurgeMinStandbyMb) return;
  const auto freed = purge_standby_list();
  // A failed purge ends the thread's work without a log line and leaves the counters unchanged.
  if (!freed) return;
  const std::uint64_t free_after = record_standby_purge(*freed, before->free_mb).free_mb;
  norvane::log_line("liveboost: Standby RAM limpiada al iniciar el juego (" + norvane::format_uint(*freed) +
                    " MB liberados; libre " + norvane::format_uint(before->free_mb) + "→" +
                    norvane::format_uint(free_after) + " MB)");
}

void restore_timer_resolution() {
  auto& st = live_boost_state();
  std::lock_guard lock(st.lock);
  // Cleared even when no timer request is held, so a start purge still in its delay finds the game
  // gone and stops. Calling this twice is harmless: the second time there is no request left to
  // release.
  st.game_running = false;
  if (st.timer_applied) release_timer(st, "liveboost: reloj de Windows restaurado (juego cerrado)");
}

Json liveboost_state() {
  // Both system queries run before the lock is taken, which keeps the locked part short.
  const auto figures = read_memory_lists();
  const auto resolution = norvane::boost_system().timer_resolution();
  auto& st = live_boost_state();
  std::lock_guard lock(st.lock);
  live_boost_settings_loaded(st);
  // When both figures are zero or the query fails, the last known values stay on show.
  if (figures && (figures->free_mb != 0 || figures->standby_mb != 0)) {
    st.free_mb = figures->free_mb;
    st.standby_mb = figures->standby_mb;
  }
  return status_json(st, resolution);
}

Json liveboost_set(const EngineHandle& engine, const Json& body) {
  Json out;
  {
    auto& st = live_boost_state();
    std::lock_guard lock(st.lock);
    live_boost_settings_loaded(st);
    take_settings(st.settings, body);
    // Stored in the engine block's settings (the live-boost lock, then the settings lock), so a
    // later save of other settings keeps it.
    const Json member = settings_member(st.settings);
    edit_settings(engine, [&](Json& settings) {
      if (!settings.is_object()) settings = Json::object();
      settings["liveboost"] = member;
    });
    // Brings the timer in line with the new settings: requested when the game runs, the switch is
    // on and nothing is held yet; released when it is held and either condition is gone. A refused
    // request leaves the flag off, so a later save tries again.
    if (st.game_running && st.settings.timer && !st.timer_applied) {
      if (request_timer()) {
        st.timer_applied = true;
        norvane::log_line("liveboost: reloj de Windows a 0.5 ms activado");
      }
    } else if (st.timer_applied && (!st.game_running || !st.settings.timer)) {
      release_timer(st, "liveboost: reloj de Windows restaurado");
    }
  }
  // Must come after the block above has released the lock, since liveboost_state locks the same
  // mutex.
  out = liveboost_state();
  out["ok"] = true;
  return out;
}

// Acts on direct request, so neither the standby switch, a running game nor a minimum amount is
// asked for. On failure the reason goes into the message and the record stays unchanged.
Json liveboost_purge() {
  const auto before = read_memory_lists();
  const std::uint64_t free_before = before ? before->free_mb : 0;
  const auto freed = purge_standby_list();
  if (!freed) return Json{{"ok", false}, {"msg", "No se pudo limpiar Standby RAM: " + freed.error()}};
  const MemoryFigures after = record_standby_purge(*freed, free_before);
  const std::uint64_t free_after = after.free_mb;
  return Json{{"ok", true},
              {"freed_mb", *freed},
              {"free_mb", free_after},
              {"standby_mb", after.standby_mb},
              {"msg", "Standby RAM limpiada: ~" + norvane::format_uint(*freed) + " MB liberados (RAM libre ahora: " +
                          norvane::format_uint(free_after) + " MB)."}};
}

void attach_liveboost(AppContext& app) {
  app.routes->attach(Method::Get, "/api/liveboost", [](const RouteCall& c) { return c.json(liveboost_state()); });
  app.routes->attach(Method::Post, "/api/liveboost",
                     [engine = app.engine](const RouteCall& c) { return c.json(liveboost_set(engine, c.body)); });
  app.routes->attach(Method::Post, "/api/liveboost/purge", [](const RouteCall& c) { return c.json(liveboost_purge()); });
}

}  // namespace tervalune
