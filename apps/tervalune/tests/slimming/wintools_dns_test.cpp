// DNS of the Windows tools tab: the adapter view from the script's output, the preset choice, the
// parallel latency test and the fastest rule, the route's query keys, and the change of an
// adapter's servers against a scripted Windows (PowerShell attempts, netsh, the re-read adapter).
#include "slimming/wintools_dns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>

#include "api/appcontext.h"
#include "api/http.h"
#include "base/app.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "http_support.h"
#include "norvane-standins/psstandin.h"
#include "norvane-standins/repairstandin.h"
#include "scripted_runner.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::CommandOutput;
using norvane::CommandSpec;
using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;
using Lines = std::vector<std::string>;

// The variable exists so that the registration runs during static initialization. Probes installed
// below capture locals of their test by reference, so an empty probe has to replace them between
// tests.
const bool kModuleReset = norvane::testing::register_test_reset([] { set_dns_probe_for_tests({}); });

// Recognizes the adapter read by its content: the argument after -EncodedCommand is decoded and
// searched for the cmdlet name. A command that does not decode counts as something else.
bool is_adapter_script(const CommandSpec& c) {
  if (c.program != norvane::system_tool("powershell")) return false;
  // Writing the bound as i + 1 < size keeps the argument after the flag in range and also holds
  // for an empty list, where size - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < c.args.size(); ++i)
    if (c.args[i] == "-EncodedCommand") {
      const auto script = norvane::powershell_decoded_command(c.args[i + 1]);
      return script && script->find("Get-DnsClientServerAddress") != std::string::npos;
    }
  return false;
}
// Change scripts are told apart by shape: -NoProfile, -NonInteractive, -ExecutionPolicy, Bypass,
// then -Command at index 4 and the script at 5. If the program changes these switches, this test
// no longer matches and the fake answers with a plain success.
bool is_set_script(const CommandSpec& c) {
  return c.program == norvane::system_tool("powershell") && c.args.size() == 6 && c.args[4] == "-Command";
}

// A scripted Windows: the adapter script prints `before` until a change command ran, then `after`;
// the PowerShell change attempts answer in turn from `attempts`, netsh with `netsh_code`.
struct FakeWindows {
  std::string before;
  std::string after;
  std::vector<CommandOutput> attempts;
  // By default netsh succeeds, and one answer serves every netsh call of a test.
  CommandOutput netsh{0, "Aceptar.\r\n"};
  // Set by the first change command that exits with 0; from then on the adapter script prints the
  // second text.
  std::atomic<bool> changed{false};
  std::atomic<std::size_t> next_attempt{0};
  ScriptedRunner runner;
  // Declared after the runner it points to, so it is destroyed first and the runner is never
  // removed while still installed.
  std::unique_ptr<ScopedRunner> scoped;

