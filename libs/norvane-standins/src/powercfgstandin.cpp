// The powercfg stand-in: plans, values and the answers in the tool's own wording.
#include "norvane-standins/powercfgstandin.h"

#include <cstdio>
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

// Plays powercfg from a JSON file of power plans. PowercfgStandIn::run sends commands for that
// tool to powercfg_stand_in_answer, which loads the state, lets answer work on it by verb, adds
// the command to a call log and writes everything back under one lock. Plans are found by
// lower-case GUID and their values by a subgroup/setting key, each holding a mains and a battery
// number. Hibernation is the exception: it is written to the registry and not to this state. Other
// tools go to the next runner.
constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
// Upper limit of the call log; beyond it the oldest entries go first, so the file cannot grow
// without end.
constexpr std::size_t kMaxCalls = 200;

// Held from the load to the save. Two threads that each loaded the file could otherwise overwrite
// one another's change.
std::mutex g_lock;

fs::path state_file() { return data_dir() / "powercfg_estado.json"; }

// A setting as the plans keep it: subgroup and setting in lower case, joined by "/".
std::string setting_key(std::string_view sub, std::string_view setting) {
  // Only letter case is evened out. An alias and a GUID for the same setting make two different
  // keys, so a value is found again only under the spelling it was stored with.
  return ascii_lower(sub) + "/" + ascii_lower(setting);
}

// Each value is a pair [mains, battery]. Only the boost mode uses its argument for both; the other
// battery values are fixed. With 2, 1, 1, 1200 the ASPM pair is [1, 2] and the disk pair [1200,
// 600].
Json plan(const char* name, std::uint32_t boost, std::uint32_t aspm, std::uint32_t usb, std::uint32_t disk) {
  auto pair = [](std::uint32_t ac, std::uint32_t dc) { return Json::array({ac, dc}); };
  return Json{{"name", name},
              {"values",
               {{setting_key("SUB_PROCESSOR", "PERFBOOSTMODE"), pair(boost, boost)},
                {setting_key("SUB_PCIEXPRESS", "ASPM"), pair(aspm, 2)},
                {setting_key("2a737441-1930-4402-8d77-b2bebba308a3", "48e6b7a6-50f5-4782-a5d4-53bb8f07e226"), pair(usb, 1)},
                {setting_key("SUB_DISK", "DISKIDLE"), pair(disk, 600)},
                {setting_key("SUB_PROCESSOR", "PROCTHROTTLEMAX"), pair(100, 100)},
                {setting_key("19cbb8fa-5279-450e-9fac-8a3d5fedd0c1", "12bbebe6-58d6-4636-95bb-3217ef867c1a"), pair(0, 3)}}}};
}

// The plans of a fresh Windows installation.
Json fresh_state() {
  return Json{{"active", kBalanced},
              {"plans",
               {{kBalanced, plan("Equilibrado", 2, 1, 1, 1200)},
                {"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", plan("Alto rendimiento", 2, 0, 0, 1200)},
                {"a1841308-3541-4fab-bc81-f71556f20b4a", plan("Economizador", 0, 2, 1, 600)}}},
              {"calls", Json::array()}};
}

// A file that is missing, damaged or without a plans object is replaced by the fresh plans as a
// whole. Nothing is written here; the caller's save does that.
Json load_state() {
  auto v = read_json_file(state_file());
  if (!v || !v->is_object() || !v->contains("plans") || !(*v)["plans"].is_object()) return fresh_state();
  return *v;
}

CommandOutput invalid() { return {1, "Parámetros no válidos: pruebe \"/?\" para obtener ayuda\r\n"}; }
CommandOutput no_such() {
  return {1, "No existe la combinación especificada de esquema de energía, subgrupo o configuración.\r\n"};
}

// The plan a scheme argument names ("SCHEME_CURRENT" or a GUID), or nullptr.
Json* find_plan(Json& state, const std::string& scheme, std::string* guid_out = nullptr) {
  // The GUID is lower-cased because the plan keys are stored that way; SCHEME_CURRENT is followed
  // through "active" to a real GUID.
  std::string guid = iequals_ascii(scheme, "SCHEME_CURRENT") ? json_str(state, "active") : ascii_lower(scheme);
  auto it = state["plans"].find(guid);
  if (it == state["plans"].end() || !it->is_object()) return nullptr;
  // Filled in only on success; on nullptr the caller's string is unchanged.
  if (guid_out) *guid_out = guid;
  return &*it;
}

// Eight digits with leading zeros, as powercfg prints an index: 1200 gives 0x000004b0. The mask
// keeps the text at 10 characters, well within the buffer.
std::string hex8(std::uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v & 0xFFFFFFFFULL));
  return buf;
}

