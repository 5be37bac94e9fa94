#include "norvane-standins/repairstandin.h"

#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"
#include "norvane-standins/powercfgstandin.h"
#include "norvane-standins/psstandin.h"

namespace norvane {

namespace {

// Held over each load, change and save, so no call is lost between them. It is not recursive:
// load_state leaves the locking to its caller.
std::mutex g_lock;
constexpr std::size_t kMaxCalls = 200;

fs::path state_file() { return data_dir() / "reparacion_local.json"; }

Json load_state() {
  auto v = read_json_file(state_file());
  if (!v || !v->is_object()) return Json{{"answers", Json::object()}, {"calls", Json::array()}};
  if (!(*v)["answers"].is_object()) (*v)["answers"] = Json::object();
  if (!(*v)["calls"].is_array()) (*v)["calls"] = Json::array();
  return *v;
}

bool is_repair_tool(const std::string& tool) {
  return tool == "ipconfig" || tool == "netsh" || tool == "dism" || tool == "sfc";
}

CommandOutput built_in(const std::string& tool) {
  if (tool == "ipconfig")
    return {0, "\r\nConfiguración IP de Windows\r\n\r\nSe vació correctamente la caché de resolución de DNS.\r\n"};
  if (tool == "netsh") return {0, "Aceptar.\r\n"};
  if (tool == "dism")
    return {0, "\r\nHerramienta Administración y mantenimiento de imágenes de implementación\r\n\r\n"
               "La restauración se completó correctamente.\r\nLa operación se completó correctamente.\r\n"};
  return {0, "\r\nIniciando examen del sistema.\r\n\r\nLa comprobación 100% completada.\r\n\r\n"
             "Protección de recursos de Windows no encontró ninguna infracción de integridad.\r\n"};
}

// An entry {"code": 5, "text": "x"} gives exit code 5 and "x"; a code that is not an integer
// counts as 0. A missing or non-object entry gives nullopt, so the caller tries its next source.
std::optional<CommandOutput> scripted(const Json& answers, const std::string& key) {
  const auto it = answers.find(key);
  if (it == answers.end() || !it->is_object()) return std::nullopt;
  const Json code = it->value("code", Json(0));
  return CommandOutput{code.is_number_integer() ? code.get<int>() : 0, json_str(*it, "text")};
}

}  // namespace

CommandOutput RepairStandIn::run(const CommandSpec& cmd) {
  const std::string tool = command_tool_name(cmd.program);
  if (!is_repair_tool(tool)) return next_ ? next_->run(cmd) : platform_run(cmd);
  std::lock_guard lock(g_lock);
  Json state = load_state();
  Json& calls = state["calls"];
  calls.push_back(Json{{"tool", tool}, {"args", cmd.args}});
  while (calls.size() > kMaxCalls) calls.erase(0);
  (void)save_json_atomic(state_file(), state);
  // "ipconfig /FlushDNS" looks for "ipconfig /flushdns" first, then for plain "ipconfig", so one
  // form of a tool can be scripted apart from the rest.
  const std::string first = cmd.args.empty() ? std::string() : ascii_lower(cmd.args[0]);
  if (auto out = scripted(state["answers"], tool + " " + first)) return *out;
  if (auto out = scripted(state["answers"], tool)) return *out;
  // The DNS server forms work on the PowerShell stand-in's interfaces, so its adapter list shows
  // what netsh applied.
  if (tool == "netsh")
    if (auto out = powershell_stand_in_netsh_dns(cmd.args)) return *out;
  return built_in(tool);
}

bool RepairStandIn::spawn(const CommandSpec& cmd) { return next_ ? next_->spawn(cmd) : platform_spawn(cmd); }

Json repair_stand_in_state() {
  std::lock_guard lock(g_lock);
  return load_state();
}

void set_repair_stand_in_state(const Json& state) {
  std::lock_guard lock(g_lock);
  (void)save_json_atomic(state_file(), state);
}

}  // namespace norvane
