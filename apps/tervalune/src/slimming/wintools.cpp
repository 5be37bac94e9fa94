/*
 * Runs Windows maintenance commands for a caller that collects their log through a sink, times how
 * quickly a DNS server answers, and finds out whether the machine has a battery. The repair
 * dispatcher picks a job by name; the job appends lines as its steps go and returns a success
 * flag, which the dispatcher turns into the closing summary. The latency probe tries UDP queries
 * first and falls back to reading ping's text, and both routes end in the same averaging function.
 * The battery answer is kept between calls behind a mutex and a condition variable.
 */
#include "slimming/wintools.h"

#include <cctype>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "slimming/extras.h"
#include "norvane-core/files/dirwalk.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/udpquery.h"

namespace tervalune {

namespace {

// Non-blank lines of an output, as they are (a carriage return before a line feed dropped).
std::vector<std::string> non_blank_lines(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound is <= so that text after the last line feed is visited too. For "a\nb" (size 3) the
  // second line ends at 3 and start becomes 4, which stops the loop.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!norvane::trim_space(line).empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Takes the half-open range [from, to), so from == to gives an empty string; output_last_lines
// relies on that when there are no lines.
std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i > from ? " | " : "") + lines[i];
  return out;
}

struct NetStep {
  const char* label;
  const char* tool;
  std::vector<std::string> args;
};

bool net_reset(RepairJobSink& sink) {
  const NetStep steps[] = {{"Vaciar caché DNS", "ipconfig", {"/flushdns"}},
                           {"Restablecer catálogo Winsock", "netsh", {"winsock", "reset"}},
                           {"Restablecer pila TCP/IP", "netsh", {"int", "ip", "reset"}}};
  bool ok = true;
  for (const NetStep& step : steps) {
    sink.append(std::string("→ ") + step.label + "…");
    const auto out = norvane::run_capture(norvane::system_tool(step.tool), step.args, 20);
    sink.append("  " + output_first_lines(out.text));
    // The command has already run when its code is tested, so a failed step makes the result false
    // without skipping the steps after it.
    ok = ok && out.code == 0;
  }
  return ok;
}

// The services are stopped first because they can hold files in the download folder open, which
// would block deletion. The result depends on the starts alone: exit codes of the stops are
// dropped and the number of removed entries is only logged.
bool wu_reset(RepairJobSink& sink) {
  const std::string net = norvane::system_tool("net");
  sink.append("→ Deteniendo servicios de Windows Update…");
  for (const char* svc : {"wuauserv", "bits", "cryptsvc"}) (void)norvane::run_capture(net, {"stop", svc}, 15);
  sink.append("→ Limpiando caché de descargas (SoftwareDistribution\\Download)…");
  const auto folder = wu_download_folder();
  sink.append("  Elementos eliminados: " + norvane::format_int(folder ? clear_download_cache(*folder) : 0));
  sink.append("→ Reiniciando servicios de Windows Update…");
  bool ok = true;
  // `&& ok` stands on the right so that each service gets its start attempt. With ok on the left,
  // a failed cryptsvc would short-circuit the starts of bits and wuauserv.
  for (const char* svc : {"cryptsvc", "bits", "wuauserv"}) ok = norvane::run_capture(net, {"start", svc}, 15).code == 0 && ok;
  return ok;
}

// DISM goes first because it repairs the component store from which sfc takes its replacement
// files. sfc runs whatever DISM returned, and with 600 seconds for each the job can last about
// twenty minutes.
bool sys_repair(RepairJobSink& sink) {
  sink.append("→ Paso 1/2: DISM /Online /Cleanup-Image /RestoreHealth (puede tardar varios minutos)…");
  const auto dism = norvane::run_capture(norvane::system_tool("dism"), {"/Online", "/Cleanup-Image", "/RestoreHealth"}, 600);
  sink.append("  DISM (código " + norvane::format_int(dism.code) + "): " + output_last_lines(dism.text));
  sink.append("→ Paso 2/2: sfc /scannow (verificando archivos protegidos de Windows)…");
  const auto sfc = norvane::run_capture(norvane::system_tool("sfc"), {"/scannow"}, 600);
  sink.append("  SFC (código " + norvane::format_int(sfc.code) + "): " + output_last_lines(sfc.text));
  return dism.code == 0 && sfc.code == 0;
}

constexpr const char* kProbeName = "www.google.com";
constexpr std::uint32_t kProbeWaitMs = 900;

std::uint16_t random_u16() {
  std::uint16_t v = 0x5a17;
  (void)norvane::os_random_bytes(&v, sizeof v);
  return v;
}

}  // namespace

