/*
 * Follows the player's connection to a game server and turns each long enough stay into one match
 * record. match_tick drives it: a server address first becomes a candidate, then a running match
 * gathering one entry per tick, and at the end finalize_match trims both ends, works out the
 * statistics and puts the record in the store. Frame times come by a second path,
 * match_frame_sink, into a histogram that has its own lock. State.lock is taken before hist_lock,
 * and open_match, record_second and finalize_match expect the caller to hold the former already.
 * The rest loads the store, finds the game's configuration and lists its maps.
 */
#include "matches/matches.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>

#include "base/app.h"
#include "base/backend.h"
#include "base/games.h"
#include "frames/frames.h"
#include "gamesettings/gameconfig.h"
#include "matches/mapocr.h"
#include "matches/matchstore.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::py_builtin_str;
using norvane::py_json_dumps;
using norvane::py_json_loads;
using norvane::py_loose_eq;

namespace {

// Shared fallbacks that let the lookups below return references even when a key is missing.
const Json kNull;
const Json kEmptyObject = Json::object();

// The reference points into `v`, so it must not outlive it. A value that is no object yields null,
// which is why calls can be nested without testing each level.
const Json& member(const Json& v, std::string_view key) {
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}
const Json& object_member(const Json& v, std::string_view key) {
  const Json& m = member(v, key);
  return m.is_object() ? m : kEmptyObject;
}

// All three readings are Unix time, so a change of the system clock shifts the elapsed times that
// match_tick computes.
struct WallClock final : MatchClock {
  double capture_now() override { return norvane::now_unix_secs(); }
  double recording_now() override { return norvane::now_unix_secs(); }
  double match_now() override { return norvane::now_unix_secs(); }
};

// Records are kept newest first in "matches"; the other two map a settings signature to the
// settings, so that matches played with equal settings share one entry.
Json empty_store() {
  Json s = Json::object();
  s["matches"] = Json::array();
  s["configs"] = Json::object();
  s["fconfigs"] = Json::object();
  return s;
}

// Accepts only a JSON object whose "matches" is an array. A missing file is a normal first start
// and gives an empty store; a refused one is renamed first.
Json load_store(const std::filesystem::path& path, double now) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return empty_store();
  // Closed before the rename below (Windows renames no open file); a FIFO or anything else that
  // is no plain file is refused without waiting, and set aside below as a broken store.
  const std::optional<std::string> bytes = norvane::read_file_bytes(path);
  if (bytes) {
    if (auto doc = py_json_loads(*bytes); doc && doc->is_object() && member(*doc, "matches").is_array()) {
      // Only absence is repaired here. A member of another type stays as it is, so open_match and
      // prune_configs test is_object() before they use it.
      if (!doc->contains("configs")) (*doc)["configs"] = Json::object();
      if (!doc->contains("fconfigs")) (*doc)["fconfigs"] = Json::object();
      return *doc;
    }
  }
  // The next save would overwrite the refused file and the matches in it: keep it aside.
  std::filesystem::path aside = path;
  // Whole seconds keep the suffix plain: at 1700000000.9 the file becomes
  // "partidas.json.bad-1700000000".
  aside += ".bad-" + norvane::format_int(static_cast<long long>(std::floor(now)));
  std::filesystem::rename(path, aside, ec);
  if (ec)
    norvane::log_line("partidas: \"partidas.json\" no válido y no se pudo apartar: " + ec.message());
  else
    norvane::log_line("partidas: \"partidas.json\" no válido; apartado como \"" + aside.filename().string() + "\"");
  return empty_store();
}

