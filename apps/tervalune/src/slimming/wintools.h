// The Windows tools tab's workers: the repair jobs (network reset, Windows Update reset, DISM + SFC)
// that run on a thread of their own and write their log into the job record, the DNS server latency
// probe (real DNS queries over UDP, ping as the fallback), and the once-per-run battery test.
// Runs system programs and sends UDP datagrams; changes Windows only through the repair jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// ---- Repair jobs.

// What a repair job writes into its record: one log line at a time, and its end state.
struct RepairJobSink {
  virtual ~RepairJobSink() = default;
  virtual void append(const std::string& line) = 0;
  virtual void finish(bool ok, const std::string& summary) = 0;
};

// The first four non-blank lines of a command's output joined with " | ", "Listo" when none; the
// last three for the last-lines form, "" when none. Lines split at line feeds (a carriage return
// before one dropped); the kept lines are not trimmed.
std::string output_first_lines(std::string_view output);
std::string output_last_lines(std::string_view output);

// The body of a repair job ("net_reset", "wu_reset", "sys_repair"): runs every step to its end or
// time limit, logs each step and finishes the record.
void windows_repair_thread(const std::string& job, RepairJobSink& sink);
// "%SystemRoot%\SoftwareDistribution\Download" expanded, or nothing when the result is unusable
// (a variable left unexpanded, or not an absolute path).
std::optional<std::string> wu_download_folder();
// Empties `folder` and counts the entries directly inside it that went away; links are removed
// themselves and never followed, at any depth. 0 when it cannot be listed.
long long clear_download_cache(std::string_view folder);

// ---- DNS latency.

// A DNS query (RFC 1035) for one A record of a fixed public name, recursion desired.
std::vector<std::uint8_t> dns_query_message(std::uint16_t id);
// The samples a ping output gives ("tiempo=" / "time=" numbers, "tiempo<" / "time<" as 0.5), in
// order.
std::vector<double> ping_samples(std::string_view output);
// The mean of the samples in milliseconds to one decimal (halves away from zero); nothing without
// samples.
std::optional<double> mean_latency_ms(const std::vector<double>& samples);

struct DnsProbeOutcome {
  std::string id;
  std::optional<double> ms;
};
// Times two queries to `primary` (port `port`), each waiting 900 ms; without an answer, two pings.
// An empty primary address gives nothing at once.
DnsProbeOutcome latency_probe_thread(const std::string& id, const std::string& primary, std::uint16_t port = 53);

// ---- Battery.

// Whether Windows lists a battery; asked once per run (callers arriving meanwhile wait), false on
// any failure.
bool has_battery();

// ---- The Windows tools tab: optional settings, Store apps, repair job record (wintools_tab.cpp).

struct AppContext;

// GET /api/wintools/state and POST /api/wintools/apply.
Json windows_options_state();
Json apply_windows_options(const Json& body, bool game_running);

// One row of the Store apps catalogue.
struct StoreAppEntry {
  const char* pkg;
  const char* name;
  const char* desc;
  const char* cat;
};
std::span<const StoreAppEntry> store_app_catalogue();
// GET /api/wintools/bloat and POST /api/wintools/bloat/remove.
Json list_store_apps();
Json remove_store_apps(const Json& body, bool game_running);

// The repair job record: GET and POST /api/wintools/repair, and the job thread's writer.
Json repair_job_status();
Json start_repair_job(const Json& body, bool game_running);
void repair_job_log(const std::string& text);

void attach_wintools(AppContext& app);

// Tests: forget the battery answer and the job record; the job thread and the size of
// "C:\hiberfil.sys" can be replaced.
void wintools_reset_for_tests();
void set_repair_thread_starter_for_tests(std::function<void(std::function<void()>)> starter);
void set_hiberfil_size_for_tests(std::optional<std::optional<std::uint64_t>> size);

}  // namespace tervalune
