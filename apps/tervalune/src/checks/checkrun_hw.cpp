// The hardware rows of the check run: the graphics card and the Windows graphics settings, the
// graphics summary, the processor, memory and storage rows, and the network rows.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "base/backend.h"
#include "base/checkdefs.h"
#include "base/checkfix.h"
#include "checks/checkrun.h"
#include "checks/checks.h"
#include "checks/fixprobes.h"
#include "hardware/pcislots.h"
#include "hardware/sitehosts.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::py_str;

namespace {

using norvane::json_member;

namespace fs = std::filesystem;

constexpr const char* kX3dServiceKey = "SYSTEM\\CurrentControlSet\\Services\\amd3dvcache";
// The trailing backslash is needed because service_active appends the service name directly to
// this prefix to form the key path.
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char* kHagsDetail = "Recomendada con RTX 40/50 (requisito de Frame Generation). Requiere reiniciar.";
constexpr const char* kGameDiskNote = "Las actualizaciones de COD necesitan mucho espacio temporal.";
constexpr const char* kNicRec = "Sin ahorro de energía (EEE) + RSS activo";

// Returns a member that is an object, or a shared empty object when it is missing or has another
// type, so callers can look up nested names without checking first. The reference points into obj
// when the member exists, so it must not outlive obj.
const Json& object_member(const Json& obj, std::string_view key) {
  static const Json empty = Json::object();
  const Json& m = json_member(obj, key);
  return m.is_object() ? m : empty;
}

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// A whole number within the signed 64-bit range as it is; anything else (missing, not a number,
// a fraction, too large) is 0.
long long whole(const Json& value) {
  // Unsigned values are tested first because is_number_integer is also true for them, and reading
  // one above the signed maximum as long long would wrap to a negative number.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ? 0 : static_cast<long long>(v);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The limits are -2^63 and 2^63 written as doubles. The upper test is >= because 2^63 itself
    // no longer fits in long long, while -2^63 still does. NaN and infinity are dropped first,
    // since casting them to an integer is undefined.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return 0;
    return static_cast<long long>(d);
  }
  return 0;
}

// Numbers of the NVIDIA facts: present and not 0 (NaN counts as not 0).
std::optional<double> nonzero_number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  // Zero is reported as absent, so callers can skip the row or the comparison with one test on the
  // optional.
  if (d == 0) return std::nullopt;
  return d;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    // The separator depends on whether any text has been written yet, not on the position in the
    // list. Empty parts at the front therefore add no separator: {"", "a"} gives "a".
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Gives the memory module list, or a shared empty array when "mem" is missing or is not an array,
// so the RAM functions can loop over it and ask its size without further checks.
const Json& mem_modules(const Json& facts) {
  static const Json empty = Json::array();
  const Json& mem = json_member(facts, "mem");
  return mem.is_array() ? mem : empty;
}

// Holds the one seams object of the process. It is built on first use and handed out as a mutable
// reference, so a change made through hardware_check_seams is seen by the next free_bytes_of call.
HardwareCheckSeams& hw_seams() {
  static HardwareCheckSeams seams;
  return seams;
}

// ---- Graphics ----

void hags_row(Json& rows) {
  constexpr const char* kName = "Programación de GPU acelerada por hardware (HAGS)";
  // The hive, path, name and wanted number come from the fix definition, so the check reads the
  // same registry value that the definition describes. Writing them out here would let the two
  // drift apart.
  constexpr const FixRegValue& kMode = check_fix_value("hags", "HwSchMode");
  const std::optional<std::uint64_t> mode = check_reg_number(norvane::reg_get_value(kMode.hive, kMode.path, kMode.name));
  if (mode == kMode.dword) {
    rows.push_back(check_item(check_fix("hags").id, kCatGraphics, kName, "green", "Activada", "Activada",
                              "Necesaria para DLSS Frame Generation en RTX 40/50."));
    return;
  }
  // Reached when the value is not the wanted one. A stored 1 is shown as "Desactivada"; a missing
  // value or any other number is shown as "No definida". Both get the same yellow status and the
  // same fix button.
  rows.push_back(check_item(
      check_fix("hags").id, kCatGraphics, kName, "yellow", mode == 1u ? "Desactivada" : "No definida", "Activada",
      kHagsDetail, check_action_fix(check_fix("hags"), "Activar", "¿Activar HAGS? Tendrás que reiniciar el PC.")));
}

// Judges the setting by searching the global DirectX text, passed in as prefs, for the exact text
// held in the fix definition. Anything that does not contain it, such as the setting being stored
// as off, gives the yellow row with the fix.
void windowed_opt_row(const std::string& prefs, Json& rows) {
  constexpr const char* kName = "Optimizaciones para juegos en ventana";
  if (prefs.find(check_fix("windowed_opt").directx) != std::string::npos) {
    rows.push_back(
        check_item(check_fix("windowed_opt").id, kCatGraphics, kName, "green", "Activadas", "Activadas", ""));
    return;
  }
  rows.push_back(check_item(
      check_fix("windowed_opt").id, kCatGraphics, kName, "yellow", "Desactivadas", "Activadas",
      "Da menor latencia si juegas en ventana sin bordes (modelo flip).",
      check_action_fix(check_fix("windowed_opt"), "Activar", "¿Activar Optimizaciones para juegos en ventana?")));
}

// Auto HDR counts as on only where its pair says 1; without the pair Windows leaves it off.
void auto_hdr_row(const std::string& prefs, Json& rows) {
  constexpr const char* kName = "Auto HDR de Windows";
  // The searched text is the pair name from the fix definition followed by "=1". A pair set to 0
  // and an absent pair both miss and fall through to the green row. The colours run opposite to
  // windowed_opt_row: here finding the text is the bad case.
  if (prefs.find(std::string(directx_pair_name(check_fix("auto_hdr"))) + "=1") != std::string::npos) {
    rows.push_back(
        check_item(check_fix("auto_hdr").id, kCatGraphics, kName, "yellow", "Activado", "Desactivado",
                   "Auto HDR procesa el color en el compositor de Windows incluso cuando juegas con HDR "
                   "apagado, sumando carga y latencia.",
                   check_action_fix(check_fix("auto_hdr"), "Desactivar", "¿Desactivar Auto HDR de Windows?")));
    return;
  }
  rows.push_back(check_item(check_fix("auto_hdr").id, kCatGraphics, kName, "green", "Desactivado", "Desactivado", ""));
}