// Cuts at the last separator of either kind, so "C:\a/b.txt" gives "b.txt". A value that is not
// text gives an empty name.
std::string file_name_of(const Json& path) {
  if (!path.is_string()) return {};
  const std::string& p = path.get_ref<const std::string&>();
  const auto cut = p.find_last_of("\\/");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// The text a value stands for in a set of keys (Python str()).
std::string key_text(const Json& v) { return v.is_string() ? v.get<std::string>() : py_builtin_str(v); }

// Counts the cores at 85 % load or more: 90, 85 and 84.9 give 2. Null, not 0, when there is no
// per-core list, which keeps "not measured" apart from "no core saturated".
Json sat_count(const Json& per_core) {
  if (!per_core.is_array() || per_core.empty()) return nullptr;
  long long n = 0;
  for (const Json& v : per_core)
    if (v.is_number() && v.get<double>() >= 85.0) ++n;
  return n;
}

// Flattens the snapshot into the short keys that finalize_match reads back. A missing source
// leaves null under its key instead of dropping the key.
Json second_vals(const Json& snapshot) {
  const Json& fps = object_member(snapshot, "fps");
  const Json& cpu = object_member(snapshot, "cpu");
  const Json& gpu = object_member(snapshot, "gpu");
  const Json& server = member(snapshot, "server");
  const Json& ping = object_member(member(server, "server"), "ping");
  Json v = Json::object();
  v["cpu"] = member(cpu, "util");
  v["gpu"] = member(gpu, "util");
  v["sat"] = sat_count(member(cpu, "per_core"));
  v["cpu_t"] = member(cpu, "temp");
  v["gpu_t"] = member(gpu, "temp");
  v["ping"] = member(ping, "last");
  v["jit"] = member(ping, "jitter");
  v["loss"] = member(ping, "loss");
  v["e2e"] = member(member(fps, "input_lag"), "value");
  v["who"] = member(member(fps, "bottleneck"), "who");
  v["dl"] = member(member(server, "dl"), "last_b");
  return v;
}

// Needs `state.candidate` to be set, which match_tick ensures. It fixes everything that describes
// the match as a whole: game, settings signatures, place and counter baselines; the per-second
// data follows in record_second.
void open_match(MatchesState& state, const Json& srv, double now, std::uint64_t stutters, std::uint64_t hitches) {
  const std::optional<Json> game = match_game_entry(state);
  Json ctx = game ? match_config_context(state, member(*game, "id")) : state.host->host_game_config_context().value_or(Json());
  if (!ctx.is_object()) ctx = Json::object();
  const Json& worker = object_member(ctx, "worker");
  const std::string file = file_name_of(member(ctx, "path"));
  const std::string lowfile = norvane::ascii_lower(file);

  RunningMatch m;
  if (game) {
    m.game = member(*game, "name");
    m.gid = member(*game, "id");
    m.exe = member(*game, "exe");
  } else {
    // Without a recognised game the configuration's file name decides, with "cod26" tested first.
    // A name given by the context replaces the displayed name only; the id still comes from the
    // file name and is null when neither matches.
    const bool cod26 = lowfile.find("cod26") != std::string::npos;
    const bool cod25 = lowfile.find("cod25") != std::string::npos;
    const Json& named = member(ctx, "game");
    m.game = norvane::json_truthy(named) ? named : Json(cod26 ? "Modern Warfare 4" : cod25 ? "Black Ops 7" : "KQ");
    m.gid = cod26 ? Json("mw4") : cod25 ? Json("bo7") : Json(nullptr);
    m.exe = nullptr;
  }
  m.rwc = member(worker, "value");
  m.threads = member(state.host->host_cpu_topology(), "threads");
  m.cfg_file = file.empty() ? Json(nullptr) : Json(file);

  // The settings signature; a store member that is not an object takes no entry.
  const Json& snap = object_member(ctx, "snapshot");
  // The signature goes into the match even when the settings are already stored; the first
  // snapshot with that signature is the one kept.
  if (!snap.empty()) {
    const std::string sig = settings_signature(snap, 10);
    m.sig = sig;
    Json& configs = state.store["configs"];
    if (configs.is_object() && !configs.contains(sig)) configs[sig] = snap;
  }
  // Keyed by uid, so a later entry with the same uid replaces the earlier one. Entries without a
  // uid are skipped.
  Json full = Json::object();
  if (const Json& entries = member(ctx, "entries"); entries.is_array()) {
    for (const Json& e : entries) {
      if (!e.is_object() || !norvane::json_truthy(member(e, "uid"))) continue;
      full[key_text(member(e, "uid"))] = member(e, "value");
    }
  }
  // Filtered before signing: a timestamp or a window position left in would give otherwise
  // unchanged settings a new signature.
  Json kept = Json::object();
  for (auto it = full.begin(); it != full.end(); ++it)
    if (!ignored_config_key(it.key())) kept[it.key()] = it.value();
  // The signature is computed before `kept` is moved into the store, since the move empties it.
  if (!kept.empty()) {
    const std::string fsig = settings_signature(kept, 12);
    m.fsig = fsig;
    Json& fconfigs = state.store["fconfigs"];
    if (fconfigs.is_object() && !fconfigs.contains(fsig)) fconfigs[fsig] = std::move(kept);
  }
  const Json& geo = object_member(srv, "geo");
  std::string city;
  // The separator is added only after a first part, so a lone country stands without a comma.
  for (const char* k : {"city", "country"}) {
    const Json& part = member(geo, k);
    if (!norvane::json_truthy(part)) continue;
    if (!city.empty()) city += ", ";
    city += py_builtin_str(part);
  }
  m.city = city.empty() ? Json(nullptr) : Json(city);
  m.server = *state.candidate;
  // The match starts when its server was first seen, not when it is confirmed, so its duration
  // includes the wait of 45 seconds or more although no seconds were recorded in it.
  m.start = state.candidate_since;
  m.last_seen = now;
  // Baselines for the first second. match_tick calls record_second with the same counters in the
  // same tick, so events from before the match are not counted.
  m.prev_stutters = stutters;
  m.prev_hitches = hitches;
  state.running = std::move(m);
  // The histogram is cleared and switched on under its lock, because match_frame_sink may be
  // running on it; frames that came earlier are dropped.
  std::lock_guard g(state.hist_lock);
  state.hist = MatchFrameHistogram{};
  state.hist.active = true;
}

// Needs a running match. Adds one entry to `seconds`, which finalize_match later treats as one
// second each, so it must be called once per tick.
void record_second(MatchesState& state, const Json& snapshot, double now, std::uint64_t stutters,
                   std::optional<double> share, std::uint64_t hitches) {
  RunningMatch& m = *state.running;
  m.last_seen = now;
  // A tick without a share keeps the last known one, and that is what the record uses.
  if (share) m.framegen_share = share;
  MatchSecond sec;
  {
    // Buckets, count, sum and longest frame are taken together under one lock, so a frame lands
    // wholly in one entry. The match totals stay untouched for subtract_second to work on.
    std::lock_guard g(state.hist_lock);
    sec.hist = std::exchange(state.hist.second, {});
    sec.hist_frames = std::exchange(state.hist.second_frames, 0);
    sec.hist_sum = std::exchange(state.hist.second_sum, 0.0);
    sec.longest = std::exchange(state.hist.second_longest, 0.0);
  }
  sec.frames = sec.hist_frames;
  sec.vals = second_vals(snapshot);
  const Json& per_core = member(member(snapshot, "cpu"), "per_core");
  // The length of the per-core list stands in only when the processor topology gave no thread
  // count.
  if (per_core.is_array() && !per_core.empty() && !norvane::json_truthy(m.threads)) m.threads = per_core.size();
  // A counter that went back (the frame store was reset) gives 0.
  sec.stutters = stutters > m.prev_stutters ? stutters - m.prev_stutters : 0;
  sec.hitches = hitches > m.prev_hitches ? hitches - m.prev_hitches : 0;
  // Stored even when the counter went back, so counting resumes from the lower value: 50, 3, 5
  // gives 0 and then 2.
  m.prev_stutters = stutters;
  m.prev_hitches = hitches;
  sec.active = norvane::json_truthy(member(member(snapshot, "fps"), "active"));
  m.seconds.push_back(std::move(sec));
  // Only the first and the latest 60 seconds keep their histograms: all the trim needs.
  const std::size_t n = m.seconds.size() - 1;
  // `n` is the index of the newest entry. At n = 120 entry 60 loses its buckets, leaving 0 to 59
  // and 61 to 120. trim_of cuts at most 60 from either end, so it does not reach a dropped one.
  // The frame count, longest frame and values remain, as later steps need them for the whole
  // match.
  if (n >= 120) {
    MatchSecond& old = m.seconds[n - 60];
    old.hist_present = false;
    FrameBuckets().swap(old.hist);
  }
}

// Python's \w and \d: letters, numbers and "_"; decimal digits.
bool is_word_char(char32_t c) { return c == U'_' || norvane::uni_is_letter(c) || norvane::uni_is_number(c); }
// Lower-cases one character for matching without regard to case. The Kelvin sign, the long s and
// the dotted and dotless i are mapped to plain letters by hand, and a character whose lower case
// is longer than one stays as it is, so the key's length does not change.
char32_t fold(char32_t c) {
  if (c == 0x212A) return U'k';
  if (c == 0x017F) return U's';
  if (c == 0x0130 || c == 0x0131) return U'i';
  const std::u32string l = norvane::uni_to_lower(c);
  return l.size() == 1 ? l[0] : c;
}

bool all_word(std::u32string_view s) { return std::all_of(s.begin(), s.end(), is_word_char); }

}  // namespace

