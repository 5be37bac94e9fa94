// Pausing the pause table's services while a game runs and giving them back, the close-apps passes
// of a game start, and POST /api/slim/pause.
#include <algorithm>

#include "api/routes.h"
#include "base/app.h"
#include "base/cellcall.h"
#include "base/engine.h"
#include "base/records.h"
#include "slimming/extras.h"
#include "slimming/slimcat.h"
#include "slimming/slimstore.h"
#include "slimming/svcctl.h"
#include "slimming/winslim.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/threadstarter.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

constexpr const char* kUpdateServices[] = {"BITS", "DoSvc", "UsoSvc", "wuauserv"};

bool is_update_service(std::string_view name) {
  return std::any_of(std::begin(kUpdateServices), std::end(kUpdateServices),
                     [&](const char* u) { return norvane::iequals_ascii(name, u); });
}

bool in_pause_table(std::string_view name) {
  const auto table = pausable_services();
  return std::any_of(table.begin(), table.end(), [&](const PausableService& s) { return name == s.service; });
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

norvane::CommandOutput sc(std::vector<std::string> args, unsigned timeout) {
  return norvane::run_capture(norvane::system_tool("sc"), args, timeout);
}

norvane::ThreadStarter<>& threads() {
  static norvane::ThreadStarter<> starter;
  return starter;
}

void start_thread(std::function<void()> body) { threads().start(std::move(body)); }

bool is_non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// "delayed" of a recorded start: a positive integer or true.
bool delayed_flag(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return is_non_negative_integer(v) && v != Json(0);
}

// A service given back, on the cached page: its start type back (off only while disabled; a
// program's service is on only when automatic) and running when its start took. What is not known
// (no start type recorded, no start asked) stays as the page read it.
void page_reads_given_back(const std::string& name, std::optional<int> start, std::optional<bool> runs) {
  slim_page_cache_change([&](Json& page) {
    if (const auto items = page.find("items"); items != page.end() && items->is_array()) {
      for (Json& item : *items) {
        if (!item.is_object() || item.value("tech", Json()) != Json(name)) continue;
        const Json kind = item.value("kind", Json());
        if (kind != Json("svc") && kind != Json("svc3")) continue;
        if (start) item["state"] = kind == Json("svc") || *start == 2 ? "on" : "off";
        if (runs) item["running"] = *runs;
      }
    }
    // The pause list's row was read disabled too.
    if (const auto rows = page.find("pausable"); start && rows != page.end() && rows->is_array())
      for (Json& row : *rows)
        if (row.is_object() && row.value("tech", Json()) == Json(name) && row.contains("disabled")) row["disabled"] = false;
  });
}

// The close-apps passes and their reopen, through the neighbours' cells.
void start_close_apps_passes() {
  call_cell("PlayCloseNeighbours.close_apps_on_game_start", play_close_neighbours().close_apps_on_game_start);
}
void reopen_after_play() { call_cell("PlayCloseNeighbours.reopen_closed_apps", play_close_neighbours().reopen_closed_apps); }

}  // namespace

std::atomic<bool>& pausing_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::mutex& pause_lock() {
  static std::mutex* lock = new std::mutex;  // threads may still hold it while the program ends
  return *lock;
}

std::pair<bool, long long> slim_pause_on() {
  const Json doc = slim_state_copy();
  return {slim_pause_on_pref(doc), static_cast<long long>(slim_paused_now(doc).size())};
}

std::string slim_pause_mode() { return slim_pause_mode_pref(slim_state_copy()); }

bool slim_close_on() { return slim_close_on_pref(slim_state_copy()); }

PlayCloseNeighbours& play_close_neighbours() {
  static PlayCloseNeighbours* cells = new PlayCloseNeighbours;  // read by threads until the process ends
  return *cells;
}

// ---- Game start.