// Adds the rows for a card described by the NVIDIA facts, in the order driver, Resizable BAR, PCIe
// link, power limit. The driver row is green whatever the version is, because nothing here
// compares it. A missing or zero figure leaves out the row that depends on it.
void nvidia_gpu_rows(const Json& facts, const Json& gpu, Json& rows) {
  rows.push_back(check_item(check_fix("gpu_driver").id, kCatGraphics, "Driver NVIDIA", "green",
                            py_str(json_member(gpu, "driver")), "Reciente",
                            py_str(json_member(gpu, "name")) +
                                ". Actualiza desde la NVIDIA App cuando salga uno para un nuevo parche/temporada.",
                            check_action_open("Abrir NVIDIA App", "nvidia")));
  const auto bar1 = nonzero_number(json_member(gpu, "bar1_total"));
  const auto vram = nonzero_number(json_member(gpu, "vram_total"));
  if (bar1 && vram) {
    // Resizable BAR counts as on when the BAR1 window covers at least 90 % of the video memory.
    // With 12288 MB of memory the limit is about 11059 MB, so a 12288 MB window is green and a 256
    // MB window is yellow. The yellow text shifts bytes right by 20 to get MB: 268435456 becomes
    // 256.
    if (*bar1 >= 0.9 * *vram) {
      rows.push_back(
          check_item(check_fix("rebar").id, kCatGraphics, "Resizable BAR", "green", "Activado", "Activado", ""));
    } else {
      rows.push_back(check_item(
          check_fix("rebar").id, kCatGraphics, "Resizable BAR", "yellow",
          "BAR1 = " + norvane::format_uint(norvane::saturate_u64(*bar1) >> 20) + " MB", "Activado",
          "Se activa en BIOS: Above 4G Decoding + Re-Size BAR Support (requiere CSM apagado).",
          check_action_info("BIOS → PCIe/Advanced → Above 4G Decoding: Enabled, Re-Size BAR: Enabled/Auto.")));
    }
  }
  // This runs before the power figures are read because the function returns early when either of
  // them is missing, and the PCIe check must not be lost with them.
  pcie_link_check(facts, rows, gpu);
  const auto limit = nonzero_number(json_member(gpu, "power_limit"));
  const auto stock = nonzero_number(json_member(gpu, "power_default"));
  if (!limit || !stock) return;
  // The limits are in milliwatts, so 450000 is shown as "450 W".
  const std::string watts = norvane::format_fixed(*limit / 1000, 0) + " W";
  // A limit up to 5 % under stock still counts as stock. With a stock of 450000 the threshold is
  // 427500: 430000 gives the green row and 400000 the gray one. The lower case is gray and carries
  // no action, since the row is informative.
  if (*limit < 0.95 * *stock) {
    rows.push_back(
        check_item(check_fix("gpu_power").id, kCatGraphics, "Límite de potencia GPU", "gray", watts,
                   norvane::format_fixed(*stock / 1000, 0) + " W (stock)",
                   "Solo informativo: alguna herramienta (Afterburner, NVIDIA App) bajó el límite de potencia. "
                   "Tervalune no lo cambia; si quieres regresarlo, hazlo en esa misma herramienta."));
  } else {
    rows.push_back(check_item(check_fix("gpu_power").id, kCatGraphics, "Límite de potencia GPU", "green", watts,
                              "Stock o mayor", ""));
  }
}

// Covers the cards without NVIDIA facts. The PCIe check comes first and gets an empty object in
// place of those facts. An AMD card then gets a driver row and a manual Resizable BAR row, and any
// other card gets a single gray row.
void other_gpu_rows(const Json& facts, const std::string& vendor, const Json& main, Json& rows) {
  pcie_link_check(facts, rows, Json::object());
  if (vendor == "amd") {
    const Json& version = json_member(main, "DriverVersion");
    rows.push_back(check_item(check_fix("gpu_driver").id, kCatGraphics, "Driver AMD", "green",
                              norvane::json_truthy(version) ? py_str(version) : "?", "Reciente",
                              text_or_empty(json_member(main, "Name")) +
                                  ". Actualiza con AMD Software: Adrenalin cuando salga uno para el juego.",
                              check_action_open("Abrir AMD Software", "amd")));
    // The status is "manual" because nothing read here tells whether the feature is on; the user
    // has to look it up.
    rows.push_back(check_item(check_fix("rebar").id, kCatGraphics, "Smart Access Memory (Resizable BAR)", "manual",
                              "Revisa en AMD Software", "Activado",
                              "AMD Software → Rendimiento → Ajuste → Smart Access Memory. En BIOS: Above 4G Decoding + "
                              "Re-Size BAR."));
    return;
  }
  // gpu_rows passes an empty object when no main card was found, and that is the case caught here.
  if (!norvane::json_truthy(main)) {
    rows.push_back(
        check_item(check_fix("gpu_driver").id, kCatGraphics, "GPU", "gray", "No detectada", "Driver actualizado", ""));
    return;
  }
  // contains is asked before the [] lookup because [] on a const object requires the key to exist.
  // A missing name or driver is shown as "?".
  const std::string value = main.contains("Name") ? py_str(main["Name"]) : "?";
  const std::string driver = main.contains("DriverVersion") ? py_str(main["DriverVersion"]) : "?";
  rows.push_back(
      check_item(check_fix("gpu_driver").id, kCatGraphics, "GPU", "gray", value, "Driver actualizado",
                 "Driver " + driver + ". Telemetría detallada solo con NVIDIA (NVML) o LibreHardwareMonitor."));
}

// ---- Processor, memory and storage ----

struct RatedPattern {
  // The regular expression is matched against the upper-case part number, and its first group must
  // capture the speed digits. The factor turns those digits into MT/s, because some part numbers
  // shorten the speed.
  const char* pattern;
  unsigned factor;
};
// The first pattern that matches decides, so order matters when adding one. Each is anchored at
// the start of the part number. For example "KF560C36" captures 60, and the factor 100 makes it
// 6000; a three-digit group such as 320 with factor 10 makes 3200.
constexpr RatedPattern kRatedPatterns[] = {
    {R"(^F[345]-(\d{4})[A-Z])", 1},
    {R"(^CM[A-Z]+\d+GX[45]M\d[A-Z](\d{4})C\d)", 1},
    {R"(^KF[45](\d{2})C\d)", 100},
    {R"(^T?[A-Z0-9]*?\d+G(\d{4})HC\d)", 1},
    {R"(^(?:BL|CP)\d*K?\d+G(\d{2})C\d)", 100},
    {R"(^AX[45]U(\d{4})C\d)", 1},
    {R"(^PV[A-Z]*[45]?\d+G(\d{3})C\d)", 10},
};

