// The install into a folder only administrators can change.
#include "shell/selfinstall.h"

#include <algorithm>

#include "base/config.h"
#include "base/product.h"
#include "base/records.h"
#include "base/release.h"
#include "base/settings.h"
#include "shell/autostart.h"
#include "shell/folderguard.h"
#include "shell/instance.h"
#include "shell/placement.h"
#include "shell/uninstall.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/installfiles.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/net/loopback.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-update/lib.h"

namespace tervalune {

namespace fs = std::filesystem;

namespace {

// Deeper than any folder the program ships; a deeper tree is no copy of it.
constexpr int kMaxDepth = 16;
constexpr int kVersionTimeoutSecs = 30;

std::string text_of(const fs::path& p) { return norvane::path_to_utf8(p); }

fs::path executable_in(const fs::path& folder) { return folder / norvane::executable_file_name("tervalune"); }

// What the install copies of the program folder: the program's own entries but its data and its
// configuration, whose text the copy makes anew.
std::vector<std::string> program_entries_to_copy() {
  std::vector<std::string> out;
  for (const std::string& name : program_entries())
    if (name != "data" && name != "config.json") out.push_back(name);
  return out;
}

bool executable_file(const fs::path& file) {
  std::error_code ec;
  const auto perms = fs::symlink_status(file, ec).permissions();
  return !ec && (perms & fs::perms::owner_exec) != fs::perms::none;
}

// Copies one entry of a folder another account could change into the protected place: files read
// without following a link and written new with their mode, folders made with theirs and walked; a
// link is never followed nor copied. Gives what could not be copied (empty when all was).
std::vector<std::string> copy_entry(const fs::path& from, const fs::path& to, int depth = 0) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(from, ec);
  if (ec || !fs::exists(st)) return {};
  if (fs::is_symlink(st) || depth > kMaxDepth) return {text_of(from)};
  if (fs::is_directory(st)) {
    if (!norvane::make_install_folder(to)) return {text_of(from)};
    std::vector<std::string> failed;
    auto names = norvane::list_dir_names(from);
    if (!names) return {text_of(from)};
    for (const std::string& name : *names) {
      const auto more = copy_entry(from / norvane::path_from_utf8(name), to / norvane::path_from_utf8(name), depth + 1);
      failed.insert(failed.end(), more.begin(), more.end());
    }
    return failed;
  }
  const auto bytes = norvane::read_plain_file(from);
  if (!bytes || !norvane::write_install_file(to, *bytes, executable_file(from))) return {text_of(from)};
  return {};
}

// Whether a link stands on the way from `folder` down to `relative` (the entry itself included).
bool link_on_the_way(const fs::path& folder, const std::string& relative) {
  fs::path at = folder;
  for (const fs::path& part : norvane::path_from_utf8(relative)) {
    at /= part;
    std::error_code ec;
    const auto st = fs::symlink_status(at, ec);
    if (ec || !fs::exists(st)) return false;
    if (fs::is_symlink(st)) return true;
  }
  return false;
}

// Every entry under `relative` of the open folder, files and links by their path in the list's
// form (a link is named, never walked into).
void list_below(const fs::path& folder, const std::string& relative, std::vector<std::pair<std::string, bool>>& out,
                int depth = 0) {
  const fs::path at = folder / norvane::path_from_utf8(relative);
  std::error_code ec;
  const auto st = fs::symlink_status(at, ec);
  if (ec || !fs::exists(st)) return;
  if (fs::is_symlink(st) || !fs::is_directory(st) || depth > kMaxDepth) {
    out.emplace_back(relative, fs::is_symlink(st));
    return;
  }
  auto names = norvane::list_dir_names(at);
  if (!names) return;
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) list_below(folder, relative + "/" + name, out, depth + 1);
}

bool copied_already(const std::vector<std::string>& copied, const std::string& path) {
  return std::any_of(copied.begin(), copied.end(), [&](const std::string& c) { return norvane::iequals_ascii(c, path); });
}

