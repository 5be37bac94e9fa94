// DNS of the Windows tools tab: the network adapters that are up with their DNS servers, the five
// built-in DNS presets with a parallel latency test, and the change of one adapter's servers to a
// preset, the fastest preset or automatic DNS, judged by reading the adapter back.
// Called by GET and POST /api/wintools/dns. Writes no state file and records nothing in the change
// history: a change is undone by choosing "auto".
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
struct AppContext;

// One network adapter that is up, in the order the adapter script printed them.
struct DnsAdapter {
  std::uint32_t idx = 0;
  std::string name;
  std::string desc;
  bool default_route = false;
  std::vector<std::string> dns_v4;
  std::vector<std::string> dns_v6;
};

// One built-in preset. The addresses are compiled in, never settings: they enter an elevated
// PowerShell script. The row "auto" has no address.
struct DnsPreset {
  const char* id;
  const char* name;
  const char* note;
  const char* primary;
  const char* secondary;
  const char* primary_v6;
  const char* secondary_v6;
};

// The outcome of measuring one preset: its id (empty when the measuring thread failed) and its
// latency in milliseconds to one decimal.
struct DnsProbeResult {
  std::string id;
  std::optional<double> latency_ms;
};

// auto, cloudflare, google, quad9, opendns, in this order (the order breaks latency ties).
std::span<const DnsPreset> dns_preset_table();
const DnsPreset* find_dns_preset(std::string_view id);

// The adapters that are up, default-route adapter first; empty on any failure of the script.
std::vector<DnsAdapter> default_route_adapters();
// The script's printed value taken apart (an array, one object, or nothing).
std::vector<DnsAdapter> adapters_from_script_value(const std::optional<Json>& value);
std::optional<DnsAdapter> parse_adapter_entry(const Json& entry);
// The requested adapter when listed, else the default-route one, else the first; nothing when the
// list is empty.
std::optional<DnsAdapter> choose_dns_adapter(const std::vector<DnsAdapter>& adapters,
                                             std::optional<std::uint32_t> requested_idx);
// The preset whose primary or secondary address is the adapter's first IPv4 server, "custom" for
// another server, "auto" without an IPv4 server.
std::string active_preset_id(const std::optional<DnsAdapter>& adapter);

// Measures the five presets on five threads at once and lists the results in table order.
std::vector<DnsProbeResult> spawn_dns_probe();
// The result with the lowest latency; the earlier preset on a tie; nothing without a latency.
std::optional<DnsProbeResult> fastest_preset(const std::vector<DnsProbeResult>& results);

// GET /api/wintools/dns: the chosen adapter, its servers, the presets and, with `ping`, their
// latencies.
Json dns_presets_json(bool ping, std::optional<std::uint32_t> requested_idx);
// The query's `idx`: an unsigned 32-bit decimal number (one leading "+" allowed) other than 0.
std::optional<std::uint32_t> dns_requested_idx(const std::optional<std::string>& raw);
// POST /api/wintools/dns.
Json set_dns_servers(const Json& body, bool game_running);

void attach_wintools_dns(AppContext& app);

// Tests: replace the latency measurement of one preset (nothing restores the real probe); a throw
// stands for a thread that ended abnormally.
void set_dns_probe_for_tests(std::function<std::optional<double>(const DnsPreset&)> probe);

}  // namespace tervalune