  FakeWindows() {
    // The answer captures this, so the object has to stay where it was built; the atomic members
    // already rule out copying it.
    runner.answer = [this](const CommandSpec& c) -> CommandOutput {
      if (is_adapter_script(c)) return {0, changed ? after : before};
      if (is_set_script(c)) {
        const std::size_t i = next_attempt++;
        // Past the end of the list an attempt succeeds with no output. A test that sets no
        // attempts therefore gets a change that works the first time.
        const CommandOutput out = i < attempts.size() ? attempts[i] : CommandOutput{0, ""};
        // A failed attempt leaves the old adapter text in place, so a later read sees an unchanged
        // Windows.
        if (out.code == 0) changed = true;
        return out;
      }
      if (c.program == norvane::system_tool("netsh")) {
        if (netsh.code == 0) changed = true;
        return netsh;
      }
      // Other commands, such as ipconfig, succeed silently and do not count as a change.
      return {0, ""};
    };
    scoped = std::make_unique<ScopedRunner>(&runner);
  }
  // The change commands, system tools by bare name, the adapter reads left out.
  Lines changes() {
    Lines out;
    // The runner records commands under this lock, so the list is read under it too.
    std::lock_guard hold(runner.lock);
    for (const auto& c : runner.seen) {
      if (is_adapter_script(c)) continue;
      std::string line = c.program;
      // The full path of a tool is replaced by its bare name so that expected lines do not depend
      // on where Windows is installed.
      for (const char* tool : {"powershell", "netsh", "ipconfig"})
        if (c.program == norvane::system_tool(tool)) line = tool;
      // Joining with blanks loses the borders between arguments. A test that cares about them has
      // to look at the recorded arguments themselves.
      for (const auto& a : c.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }
};

// A bare object, not an array, which is one of the forms the reader has to accept. Its only IPv4
// server is a router address that belongs to no preset, so the active preset reads as "custom".
const char* kEthernet = R"({"idx":12,"name":"Ethernet","desc":"Realtek PCIe GbE","def":true,"phys":true,"speed":1000000000,"dns_v4":["192.168.1.1"],"dns_v6":["fe80::1"]})";
std::string ethernet_with(const std::string& v4) {
  return R"({"idx":12,"name":"Ethernet","desc":"Realtek PCIe GbE","def":true,"dns_v4":)" + v4 + R"(,"dns_v6":["fe80::1"]})";
}

TEST(WinToolsDnsPresets, AddressesAreIpLiteralsOfTheirFamily) {
  // Python's ipaddress module serves as an independent judge. The script gets one assertion per
  // address and prints ok after the last of them.
  std::string program = "import ipaddress\n";
  for (const auto& row : dns_preset_table()) {
    // The automatic preset has empty addresses; they are skipped because an empty text is not an
    // IP literal.
    for (const char* v4 : {row.primary, row.secondary})
      if (*v4) program += std::string("assert ipaddress.ip_address('") + v4 + "').version == 4\n";
    for (const char* v6 : {row.primary_v6, row.secondary_v6})
      if (*v6) program += std::string("assert ipaddress.ip_address('") + v6 + "').version == 6\n";
  }
  program += "print('ok')\n";
  const auto table = dns_preset_table();
  ASSERT_EQ(table.size(), 5u);
  EXPECT_STREQ(table[0].id, "auto");
  EXPECT_STREQ(table[0].primary, "");
  EXPECT_STREQ(find_dns_preset("quad9")->secondary, "149.112.112.112");
  EXPECT_STREQ(find_dns_preset("opendns")->secondary_v6, "2620:119:53::53");
  // "custom" is an answer of the view for servers that match no preset. It is not a row, so it
  // cannot be looked up or applied.
  EXPECT_EQ(find_dns_preset("custom"), nullptr);
  // Python runs last, so the checks of the table above still count on a machine where this part is
  // skipped.
  const auto out = norvane::testing::run_python(program);
  if (!out) GTEST_SKIP() << "python3 is not here";
  EXPECT_EQ(*out, "ok\n");
}

TEST(WinToolsDnsView, AdapterChoiceAndActivePreset) {
  // The default route is deliberately second, so picking it cannot be confused with picking the
  // first adapter.
  const std::string two = R"([{"idx":7,"name":"VPN","def":false,"dns_v4":["10.0.0.1"]},)" + std::string(kEthernet) + "]";
  const std::string no_default = R"([{"idx":5,"name":"Wi-Fi","def":false},{"idx":6,"name":"LAN","def":false}])";
  struct Case {
    const char* name;
    std::string printed;
    std::optional<std::uint32_t> idx;
    unsigned adapter_idx;
    const char* adapter;
    const char* active;
    std::size_t count;
  } cases[] = {
      {"one adapter printed as an object", kEthernet, std::nullopt, 12, "Ethernet", "custom", 1},
      {"the requested adapter", two, 7, 7, "VPN", "custom", 2},
      {"an unknown index gives the default route", two, 99, 12, "Ethernet", "custom", 2},
      {"no default route gives the first", no_default, std::nullopt, 5, "Wi-Fi", "auto", 2},
      {"a preset's secondary address", ethernet_with(R"(["1.0.0.1"])"), std::nullopt, 12, "Ethernet", "cloudflare", 1},
      {"the router before a preset", ethernet_with(R"(["192.168.1.1","8.8.8.8"])"), std::nullopt, 12, "Ethernet", "custom", 1},
      {"IPv6 only, even a preset's", R"({"idx":3,"name":"Eth","def":true,"dns_v4":null,"dns_v6":["2606:4700:4700::1111"]})", std::nullopt, 3, "Eth", "auto", 1},
      {"no script output", "", std::nullopt, 0, "No detectado", "auto", 0},
      {"output that does not parse", "{\"idx\":", std::nullopt, 0, "No detectado", "auto", 0},
  };
  for (const auto& c : cases) {
    // A new fake for each case, since each prints a different adapter list.
    FakeWindows win;
    win.before = c.printed;
    // With false nothing is measured; only the adapter script matters here.
    const Json v = dns_presets_json(false, c.idx);
    EXPECT_EQ(v["ok"], true) << c.name;
    EXPECT_EQ(v["adapter_idx"], c.adapter_idx) << c.name;
    EXPECT_EQ(v["adapter"], c.adapter) << c.name;
    EXPECT_EQ(v["active_id"], c.active) << c.name;
    EXPECT_EQ(v["adapters"].size(), c.count) << c.name;
  }
  FakeWindows win;
  const Json v = dns_presets_json(false, std::nullopt);
  // The dumped text fixes the key order, the wording and the nulls of an unmeasured view, with no
  // adapter found.
  EXPECT_EQ(norvane::dump_compact(v),
            R"~({"ok":true,"adapter_idx":0,"adapter":"No detectado","current":[],"current_v6":[],"active_id":"auto",)~"
            R"~("best_id":null,"tested":false,"adapters":[],"providers":[)~"
            R"~({"id":"auto","name":"Automático (DHCP / tu ISP)","primary":"","secondary":"","primary_v6":"","secondary_v6":"","note":"Usa el DNS que asigna tu módem o proveedor de Internet.","ping_ms":null,"best":false},)~"
            R"~({"id":"cloudflare","name":"Cloudflare","primary":"1.1.1.1","secondary":"1.0.0.1","primary_v6":"2606:4700:4700::1111","secondary_v6":"2606:4700:4700::1001","note":"Muy rápido y enfocado en privacidad; excelente en México y LATAM.","ping_ms":null,"best":false},)~"
            R"~({"id":"google","name":"Google Public DNS","primary":"8.8.8.8","secondary":"8.8.4.4","primary_v6":"2001:4860:4860::8888","secondary_v6":"2001:4860:4860::8844","note":"Muy estable y con nodos en casi todas las ciudades.","ping_ms":null,"best":false},)~"
            R"~({"id":"quad9","name":"Quad9 (seguridad)","primary":"9.9.9.9","secondary":"149.112.112.112","primary_v6":"2620:fe::fe","secondary_v6":"2620:fe::9","note":"Bloquea dominios maliciosos y phishing a nivel DNS.","ping_ms":null,"best":false},)~"
            R"~({"id":"opendns","name":"OpenDNS (Cisco)","primary":"208.67.222.222","secondary":"208.67.220.220","primary_v6":"2620:119:35::35","secondary_v6":"2620:119:53::53","note":"Respaldo confiable de Cisco con buena estabilidad.","ping_ms":null,"best":false}]})~");
}

TEST(WinToolsDnsView, EntriesAreReadLeniently) {
  // Four entries are dropped: one that is not an object and three whose index is negative, text or
  // absent. The other two are kept in spite of fields of the wrong type.
  const auto list = adapters_from_script_value(norvane::parse_json_text(
      R"([1, {"idx":-1}, {"idx":"4"}, {"name":"sin índice"},
          {"idx":4294967301, "def":"yes", "dns_v4":"9.9.9.9", "dns_v6":["", 5, "::1"]},
          {"idx":8, "name":"", "desc":7, "dns_v4":["", "1.1.1.1", null]}])"));
  ASSERT_EQ(list.size(), 2u);
  // 4294967301 is 2^32 + 5, which leaves 5.
  EXPECT_EQ(list[0].idx, 5u);  // the low 32 bits
  // A missing name gets the fallback "Red", while a name that is present but empty stays empty, as
  // the second entry shows.
  EXPECT_EQ(list[0].name, "Red");
  EXPECT_FALSE(list[0].default_route);
  // A single text is taken as a list of one; inside a list, empty texts, numbers and nulls are
  // passed over.
  EXPECT_EQ(list[0].dns_v4, Lines{"9.9.9.9"});
  EXPECT_EQ(list[0].dns_v6, Lines{"::1"});
  EXPECT_EQ(list[1].name, "");
  EXPECT_EQ(list[1].desc, "");
  EXPECT_EQ(list[1].dns_v4, Lines{"1.1.1.1"});
  EXPECT_TRUE(adapters_from_script_value(Json(nullptr)).empty());
  EXPECT_TRUE(adapters_from_script_value(std::nullopt).empty());
}

TEST(WinToolsDnsProbe, FiveThreadsInTableOrderAndTheFastestKeepsTheEarlierOnATie) {
  // Atomic because the probes run in parallel threads.
  std::atomic<int> calls{0};
  set_dns_probe_for_tests([&](const DnsPreset& row) -> std::optional<double> {
    ++calls;
    const std::string id = row.id;
    if (id == "auto") return std::nullopt;
    // An exception that left a thread function would end the program, so the probe has to catch
    // it. The result keeps its slot with an empty id, and later rows do not move.
    if (id == "quad9") throw std::runtime_error("socket");
    return id == "opendns" ? 11.0 : id == "google" ? 11.0 : 30.5;
  });
  const auto results = spawn_dns_probe();
  EXPECT_EQ(calls, 4);  // automatic DNS has nothing to measure
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].id, "auto");
  EXPECT_EQ(results[0].latency_ms, std::nullopt);
  EXPECT_EQ(results[1].latency_ms, 30.5);
  EXPECT_EQ(results[3].id, "");  // the thread that threw
  EXPECT_EQ(results[3].latency_ms, std::nullopt);
  // Google and OpenDNS tie at 11.0, and the earlier row wins whichever thread finishes first.
  EXPECT_EQ(fastest_preset(results)->id, "google");