// The program itself into `folder`: the running executable's own bytes, then each file of `entries`
// (top-level names) that the executable vouches for (base/release.h) and that lies in the open
// folder with those bytes, read without following a link, written new with its mode, in folders
// made with theirs. Nothing else is walked into the copy: what the open folder holds besides (a
// file of no release, one changed, a link) is left out and named in `left`. config.json is not
// among the entries: its text is made apart. Gives the error text of what failed.
std::expected<void, std::string> copy_program(const InstallRoad& road, const fs::path& folder,
                                              const std::vector<std::string>& entries, std::vector<LeftOut>& left) {
  const auto exe = road.executable_bytes();
  if (!exe) return std::unexpected(exe.error());
  if (auto made = norvane::write_install_file(executable_in(folder), *exe, true); !made) return std::unexpected(made.error());
  const auto among_entries = [&](const std::string& path) {
    const std::string top = path.substr(0, path.find('/'));
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return norvane::iequals_ascii(e, top); });
  };
  const std::vector<ReleaseFile> vouched = vouched_files();
  std::vector<std::string> copied;
  for (const ReleaseFile& file : vouched) {
    if (!among_entries(file.path) || copied_already(copied, file.path)) continue;
    if (link_on_the_way(road.program_dir, file.path)) continue;  // named with the rest below
    const fs::path from = road.program_dir / norvane::path_from_utf8(file.path);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    const auto bytes = norvane::read_plain_file(from);
    if (!bytes) {
      left.push_back({file.path, LeftWhy::Unreadable});
      copied.push_back(file.path);
      continue;
    }
    if (vouch_bytes(file.path, *bytes) != Vouch::Vouched) continue;  // another row may name the same path
    fs::path to = folder;
    const fs::path relative = norvane::path_from_utf8(file.path);
    for (const fs::path& part : relative.parent_path()) {
      to /= part;
      if (auto made = norvane::make_install_folder(to); !made) return std::unexpected(made.error());
    }
    if (auto written = norvane::write_install_file(folder / relative, *bytes, file.program); !written)
      return std::unexpected(written.error());
    copied.push_back(file.path);
  }
  for (const std::string& top : entries) {
    if (top == norvane::executable_file_name("tervalune")) continue;
    std::vector<std::pair<std::string, bool>> found;
    list_below(road.program_dir, top, found);
    for (const auto& [path, link] : found) {
      if (copied_already(copied, path)) continue;
      const bool listed = std::any_of(vouched.begin(), vouched.end(),
                                      [&](const ReleaseFile& f) { return norvane::iequals_ascii(f.path, path); });
      left.push_back({path, link ? LeftWhy::Link : listed ? LeftWhy::Changed : LeftWhy::Foreign});
    }
  }
  return {};
}

// config.json of the new copy: the release's own, with the plain settings of the open copy's.
std::expected<void, std::string> write_protected_config(const InstallRoad& road, const fs::path& folder,
                                                        std::vector<LeftOut>& left) {
  Json found = Json::object();
  const fs::path open = road.program_dir / "config.json";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(open, ec))) {
    const auto bytes = norvane::read_plain_file(open);
    if (!bytes) left.push_back({"config.json", LeftWhy::Unreadable});
    else found = norvane::parse_json_text(*bytes).value_or(Json::object());
  }
  std::vector<std::string> members;
  const std::string text = protected_config_text(release_files()->default_config, found, &members);
  for (const std::string& member : members) left.push_back({"config.json: " + member, LeftWhy::Setting});
  return norvane::write_install_file(folder / "config.json", text, false);
}

// The data folder of the new copy and the folders the program makes there, with their modes.
std::expected<void, std::string> make_data_folders(const fs::path& folder) {
  for (const fs::path& at : {folder / "data", folder / "data" / "capturas", folder / "data" / "actualizacion"})
    if (auto made = norvane::make_install_folder(at); !made) return made;
  return {};
}

