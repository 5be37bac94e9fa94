// Power-plan queries, the X3D test and the AMD driver key search.
#include "checks/checks.h"

#include <regex>

#include "base/checkfix.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace {

// Asks powercfg and the registry about power settings and the AMD driver, and turns the answers
// into values that check rows can judge. Command output goes through two regular expressions: one
// finds a plan's GUID and name, the other the hexadecimal values of a setting. Readings are then
// matched by setting name against a static rule table, whose order the results keep. Unreadable
// output ends as an empty optional or a left-out reading, so callers must tell "unknown" from
// "good". The tables are built on first use and last until the program ends, so pointers to their
// rows can be handed out.
constexpr unsigned kQueryTimeout = 30;

norvane::CommandOutput powercfg(const std::vector<std::string>& args) {
  return norvane::run_capture(norvane::system_tool("powercfg"), args, kQueryTimeout);
}

const std::regex& hex_pattern() {
  static const std::regex re("0x([0-9a-fA-F]{8})");
  return re;
}

const std::regex& scheme_pattern() {
  static const std::regex re(
      "([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\\s*\\((.*?)\\)");
  return re;
}

}  // namespace

// The USB row takes its subgroup, setting and target from the usb_suspend fix entry, so the table
// follows that entry. The lambdas capture nothing, which lets them convert to the plain function
// pointer in the rule. For the disk, 1200 is harmful, while 0 and 3600 are not.
const std::vector<PowerSettingRule>& power_saving_settings() {
  static const std::vector<PowerSettingRule> rules = {
      {"SUB_PROCESSOR", "PERFBOOSTMODE", "Modo de aumento de rendimiento del procesador",
       "el turbo del procesador está apagado", 2, [](std::uint32_t v) { return v == 0; }},
      {"SUB_PCIEXPRESS", "ASPM", "Administración de energía del vínculo PCI Express",
       "la tarjeta gráfica y el SSD NVMe entran en ahorro entre accesos", 0, [](std::uint32_t v) { return v != 0; }},
      {check_fix("usb_suspend").plan.front().sub, check_fix("usb_suspend").plan.front().setting,
       "Suspensión selectiva de USB", "el mouse, el control o la interfaz de audio pueden suspenderse un instante",
       check_fix("usb_suspend").plan.front().ac, [](std::uint32_t v) { return v != 0; }},
      {"SUB_DISK", "DISKIDLE", "Apagar el disco duro tras", "los discos se apagan y tardan en despertar", 0,
       [](std::uint32_t v) { return v >= 1 && v <= 3599; }},
  };
  return rules;
}

// Works by position, not by label, so the language of the powercfg output does not matter. For the
// numbers 0x00000000, 0x00000064, 0x00000001, 0x00000064, 0x00000032 the result is (100, 50).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_powercfg_hex(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  // The regex iterator keeps iterators into this string, so the copy must outlive the loop.
  const std::string s(text);
  for (std::sregex_iterator it(s.begin(), s.end(), hex_pattern()), end; it != end; ++it)
    numbers.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
  if (numbers.size() < 2) return std::nullopt;
  return std::pair{numbers[numbers.size() - 2], numbers.back()};
}

// The exit code is not looked at: output without a GUID followed by a parenthesised name gives an
// empty scheme. The GUID is lowered because the plan constants it is compared with are lower case.
ActivePowerScheme active_power_scheme() {
  const auto out = powercfg({"/getactivescheme"});
  std::smatch m;
  if (!std::regex_search(out.text, m, scheme_pattern())) return {};
  return {norvane::ascii_lower(m[1].str()), m[2].str()};
}

std::vector<PowerSettingReading> powercfg_query() {
  std::vector<PowerSettingReading> readings;
  for (const auto& rule : power_saving_settings()) {
    const auto out = powercfg({"/q", "SCHEME_CURRENT", rule.sub, rule.setting});
    // A failed query leaves its setting out instead of adding a made-up value, so the list can be
    // shorter than the table.
    if (out.code != 0) continue;
    if (const auto pair = parse_powercfg_hex(out.text)) readings.emplace_back(rule.setting, pair->first);
  }
  return readings;
}

std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> proc_throttle_max() {
  // The constexpr reference resolves the fix entry at compile time, so the check reads the same
  // setting that the entry names.
  constexpr const FixPlanValue& kMax = check_fix("cpu_max_state").plan.front();
  const auto out = powercfg({"/q", "SCHEME_CURRENT", kMax.sub, kMax.setting});
  if (const auto pair = parse_powercfg_hex(out.text)) return {pair->first, pair->second};
  return {};
}