std::shared_ptr<MatchClock> system_match_clock() { return std::make_shared<WallClock>(); }

// A null clock selects the system clock. It has to be set before load_store runs, which needs the
// time to name a refused file.
MatchesHandle matches_store_load(const std::filesystem::path& data_dir, std::shared_ptr<MatchHost> host,
                                 std::shared_ptr<MatchClock> clock) {
  auto st = std::make_shared<MatchesState>();
  st->clock = clock ? std::move(clock) : system_match_clock();
  st->host = std::move(host);
  st->data_dir = data_dir;
  st->store_path = data_dir / "partidas.json";
  st->store = load_store(st->store_path, st->clock->match_now());
  return st;
}

// Takes the state's lock itself, unlike the functions that expect it to be held.
bool match_in_progress(MatchesState& state) {
  std::lock_guard g(state.lock);
  return state.running.has_value();
}

// Null while there is no backend, so callers must test the handle.
MatchesHandle matches_state() {
  auto backend = backend_state();
  return backend ? (*backend)->matches_cell.get() : nullptr;
}

void load_matches_for_record(const std::filesystem::path& data_dir) {
  if (auto backend = backend_state()) (*backend)->matches_cell.set(matches_store_load(data_dir, make_backend_host()));
}

// The state must be loaded before the listener is added. The listener keeps its own shared handle:
// the state stays alive as long as the listener does, and a later load_matches_for_record does not
// redirect it.
void start_matches(const std::filesystem::path& data_dir) {
  load_matches_for_record(data_dir);
  MatchesHandle state = matches_state();
  FrameHubHandle hub = frame_hub();
  if (!state || !hub) return;
  frame_hub_add_listener(*hub, [state](const FrameSample& f) { match_frame_sink(*state, f.ft); });
}

// ---- Tracking ----