// Compiles the patterns once, on first use, since building a std::regex is costly. The result must
// keep the order and length of kRatedPatterns, because ram_rated_speed_from_part uses the same
// index to find the factor.
const std::vector<std::regex>& rated_regexes() {
  static const std::vector<std::regex> compiled = [] {
    std::vector<std::regex> out;
    for (const RatedPattern& p : kRatedPatterns) out.emplace_back(p.pattern);
    return out;
  }();
  return compiled;
}

// Names the memory generation from the first module alone. 26 and 34 are the SMBIOS type codes for
// DDR4 and DDR5. Any other code, or a missing one, gives the plain "RAM", which also switches off
// the base-speed test in ram_rows.
std::string memory_label(const Json& mem) {
  if (mem.empty()) return "RAM";
  const Json& type = json_member(mem[0], "SMBIOSMemoryType");
  if (!type.is_number_integer()) return "RAM";
  const long long t = whole(type);
  return t == 26 ? "DDR4" : t == 34 ? "DDR5" : "RAM";
}

// The processor maker's chipset-driver downloads (a host POST /api/open lets through).
std::string amd_chipset_drivers_url() { return web_site_base("amd") + "/en/support/download/drivers.html"; }

void x3d_row(Json& rows) {
  constexpr const char* kName = "Driver AMD 3D V-Cache (X3D de 2 CCD)";
  // The test is whether the driver's service key exists. It says nothing about the service running
  // or about its start type.
  if (norvane::reg_key_exists("HKLM", kX3dServiceKey)) {
    rows.push_back(check_item(check_fix("x3d_driver").id, kCatHardware, kName, "green", "Instalado", "Instalado",
                              "Ubica KQ en los núcleos con 3D V-Cache. Deja la Xbox Game Bar habilitada (no hace falta "
                              "grabar): el driver la usa para reconocer los juegos."));
    return;
  }
  rows.push_back(check_item(
      check_fix("x3d_driver").id, kCatHardware, kName, "red", "No instalado", "Instalado",
      "Tu Ryzen X3D tiene dos grupos de núcleos y solo uno lleva la caché extra. Sin este driver KQ puede correr en el "
      "grupo sin caché y perder bastante rendimiento. Instala el driver de chipset AMD más reciente (incluye «AMD 3D "
      "V-Cache Performance Optimizer») y revisa en la BIOS que CPPC esté en Enabled.",
      check_action_open("Descargar drivers de chipset AMD", amd_chipset_drivers_url())));
}

// Adds up to three rows (installed total, module count, speed) and stores the memory generation in
// info. The speed row compares the running speed with the one read from the part numbers, and
// falls back to a base-speed guess when no part number is recognised.
void ram_rows(const Json& facts, Json& info, Json& rows) {
  const Json& mem = mem_modules(facts);
  // A total of 0 means the size could not be read, so the row is left out instead of showing 0 GB
  // in red.
  if (const long long g = ram_installed_gb(facts); g != 0) {
    // Below 16 GB is red, 16 to 31 is yellow and 32 or more is green, so 24 GB is yellow.
    const char* status = g < 16 ? "red" : g <= 31 ? "yellow" : "green";
    rows.push_back(check_item(check_fix("ram_total").id, kCatHardware, "RAM instalada", status,
                              norvane::format_int(g) + " GB", "32 GB (16 GB mínimo)",
                              g >= 16 && g <= 31 ? "Con 16 GB, cierra navegador y apps pesadas al jugar." : ""));
  }
  // This comes after the total because that figure can come from the system facts without any
  // module list. The rows below need the modules. When it returns here, info gets no "ddr" entry.
  if (mem.empty()) return;
  const std::size_t n = mem.size();
  // Dual channel is inferred from the number of modules, not from the slots they sit in: one is
  // red, two or four green, and any other count yellow.
  rows.push_back(check_item(check_fix("ram_channels").id, kCatHardware, "Módulos de RAM / doble canal",
                            n == 1             ? "red"
                            : n == 2 || n == 4 ? "green"
                                               : "yellow",
                            norvane::counted(n, "{} módulo", "{} módulos"), "2 o 4 módulos (doble canal)",
                            n == 1 ? "Un solo módulo = canal sencillo: pierdes mucho rendimiento de CPU en KQ." : ""));

  const long long s = ram_configured_speed(facts);
  const std::string label = memory_label(mem);
  // These cut-offs sit just above the DDR5-4800 and DDR4-2666 speeds, so 4800 and 2666 count as
  // base speed while 4801 and 2667 do not. The flag matters only when no rated speed was found.
  const bool low_base = (label == "DDR5" && s < 4801) || (label == "DDR4" && s < 2667);
  set_review_stage(kStageMemory);
  // Stays empty when no part number is recognised; unrecognised modules are skipped. With a mixed
  // set the lowest rating is kept, because the modules run at a common speed: 6000 and 5600 give
  // 5600.
  std::optional<std::uint32_t> rated;
  for (const Json& module : mem)
    if (const auto r = ram_rated_speed_from_part(module); r.first) rated = rated ? std::min(*rated, r.second) : r.second;

  constexpr const char* kName = "Velocidad de RAM (XMP/EXPO)";
  const std::string value = label + " " + norvane::format_int(s) + " MT/s";
  if (rated) {
    const std::string rec = std::to_string(*rated) + " MT/s (XMP/EXPO)";
    // A gap of up to 200 MT/s is accepted as rounding. For modules rated 6000, a running speed of
    // 5800 is green and 5799 is yellow. A speed that could not be read arrives as 0 and takes this
    // branch too, so it is not reported as a profile that is off.
    if (s < 1 || s + 200 >= static_cast<long long>(*rated)) {
      rows.push_back(check_item(check_fix("ram_speed").id, kCatHardware, kName, "green", value, rec,
                                "Corre a la velocidad de su perfil XMP/EXPO."));
    } else {
      // The extra advice appears only for exactly four DDR5 modules and is spliced into the
      // sentence before its final full stop, which is why it starts with a space.
      const std::string note =
          label == "DDR5" && n == 4 ? " (con 4 módulos DDR5 quizá no llegue a la velocidad completa; si falla, baja un escalón)" : "";
      rows.push_back(check_item(check_fix("ram_speed").id, kCatHardware, kName, "yellow", value, rec,
                                "Tus módulos son de " + std::to_string(*rated) + " MT/s pero corren a " +
                                    norvane::format_int(s) +
                                    " MT/s: el perfil XMP/EXPO está apagado. Actívalo en la BIOS" + note + ".",
                                check_action_guide("xmp")));
    }
  } else if (low_base) {
    rows.push_back(check_item(check_fix("ram_speed").id, kCatHardware, kName, "yellow", value,
                              "Perfil XMP/EXPO activado",
                              "Parece velocidad base JEDEC. Si tus módulos son más rápidos, activa XMP/EXPO en BIOS.",
                              check_action_guide("xmp")));
  } else {
    rows.push_back(
        check_item(check_fix("ram_speed").id, kCatHardware, kName, "green", value, "Perfil XMP/EXPO activado", ""));
  }
  info["ddr"] = label;
}