// ---- Repair jobs.

std::string output_first_lines(std::string_view output) {
  const auto lines = non_blank_lines(output);
  if (lines.empty()) return "Listo";
  return joined(lines, 0, std::min<std::size_t>(lines.size(), 4));
}

std::string output_last_lines(std::string_view output) {
  const auto lines = non_blank_lines(output);
  // With 5 lines the range starts at 5 - 3 = 2. The size test keeps the unsigned subtraction from
  // wrapping when there are fewer than three.
  return joined(lines, lines.size() > 3 ? lines.size() - 3 : 0, lines.size());
}

std::optional<std::string> wu_download_folder() {
  const std::string folder = norvane::expand_env_vars("%SystemRoot%\\SoftwareDistribution\\Download");
  // The contents of this folder get deleted, so a relative path, which would resolve against the
  // current directory, is turned away. wu_reset then logs 0 removed entries.
  if (folder.find('%') != std::string::npos || !norvane::native_path(folder).is_absolute()) return std::nullopt;
  return folder;
}

long long clear_download_cache(std::string_view folder) {
  norvane::FolderWalker& walker = norvane::folder_walker();
  const auto entries = walker.list(folder);
  if (!entries) return 0;
  long long removed = 0;
  for (const norvane::WalkEntry& e : *entries) {
    const std::string path = norvane::walk_child_path(folder, e.name);
    if (e.folder) {
      std::uint64_t bytes = 0, kept = 0;
      // The contents go first, and the folder counts as removed only if remove_folder then
      // succeeds. The two byte totals are needed for the call and not used afterwards.
      delete_folder_tree_counting(path, bytes, kept);
      if (walker.remove_folder(path)) ++removed;
    } else if (walker.delete_entry(path, e)) {
      ++removed;
    }
  }
  return removed;
}

// Each branch, the unknown name included, calls finish once, after the job's last append.
void windows_repair_thread(const std::string& job, RepairJobSink& sink) {
  if (job == "net_reset") {
    const bool ok = net_reset(sink);
    sink.finish(ok, ok ? "Reset de red completado. Reinicia la PC para aplicar por completo Winsock y TCP/IP."
                       : "Reset de red terminado con avisos. Revisa el registro y reinicia la PC.");
  } else if (job == "wu_reset") {
    const bool ok = wu_reset(sink);
    sink.finish(ok, ok ? "Windows Update reiniciado y caché de descargas limpiada."
                       : "Windows Update: no se pudieron iniciar todos sus servicios. Revisa el registro y reinicia la PC.");
  } else if (job == "sys_repair") {
    const bool ok = sys_repair(sink);
    sink.finish(ok, ok ? "Reparación de Windows (DISM + SFC) completada sin errores."
                       : "DISM + SFC terminó con avisos; revisa el registro arriba y reinicia la PC si reparó archivos.");
  } else {
    sink.finish(false, "Acción desconocida.");
  }
}

// ---- DNS latency.

std::vector<std::uint8_t> dns_query_message(std::uint16_t id) {
  // The 12-byte header: id with its high byte first, flags, one question and three zero counts. Id
  // 0x1234 starts the message with 12 34 01 00 00 01.
  std::vector<std::uint8_t> m = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id & 0xff),
                                 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::string_view name = kProbeName;
  // Writes each label as a length byte and its characters: 3 www, 6 google, 3 com. The last label
  // has no dot after it, so name becomes empty and the loop ends.
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    m.push_back(static_cast<std::uint8_t>(label.size()));
    m.insert(m.end(), label.begin(), label.end());
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  // A zero length closes the name; type 1 (A) and class 1 (IN) follow, two bytes each.
  m.insert(m.end(), {0x00, 0x00, 0x01, 0x00, 0x01});
  return m;
}