const std::vector<MatchGameRow>& match_game_rows() {
  // Each row holds id, name and family. match_config_context looks for the family in a lower-cased
  // file name, so it has to be written in lower case.
  static const std::vector<MatchGameRow> rows = {{"bo7", "Black Ops 7", "cod25"}, {"mw4", "Modern Warfare 4", "cod26"}};
  return rows;
}

// Gives nothing unless a running game is found in the map tables; open_match then falls back to
// the host's general configuration context. When the record has no exe its name is used for the
// lookup and also stored as "exe".
std::optional<Json> match_game_entry(MatchesState& state) {
  if (!state.host->host_game_running()) return std::nullopt;
  const std::optional<Json> rec = state.host->host_current_game();
  if (!rec || !norvane::json_truthy(*rec)) return std::nullopt;
  const Json& exe = member(*rec, "exe");
  const Json& value = norvane::json_truthy(exe) ? exe : member(*rec, "name");
  if (!value.is_string()) return std::nullopt;
  const auto title = game_map_table(value.get_ref<const std::string&>());
  if (!title) return std::nullopt;
  Json g = Json::object();
  g["id"] = title->key;
  g["name"] = title->title;
  g["tag"] = title->cfg;
  g["exe"] = value;
  return g;
}

// One step of the tracking. With a server address it waits, opens, records or closes a match;
// without one it can only close the running match. It holds the state's lock throughout, including
// the save that finalize_match makes.
void match_tick(MatchesState& state, const Json& snapshot, bool game_running, std::uint64_t stutters,
                std::optional<double> framegen_share, std::uint64_t hitches) {
  const double now = state.clock->match_now();
  std::lock_guard g(state.lock);
  const Json& srv = game_running ? member(member(snapshot, "server"), "server") : kNull;
  const Json& ip = norvane::json_truthy(srv) ? member(srv, "ip") : kNull;
  if (norvane::json_truthy(ip)) {
    // Another address restarts the wait, so a short stop at a different server opens no match.
    if (!state.candidate || !py_loose_eq(*state.candidate, ip)) {
      state.candidate = ip;
      state.candidate_since = now;
    }
    if (!state.running) {
      // A server first seen at 100 opens its match at the first tick from 145 on, with 100 as the
      // start.
      if (now - state.candidate_since < 45.0) return;
      open_match(state, srv, now, stutters, hitches);
    } else if (!py_loose_eq(state.running->server, ip)) {
      // Ends at the last recorded second, not now. finalize_match also clears the candidate just
      // set, so the new server's wait begins at the next tick.
      finalize_match(state, state.running->last_seen);
      return;
    }
    record_second(state, snapshot, now, stutters, framegen_share, hitches);
    return;
  }
  if (!state.running) return;
  // A lost address is tolerated for 10 seconds while the game runs, with no seconds recorded
  // meanwhile; the same server coming back in time continues the match. A closed game ends it at
  // once.
  if (!game_running || now - state.running->last_seen > 10.0) finalize_match(state, state.running->last_seen);
}

// Takes only hist_lock, which finalize_match holds just long enough to take the histogram, so
// incoming frames do not wait for the statistics or the save.
void match_frame_sink(MatchesState& state, double ft) {
  std::lock_guard g(state.hist_lock);
  MatchFrameHistogram& h = state.hist;
  if (!h.active) return;
  if (ft > 0 && ft <= 2000) {
    // Buckets are 0.05 ms wide: a frame of 16.67 ms gives 333.4 and goes to bucket 333, which
    // covers 16.65 up to 16.70 ms.
    const std::int64_t b = static_cast<std::int64_t>(norvane::saturate_i64(std::trunc(20.0 * ft)));
    ++h.match[b];
    ++h.second[b];
    ++h.match_frames;
    ++h.second_frames;
    h.match_sum += ft;
    h.second_sum += ft;
  }
  // Outside the range test on purpose of the trim: a freeze above 2000 ms is left out of the
  // histogram and the sums but still marks its second as abnormal.
  if (ft != 0 && ft > h.second_longest) h.second_longest = ft;
}

// ---- Configuration context ----