  // Rows without a latency are skipped, and of the two at 2.0 the first is kept.
  EXPECT_EQ(fastest_preset({{"a", std::nullopt}, {"b", 3.0}, {"c", 2.0}, {"d", 2.0}})->id, "c");
  // When no row has a latency there is no fastest one, so callers must check before they use the
  // result.
  EXPECT_FALSE(fastest_preset({{"a", std::nullopt}, {"", std::nullopt}}));
}

TEST(WinToolsDnsView, MeasuredViewMarksTheBest) {
  FakeWindows win;
  win.before = kEthernet;
  set_dns_probe_for_tests([](const DnsPreset& row) -> std::optional<double> {
    return std::string_view(row.id) == "cloudflare" ? std::optional<double>(8.4) : std::nullopt;
  });
  Json v = dns_presets_json(true, std::nullopt);
  EXPECT_EQ(v["tested"], true);
  EXPECT_EQ(v["best_id"], "cloudflare");
  // Providers come in table order, so index 1 is cloudflare and index 2 is google.
  EXPECT_EQ(v["providers"][1]["ping_ms"], 8.4);
  EXPECT_EQ(v["providers"][1]["best"], true);
  EXPECT_EQ(v["providers"][2]["ping_ms"], nullptr);

  // If nobody answers, the view still says it was tested but names no best. That tells a failed
  // measurement from a view that did not measure.
  set_dns_probe_for_tests([](const DnsPreset&) -> std::optional<double> { return std::nullopt; });
  v = dns_presets_json(true, std::nullopt);
  EXPECT_EQ(v["tested"], true);
  EXPECT_EQ(v["best_id"], nullptr);
  for (const auto& p : v["providers"]) EXPECT_EQ(p["ping_ms"], nullptr);
}

