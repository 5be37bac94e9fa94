// The Windows and game-mode rows of the check list: Game Mode, Game Bar captures, the hardware
// acceleration of five applications, MPO, the multimedia scheduler's "Games" profile, USB
// selective suspend, pointer acceleration, transparency effects and Steam's acceleration.
// Called by the check run on the review thread. Reads the registry, the applications' settings
// files and one powercfg query (10 s); writes nothing (the fixes change these settings).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// One application whose hardware acceleration the Windows rows show.
struct HwaccApp {
  std::string id;     // the row's id, which is also its fix's
  std::string label;  // the application's name
  std::string note;   // what the player gives up when acceleration is off
  std::optional<std::string> settings_file;  // where it keeps the setting, when that file exists
};
// What the Windows rows ask of the module above them that owns the applications' settings (Windows
// slimming), filled at start by the fix catalogue's attach: the applications in the rows' order.
// Empty, no application row is shown.
struct WindowsRowNeighbours {
  std::function<std::vector<HwaccApp>()> hwacc_apps;
  // Every cell by name, for the start test that finds one left empty; a new cell is listed here.
  template <class F>
  void visit_cells(F&& f) const {
    f("hwacc_apps", hwacc_apps);
  }
};
static_assert(sizeof(WindowsRowNeighbours) == sizeof(std::function<void()>),
              "a new cell of WindowsRowNeighbours is listed in visit_cells");
WindowsRowNeighbours& windows_row_neighbours();

// Appends game_mode, game_dvr, the hardware-acceleration rows whose settings file is usable, mpo,
// mmcss, usb_suspend, mouse_raw and win_transp, in this order.
void windows_rows(Json& rows);
// Appends hwacc_steam when Steam is installed.
void steam_hwacc_row(Json& rows);

// Appends defender_excl: the game and shader-cache folders of the review facts built so far
// (`installs`) against Windows Defender's exclusions.
void defender_row(const Json& info, const Json& config, Json& rows);
// Appends core_isolation, vbs (when known), hypervisor (when present and VBS is not running),
// power_plan, cpu_max_state (when readable) and reboot, in this order, from the facts' `devguard`
// and `cs`, the processor name, powercfg and the registry. Gives the active power scheme's name
// (null when it could not be read).
Json security_and_power_rows(const Json& facts, const std::string& cpu, Json& rows);

// Whether an application's settings file text says acceleration is off; nothing when the file
// cannot be judged (a JSON file that does not parse).
std::optional<bool> hwacc_off_in_file(std::string_view id, std::string_view text);

// The name at the end of the MPO row's credit.
inline constexpr const char* kMpoCredit = "Aportación de Mateo Ibarra";

}  // namespace tervalune