// What the road left out, in the log of this start and in the new copy's data folder, where its
// settings page reads it (left_out_words).
void tell_left_out(const fs::path& folder, const std::vector<LeftOut>& left) {
  Json rows = Json::array();
  for (const LeftOut& l : left) {
    norvane::log_line("Instalación protegida: " + left_out_words(l));
    rows.push_back(Json{{"archivo", l.path}, {"motivo", left_why_code(l.why)}});
  }
  const fs::path record = folder / "data" / kLeftOutFile;
  (void)norvane::save_json_atomic(record, Json{{"omitidos", std::move(rows)}});
}

// The player's data that nothing elevated acts on: captures and matches as files (the new
// installation reads them as any input), and the settings the player chose, taken only when this
// installation's seal vouches for them and without what a start would put back.
void carry_data(const fs::path& from, const fs::path& to) {
  for (const std::string& name : carried_data_entries()) {
    if (name == "ajustes.json") continue;
    if (const auto failed = copy_entry(from / name, to / name); !failed.empty())
      norvane::log_line(norvane::fill_placeholders("Instalación protegida: no se llevó {}", {norvane::first_names(failed)}));
  }
  // From a folder whose records were not taken in (another account could change it), no seal
  // vouches for them: the new installation starts from its defaults.
  const Record settings = read_record(from / "ajustes.json");
  if (const auto doc = settings.trusted_doc()) {
    if (auto saved = save_record_json(to / "ajustes.json", settings_choices(*doc)); !saved)
      norvane::log_line(norvane::fill_placeholders("Instalación protegida: no se llevaron los ajustes: {}", {saved.error()}));
  } else if (settings.trust == RecordTrust::Foreign) {
    norvane::log_line(norvane::fill_placeholders(
        "Instalación protegida: no se llevaron los ajustes: {}",
        {norvane::fill_placeholders("{}: no aplicado: cambiado fuera de Tervalune", {"ajustes.json"})}));
  }
}

// The note left in the folder the program was started from.
void leave_note(const fs::path& old_folder, const fs::path& installed) {
  const std::string at = text_of(installed);
  const std::string text =
      "Tervalune se instaló en " + at + " y se abre desde allí.\r\n"
      "Esta carpeta ya no se usa: puedes borrarla. Los cambios que hizo esta copia siguen anotados en su carpeta data.\r\n\r\n"
      "Tervalune was installed in " + at + " and opens from there.\r\n"
      "This folder is no longer used: you may delete it. The changes this copy made are still listed in its data folder.\r\n";
  const fs::path note = old_folder / kInstalledNoteFile;
  (void)norvane::save_text_atomic(note, text, norvane::temp_path_for(note));
}

RoadOutcome stay(std::string note) {
  norvane::log_line("Instalación protegida: " + note);
  return RoadOutcome{RoadEnd::Stay, {}, std::move(note)};
}

RoadOutcome handed_over(const InstallRoad& road, const fs::path& folder, const std::vector<std::string>& args) {
  if (auto started = road.start_copy(folder, args); !started)
    return stay(norvane::fill_placeholders("no se pudo abrir la copia instalada en {}: {}", {text_of(folder), started.error()}));
  norvane::log_line(norvane::fill_placeholders("Instalación protegida: se abre la copia instalada en {}", {text_of(folder)}));
  return RoadOutcome{RoadEnd::HandedOver, folder, ""};
}

bool older(const std::string& a, const std::string& b) {
  return norvane::version_newer(norvane::version_parts(b), norvane::version_parts(a));
}