TEST(WinToolsDnsRoute, QueryKeys) {
  FakeWindows win;
  // The adapter without the default route comes first, so a rejected index shows up as 12 and an
  // accepted one as 7.
  win.before = R"([{"idx":7,"name":"VPN","def":false},)" + std::string(kEthernet) + "]";
  std::atomic<int> probes{0};
  set_dns_probe_for_tests([&](const DnsPreset&) -> std::optional<double> {
    ++probes;
    return 4.0;
  });
  AppContext app = make_app_context();
  // Routes are attached before they are copied into the context below; one attached later would be
  // missing there.
  attach_wintools_dns(app);
  auto ctx = std::make_shared<HttpContext>();
  ctx->routes = app.routes;
  ctx->token = testing::kToken;
  ctx->engine_shared = std::make_shared<EngineShared>();
  ctx->port = 8765;
  auto get = [&](const std::string& path) { return testing::body_json(handle_request(testing::make_request("GET", path), *ctx)); };
  // Measuring needs the exact value 1; "true", 2 and a missing key all give the unmeasured view.
  for (const char* path : {"/api/wintools/dns?ping=true", "/api/wintools/dns?ping=2", "/api/wintools/dns"}) {
    const Json v = get(path);
    EXPECT_EQ(v["tested"], false) << path;
    EXPECT_EQ(v["best_id"], nullptr) << path;
    for (const auto& p : v["providers"]) {
      EXPECT_EQ(p["ping_ms"], nullptr) << path;
      EXPECT_EQ(p["best"], false) << path;
    }
  }
  // Confirms that no probe ran at all, not merely that its results were left out.
  EXPECT_EQ(probes, 0);
  // The index is read more strictly than in the script output: %2B7 decodes to +7 and is accepted,
  // but 4294967303, which is 2^32 + 7, is rejected instead of being cut to 7. Rejected and unknown
  // values fall back to the default route.
  const std::pair<const char*, unsigned> idx_cases[] = {
      {"?idx=0", 12}, {"?idx=abc", 12}, {"?idx=99", 12}, {"?idx=7", 7}, {"?idx=%2B7", 7}, {"?idx=-7", 12}, {"?idx=4294967303", 12}};
  for (const auto& [query, want] : idx_cases) EXPECT_EQ(get(std::string("/api/wintools/dns") + query)["adapter_idx"], want) << query;
  const Json measured = get("/api/wintools/dns?ping=1");
  EXPECT_EQ(measured["tested"], true);
  // All probes answer 4.0, so the tie goes to the earliest measured row.
  EXPECT_EQ(measured["best_id"], "cloudflare");
  // One round is four probes, as automatic DNS is not measured.
  EXPECT_EQ(probes, 4);
}