// Adds the processor row when a name is known, then a warning when hyper-threading looks switched
// off. The name comes from the caller, while the core and thread counts come from the facts.
void cpu_rows(const Json& facts, const std::string& name, Json& rows) {
  const Json& cpu = object_member(facts, "cpu");
  if (!name.empty())
    rows.push_back(check_item(check_fix("cpu").id, kCatHardware, "Procesador", "green", name, "—",
                              py_str(json_member(cpu, "NumberOfCores")) + " núcleos / " +
                                  py_str(json_member(cpu, "NumberOfLogicalProcessors")) + " hilos"));
  const long long cores = whole(json_member(cpu, "NumberOfCores"));
  const long long threads = whole(json_member(cpu, "NumberOfLogicalProcessors"));
  // Equal counts mean Windows sees one thread per core. That is worth a warning only if the model
  // has more threads to offer, so cpu_has_smt decides: 8 cores with 16 threads, or a model without
  // the feature, adds nothing. A count that is missing or not a whole number reads as 0 and also
  // ends here.
  if (cores < 1 || cores != threads || !cpu_has_smt(name)) return;
  const std::string lower = norvane::uni_lower_text(name);
  const std::string c = norvane::format_int(cores);
  rows.push_back(check_item(
      check_fix("smt").id, kCatHardware, "Hyper-Threading / SMT", "yellow", "Apagado (" + c + " hilos)", "Activado",
      "Tu procesador tiene " + std::string(lower.find("amd") != std::string::npos ? "SMT" : "Hyper-Threading") +
          ", pero Windows solo ve " + c +
          " hilos. KQ usa muchos hilos: actívalo en la BIOS (normalmente en Avanzado → CPU). Si en la BIOS ya está "
          "activado, revisa que en msconfig → Arranque → Opciones avanzadas no esté limitado el número de procesadores.",
      check_action_open("Abrir msconfig", "msconfig")));
}

// Adds exactly one row. The tests run from worst to best-known state: no page file, then managed
// by Windows, then a manual size.
void pagefile_row(const Json& facts, Json& rows) {
  constexpr const char* kName = "Archivo de paginación";
  constexpr const char* kRec = "Administrado por el sistema";
  const Json& pf = json_member(facts, "pf");
  const Json open = check_action_open("Abrir Rendimiento avanzado", "pagefile");
  // This is tested before the automatic flag, so with no page file entry the row is red whatever
  // that flag says.
  if (!norvane::json_truthy(pf)) {
    rows.push_back(check_item(check_fix("pagefile").id, kCatHardware, kName, "red", "Desactivado", kRec,
                              "Sin pagefile KQ suele cerrarse con errores de memoria.", open));
    return;
  }
  if (norvane::json_truthy(json_member(object_member(facts, "cs"), "AutomaticManagedPagefile"))) {
    rows.push_back(check_item(check_fix("pagefile").id, kCatHardware, kName, "green", "Automático", kRec, ""));
    return;
  }
  // Sums the sizes over all page files, since there can be one per drive: entries of 4096 and 2048
  // show as "Manual (6144 MB)". An entry without a usable size adds 0.
  long long total = 0;
  if (pf.is_array())
    for (const Json& entry : pf) total += whole(json_member(entry, "AllocatedBaseSize"));
  rows.push_back(check_item(check_fix("pagefile").id, kCatHardware, kName, "yellow",
                            "Manual (" + norvane::format_int(total) + " MB)", kRec,
                            "Un tamaño manual pequeño puede causar cierres; déjalo automático.", open));
}

// Returns the bytes available to the user on the volume that holds the folder, or nothing when
// they can't be read. In that case the caller leaves the free-space row out.
std::optional<std::uint64_t> free_bytes_of(const std::string& folder) {
  // A function set in the seams replaces the real disk query entirely, which lets the row be
  // exercised with chosen figures.
  if (const auto& fake = hw_seams().free_bytes) return fake(folder);
  std::error_code ec;
  const fs::space_info info = fs::space(norvane::path_from_utf8(folder), ec);
  // std::filesystem::space marks a figure it could not determine as the largest uintmax_t value.
  // Without this test it would pass as an enormous amount of free space.
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return info.available;
}

// Adds a row for the kind of drive and, when readable, one for its free space. Only the first
// folder in the list is examined.
void game_disk_rows(const Json& facts, const std::vector<std::string>& folders, Json& rows) {
  constexpr const char* kRec = "SSD NVMe";
  if (folders.empty()) {
    rows.push_back(check_item(check_fix("game_disk").id, kCatHardware, "Disco del juego", "gray",
                              "No se encontró la instalación", kRec,
                              "Abre el juego una vez o indica game_dir en config.json."));
    return;
  }
  const std::string& f = folders.front();
  std::string letter;
  // The letter is taken from a path such as "d:\games" and raised to upper case to match the disk
  // list. A path without a drive letter, such as a network share, leaves it empty.
  if (f.size() >= 2 && f[1] == ':') letter = norvane::uni_upper_text(f.substr(0, 1));
  Json disk = Json::object();
  // The list is walked from the end, so if two entries carry the same letter the later one is
  // used. Without a match the disk stays an empty object, and the row below ends up as
  // "Desconocido".
  if (const Json& disks = json_member(facts, "disks"); disks.is_array())
    for (auto it = disks.rbegin(); it != disks.rend(); ++it)
      if (json_member(*it, "Letter") == letter) {
        disk = *it;
        break;
      }
  const std::string bus = norvane::uni_upper_text(text_or_empty(json_member(disk, "Bus")));
  const std::string media = norvane::uni_upper_text(text_or_empty(json_member(disk, "Media")));
  const std::string name = "Disco del juego (" + letter + ":)";
  // The bus is tested before the medium because an NVMe drive can also report its medium as SSD
  // and would otherwise be labelled as SATA. The last branch can index "Media" directly, since the
  // one before it has already taken the case where it is missing or empty.
  if (bus == "NVME")
    rows.push_back(check_item(check_fix("game_disk").id, kCatHardware, name, "green", "NVMe", kRec, f));
  else if (media == "SSD")
    rows.push_back(check_item(check_fix("game_disk").id, kCatHardware, name, "green", "SSD SATA", kRec, f));
  else if (media == "HDD")
    rows.push_back(check_item(check_fix("game_disk").id, kCatHardware, name, "red", "Disco duro mecánico", kRec,
                              "Un HDD causa texturas tardías y tirones."));
  else if (!norvane::json_truthy(json_member(disk, "Media")))
    rows.push_back(check_item(check_fix("game_disk").id, kCatHardware, name, "gray", "Desconocido", kRec, f));
  else
    rows.push_back(check_item(check_fix("game_disk").id, kCatHardware, name, "gray", py_str(disk["Media"]), kRec, f));

  const std::optional<std::uint64_t> free = free_bytes_of(f);
  if (!free) return;
  // Multiplying by 2^-30 turns bytes into units of 1024^3, shown as GB: 107374182400 bytes gives
  // 100.
  const double gb = std::ldexp(static_cast<double>(*free), -30);
  // Both limits are exclusive and apply to the unrounded figure: exactly 60 is yellow and exactly
  // 25 is red, while 60.4 is green although it is displayed as 60.
  const char* status = gb > 60 ? "green" : gb > 25 ? "yellow" : "red";
  rows.push_back(check_item(check_fix("game_disk_free").id, kCatHardware, "Espacio libre en " + letter + ":", status,
                            norvane::format_fixed(gb, 0) + " GB", "> 60 GB", gb > 60 ? "" : kGameDiskNote));
}