// A fresh installation: the folder made protected, the program and the player's data copied in,
// judged again, the logon task pointed at it, the note left, and the copy started.
RoadOutcome install_fresh(const InstallRoad& road, const fs::path& folder) {
  if (auto made = norvane::make_protected_folder(folder); !made)
    return stay(norvane::fill_placeholders("no se pudo crear {}: {}", {text_of(folder), made.error()}));
  const auto undo = [&](const std::string& note) {
    (void)norvane::remove_tree(folder);
    return stay(note);
  };
  std::vector<LeftOut> left;
  auto copied = copy_program(road, folder, program_entries_to_copy(), left);
  if (copied) copied = write_protected_config(road, folder, left);
  if (copied) copied = make_data_folders(folder);
  if (!copied)
    return undo(norvane::fill_placeholders("no se pudo copiar el programa en {}: {}", {text_of(folder), copied.error()}));
  carry_data(road.program_dir / "data", folder / "data");
  tell_left_out(folder, left);
  if (const auto verdict = norvane::judge_folder(folder); !verdict.ok())
    return undo(norvane::fill_placeholders("{} no quedó protegida ({}); se quitó la copia",
                                           {text_of(folder), folder_verdict_words(verdict)}));
  norvane::log_line(norvane::fill_placeholders("Instalación protegida: Tervalune se copió en {} y se abre desde allí",
                                               {text_of(folder)}));
  if (road.point_autostart_at(executable_in(folder)))
    norvane::log_line("Instalación protegida: el inicio con Windows abre ahora la copia instalada");
  leave_note(road.program_dir, folder);
  return handed_over(road, folder, elevated_copy_args(road.args));
}

// A newer version over the installed one: the new files copied into a private folder inside the
// protected one, then moved in by the update's own install step, which keeps the installation's
// data and tools and puts the old version back on any failure.
RoadOutcome update_installed(const InstallRoad& road, const fs::path& folder, const std::string& installed,
                             bool copy_holds) {
  if (copy_holds || road.copy_running(folder)) {
    const std::string note = norvane::fill_placeholders(
        "Ya hay un Tervalune abierto desde {} (v{}). Ciérralo desde su ícono en la bandeja del sistema (clic derecho → "
        "Salir) y vuelve a abrir esta copia para instalar la v{}.",
        {text_of(folder), installed, road.version});
    norvane::message_box(note, kProductName);
    norvane::log_line("Instalación protegida: " + note);
    return handed_over(road, folder, road.args);
  }
  if (auto made = make_data_folders(folder); !made)
    return stay(norvane::fill_placeholders("no se pudo actualizar la copia instalada en {}: {}", {text_of(folder), made.error()}));
  const auto stage = norvane::make_private_folder(folder / "data" / "actualizacion", "instalar-");
  if (!stage) return stay(norvane::fill_placeholders("no se pudo actualizar la copia instalada en {}: {}", {text_of(folder), stage.error()}));
  std::vector<std::string> entries = program_entries_to_copy();
  std::erase(entries, std::string("tools"));
  std::vector<LeftOut> left;
  auto copied = copy_program(road, *stage, entries, left);
  // The installation's own configuration stays what it was.
  if (copied && !copy_entry(folder / "config.json", *stage / "config.json").empty())
    copied = std::unexpected(std::string("no se pudo copiar config.json"));
  if (!copied) {
    (void)norvane::remove_tree(*stage);
    return stay(norvane::fill_placeholders("no se pudo actualizar la copia instalada en {}: {}", {text_of(folder), copied.error()}));
  }
  norvane::ApplyUpdateArgs apply;
  apply.new_dir = text_of(*stage);
  apply.program_dir = text_of(folder);
  apply.version = road.version;
  apply.from_version = installed;
  apply.no_relaunch = true;
  norvane::apply_update(apply);
  (void)norvane::remove_tree(*stage);
  if (road.installed_version(folder).value_or("") != road.version)
    return stay(norvane::fill_placeholders("no se pudo actualizar la copia instalada en {}: {}",
                                           {text_of(folder), "mira data/actualizacion/actualizacion.log de esa carpeta"}));
  norvane::log_line(norvane::fill_placeholders("Instalación protegida: la copia de {} se actualizó a la v{}",
                                               {text_of(folder), road.version}));
  tell_left_out(folder, left);
  leave_note(road.program_dir, folder);
  return handed_over(road, folder, elevated_copy_args(road.args));
}