std::vector<double> ping_samples(std::string_view output) {
  std::vector<double> samples;
  for (const std::string& raw : non_blank_lines(output)) {
    const std::string line = norvane::ascii_lower(raw);
    for (const char* marker : {"tiempo=", "time=", "tiempo<", "time<"}) {
      const std::size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      std::size_t end = at + std::strlen(marker);
      const std::size_t from = end;
      while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.')) ++end;
      double value = 0;
      // A marker with no number after it gives no sample. In "tiempo=14ms" the scan stops at the m
      // and 14 is parsed.
      if (end == from || !norvane::parse_f64(std::string_view(line).substr(from, end - from), value)) continue;
      samples.push_back(std::string_view(marker).ends_with('=') ? value : 0.5);
    }
  }
  return samples;
}

std::optional<double> mean_latency_ms(const std::vector<double>& samples) {
  if (samples.empty()) return std::nullopt;
  double sum = 0;
  for (const double s : samples) sum += s;
  // Scaling by ten before rounding keeps one decimal: 10.0 and 10.5 average 10.25, which becomes
  // 102.5, then 103, then 10.3.
  return norvane::round_half_away(sum / static_cast<double>(samples.size()) * 10.0) / 10.0;
}

DnsProbeOutcome latency_probe_thread(const std::string& id, const std::string& primary, std::uint16_t port) {
  if (primary.empty()) return {id, std::nullopt};
  std::vector<double> samples;
  // Connected to the server, so a datagram from anyone else is never read as its answer.
  if (auto socket = norvane::udp_connect(primary, port, kProbeWaitMs)) {
    const std::uint16_t first = random_u16();
    for (int i = 0; i < 2; ++i) {
      // Steps only the low byte, so the two ids differ: 0x12ff is followed by 0x1200.
      const auto qid = static_cast<std::uint16_t>((first & 0xff00) | ((first + i) & 0xff));
      const auto query = dns_query_message(qid);
      const double t0 = norvane::clock().monotonic_secs();
      if (!socket->send(query)) continue;
      const auto reply = socket->receive(512);
      // The reply must hold a whole DNS header and echo the id. A late answer to the first query
      // therefore costs the second its sample instead of giving it a time that is too short.
      if (!reply || reply->size() < 12 || (*reply)[0] != query[0] || (*reply)[1] != query[1]) continue;
      samples.push_back((norvane::clock().monotonic_secs() - t0) * 1000.0);
    }
  }
  // One answered query is enough; ping runs only when UDP gave no sample at all.
  if (!samples.empty()) return {id, mean_latency_ms(samples)};
  const auto ping = norvane::run_capture(norvane::system_tool("ping"), norvane::ping_twice_args(primary), 4);
  if (ping.code != 0) return {id, std::nullopt};
  return {id, mean_latency_ms(ping_samples(ping.text))};
}

// ---- Battery.

namespace {

// `asking` is true while one caller runs the query outside the lock, and `value` stays empty until
// there is an answer. Both are read and written only with `lock` held.
struct BatteryCell {
  std::mutex lock;
  std::condition_variable done;
  bool asking = false;
  std::optional<bool> value;
};
BatteryCell& battery_cell() {
  static BatteryCell* cell = new BatteryCell;  // callers may still wait while the program ends
  return *cell;
}

}  // namespace

bool has_battery() {
  BatteryCell& cell = battery_cell();
  {
    std::unique_lock hold(cell.lock);
    cell.done.wait(hold, [&] { return !cell.asking; });
    if (cell.value) return *cell.value;
    cell.asking = true;
  }
  const auto answer = norvane::run_powershell(
      "if (Get-CimInstance -ClassName Win32_Battery -ErrorAction SilentlyContinue) { @{bat=$true} } else { "
      "@{bat=$false} } | ConvertTo-Json -Compress",
      4);
  // Anything but a boolean "bat" leaves false, which is stored like a real answer, so a failed
  // query is not repeated.
  bool value = false;
  if (answer && answer->is_object())
    if (const auto it = answer->find("bat"); it != answer->end() && it->is_boolean()) value = it->get<bool>();
  {
    std::lock_guard hold(cell.lock);
    cell.value = value;
    cell.asking = false;
  }
  cell.done.notify_all();
  return value;
}

// Leaves `asking` alone, so a query already under way still stores its answer afterwards.
void battery_reset_for_tests() {
  BatteryCell& cell = battery_cell();
  std::lock_guard hold(cell.lock);
  cell.value.reset();
}

}  // namespace tervalune