Json match_config_context(MatchesState& state, const Json& gid) {
  // Analyses the configuration that belongs to the given title. An unknown title, missing facts or
  // a host that skips the analysis gives the host's current context instead, or an empty object
  // when there is none.
  const MatchGameRow* row = nullptr;
  if (gid.is_string())
    for (const auto& r : match_game_rows())
      if (r.id == gid.get_ref<const std::string&>()) row = &r;
  MatchHost& host = *state.host;
  // Copied rather than bound as a reference, because member() points into its argument and a
  // returned temporary would be gone after this line.
  const Json facts = member(host.host_review_info(), "gc_ctx");
  const auto fallback = [&] {
    const std::optional<Json> ctx = host.host_game_config_context();
    return ctx && ctx->is_object() && !ctx->empty() ? *ctx : Json::object();
  };
  if (!row || !norvane::json_truthy(facts) || host.host_skip_config_analysis()) return fallback();
  Json base = host.host_config();
  if (!base.is_object()) base = Json::object();
  base["_cfg_prefer"] = row->family;
  base["_cfg_avoid"] = Json::array();
  base["_cfg_strict"] = true;
  base["_cfg_game_name"] = row->name;
  const auto analyse = [&](const Json& config) {
    Json r = host.host_analyze_game_config(config, facts);
    return r.is_object() ? r : Json::object();
  };
  const auto has_worker = [](const Json& a) { return norvane::json_truthy(member(member(a, "worker"), "key")); };
  Json first = analyse(base);
  const std::string file = norvane::ascii_lower(file_name_of(member(first, "path")));
  // A file whose name lacks the title's family belongs to something else; an empty context is
  // better than recording its settings under this game.
  if (file.find(row->family) == std::string::npos) return Json::object();
  if (has_worker(first)) return first;
  // The configuration's twin files (".txt0", ".txt1") may carry the setting the analysed one lacks.
  std::vector<std::string> copies;
  if (const Json& p = member(first, "path"); p.is_string()) copies = game_config_copies(p.get<std::string>());
  for (std::size_t i = 1; i < copies.size(); ++i) {
    Json other = base;
    other["game_config_file"] = copies[i];
    Json r = analyse(other);
    if (has_worker(r)) return r;
  }
  // No twin had the worker setting either, so the first analysis stands and its other settings are
  // still recorded.
  return first;
}

// Tells whether the game changes this key by itself, so that it must stay out of the signature.
// Case is folded and a numeric suffix removed first: "DetectedFrequencyGHz@0" matches, while
// "LastPlayed@" and "LastPlayed@x" do not, since digits must follow the "@".
bool ignored_config_key(std::string_view key) {
  std::u32string k = norvane::utf8_to_u32(key);
  for (char32_t& c : k) c = fold(c);
  std::u32string_view body(k);
  // An "@" and decimal digits may close the name; "@" is no word character, so the first one splits.
  if (const auto at = body.find(U'@'); at != std::u32string_view::npos) {
    const std::u32string_view digits = body.substr(at + 1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char32_t c) { return norvane::uni_decimal_value(c) >= 0; }))
      return false;
    body = body.substr(0, at);
  }
  static const std::u32string_view kExact[] = {U"detectedfrequencyghz", U"detectedmemoryamountmb", U"windowx", U"windowy",
                                               U"lastsaveddrivetype", U"essdi", U"displaydriverversionrecommended",
                                               U"recommendedset"};
  for (const auto e : kExact)
    if (body == e) return true;
  // The prefix and substring tests apply only to names made wholly of word characters, so
  // "Detected.Gpu" is kept as a real setting.
  if (!all_word(body)) return false;
  if (body.starts_with(U"detected") || body.starts_with(U"viewed")) return true;
  static const std::u32string_view kInside[] = {U"timestamp", U"utctime", U"lastplayed", U"lastseen", U"lastlogin",
                                                U"playtime", U"sessioncount", U"launchcount"};
  // These words count anywhere in the name, not just at its start: "MatchLastPlayedId" is ignored
  // too.
  for (const auto w : kInside)
    if (body.find(w) != std::u32string_view::npos) return true;
  return false;
}

// ---- Maps ----

const std::vector<MapEntry>& all_map_entries() {
  // Built once, on first use. An id that occurs again replaces the earlier entry in its old
  // position, so the later title wins and ids stay unique.
  static const std::vector<MapEntry> entries = [] {
    std::vector<MapEntry> out;
    const auto add = [&](MapEntry e) {
      auto it = std::find_if(out.begin(), out.end(), [&](const MapEntry& x) { return x.id == e.id; });
      if (it != out.end()) *it = e;
      else out.push_back(e);
    };
    // The two served titles' lists, from the game catalogue.
    static const std::optional<GameTitle> titles[] = {game_map_table("cod25-cod.exe"), game_map_table("cod26-cod.exe")};
    for (const auto& t : titles)
      if (t)
        for (const GameMap& m : t->maps) add({m.id, m.name, m.size});
    // Catch-all maps, one for each size. finalize_match writes these ids when it can't tie a
    // recognised name to a map, so they must match the ones used there.
    add({"otro_grande", "Otro mapa grande", "grande"});
    add({"otro_chico", "Otro mapa chico (Resurgence)", "chico"});
    return out;
  }();
  return entries;
}

// ---- Finalisation ----