void pause_on_game_start(const std::shared_ptr<EngineShared>& engine) {
  const Json doc = slim_state_copy();
  std::vector<std::string> names = pause_services_list(doc);
  const bool on = slim_pause_on_pref(doc);
  start_close_apps_passes();
  if (!on) return;
  const std::uint64_t generation = ++pause_generation();
  pausing_in_progress() = true;
  start_thread([names = std::move(names), engine, generation] { pause_services_thread(names, engine, generation); });
}

bool pause_service_turn(const std::string& name, std::uint64_t generation, std::vector<std::string>& paused) {
  std::lock_guard hold(pause_lock());
  if (pause_generation().load() != generation) return false;
  const std::string state = sc({"query", name}, 15).text;
  if (state.find("RUNNING") == std::string::npos && state.find("START_PENDING") == std::string::npos) return true;
  const bool update = is_update_service(name);
  const ServiceStart start = update ? ServiceStart{} : service_read_start(name);
  slim_state_change([&](Json& doc) {
    if (!update) {
      if (!doc.contains("paused_starts") || !doc["paused_starts"].is_object()) doc["paused_starts"] = Json::object();
      Json& starts = doc["paused_starts"];
      if (!starts.contains(name))
        starts[name] = Json{{"start", start.found && start.start == 2 ? 2 : 3}, {"delayed", start.delayed}};
    }
    Json now = slim_paused_now(doc);
    Json kept = Json::array();
    bool listed = false;
    for (const Json& v : now) {
      if (!v.is_string()) continue;
      listed = listed || v.get_ref<const std::string&>() == name;
      kept.push_back(v);
    }
    if (!listed) kept.push_back(name);
    doc["paused_now"] = std::move(kept);
  });
  save_slim_state();
  if (!update) service_set_start(name, 4, false);
  service_stop(name, true, generation);
  paused.push_back(name);
  return true;
}

void pause_services_thread(const std::vector<std::string>& names, const std::shared_ptr<EngineShared>& engine,
                           std::uint64_t generation) {
  std::vector<std::string> paused;
  for (const std::string& name : names)
    if (!pause_service_turn(name, generation, paused)) break;
  if (pause_generation().load() != generation) return;
  pausing_in_progress() = false;
  if (paused.empty() || !engine) return;
  std::lock_guard hold(engine->notices_lock);
  engine->notices.push_back(
      Notice{"info", "info", "Servicios en pausa mientras juegas: " + norvane::join_texts(paused, ", ")});
}

// ---- Giving back.

PausedRecord take_slim_paused_now() {
  PausedRecord out;
  bool changed = false;
  slim_state_change([&](Json& doc) {
    for (const Json& v : slim_paused_now(doc))
      if (v.is_string()) out.names.push_back(v.get<std::string>());
    if (const auto it = doc.find("paused_starts"); it != doc.end() && it->is_object()) out.starts = *it;
    if (out.names.empty() && out.starts.empty()) return;
    doc["paused_now"] = Json::array();
    doc["paused_starts"] = Json::object();
    changed = true;
  });
  // Given back only once the record no longer names them: a second call, a crash after the
  // restart or an older copy put back never gives them back again.
  if (changed && !save_slim_state()) {
    slim_state_change([&](Json& doc) {
      doc["paused_now"] = out.names;
      doc["paused_starts"] = out.starts;
    });
    (void)save_slim_state();  // the file names them again where it can, for a later start
    norvane::log_line("Windows ligero: no se pudo guardar que los servicios en pausa se reanudan; se reanudan más tarde");
    return {};
  }
  return out;
}