// ---- Network ----

bool is_wifi(const Json& net) {
  // The two medium fields are joined with a space so that "802.11" can be found in either but not
  // across the seam. The lower-case adapter description is the fallback for adapters whose medium
  // fields don't name the standard.
  const std::string media = text_or_empty(json_member(net, "Media")) + " " + text_or_empty(json_member(net, "Ndis"));
  const std::string desc = norvane::uni_lower_text(text_or_empty(json_member(net, "Desc")));
  return media.find("802.11") != std::string::npos || desc.find("wi-fi") != std::string::npos ||
         desc.find("wireless") != std::string::npos;
}

// Turns a link speed text into Mbps: "1 Gbps" gives 1000 and "866.7 Mbps" gives 866.7. Text in
// another unit, unparsable digits and a zero rate all give nothing, and the caller then adds no
// speed row.
std::optional<double> link_rate_mbps(const Json& speed) {
  static const std::regex kPattern(R"(([\d.,]+)\s*([GM])bps)", std::regex::ECMAScript | std::regex::icase);
  const std::string text = text_or_empty(speed);
  std::smatch m;
  if (!std::regex_search(text, m, kPattern)) return std::nullopt;
  std::string digits = m[1].str();
  // The speed text may use a decimal comma, while the number parser is given a point: "2,5 Gbps"
  // becomes 2.5 and then 2500.
  std::replace(digits.begin(), digits.end(), ',', '.');
  double rate = 0;
  if (!norvane::parse_f64(digits, rate)) return std::nullopt;
  if (m[2].str() == "G" || m[2].str() == "g") rate *= 1000;
  if (rate == 0) return std::nullopt;
  return rate;
}

// One product, with the names by which it can be recognised. Process names must be written in
// lower case because they are compared exactly with lower-cased names. Service names are registry
// key names, where case does not matter.
struct NetSuite {
  const char* name;
  std::vector<const char*> processes;
  std::vector<const char*> services;
};
const std::vector<NetSuite>& net_suites() {
  static const std::vector<NetSuite> suites = {
      {"Killer Network / Intelligence",
       {"killercontrolcenter.exe", "killerintelligencecenter.exe", "killernetworkservice.exe", "kndbwm.exe",
        "xtendutilityservice.exe"},
       {"Killer Network Service", "KNDBWM", "xTendUtilityService", "KillerAnalyticsService"}},
      {"ASUS GameFirst",
       {"gamefirstvi.exe", "gamefirstv.exe", "gamefirst_service.exe", "gamefirstservice.exe"},
       {"GameFirst", "GameFirstService", "ASUSGameFirstService"}},
      {"cFosSpeed / MSI LAN Manager", {"cfosspeed.exe", "spd.exe"}, {"cfosspeeds"}},
      {"SmartByte (Dell)", {"smartbytenetworkservice.exe", "smartbytetask.exe"}, {"SmartByte Network Service", "SmartByteTelemetry"}},
  };
  return suites;
}

// Tells whether a service is installed and not disabled, from its Start value; 4 is the Windows
// code for disabled. A service without that value counts as inactive. It does not tell whether the
// service is running right now.
bool service_active(const char* service) {
  const auto start = check_reg_number(norvane::reg_get_value("HKLM", std::string(kServicesKey) + service, "Start"));
  return start && *start != 4;
}

// Shows the result of one adapter scan. No adapter gives gray, adapters without pending changes
// give green, and otherwise the yellow row lists the changes and offers the fix.
void nic_tune_row(Json& rows) {
  constexpr const char* kName = "Ahorro de energía y RSS de la tarjeta de red";
  const NetAdapterScan scan = read_net_adapter_props();
  if (scan.adapters.empty()) {
    rows.push_back(check_item(check_fix("nic_tune").id, kCatNetwork, kName, "gray",
                              "No se detectó adaptador físico activo", "Sin ahorro de energía + RSS activo",
                              "No se encontró un adaptador Ethernet/Wi-Fi físico activo."));
    return;
  }
  const std::string adapters = join(scan.adapters, ", ");
  if (scan.tweaks.empty()) {
    rows.push_back(
        check_item(check_fix("nic_tune").id, kCatNetwork, kName, "green", "Óptimo (" + adapters + ")", kNicRec,
                   "Tu adaptador de red ya tiene apagados los ahorros de energía (EEE / Green Ethernet) y RSS "
                   "activo. Interrupt Moderation y Offloads no se tocan para no afectar tus descargas."));
    return;
  }
  std::vector<std::string> changes;
  for (const NetAdapterTweak& t : scan.tweaks)
    changes.push_back(t.adapter + ": " + t.property + " (" + t.current + " → " + t.target + ")");
  rows.push_back(check_item(
      check_fix("nic_tune").id, kCatNetwork, kName, "yellow",
      norvane::counted(scan.tweaks.size(), "{} ajuste en ", "{} ajustes en ") + adapters, kNicRec,
      "Por ajustar en " + adapters + ": " + join(changes, " · ") +
          ". Apagar EEE/Green Ethernet evita micro-picos de ping sin bajar tu velocidad de descarga; RSS reparte el "
          "tráfico entre núcleos. Nunca tocamos Interrupt Moderation ni los Offloads.",
      check_action_fix(
          check_fix("nic_tune"), "Optimizar red",
          "¿Desactivar el ahorro de energía (EEE) y asegurar RSS activo en tu tarjeta de red? No corta tu "
          "conexión ahora (aplica al reconectar o reiniciar) y no toca Interrupt Moderation ni Offloads.")));
}