namespace {

// Printed with the given decimals and read back; null when not finite.
Json rounded(double v, int decimals) {
  // JSON has no NaN or infinity, so such results are stored as null.
  if (!std::isfinite(v)) return nullptr;
  double back = 0;
  if (!norvane::parse_f64(norvane::format_fixed(v, decimals), back)) return nullptr;
  return back;
}
Json rounded(std::optional<double> v, int decimals) { return v ? rounded(*v, decimals) : Json(nullptr); }
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
// Megabytes with one decimal, halves away from zero.
Json megabytes(double bytes) { return finite_or_null(norvane::round_half_away(bytes / 1048576.0 * 10.0) / 10.0); }

// Seconds cut from the beginning and the end. These defaults hold whenever trim_of finds no reason
// to cut more or too little would remain.
struct Trim {
  std::size_t start = 10, end = 5;
};

// Widens the cut over loading or leaving phases near the ends. A second is abnormal when its
// longest frame reaches 4 medians (25 ms at least) or it has under 40 % of the usual frames: a
// median of 8 ms gives 32 ms and 50 frames. Inactive seconds do not count as abnormal.
Trim trim_of(const std::vector<MatchSecond>& secs, std::optional<double> median) {
  const std::size_t n = secs.size();
  Trim t;
  if (!median || *median == 0 || n < 120) return t;
  const double t_ft = std::max(4.0 * *median, 25.0);
  const double t_frames = 0.4 * 1000.0 / *median;
  const auto abnormal = [&](const MatchSecond& s) {
    return s.active && (s.longest >= t_ft || static_cast<double>(s.frames) < t_frames);
  };
  // The last abnormal second among the first 60 decides: one at index 3 leaves the cut at 10, one
  // at 41 makes it 42.
  for (std::size_t i = 0; i < 60; ++i)
    if (abnormal(secs[i])) t.start = std::max<std::size_t>(10, i + 1);
  for (std::size_t i = n - 60; i < n; ++i)
    if (abnormal(secs[i])) {
      // The first abnormal second found here gives the longest cut, hence the break: index 570 of
      // 600 cuts the last 30.
      t.end = std::max<std::size_t>(5, n - i);
      break;
    }
  // At least 120 seconds must remain. With 200 seconds, cuts of 50 and 40 would leave 110, so the
  // defaults are used instead.
  if (n < t.start + t.end + 120) return Trim{};
  return t;
}

// Takes a trimmed second out of the match totals. Working by subtraction is necessary because the
// middle seconds no longer have their own buckets to add up.
void subtract_second(FrameBuckets& hist, std::uint64_t& frames, double& sum, const MatchSecond& s) {
  if (!s.hist_present) return;
  for (const auto& [b, c] : s.hist) {
    auto it = hist.find(b);
    if (it == hist.end()) continue;
    // The counts are unsigned, so a bucket that would reach zero or less is erased instead of
    // wrapping round.
    if (it->second <= c) hist.erase(it);
    else it->second -= c;
  }
  frames = frames > s.hist_frames ? frames - s.hist_frames : 0;
  sum = std::max(0.0, sum - s.hist_sum);
}

// The unsigned case comes first and is capped, so a huge count can't turn negative. Null,
// fractional and negative values mean "no figure", which differs from 0.
std::optional<long long> download_bytes(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<long long>(std::min<std::uint64_t>(v.get<std::uint64_t>(), std::numeric_limits<long long>::max()));
  if (v.is_number_integer() && v.get<long long>() >= 0) return v.get<long long>();
  return std::nullopt;
}

// Adds the download fields and judges whether hitches go with heavy downloads. When no second has
// a figure, the record gets none of these fields.
void add_download_block(Json& rec, const std::vector<MatchSecond>& analysed, long long hitch) {
  bool any = false;
  double total = 0, largest = 0;
  long long heavy = 0, hitch_dl = 0;
  bool prev_heavy = false;
  for (const MatchSecond& s : analysed) {
    const auto dl = download_bytes(member(s.vals, "dl"));
    const bool is_heavy = dl && *dl >= 1500000;
    if (dl) {
      any = true;
      total += static_cast<double>(*dl);
      largest = std::max(largest, static_cast<double>(*dl));
    }
    if (is_heavy) ++heavy;
    // A heavy second also answers for the hitches of the next one: if only the first of three is
    // heavy and they have 2, 3 and 4 hitches, 5 are counted.
    if (is_heavy || prev_heavy) hitch_dl += static_cast<long long>(s.hitches);
    prev_heavy = is_heavy;
  }
  if (!any) return;
  rec["dl_mb"] = megabytes(total);
  rec["dl_peak"] = megabytes(largest);
  rec["dl_heavy_s"] = heavy;
  rec["hitch_dl"] = hitch_dl;
  Json tex = nullptr;
  // No verdict without a heavy second or with 2 hitches or fewer. "no" when over a third of the
  // time was heavy, where coincidence shows little, or when under half of the hitches fall there.
  // 40 heavy seconds of 600 with 6 of 10 hitches give "si"; 250 heavy seconds give "no".
  if (heavy > 0 && hitch > 2)
    tex = (3 * heavy > static_cast<long long>(analysed.size()) || 2 * hitch_dl < hitch) ? "no" : "si";
  rec["dl_tex"] = tex;
}

// Drops the settings that no stored match refers to. It has to run after old matches are removed,
// or their settings would survive.
void prune_configs(Json& store) {
  std::vector<std::string> sigs, fsigs;
  for (const Json& r : store["matches"]) {
    // A match without a signature yields the bare text null, which can't equal a quoted key, so it
    // keeps no entry alive.
    sigs.push_back(py_json_dumps(member(r, "sig"), ", ", ": "));
    fsigs.push_back(py_json_dumps(member(r, "fsig"), ", ", ": "));
  }
  // Both key sets are compared as JSON texts: a raw key would never equal a quoted text.
  for (const auto& [name, texts] : {std::pair{"configs", &sigs}, std::pair{"fconfigs", &fsigs}}) {
    Json& m = store[name];
    if (!m.is_object()) continue;
    Json kept = Json::object();
    for (auto it = m.begin(); it != m.end(); ++it)
      if (json_text_set_contains(*texts, it.key())) kept[it.key()] = std::move(it.value());
    m = std::move(kept);
  }
}

}  // namespace