// The cases also fix the order of the checks: the running game first, then the adapter, then the
// id. Where two things are wrong at once, the message belongs to the earlier check.
TEST(WinToolsDnsChange, Refusals) {
  struct Case {
    const char* name;
    std::string printed;
    bool game;
    Json body;
    const char* msg;
  } cases[] = {
      {"the game runs, before anything else", kEthernet, true, Json{{"id", 5}}, "Cierra el juego antes de cambiar el DNS."},
      {"no adapter is judged before the id", "", false, Json{{"id", "nada"}}, "No se encontró un adaptador de red activo."},
      {"custom", kEthernet, false, Json{{"id", "custom"}}, "Proveedor de DNS no válido."},
      {"letter case counts", kEthernet, false, Json{{"id", "Google"}}, "Proveedor de DNS no válido."},
      {"a number", kEthernet, false, Json{{"id", 5}}, "Proveedor de DNS no válido."},
      {"no id", kEthernet, false, Json::object(), "Proveedor de DNS no válido."},
      {"fastest without any answer", kEthernet, false, Json{{"id", "fastest"}},
       "Ningún servidor DNS respondió a la prueba. Revisa tu conexión a Internet."},
  };
  // No server answers, which is what the "fastest" case needs; the other refusals do not depend on
  // it.
  set_dns_probe_for_tests([](const DnsPreset&) -> std::optional<double> { return std::nullopt; });
  for (const auto& c : cases) {
    FakeWindows win;
    win.before = c.printed;
    const Json v = set_dns_servers(c.body, c.game);
    EXPECT_EQ(norvane::dump_compact(v), norvane::dump_compact(Json{{"ok", false}, {"msg", c.msg}})) << c.name;
    // A refusal must come before any change command, including the flush of the DNS cache.
    EXPECT_TRUE(win.changes().empty()) << c.name;
  }
}