// A known GUID decides before the name does: Balanced is refused even if its name says otherwise.
// Any other GUID, such as that of a duplicated plan, falls through to the word search, where
// "Máximo rendimiento" matches and "Equilibrado" does not.
bool is_high_performance_plan(const std::optional<std::string>& guid, const std::optional<std::string>& name) {
  if (guid && guid->size() == 36) {
    if (*guid == kBalancedPlan) return false;
    if (*guid == kHighPerformancePlan || *guid == kUltimatePlan) return true;
  }
  const std::string lower = norvane::uni_lower_text(name.value_or(""));
  for (const char* word : {"ultimate", "máximo rendimiento", "maximo rendimiento", "alto rendimiento", "high performance",
                           "bitsum", "exitlag"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string format_label_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [first, second] : pairs) out += (out.empty() ? "" : "; ") + first + " (" + second + ")";
  return out;
}

// A setting without a reading is not reported, and the first reading with a matching key decides.
// The returned pointers point into the static table, so callers do not own them.
std::vector<const PowerSettingRule*> harmful_power_settings(const std::vector<PowerSettingReading>& readings) {
  std::vector<const PowerSettingRule*> harmful;
  for (const auto& rule : power_saving_settings()) {
    for (const auto& [key, value] : readings) {
      if (key != rule.setting) continue;
      if (rule.harmful(value)) harmful.push_back(&rule);
      break;
    }
  }
  return harmful;
}

bool is_dual_ccd_x3d(std::string_view cpu_name) {
  std::string upper(cpu_name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* model : {"7900X3D", "7950X3D", "9900X3D", "9950X3D"})
    if (upper.find(model) != std::string::npos) return true;
  return false;
}

// Lists are bracketed without escaping: the texts a and b become ["a", "b"], the bytes 1 and 255
// become [1, 255]. An empty list or binary value gives an empty string, not "[]".
std::string reg_value_text(const norvane::RegValue& value) {
  using namespace norvane;
  if (const auto* d = std::get_if<RegDword>(&value)) return std::to_string(d->value);
  if (const auto* q = std::get_if<RegQword>(&value)) return std::to_string(q->value);
  if (const auto* s = std::get_if<RegSz>(&value)) return s->text;
  if (const auto* e = std::get_if<RegExpandSz>(&value)) return e->text;
  if (const auto* m = std::get_if<RegMultiSz>(&value)) {
    if (m->items.empty()) return "";
    std::string out = "[";
    for (size_t i = 0; i < m->items.size(); ++i) out += (i ? ", \"" : "\"") + m->items[i] + "\"";
    return out + "]";
  }
  const auto& bytes = std::get<RegBinary>(value).bytes;
  if (bytes.empty()) return "";
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) out += (i ? ", " : "") + std::to_string(bytes[i]);
  return out + "]";
}

std::optional<std::string> read_gpu_driver_registry() {
  std::optional<std::string> kept;
  for (const auto& sub : norvane::reg_enum_subkeys("HKLM", kDisplayClassKey)) {
    // Adapter instances have all-digit names such as "0000"; other subkeys of the class are passed
    // over.
    if (sub.empty() || sub.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string path = std::string(kDisplayClassKey) + "\\" + sub;
    const auto provider = norvane::reg_get_value("HKLM", path, "ProviderName");
    const auto desc = norvane::reg_get_value("HKLM", path, "DriverDesc");
    if (!provider || !desc) continue;
    const std::string p = norvane::uni_lower_text(reg_value_text(*provider));
    const std::string d = norvane::uni_lower_text(reg_value_text(*desc));
    if (p.find("advanced micro devices") == std::string::npos && p.find("amd") == std::string::npos) continue;
    // With "AMD Radeon Graphics" in 0000 and "AMD Radeon RX 7800 XT" in 0001, the second replaces
    // the first. In the opposite order the RX key stays, because a description without "rx" is
    // taken only while nothing is kept.
    if (d.find("rx") != std::string::npos || !kept) kept = path;
  }
  return kept;
}

const std::vector<AmdDriverSetting>& amd_driver_settings() {
  static const std::vector<AmdDriverSetting> rows = {
      {"amd_antilag", "Radeon Anti-Lag", "KMD_DeLagEnabled", "Activado", 1,
       "Reduce la latencia de entrada. Si activas AMD Anti-Lag 2 en el menú de KQ, el juego usa esa versión (mejor) y "
       "este interruptor la permite."},
      {"amd_boost", "Radeon Boost", "KMD_RadeonBoostEnabled", "Desactivado", 0,
       "Baja la resolución mientras mueves la cámara: ganas FPS pero la imagen se ve borrosa justo al apuntar."},
      {"amd_chill", "Radeon Chill", "KMD_ChillEnabled", "Desactivado", 0,
       "Limita los FPS cuando hay poco movimiento para ahorrar energía: en un shooter provoca saltos de fluidez."},
      {"amd_frtc", "Frame Rate Target Control", "KMD_FRTEnabled", "Desactivado", 0,
       "Tope de FPS en el driver: añade latencia frente al límite del juego. Limita en KQ si lo necesitas."},
  };
  return rows;
}

// Returns a pointer into the static table, or null for an unknown id, which the caller has to
// test.
const AmdDriverSetting* find_amd_driver_setting(std::string_view id) {
  for (const auto& row : amd_driver_settings())
    if (id == row.id) return &row;
  return nullptr;
}

}  // namespace tervalune