std::vector<std::string> restart_paused_services(const std::vector<std::string>& names, const Json& starts) {
  std::vector<std::string> work = names, started;
  if (starts.is_object())
    for (const auto& [key, value] : starts.items())
      if (!contains(names, key)) work.push_back(key);
  for (const std::string& name : work) {
    // The file can be written by anyone who can write the data folder: only the pause table's
    // services are ever started or given a start type.
    if (!in_pause_table(name)) {
      norvane::log_line("Servicio pausado desconocido, no se toca: " + name);
      continue;
    }
    std::optional<int> given_start;
    if (starts.is_object()) {
      if (const auto it = starts.find(name); it != starts.end() && it->is_object()) {
        const Json start = it->value("start", Json());
        if (is_non_negative_integer(start)) {
          const bool automatic = start.get<std::int64_t>() == 2;
          given_start = automatic ? 2 : 3;
          service_set_start(name, *given_start, automatic && delayed_flag(it->value("delayed", Json())));
        }
      }
    }
    std::optional<bool> runs;
    if (contains(names, name)) {
      const norvane::CommandOutput out = sc({"start", name}, 30);
      runs = out.text.find("RUNNING") != std::string::npos || out.text.find("START_PENDING") != std::string::npos ||
             out.text.find("1056") != std::string::npos;  // already running
      started.push_back(name);
    }
    // The page the player may have read during the game reads the service as it stands now
    // before it stops reading it as coming back.
    page_reads_given_back(name, given_start, runs);
    slim_resuming_done(name);
  }
  return started;
}

std::optional<std::vector<std::string>> give_back_paused_services() {
  // The pause lock is held, so the record cannot change between this look and the taking.
  const Json doc = slim_state_copy();
  std::vector<std::string> coming;
  for (const Json& v : slim_paused_now(doc))
    if (v.is_string() && in_pause_table(v.get<std::string>())) coming.push_back(v.get<std::string>());
  if (const auto it = doc.find("paused_starts"); it != doc.end() && it->is_object())
    for (const auto& [key, value] : it->items())
      if (in_pause_table(key) && !contains(coming, key)) coming.push_back(key);
  // Named as coming back before the record stops naming them: no read finds them in neither.
  slim_resuming_set(coming);
  const PausedRecord record = take_slim_paused_now();
  if (record.names.empty() && record.starts.empty()) {
    slim_resuming_set({});
    return std::nullopt;
  }
  std::vector<std::string> started = restart_paused_services(record.names, record.starts);
  // The page was read while they stood disabled: it is read afresh.
  slim_page_cache_clear();
  slim_resuming_set({});
  return started;
}

void resume_services_thread(std::uint64_t generation) {
  std::lock_guard hold(pause_lock());
  if (pause_generation().load() != generation) return;
  (void)give_back_paused_services();
}

void resume_after_game() {
  const std::uint64_t generation = ++pause_generation();
  pausing_in_progress() = false;
  onedrive_reopen();
  reopen_after_play();
  start_thread([generation] { resume_services_thread(generation); });
}

void repair_usosvc() {
  ++pause_generation();
  pausing_in_progress() = false;
  onedrive_reopen();
  reopen_after_play();
  std::lock_guard hold(pause_lock());
  if (const auto started = give_back_paused_services())
    norvane::log_line("Servicios reanudados: " + norvane::join_texts(*started, ", "));
  const ServiceStart uso = service_read_start("UsoSvc");
  const ServiceStart wu = service_read_start("wuauserv");
  if (uso.found && uso.start == 4 && !(wu.found && wu.start == 4)) {
    service_set_start("UsoSvc", 2, true);
    (void)sc({"start", "UsoSvc"}, 20);
    norvane::log_line(
        "Windows Update reparado: UsoSvc había quedado deshabilitado y se restauró a inicio automático retrasado.");
  }
}

// ---- The route.

