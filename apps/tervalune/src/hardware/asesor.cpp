/*
 * Turns the check list, the amount of RAM and the last network test into a ranked list of upgrade
 * and BIOS advice, served as JSON. advisor_summary gathers the three inputs, and
 * advisor_summary_from works on those values alone, adding one item per condition met and sorting
 * at the end. The review and the inventory are each copied under their own lock, one after the
 * other, so the two locks are never held together here. A missing input removes the advice that
 * depends on it rather than failing the request.
 */
#include "hardware/asesor.h"

#include <algorithm>
#include <optional>

#include "api/routes.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/checkfix.h"
#include "base/engine.h"
#include "network/nettest.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::py_str_plain;

namespace {

constexpr const char* kSavedReviewFile = "analisis_guardado.json";

// Gives the first row with that id, skipping rows that are not objects or have no text id. The
// pointer leads into `checks`, so it is valid only while that list lives unchanged.
const Json* find_row(const Json& checks, std::string_view id) {
  if (!checks.is_array()) return nullptr;
  for (const Json& row : checks) {
    if (!row.is_object()) continue;
    const auto it = row.find("id");
    if (it != row.end() && it->is_string() && it->get_ref<const std::string&>() == id) return &row;
  }
  return nullptr;
}

// A missing row or a status that is not text gives "", which matches no colour, so an absent check
// never produces advice.
std::string status_of(const Json* row) {
  if (!row) return {};
  const auto it = row->find("status");
  return it != row->end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string filled(std::string why, const std::string& value) {
  norvane::replace_all(why, "{}", value);
  return why;
}

// The row's value as str() shows it, in place of the "{}" of a reason.
std::string with_value(const char* why, const Json* row) {
  // The row must not be null. Callers test check_needs_attention first, which is false for a null
  // row.
  const auto it = row->find("value");
  return filled(why, py_str_plain(it == row->end() ? Json(nullptr) : *it));
}

std::string whole_number(double v) { return norvane::format_fixed(v, 0); }

// Cheaper advice ranks lower and so sorts earlier; a missing or unrecognised cost ranks 3, after
// "mid".
int cost_rank(const Json& item) {
  const auto it = item.find("cost");
  if (it == item.end() || !it->is_string()) return 3;
  const std::string& c = it->get_ref<const std::string&>();
  return c == "free" ? 0 : c == "low" ? 1 : c == "mid" ? 2 : 3;
}

// Only whole numbers count: an impact stored as 2.0 is treated as unknown.
std::optional<long long> impact_of(const Json& item) {
  const auto it = item.find("impact");
  if (it == item.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

// The check list of the review in memory (an empty one counts), else of the saved review.
Json review_checks(const BackendHandle& backend) {
  if (backend) {
    // The return inside this block copies the list before the lock is released, so the caller's
    // copy is unaffected by a later review.
    const std::lock_guard lock(backend->review_lock);
    if (backend->review && backend->review->is_object()) {
      const auto it = backend->review->find("checks");
      if (it != backend->review->end() && it->is_array()) return *it;
    }
  }
  // The lock's block has ended by now, so reading the file does not hold up other users of the
  // review.
  const std::optional<Json> saved = norvane::read_json_file(norvane::data_dir() / kSavedReviewFile);
  if (saved && saved->is_object()) {
    const auto it = saved->find("checks");
    if (it != saved->end() && it->is_array()) return *it;
  }
  return Json::array();
}

// Gives null when the backend, the inventory or a numeric `gb` is missing; advisor_summary_from
// then leaves out the RAM size advice.
Json summary_ram_gb(const BackendHandle& backend) {
  if (!backend || !backend->engine_shared) return nullptr;
  EngineShared& e = *backend->engine_shared;
  const std::lock_guard lock(e.inventory_lock);
  if (!e.inventory.is_object()) return nullptr;
  const auto ram = e.inventory.find("ram");
  if (ram == e.inventory.end() || !ram->is_object()) return nullptr;
  const auto gb = ram->find("gb");
  return gb != ram->end() && gb->is_number() ? *gb : Json(nullptr);
}

}  // namespace

// True guarantees that the row exists, which lets callers pass it on to with_value.
bool check_needs_attention(const Json* row) {
  const std::string status = status_of(row);
  return status == "red" || status == "yellow";
}

void add_advisor_item(Json& items, const std::string& id, const std::string& title, const std::string& why, int impact,
                      const std::string& cost, const std::string& kind) {
  items.push_back(Json{{"id", id}, {"title", title}, {"why", why}, {"impact", impact}, {"cost", cost}, {"kind", kind}});
}

bool advisor_item_order(const Json& a, const Json& b) {
  const std::optional<long long> ia = impact_of(a), ib = impact_of(b);
  if (ia != ib) return ia > ib;  // an unknown impact ranks below every number
  // Equal impact puts the cheaper item first. Two items equal in both compare false either way, as
  // a sort order requires.
  return cost_rank(a) < cost_rank(b);
}

Json advisor_summary_from(const Json& checks, const Json& ram_gb, const Json& net_test) {
  Json items = Json::array();
  auto row = [&](std::string_view id) { return find_row(checks, id); };

  // Both BIOS items ask for the same update, so at most one is added: the microcode one wins, and
  // the age of the BIOS is looked at only when the microcode row needs no attention.
  const Json* ucode = row(check_fix("ucode").id);
  if (check_needs_attention(ucode)) {
    add_advisor_item(items, "bios_ucode", "Actualiza la BIOS (microcódigo de Intel)",
                     with_value("Tu procesador usa el microcódigo {}. Las correcciones de Intel para la inestabilidad de los Core "
                                "13.ª/14.ª gen llegan con la BIOS más nueva: además de cierres y tirones, protege el procesador.",
                                ucode),
                     3, "free", "bios");
  } else if (status_of(row(check_fix("bios_ver").id)) == "red") {
    // Only red counts here; a yellow BIOS version gives no advice.
    add_advisor_item(items, "bios_ver", "Actualiza la BIOS",
                     "Tu BIOS es vieja: las versiones nuevas corrigen estabilidad, memoria y compatibilidad.", 2, "free", "bios");
  }
  if (const Json* r = row(check_fix("ram_speed").id); check_needs_attention(r))
    add_advisor_item(items, "xmp", "Enciende el perfil XMP/EXPO en la BIOS",
                     with_value("Tu RAM corre a {}: a su velocidad de fábrica el procesador recibe los datos más rápido y sube el 1% low.", r),
                     3, "free", "bios");
  if (check_needs_attention(row(check_fix("smt").id)))
    add_advisor_item(items, "smt", "Activa Hyper-Threading / SMT en la BIOS",
                     "Tu procesador lo tiene apagado y KQ usa muchos hilos.", 3, "free", "bios");
  if (check_needs_attention(row(check_fix("rebar").id)))
    add_advisor_item(items, "rebar", "Activa Resizable BAR en la BIOS",
                     "Above 4G Decoding + Re-Size BAR: el procesador puede usar toda la memoria de la tarjeta de una vez.", 1, "free",
                     "bios");
  if (check_needs_attention(row(check_fix("x3d_driver").id)))
    add_advisor_item(items, "x3d", "Instala el driver de chipset de AMD",
                     "Tu Ryzen X3D de dos CCD necesita el «3D V-Cache Performance Optimizer» para que KQ use los núcleos con caché extra.",
                     3, "free", "driver");
  // Red only, unlike most rows, where yellow is enough.
  if (status_of(row(check_fix("ram_channels").id)) == "red")
    add_advisor_item(items, "ram_dual", "Agrega un segundo módulo de RAM igual",
                     "Con un solo módulo la memoria va en canal sencillo: el procesador recibe la mitad del ancho de banda y KQ pierde "
                     "mucho 1% low. Es la mejora más barata que más se nota.",
                     3, "low", "hardware");
  if (ram_gb.is_number()) {
    const double gb = ram_gb.get<double>();
    // Below 1 GB the figure is not taken as a usable reading, and from 31 GB up no advice is
    // given. For example, 8 GB gives impact 3, 16 GB gives impact 2, and 31.5 GB gives no item.
    if (gb >= 1 && gb < 31)
      add_advisor_item(items, "ram_32", "Sube a 32 GB de RAM",
                       filled("Tienes {} GB y KQ usa 10–13 GB: con el navegador o Discord abiertos Windows mueve memoria al "
                                            "disco y aparecen tirones.",
                                            whole_number(gb)),
                       gb <= 9 ? 3 : 2, "mid", "hardware");
  }
  if (const Json* r = row(check_fix("game_disk").id); check_needs_attention(r))
    add_advisor_item(items, "ssd", "Pon el juego en un SSD NVMe",
                     with_value("El juego está en {}: carga texturas a media partida y un disco lento causa tirones al entrar a zonas nuevas.", r),
                     2, "mid", "hardware");
  if (const Json* r = row(check_fix("pcie").id); check_needs_attention(r))
    add_advisor_item(items, "pcie", "Revisa la ranura de la tarjeta gráfica",
                     with_value("La tarjeta trabaja a {}, menos de lo que permite. Debe ir en la ranura PCIe de arriba (la más cercana al "
                                "procesador) y bien asentada; un riser o una ranura inferior la limita.",
                                r),
                     2, "free", "hardware");
  if (const Json* r = row(check_fix("net_type").id); check_needs_attention(r))
    add_advisor_item(items, "cable", "Conéctate por cable",
                     with_value("Usas {}. El Wi-Fi agrega variaciones de ping (jitter) y pérdida de paquetes; un cable de red es lo más estable.", r),
                     3, "low", "red");
  if (net_test.is_object()) {
    const auto result = net_test.find("result");
    if (result != net_test.end() && result->is_object()) {
      const auto bloat = result->find("bloat_ms");
      // The limit is inclusive: a rise of exactly 30 ms adds the item, 29.9 ms does not.
      if (bloat != result->end() && bloat->is_number() && bloat->get<double>() >= 30)
        add_advisor_item(items, "qos", "Activa QoS / SQM en tu router",
                         filled("Cuando la conexión se llena el ping sube {} ms (bufferbloat). Activa QoS o SQM en el router (o "
                                              "pide a tu proveedor un módem que lo tenga) para que las descargas de la casa no te den lag.",
                                              whole_number(bloat->get<double>())),
                         2, "free", "red");
    }
  }
  std::vector<Json> sorted(items.begin(), items.end());
  // Stability keeps ties in the order they were added above. With slow RAM, a single module and 8
  // GB, all of impact 3, the result is xmp (free), ram_dual (low), ram_32 (mid); an old BIOS with
  // impact 2 follows them although it is free and was added first.
  std::stable_sort(sorted.begin(), sorted.end(), advisor_item_order);
  // `analyzed` tells an empty list after a review from one with no review to judge. It depends on
  // the checks alone, so RAM or network advice can appear while it is false.
  return Json{{"items", Json(sorted)}, {"analyzed", checks.is_array() && !checks.empty()}};
}

Json advisor_summary() {
  const auto b = backend_state();
  // Without a backend the handle is null: the checks then come from the saved review, and the RAM
  // amount is null.
  const BackendHandle backend = b ? *b : nullptr;
  const Json checks = review_checks(backend);
  const Json gb = summary_ram_gb(backend);
  // Null stands for no network test and skips the bufferbloat advice.
  const Json net = net_test_cell() ? net_test_state() : Json(nullptr);
  return advisor_summary_from(checks, gb, net);
}

void attach_asesor(AppContext& app) {
  // The summary is built anew for each request, so it follows the current review, inventory and
  // network test. `app.routes` must be set before this call.
  app.routes->attach(Method::Get, "/api/asesor", [](const RouteCall& c) { return c.json(advisor_summary()); });
}

}  // namespace tervalune
