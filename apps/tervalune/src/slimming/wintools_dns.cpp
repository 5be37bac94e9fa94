// DNS presets, their latency test and the change of an adapter's DNS servers.
#include "slimming/wintools_dns.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "api/routes.h"
#include "base/app.h"
#include "slimming/wintools.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Row order matters: spawn_dns_probe fills its results by the same index, active_preset_id returns
// the first row that matches, and fastest_preset gives a tie to the earlier row. The ids are also
// what clients send back to choose a row.
constexpr DnsPreset kPresets[] = {
    {"auto", "Automático (DHCP / tu ISP)", "Usa el DNS que asigna tu módem o proveedor de Internet.", "", "", "", ""},
    {"cloudflare", "Cloudflare", "Muy rápido y enfocado en privacidad; excelente en México y LATAM.", "1.1.1.1",
     "1.0.0.1", "2606:4700:4700::1111", "2606:4700:4700::1001"},
    {"google", "Google Public DNS", "Muy estable y con nodos en casi todas las ciudades.", "8.8.8.8", "8.8.4.4",
     "2001:4860:4860::8888", "2001:4860:4860::8844"},
    {"quad9", "Quad9 (seguridad)", "Bloquea dominios maliciosos y phishing a nivel DNS.", "9.9.9.9", "149.112.112.112",
     "2620:fe::fe", "2620:fe::9"},
    {"opendns", "OpenDNS (Cisco)", "Respaldo confiable de Cisco con buena estabilidad.", "208.67.222.222",
     "208.67.220.220", "2620:119:35::35", "2620:119:53::53"},
};

// Every cmdlet is told to stay quiet on failure, so a missing route or an adapter without DNS
// settings leaves its value empty instead of ending the script.
constexpr const char* kAdapterScript =
    "$defIdx = 0; "
    "$route = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | "
    "Sort-Object { $_.RouteMetric + $_.InterfaceMetric } | Select-Object -First 1; "
    "if ($route) { $defIdx = [int]$route.InterfaceIndex }; "
    "$list = @(Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'Up' } | ForEach-Object { "
    "$a = $_; "
    "$v4 = @((Get-DnsClientServerAddress -InterfaceIndex $a.ifIndex -AddressFamily IPv4 -ErrorAction SilentlyContinue).ServerAddresses); "
    "$v6 = @((Get-DnsClientServerAddress -InterfaceIndex $a.ifIndex -AddressFamily IPv6 -ErrorAction SilentlyContinue).ServerAddresses); "
    "$speed = 0; try { $speed = [int64]$a.Speed } catch { $speed = 0 }; "
    "@{ idx = [int]$a.ifIndex; name = [string]$a.Name; desc = [string]$a.InterfaceDescription; "
    "def = ([int]$a.ifIndex -eq $defIdx); phys = [bool]$a.HardwareInterface; speed = $speed; dns_v4 = $v4; dns_v6 = $v6 } "
    "}); "
    "$list | Sort-Object @{Expression={$_.def}; Descending=$true}, @{Expression={$_.phys}; Descending=$true}, "
    "@{Expression={$_.speed}; Descending=$true} | ConvertTo-Json -Compress -Depth 4";

// Time limits in seconds, one for each command run. A preset change that fails throughout can use
// two PowerShell runs and four netsh commands, so up to about 2 × 12 + 4 × 10 = 64 seconds before
// the cache flush and the new adapter listing.
constexpr unsigned kAdapterScriptSecs = 10;
constexpr unsigned kSetSecs = 12;
constexpr unsigned kNetshSecs = 10;
constexpr unsigned kFlushSecs = 6;

// Guards g_probe_for_tests, which several probe threads read and a test may replace.
std::mutex g_probe_lock;
std::function<std::optional<double>(const DnsPreset&)> g_probe_for_tests;

std::optional<double> measure(const DnsPreset& row) {
  if (!*row.primary) return std::nullopt;  // automatic DNS has no address to measure
  std::function<std::optional<double>(const DnsPreset&)> probe;
  {
    std::lock_guard hold(g_probe_lock);
    // Copied under the lock and called after its release, so probes on different threads run side
    // by side, and a function replaced meanwhile stays alive for the call in progress.
    probe = g_probe_for_tests;
  }
  if (probe) return probe(row);
  return latency_probe_thread(row.id, row.primary).ms;
}