TEST(WinToolsDnsChange, IPv4OnlySecondAttemptNeedsNoNetsh) {
  FakeWindows win;
  win.before = kEthernet;
  win.after = ethernet_with(R"(["1.1.1.1","1.0.0.1"])");
  // The first attempt sends both families and fails on IPv6. The second succeeds, and only then
  // does the fake switch to the new servers.
  win.attempts = {{1, "No se admite IPv6 en este adaptador.\r\n"}, {0, ""}};
  // Index 0 matches no adapter, so the change goes to the default route, which is interface 12.
  const Json v = set_dns_servers(Json{{"adapter_idx", 0}, {"id", "cloudflare"}}, false);
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["msg"], "DNS verificado: Cloudflare (1.1.1.1 / 1.0.0.1) aplicado en «Ethernet» y caché DNS vaciada.");
  EXPECT_EQ(v["active_id"], "cloudflare");
  // The answer is the fresh view with msg added at the end, so ok stays the first key.
  EXPECT_EQ(v.begin().key(), "ok");
  EXPECT_EQ((--v.end()).key(), "msg");
  const std::string head = "powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command $ErrorActionPreference='Stop'; "
                           "Set-DnsClientServerAddress -InterfaceIndex 12";
  // The retry repeats the command with the IPv4 addresses alone. Its success keeps netsh out of
  // the list, and the flush comes last.
  EXPECT_EQ(win.changes(), (Lines{head + " -ServerAddresses ('1.1.1.1','1.0.0.1','2606:4700:4700::1111','2606:4700:4700::1001')",
                                  head + " -ServerAddresses ('1.1.1.1','1.0.0.1')", "ipconfig /flushdns"}));
  for (const auto& spec : win.runner.seen) {
    if (is_set_script(spec)) {
      // Twelve seconds bound each change attempt and six bound the flush; adapter reads are not
      // checked here.
      EXPECT_EQ(spec.timeout_secs, 12u);
    } else if (spec.program == norvane::system_tool("ipconfig")) {
      EXPECT_EQ(spec.timeout_secs, 6u);
    }
  }
}

TEST(WinToolsDnsChange, AutomaticThroughPowerShell) {
  FakeWindows win;
  win.before = ethernet_with(R"(["8.8.8.8"])");
  // After a reset the router's address is back. It matches no preset and would read as "custom",
  // so success for automatic DNS cannot be judged by comparing addresses.
  win.after = kEthernet;
  const Json v = set_dns_servers(Json{{"adapter_idx", "12"}, {"id", "auto"}}, false);
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["msg"], "DNS restaurado a Automático (IPv4/IPv6) en «Ethernet» y caché DNS vaciada.");
  // The first attempt succeeds because none were scripted, and a reset needs no separate command
  // for IPv6.
  EXPECT_EQ(win.changes(), (Lines{"powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "
                                  "$ErrorActionPreference='Stop'; Set-DnsClientServerAddress -InterfaceIndex 12 -ResetServerAddresses",
                                  "ipconfig /flushdns"}));
}

