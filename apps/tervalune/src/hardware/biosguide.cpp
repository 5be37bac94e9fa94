// The BIOS guide.
#include "hardware/biosguide.h"

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "hardware/biosver.h"
#include "hardware/sitehosts.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

using norvane::json_truthy;
using norvane::json_value_py_text;
using Path = std::vector<std::string_view>;

// Builds a localized BIOS walkthrough as JSON and serves it over a GET route. The route handler
// takes the stored review facts, picks out board, processor, memory, firmware and disk style, and
// passes them to a builder that resolves the board maker and looks up the steps for the requested
// topic. Those steps are then wrapped in shared opening and closing steps, with a warning and a
// note added. When the maker or the topic yields no steps, the answer is a shorter form with a
// message and a manual search link. The code keeps no state of its own; the facts are read again
// on each request.
constexpr const char* kSaveText = "Guarda y reinicia: F10 → Yes, o desde el menú de salida.";
constexpr const char* kNote =
    "Los nombres pueden variar un poco según la versión de BIOS. Si no encuentras una opción, abre el manual de tu "
    "modelo con el enlace.";
constexpr const char* kWarnTpm =
    "Si usas BitLocker, ten a la mano tu clave de recuperación (cuenta Microsoft → Dispositivos): cambiar el TPM "
    "puede pedirla al reiniciar.";
constexpr const char* kWarnXmp =
    "Si la PC no arranca después de activar el perfil, espera: la placa suele reintentar y volver a valores "
    "seguros. Si no, limpia la CMOS (botón o puente «CLR_CMOS») y prueba el perfil 2 o una velocidad un paso menor.";
constexpr const char* kWarnLegacy =
    "Tu Windows arranca en modo heredado (BIOS/MBR). Si desactivas CSM así, la PC no iniciará. Antes convierte el "
    "disco a GPT: abre Símbolo del sistema como administrador y ejecuta «mbr2gpt /validate /allowFullOS» y, si dice "
    "que es válido, «mbr2gpt /convert /allowFullOS». Haz una copia de seguridad antes.";
constexpr const char* kWarnUefi = "Tu Windows ya arranca en UEFI con disco GPT: puedes desactivar CSM sin riesgo.";

// Gives null both for a missing key and for a value that is not an object, so guide_page_json can
// pass on facts that were never collected without checking each one.
Json member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// Any falsy value becomes empty text, so callers can join or search the result without a separate
// case for missing data.
std::string truthy_text(const Json& value) { return json_truthy(value) ? json_value_py_text(value) : ""; }

// An unknown topic is returned as its own title, which then appears in the not-found answer.
std::string guide_title(std::string_view topic) {
  if (topic == "tpm") return "Activar TPM 2.0";
  if (topic == "secureboot") return "Activar Secure Boot";
  if (topic == "xmp") return "Activar el perfil XMP / EXPO de la RAM";
  return std::string(topic);
}