void wu_p2p_row(Json& rows) {
  constexpr const char* kName = "Envío P2P de actualizaciones de Windows";
  constexpr const char* kRec = "Desactivado (solo descarga)";
  // One of the fix's registry values being 0 is enough to count as off, and once one is found the
  // others are not read. A missing value is not equal to 0, so with none of them set the row is
  // yellow.
  bool off = false;
  for (const FixRegValue& value : check_fix("wu_p2p").reg)
    off = off || check_reg_number(norvane::reg_get_value(value.hive, value.path, value.name)) == 0u;
  if (off) {
    rows.push_back(
        check_item(check_fix("wu_p2p").id, kCatNetwork, kName, "green", "Desactivado (solo descarga)", kRec,
                   "Windows descarga sus actualizaciones directo de Microsoft sin usar tu subida de internet "
                   "para enviárselas a otras PCs."));
    return;
  }
  rows.push_back(check_item(
      check_fix("wu_p2p").id, kCatNetwork, kName, "yellow", "Compartiendo en red / internet", kRec,
      "Optimización de distribución de Windows puede usar tu subida para compartir pedazos de actualizaciones con otros "
      "equipos. Apagar el envío P2P protege tu subida y evita picos de ping sin impedir que Windows se actualice.",
      check_action_fix(
          check_fix("wu_p2p"), "Apagar envío P2P",
          "¿Desactivar el envío P2P de actualizaciones de Windows (conservando tus descargas normales desde "
          "Microsoft)?")));
}

void net_bloat_row(Json& rows) {
  std::vector<std::string> running;
  // The process list is taken once and lower-cased, so all suites are compared with the same
  // snapshot.
  for (const norvane::ProcessInfo& p : norvane::list_processes_nt()) running.push_back(norvane::uni_lower_text(p.name));
  std::vector<std::string> found;
  for (const NetSuite& suite : net_suites()) {
    bool hit = std::any_of(suite.processes.begin(), suite.processes.end(), [&](const char* exe) {
      return std::find(running.begin(), running.end(), exe) != running.end();
    });
    // Services are consulted only when no process matched. They catch a suite that is installed
    // but has no listed program running, and a suite is added once however many of its names
    // match.
    hit = hit || std::any_of(suite.services.begin(), suite.services.end(), service_active);
    if (hit) found.push_back(suite.name);
  }
  constexpr const char* kName = "Software «gamer» de red (filtros de paquetes)";
  if (found.empty()) {
    rows.push_back(check_item(check_fix("net_bloat").id, kCatNetwork, kName, "green", "Ninguno detectado",
                              "Sin filtros de terceros",
                              "No se detectaron suites de red (Killer, GameFirst, cFosSpeed, SmartByte) metidas entre "
                              "Windows y tu tarjeta de red."));
    return;
  }
  const std::string list = join(found, ", ");
  rows.push_back(check_item(check_fix("net_bloat").id, kCatNetwork, kName, "yellow", list,
                            "Desactivar priorización o desinstalar",
                            "Se detectó: " + list +
                                ". Estos programas meten un filtro en el driver de red y suelen causar picos de ping, "
                                "jitter o pérdida de paquetes en juegos UDP. Apaga su función de «Priorización» o "
                                "desinstálalo (deja solo el driver de red de Windows)."));
}

void wifi_power_row(Json& rows) {
  constexpr const char* kName = "Ahorro de energía del adaptador Wi-Fi";
  constexpr const char* kRec = "Rendimiento máximo";
  // An empty result means the power plan has no such setting, which is different from 0. Index 0
  // is maximum performance; any other index is some degree of power saving.
  const std::optional<std::uint32_t> index = query_wifi_power_saving();
  if (!index) {
    rows.push_back(check_item(check_fix("wifi_power").id, kCatNetwork, kName, "gray", "No disponible en este plan",
                              kRec, "El plan de energía actual no expone este ajuste."));
  } else if (*index != 0) {
    rows.push_back(check_item(check_fix("wifi_power").id, kCatNetwork, kName, "yellow", "Con ahorro de energía", kRec,
                              "El ahorro de energía del Wi-Fi provoca picos de ping y micro-cortes periódicos mientras "
                              "juegas. Ponerlo en Rendimiento máximo (enchufado) los reduce.",
                              check_action_fix(check_fix("wifi_power"), "Rendimiento máximo",
                                               "¿Poner el adaptador Wi-Fi en Rendimiento máximo en el plan de energía "
                                               "actual (enchufado)?")));
  } else {
    rows.push_back(
        check_item(check_fix("wifi_power").id, kCatNetwork, kName, "green", "Rendimiento máximo", kRec,
                   "Tu adaptador Wi-Fi no entra en ahorro de energía enchufado: reduce picos de ping cada minuto."));
  }
}

}  // namespace

// Gives callers outside this namespace block the same object that free_bytes_of reads. What is set
// here stays in force for the whole process until it is changed back.
HardwareCheckSeams& hardware_check_seams() { return hw_seams(); }

// ---- Graphics ----

void msi_mode_row(Json& rows) {
  constexpr const char* kName = "Modo MSI (interrupciones de GPU y red)";
  constexpr const char* kRec = "Activado en GPU y red";
  // An empty list must be handled before the devices are sorted by state. Otherwise "none is off"
  // would also hold for no devices at all and the row would be green.
  const std::vector<MsiDevice> devices = list_msi_devices();
  if (devices.empty()) {
    rows.push_back(check_item(check_fix("msi_mode").id, kCatGraphics, kName, "gray", "No disponible", kRec,
                              "No se encontraron dispositivos PCI de video o red con soporte MSI expuesto."));
    return;
  }
  // Collects the names of the devices still on legacy interrupts. One such device is enough to
  // turn the row yellow, and the text names just those.
  std::vector<std::string> off;
  for (const MsiDevice& d : devices)
    if (!d.msi) off.push_back(d.name);
  if (off.empty()) {
    rows.push_back(
        check_item(check_fix("msi_mode").id, kCatGraphics, kName, "green",
                   norvane::counted(devices.size(), "Activado ({} dispositivo)", "Activado ({} dispositivos)"), kRec,
                   "Tu GPU y adaptador de red ya usan interrupciones modernas MSI (menor latencia de entrada y "
                   "mejor 1 % low)."));
    return;
  }
  const std::string list = join(off, ", ");
  rows.push_back(check_item(check_fix("msi_mode").id, kCatGraphics, kName, "yellow", "Apagado en " + list, kRec,
                            "Estos dispositivos soportan MSI Mode pero están en interrupciones heredadas: " + list +
                                ". Activar MSI Mode reduce la latencia de interrupciones y no afecta tu velocidad de "
                                "internet. Requiere reiniciar la PC.",
                            check_action_fix(check_fix("msi_mode"), "Activar MSI Mode",
                                             "¿Activar MSI Mode en GPU/red? Se guarda respaldo para deshacer. Requiere "
                                             "reiniciar la PC.")));
}

