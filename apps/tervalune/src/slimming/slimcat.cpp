/*
 * Holds the fixed catalogue behind the slimming pages: services, scheduled tasks, registry tweaks
 * and cleaning targets, with the Spanish texts shown for them. Nothing here changes the system;
 * the functions only hand out views of the tables or look up names in them. The tables refer to
 * each other through short text ids: a service row names a group, a subgroup and sometimes a
 * feature use, and each of those ids has its title in a table further down. The compiler does not
 * check these links, so an id must be changed everywhere at once. Pausable services come from a
 * separate list, which the last functions combine with this one.
 */
#include "slimming/slimcat.h"

namespace tervalune {
namespace {

// The columns are the service name, a group id from kGroups, a subgroup id from kSubgroups, a
// caution level ("safe" or "moderate"), the text shown, and a feature use from kFeatureUses or
// nullptr when the row is tied to none. Test the last column before treating it as text. Subgroup
// and use are separate choices: XboxGipSvc sits under "xbox" but belongs to the use "xboxpad",
// stisvc sits under "print" but belongs to "scanner", and RemoteRegistry sits under "remote" with
// no use at all.
constexpr SlimServiceRow kServices[] = {
    {"DiagTrack", "telemetry", "telemetry", "safe",
     "Experiencias del usuario y telemetría: envía datos de uso y diagnóstico a Microsoft.", nullptr},
    {"dmwappushservice", "telemetry", "telemetry", "safe",
     "Enrutador de mensajes push: reparte mensajes de la telemetría de Windows; sin él no se pierde nada visible.", nullptr},
    {"WerSvc", "telemetry", "telemetry", "safe",
     "Informe de errores de Windows: prepara y envía reportes cuando una app se cierra; sin él no se envían.", nullptr},
    {"wercplsupport", "telemetry", "telemetry", "safe",
     "Soporte del panel de informes de problemas: muestra y envía soluciones a problemas; sin él no se consultan.", nullptr},
    {"diagsvc", "telemetry", "telemetry", "safe",
     "Ejecución de diagnósticos que pide el soporte técnico; sin él no se ejecutan esos diagnósticos.", nullptr},
    {"IntelTelemetryAgent", "telemetry", "telemetry", "safe",
     "Telemetría de Intel: envía datos de uso y diagnóstico a Intel; sin él no se pierde ninguna función.", nullptr},
    {"IntelCollectorService", "telemetry", "telemetry", "safe",
     "Recolector de Intel: reúne métricas de uso del equipo para Intel; sin él no se pierde ninguna función.", nullptr},
    {"IntelTraceAgentService", "telemetry", "telemetry", "safe",
     "Agente de trazas de Intel: registra diagnósticos en segundo plano; sin él no se pierde ninguna función.", nullptr},
    {"dptftcs", "telemetry", "telemetry", "safe",
     "Servicio de telemetría de Intel Dynamic Tuning Technology (solo telemetría; no afecta el rendimiento del CPU).", nullptr},
    {"SystemUsageReportSvc_QUEENCREEK", "telemetry", "telemetry", "safe",
     "Reporte de uso del sistema de Intel: envía a Intel cómo usas el equipo; sin él no se pierde ninguna función.", nullptr},
    {"Intel(R) SUR QC SAM", "telemetry", "telemetry", "safe",
     "Administrador de activos de la telemetría de Intel; sin él no se pierde ninguna función.", nullptr},
    {"ESRV_SVC_QUEENCREEK", "telemetry", "telemetry", "safe",
     "Intel Energy Server: mide el consumo para la telemetría de Intel; sin él no se pierde ninguna función.", nullptr},
    {"USER_ESRV_SVC_QUEENCREEK", "telemetry", "telemetry", "safe",
     "Intel User Energy Server: parte de usuario de la telemetría de energía de Intel; sin él no se pierde nada.", nullptr},
    {"PcaSvc", "telemetry", "telemetry", "moderate",
     "Asistente de compatibilidad de programas: avisa cuando un programa antiguo falla; sin él no ves esos avisos.", nullptr},
    {"DPS", "telemetry", "telemetry", "moderate",
     "Directiva de diagnóstico: hace funcionar los solucionadores de problemas de Windows (red, audio…).", nullptr},
    {"WdiServiceHost", "telemetry", "telemetry", "moderate",
     "Host del servicio de diagnóstico: parte de los diagnósticos automáticos; sin él los solucionadores detectan menos.", nullptr},
    {"WdiSystemHost", "telemetry", "telemetry", "moderate",
     "Host del sistema de diagnóstico: diagnósticos automáticos del sistema; sin él los solucionadores detectan menos.", nullptr},
    {"XblAuthManager", "features", "xbox", "safe",
     "Inicio de sesión de Xbox Live: lo usan la app Xbox y Game Pass; sin él no puedes entrar en ellos.", "xbox"},
    {"XblGameSave", "features", "xbox", "safe",
     "Partidas guardadas de Xbox Live: las sincroniza en la nube; sin él los juegos de Xbox no guardan en la nube.", "xbox"},
    {"XboxNetApiSvc", "features", "xbox", "safe",
     "Red de Xbox Live: prepara el multijugador de los juegos de Xbox; sin él pueden fallar al conectar.", "xbox"},
    {"XboxGipSvc", "features", "xbox", "moderate",
     "Accesorios de Xbox: configuración y firmware de controles de Xbox. Déjalo si usas uno.", "xboxpad"},
    {"Spooler", "features", "print", "safe", "Cola de impresión.", "printer"},
    {"PrintNotify", "features", "print", "safe",
     "Notificaciones y extensiones de impresoras; sin él no ves los avisos de la impresora.", "printer"},
    {"Fax", "features", "print", "safe", "Fax: envía y recibe faxes desde la PC; sin él no hay fax.", "printer"},
    {"stisvc", "features", "print", "moderate",
     "Adquisición de imágenes: lo usan escáneres y algunas cámaras; sin él no puedes escanear.", "scanner"},
    {"RemoteRegistry", "features", "remote", "safe", "Registro remoto: permite cambiar el registro desde otra PC.", nullptr},
    {"RemoteAccess", "features", "remote", "safe",
     "Enrutamiento y acceso remoto: conexiones VPN entrantes; sin él la PC no recibe esas conexiones.", "remote"},
    {"TermService", "features", "remote", "moderate",
     "Escritorio remoto: permite conectarte a esta PC desde otra; sin él no puedes entrar a distancia.", "remote"},
    {"SessionEnv", "features", "remote", "moderate",
     "Configuración de Escritorio remoto: prepara las sesiones remotas; sin él no funcionan.", "remote"},
    {"UmRdpService", "features", "remote", "moderate",
     "Redirector de Escritorio remoto: lleva impresoras y discos a la sesión remota; sin él no se redirigen.", "remote"},
    {"HvHost", "features", "vm", "safe", "Host de Hyper-V: lo usan las máquinas virtuales; sin él no funcionan bien.", "vm"},
    {"vmickvpexchange", "features", "vm", "safe",
     "Intercambio de datos con las máquinas virtuales de Hyper-V; sin él no se intercambian.", "vm"},
    {"vmicguestinterface", "features", "vm", "safe",
     "Interfaz de invitado de Hyper-V: comunica el equipo con sus máquinas virtuales; sin él pierden esa comunicación.", "vm"},
    {"vmicshutdown", "features", "vm", "safe",
     "Apagado de invitado de Hyper-V: apaga las máquinas virtuales desde el equipo; sin él hay que apagarlas a mano.", "vm"},
    {"vmicheartbeat", "features", "vm", "safe",
     "Latido de Hyper-V: avisa que una máquina virtual sigue funcionando; sin él el equipo no lo sabe.", "vm"},
    {"vmicvmsession", "features", "vm", "safe",
     "PowerShell Direct de Hyper-V; sin él no se controla una máquina virtual con PowerShell Direct.", "vm"},
    {"vmicrdv", "features", "vm", "safe",
     "Escritorio remoto de las máquinas virtuales de Hyper-V; sin él no funciona esa conexión.", "vm"},
    {"vmictimesync", "features", "vm", "safe",
     "Sincronización de hora de Hyper-V; sin él las máquinas virtuales no toman la hora del equipo.", "vm"},
    {"vmicvss", "features", "vm", "safe",
     "Instantáneas de Hyper-V: copias de seguridad de máquinas virtuales encendidas; sin él no se hacen.", "vm"},
    {"PhoneSvc", "features", "phone", "safe",
     "Servicio telefónico: llamadas desde la PC con Enlace móvil; sin él no puedes llamar desde la PC.", "phone"},
    {"SmsRouter", "features", "phone", "safe",
     "Enrutador de SMS: mensajes de texto con Enlace móvil; sin él no llegan los SMS a la PC.", "phone"},
    {"lfsvc", "features", "location", "safe",
     "Geolocalización: da la ubicación de la PC a apps y mapas; sin él no saben dónde estás.", "location"},
    {"MapsBroker", "features", "location", "safe",
     "Administrador de mapas descargados: actualiza los mapas sin conexión; sin él no se actualizan.", "location"},
    {"WbioSrvc", "features", "hello", "moderate",
     "Biometría de Windows: huella y rostro de Windows Hello; sin él no puedes entrar con ellos.", "hello"},
    {"SensorService", "features", "sensors", "safe", "Sensores (rotación de pantalla, brillo automático).", "laptop"},
    {"SensrSvc", "features", "sensors", "safe",
     "Supervisión de sensores: ajusta el brillo a la luz ambiente; sin él no hay brillo automático.", "laptop"},
    {"SensorDataService", "features", "sensors", "safe",
     "Datos de sensores: entrega a las apps lo que miden los sensores; sin él no los reciben.", "laptop"},
    {"AJRouter", "features", "network", "safe",
     "Enrutador AllJoyn: comunicación con aparatos del hogar conectado; casi nadie lo usa.", nullptr},
    {"ALG", "features", "network", "safe",
     "Puerta de enlace de nivel de aplicación: complementos de la conexión compartida de Windows; casi nadie lo usa.", nullptr},
    {"NetTcpPortSharing", "features", "network", "safe",
     "Uso compartido de puertos Net.Tcp: lo piden algunos programas empresariales; casi nadie lo usa.", nullptr},
    {"WMPNetworkSvc", "features", "network", "safe",
     "Uso compartido del Reproductor de Windows Media: comparte tu biblioteca en la red; sin él no se comparte.", nullptr},
    {"icssvc", "features", "network", "safe",
     "Zona con cobertura inalámbrica móvil: comparte Internet por Wi-Fi; sin él no puedes crear la zona.", "hotspot"},
    {"SharedAccess", "features", "network", "moderate",
     "Conexión compartida a Internet: comparte tu conexión con otros equipos; sin él no se comparte.", "hotspot"},
    {"RetailDemo", "features", "misc", "safe", "Modo de demostración para tiendas; en casa no sirve para nada.", nullptr},
    {"wisvc", "features", "misc", "safe",
     "Programa Windows Insider: versiones de prueba de Windows; sin él no recibes versiones Insider.", nullptr},
    {"SEMgrSvc", "features", "misc", "safe",
     "Pagos y NFC: pagos por NFC y elementos seguros; en una PC de escritorio casi nunca se usa.", nullptr},
    {"TrkWks", "features", "misc", "safe",
     "Seguimiento de vínculos distribuidos: mantiene accesos directos a archivos movidos en la red; casi nunca hace falta.", nullptr},
    {"WpcMonSvc", "features", "misc", "moderate", "Control parental.", "family"},
    {"CscService", "features", "misc", "safe",
     "Archivos sin conexión: copias locales de carpetas de red; sin él no se usan archivos sin conexión.", nullptr},
    {"SysMain", "perf", "misc", "moderate",
     "SysMain (Superfetch): precarga apps en la RAM. En SSD su beneficio es pequeño y a veces lee el disco mientras juegas.",
     nullptr},
    {"WSearch", "perf", "misc", "moderate",
     "Indexador de búsqueda: sin él, buscar archivos en Inicio o el Explorador es más lento.", "search"},
};
// Stops the build when a row is added or lost without this number being changed too. It counts
// rows only: a name entered twice, or an id that no other table knows, still compiles, and
// find_slim_service would return the first of two equal names.
static_assert(std::size(kServices) == 61);

// Each row is the full path of a task in the Task Scheduler library, starting with a backslash,
// and the text shown for it. The source doubles every backslash, so the Autochk row stands for
// \Microsoft\Windows\Autochk\Proxy. Most rows lie under \Microsoft\Windows, the Office ones under
// \Microsoft\Office, so code must not assume one common folder. Unlike services, tasks carry no
// level, subgroup or feature use.
constexpr SlimTaskRow kTasks[] = {
    {"\\Microsoft\\Windows\\Application Experience\\Microsoft Compatibility Appraiser",
     "Evaluador de compatibilidad: inventaria tus programas para la telemetría."},
    {"\\Microsoft\\Windows\\Application Experience\\ProgramDataUpdater", "Recolector de datos de programas (telemetría)."},
    {"\\Microsoft\\Windows\\Application Experience\\PcaPatchDbTask", "Base de datos del asistente de compatibilidad."},
    {"\\Microsoft\\Windows\\Customer Experience Improvement Program\\Consolidator",
     "Programa de mejora de la experiencia del usuario: envía datos de uso."},
    {"\\Microsoft\\Windows\\Customer Experience Improvement Program\\UsbCeip", "Datos de uso de USB para Microsoft."},
    {"\\Microsoft\\Windows\\Autochk\\Proxy", "Recolecta datos de Autochk para la telemetría."},
    {"\\Microsoft\\Windows\\DiskDiagnostic\\Microsoft-Windows-DiskDiagnosticDataCollector",
     "Envía datos de diagnóstico de discos."},
    {"\\Microsoft\\Windows\\Feedback\\Siuf\\DmClient", "Encuestas de opinión de Windows."},
    {"\\Microsoft\\Windows\\Feedback\\Siuf\\DmClientOnScenarioDownload", "Encuestas de opinión de Windows (descarga)."},
    {"\\Microsoft\\Windows\\Windows Error Reporting\\QueueReporting", "Envía los informes de errores pendientes."},
    {"\\Microsoft\\Windows\\Maps\\MapsUpdateTask", "Actualiza los mapas sin conexión."},
    {"\\Microsoft\\Office\\OfficeTelemetryAgentLogOn2016", "Telemetría de Office al iniciar sesión."},
    {"\\Microsoft\\Office\\OfficeTelemetryAgentFallBack2016", "Telemetría de Office."},
    {"\\Microsoft\\Windows\\Application Experience\\MareBackup", "Respaldo de datos de compatibilidad (telemetría)."},
    {"\\Microsoft\\Windows\\Application Experience\\StartupAppTask",
     "Mide el impacto de las apps al iniciar (solo informativo)."},
    {"\\Microsoft\\Windows\\Customer Experience Improvement Program\\KernelCeipTask",
     "Programa de mejora de la experiencia: datos del sistema."},
    {"\\Microsoft\\Windows\\PI\\Sqm-Tasks", "Programa de mejora de la experiencia: datos de uso."},
    {"\\Microsoft\\Windows\\Device Information\\Device", "Inventario del equipo para la telemetría."},
    {"\\Microsoft\\Windows\\Device Information\\Device User", "Inventario del equipo para la telemetría (usuario)."},
    {"\\Microsoft\\Windows\\DiskFootprint\\Diagnostics", "Diagnóstico del uso del disco (telemetría)."},
    {"\\Microsoft\\Windows\\Power Efficiency Diagnostics\\AnalyzeSystem",
     "Analiza el consumo de energía en segundo plano."},
    {"\\Microsoft\\Windows\\Maintenance\\WinSAT", "Evaluación del rendimiento de Windows (ya no se usa)."},
    {"\\Microsoft\\Windows\\NetTrace\\GatherNetworkInfo", "Recolecta información de la red para diagnósticos."},
    {"\\Microsoft\\Windows\\Maps\\MapsToastTask", "Notificaciones de mapas sin conexión."},
    {"\\Microsoft\\Windows\\Flighting\\FeatureConfig\\UsageDataReporting",
     "Reporta el uso de funciones de prueba de Windows."},
    {"\\Microsoft\\Windows\\Flighting\\FeatureConfig\\UsageDataFlushing", "Envía el uso de funciones de prueba de Windows."},
    {"\\Microsoft\\Office\\Office ClickToRun Service Monitor", "Telemetría del servicio de Office."},
    {"\\Microsoft\\Office\\OfficeTelemetryAgentLogOn", "Telemetría de Office al iniciar sesión."},
    {"\\Microsoft\\Office\\OfficeTelemetryAgentFallBack", "Telemetría de Office."},
};
// The same guard as for the services: adding a task means raising this number in the same change.
static_assert(std::size(kTasks) == 29);

// Columns are id, title and explanation. The service rows above use only three of these ids:
// "telemetry", "features" and "perf". The remaining groups get no rows from kServices, so an empty
// result when filtering that table by "startup" or "updaters" is normal. The explanations make
// promises to the user, such as that a feature marked as used is never touched or that updaters
// are set to Manual, so a change in behaviour elsewhere has to be matched by the wording here.
constexpr SlimGroup kGroups[] = {
    {"startup", "Apps al iniciar Windows",
     "Programas que se abren solos al encender la PC y se quedan en segundo plano. Se desactivan igual que en el "
     "Administrador de tareas (no se desinstala nada)."},
    {"telemetry", "Telemetría y diagnóstico",
     "Servicios y tareas que recopilan y envían datos de uso a Microsoft, o generan informes de errores."},
    {"privacy", "Privacidad, anuncios y sugerencias",
     "Ajustes de Windows que muestran anuncios, sugerencias o envían tu actividad; también evitan que Edge y las apps "
     "de la Store se queden abiertos en segundo plano."},
    {"features", "Funciones de Windows que no usas",
     "Servicios de funciones concretas (impresión, Xbox, escritorio remoto, máquinas virtuales…). Marca arriba lo que "
     "sí usas y nunca se tocará."},
    {"perf", "Trabajo en segundo plano",
     "Servicios que leen el disco o la memoria por su cuenta. Útiles en el día a día; puedes desactivarlos o, mejor, "
     "pausarlos solo mientras juegas (sección de abajo)."},
    {"updaters", "Actualizadores de otras apps",
     "Servicios que buscan actualizaciones de navegadores y programas todo el tiempo. Se pasan a Manual: la app se "
     "sigue actualizando cuando la abres."},
    {"thirdparty", "Otros servicios de terceros",
     "Servicios de programas instalados que arrancan con Windows. No se conocen uno por uno: solo se pueden pasar a "
     "Manual de forma individual y no entran en los botones de un clic."},
};

// Titles for the third column of kServices. Every subgroup id used there has an entry here; a new
// subgroup needs one too, since nothing reports a missing title. The id "misc" is shared across
// groups: TrkWks has it under "features", SysMain and WSearch under "perf", so a subgroup alone
// does not tell the group.
constexpr SlimLabel kSubgroups[] = {
    {"telemetry", "Telemetría"},       {"xbox", "Xbox"},
    {"print", "Impresión y escaneo"},  {"remote", "Acceso remoto"},
    {"vm", "Máquinas virtuales"},      {"phone", "Teléfono y mensajes"},
    {"location", "Ubicación y mapas"}, {"hello", "Windows Hello"},
    {"sensors", "Sensores"},           {"network", "Red poco usada"},
    {"misc", "Otros"},
};

// The things a user can declare as used, each with its title. The ids are what the last column of
// kServices refers to, and the privacy tweak "bgapps" refers to "storeapps", which no service row
// uses. One use can cover several services: "laptop" covers the three sensor services and
// "printer" covers Spooler, PrintNotify and Fax. Renaming an id here without those rows cuts the
// link silently, and is_feature_use then rejects the old name.
constexpr SlimLabel kFeatureUses[] = {
    {"printer", "Impresora"},
    {"scanner", "Escáner"},
    {"xbox", "App Xbox / Game Pass"},
    {"xboxpad", "Control de Xbox"},
    {"remote", "Escritorio remoto"},
    {"hello", "Windows Hello (huella o rostro)"},
    {"vm", "Máquinas virtuales, WSL o emuladores Android"},
    {"phone", "Enlace móvil (tu teléfono en la PC)"},
    {"location", "Ubicación y mapas"},
    {"search", "Búsqueda instantánea de archivos en Inicio"},
    {"hotspot", "Compartir Internet (zona con cobertura)"},
    {"family", "Control parental / cuentas familiares"},
    {"storeapps", "Apps de la Microsoft Store con notificaciones"},
    {"laptop", "Laptop: rotación de pantalla y sensores"},
};

// Builds the rows on the first call and returns the same vector from then on; C++ makes that first
// construction happen once even when threads race. The span from slim_clean_targets points into
// it, so the rows must stay constant.
const std::vector<SlimCleanTarget>& clean_targets() {
  // The last column lists paths with their %VARIABLE% parts still unexpanded: with SystemRoot at
  // C:\Windows, %SystemRoot%\Temp means C:\Windows\Temp. An entry can be a folder, a single file
  // (MEMORY.DMP) or a wildcard (*.cab, *.log), and whoever reads the list has to handle all three.
  // "recycle" lists no path, so walking the paths does nothing for it. The "wucache" text says
  // that Windows Update is stopped for a moment, but the row itself holds only the folder.
  static const std::vector<SlimCleanTarget> rows = {
      {"tmp_user", "Temporales de tu usuario", "safe", "Archivos que las apps dejan al instalar o actualizar.", {"%TEMP%"}},
      {"tmp_win", "Temporales de Windows", "safe", "Temporales del sistema y de instaladores.", {"%SystemRoot%\\Temp"}},
      {"dumps", "Volcados de memoria por cierres", "safe",
       "Copias de memoria de cuando una app o Windows se cerró de golpe. Solo sirven para depurar.",
       {"%LOCALAPPDATA%\\CrashDumps", "%SystemRoot%\\Minidump", "%SystemRoot%\\MEMORY.DMP"}},
      {"wer", "Informes de errores guardados", "safe", "Reportes de cierres ya enviados o pendientes.",
       {"%ProgramData%\\Microsoft\\Windows\\WER\\ReportArchive", "%ProgramData%\\Microsoft\\Windows\\WER\\ReportQueue",
        "%LOCALAPPDATA%\\Microsoft\\Windows\\WER"}},
      {"wucache", "Descargas de Windows Update ya instaladas", "safe",
       "Instaladores de actualizaciones que ya se aplicaron. Se detiene Windows Update un momento para borrarlos.",
       {"%SystemRoot%\\SoftwareDistribution\\Download"}},
      {"docache", "Caché de optimización de distribución", "safe",
       "Copias de actualizaciones guardadas para compartir con otros equipos.",
       {"%SystemRoot%\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache"}},
      {"logs", "Registros de instalación antiguos", "safe", "Historial de instalaciones de Windows.",
       {"%SystemRoot%\\Logs\\CBS\\*.cab", "%SystemRoot%\\Panther\\*.log"}},
      {"recycle", "Papelera de reciclaje", "moderate", "Borra definitivamente lo que hay en la Papelera.", {}},
  };
  return rows;
}

// Expands a short list of name and number pairs into full registry entries that share one hive and
// one key path, in the order given. For the "telemetry" tweak, the pairs AllowTelemetry 1 and
// DoNotShowFeedbackNotifications 1 become two HKLM entries under the DataCollection key. The data
// is a 32-bit unsigned number, so a text value cannot be expressed through this helper.
std::vector<SlimRegEntry> entries(const char* hive, const char* path, std::initializer_list<std::pair<const char*, std::uint32_t>> values) {
  std::vector<SlimRegEntry> out;
  for (const auto& [name, data] : values) out.push_back({hive, path, name, data});
  return out;
}

// Puts several entry lists into one, for a tweak that spans more than one key. The fold over the
// comma operator runs left to right, so the entries keep the order of the arguments: "ads" gets
// its eight ContentDeliveryManager entries first and the UserProfileEngagement one last, nine in
// all, and "widgets" gets three from three different keys.
template <typename... Lists>
std::vector<SlimRegEntry> joined(Lists... lists) {
  std::vector<SlimRegEntry> out;
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

}  // namespace

// This accessor and the next four return views of constant arrays: nothing is copied, and the
// spans stay valid for the whole run.
std::span<const SlimServiceRow> slim_services() { return kServices; }
std::span<const SlimTaskRow> slim_tasks() { return kTasks; }
std::span<const SlimGroup> slim_groups() { return kGroups; }
std::span<const SlimLabel> slim_subgroups() { return kSubgroups; }
std::span<const SlimLabel> slim_feature_uses() { return kFeatureUses; }
// Differs from its neighbours in that the first call builds the table; afterwards the span is as
// long-lived as theirs.
std::span<const SlimCleanTarget> slim_clean_targets() { return clean_targets(); }

// Compares the id exactly, including letter case: "xbox" is a feature use, while "Xbox" or the
// title "Impresora" is not. Subgroup ids do not count either unless the same word is also a use,
// so "print" is false and "remote" is true.
bool is_feature_use(std::string_view id) {
  for (const SlimLabel& u : kFeatureUses)
    if (id == u.id) return true;
  return false;
}

// Each tweak holds an id, a level, a title, an explanation, a feature-use column and the registry
// entries that make it up. A tweak may own several entries, so it is fully in place only when all
// of them hold the listed data. Besides "safe" and "moderate" there is the level "info", used by
// "widgets": its text sends the user to Windows Settings, yet its three entries are listed like
// those of other tweaks, so code that applies tweaks has to look at the level and not just at the
// entries.
const std::vector<PrivacyTweak>& privacy_tweaks_table() {
  // The lambda is called on the spot, which gives the key paths below local names while the table
  // stays a constant that is initialised once, on the first call.
  static const std::vector<PrivacyTweak> table = [] {
    // Key paths carry no hive, because entries takes it as a separate argument. The hive decides
    // the reach: HKCU entries affect the current user, HKLM entries the whole machine, and writing
    // the latter needs administrator rights.
    const char* cdm = "Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";
    const char* sys = "SOFTWARE\\Policies\\Microsoft\\Windows\\System";
    const char* dc = "SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection";
    // The number beside a value name is the data the tweak wants, not an on/off mark:
    // AdvertisingInfo\Enabled is 0 while Windows Error Reporting\Disabled is 1, and both turn
    // something off. Tweak ids form a set of their own: "telemetry" is also a group and a
    // subgroup, and "wer" is also a cleaning target, so an id needs its table to be understood.
    return std::vector<PrivacyTweak>{
        {"adid", "safe", "ID de publicidad", "Las apps usan este identificador para mostrarte anuncios personalizados.", "",
         entries("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo", {{"Enabled", 0}})},
        {"tailored", "safe", "Experiencias personalizadas con tus datos de diagnóstico",
         "Microsoft usa tus datos de diagnóstico para sugerencias y anuncios.", "",
         entries("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Privacy",
                 {{"TailoredExperiencesWithDiagnosticDataEnabled", 0}})},
        {"telemetry", "safe", "Datos de diagnóstico al mínimo",
         "Envía solo los datos obligatorios y no muestra avisos para dar opinión.", "",
         entries("HKLM", dc, {{"AllowTelemetry", 1}, {"DoNotShowFeedbackNotifications", 1}})},
        {"feedback", "safe", "Frecuencia de comentarios", "Windows deja de pedirte opiniones.", "",
         entries("HKCU", "Software\\Microsoft\\Siuf\\Rules", {{"NumberOfSIUFInPeriod", 0}})},
        {"activity", "safe", "Historial de actividad", "No guarda ni envía qué apps y archivos abres.", "",
         entries("HKLM", sys, {{"PublishUserActivities", 0}, {"UploadUserActivities", 0}, {"EnableActivityFeed", 0}})},
        {"ads", "safe", "Anuncios y sugerencias en Inicio, Configuración y pantalla de bloqueo",
         "Quita apps sugeridas, consejos y la instalación silenciosa de apps promocionadas.", "",
         joined(entries("HKCU", cdm,
                        {{"SubscribedContent-338388Enabled", 0},
                         {"SubscribedContent-338389Enabled", 0},
                         {"SubscribedContent-338393Enabled", 0},
                         {"SubscribedContent-353694Enabled", 0},
                         {"SubscribedContent-353696Enabled", 0},
                         {"SystemPaneSuggestionsEnabled", 0},
                         {"SilentInstalledAppsEnabled", 0},
                         {"SoftLandingEnabled", 0}}),
                entries("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\UserProfileEngagement",
                        {{"ScoobeSystemSettingEnabled", 0}}))},
        {"websearch", "safe", "Resultados de Bing en la búsqueda de Inicio",
         "La búsqueda de Inicio solo busca en tu PC: más rápida y sin enviar lo que escribes.", "",
         entries("HKCU", "Software\\Policies\\Microsoft\\Windows\\Explorer", {{"DisableSearchBoxSuggestions", 1}})},
        {"widgets", "info", "Widgets y noticias",
         "Informativo: el panel de noticias y clima se actualiza en segundo plano, pero Windows no deja quitarlo desde "
         "fuera en todas las PCs. Apágalo a mano en Configuración › Personalización › Barra de tareas › Widgets.",
         "",
         joined(entries("HKLM", "SOFTWARE\\Policies\\Microsoft\\Dsh", {{"AllowNewsAndInterests", 0}}),
                entries("HKLM", "SOFTWARE\\Policies\\Microsoft\\Windows\\Windows Feeds", {{"EnableFeeds", 0}}),
                entries("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", {{"TaskbarDa", 0}}))},
        {"copilot", "safe", "Copilot de Windows", "Desactiva el asistente integrado en la barra de tareas.", "",
         entries("HKCU", "Software\\Policies\\Microsoft\\Windows\\WindowsCopilot", {{"TurnOffWindowsCopilot", 1}})},
        {"edgebg", "safe", "Edge en segundo plano",
         "Evita que Edge se quede abierto (y precargado al iniciar) aunque lo cierres.", "",
         entries("HKLM", "SOFTWARE\\Policies\\Microsoft\\Edge", {{"StartupBoostEnabled", 0}, {"BackgroundModeEnabled", 0}})},
        {"dosvc", "safe", "Compartir actualizaciones con otros equipos por Internet",
         "Windows deja de usar tu subida para enviar actualizaciones a otras PCs (importa si transmites).", "",
         entries("HKLM", "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization", {{"DODownloadMode", 0}})},
        {"wer", "safe", "Informe de errores de Windows", "No genera ni envía reportes cuando una app se cierra.", "",
         entries("HKLM", "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting", {{"Disabled", 1}})},
        {"inking", "safe", "Personalización de escritura y entrada",
         "Windows deja de recopilar lo que escribes para «mejorar» el teclado.", "",
         entries("HKCU", "Software\\Microsoft\\InputPersonalization",
                 {{"RestrictImplicitTextCollection", 1}, {"RestrictImplicitInkCollection", 1}})},
        {"bgapps", "moderate", "Apps de la Store en segundo plano",
         "Las apps de la Microsoft Store no se ejecutan cerradas. Las que usan notificaciones (WhatsApp de la Store, "
         "Correo…) solo avisan mientras están abiertas.",
         "storeapps",
         entries("HKLM", "SOFTWARE\\Policies\\Microsoft\\Windows\\AppPrivacy", {{"LetAppsRunInBackground", 2}})},
    };
  }();
  return table;
}

// The result depends on pausable_services alone, whatever the state holds. Each name is copied
// into a string of its own, so the caller may keep or change the list, which follows the order of
// that table.
std::vector<std::string> pause_services_list(const Json& /*state*/) {
  std::vector<std::string> out;
  for (const PausableService& s : pausable_services()) out.emplace_back(s.service);
  return out;
}

// A plain search from the top that returns a pointer into the constant table, valid for the whole
// run, or nullptr for a name not listed. The comparison is exact, so "WSearch" is found and
// "wsearch" is not, even though Windows itself ignores case in service names.
const SlimServiceRow* find_slim_service(std::string_view name) {
  for (const SlimServiceRow& r : kServices)
    if (name == r.service) return &r;
  return nullptr;
}

// Accepts a name that appears in either table, so a service that can only be paused counts as
// known although find_slim_service returns nullptr for it. A true result therefore does not
// promise a catalogue row. Other installed services, such as those the "thirdparty" group
// describes, are unknown here unless one of the tables names them.
bool is_known_slim_service(std::string_view name) {
  if (find_slim_service(name)) return true;
  for (const PausableService& s : pausable_services())
    if (name == s.service) return true;
  return false;
}

}  // namespace tervalune
