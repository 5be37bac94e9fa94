// The connection test: ping at rest, while downloading and while uploading as fast as the line
// allows, from which it grades the bufferbloat ("A+" … "F") and writes advice in Spanish.
// Started by POST /api/nettest/start, polled through GET /api/nettest; the advisor and the report
// read its last result through `net_test_state`. Runs on threads of its own; nothing slow is done
// under the state's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct AppContext;

// The speed-test service (download and upload on one host) and the file host of the download
// fallback, when `config.json` names none under "speedtest_url" / "speedtest_file_url".
inline constexpr const char* kDefaultSpeedtestUrl = "https://speed.cloudflare.com";
inline constexpr const char* kDefaultSpeedtestFileUrl = "https://proof.ovh.net";

inline constexpr const char* kNetTestBusy = "Ya hay una prueba en curso.";

// The test's state: one JSON object ({running:false} until the first test) and the service
// addresses, fixed at creation (base URLs without a final "/").
struct NetTestState {
  std::mutex lock;
  Json value = Json{{"running", false}};
  std::string speedtest_url;
  std::string file_url;
};
using NetTestHandle = std::shared_ptr<NetTestState>;

// Backend start: the state, stored in its process-wide cell (set once; a second call keeps the
// first state and returns it).
NetTestHandle start_net_test_state(const Json& app_config);
NetTestHandle net_test_cell();

// GET /api/nettest: a copy of the state; {running:false} while the cell is empty.
Json net_test_state();
// POST /api/nettest/start: {ok:true} when a test started, the refusal while one runs, and at once
// when every recent probe of the running internet pinger went unanswered (no connection).
Json api_nettest_start(const NetTestHandle& state);
// Thread body of one test; ends once the final state is stored.
void nettest_thread(NetTestHandle state);

// GET /api/nettest and POST /api/nettest/start (refused while the game runs: the test fills the
// connection).
void attach_nettest(AppContext& app);

// ---- Phases ----------------------------------------------------------------------------------------

struct PhaseOutcome {
  bool has_bytes = false;
  double mbps = 0;
  std::vector<double> pings;
  std::optional<std::string> error;
};

// One phase: publishes its text and progress, samples the ping and, for "down" or "up", runs four
// transfer workers until `seconds` have passed. Blocks until the last of them ended.
PhaseOutcome nettest_phase(NetTestState& state, const std::optional<std::string>& kind, double seconds,
                           const std::string& phase_text, unsigned progress);

// Median of the pings: the middle one, or the mean of the two middle ones; nothing when empty.
std::optional<double> ping_median(std::vector<double> pings);

// The final state after the three phases, `t` taken from `now` (Unix seconds).
Json nettest_final_state(const PhaseOutcome& rest, const PhaseOutcome& down, const PhaseOutcome& up, double now);

// Phase lengths and pauses in seconds; tests shorten them.
struct NetTestTiming {
  double rest = 4.0, down = 7.0, up = 8.0;
  double failure_pause = 0.4;
  double ping_pause = 0.2;
};
void set_nettest_timing_for_tests(const std::optional<NetTestTiming>& timing);
// Empties the cell and restores the timing.
void nettest_reset_for_tests();

}  // namespace tervalune