Json handle_slim_pause(const Json& body) {
  const auto member = [&](const char* key) { return body.is_object() && body.contains(key) ? body[key] : Json(); };
  // Each choice is kept only once it is on disk: one that could not be saved is answered as such,
  // and neither the state in memory nor what follows at play acts on it.
  const auto unsaved = [](const std::string& why) { return Json{{"ok", false}, {"msg", unsaved_change_words(why)}}; };
  if (const Json v = member("close_on"); v.is_boolean()) {
    const bool on = v.get<bool>();
    if (auto saved = slim_state_change_saved([&](Json& doc) { doc["close_on"] = on; }); !saved) return unsaved(saved.error());
    return Json{{"ok", true},
                {"close_on", on},
                {"msg", on ? "Cerrar apps mientras juegas: activado." : "Cerrar apps mientras juegas: desactivado."}};
  }
  if (const Json v = member("mode"); v.is_string()) {
    const std::string mode = v.get<std::string>() == "aggressive" ? "aggressive" : "standard";
    if (auto saved = slim_state_change_saved([&](Json& doc) { doc["pause_mode"] = mode; }); !saved)
      return unsaved(saved.error());
    return Json{{"ok", true},
                {"pause_mode", mode},
                {"mode_changed", true},
                {"msg", mode == "aggressive"
                            ? "Modo agresivo: al abrir el juego se cierra todo lo que no sea crítico de Windows, el "
                              "juego, la Norvane ni esté en tus Exclusiones."
                            : "Modo estándar: al abrir el juego se pausan los servicios y apps en segundo plano que no "
                              "necesitas."}};
  }
  if (const Json v = member("on"); v.is_boolean()) {
    const bool on = v.get<bool>();
    if (auto saved = slim_state_change_saved([&](Json& doc) { doc["pause_on"] = on; }); !saved) return unsaved(saved.error());
    return Json{{"ok", true},
                {"pause_on", on},
                {"msg", on ? "Pausar servicios mientras juegas: activado." : "Pausar servicios mientras juegas: desactivado."}};
  }
  std::vector<std::string> chosen;
  next_pausable_service(member("pause"), [&](const std::string& name) { chosen.push_back(name); });
  if (auto saved = slim_state_change_saved([&](Json& doc) {
        doc["pause"] = chosen;
        doc["pause_v2"] = true;
        doc["pause_v3"] = true;
        doc["pause_v4"] = true;
      });
      !saved)
    return unsaved(saved.error());
  if (auto page = slim_page_cache(); page && page->is_object()) {
    if (auto it = page->find("pausable"); it != page->end() && it->is_array()) {
      for (Json& row : *it) {
        if (!row.is_object()) continue;
        const auto tech = row.find("tech");
        row["on"] = tech != row.end() && tech->is_string() && contains(chosen, tech->get<std::string>());
      }
      slim_page_cache_store(*page);
    }
  }
  return Json{{"ok", true}};
}

void slim_pause_follow_up(const RouteCall& c, const Json& reply, const PauseFollowUp& ops) {
  auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  const auto member = [&](const char* key) { return reply.is_object() && reply.contains(key) ? reply[key] : Json(); };
  const Json pause_on = member("pause_on");
  if (pause_on.is_boolean() && c.game_running()) call(pause_on.get<bool>() ? ops.pause_on_game_start : ops.resume_after_game);
  if (!c.game_running()) return;
  const Json mode = member("pause_mode");
  const Json close_on = member("close_on");
  if ((mode.is_string() && mode.get<std::string>() == "aggressive") || (close_on.is_boolean() && close_on.get<bool>()))
    call(ops.close_apps_on_game_start);
  else if (close_on.is_boolean())
    call(ops.reopen_closed_apps);
}

void attach_winslim_pause(AppContext& app) {
  app.routes->attach(Method::Post, "/api/slim/pause", [engine = app.engine](const RouteCall& c) {
    const Json reply = handle_slim_pause(c.body);
    slim_pause_follow_up(c, reply,
                         PauseFollowUp{[engine] { pause_on_game_start(engine); }, resume_after_game,
                                       start_close_apps_passes, reopen_after_play});
    return c.json(reply);
  });
}

// ---- Tests.

void set_pause_thread_starter_for_tests(std::function<void(std::function<void()>)> starter) {
  threads().set_for_tests(std::move(starter));
}

void winslim_pause_reset_for_tests() {
  set_pause_thread_starter_for_tests({});
  pausing_in_progress() = false;
  play_close_neighbours() = {};
}

}  // namespace tervalune