// Reads addresses that may come as an array, as a bare string or not at all. Null, empty and
// non-string values are dropped, so an adapter without servers gives an empty list. The order is
// kept, because active_preset_id judges by the first address.
std::vector<std::string> server_list(const Json& entry, const char* key) {
  std::vector<std::string> out;
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return out;
  auto keep = [&](const Json& v) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
  };
  if (it->is_array())
    for (const Json& v : *it) keep(v);
  else
    keep(*it);
  return out;
}

Json texts(const std::vector<std::string>& list) {
  // Starts as an explicit array so that an empty list is sent as [] and not as null.
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// Gives nothing for an index that is missing, not an integer or outside 1 to 4294967295;
// choose_dns_adapter then picks an adapter by its own order.
std::optional<std::uint32_t> body_adapter_idx(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find("adapter_idx");
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library stores unsigned and signed integers apart, so each is read in its own 64-bit
  // type and checked before narrowing. Without the check 4294967297 would become 1 and select a
  // different adapter.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v == 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v <= 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The short answer set_dns_servers gives before it has changed anything. Once the scripts have run
// it returns the full view instead.
Json refusal(const char* msg) { return Json{{"ok", false}, {"msg", msg}}; }

// The exit code is what set_dns_servers goes by. The scripts set ErrorActionPreference to Stop, so
// a cmdlet error ends PowerShell with a non-zero code instead of being printed and passed over.
norvane::CommandOutput run_set_script(const std::string& script) {
  return norvane::run_capture(norvane::system_tool("powershell"),
                              {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script}, kSetSecs);
}

norvane::CommandOutput netsh(std::vector<std::string> args) {
  return norvane::run_capture(norvane::system_tool("netsh"), args, kNetshSecs);
}

std::string first_line(std::string_view text) {
  const auto nl = text.find('\n');
  // Without a line feed nl is npos, and substr then takes the whole text.
  std::string_view line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// The netsh route, used when PowerShell failed twice: the adapter is named, never indexed. Gives
// whether the IPv4 "set" exited with 0.
bool apply_with_netsh(const DnsAdapter& adapter, const DnsPreset& preset) {
  const std::string name = "name=" + adapter.name;
  if (std::string_view(preset.id) == "auto") {
    const bool ok = netsh({"interface", "ipv4", "set", "dnsservers", name, "source=dhcp"}).code == 0;
    (void)netsh({"interface", "ipv6", "set", "dnsservers", name, "source=dhcp"});
    // Only the IPv4 result is returned. IPv6 may be switched off on the adapter, and that should
    // not make the reset count as failed.
    return ok;
  }
  // "set" replaces the family's whole list with the primary, and "add" then puts the secondary at
  // index 2. In the opposite order "set" would wipe out the secondary. validate=no keeps netsh
  // from testing the servers before it accepts them.
  auto family = [&](const char* fam, const char* primary, const char* secondary) {
    const bool set = netsh({"interface", fam, "set", "dnsservers", name, "source=static",
                            std::string("address=") + primary, "register=primary", "validate=no"})
                         .code == 0;
    (void)netsh({"interface", fam, "add", "dnsservers", name, std::string("address=") + secondary, "index=2", "validate=no"});
    return set;
  };
  const bool ok = family("ipv4", preset.primary, preset.secondary);
  if (*preset.primary_v6) (void)family("ipv6", preset.primary_v6, preset.secondary_v6);
  return ok;
}

}  // namespace

std::span<const DnsPreset> dns_preset_table() { return kPresets; }

// The pointer leads into the constant table, so it stays valid for the whole run. Ids are compared
// exactly; "fastest" is not a row and has to be resolved to a row's id before the lookup.
const DnsPreset* find_dns_preset(std::string_view id) {
  for (const auto& row : kPresets)
    if (id == row.id) return &row;
  return nullptr;
}

// Only idx is required, because the PowerShell change addresses the adapter by it; an entry
// without an integer idx, or with a negative one, is dropped. The other fields have fallbacks:
// "Red" for the name, false for the default route and empty server lists.
std::optional<DnsAdapter> parse_adapter_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto idx = entry.find("idx");
  if (idx == entry.end() || !idx->is_number_integer()) return std::nullopt;
  DnsAdapter a;
  if (idx->is_number_unsigned()) a.idx = static_cast<std::uint32_t>(idx->get<std::uint64_t>());
  else if (const auto v = idx->get<std::int64_t>(); v >= 0) a.idx = static_cast<std::uint32_t>(v);
  else return std::nullopt;
  const auto name = entry.find("name");
  a.name = name != entry.end() && name->is_string() ? name->get<std::string>() : "Red";
  a.desc = norvane::json_str(entry, "desc");
  const auto def = entry.find("def");
  a.default_route = def != entry.end() && def->is_boolean() && def->get<bool>();
  a.dns_v4 = server_list(entry, "dns_v4");
  a.dns_v6 = server_list(entry, "dns_v6");
  return a;
}

// ConvertTo-Json receives the list through the pipeline, so a single adapter arrives as a bare
// object and not as an array of one. Entries that parse_adapter_entry refuses are left out without
// affecting the others, and the script's order is kept for choose_dns_adapter.
std::vector<DnsAdapter> adapters_from_script_value(const std::optional<Json>& value) {
  std::vector<DnsAdapter> out;
  if (!value || value->is_null()) return out;
  auto take = [&](const Json& e) {
    if (auto a = parse_adapter_entry(e)) out.push_back(std::move(*a));
  };
  if (value->is_array())
    for (const Json& e : *value) take(e);
  else
    take(*value);
  return out;
}

// Lists the adapters that are up, not just the one with the default route. The script sorts that
// one first, then hardware adapters before others, then by speed. No answer in time gives an empty
// list.
std::vector<DnsAdapter> default_route_adapters() {
  return adapters_from_script_value(norvane::run_powershell(kAdapterScript, kAdapterScriptSecs));
}

// Tries the requested index, then the default-route adapter, then the head of the list. An index
// that is no longer listed falls through to the same choice as no request, so the result is empty
// only when the list is.
std::optional<DnsAdapter> choose_dns_adapter(const std::vector<DnsAdapter>& adapters,
                                             std::optional<std::uint32_t> requested_idx) {
  if (requested_idx)
    for (const auto& a : adapters)
      if (a.idx == *requested_idx) return a;
  for (const auto& a : adapters)
    if (a.default_route) return a;
  if (!adapters.empty()) return adapters.front();
  return std::nullopt;
}

std::string active_preset_id(const std::optional<DnsAdapter>& adapter) {
  if (!adapter || adapter->dns_v4.empty()) return "auto";
  const std::string& first = adapter->dns_v4.front();
  for (const auto& row : kPresets) {
    if (!*row.primary) continue;
    if (first == row.primary || first == row.secondary) return row.id;
  }
  return "custom";
}

std::vector<DnsProbeResult> spawn_dns_probe() {
  // Sized before the first thread starts, so the slots never move. Each thread writes only the
  // slot of its own index, which is why no lock is needed.
  std::vector<DnsProbeResult> results(std::size(kPresets));
  std::vector<std::thread> threads;
  threads.reserve(std::size(kPresets));
  for (std::size_t i = 0; i < std::size(kPresets); ++i) {
    // i is captured by value because the loop changes it while the threads run. With a thread for
    // each row, the wait is that of the slowest probe and not the sum of them.
    threads.emplace_back([i, &results] {
      // A probe that throws leaves its slot as an empty id without a latency.
      try {
        const auto ms = measure(kPresets[i]);
        results[i] = DnsProbeResult{kPresets[i].id, ms};
      } catch (...) {
        results[i] = DnsProbeResult{};
      }
    });
  }
  // The threads refer to the local results, so they must all have ended before it is returned.
  for (auto& t : threads) t.join();
  return results;
}

std::optional<DnsProbeResult> fastest_preset(const std::vector<DnsProbeResult>& results) {
  std::optional<DnsProbeResult> best;
  for (const auto& r : results) {
    // A NaN taken as the first best would stay there, because no comparison with it is true.
    if (!r.latency_ms || !std::isfinite(*r.latency_ms)) continue;
    // The strict < keeps the earlier row on a tie: 12.0 for both cloudflare and google gives
    // cloudflare.
    if (!best || *r.latency_ms < *best->latency_ms) best = r;
  }
  return best;
}

// Builds the view for the GET route and for the end of set_dns_servers. The adapters are read
// afresh on each call, so the view shows what Windows reports now. Without ping each row still
// gets a result, but no latency, so no row is best and ping_ms is null throughout.
Json dns_presets_json(bool ping, std::optional<std::uint32_t> requested_idx) {
  const auto adapters = default_route_adapters();
  const auto chosen = choose_dns_adapter(adapters, requested_idx);
  std::vector<DnsProbeResult> results;
  if (ping) results = spawn_dns_probe();
  else
    for (const auto& row : kPresets) results.push_back(DnsProbeResult{row.id, std::nullopt});
  const auto best = fastest_preset(results);

  Json providers = Json::array();
  for (const auto& row : kPresets) {
    Json ms = nullptr;
    // Matched by id and not by index, because a probe that threw leaves an empty id. Its row then
    // finds no match and keeps a null ping_ms.
    for (const auto& r : results)
      if (r.id == row.id) {
        if (r.latency_ms && std::isfinite(*r.latency_ms)) ms = *r.latency_ms;
        break;
      }
    providers.push_back(Json{{"id", row.id},
                             {"name", row.name},
                             {"primary", row.primary},
                             {"secondary", row.secondary},
                             {"primary_v6", row.primary_v6},
                             {"secondary_v6", row.secondary_v6},
                             {"note", row.note},
                             {"ping_ms", ms},
                             {"best", best && best->id == row.id}});
  }
  Json list = Json::array();
  for (const auto& a : adapters)
    list.push_back(Json{{"idx", a.idx},
                        {"name", a.name},
                        {"desc", a.desc},
                        {"default_route", a.default_route},
                        {"dns_v4", texts(a.dns_v4)},
                        {"dns_v6", texts(a.dns_v6)}});
  // adapter_idx 0 means that no adapter was found. Both index readers refuse 0, so a client that
  // sends it back gets the default choice.
  return Json{{"ok", true},
              {"adapter_idx", chosen ? chosen->idx : 0u},
              {"adapter", chosen ? chosen->name : std::string("No detectado")},
              {"current", texts(chosen ? chosen->dns_v4 : std::vector<std::string>{})},
              {"current_v6", texts(chosen ? chosen->dns_v6 : std::vector<std::string>{})},
              {"active_id", active_preset_id(chosen)},
              {"best_id", best ? Json(best->id) : Json(nullptr)},
              {"tested", ping},
              {"adapters", std::move(list)},
              {"providers", std::move(providers)}};
}

// Parsed into a wider type first, so the range check sees the full value. Missing, malformed, zero
// and values above 4294967295 all count as no request.
std::optional<std::uint32_t> dns_requested_idx(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  unsigned long long v = 0;
  if (!norvane::parse_u64(*raw, v, true) || v == 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Makes its refusals before touching the adapter, then tries up to three ways of setting the
// servers, flushes the DNS cache and reads the adapter again. The final answer is the view of the
// GET route with ok and msg replaced or added.
Json set_dns_servers(const Json& body, bool game_running) {
  if (game_running) return refusal("Cierra el juego antes de cambiar el DNS.");
  const auto adapter = choose_dns_adapter(default_route_adapters(), body_adapter_idx(body));
  if (!adapter) return refusal("No se encontró un adaptador de red activo.");
  // Indexing a const JSON object needs the key to exist, so contains is asked first. A missing id
  // becomes null and fails the string test below.
  const Json id_value = body.is_object() && body.contains("id") ? body["id"] : Json(nullptr);
  if (!id_value.is_string()) return refusal("Proveedor de DNS no válido.");
  std::string id = id_value.get<std::string>();
  const bool fastest = id == "fastest";
  // Resolved to a row's id here, so the rest of the function treats it like a direct choice.
  // Automatic DNS cannot win, since measure gives it no latency.
  if (fastest) {
    const auto best = fastest_preset(spawn_dns_probe());
    if (!best) return refusal("Ningún servidor DNS respondió a la prueba. Revisa tu conexión a Internet.");
    id = best->id;
  }
  const DnsPreset* preset = find_dns_preset(id);
  if (!preset) return refusal("Proveedor de DNS no válido.");
  const bool is_auto = id == "auto";

  // The interface index enters the scripts as integer text; the addresses are compiled-in literals.
  const std::string head = "$ErrorActionPreference='Stop'; Set-DnsClientServerAddress -InterfaceIndex " + std::to_string(adapter->idx);
  auto quoted = [](std::initializer_list<const char*> addrs) {
    std::string list;
    for (const char* a : addrs) list += (list.empty() ? "'" : ",'") + std::string(a) + "'";
    return " -ServerAddresses (" + list + ")";
  };
  const std::string first_script =
      is_auto ? head + " -ResetServerAddresses"
              : head + quoted({preset->primary, preset->secondary, preset->primary_v6, preset->secondary_v6});
  // The second try leaves out the IPv6 addresses, in case those are what made the first fail. For
  // automatic DNS it simply repeats the same script.
  const std::string second_script = is_auto ? first_script : head + quoted({preset->primary, preset->secondary});

  bool applied = false;
  std::string detail;
  // Each further route runs only when the one before it failed: both families through PowerShell,
  // then IPv4 alone, then netsh.
  const auto first = run_set_script(first_script);
  if (first.code == 0) applied = true;
  else {
    const auto second = run_set_script(second_script);
    if (second.code == 0) applied = true;
    else if (apply_with_netsh(*adapter, *preset)) applied = true;
    else {
      // The detail shown to the user comes from the second PowerShell try, or from the first when
      // the second printed nothing. Output from netsh is not kept.
      const std::string trimmed = norvane::trim_space(second.text);
      detail = trimmed.empty() ? norvane::trim_space(first.text) : first_line(trimmed);
    }
  }
  (void)norvane::run_capture(norvane::system_tool("ipconfig"), {"/flushdns"}, kFlushSecs);

  // Passes the index of the adapter just changed, so the view describes that one while it is still
  // listed, even if another holds the default route. After "fastest" the servers are timed again,
  // so the view carries latencies.
  Json view = dns_presets_json(fastest, adapter->idx);
  std::vector<std::string> current;
  for (const Json& v : view["current"])
    if (v.is_string()) current.push_back(v.get<std::string>());
  bool ok = false;
  if (is_auto) {
    // Automatic DNS is only reported restored when some attempt really ran to success: a time-out
    // of every attempt leaves no detail behind but changed nothing.
    ok = applied;
  } else {
    // A preset is judged by what Windows now reports and not by exit codes: its primary must be
    // among the adapter's IPv4 servers. A try that set them but ran out of time therefore still
    // counts as success.
    for (const auto& s : current) ok = ok || s == preset->primary;
  }
  std::string msg;
  if (ok && is_auto) {
    msg = norvane::fill_placeholders("DNS restaurado a Automático (IPv4/IPv6) en «{}» y caché DNS vaciada.", {adapter->name});
  } else if (ok) {
    msg = norvane::fill_placeholders("DNS verificado: {} ({} / {}) aplicado en «{}» y caché DNS vaciada.",
                                     {preset->name, preset->primary, preset->secondary, adapter->name});
  } else {
    const std::string servers = current.empty() ? std::string("ninguno/DHCP") : norvane::join_texts(current, ", ");
    const std::string detail_part = detail.empty() ? std::string() : norvane::fill_placeholders("Detalle: {}.", {detail});
    msg = norvane::fill_placeholders(
        "Windows no aplicó el DNS en «{}» (sigue en: {}). {} Verifica que Tervalune corra como administrador y que no "
        "haya una VPN/software bloqueando el adaptador.",
        {adapter->name, servers, detail_part});
  }
  // Replaces the view's own ok, which is true for any listing, with the outcome of the change.
  view["ok"] = ok;
  view["msg"] = msg;
  return view;
}

void attach_wintools_dns(AppContext& app) {
  auto& r = *app.routes;
  r.attach(Method::Get, "/api/wintools/dns", [](const RouteCall& c) {
    return c.json(dns_presets_json(c.flag("ping"), dns_requested_idx(c.query("idx"))));
  });
  r.attach(Method::Post, "/api/wintools/dns",
           [](const RouteCall& c) { return c.json(set_dns_servers(c.body, c.game_running())); });
}

// An empty function brings the real probe back, because measure tests it before calling. A
// measurement that has already copied the old function finishes with it.
void set_dns_probe_for_tests(std::function<std::optional<double>(const DnsPreset&)> probe) {
  std::lock_guard hold(g_probe_lock);
  g_probe_for_tests = std::move(probe);
}

}  // namespace tervalune