// Verbs match in any letter case, and a verb with too few arguments falls through to the
// invalid-parameters answer at the end. Refusals are returned before any plan value or the active
// plan is changed.
CommandOutput answer(Json& state, const std::vector<std::string>& a, bool& changed) {
  if (a.empty()) return invalid();
  const std::string verb = ascii_lower(a[0]);
  if (verb == "/getactivescheme") {
    std::string guid;
    Json* p = find_plan(state, "SCHEME_CURRENT", &guid);
    if (!p) return no_such();
    return {0, "GUID del esquema de energía: " + guid + "  (" + json_str(*p, "name") + ")\r\n"};
  }
  if (verb == "/list" || verb == "/l") {
    std::string out = "\r\nCombinaciones de energía existentes (* Activo)\r\n-----------------------------------\r\n";
    const std::string active = json_str(state, "active");
    for (const auto& [guid, p] : state["plans"].items())
      out += "GUID del esquema de energía: " + guid + "  (" + json_str(p, "name") + ")" + (guid == active ? " *" : "") + "\r\n";
    return {0, out};
  }
  if (verb == "/setactive") {
    if (a.size() < 2) return invalid();
    std::string guid;
    if (!find_plan(state, a[1], &guid)) return no_such();
    // Stores the resolved GUID, not the argument. Keeping the text "SCHEME_CURRENT" here would
    // make the active plan point to itself and no longer be found.
    state["active"] = guid;
    changed = true;
    return {0, ""};
  }
  if ((verb == "/q" || verb == "/query") && a.size() >= 4) {
    std::string guid;
    Json* p = find_plan(state, a[1], &guid);
    if (!p) return no_such();
    const Json& values = (*p)["values"];
    auto it = values.find(setting_key(a[2], a[3]));
    // A damaged pair is answered like an unknown setting, because the two reads below need both
    // elements.
    if (it == values.end() || !it->is_array() || it->size() != 2) return no_such();
    return {0, "GUID del esquema de energía: " + guid + "  (" + json_str(*p, "name") + ")\r\n" +
                   "  GUID del subgrupo: " + a[2] + "\r\n" + "    GUID de la configuración de energía: " + a[3] +
                   "\r\n" + "      Índice de configuración de corriente alterna actual: " +
                   hex8((*it)[0].get<std::uint64_t>()) + "\r\n" +
                   "      Índice de configuración de corriente continua actual: " + hex8((*it)[1].get<std::uint64_t>()) +
                   "\r\n"};
  }
  // Hibernation lives in the registry, where the state view reads it back.
  if ((verb == "/h" || verb == "/hibernate") && a.size() >= 2) {
    const std::string to = ascii_lower(a[1]);
    if (to != "on" && to != "off") return invalid();
    // A registry write that fails is reported as denied access with exit code 1, so the caller
    // does not take the switch for done.
    if (auto set = reg_set_value("HKLM", "SYSTEM\\CurrentControlSet\\Control\\Power", "HibernateEnabled",
                                 RegDword{to == "on" ? 1u : 0u});
        !set)
      return {1, "Acceso denegado.\r\n"};
    return {0, ""};
  }
  if ((verb == "/setacvalueindex" || verb == "/setdcvalueindex") && a.size() >= 5) {
    Json* p = find_plan(state, a[1]);
    if (!p) return no_such();
    unsigned long long v = 0;
    // Checked before the slot is touched, so a refused value leaves no new setting behind. The
    // limit is the 32 bits a power setting can hold.
    if (!parse_u64(a[4], v, false) || v > 0xFFFFFFFFULL) return invalid();
    Json& values = (*p)["values"];
    Json& slot = values[setting_key(a[2], a[3])];
    // A setting the plan does not have yet is created here, where a query would refuse it. Setting
    // its battery value to 5 gives [0, 5]; for an existing pair the other half stays.
    if (!slot.is_array() || slot.size() != 2) slot = Json::array({0, 0});
    slot[verb == "/setacvalueindex" ? 0 : 1] = v;
    changed = true;
    return {0, ""};
  }
  return invalid();
}

}  // namespace

std::string command_tool_name(const std::string& program) {
  const auto cut = program.find_last_of("/\\");
  std::string name = ascii_lower(cut == std::string::npos ? program : program.substr(cut + 1));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

CommandOutput powercfg_stand_in_answer(const std::vector<std::string>& args) {
  std::lock_guard lock(g_lock);
  Json state = load_state();
  bool changed = false;
  CommandOutput out = answer(state, args, changed);
  Json& calls = state["calls"];
  if (!calls.is_array()) calls = Json::array();
  // Refused commands are logged as well, after their answer is made. This is why the file is saved
  // even when no plan changed.
  calls.push_back(args);
  while (calls.size() > kMaxCalls) calls.erase(0);
  (void)save_json_atomic(state_file(), state);
  return out;
}

// Without a next runner the platform's own one takes the other commands.
CommandOutput PowercfgStandIn::run(const CommandSpec& cmd) {
  if (command_tool_name(cmd.program) == "powercfg") return powercfg_stand_in_answer(cmd.args);
  return next_ ? next_->run(cmd) : platform_run(cmd);
}

// Nothing is intercepted here: a powercfg command started this way goes on like any other.
bool PowercfgStandIn::spawn(const CommandSpec& cmd) { return next_ ? next_->spawn(cmd) : platform_spawn(cmd); }

}  // namespace norvane