// Walks the buckets in ascending order until the running count reaches the wanted share, then
// returns the middle of that bucket in milliseconds. With 1000 frames, 99 % is reached at the
// 990th; if that lies in bucket 200 the result is 10.025.
std::optional<double> histogram_percentile(const FrameBuckets& hist, std::uint64_t frames, double percent) {
  if (frames == 0) return std::nullopt;
  const double target = static_cast<double>(frames) * percent / 100.0;
  std::uint64_t run = 0;
  for (const auto& [b, c] : hist) {
    run += c;
    if (static_cast<double>(run) >= target) return (static_cast<double>(b) + 0.5) / 20.0;
  }
  return std::nullopt;
}

// Returns the sample itself, so an integer stays an integer, and null when there are no samples.
// Only numbers are compared; a first value that is not a number stays the result.
Json max_sample_value(const std::vector<MatchSecond>& seconds, std::string_view key) {
  Json best;
  bool have = false;
  for (const Json& v : sample_values(seconds, key)) {
    if (!have) {
      best = v;
      have = true;
    } else if (v.is_number() && best.is_number() && v.get<double>() > best.get<double>()) {
      best = v;
    }
  }
  return best;
}

bool json_text_set_contains(const std::vector<std::string>& texts, const std::string& key) {
  const std::string quoted = py_json_dumps(Json(key), ", ", ": ");
  return std::find(texts.begin(), texts.end(), quoted) != texts.end();
}