// The topic's own steps for a maker; empty for other topics.
Json topic_steps(std::string_view maker, std::string_view topic, bool amd, bool ddr5) {
  // Steps are kept in the order the user must follow them. An unmatched maker or topic leaves the
  // array empty, and bios_guide relies on that to choose its not-found form. The ddr5 flag only
  // matters for the XMP topic on AMD boards from MSI and ASUS.
  Json s = Json::array();
  auto add = [&](std::string_view text, const Path& path, std::optional<std::string_view> value) {
    s.push_back(guide_step(text, path, value));
  };
  if (maker == "msi") {
    if (topic == "tpm") {
      add("Ve a SETTINGS → Security → Trusted Computing y activa el dispositivo de seguridad.",
          {"SETTINGS", "Security", "Trusted Computing", "Security Device Support"}, "Enable");
      add("En la misma pantalla elige el TPM del procesador.",
          {"SETTINGS", "Security", "Trusted Computing", "TPM Device Selection"}, amd ? "AMD fTPM" : "PTT");
    } else if (topic == "secureboot") {
      // UEFI mode comes first because Secure Boot cannot work while the firmware boots through
      // CSM.
      add("Pon la BIOS en modo UEFI (sin CSM).", {"SETTINGS", "Advanced", "Windows OS Configuration", "BIOS UEFI/CSM Mode"},
          "UEFI");
      add("Activa Secure Boot en modo estándar.", {"SETTINGS", "Security", "Secure Boot", "Secure Boot"}, "Enabled");
    } else if (topic == "xmp") {
      // Intel gets the XMP label whatever the memory type. AMD splits on it: DDR5 gives "AMD
      // EXPO", anything else, such as DDR4, gives "A-XMP".
      add("Ve a OC y elige el perfil de memoria (en EZ Mode es el botón XMP/EXPO de arriba).",
          {"OC", !amd ? "Extreme Memory Profile (XMP)" : ddr5 ? "AMD EXPO" : "A-XMP"}, "Profile 1");
    }
  } else if (maker == "asus") {
    if (topic == "tpm") {
      // Both TPM steps pass through this submenu, so its name is chosen once and the two paths
      // cannot disagree.
      const std::string_view menu = amd ? "AMD fTPM configuration" : "PCH-FW Configuration";
      add(amd ? "Ve a Advanced y entra a AMD fTPM configuration." : "Ve a Advanced y entra a PCH-FW Configuration.",
          {"Advanced", menu}, std::nullopt);
      add("Activa el TPM del procesador.", {"Advanced", menu, amd ? "TPM Device Selection" : "PTT"},
          amd ? "Firmware TPM" : "Enable");
    } else if (topic == "secureboot") {
      // CSM has to be off before the Secure Boot steps below can take effect.
      add("En Boot, abre CSM y desactívalo (Windows debe arrancar en UEFI).",
          {"Boot", "CSM (Compatibility Support Module)", "Launch CSM"}, "Disabled");
      add("En Boot → Secure Boot, cambia el tipo de sistema.", {"Boot", "Secure Boot", "OS Type"}, "Windows UEFI mode");
      // Setup Mode means no platform key is enrolled, and Secure Boot is not enforced until the
      // keys are installed, hence this conditional last step.
      add("Si sigue diciendo «Setup Mode», instala las llaves predeterminadas.",
          {"Boot", "Secure Boot", "Key Management", "Install Default Secure Boot keys"}, "Yes");
    } else if (topic == "xmp") {
      // Same three-way choice as for MSI: Intel "XMP I", AMD with DDR5 "EXPO I", AMD with other
      // memory "D.O.C.P.".
      add("Ve a Ai Tweaker y elige el perfil de memoria (también está en EZ Mode como «X.M.P./EXPO»).",
          {"Ai Tweaker", "Ai Overclock Tuner"}, !amd ? "XMP I" : ddr5 ? "EXPO I" : "D.O.C.P.");
    }
  } else if (maker == "gigabyte") {
    if (topic == "tpm") {
      add("Ve a Settings → Miscellaneous y activa el TPM del procesador.",
          {"Settings", "Miscellaneous", amd ? "AMD CPU fTPM" : "Intel Platform Trust Technology (PTT)"}, "Enabled");
    } else if (topic == "secureboot") {
      add("En Boot, desactiva CSM Support.", {"Boot", "CSM Support"}, "Disabled");
      add("En Boot → Secure Boot, actívalo.", {"Boot", "Secure Boot", "Secure Boot"}, "Enabled");
    } else if (topic == "xmp") {
      add("Ve a Tweaker y elige el perfil de memoria (en Easy Mode es el interruptor XMP/EXPO).",
          {"Tweaker", amd ? "Extreme Memory Profile / EXPO" : "Extreme Memory Profile (X.M.P.)"}, "Profile1");
    }
  } else if (maker == "asrock") {
    if (topic == "tpm") {
      if (amd)
        add("Ve a Advanced → CPU Configuration y activa el fTPM.", {"Advanced", "CPU Configuration", "AMD fTPM switch"},
            "AMD CPU fTPM");
      else
        add("Ve a Security y activa Intel PTT.", {"Security", "Intel(R) Platform Trust Technology"}, "Enabled");
    } else if (topic == "secureboot") {
      add("En Boot → CSM, desactívalo.", {"Boot", "CSM (Compatibility Support Module)", "CSM"}, "Disabled");
      add("En Security → Secure Boot, actívalo.", {"Security", "Secure Boot", "Secure Boot"}, "Enabled");
    } else if (topic == "xmp") {
      add("Ve a OC Tweaker → DRAM Configuration y carga el perfil (en algunas versiones se llama «Load XMP Setting»).",
          {"OC Tweaker", "DRAM Configuration", "DRAM Profile Setting"}, "XMP/EXPO Profile 1");
    }
  }
  return s;
}