TEST(WinToolsDnsChange, NetshNamesTheAdapterAndTheReReadDecides) {
  // The target is not the default route and its name contains a blank, so both a wrong adapter and
  // a split name would be noticed.
  const std::string wifi = R"([{"idx":4,"name":"Wi-Fi 2","def":false,"dns_v4":["192.168.1.1"]},)" + std::string(kEthernet) + "]";
  FakeWindows win;
  win.before = wifi;
  win.after = wifi;  // Windows still reports the old servers
  // Both PowerShell attempts fail and netsh then reports success. The re-read still shows the old
  // server, and that outweighs the exit code.
  win.attempts = {{1, "x"}, {1, "y"}};
  const Json v = set_dns_servers(Json{{"adapter_idx", 4}, {"id", "quad9"}}, false);
  EXPECT_EQ(v["ok"], false);
  EXPECT_EQ(v["adapter_idx"], 4);
  // The two blanks before "Verifica" are where a detail would stand; there is none because netsh
  // itself did not fail.
  EXPECT_EQ(v["msg"], "Windows no aplicó el DNS en «Wi-Fi 2» (sigue en: 192.168.1.1).  Verifica que Tervalune corra como "
                      "administrador y que no haya una VPN/software bloqueando el adaptador.");
  const Lines changes = win.changes();
  // Two PowerShell attempts, four netsh commands and the flush, which runs even though the change
  // did not take hold.
  ASSERT_EQ(changes.size(), 7u);
  // The PowerShell lines are skipped. For netsh each family takes two steps: set replaces the list
  // with the primary server, then add puts the secondary at index 2, so their order matters.
  EXPECT_EQ(Lines(changes.begin() + 2, changes.end()),
            (Lines{"netsh interface ipv4 set dnsservers name=Wi-Fi 2 source=static address=9.9.9.9 register=primary validate=no",
                   "netsh interface ipv4 add dnsservers name=Wi-Fi 2 address=149.112.112.112 index=2 validate=no",
                   "netsh interface ipv6 set dnsservers name=Wi-Fi 2 source=static address=2620:fe::fe register=primary validate=no",
                   "netsh interface ipv6 add dnsservers name=Wi-Fi 2 address=2620:fe::9 index=2 validate=no", "ipconfig /flushdns"}));
  // The adapter name is one argument, never split at its blank.
  for (const auto& spec : win.runner.seen) {
    if (spec.program == norvane::system_tool("netsh")) {
      EXPECT_EQ(spec.args[4], "name=Wi-Fi 2");
    }
  }

  FakeWindows none;
  none.before = kEthernet;
  // An empty server list is worded as "ninguno/DHCP" instead of leaving the parentheses blank.
  none.after = ethernet_with("[]");
  none.attempts = {{1, ""}, {1, ""}};
  EXPECT_EQ(set_dns_servers(Json{{"id", "google"}}, false)["msg"],
            "Windows no aplicó el DNS en «Ethernet» (sigue en: ninguno/DHCP).  Verifica que Tervalune corra como "
            "administrador y que no haya una VPN/software bloqueando el adaptador.");
}

TEST(WinToolsDnsChange, FailedNetshGivesTheDetailOfPowerShell) {
  struct Case {
    const char* name;
    const char* id;
    CommandOutput first, second, netsh;
    bool ok;
    // Only a part of the message is compared, enough to show the servers still active and the
    // chosen detail. The detail is the first line of the second attempt, trimmed, or the whole
    // trimmed output of the first if the second printed nothing.
    const char* msg_tail;
  } cases[] = {
      {"the second attempt's first line", "auto", {1, "primero"}, {1, "  Acceso denegado\r\nLínea 2\r\n"}, {1, ""}, false,
       "(sigue en: 192.168.1.1). Detalle: Acceso denegado. Verifica"},
      {"the first attempt's whole output when the second printed nothing", "google", {1, " uno\r\ndos \n"}, {-1, ""}, {1, ""}, false,
       "(sigue en: 192.168.1.1). Detalle: uno\r\ndos. Verifica"},
      // Every attempt timed out without output: nothing ran, so automatic DNS is not reported restored.
      {"automatic with every attempt silent", "auto", {-1, ""}, {-1, ""}, {-1, ""}, false, "(sigue en: 192.168.1.1).  Verifica"},
      {"automatic through netsh", "auto", {1, "x"}, {1, "y"}, {0, "Aceptar."}, true, "y caché DNS vaciada."},
  };
  for (const auto& c : cases) {
    FakeWindows win;
    win.before = kEthernet;
    // The adapter reads the same before and after. A preset therefore fails its check, while
    // automatic DNS depends on whether a command succeeded.
    win.after = kEthernet;
    win.attempts = {c.first, c.second};
    // This one answer goes to every netsh call, so in a failing case all of them fail.
    win.netsh = c.netsh;
    const Json v = set_dns_servers(Json{{"id", c.id}}, false);
    EXPECT_EQ(v["ok"], c.ok) << c.name;
    EXPECT_NE(v["msg"].get<std::string>().find(c.msg_tail), std::string::npos) << c.name << ": " << v["msg"];
  }
}

