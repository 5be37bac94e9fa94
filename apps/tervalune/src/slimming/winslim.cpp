#include "slimming/winslim.h"

#include <algorithm>
#include <variant>

#include "norvane-core/system/clock.h"
#include "norvane-core/system/registry.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace {

constexpr PausableService kPausableServices[] = {
    {"wuauserv", "Windows Update", "Evita que una actualización se descargue o instale a mitad de partida."},
    {"BITS", "Transferencia inteligente en segundo plano (BITS)", "Descargas en segundo plano de Windows y otras apps."},
    {"DoSvc", "Optimización de distribución", "Descarga y comparte actualizaciones con otros equipos."},
    {"WSearch", "Indexador de búsqueda", "Lee el disco para indexar archivos."},
    {"SysMain", "SysMain (Superfetch)", "Lee el disco para precargar apps."},
    {"Spooler", "Cola de impresión", "Si imprimes, se vuelve a iniciar al cerrar el juego."},
    {"UsoSvc", "Orquestador de actualizaciones", "Programa la búsqueda e instalación de actualizaciones de Windows."},
    {"DiagTrack", "Telemetría de Windows", "Recopila y envía datos de uso a Microsoft."},
    {"dmwappushservice", "Mensajes push de telemetría", "Parte de la telemetría de Windows."},
    {"WerSvc", "Informe de errores de Windows", "Prepara y envía reportes cuando una app se cierra."},
    {"PcaSvc", "Asistente de compatibilidad de programas", "Revisa los programas que abres por si son antiguos."},
    {"DPS", "Directiva de diagnóstico", "Diagnósticos automáticos de Windows."},
    {"WdiServiceHost", "Host del servicio de diagnóstico", "Parte de los diagnósticos automáticos."},
    {"MapsBroker", "Mapas descargados", "Actualiza mapas sin conexión."},
    {"TrkWks", "Seguimiento de vínculos distribuidos", "Sigue accesos directos a archivos de otras PCs."},
    {"lfsvc", "Geolocalización", "Calcula la ubicación de la PC."},
    {"edgeupdate", "Actualizador de Microsoft Edge", "Busca actualizaciones de Edge."},
    {"edgeupdatem", "Actualizador de Microsoft Edge (2)", "Busca actualizaciones de Edge."},
    {"MicrosoftEdgeElevationService", "Servicio de elevación de Edge", "Ayuda a Edge a actualizarse."},
    {"gupdate", "Actualizador de Google", "Busca actualizaciones de Chrome y otras apps de Google."},
    {"gupdatem", "Actualizador de Google (2)", "Busca actualizaciones de Chrome y otras apps de Google."},
    {"GoogleChromeElevationService", "Servicio de elevación de Chrome", "Ayuda a Chrome a actualizarse."},
    {"AdobeARMservice", "Actualizador de Adobe Acrobat", "Busca actualizaciones de Acrobat Reader."},
    {"MozillaMaintenance", "Mantenimiento de Firefox", "Instala actualizaciones de Firefox en segundo plano."},
    {"BraveElevationService", "Servicio de elevación de Brave", "Ayuda a Brave a actualizarse."},
    {"ssh-agent", "Agente de SSH", "Solo para programadores que usan llaves SSH."},
    {"WMPNetworkSvc", "Uso compartido del Reproductor de Windows Media", "Comparte tu biblioteca en la red."},
    {"IntelTelemetryAgent", "Telemetría de Intel (Telemetry Agent)",
     "Envía datos de uso y diagnóstico a Intel en segundo plano."},
    {"IntelCollectorService", "Telemetría de Intel (Collector)", "Recolecta métricas de uso del equipo para Intel."},
    {"IntelTraceAgentService", "Telemetría de Intel (Trace Agent)",
     "Registra trazas de diagnóstico de Intel en segundo plano."},
    {"dptftcs", "Telemetría de Intel DTT", "Telemetría de Intel Dynamic Tuning Technology."},
    {"SystemUsageReportSvc_QUEENCREEK", "Reporte de uso de Intel", "Servicio de reporte de uso del sistema de Intel."},
    {"Intel(R) SUR QC SAM", "Intel SUR QC SAM", "Administrador de activos de telemetría de Intel."},
    {"ESRV_SVC_QUEENCREEK", "Intel Energy Server (telemetría)", "Servicio de telemetría de energía de Intel."},
    {"USER_ESRV_SVC_QUEENCREEK", "Intel User Energy Server (telemetría)",
     "Servicio de usuario de telemetría de energía de Intel."},
};
static_assert(std::size(kPausableServices) == 35);