// The parts are string literals, so the views stay valid after the return. bios_guide calls this
// only once topic_steps has produced something, so the final fallback serves ASRock; a newly added
// maker would get it too unless given its own line.
Path save_path(std::string_view maker) {
  if (maker == "msi") return {"SETTINGS", "Save & Exit", "Save Changes and Reboot"};
  if (maker == "asus") return {"Exit", "Save Changes & Reset"};
  if (maker == "gigabyte") return {"Save & Exit", "Save & Exit Setup"};
  return {"Exit", "Save Changes and Exit"};
}

// The returned view points at constant text and needs no owner. An empty view means the topic has
// no warning.
std::string_view topic_warning(std::string_view topic, const Json& firmware, const Json& disk_style) {
  if (topic == "tpm") return kWarnTpm;
  if (topic == "xmp") return kWarnXmp;
  if (topic == "secureboot") {
    const bool legacy = (firmware.is_string() && firmware.get<std::string>() == "BIOS") ||
                        norvane::ascii_lower(json_value_py_text(disk_style)) == "mbr";
    return legacy ? kWarnLegacy : kWarnUefi;
  }
  return {};
}

}  // namespace

// An empty path marks a general step with no menu to open, and a missing value is written as null,
// so all three keys are present in every step.
Json guide_step(std::string_view text, const std::vector<std::string_view>& path,
                std::optional<std::string_view> value) {
  Json p = Json::array();
  for (std::string_view part : path) p.push_back(part);
  return Json{{"text", text}, {"path", std::move(p)}, {"value", value ? Json(*value) : Json(nullptr)}};
}

std::string board_display_name(const Json& manufacturer, const Json& product) {
  std::string brand;
  if (const std::optional<std::string> key = normalize_board_vendor(manufacturer, product)) {
    const std::string_view name = board_maker(*key)->display_name;
    // Keeps what stands before " /", so a display name of the form "X / Y" gives "X". With no
    // separator, find returns npos and substr keeps the whole name.
    brand = std::string(name.substr(0, name.find(" /")));
  } else {
    brand = truthy_text(manufacturer);
    // For a maker that was not recognised, "Foo Co., Ltd." becomes "Foo Co.".
    norvane::replace_all(brand, ", Ltd.", "");
    brand = std::string(norvane::uni_trim_space(brand));
  }
  // The trim removes the joining space when either half is missing. With both missing the result
  // is empty, which bios_guide tests for.
  return std::string(norvane::uni_trim_space(brand + " " + truthy_text(product)));
}

