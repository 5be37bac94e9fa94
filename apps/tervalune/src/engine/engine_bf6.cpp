/*
 * Decides on each tick whether to start the network trace ahead of the game. The installed answer
 * is cached in the engine's state and renewed once it is over 120 seconds old; the trace call is
 * then reached only if the game is installed, not followed, and no anti-cheat process is listed.
 */
#include "engine/engine_bf6.h"

#include <algorithm>
#include <filesystem>

#include "engine/engine_state.h"
#include "gamesettings/bf6cfg.h"
#include "network/netgame.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {
constexpr double kCheckSecs = 120.0;
}  // namespace

bool bf6_installed_now(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (std::filesystem::exists(data_dir / "bf6_ruta.json", ec)) return true;
  return find_bf6_profsave_files().has_value();
}

void bf6_trace_prestart(EngineState& s) {
  const double now = norvane::now_unix_secs();
  if (now - s.bf6_check_time > kCheckSecs) {
    s.bf6_installed = bf6_installed_now(s.data_dir);
    s.bf6_check_time = now;
  }
  if (!s.bf6_installed || (s.game && norvane::iequals_ascii(s.game->exe, "bf6.exe"))) return;
  const auto& list = s.processes.list;
  const bool anticheat = std::any_of(list.begin(), list.end(), [](const auto& p) {
    return norvane::iequals_ascii(p.name, "EAAntiCheat.GameService.exe");
  });
  // Updated only past the test above, so it keeps its last value while the game is followed.
  s.ea_anticheat_seen = anticheat;
  if (anticheat) return;
  if (const NetStateHandle net = net_state()) net_trace_prestart(*net);
}

}  // namespace tervalune