TEST(WinToolsDnsChange, FastestMeasuresAgainForTheAnswer) {
  FakeWindows win;
  win.before = kEthernet;
  // The servers read back after the change are the ones of the preset that measured fastest, which
  // the verification needs.
  win.after = ethernet_with(R"(["8.8.8.8","8.8.4.4"])");
  std::atomic<int> probes{0};
  set_dns_probe_for_tests([&](const DnsPreset& row) -> std::optional<double> {
    ++probes;
    const std::string id = row.id;
    // Google at 9.5 beats the others at 20.0.
    return id == "google" ? std::optional<double>(9.5) : id == "auto" ? std::nullopt : std::optional<double>(20.0);
  });
  const Json v = set_dns_servers(Json{{"id", "fastest"}}, false);
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["msg"], "DNS verificado: Google Public DNS (8.8.8.8 / 8.8.4.4) aplicado en «Ethernet» y caché DNS vaciada.");
  EXPECT_EQ(v["tested"], true);
  EXPECT_EQ(v["best_id"], "google");
  EXPECT_EQ(v["providers"][2]["ping_ms"], 9.5);
  // Two rounds of four: one to choose the preset and one for the view in the answer.
  EXPECT_EQ(probes, 8);
}

// On Linux the PowerShell and repair stand-ins answer every command; the view read after the change
// shows what they applied.
TEST(WinToolsDnsStandIn, TheReReadSeesWhatWasApplied) {
  norvane::testing::ScratchDir scratch;
  norvane::set_app_dir_for_tests(scratch.path());
  // Starts from a router address, so both the change to a preset and the way back to the original
  // servers are visible.
  norvane::set_powershell_stand_in_state(
      Json{{"devices", Json::array()}, {"adapters", Json::array({Json{{"name", "Ethernet"}, {"guid", "{2}"}, {"ifindex", 12}, {"default_route", true},
                                          {"dns_v4", Json::array({"192.168.1.1"})}, {"dns_v6", Json::array()}}})}});
  ScriptedRunner last;
  norvane::RepairStandIn repair(&last);
  norvane::PowerShellStandIn powershell(&repair);
  ScopedRunner scoped(&powershell);
  Json v = set_dns_servers(Json{{"id", "opendns"}}, false);
  // A refusal has no "current", so this stops the test early and prints the answer.
  ASSERT_TRUE(v.contains("current")) << v;
  EXPECT_EQ(v["ok"], true) << v["msg"];
  EXPECT_EQ(v["current"], Json::array({"208.67.222.222", "208.67.220.220"}));
  EXPECT_EQ(v["current_v6"], Json::array({"2620:119:35::35", "2620:119:53::53"}));
  EXPECT_EQ(v["active_id"], "opendns");
  v = set_dns_servers(Json{{"id", "auto"}}, false);
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["current"], Json::array({"192.168.1.1"}));
  // Automatic DNS was applied, but the view goes by the addresses and the router belongs to no
  // preset.
  EXPECT_EQ(v["active_id"], "custom");
  EXPECT_TRUE(last.seen.empty());
  EXPECT_EQ(norvane::repair_stand_in_state()["calls"].back()["tool"], "ipconfig");
}

}  // namespace
}  // namespace tervalune