// Returns the single registry text that holds several DirectX settings as pairs. A missing or
// non-text value becomes an empty string, so the rows that search it need no separate case.
std::string directx_global_settings() {
  return check_reg_text(norvane::reg_get_value(kDirectXPairsValue.hive, kDirectXPairsValue.path, kDirectXPairsValue.name))
      .value_or("");
}

void windows_graphics_rows(Json& rows) {
  hags_row(rows);
  // The text is read once and passed to both rows, so they judge the same state.
  const std::string prefs = directx_global_settings();
  windowed_opt_row(prefs, rows);
  auto_hdr_row(prefs, rows);
}

// Finds the maker from words in the card's name, ignoring case. The pairs are tried in order and
// the first hit wins, so a name holding words of two makers goes to the earlier one. A name with
// none of them gives "other".
std::string gpu_vendor_of(std::string_view name) {
  const std::string lower = norvane::uni_lower_text(name);
  for (const auto& [word, vendor] : {std::pair{"nvidia", "nvidia"}, std::pair{"geforce", "nvidia"}, std::pair{"radeon", "amd"},
                                     std::pair{"amd", "amd"}, std::pair{"intel", "intel"}})
    if (lower.find(word) != std::string::npos) return vendor;
  return "other";
}

// Picks the main graphics card and returns its maker, name and memory in GB. The card entry comes
// from the facts, while the NVIDIA facts, when present, take over for maker, name and memory. What
// can't be determined stays null, empty or "other".
Json graphics_summary(const Json& facts, const Json& gpu) {
  const bool nvml = gpu.is_object() && !gpu.empty();
  Json main = nullptr;
  if (const Json& gpus = json_member(facts, "gpus"); gpus.is_array()) {
    // Makers are tried in this order of preference, whatever order the cards are listed in. An
    // Intel entry listed first therefore loses to an NVIDIA or AMD one, and a card of any other
    // maker is not chosen.
    for (const char* vendor : {"nvidia", "amd", "intel"}) {
      std::vector<const Json*> found;
      for (const Json& entry : gpus) {
        const Json& name = json_member(entry, "Name");
        // Only entries with a non-empty text name get through. The later reads of main["Name"] as
        // a string rely on this.
        if (name.is_string() && !name.get<std::string>().empty() && gpu_vendor_of(name.get<std::string>()) == vendor)
          found.push_back(&entry);
      }
      if (found.empty()) continue;
      main = *found.front();
      // With several AMD entries the first whose name contains "rx" is preferred, so a separate
      // card is chosen over integrated graphics listed before it. If none contains it, the first
      // entry stands.
      if (std::string_view(vendor) == "amd")
        for (const Json* entry : found)
          if (norvane::uni_lower_text((*entry)["Name"].get<std::string>()).find("rx") != std::string::npos) {
            main = *entry;
            break;
          }
      break;
    }
  }
  std::string vendor = "other", name;
  std::optional<double> memory;
  // The NVIDIA facts win even if the card list is empty or names another card; main still holds
  // whatever was picked from the list.
  if (nvml) {
    vendor = "nvidia";
    name = text_or_empty(json_member(gpu, "name"));
    if (const Json& total = json_member(gpu, "vram_total"); total.is_number()) memory = total.get<double>();
  } else if (!main.is_null()) {
    name = main["Name"].get<std::string>();
    vendor = gpu_vendor_of(name);
    // Memory is looked up by matching the driver description with the card's name. The search
    // starts from the end, so the later of two equal descriptions is used, and it stops at that
    // one even if its size is not a number.
    if (const Json& vram = json_member(facts, "vram"); vram.is_array())
      for (auto it = vram.rbegin(); it != vram.rend(); ++it)
        if (json_member(*it, "DriverDesc") == main["Name"]) {
          if (const Json& mem = json_member(*it, "Mem"); mem.is_number()) memory = mem.get<double>();
          break;
        }
  }
  Json vram_gb = nullptr;
  if (memory) {
    // Bytes become GB with one decimal: 8573157376 is 7.984 and is stored as 8.0. Zero or a
    // non-finite result leaves vram_gb null, so it reads as unknown and not as a card without
    // memory.
    const double gb = std::ldexp(*memory, -30);
    const double rounded = norvane::round_half_away(gb * 10) / 10;
    if (gb != 0 && std::isfinite(rounded)) vram_gb = rounded;
  }
  return Json{{"vendor", vendor}, {"main", std::move(main)}, {"name", name}, {"vram_gb", std::move(vram_gb)}};
}

// Builds the summary and copies maker, name and memory into info for the rest of the run. The main
// card entry is not copied; it stays in the returned summary, which gpu_rows needs.
Json graphics_summary_facts(const Json& facts, const Json& gpu, Json& info) {
  Json summary = graphics_summary(facts, gpu);
  info["gpu_vendor"] = summary["vendor"].is_string() ? summary["vendor"] : Json("");
  info["gpu_name"] = summary["name"];
  info["vram_gb"] = summary["vram_gb"];
  return summary;
}

// Chooses between the NVIDIA rows and the general ones with the same test graphics_summary uses,
// so rows and summary agree on the source. Summary should be the result of that function.
void gpu_rows(const Json& facts, const Json& gpu, const Json& summary, Json& rows) {
  if (gpu.is_object() && !gpu.empty()) {
    nvidia_gpu_rows(facts, gpu, rows);
    return;
  }
  const Json& main = json_member(summary, "main");
  // main is null when no card was picked. It is replaced by an empty object because other_gpu_rows
  // calls contains and looks up members on it.
  other_gpu_rows(facts, text_or_empty(json_member(summary, "vendor")), main.is_object() ? main : Json::object(), rows);
}

// ---- Processor, memory and storage ----

std::pair<bool, std::uint32_t> ram_rated_speed_from_part(const Json& module) {
  // Trimming and raising to upper case are needed because the patterns are anchored at the start
  // and written in capitals.
  const std::string part = norvane::uni_upper_text(norvane::trim_space(text_or_empty(json_member(module, "PartNumber"))));
  const auto& regexes = rated_regexes();
  for (std::size_t i = 0; i < regexes.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(part, m, regexes[i])) continue;
    unsigned long long digits = 0;
    if (!norvane::parse_u64(m[1].str(), digits, false)) return {false, 0};
    const unsigned long long speed = digits * kRatedPatterns[i].factor;
    // A figure outside 1600 to 10000 is not believable as a memory speed. The function then gives
    // up instead of trying the later patterns, so the first pattern that matches is final.
    if (speed < 1600 || speed > 10000) return {false, 0};
    return {true, static_cast<std::uint32_t>(speed)};
  }
  return {false, 0};
}