// Closes the running match and, if it is long enough, stores its record. The caller holds the
// state's lock; hist_lock is taken here.
void finalize_match(MatchesState& state, double end_time) {
  // Match, histogram and candidate are taken out before any test, so a discarded match leaves the
  // state idle as well. Even the same server then has to wait its 45 seconds again.
  std::optional<RunningMatch> taken = std::exchange(state.running, std::nullopt);
  MatchFrameHistogram hist;
  {
    std::lock_guard g(state.hist_lock);
    hist = std::exchange(state.hist, MatchFrameHistogram{});
  }
  state.candidate.reset();
  if (!taken) return;
  const RunningMatch& m = *taken;
  FrameBuckets corrected = hist.active ? std::move(hist.match) : FrameBuckets{};
  std::uint64_t frames = hist.active ? hist.match_frames : 0;
  double sum = hist.active ? hist.match_sum : 0.0;

  const std::vector<MatchSecond>& secs = m.seconds;
  const std::size_t n = secs.size();
  // The minimum of 60 entries also keeps the trimming in range: the default cuts take 15, and
  // trim_of returns longer ones only if 120 seconds remain between them.
  if (end_time - m.start < 180.0 || frames < 600 || n < 60) {
    ++state.discarded;
    return;
  }
  // The median comes from the whole match, because the trim that it helps to choose is not known
  // yet. The percentiles below are taken after the subtraction.
  const Trim trim = trim_of(secs, histogram_percentile(corrected, frames, 50));
  for (std::size_t i = 0; i < trim.start; ++i) subtract_second(corrected, frames, sum, secs[i]);
  for (std::size_t i = n - trim.end; i < n; ++i) subtract_second(corrected, frames, sum, secs[i]);
  const std::vector<MatchSecond> analysed(secs.begin() + static_cast<std::ptrdiff_t>(trim.start),
                                          secs.end() - static_cast<std::ptrdiff_t>(trim.end));
  std::vector<MatchSecond> active;
  for (const MatchSecond& s : analysed)
    if (s.active) active.push_back(s);

  const std::optional<double> p99 = histogram_percentile(corrected, frames, 99);
  const std::optional<double> p999 = histogram_percentile(corrected, frames, 99.9);
  // Frames over the sum of their own durations, not over clock time: 60000 frames lasting 500000
  // ms give 120.
  const std::optional<double> fps_avg = sum != 0 ? std::optional(static_cast<double>(frames) / (sum / 1000.0)) : std::nullopt;
  // The low is the rate that matches the 99th percentile frame time: 12.525 ms gives 79.8 after
  // rounding.
  const std::optional<double> low1 = p99 && *p99 != 0 ? std::optional(1000.0 / *p99) : std::nullopt;
  const std::optional<double> low01 = p999 && *p999 != 0 ? std::optional(1000.0 / *p999) : std::nullopt;
  const long long an_s = std::max<long long>(static_cast<long long>(analysed.size()), 1);
  const double minutes = static_cast<double>(an_s) / 60.0;
  long long stut = 0, hitch = 0;
  // Stutters and hitches are summed over all analysed seconds, as `minutes` is, whereas the
  // averages and limits use the active ones only.
  for (const MatchSecond& s : analysed) {
    stut += static_cast<long long>(s.stutters);
    hitch += static_cast<long long>(s.hitches);
  }
  std::map<std::string, long long> who;
  long long who_total = 0;
  for (const MatchSecond& s : active) {
    const Json& w = member(s.vals, "who");
    if (!norvane::json_truthy(w)) continue;
    ++who[key_text(w)];
    ++who_total;
  }
  // With no bottleneck known, dividing by 1 gives limits of 0 instead of an undefined result.
  const double lim_total = who_total > 0 ? static_cast<double>(who_total) : 1.0;
  const auto mean = [&](std::string_view key, int decimals) {
    const std::vector<Json> v = sample_values(active, key);
    return rounded(mean_of_numbers(v), decimals);
  };

  Json rec = Json::object();
  rec["id"] = norvane::saturate_i64(std::trunc(m.start));
  rec["start"] = finite_or_null(m.start);
  rec["when"] = norvane::format_local_time(m.start, "%Y-%m-%d %H:%M");
  rec["dur_s"] = norvane::saturate_i64(std::trunc(end_time - m.start));
  rec["an_s"] = an_s;
  rec["trim"] = Json::array({trim.start, trim.end});
  rec["game"] = m.game;
  rec["gid"] = m.gid;
  rec["exe"] = m.exe;
  rec["city"] = m.city;
  rec["map"] = nullptr;
  rec["fps_avg"] = rounded(fps_avg, 1);
  rec["low1"] = rounded(low1, 1);
  // GCC 12 false positive: rounded() reads the value only when present.
  NORVANE_GCC_WARNING_OFF("-Wmaybe-uninitialized")
  rec["low01"] = rounded(low01, 1);
  NORVANE_GCC_WARNING_ON
  rec["p99"] = rounded(p99, 2);
  // The 1 % low as a percentage of the average: 80 against 120 gives 66.7. Null when either is
  // missing.
  rec["stab"] = low1 && fps_avg && *fps_avg != 0 ? rounded(100.0 * *low1 / *fps_avg, 1) : Json(nullptr);
  rec["stut"] = stut;
  rec["stut_min"] = rounded(static_cast<double>(stut) / minutes, 2);
  rec["hitch"] = hitch;
  rec["hitch_min"] = rounded(static_cast<double>(hitch) / minutes, 2);
  rec["cpu_avg"] = mean("cpu", 1);
  Json cpu_max = max_sample_value(active, "cpu");
  if (cpu_max.is_number_float()) cpu_max = rounded(cpu_max.get<double>(), 1);
  else if (!cpu_max.is_number()) cpu_max = nullptr;
  rec["cpu_max"] = std::move(cpu_max);
  rec["sat_avg"] = mean("sat", 1);
  rec["threads"] = m.threads;
  rec["gpu_avg"] = mean("gpu", 1);
  const auto count = [&](const char* k) { return who.contains(k) ? static_cast<double>(who[k]) : 0.0; };
  // A mixed second counts half for the processor and not at all for the graphics card, so the two
  // need not add up to 100: 60 cpu, 20 mixed and 20 gpu give 70 and 20.
  rec["cpu_lim"] = rounded((count("cpu") + 0.5 * count("mixed")) * 100.0 / lim_total, 0);
  rec["gpu_lim"] = rounded(count("gpu") * 100.0 / lim_total, 0);
  rec["ping"] = mean("ping", 1);
  rec["jitter"] = mean("jit", 1);
  rec["loss"] = mean("loss", 2);
  rec["e2e"] = mean("e2e", 1);
  rec["cpu_t"] = max_sample_value(active, "cpu_t");
  rec["gpu_t"] = max_sample_value(active, "gpu_t");
  rec["rwc"] = m.rwc;
  rec["sig"] = m.sig;
  rec["fsig"] = m.fsig;
  rec["cfg_file"] = m.cfg_file;
  // An unknown share counts as no frame generation.
  rec["framegen"] = m.framegen_share && *m.framegen_share > 0.2;
  add_download_block(rec, analysed, hitch);

  if (const auto name = state.host->current_ocr_map(m.start - 90.0)) {
    std::string map = "otro_grande";
    for (const MapRecognitionRow& row : map_recognition_rows()) {
      if (row.display_name != *name) continue;
      // A row without a map id falls back to the catch-all of its size, and a name that matches no
      // row keeps "otro_grande".
      map = !row.map_id.empty() ? std::string(row.map_id) : row.size == "chico" ? "otro_chico" : "otro_grande";
      break;
    }
    rec["map"] = map;
    rec["map_ocr"] = *name;
    rec["map_auto"] = true;
  }

  Json& matches = state.store["matches"];
  // New matches go to the front, so cutting after 300 removes the oldest. Pruning follows the cut,
  // and the save comes last to write the result of both.
  matches.insert(matches.begin(), std::move(rec));
  if (matches.size() > 300) matches.erase(matches.begin() + 300, matches.end());
  prune_configs(state.store);
  // A failed save is logged; the match stays in memory for the next save.
  (void)save_matches_store(state.store_path, state.store);
}

void matches_reset_for_tests() {}

}  // namespace tervalune