Json bios_guide(std::string_view topic, const Json& board, const Json& cpu, const Json& ddr, const Json& firmware,
                const Json& disk_style) {
  // The board is const, so a lookup cannot create a missing key; contains guards it, and empty
  // text stands in.
  const Json manufacturer = board.is_object() && board.contains("Manufacturer") ? board["Manufacturer"] : Json("");
  const Json product = board.is_object() && board.contains("Product") ? board["Product"] : Json("");
  const std::optional<std::string> key = normalize_board_vendor(manufacturer, product);
  const BoardMakerEntry* maker = key ? board_maker(*key) : nullptr;
  const std::string cpu_lower = norvane::uni_lower_text(truthy_text(cpu));
  // Anything without "amd" or "ryzen" in its lowercased name, including an empty one, takes the
  // Intel menus and platform label.
  const bool amd = cpu_lower.find("amd") != std::string::npos || cpu_lower.find("ryzen") != std::string::npos;
  std::string board_text = board_display_name(manufacturer, product);
  if (board_text.empty()) board_text = "tu placa base";

  // The search uses the product name and falls back to the manufacturer when there is none. A
  // known maker also narrows it to that maker's own domain.
  const std::string model = json_truthy(product) ? json_value_py_text(product) : json_value_py_text(manufacturer);
  std::string query = model + " manual BIOS ";
  if (maker) query += "site:" + std::string(maker->domain);
  const std::string manual_url = web_site_base("search") + "/search?q=" + url_encode_query(query);

  Json out{{"topic", topic},        {"title", guide_title(topic)},         {"board", board_text},
           {"manual_url", manual_url}, {"platform", amd ? "AMD" : "Intel"}, {"ddr", ddr}};
  // Unknown memory counts as DDR5 for choosing labels only; the "ddr" field above still carries
  // the original value.
  const bool ddr5 = (json_truthy(ddr) ? json_value_py_text(ddr) : std::string("DDR5")) == "DDR5";
  Json steps = maker ? topic_steps(maker->key, topic, amd, ddr5) : Json::array();
  // Reached for an unrecognised maker and also for a topic without steps. This form has no steps,
  // tabs, warnings or note, so readers must check "found" first.
  if (steps.empty()) {
    out["found"] = false;
    out["msg"] = "Información no encontrada con el fabricante";
    out["detail"] = norvane::fill_placeholders(
        "No hay una guía específica para {}. Busca el manual de tu placa con el enlace de abajo: la opción suele "
        "estar en los menús Security, Boot o Advanced.",
        {board_text});
    return out;
  }
  out["found"] = true;
  out["brand"] = maker->display_name;
  Json tabs = Json::array();
  for (std::string_view tab : maker->tabs) tabs.push_back(tab);
  out["tabs"] = std::move(tabs);
  Json all = Json::array();
  // The entry key differs by maker, so it is filled in from the maker's table entry. This step and
  // the mode hint must precede the menu steps, which assume the BIOS is already open.
  all.push_back(guide_step(norvane::fill_placeholders("Entra a la BIOS: reinicia y pulsa {} repetidamente al "
                                                      "encender, o usa el botón «Reiniciar a la BIOS» de abajo.",
                                                      {maker->bios_key}),
                           {}, std::nullopt));
  all.push_back(guide_step(maker->mode_hint, {}, std::nullopt));
  for (Json& s : steps) all.push_back(std::move(s));
  all.push_back(guide_step(kSaveText, save_path(maker->key), "Yes"));
  out["steps"] = std::move(all);
  Json warnings = Json::array();
  if (std::string_view w = topic_warning(topic, firmware, disk_style); !w.empty()) warnings.push_back(w);
  out["warnings"] = std::move(warnings);
  out["note"] = kNote;
  return out;
}

// Without a backend the facts are an empty object, so every lookup gives null and the guide takes
// its not-found form.
Json guide_page_json(BackendState* backend, std::string_view topic) {
  const Json facts = backend ? review_info(*backend) : Json::object();
  Json out = bios_guide(topic, member(facts, "board"), member(facts, "cpu"), member(facts, "ddr"),
                        member(facts, "firmware"), member(facts, "disk_style"));
  const Json firmware = member(facts, "firmware");
  // Restarting straight into firmware setup needs a UEFI boot, so a missing or different value
  // gives false. The flag is set on the not-found form as well.
  out["can_reboot_fw"] = firmware.is_string() && firmware.get<std::string>() == "UEFI";
  return out;
}

// The handler captures a copy of the backend handle rather than a reference to app. A request
// without a topic is treated as an empty one, which matches no steps.
void attach_biosguide(AppContext& app) {
  BackendHandle backend = app.backend;
  app.routes->attach(Method::Get, "/api/guide", [backend](const RouteCall& c) {
    return c.json(guide_page_json(backend.get(), c.query("topic").value_or("")));
  });
}

}  // namespace tervalune
