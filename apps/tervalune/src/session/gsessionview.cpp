/*
 * Turns the running processes and the stored session settings into JSON for two GET routes. For
 * the plan, two process lists taken half a second apart are grouped by category into memory and
 * processor sums; the sums of the active categories then feed background_gain, which picks a level
 * and a Spanish text. The process route takes a single list and groups it by executable name. Both
 * start from the state that game_session_state() gives at the time of the request, and leave the
 * answer unset when there is none.
 */
#include "session/gsessionview.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "api/routes.h"
#include "base/app.h"
#include "base/engine.h"
#include "session/playapps.h"
#include "norvane-core/process/proccpu.h"
#include "norvane-core/process/proctune.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/sysperf.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::ProcessCpuMap;
using norvane::ProcessCpuSampler;
using norvane::ProcessSnapshot;
using norvane::sample_process_cpu;
using norvane::snapshot_processes;

namespace {

constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

// A member of an object, or null.
const Json& member(const Json& object, const char* key) {
  // Static because a reference to it is returned. In the other case the reference points into
  // `object`, so the caller must keep that object alive.
  static const Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// A floating value as JSON: null when it is not finite.
Json finite(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// Copies the number out while the inventory lock is held, so no reference into the shared
// inventory outlives the lock. Without a usable figure, the VRAM remark is dropped and the plan
// shows null.
std::optional<double> inventory_vram_gb(EngineShared& engine) {
  std::lock_guard lock(engine.inventory_lock);
  auto gpu = engine.inventory.find("gpu");
  if (gpu == engine.inventory.end() || !gpu->is_object()) return std::nullopt;
  auto vram = gpu->find("vram_gb");
  if (vram == gpu->end() || !vram->is_number()) return std::nullopt;
  return vram->get<double>();
}

// Each flag falls back on its own: an entry holding just "priority" still takes the category's
// default for "affinity".
bool mode_flag(const Json& modes, const char* id, const char* key, bool fallback) {
  auto entry = modes.find(id);
  if (entry == modes.end() || !entry->is_object()) return fallback;
  auto v = entry->find(key);
  return v != entry->end() && v->is_boolean() ? v->get<bool>() : fallback;
}

struct Usage {
  long long n = 0;
  double ram_mb = 0;
  double cpu = 0;
};

}  // namespace

// Checks RAM, then threads, then current processor use; later checks can raise the level but not
// lower it. With 15.9 GiB, 12 threads and 2000 MB in active apps, RAM gives 2, the thread check
// keeps it at 2 and adds a second reason, and the result is "alto".
GainEstimate background_gain(const GainInputs& in) {
  int level = 0;
  std::vector<std::string> reasons;
  if (in.ram_gb) {
    const std::string ram = norvane::format_fixed(*in.ram_gb, 0);
    // The limits are compared with the unrounded size, because installed memory usually reports a
    // little less than its nominal figure: 15.9 falls in the second band and is printed as 16.
    if (*in.ram_gb <= 8.5) {
      reasons.push_back(norvane::fill_placeholders("con {} GB de RAM KQ ya va justo (usa 10–13 GB): todo lo que liberes en segundo plano "
                             "reduce que Windows mueva memoria al disco, que es lo que causa tirones",
                             {ram}));
      level = 2;
    } else if (*in.ram_gb <= 16.5) {
      // The apps' own memory decides between the two levels here: 1536 MB gives 2 and is printed
      // as 1.5 GB, while 900 MB gives 1.
      level = in.ram_active_mb >= 1500.0 ? 2 : 1;
      reasons.push_back(norvane::fill_placeholders("con {} GB de RAM y {} GB ocupados ahora por estas apps, KQ (10–13 GB) puede quedarse "
                             "sin memoria libre a media partida",
                             {ram, norvane::format_fixed(in.ram_active_mb / 1024.0, 1)}));
    }
  }
  const std::string threads = norvane::format_uint(in.threads);
  // Up to 8 threads sets the top level whatever the RAM check found; 9 to 12 asks for at least 1;
  // from 13 on, threads give no reason.
  if (in.threads < 9) {
    reasons.push_back(
        norvane::fill_placeholders("con {} hilos de procesador, el navegador o un launcher que actualiza le quitan tiempo al juego", {threads}));
    level = 2;
  } else if (in.threads < 13) {
    level = std::max(level, 1);
    reasons.push_back(
        norvane::fill_placeholders("con {} hilos, una actualización o una página pesada en segundo plano puede bajar el 1% low", {threads}));
  }
  if (in.cpu_active >= 5.0) {
    level = std::max(level, 1);
    reasons.push_back(norvane::fill_placeholders("ahora mismo estas apps usan {}% del procesador", {norvane::format_fixed(in.cpu_active, 0)}));
  }
  GainEstimate out;
  static const char* const kLevels[] = {"bajo", "medio", "alto"};
  // The level stays within 0..2, so it can index the table. Every branch that adds a reason also
  // sets at least level 1, so the reason list is never empty in the non-zero text below.
  out.level = kLevels[level];
  if (level == 0) {
    out.text = norvane::fill_placeholders("En este equipo el efecto será mínimo: {} hilos y {} GB de RAM sobran para KQ y lo que tienes "
                    "abierto. Puedes dejarlo apagado.",
                    {threads, norvane::format_fixed(in.ram_gb.value_or(0.0), 0)});
  } else {
    std::string joined;
    for (const auto& r : reasons) joined += (joined.empty() ? "" : "; ") + r;
    out.text = norvane::fill_placeholders("En este equipo {}: {}. Lo que vas a notar: menos tirones y un 1% low más estable cuando algo "
                    "trabaja en segundo plano. Los FPS promedio cambian poco (0–5 %).",
                    {level == 1 ? "puede ayudar un poco" : "sí se puede notar", joined});
  }
  // Added whatever the level is, since closing background apps is no cure for scarce video memory.
  // A size of exactly 6 GB still gets the remark; zero or unknown does not.
  if (in.vram_gb && *in.vram_gb > 0 && *in.vram_gb <= 6.0)
    out.text += norvane::fill_placeholders(" Ojo: no libera VRAM; con {} GB de video, un navegador con video abierto le quita memoria de "
                     "video a KQ: ciérralo o desactiva su aceleración por hardware.",
                     {norvane::format_fixed(*in.vram_gb, 0)});
  return out;
}

Json background_apps_plan(GameSessionState& state) {
  const Json settings = load_session_settings(state.settings);
  std::unordered_set<std::string> all_ids;
  for (const auto& c : session_categories()) all_ids.insert(c.id);
  const auto first = norvane::list_processes_nt();
  const auto safe = session_protected_pids(state, first);
  // Processor use needs two readings: the first call sets the base and its result is dropped, the
  // second gives the shares over the pause. The sampler must therefore be the same object in both
  // calls.
  ProcessCpuSampler sampler;
  (void)sample_process_cpu(sampler, first);
  norvane::clock().sleep_secs(0.5);
  const auto second = norvane::list_processes_nt();
  const ProcessCpuMap shares = sample_process_cpu(sampler, second);

  std::map<std::string, Usage> usage;
  // Collected with every category id, not just the active ones, so the page can also show what a
  // switched-off category would catch.
  for (const auto& c : collect_session_candidates(second, all_ids, safe)) {
    Usage& u = usage[c.category];
    u.n += 1;
    u.ram_mb += static_cast<double>(c.process.working_set) / kMiB;
    // A process without a share, such as one with no earlier reading, adds nothing to the
    // processor sum but still counts in the number and the memory.
    auto share = shares.find(c.process.pid);
    u.cpu += share == shares.end() ? 0.0 : share->second;
  }

  GainInputs in;
  const auto memory = norvane::perf_system().memory_status();
  if (memory && memory->total > 0) in.ram_gb = static_cast<double>(memory->total) / kGiB;
  in.vram_gb = inventory_vram_gb(*state.settings);
  in.threads = norvane::perf_system().logical_processors();  // cpu_count, behind the seam
  // Looks up with find because operator[] would insert an empty entry, and the category would then
  // show zeros under "now" instead of null.
  for (const auto& id : active_session_categories(settings))
    if (auto u = usage.find(id); u != usage.end()) {
      in.ram_active_mb += u->second.ram_mb;
      in.cpu_active += u->second.cpu;
    }
  const GainEstimate gain = background_gain(in);

  // An array, even an empty one, is taken as the stored choice; a missing member or one of another
  // type means that every group is on.
  const Json& groups_setting = member(settings, "excl_groups");
  std::vector<std::string> excluded;
  if (groups_setting.is_array()) {
    excluded = valid_exclusion_groups(groups_setting);
  } else {
    for (const auto& g : exclusion_groups()) excluded.emplace_back(g.id);
  }
  const auto& cores = norvane::efficiency_core_sets();

  Json doc = Json::object();
  doc["cfg"] = settings;
  doc["level"] = gain.level;
  doc["text"] = gain.text;
  doc["cpu"] = Json{{"hybrid", !cores.ids.empty()}, {"e", cores.e_core_count}, {"p", cores.other_core_count}};
  // Rounded for display alone: the estimate has already used the exact size. Unknown RAM appears
  // as 0, unknown VRAM as null.
  doc["hw"] = Json{{"ram_gb", finite(in.ram_gb ? norvane::round_half_away(*in.ram_gb) : 0.0)},
                   {"threads", in.threads},
                   {"vram_gb", in.vram_gb ? finite(*in.vram_gb) : Json()}};
  Json groups = Json::array();
  for (const auto& g : exclusion_groups())
    groups.push_back(Json{{"id", g.id},
                          {"name", g.label},
                          {"desc", g.description},
                          {"on", std::find(excluded.begin(), excluded.end(), g.id) != excluded.end()}});
  doc["excl_groups"] = std::move(groups);
  const Json& modes = member(settings, "cat_modes");
  Json cats = Json::array();
  for (const auto& c : session_categories()) {
    // A category counts as "on" when at least one of its two modes is.
    const bool priority = mode_flag(modes, c.id, "priority", c.on_by_default);
    const bool affinity = mode_flag(modes, c.id, "affinity", c.on_by_default);
    Json now;
    if (auto u = usage.find(c.id); u != usage.end())
      now = Json{{"n", u->second.n}, {"ram_mb", finite(u->second.ram_mb)}, {"cpu", finite(u->second.cpu)}};
    cats.push_back(Json{{"id", c.id},
                        {"name", c.label},
                        {"exes", c.exes},
                        {"why", c.description},
                        {"priority", priority},
                        {"affinity", affinity},
                        {"on", priority || affinity},
                        {"now", std::move(now)}});
  }
  doc["cats"] = std::move(cats);
  // Read after the sampling pause, so the status is as fresh as the rest of the answer.
  doc["status"] = session_status_json(state);
  return doc;
}

// Groups processes by lower-cased executable name, so "Chrome.exe" and "chrome.exe" share a row
// and their memory is added up. The same lower-case name is looked up in the keep set.
Json handle_session_procs_api(GameSessionState& state) {
  const auto list = norvane::list_processes_nt();
  const Json settings = load_session_settings(state.settings);
  const auto keep = session_keep_set(settings);
  std::unordered_set<std::string> enabled;
  if (member(settings, "cats").is_array())
    for (const auto& c : member(settings, "cats"))
      if (c.is_string()) enabled.insert(c.get<std::string>());
  const ProcessSnapshot own = snapshot_processes(list);

  struct Row {
    long long n = 0;
    double ram_mb = 0;
    const char* cat = nullptr;
  };
  std::map<std::string, Row> rows;
  for (const auto& p : list) {
    // Windows gives pid 0 to the idle process and 4 to System; neither is a program the user could
    // choose.
    if (p.pid < 5 || own.contains(p.pid)) continue;
    const std::string name = norvane::uni_lower_text(p.name);
    if (name.empty()) continue;
    const auto& never = never_touch_names();
    const auto& system = system_process_names();
    if (std::find(never.begin(), never.end(), name) != never.end() ||
        std::find(system.begin(), system.end(), name) != system.end())
      continue;
    if (!name.ends_with(".exe")) continue;
    Row& row = rows[name];
    row.n += 1;
    row.ram_mb += static_cast<double>(p.working_set) / kMiB;
    // The first enabled category that lists the program gives the label, so the order of
    // session_categories() decides when several match. Later processes of the same name skip the
    // search.
    if (row.cat || enabled.empty()) continue;
    for (const auto& c : session_categories()) {
      if (!enabled.contains(c.id)) continue;
      const bool lists = std::any_of(c.exes.begin(), c.exes.end(), [&](const std::string& e) {
        return e.size() == name.size() && norvane::iequals_ascii(e, name);
      });
      if (lists) {
        row.cat = c.label;
        break;
      }
    }
  }
  std::vector<Json> out;
  for (const auto& [name, row] : rows)
    out.push_back(Json{{"exe", name},
                       {"n", row.n},
                       {"ram_mb", finite(norvane::round_half_away(row.ram_mb))},
                       {"cat", row.cat ? Json(row.cat) : Json()},
                       {"keep", keep.contains(name)}});
  // Largest memory first, with non-numbers at the end. The map delivers rows by name and the sort
  // is stable, so programs with equal memory stay in alphabetical order.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    const Json& x = a["ram_mb"];
    const Json& y = b["ram_mb"];
    return x.is_number() && (!y.is_number() || x.get<double>() > y.get<double>());
  });
  Json procs = Json::array();
  for (auto& r : out) procs.push_back(std::move(r));
  return Json{{"procs", std::move(procs)}, {"keep", member(settings, "keep")}};
}

void attach_gsessionview(AppContext& app) {
  app.routes->attach(Method::Get, "/api/gsession", [](const RouteCall& c) {
    const auto state = game_session_state();
    return state ? c.json(background_apps_plan(*state)) : c.unset();
  });
  app.routes->attach(Method::Get, "/api/gsession/procs", [](const RouteCall& c) {
    const auto state = game_session_state();
    return state ? c.json(handle_session_procs_api(*state)) : c.unset();
  });
}

std::optional<GameSessionView> game_session_view() {
  const auto state = game_session_state();
  if (!state) return std::nullopt;
  const Json rules = load_session_settings(state->settings);
  const Json status = session_status_json(*state);
  const Json& n = member(status, "n");
  // Comparing with true accepts a JSON boolean alone, so a missing "on" reads as off. A count that
  // is not an unsigned number gives 0.
  return GameSessionView{member(rules, "on") == true, n.is_number_unsigned() ? n.get<long long>() : 0};
}

}  // namespace tervalune