// Judges from the model name whether the processor is built with two threads per core; it does not
// look at the current state. Unknown names give false, so cpu_rows stays quiet instead of warning
// about a feature the processor may lack.
bool cpu_has_smt(std::string_view cpu_name) {
  static const std::regex kIntel(R"(i([3579])-(\d{4,5}))");
  static const std::regex kRyzen(R"(ryzen\s+([3579])\s+(?:pro\s+)?(\d{4}))");
  const std::string lower = norvane::uni_lower_text(cpu_name);
  // These names are settled before the patterns run, and they count as having no second thread to
  // switch on.
  if (lower.find("core(tm) ultra") != std::string::npos || lower.find("core ultra") != std::string::npos) return false;
  std::smatch m;
  if (std::regex_search(lower, m, kIntel)) {
    const char tier = m[1].str()[0];
    const std::string model = m[2].str();
    // Five-digit Intel models are all accepted. For four-digit ones the first digit is the
    // generation, which the next lines use: "i7-8700" gives true, while "i7-9700", "i5-8400" and
    // "i3-8100" give false.
    if (model.size() == 5) return true;
    const char generation = model[0];
    if (generation == '9') return tier == '9';
    return tier == '7' || (tier == '3' && generation != '8');
  }
  if (std::regex_search(lower, m, kRyzen)) {
    const std::string model = m[2].str();
    // Four model numbers are listed as lacking the feature. The pattern captures digits only, so
    // "3500U" also yields "3500"; searching the full name for "3500u" brings that one back to
    // true.
    if (model == "3500" || model == "1200" || model == "2200" || model == "3200") return lower.find("3500u") != std::string::npos;
    return true;
  }
  return false;
}

// Adds up the module capacities and returns the total in units of 1024^3 bytes, or 0 if no size is
// known, which ram_rows takes as a sign to leave the row out.
long long ram_installed_gb(const Json& facts) {
  double bytes = 0;
  for (const Json& module : mem_modules(facts)) bytes += static_cast<double>(whole(json_member(module, "Capacity")));
  // The fallback is the memory Windows reports, which can be a little under what is installed.
  // Rounding to the nearest whole number evens that out: 34200000000 bytes is 31.85 and becomes
  // 32.
  if (bytes == 0) {
    const Json& total = json_member(object_member(facts, "cs"), "TotalPhysicalMemory");
    bytes = total.is_number() ? total.get<double>() : 0;
  }
  return norvane::saturate_i64(norvane::round_half_even(std::ldexp(bytes, -30)));
}

long long ram_configured_speed(const Json& facts) {
  const Json& mem = mem_modules(facts);
  // Without this return the starting value below, the largest long long, would come back as the
  // speed.
  if (mem.empty()) return 0;
  long long s = std::numeric_limits<long long>::max();
  // The slowest module sets the result. One module without a readable speed counts as 0 and so
  // makes the whole result 0.
  for (const Json& module : mem) s = std::min(s, whole(json_member(module, "ConfiguredClockSpeed")));
  return s;
}

// Adds the row just for processors recognised as two-group X3D models; for others the driver is
// irrelevant and no row appears.
void x3d_driver_row(const std::string& cpu, Json& rows) {
  if (is_dual_ccd_x3d(cpu)) x3d_row(rows);
}

void hardware_rows(const Json& facts, const std::vector<std::string>& folders, Json& info, Json& rows) {
  ram_rows(facts, info, rows);
  // The processor name is taken from info, so "cpu" must be stored there before hardware_rows is
  // called. Without it the processor row and the hyper-threading check are both skipped.
  cpu_rows(facts, norvane::json_str(info, "cpu"), rows);
  pagefile_row(facts, rows);
  game_disk_rows(facts, folders, rows);
}

// ---- Network ----

void network_link_rows(const Json& facts, Json& info, Json& rows) {
  const Json& net = object_member(facts, "net");
  const Json& gateway = json_member(net, "Gateway");
  // The gateway is stored before the early return below, so info has the entry even when no
  // connection was detected.
  info["gateway"] = gateway;
  if (!norvane::json_truthy(net)) {
    rows.push_back(check_item(check_fix("net_type").id, kCatNetwork, "Conexión a Internet", "gray", "No detectada",
                              "Cable Ethernet", ""));
    return;
  }
  const bool wifi = is_wifi(net);
  if (wifi) {
    rows.push_back(check_item(check_fix("net_type").id, kCatNetwork, "Tipo de conexión", "red",
                              "Wi-Fi (" + py_str(json_member(net, "Name")) + ")", "Cable Ethernet",
                              "El Wi-Fi agrega jitter y pérdida de paquetes: en KQ se nota como 'rubber banding'.",
                              check_action_open("Abrir Ethernet", "network")));
  } else {
    rows.push_back(check_item(check_fix("net_type").id, kCatNetwork, "Tipo de conexión", "green",
                              "Ethernet (" + py_str(json_member(net, "Name")) + ")", "Cable Ethernet",
                              text_or_empty(json_member(net, "Desc"))));
  }
  const std::optional<double> rate = link_rate_mbps(json_member(net, "Speed"));
  if (!rate) return;
  // Ethernet needs at least 1000 Mbps to be green: "2.5 Gbps" passes and "100 Mbps" does not.
  // Wi-Fi passes at any rate, because the connection row has already marked it red and the advice
  // about the cable would not apply.
  const bool fast = *rate >= 1000 || wifi;
  rows.push_back(check_item(check_fix("net_speed").id, kCatNetwork, "Velocidad del enlace", fast ? "green" : "yellow",
                            json_member(net, "Speed"), "1 Gbps o más",
                            fast ? "" : "Negoció a 100 Mbps: suele ser cable dañado o Cat5. Cambia el cable."));
}

// The first three rows read the system directly and appear whatever the facts say. The Wi-Fi power
// row depends on the connection in the facts, so a wired or undetected connection gets none.
void network_tune_rows(const Json& facts, Json& rows) {
  nic_tune_row(rows);
  wu_p2p_row(rows);
  net_bloat_row(rows);
  const Json& net = object_member(facts, "net");
  if (norvane::json_truthy(net) && is_wifi(net)) wifi_power_row(rows);
}

}  // namespace tervalune
