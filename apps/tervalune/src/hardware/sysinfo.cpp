/*
 * Answers requests for the machine's inventory and builds its disk, monitor, network and game
 * folder parts. api_sysinfo uses the inventory in memory, else takes in the file of an earlier run
 * and renews it on a background thread, else collects on the spot. New and reloaded inventories go
 * through store_pc_inventory, which fills the cache and the engine's summary. decorated then adds
 * facts that change between collections, such as panel choices and the running disk test, to a
 * copy made for the answer. The shared InventoryState has separate locks for the cache, the change
 * list and the disk test.
 */
#include "hardware/sysinfo.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "base/engine.h"
#include "base/games.h"
#include "devices/devices.h"
#include "devices/panel.h"
#include "frames/recorder.h"
#include "hardware/invcollect.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/filever.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numbers.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"
#include "norvane-sys/display.h"

namespace tervalune {

using norvane::parse_number_text;

namespace {

constexpr const char* kBenchFile = "prueba_discos.json";

Json member(const Json& obj, std::string_view key) { return inventory_member(obj, key); }
std::vector<Json> as_list(const Json& value) { return inventory_list(value); }

std::string upper_text(const Json& value) {
  return value.is_string() ? norvane::uni_upper_text(value.get_ref<const std::string&>()) : std::string();
}

// Scales by ten, rounds and scales back: 731.43 becomes 731.4.
double one_decimal_away(double v) { return norvane::round_half_away(v * 10) / 10; }

std::mutex& bench_save_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

// Returns a copy, so the result stays valid after obj is gone. A missing key and a value that is
// not an object both give null, which lets lookups be nested without a test at each level.
Json inventory_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// PowerShell can write a list of one item as the bare item, so a single value is treated as a list
// of one and null as an empty list.
std::vector<Json> inventory_list(const Json& value) {
  if (value.is_array()) return {value.begin(), value.end()};
  if (value.is_null()) return {};
  return {value};
}

// ---------------------------------------------------------------------------------------------
// Disk test results

Json disk_bench_store() {
  // A missing or unreadable file and one that does not hold an object all give an empty store, so
  // callers can look up and assign members directly.
  std::optional<Json> doc = norvane::read_json_file(norvane::data_dir() / kBenchFile);
  return doc && doc->is_object() ? std::move(*doc) : Json::object();
}

// Each duration divides and must be greater than zero. With 0.5 s for writing, 512 MiB give 1024;
// 20000 random reads in 2 s give 10000 operations per second and 20000 * 4096 / 2 / 1048576 =
// 39.06, stored as 39.1.
Json disk_bench_result(double write_secs, double read_secs, double random_reads, double random_secs, double end_unix) {
  constexpr double kSequentialMib = 512, kRandomBytes = 4096, kMib = 1048576;
  return Json{{"seq_write", one_decimal_away(kSequentialMib / write_secs)},
              {"seq_read", one_decimal_away(kSequentialMib / read_secs)},
              {"iops", one_decimal_away(random_reads / random_secs)},
              {"rand4k", one_decimal_away(random_reads * kRandomBytes / random_secs / kMib)},
              {"date", norvane::format_local_time(end_unix, "%Y-%m-%d %H:%M")}};
}

void store_disk_bench(const std::string& letter, const Json& bench) {
  // Load, change and write under one lock: two tests finishing together both stay in the file.
  const std::lock_guard lock(bench_save_lock());
  Json store = disk_bench_store();
  // A new test replaces the letter's earlier result; the results of other letters stay.
  store[letter] = bench;
  const auto path = norvane::data_dir() / kBenchFile;
  // The results file is the one state file kept readable by hand: indented, one member per line.
  (void)norvane::save_text_atomic(path, norvane::dump_indented(store, 2), norvane::temp_path_for(path));
}

std::pair<Json, std::string> disk_class_text(const Json& disk, const Json& bench) {
  const std::string bus = upper_text(member(disk, "bus"));
  const std::string media = upper_text(member(disk, "media"));
  const Json seq_read = member(bench, "seq_read");
  // A measured speed outranks what the disk says about itself. A missing or zero measurement falls
  // through to the bus and media type.
  const double read = seq_read.is_number() ? seq_read.get<double>() : 0;
  if (read != 0) {
    // The limits are tested from the top, so the first one reached decides: 3500 gives 9.3. The
    // label follows the speed too, so an NVMe disk measured at 500 is described as a SATA one.
    if (read >= 5000) return {10.0, "NVMe muy rápido"};
    if (read >= 3000) return {9.3, "NVMe rápido"};
    if (read >= 1500) return {8.5, "NVMe rápido"};
    if (read >= 450) return {7.0, "SSD SATA"};
    return {3.0, "Lento: texturas tardías y tirones al cargar"};
  }
  // The bus is asked before the media type because an NVMe disk can also report SSD as its media
  // and would then get the lower score.
  if (bus == "NVME") return {9.0, "NVMe"};
  if (media == "SSD") return {7.0, "SSD SATA"};
  if (media == "HDD") return {3.0, "Disco mecánico: tirones y texturas tardías en KQ"};
  return {nullptr, ""};
}

// ---------------------------------------------------------------------------------------------
// Disks

Json list_volumes(const std::vector<std::string>& letters, const std::vector<Json>& volumes) {
  // The result follows the order of the letters, not of the volumes, and a letter without a volume
  // is left out.
  Json out = Json::array();
  for (const std::string& letter : letters) {
    // The last entry of a letter wins: the script lists a remounted volume again after the first.
    const auto it = std::find_if(volumes.rbegin(), volumes.rend(), [&](const Json& v) {
      const Json l = member(v, "L");
      return l.is_string() && l.get_ref<const std::string&>() == letter;
    });
    if (it == volumes.rend()) continue;
    out.push_back(Json{{"letter", letter},
                       {"Size", member(*it, "Size")},
                       {"Free", member(*it, "Free")},
                       {"Label", member(*it, "Label")},
                       {"FS", member(*it, "FS")}});
  }
  return out;
}

namespace {

// The name Windows gives the disk, else the model it reports; empty when it reports neither (the
// page then names the disk by its place in the list).
std::string disk_name(const Json& raw) {
  for (const char* key : {"Name", "Model"}) {
    // Binding the returned copy to a reference keeps it alive for the rest of this pass; trimmed
    // is only a view into it, so the name is copied before returning.
    const Json& text = member(raw, key);
    if (!text.is_string()) continue;
    const std::string_view trimmed = norvane::uni_trim_space(text.get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

}  // namespace

Json build_inventory_disks(const Json& disks, const Json& volumes, const Json& bench_results) {
  std::vector<Json> vols;
  for (const Json& v : as_list(volumes)) {
    // Volumes without a drive letter cannot be matched to a disk and are dropped once, before the
    // loop over the disks.
    if (norvane::json_truthy(member(v, "L"))) vols.push_back(v);
  }
  Json out = Json::array();
  for (const Json& raw : as_list(disks)) {
    if (!raw.is_object()) continue;
    std::vector<std::string> letters;
    for (const Json& l : as_list(member(raw, "Letters"))) {
      if (l.is_string() && !l.get_ref<const std::string&>().empty()) letters.push_back(l.get<std::string>());
    }
    // The store is keyed by drive letter, while a disk may carry several. The first letter with a
    // non-empty result speaks for the whole disk, and an empty one does not end the search.
    Json bench = nullptr;
    if (bench_results.is_object()) {
      for (const std::string& l : letters) {
        const Json result = member(bench_results, l);
        if (norvane::json_truthy(result)) {
          bench = result;
          break;
        }
      }
    }
    Json disk = Json{{"id", member(raw, "Id")},
                     {"name", disk_name(raw)},
                     {"media", member(raw, "Media")},
                     {"bus", member(raw, "Bus")},
                     {"size", member(raw, "Size")},
                     {"health", member(raw, "Health")},
                     {"fw", member(raw, "Fw")},
                     {"temp", member(raw, "Temp")},
                     {"wear", member(raw, "Wear")},
                     {"hours", member(raw, "Hours")},
                     {"bench", bench},
                     {"vols", list_volumes(letters, vols)}};
    auto [score, note] = disk_class_text(disk, bench);
    disk["score"] = std::move(score);
    disk["note"] = std::move(note);
    out.push_back(std::move(disk));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Monitors

namespace {

// One step of the refresh rate scale: it applies from from_hz upwards until a higher step takes
// over.
struct MonitorGrade {
  double from_hz;
  double score;
  const char* note;
};
constexpr MonitorGrade kMonitorGrades[] = {
    {240, 10.0, "Alta frecuencia: ideal para competitivo"},
    {165, 9.0, "Alta frecuencia: ideal para competitivo"},
    {144, 8.0, "Alta frecuencia: ideal para competitivo"},
    {120, 6.5, "Bien"},
    {-HUGE_VAL, 4.0, "60 Hz: un monitor de 144 Hz o más se nota muchísimo en un shooter"},
};

}  // namespace

Json build_inventory_monitors() { return build_inventory_monitors(norvane::display_modes(), devices_info()); }

Json build_inventory_monitors(const Json& display_modes, const Json& devices) {
  // Joins the display modes with the device list by device name. A later item with the same name
  // replaces the earlier one, and items without a text name share the empty key.
  std::map<std::string, Json> by_device;
  for (const Json& item : as_list(member(devices, "items"))) {
    const Json device = member(item, "device");
    by_device[device.is_string() ? device.get<std::string>() : std::string()] = item;
  }
  Json out = Json::array();
  for (const Json& mode : as_list(display_modes)) {
    const Json mode_name = member(mode, "name");
    const std::string display = mode_name.is_string() ? mode_name.get<std::string>() : std::string();
    const auto found = by_device.find(display);
    const Json item = found == by_device.end() ? Json::object() : found->second;
    Json name = member(item, "name");
    // The device list has the first say on the name, then the adapter, and last the display's
    // system name.
    if (!norvane::json_truthy(name)) name = member(mode, "adapter");
    if (!norvane::json_truthy(name)) name = mode_name;
    const Json max_hz = member(mode, "max_hz");
    Json score = nullptr;
    std::string note;
    // The grade goes by the highest rate the display offers, not by the one in use. A missing or
    // zero rate leaves the score null and the note empty.
    if (max_hz.is_number() && max_hz.get<double>() != 0) {
      const double hz = max_hz.get<double>();
      for (const MonitorGrade& g : kMonitorGrades) {
        if (hz >= g.from_hz) {
          score = g.score, note = g.note;
          break;
        }
      }
    }
    out.push_back(Json{{"name", std::move(name)},
                       {"device", display},
                       {"primary", member(mode, "primary")},
                       {"res", norvane::dump_compact(member(mode, "width")) + "×" +
                                   norvane::dump_compact(member(mode, "height"))},
                       {"hz", member(mode, "hz")},
                       {"max_hz", max_hz},
                       {"vrr", member(item, "vrr")},
                       {"vrr_range", member(item, "vrr_range")},
                       {"hdr", member(item, "hdr")},
                       {"score", std::move(score)},
                       {"note", std::move(note)}});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Network adapters

namespace {

// Runs of white space give no empty parts, which link_mbps relies on when it reads the first
// character of the second part.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = norvane::next_utf8_char(text, i);
    if (norvane::uni_is_white_space(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      // Copies the bytes from where the character began, so characters of several bytes stay
      // whole.
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// The link rate in Mbps of a speed text such as "2.5 Gbps", nothing without a number and a unit.
std::optional<double> link_mbps(const Json& speed) {
  const std::string lower = speed.is_string() ? norvane::uni_lower_text(speed.get_ref<const std::string&>()) : "";
  const std::vector<std::string> parts = split_white_space(lower);
  if (parts.size() < 2) return std::nullopt;
  const std::optional<double> v = parse_number_text(parts[0]);
  if (!v) return std::nullopt;
  const char unit = parts[1][0];
  // Only the first letter of the unit counts: "2.5 gbps" gives 2500 and "100 mbps" gives 100. Any
  // other unit is taken as thousandths of a megabit.
  return *v * (unit == 'g' ? 1000 : unit == 'm' ? 1 : 0.001);
}

bool is_wireless(const Json& adapter) {
  const Json ndis = member(adapter, "Ndis");
  // The medium reported by the driver is checked first; the words in the description are the
  // fallback when it does not name 802.11.
  if (ndis.is_string() && ndis.get_ref<const std::string&>().find("802.11") != std::string::npos) return true;
  const Json desc = member(adapter, "Desc");
  const std::string lower = desc.is_string() ? norvane::uni_lower_text(desc.get_ref<const std::string&>()) : "";
  return lower.find("wireless") != std::string::npos || lower.find("wi-fi") != std::string::npos;
}

}  // namespace

Json build_inventory_net(const Json& adapters) {
  Json out = Json::array();
  for (const Json& raw : as_list(adapters)) {
    if (!raw.is_object()) continue;
    Json score = nullptr;
    std::string note;
    // Wireless is tested before the speed, so a Wi-Fi link of 2.4 Gbps still scores 5.0. A wired
    // adapter whose speed cannot be read keeps a null score.
    if (is_wireless(raw)) {
      score = 5.0, note = "Wi-Fi: para jugar es mejor cable (menos jitter y pérdida)";
    } else if (const std::optional<double> mbps = link_mbps(member(raw, "Speed"))) {
      if (*mbps >= 1000) {
        score = 10.0, note = "Ethernet";
      } else {
        score = 6.0, note = "Negoció a 100 Mbps: revisa el cable (Cat5e o mejor)";
      }
    }
    out.push_back(Json{{"name", member(raw, "Name")},
                       {"desc", member(raw, "Desc")},
                       {"speed", member(raw, "Speed")},
                       {"ndis", member(raw, "Ndis")},
                       {"score", std::move(score)},
                       {"note", std::move(note)}});
  }
  return out;
}

}  // namespace tervalune

namespace tervalune {

// ---------------------------------------------------------------------------------------------
// Game folders

namespace {

constexpr int kExeSearchDepth = 3;
// Limits the number of files counted for a folder's size, not the bytes.
constexpr unsigned long long kMaxFilesPerFolder = 400000;

struct GameFolder {
  std::string path, name, launcher;
};

bool is_folder(const std::string& path) {
  const std::optional<norvane::EntryInfo> info = norvane::target_info(path);
  return info && info->kind == norvane::EntryKind::Folder;
}

// Drops folders that do not exist and repeated paths. The first entry stays, so the order of the
// calls decides which name and launcher a folder gets. The comparison ignores case for ASCII
// letters only.
void add_folder(std::vector<GameFolder>& folders, GameFolder folder) {
  if (!is_folder(folder.path)) return;
  for (const GameFolder& f : folders) {
    if (norvane::iequals_ascii(f.path, folder.path)) return;
  }
  folders.push_back(std::move(folder));
}

// Listing order depends on the file system, so sorting by name makes the result repeatable. A
// folder that cannot be listed gives an empty list and the search goes on.
std::vector<norvane::WalkEntry> sorted_listing(const std::string& folder) {
  std::optional<std::vector<norvane::WalkEntry>> entries = norvane::folder_walker().list(folder);
  if (!entries) return {};
  std::sort(entries->begin(), entries->end(),
            [](const norvane::WalkEntry& a, const norvane::WalkEntry& b) { return a.name < b.name; });
  return std::move(*entries);
}

using Catalogue = std::vector<std::pair<std::string, std::string>>;  // (lower-case exe, title)

Json game_exe(const std::string& name, const std::string& title, const std::string& path) {
  const std::optional<norvane::FileVersion> version = norvane::file_version(path);
  const std::optional<norvane::EntryInfo> info = norvane::entry_info(path);
  // The ticks are ten millionths of a second, hence the division by 1e7. Negative times are raised
  // to 0, and a file whose entry cannot be read is also dated from 0.
  const double mtime = info ? std::max(0.0, static_cast<double>(info->mtime_ticks) / 1e7) : 0;
  return Json{{"exe", name},
              {"title", title},
              {"path", path},
              {"version", version ? Json(norvane::file_version_text(*version)) : Json(nullptr)},
              {"mtime", norvane::format_local_time(mtime, "%Y-%m-%d")}};
}

// The served games' executables in the folder and three levels below it: files of a folder in
// name order, then its subfolders from the greatest name down; links are listed, never entered.
Json find_game_exes(const std::string& root, const Catalogue& catalogue) {
  Json exes = Json::array();
  std::vector<std::pair<std::string, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    // Subfolders are pushed without a depth test, so those at depth 4 are dropped here, before
    // they are listed.
    if (depth > kExeSearchDepth) continue;
    for (const norvane::WalkEntry& entry : sorted_listing(folder)) {
      const std::string path = norvane::walk_child_path(folder, entry.name);
      if (entry.folder) {
        stack.emplace_back(path, depth + 1);
        continue;
      }
      const std::string lower = norvane::uni_lower_text(entry.name);
      const auto known = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& c) { return c.first == lower; });
      // The games list is asked before the general name test, so a title given there wins over the
      // fixed "Call of Duty".
      if (known != catalogue.end()) {
        exes.push_back(game_exe(entry.name, known->second, path));
      } else if (is_cod_exe_name(lower)) {
        exes.push_back(game_exe(entry.name, "Call of Duty", path));
      }
    }
  }
  return exes;
}

}  // namespace

// Uses its own stack, so deep trees do not use up the call stack. A folder that cannot be listed
// adds nothing.
unsigned long long folder_size_capped(const std::string& folder, unsigned long long max_files) {
  unsigned long long total = 0, files = 0;
  std::vector<std::string> stack{folder};
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    const std::optional<std::vector<norvane::WalkEntry>> entries = norvane::folder_walker().list(current);
    if (!entries) continue;
    for (const norvane::WalkEntry& entry : *entries) {
      if (entry.folder) {
        stack.push_back(norvane::walk_child_path(current, entry.name));
        continue;
      }
      // The file that passes the limit is not added, and the sum so far is returned. With a limit
      // of 2 and sizes 10, 20 and 30 in that order the result is 30, so for very large folders the
      // size is a lower bound.
      if (++files > max_files) return total;
      total += entry.size;
    }
  }
  return total;
}

// The drive letter of "D:\Games": the one character before a ":" that is the path's second.
std::string game_drive(const std::string& path) {
  std::size_t after_first = 0;
  if (path.empty()) return {};
  norvane::next_utf8_char(path, after_first);
  // The position is counted in bytes, so a first character of two bytes needs the colon at 2. A
  // network path without a colon gives no match and an empty drive.
  return path.find(':') == after_first ? path.substr(0, after_first) : std::string();
}

Json find_games_and_launchers(const Json& config) {
  const Json installed =
      call_cell_or("InventoryNeighbours.installed_programs", inventory_neighbours().installed_programs, Json::object());
  // With the empty fallback object the "cod" member is null, and the search then covers just the
  // folder named in the configuration.
  return find_games_in(member(installed, "cod"), config);
}

Json find_games_in(const Json& installed, const Json& config) {
  std::vector<GameFolder> folders;
  for (const Json& program : as_list(installed)) {
    const Json path = member(program, "path");
    if (!path.is_string() || path.get_ref<const std::string&>().empty()) continue;
    const Json name = member(program, "name");
    // Steam needs a true value in the "steam" member; a missing or different value counts as
    // Battle.net.
    add_folder(folders, {path.get<std::string>(), name.is_string() ? name.get<std::string>() : std::string(),
                         member(program, "steam") == true ? "Steam" : "Battle.net"});
  }
  // Added last on purpose: when the configured folder is also an installed program, add_folder
  // keeps the earlier entry with its real launcher.
  const Json game_dir = member(config, "game_dir");
  if (game_dir.is_string() && !game_dir.get_ref<const std::string&>().empty())
    add_folder(folders, {game_dir.get<std::string>(), "Call of Duty", "—"});

  Catalogue catalogue;
  for (const Json& game : as_list(games_list(config))) {
    const Json exe = member(game, "exe"), name = member(game, "name");
    // Lower case here must match the lower-cased file names in find_game_exes, which compares the
    // two for equality.
    catalogue.emplace_back(exe.is_string() ? norvane::uni_lower_text(exe.get_ref<const std::string&>()) : "",
                           name.is_string() ? name.get<std::string>() : "");
  }

  Json out = Json::array();
  for (const GameFolder& f : folders) {
    // The folder is walked twice, once for executables down to a fixed depth and once for its size
    // up to the file limit. On a large game this is slow disk work.
    Json exes = find_game_exes(f.path, catalogue);
    out.push_back(Json{{"name", f.name},
                       {"path", f.path},
                       {"launcher", f.launcher},
                       {"drive", game_drive(f.path)},
                       {"exes", std::move(exes)},
                       {"size", folder_size_capped(f.path, kMaxFilesPerFolder)}});
  }
  return out;
}

}  // namespace tervalune

namespace tervalune {

// ---------------------------------------------------------------------------------------------
// Inventory cache

namespace {

constexpr const char* kSavedInventoryFile = "equipo_guardado.json";
constexpr const char* kSavedReviewFile = "analisis_guardado.json";

// Guards the pointer kept in state_cell, not the state behind it, which has its own locks.
std::mutex& state_cell_lock() {
  static std::mutex m;
  return m;
}
// Shared ownership lets a refresh thread keep working on the state it was given even after a reset
// has put a new one here.
std::shared_ptr<InventoryState>& state_cell() {
  static std::shared_ptr<InventoryState> state;
  return state;
}

std::atomic<bool>& warmup_allowed() {
  static std::atomic<bool> allowed{true};
  return allowed;
}

BackendHandle backend_or_null() {
  auto b = backend_state();
  return b ? *b : nullptr;
}

// The panel-type keys with their labels, in the order the page offers them.
Json panel_type_table() {
  Json table = Json::object();
  for (const char* key : {"oled", "ips", "va", "tn", "tv_oled", "tv_lcd"}) table[key] = panel_label(key);
  return table;
}

Json user_panel_choices(const BackendHandle& backend) {
  if (!backend || !backend->engine_shared) return Json::object();
  EngineShared& e = *backend->engine_shared;
  // The choices are copied while the settings are locked, so the lock is already released when the
  // monitors are classified.
  const std::lock_guard lock(e.settings_lock);
  const Json choices = member(e.settings, "panel_types");
  return choices.is_object() ? choices : Json::object();
}

// The review's BIOS status: the review in memory, else the saved review's.
Json bios_check(const BackendHandle& backend) {
  Json check = backend ? member(review_info(*backend), "bios_check") : Json(nullptr);
  if (check.is_object()) return check;
  const std::optional<Json> saved = norvane::read_json_file(norvane::data_dir() / kSavedReviewFile);
  return saved ? member(member(*saved, "info"), "bios_check") : Json(nullptr);
}

// Takes the inventory by value and returns it changed, so the additions reach neither the cache
// nor the saved file and are worked out again for each answer.
Json decorated(Json inv, InventoryState& st) {
  const BackendHandle backend = backend_or_null();
  const Json choices = user_panel_choices(backend);
  if (!inv.contains("monitors")) inv["monitors"] = nullptr;
  if (Json& monitors = inv["monitors"]; monitors.is_array()) {
    for (Json& mon : monitors) {
      if (!mon.is_object()) continue;
      const Json name = member(mon, "name");
      const Json hz = member(mon, "hz");
      // The panel is classified with the rate in use, or with the highest one when that is missing
      // or zero.
      const Json refresh = norvane::json_truthy(hz) ? hz : member(mon, "max_hz");
      // Choices are kept by monitor name, so two monitors of the same name share one choice.
      const Json choice = member(choices, name.is_string() ? name.get_ref<const std::string&>() : std::string());
      mon["panel"] = classify_panel(name, refresh, choice.is_string() ? std::optional(choice.get<std::string>()) : std::nullopt);
    }
    inv["panel_types"] = panel_type_table();
  }
  if (const auto board = inv.find("board"); board != inv.end() && board->is_object()) {
    // The board gets a "check" member only when a review result exists; otherwise the board object
    // stays unchanged.
    if (const Json check = bios_check(backend); check.is_object())
      (*board)["check"] = Json{{"status", member(check, "status")}, {"latest", member(check, "latest")}, {"url", member(check, "url")}};
  }
  {
    const std::lock_guard lock(st.bench_lock);
    inv["bench_running"] = st.bench_running ? Json(*st.bench_running) : Json(nullptr);
  }
  inv["bg"] = st.background.load();
  return inv;
}

}  // namespace

InventoryNeighbours& inventory_neighbours() {
  static InventoryNeighbours n;
  return n;
}

std::shared_ptr<InventoryState> inventory_state() {
  // Creation happens under the lock, so two first callers at the same moment receive the same
  // state.
  const std::lock_guard lock(state_cell_lock());
  if (!state_cell()) state_cell() = std::make_shared<InventoryState>();
  return state_cell();
}

void sysinfo_reset_for_tests() {
  {
    const std::lock_guard lock(state_cell_lock());
    // Puts a new state in place and does not clear the old one, since a thread may still hold it.
    state_cell() = std::make_shared<InventoryState>();
  }
  inventory_neighbours() = {};
  warmup_allowed() = false;
}

void allow_sysinfo_warmup_for_tests(bool allowed) { warmup_allowed() = allowed; }

void start_sysinfo_warmup() {
  // Nobody waits for the detached thread; its result is found later in the cache.
  if (warmup_allowed()) std::thread(sysinfo_warmup_thread).detach();
}

void sysinfo_warmup_thread() { (void)api_sysinfo(false); }

std::optional<Json> cached_inventory() {
  const auto st = inventory_state();
  const std::lock_guard lock(st->cache_lock);
  return st->cache;
}

void store_pc_inventory(const Json& inventory) {
  const auto st = inventory_state();
  {
    // The scope ends the cache lock before the engine is called, so readers of the cache do not
    // wait for the engine's work.
    const std::lock_guard lock(st->cache_lock);
    st->cache = inventory;
  }
  // The engine's summary; storing it also drops the monitors' cached panel information.
  if (const BackendHandle backend = backend_or_null(); backend && backend->engine_shared)
    tervalune::store_pc_inventory(*backend->engine_shared, inventory);
}

Json load_pc_inventory() {
  Json config = Json::object(), gpu_facts = Json::object();
  if (const BackendHandle backend = backend_or_null()) {
    {
      const std::lock_guard lock(backend->config_lock);
      // Copies the configuration so that its lock is released before the collection, which can
      // take many seconds.
      config = backend->app_config;
    }
    gpu_facts = gpu_info_or_empty(*backend);
  }
  Json inventory = collect_pc_inventory(config, gpu_facts, disk_bench_store());
  // The memory copy is set before the file is written. A failed save is ignored: this run has the
  // new data, and the next one starts from whatever the file still holds.
  store_pc_inventory(inventory);
  (void)norvane::save_json_atomic(norvane::data_dir() / kSavedInventoryFile, inventory);
  return inventory;
}

// With refresh the cache and the saved file are passed over and a collection is run. Without it,
// the collection is the last resort. The answer is built from the cache in both cases, except when
// another collection is under way.
Json api_sysinfo(bool refresh) {
  const auto st = inventory_state();
  bool cached = false;
  if (!refresh) {
    cached = cached_inventory().has_value();
    if (!cached && !st->file_loaded.load()) {
      const std::optional<Json> saved = norvane::read_json_file(norvane::data_dir() / kSavedInventoryFile);
      bool expected = false;
      // Only the request that takes the file in starts the refresh: at most one per run.
      if (saved && saved->is_object() && norvane::json_truthy(member(*saved, "cpu")) &&
          st->file_loaded.compare_exchange_strong(expected, true)) {
        // Set before the thread starts, so a status request that comes right after this answer
        // already sees the refresh as busy.
        st->background = true;
        store_pc_inventory(*saved);
        std::thread(inventory_refresh_thread, *saved, st).detach();
      }
      // Asked again even when this request loaded nothing, because another one may have filled the
      // cache in the meantime.
      cached = cached_inventory().has_value();
    }
  }
  if (!cached) {
    // exchange returns the previous value, so exactly one request gets false and collects. The
    // others answer "pending" at once and do not wait.
    if (st->collecting.exchange(true)) return Json{{"pending", true}};
    try {
      (void)load_pc_inventory();
    } catch (...) {
      // A collection that throws leaves the cache as it was; the answer says what is kept.
    }
    // Reached after a failure too, because the exception ends in the handler above. Otherwise
    // later collections would be answered with "pending" for good.
    st->collecting = false;
  }
  return decorated(cached_inventory().value_or(Json::object()), *st);
}

Json api_sysinfo_status() {
  const auto st = inventory_state();
  // Read before the change list. The refresh thread stores its changes first and clears this flag
  // afterwards, so a value of false means that its result is already in place.
  const bool busy = st->background.load();
  Json changes = Json::array();
  if (!busy) {
    const std::lock_guard lock(st->changes_lock);
    // The changes are handed out once: the list is moved into the answer and cleared, and the next
    // request gets an empty one.
    if (st->changes) changes = std::move(*st->changes);
    st->changes.reset();
  }
  return Json{{"busy", busy}, {"changes", std::move(changes)}};
}

void inventory_refresh_thread(Json saved, std::shared_ptr<InventoryState> state) {
  try {
    // Also replaces the cache and the saved file, so the comparison below needs the earlier
    // inventory that was passed in as saved.
    const Json fresh = load_pc_inventory();
    Json changes = call_cell_or("InventoryNeighbours.hardware_changes", inventory_neighbours().hardware_changes,
                                Json::array(), saved, fresh);
    const std::lock_guard lock(state->changes_lock);
    state->changes = std::move(changes);
  } catch (...) {
    // A failed collection keeps the previous change list.
  }
  // Stands outside the try block so that a failed refresh ends the busy state as well, and after
  // the changes are stored so that a status request does not miss them.
  state->background = false;
}

void attach_sysinfo(AppContext& app) {
  app.routes->attach(Method::Get, "/api/sysinfo", [](const RouteCall& c) {
    // The status flag is tested first, so a request with both flags gets the status and starts no
    // collection.
    if (c.url_flag("status=1")) return c.json(api_sysinfo_status());
    return c.json(api_sysinfo(c.url_flag("refresh=1")));
  });
  // A recording's context reads the inventory, and warms it up for the next one when there is none.
  recorder_neighbours().cached_inventory = [] { return cached_inventory(); };
  recorder_neighbours().start_inventory_warmup = [] { start_sysinfo_warmup(); };
}

}  // namespace tervalune
