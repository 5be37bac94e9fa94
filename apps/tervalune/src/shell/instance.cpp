// Single instance.
#include "shell/instance.h"

#include <algorithm>
#include <vector>

#include "base/records.h"
#include "norvane-core/desktop/appwin.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/net/loopback.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Applies to each request of the probe. settle_one_program probes from inside its loop, so a slow
// answer can make a round last much longer than kFirstStartLookSecs.
constexpr int kProbeTimeoutMs = 2000;

std::filesystem::path instance_path() { return norvane::data_dir() / "instancia.json"; }

// Whoever can write the data folder can name any port in the file, and any program can serve a page
// that says "Tervalune": only a copy whose listening socket is held by this program's own
// executable is one to hand over to.
bool port_held_by_this_program(std::uint16_t port) {
  const std::vector<std::uint32_t> owners = norvane::loopback_listener_pids(port);
  // The empty case is tested apart because all_of is true for an empty list, which would accept a
  // port with no known owner.
  return !owners.empty() && std::all_of(owners.begin(), owners.end(), norvane::process_runs_own_executable);
}

// The file's `port` when it is a non-negative integer.
std::optional<unsigned long long> file_port(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("port");
  if (it == doc.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<unsigned long long>();
  // Reached by integers stored as signed: -1 fails the test and gives nothing, so the cast never
  // wraps a negative into a huge port.
  if (it->is_number_integer() && it->get<long long>() >= 0) return static_cast<unsigned long long>(it->get<long long>());
  return std::nullopt;
}

}  // namespace

// The three members serve different readers: hand_over_to_running_copy probes `port` and compares
// `version`, while delete_own_instance_file matches `pid`. The port must be the one the server
// really bound, which can differ from the configured one.
void write_instance_file(std::uint16_t port) {
  Json doc = Json::object();
  doc["port"] = port;
  doc["pid"] = norvane::current_process_id();
  doc["version"] = kVersion;
  (void)norvane::save_json_atomic(instance_path(), doc);
}

void delete_own_instance_file() {
  auto doc = norvane::read_json_file(instance_path());
  if (!doc || !doc->is_object()) return;
  auto pid = doc->find("pid");
  if (pid == doc->end() || !pid->is_number_integer()) return;
  // Each signedness is compared in its own type, so a negative pid in the file is not converted
  // into a large unsigned number first.
  if (pid->is_number_unsigned() ? pid->get<unsigned long long>() != norvane::current_process_id()
                                : pid->get<long long>() != static_cast<long long>(norvane::current_process_id()))
    return;
  std::error_code ec;
  std::filesystem::remove(instance_path(), ec);
}

std::optional<std::string> probe_running_instance(std::uint16_t port, const std::string& path) {
  // An HTTP/1.0 request without keep-alive lets the server's close mark the end, so no length is
  // parsed. The returned text still has the status line and headers in front of the body.
  auto raw = norvane::loopback_exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", kProbeTimeoutMs);
  if (!raw) return std::nullopt;
  if (norvane::is_valid_utf8(*raw)) return raw;
  return norvane::from_wide(norvane::to_wide(*raw));
}

bool hand_over_to_running_copy(const StartOptions& options) {
  auto doc = norvane::read_json_file(instance_path());
  if (!doc) return false;
  auto port_value = file_port(*doc);
  if (!port_value) return false;
  // Only the low 16 bits are kept: 74301 in the file probes port 8765. The page and owner checks
  // below still have to pass.
  const auto port = static_cast<std::uint16_t>(*port_value & 0xFFFF);
  auto page = probe_running_instance(port, "/");
  if (!page || page->find(kProductName) == std::string::npos) return false;
  if (!port_held_by_this_program(port)) {
    norvane::log_line("El archivo de instancia nombra el puerto " + norvane::format_int(port) +
                      ", que no es de este programa: se arranca normalmente");
    return false;
  }

  std::optional<std::string> running_version;
  if (auto v = doc->find("version"); v != doc->end() && v->is_string()) running_version = v->get<std::string>();
  // A start with --startup ends here silently, before the version message and before any window is
  // shown.
  if (options.startup) return true;
  // The message does not change the result: the older or newer running copy is still shown and
  // this start still ends. A file without a text version skips it.
  if (running_version && *running_version != kVersion) {
    norvane::message_box("Ya hay un Tervalune abierto (v" + *running_version + ") y esta es la v" + kVersion +
                          ".\n\nCiérralo desde su ícono en la bandeja del sistema (clic derecho → Salir) y vuelve a "
                          "abrir Tervalune para usar la versión nueva.",
                      kProductName);
  }
  // Any answer counts, even an error status, since the probe gives nothing only when connecting or
  // sending failed.
  if (!probe_running_instance(port, "/api/show")) {
    // The copy did not answer: its pages are shown from here.
    norvane::set_app_url("http://127.0.0.1:" + norvane::format_int(port) + "/");
    norvane::show_app_window();
  }
  return true;
}

FirstStep settle_one_program(const StartOptions& options, const OneProgram& pieces) {
  auto taken = pieces.take();
  if (!taken) {
    norvane::log_line(norvane::fill_placeholders(
        "Instancia única: no se pudo comprobar si ya hay un Tervalune abierto desde esta carpeta ({}); se arranca igualmente",
        {taken.error()}));
    return {};
  }
  if (taken->held()) return FirstStep{false, std::move(*taken)};
  norvane::log_line("Instancia única: ya hay un Tervalune abriéndose desde esta carpeta; se espera a que responda");
  norvane::Clock& clock = norvane::clock();
  const double until = clock.monotonic_secs() + kFirstStartAnswerSecs;
  for (;;) {
    // Handing over comes first because a copy that finished starting keeps its hold for its whole
    // run, so waiting for the hold alone would never end. An error from take() here just means
    // another round.
    if (pieces.hand_over()) return FirstStep{true, {}};
    // The start that held it ended (the one that asked for administrator rights does at once).
    if (auto again = pieces.take(); again && again->held()) return FirstStep{false, std::move(*again)};
    // Checked after both attempts, so even a late round tries once more before giving up. With
    // instant answers, 30 s at 0.25 s a look is about 120 rounds.
    if (clock.monotonic_secs() >= until) break;
    clock.sleep_secs(kFirstStartLookSecs);
  }
  const std::string words =
      "Ya hay un Tervalune abriéndose desde esta carpeta y todavía no responde. Espera a que termine de abrirse (o "
      "ciérralo desde su ícono en la bandeja del sistema) y vuelve a abrir Tervalune.";
  norvane::log_line(norvane::fill_placeholders("Instancia única: {}", {words}));
  if (!options.startup) norvane::message_box(words, kProductName);
  return FirstStep{true, {}};
}

FirstStep settle_one_program(const StartOptions& options) {
  const std::filesystem::path data = norvane::data_dir();
  return settle_one_program(options, OneProgram{[data] { return hold_installation(data, false); },
                                                [options] { return hand_over_to_running_copy(options); }});
}

}  // namespace tervalune