// ---- The system's pieces.

// The installed copy's executable runs with this process's rights only as a file no other account
// could change, in a folder none could either.
bool protected_executable(const fs::path& folder) {
  return norvane::judge_folder(folder).ok() && norvane::judge_entries_below(folder, executable_in(folder)).ok();
}

std::optional<std::string> ask_version(const fs::path& folder) {
  const fs::path exe = executable_in(folder);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(exe, ec))) return std::nullopt;
  if (!protected_executable(folder)) return std::nullopt;
  const auto out = norvane::run_capture(text_of(exe), {"--version"}, kVersionTimeoutSecs);
  const std::string line = norvane::trim_space(out.text);
  const std::string prefix = std::string(kProductName) + " v";
  if (out.code != 0 || !line.starts_with(prefix)) return std::nullopt;
  const std::string rest = line.substr(prefix.size());
  const auto blank = rest.find(' ');
  return blank == std::string::npos ? rest : rest.substr(0, blank);
}

bool runs_from(const fs::path& folder) {
  const auto doc = norvane::read_json_file(folder / "data" / "instancia.json");
  if (!doc || !doc->is_object() || !doc->contains("port") || !(*doc)["port"].is_number_unsigned()) return false;
  const auto port = (*doc)["port"].get<unsigned long long>();
  if (port == 0 || port > 65535) return false;
  const auto owners = norvane::loopback_listener_pids(static_cast<std::uint16_t>(port));
  const fs::path exe = executable_in(folder);
  return !owners.empty() && std::all_of(owners.begin(), owners.end(), [&](std::uint32_t pid) {
    const auto image = norvane::process_image_path(pid);
    return image && norvane::same_location(norvane::path_from_utf8(*image), exe);
  });
}

std::expected<void, std::string> start_program(const fs::path& folder, const std::vector<std::string>& args) {
  if (const auto verdict = norvane::judge_entries_below(folder, executable_in(folder)); !verdict.ok())
    return std::unexpected(folder_verdict_words(verdict));
  if (const auto failed = norvane::start_detached(executable_in(folder), args, folder)) return std::unexpected(failed.message());
  return {};
}

}  // namespace

std::vector<std::string> carried_data_entries() { return {"capturas", "partidas.json", "ajustes.json"}; }

InstallRoad this_start_road(const fs::path& program_dir, const std::vector<std::string>& args) {
  InstallRoad road;
  road.program_dir = program_dir;
  road.programs_folder = norvane::program_files_folder();
  road.args = args;
  road.version = kVersion;
  road.executable_bytes = [] { return norvane::read_own_executable(); };
  road.installed_version = ask_version;
  road.copy_running = runs_from;
  road.start_copy = start_program;
  road.point_autostart_at = autostart_point_at;
  return road;
}

std::optional<fs::path> install_folder(const InstallRoad& road) {
  if (!road.programs_folder || road.programs_folder->empty()) return std::nullopt;
  return *road.programs_folder / kProductName;
}

RoadOutcome hand_over_to_installed_copy(const InstallRoad& road) {
  const auto folder = install_folder(road);
  std::error_code ec;
  if (!folder || !fs::exists(fs::symlink_status(*folder, ec))) return {};
  if (norvane::same_location(norvane::absolute_location(*folder), norvane::absolute_location(road.program_dir))) return {};
  if (!norvane::judge_folder(*folder).ok()) return {};
  const auto installed = road.installed_version(*folder);
  if (!installed || older(*installed, road.version)) return {};
  return handed_over(road, *folder, road.args);
}