bool is_string(const Json& item, const char* key, std::string_view want) {
  const auto it = item.find(key);
  return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

std::string lower_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// [data, type] of a value as the backup keeps it.
Json backup_pair(const norvane::RegValue& value) {
  using namespace norvane;
  if (const auto* d = std::get_if<RegDword>(&value)) return Json::array({d->value, kRegDword});
  if (const auto* q = std::get_if<RegQword>(&value)) return Json::array({q->value, kRegQword});
  if (const auto* s = std::get_if<RegSz>(&value)) return Json::array({s->text, kRegSz});
  if (const auto* e = std::get_if<RegExpandSz>(&value)) return Json::array({e->text, kRegExpandSz});
  if (const auto* m = std::get_if<RegMultiSz>(&value)) return Json::array({Json(m->items), kRegMultiSz});
  return Json::array({lower_hex(std::get<RegBinary>(value).bytes), kRegBinary});
}

}  // namespace

void slim_item_rule(const Json& items, std::span<const std::string> levels, const Json& uses,
                    const std::function<void(const std::string& id, const std::string& state)>& yield) {
  if (!items.is_array()) return;
  for (const Json& item : items) {
    if (!item.is_object() || !is_string(item, "state", "on") || !is_string(item, "rec", "off")) continue;
    // A service paused for the game is the pause's until the game ends.
    if (norvane::json_bool(item, "paused")) continue;
    const auto level = item.find("level");
    if (level == item.end() || !level->is_string()) continue;
    if (std::find(levels.begin(), levels.end(), level->get_ref<const std::string&>()) == levels.end()) continue;
    if (is_string(item, "kind", "svc3") && !is_string(item, "group", "updaters")) continue;
    const auto use = item.find("uses");
    if (use != item.end() && use->is_string() && uses.is_object()) {
      const auto declared = uses.find(use->get_ref<const std::string&>());
      if (declared != uses.end() && declared->is_boolean() && declared->get<bool>()) continue;
    }
    yield(norvane::json_str(item, "id"), "off");
  }
}

void explicit_slim_choices(const Json& set,
                           const std::function<void(const std::string& id, const std::string& state)>& yield) {
  if (!set.is_object()) return;
  for (const auto& [key, value] : set.items()) {
    if (!value.is_string()) continue;
    const std::string& v = value.get_ref<const std::string&>();
    if (v == "on" || v == "off") yield(key, v);
  }
}

Json slim_reg_entries_backup(std::span<const SlimRegEntry> entries) {
  Json out = Json::array();
  for (const SlimRegEntry& e : entries) {
    const std::optional<norvane::RegValue> value = norvane::reg_get_value(e.hive, e.path, e.name);
    out.push_back(Json{{"h", e.hive}, {"p", e.path}, {"n", e.name}, {"old", value ? backup_pair(*value) : Json()}});
  }
  return out;
}

std::vector<std::uint8_t> startup_approved_value(bool enabled) {
  std::vector<std::uint8_t> out(12, 0);
  if (enabled) {
    out[0] = 0x02;
    return out;
  }
  out[0] = 0x03;
  const std::uint64_t ticks = std::max(norvane::clock().system_ticks(), norvane::kUnixEpochTicks);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(ticks >> (8 * i));
  return out;
}

std::span<const PausableService> pausable_services() { return kPausableServices; }

void next_pausable_service(const Json& pause, const std::function<void(const std::string& service)>& yield) {
  if (!pause.is_array()) return;
  for (const Json& v : pause) {
    if (!v.is_string()) continue;
    const std::string& name = v.get_ref<const std::string&>();
    for (const PausableService& s : kPausableServices) {
      if (name == s.service) {
        yield(name);
        break;
      }
    }
  }
}

void match_wildcard_entries(std::string_view folder, std::span<const norvane::WalkEntry> listing,
                            std::string_view prefix, std::string_view suffix,
                            const std::function<void(const std::string& path)>& yield) {
  for (const norvane::WalkEntry& e : listing) {
    const std::string name = norvane::uni_lower_text(norvane::decode_utf8_lossy(e.name));
    if (name.starts_with(prefix) && name.ends_with(suffix)) yield(norvane::walk_child_path(folder, e.name));
  }
}

bool slim_folder_size(std::string_view folder, std::uint64_t& total, std::uint64_t& files) {
  const auto entries = norvane::folder_walker().list(folder);
  if (!entries) return true;
  for (const norvane::WalkEntry& e : *entries) {
    if (e.folder) {
      if (!slim_folder_size(norvane::walk_child_path(folder, e.name), total, files)) return false;
      continue;
    }
    if (++files > kSlimSizeFileCap) return false;
    total += e.size;
  }
  return true;
}

}  // namespace tervalune