RoadOutcome install_and_hand_over(const InstallRoad& road) {
  const auto folder = install_folder(road);
  if (!folder) return stay("no hay una carpeta de programas donde instalar Tervalune");
  // Already where it installs itself, only its own list is wide: the start's narrowing mends that.
  if (norvane::same_location(norvane::absolute_location(*folder), norvane::absolute_location(road.program_dir))) return {};
  // The installed copy's own hold, as its start takes it: while a copy of it runs or starts (or
  // another start installs it) nothing there is made or replaced. Kept until this start ends; the
  // copy started from there waits for it.
  const auto hold = hold_installation(*folder / "data", false);
  const bool copy_holds = hold && !hold->held();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*folder, ec))) {
    if (copy_holds)
      return stay(norvane::fill_placeholders("otra copia de Tervalune se está instalando en {}", {text_of(*folder)}));
    return install_fresh(road, *folder);
  }
  if (const auto verdict = norvane::judge_folder(*folder); !verdict.ok())
    return stay(norvane::fill_placeholders("ya hay una carpeta {} que no es segura ({}); no se usa",
                                           {text_of(*folder), folder_verdict_words(verdict)}));
  const std::string installed = road.installed_version(*folder).value_or("0");
  if (!older(installed, road.version)) return handed_over(road, *folder, elevated_copy_args(road.args));
  return update_installed(road, *folder, installed, copy_holds);
}

bool hand_over_before_elevation(const InstallRoad& road) {
  if (!norvane::system_separates_accounts() || norvane::judge_folder(road.program_dir).ok()) return false;
  return hand_over_to_installed_copy(road).end == RoadEnd::HandedOver;
}

bool settle_program_folder(const InstallRoad& road) {
  Placement placement;
  placement.folder = road.program_dir;
  placement.verdict = norvane::judge_folder(road.program_dir);
  placement.elevated = norvane::process_is_elevated() && norvane::system_separates_accounts();
  norvane::set_program_folder_verdict(placement.verdict);
  // Whatever mask the start was given, nothing made from here on (the install, the data folder of
  // this run, the copy started) is left for others to write.
  if (placement.elevated) norvane::keep_new_entries_closed_to_others();
  // An installed copy names what its install left out.
  if (placement.verdict.ok()) placement.left_out = read_left_out(road.program_dir / "data");
  if (placement.elevated && !placement.verdict.ok()) {
    norvane::log_line(norvane::fill_placeholders("Carpeta del programa: {}", {folder_verdict_words(placement.verdict)}));
    const RoadOutcome outcome = install_and_hand_over(road);
    if (outcome.end == RoadEnd::HandedOver) return true;
    placement.install_note = outcome.note;
  }
  set_placement(placement);
  return false;
}

void judge_program_folder_again(const fs::path& program_dir) {
  Placement placement = current_placement();
  placement.folder = program_dir;
  placement.verdict = norvane::judge_folder(program_dir);
  // The top's list alone says nothing of what the narrowing could not reach below it, nor of what
  // it had to leave there: the folder counts as protected only once all of it is.
  if (const auto narrowed = program_folder_guard_outcome(); placement.verdict.ok() && narrowed) {
    if (narrowed->replaced_executable)
      placement.verdict = norvane::FolderVerdict{norvane::FolderTrust::Replaced, executable_in(program_dir), {}};
    else if (!narrowed->failed.empty())
      placement.verdict = norvane::FolderVerdict{norvane::FolderTrust::OthersMayChange, narrowed->failed.front(), {}};
    else if (narrowed->guard == norvane::FolderGuard::Failed)
      placement.verdict = norvane::FolderVerdict{norvane::FolderTrust::OthersMayChange, narrowed->folder, {}};
    placement.left_out.insert(placement.left_out.end(), narrowed->removed.begin(), narrowed->removed.end());
  }
  if (placement.verdict.ok()) placement.install_note.clear();
  norvane::set_program_folder_verdict(placement.verdict);
  set_placement(placement);
}

}  // namespace tervalune
