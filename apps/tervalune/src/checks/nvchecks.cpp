/*
 * Builds the list of JSON rows that rate the NVIDIA driver's global 3D settings and a few features
 * of the NVIDIA App. The public function walks one constant table in page order; each entry is
 * either plain data, rated by comparing the value read with the one its catalogue fix writes, or a
 * builder function that makes its own row. All of them share one table object holding the driver
 * session, the blocked fixes, the DLSS recommendation, the caller's facts and the growing row
 * list. Two builders also write into the facts, and several patch the row they have just appended,
 * so the order of steps inside a builder matters.
 */
#include "checks/nvchecks.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "analysis/dlssrec.h"
#include "base/checkdefs.h"
#include "base/checkfix.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace tervalune {

namespace {

// Used by the rows built directly with check_item; the rows made through nv_check_row are not
// given a category here.
constexpr const char* kCategory = "Panel de control de NVIDIA (configuración 3D)";
constexpr const char* kAppDefault = "Use 3D app setting (Default)";
constexpr const char* kUseApp = "Usar la configuración de la aplicación 3D";
// Doubles as the value assumed when the profile holds no vertical sync setting, so that an unset
// profile reads as left to the application and not as forced.
constexpr std::uint32_t kVsyncAppControlled = 0x60925292;

// Lower-case digits without padding: 10 gives "0xa". The longest result is "0x" plus eight digits
// and the terminator, 11 bytes, so the buffer has room to spare.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
  return buf;
}
// Takes 64 bits so that a caller can add one to a full 32-bit value without wrapping to 0.
std::string dec(std::uint64_t v) { return norvane::format_uint(v); }

// One setting of the global profile: its value (the default when the profile does not give it)
// and where it came from.
struct Reading {
  // While this is false, value is only the caller's fallback. Judges that must tell an unset value
  // from a stored one have to test it, since both can hold the same number.
  bool found = false;
  std::uint32_t value = 0;
  std::string source;
};

// Reads from profile 0. A value the driver reports as found, but at a location other than 0, keeps
// found set and is still labelled as a default, so the label and the flag answer different
// questions.
Reading read_setting(const DrsSession& s, std::uint32_t id, std::uint32_t fallback) {
  const DrsSettingRead r = drs_get_setting(s, 0, id);
  if (!r.found) return {false, fallback, "predeterminado"};
  return {true, r.value, r.location == 0 ? "global" : "predeterminado"};
}
// The first setting the entry's fix writes.
Reading read_fix(const DrsSession& s, const CheckFix& fix, std::uint32_t fallback) {
  // Needs an entry that writes at least one value; front() on an empty list is undefined.
  return read_setting(s, fix.nv.front().id, fallback);
}
// Whether that setting holds what the fix writes there.
bool holds(const Reading& r, const CheckFix& fix) { return r.value == fix.nv.front().value; }

// Looks a key up without throwing: a missing key or a parent that is not an object gives a null
// value, so lookups can be chained on incomplete data. Otherwise the result refers into the object
// itself and is valid only while that element stays in place.
const Json& member(const Json& obj, const char* key) {
  // Static because the function returns a reference; a plain local would be gone by the time the
  // caller reads it.
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// A number of the recommendation as a whole number (fraction cut off); 0 when missing.
long long whole(const Json& v) { return v.is_number() ? static_cast<long long>(v.get<double>()) : 0; }
// Cuts toward zero and does not round: 143.9 becomes "143". A missing or non-numeric value becomes
// "0", so callers need no check of their own.
std::string whole_text(const Json& v) { return norvane::format_int(whole(v)); }
bool is_text(const Json& v, std::string_view text) { return v.is_string() && v.get_ref<const std::string&>() == text; }
bool nonempty_text(const Json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }
bool nonempty_list(const Json& v) { return v.is_array() && !v.empty(); }

// A Super Resolution entry writes the override switch, then the preset.
constexpr const FixNvValue& sr_switch(const CheckFix& fix) { return fix.nv[0]; }
// The order of values in the catalogue entry is a contract here: index 0 is the switch, index 1
// the preset. Swapping them there would make the row compare the wrong settings.
constexpr const FixNvValue& sr_preset(const CheckFix& fix) { return fix.nv[1]; }

// One choice of the preset selector. The short label goes into the list, the long one is the row's
// current value, and the id names the fix that choosing the option applies.
struct SrOption {
  std::string_view id;
  const char* short_label;
  const char* long_label;
  std::uint32_t preset;  // what the option's fix writes
  char letter;           // 0: no letter of its own
};
// Takes the preset number from the catalogue entry instead of repeating it, so what the row
// recognises as current cannot drift from what the fix writes.
constexpr SrOption sr_option(const CheckFix& fix, const char* short_label, const char* long_label, char letter) {
  return {fix.id, short_label, long_label, sr_preset(fix).value, letter};
}
// The order is the order of the list on the page. The recommended option must stay at index 6,
// because the row code addresses it by that index; an option inserted before it means changing the
// index too.
constexpr SrOption kSrOptions[] = {
    sr_option(check_fix("nv_dlss_sr_e"), "Preset E · DLSS 3 (CNN)", "Preset E · DLSS 3 (CNN) · máximo rendimiento", 'E'),
    sr_option(check_fix("nv_dlss_sr_f"), "Preset F · DLSS 3 (CNN)",
              "Preset F · DLSS 3 (CNN) · rinde como E, se ve un poco mejor", 'F'),
    sr_option(check_fix("nv_dlss_sr_j"), "Preset J · DLSS 4 (transformer)",
              "Preset J · DLSS 4 (transformer) · como K, algo menos fantasma y más parpadeo", 'J'),
    sr_option(check_fix("nv_dlss_sr_k"), "Preset K · DLSS 4 (transformer)",
              "Preset K · DLSS 4 (transformer) · equilibrio", 'K'),
    sr_option(check_fix("nv_dlss_sr_l"), "Preset L · DLSS 4.5 (transformer 2.ª gen.)",
              "Preset L · DLSS 4.5 (transformer 2.ª gen.) · el más nítido y el más pesado, pensado para Ultra "
              "rendimiento",
              'L'),
    sr_option(check_fix("nv_dlss_sr_m"), "Preset M · DLSS 4.5 (transformer 2.ª gen.)",
              "Preset M · DLSS 4.5 (transformer 2.ª gen.) · calidad como L, más rápido, pensado para Rendimiento", 'M'),
    sr_option(check_fix("nv_dlss_sr_rec"), "Recomendado (lo elige NVIDIA)",
              "Recomendado · lo elige NVIDIA según el modo de DLSS", 0),
};

std::string fix_question(std::string_view key) {
  return "¿Cambiar en la configuración global de NVIDIA: " + nv_setting_label(key) + "?";
}

// What the advisor measured, for the Super Resolution row's detail.
std::string measured_text(const Json& rec) {
  // Pieces the text together from whatever the recommendation holds. An active FPS cap is tested
  // first and wins even when predictions exist, since a capped capture does not show what the PC
  // can reach. With neither a cap nor predictions this part stays empty and only the closing hints
  // can be added.
  const Json& limit = member(rec, "limit");
  const Json& preds = member(rec, "preds");
  std::string m;
  if (is_text(limit, "tope")) {
    m = " Medido en tu partida: " + whole_text(member(rec, "fps")) +
        " FPS, pero con un tope de FPS activo (los cuadros salen clavados y ni el CPU ni la GPU van al máximo), así no "
        "se puede saber cuánto da tu PC. Quita o sube el tope y graba una captura en En vivo (Grabar captura).";
  } else if (nonempty_list(preds)) {
    // Every limit other than "gpu", a missing one included, is worded as a processor limit and
    // quotes the ceiling instead of the GPU's share of frames.
    const std::string phrase = is_text(limit, "gpu")
                                   ? "limita la tarjeta (GPU) en el " + whole_text(member(rec, "gshare")) + " % de los cuadros"
                                   : "limita el procesador (CPU), hasta ≈ " + whole_text(member(rec, "ceiling")) + " FPS";
    m = " Medido en tu partida: " + whole_text(member(rec, "fps")) + " FPS de promedio, 1 % low " +
        whole_text(member(rec, "low1")) + " FPS; " + phrase + ". FPS estimados con cada preset: " + dlss_preds(rec) +
        ". Se recomienda el de mejor imagen que conserva al menos el 95 % de los FPS máximos.";
    // The note asking for a confirming capture appears only for this exact confidence text;
    // another value or none leaves it out.
    if (is_text(member(rec, "confidence"), "estimada"))
      m += " Es una estimación: para comprobarla con datos reales, elige ese preset y graba una captura en En vivo "
           "(Grabar captura).";
    // Stutter is mentioned from 0.5 per minute upward, so 0.4 adds nothing. This sits inside the
    // predictions branch and is therefore also absent while a cap is active.
    const Json& spm = member(rec, "spm");
    if (spm.is_number() && spm.get<double>() >= 0.5) {
      const Json& sp = member(rec, "sp");
      // Reads the shares by position: 0 CPU, 1 GPU, 2 system. A list that is too short, or no list
      // at all, gives "0" for the missing share instead of indexing past its end.
      auto share = [&](std::size_t i) { return sp.is_array() && i < sp.size() ? whole_text(sp[i]) : std::string("0"); };
      m += "\n Tirones: " + norvane::format_fixed(spm.get<double>(), 1) + " por minuto (" + share(0) + " % de CPU, " +
           share(1) + " % de GPU, " + share(2) +
           " % del sistema: cargas, sombreadores o texturas). El preset de DLSS casi no cambia los tirones: revisa la "
           "fila «Tirones (stuttering)».";
    }
  }
  // Only an explicit false counts as DLSS being off; a missing value means unknown and falls
  // through to the next test. That one asks for a capture on an RTX card without predictions, but
  // not under a cap, whose text has already asked for one.
  const Json& dlss = member(rec, "dlss");
  if (dlss.is_boolean() && !dlss.get<bool>())
    m += " Tu juego no usa DLSS ahora: la recomendación se calcula cuando lo actives.";
  else if (member(rec, "rtx") == true && !nonempty_list(preds) && !is_text(limit, "tope"))
    m += " Para que se te recomiende un preset, graba una captura jugando (En vivo → Grabar captura, de al menos 20 "
         "segundos): el resultado de la captura dice qué preset conviene a tu PC.";
  return m;
}

// Row 2: the Super Resolution override with its preset selector.
void super_resolution_row(Json& rows, const std::set<std::string>& blocked, const DrsSession& s, const Json& rec) {
  // Shows the preset in force and offers the others as a list. The switch decides whether a preset
  // counts at all: a preset number left in the profile while the override is off must not be shown
  // as the current choice.
  constexpr const CheckFix& kFix = check_fix("nv_dlss_sr");
  const DrsSettingRead sw = drs_get_setting(s, 0, sr_switch(kFix).id);
  const Reading preset = read_setting(s, sr_preset(kFix).id, 0);
  // An absent switch is treated as off, whatever value the read result carries.
  const bool active = sw.found && sw.value == sr_switch(kFix).value;
  const SrOption* current = nullptr;
  if (active) {
    // Options without a letter are skipped here, so the recommended one can be matched only by the
    // range test that follows.
    for (const auto& o : kSrOptions)
      if (o.letter && o.preset == preset.value) current = &o;
    // With the override on, a preset that matches no lettered option but is 0xFFFF00 or higher
    // counts as the recommended option; 0xFFFFFF, for example, lands here. A smaller unknown
    // number leaves current null, and the row then shows the driver's name for it.
    if (!current && preset.value >= 0xFFFF00) current = &kSrOptions[6];
  }
  std::string letter;
  if (nonempty_text(member(rec, "rec"))) {
    const std::string& r = member(rec, "rec").get_ref<const std::string&>();
    std::size_t i = 0;
    // Moves i past the first whole UTF-8 character, so the cut below never splits a multi-byte
    // one. A recommendation of "K" gives i = 1 and the letter "K".
    norvane::next_utf8_char(r, i);
    letter = r.substr(0, i);
  }
  const Json& dlss = member(rec, "dlss");
  // The recommendation is withheld when the "manual" member holds text or when DLSS is known to be
  // off. The same flag controls the star in the list, so the recommended text and the list always
  // agree.
  const bool shown = !letter.empty() && !nonempty_text(member(rec, "manual")) && !(dlss.is_boolean() && !dlss.get<bool>());
  const std::string rec_text = shown ? "Preset " + letter + " (recomendado para tu PC)" : "E, J, K, M, L o Recomendado";
  const std::string detail =
      "Opcional: elige el preset en la lista, OPTIMIZAR no lo cambia. E y F (DLSS 3, CNN): máximo rendimiento. J y K "
      "(DLSS 4, transformer): equilibrio entre rendimiento e imagen. L y M (DLSS 4.5, transformer de segunda "
      "generación): mejor imagen, cuestan más a la tarjeta (sobre todo en RTX 20 y 30). Recomendado: NVIDIA elige "
      "según el modo de DLSS (L en Ultra rendimiento, M en Rendimiento, K en Equilibrado y Calidad). Con el override "
      "activo, la opción CNN/Transformer del juego no cambia nada." +
      measured_text(rec) + " [valor leído: " + hex(preset.value) + "]";
  // No fix is passed, because a single button does not fit this row; its action is the selector
  // attached at the end.
  nv_check_row(rows, blocked, kFix.id, "DLSS Override - Model Presets › Super Resolution", "green",
               current ? current->long_label : nv_value_name(preset.value), preset.source, rec_text, detail, nullptr);
  Json items = Json::array();
  // Stands for no override, or for a preset the list does not know. It is added exactly when no
  // option is current, which keeps one and only one item selected. Its empty id and missing
  // confirm text set it apart from the items that apply a fix.
  if (!active || !current) items.push_back(Json{{"id", ""}, {"label", "— Lo decide el juego (sin override) —"}, {"sel", true}});
  for (const auto& o : kSrOptions) {
    std::string label = o.short_label;
    // The size test keeps a multi-byte first character from being compared by its first byte
    // alone, and the test on o.letter keeps the recommended option from ever being starred.
    if (shown && o.letter && letter.size() == 1 && letter[0] == o.letter) label += " ★ recomendado para tu PC";
    items.push_back(
        Json{{"id", std::string(o.id)}, {"label", label}, {"sel", current == &o}, {"confirm", fix_question(o.id)}});
  }
  // Works on the last row, so nothing may be appended between the call that adds the row and this
  // line.
  rows.back()["action"] = Json{{"type", "select"}, {"items", std::move(items)}};
}

// The outcome of rating one reading: the row's colour and the words shown as its current value.
struct Judged {
  const char* status;
  std::string value;
};

// Knows only green and yellow; a judge that needs red builds its result itself. Both texts are
// arguments and so are built before the choice is made, which means both must be valid even though
// one is thrown away.
Judged pick(bool good, std::string good_text, std::string bad_text) {
  return good ? Judged{"green", std::move(good_text)} : Judged{"yellow", std::move(bad_text)};
}

// A value from a short table of yellow texts, else the fallback.
std::string named(std::uint32_t v, std::initializer_list<std::pair<std::uint32_t, const char*>> names, std::string other) {
  // The first match wins. The fallback is also built by the caller beforehand, whether or not it
  // is needed.
  for (const auto& [value, text] : names)
    if (value == v) return text;
  return other;
}

// `f` is the frame queue the fix writes first; the two other settings it writes tell Ultra apart
// (1 and 2 there, where the fix leaves them at Activado's values).
Judged low_latency(const DrsSession& s, const CheckFix& fix, std::uint32_t f) {
  // The colour depends on the frame queue alone, so Ultra and Activado get the same colour for the
  // same queue; the two extra reads only refine the wording.
  const DrsSettingRead a = drs_get_setting(s, 0, fix.nv[1].id);
  const DrsSettingRead b = drs_get_setting(s, 0, fix.nv[2].id);
  // Requires found, because an unset setting must not be mistaken for one that really holds the
  // value.
  const bool a_is_1 = a.found && a.value == 1;
  const bool b_is_2 = b.found && b.value == 2;
  const char* status = f == fix.nv.front().value ? "green" : "yellow";
  if (f == 1 && (a_is_1 || b_is_2)) return {status, "Ultra"};
  // With a queue of 1 and neither helper setting in the profile the two modes cannot be told
  // apart, so both are named. This has to come before the plain Activado case, which would
  // otherwise swallow it.
  if (f == 1 && !a.found && !b.found) return {status, "Activado / Ultra"};
  if (f == 0) return {status, "Desactivado"};
  if (f == 1) return {status, "Activado"};
  // Reached for a queue of 2 or more: 3 gives "3 cuadros".
  return {status, dec(f) + " cuadros"};
}

// `unlimited` is what the fix writes.
Judged shader_cache(std::uint32_t v, std::uint32_t unlimited) {
  // Must come first, so that the fix's own value is never shown as a size.
  if (v == unlimited) return {"green", "Ilimitado"};
  if (v == 0) return {"red", "Desactivada"};
  // The value is taken as megabytes and rounded to whole gigabytes, with ties going to the even
  // number: 10240 gives "10 GB", 1536 (1.5) gives "2 GB" and 2560 (2.5) also gives "2 GB". Below
  // 1024 the megabytes are shown as they are.
  if (v >= 1024) return {"yellow", norvane::format_int(static_cast<long long>(norvane::round_half_even(v / 1024.0))) + " GB"};
  return {"yellow", dec(v) + " MB"};
}

// 55 itself counts as high end. A missing or non-numeric score does not, so an unknown card gets
// the stricter advice.
bool high_end(const Json& facts) {
  const Json& score = member(facts, "gpu_score");
  return score.is_number() && score.get<double>() >= 55;
}

// The caller's fact takes precedence, and the process list is walked only when that fact is
// missing or null. An explicit false therefore ends the question without a scan.
bool overlay_running(const Json& facts) {
  const Json& overlay = member(facts, "overlay");
  if (!overlay.is_null()) return norvane::json_truthy(overlay);
  // The name is compared whole after lower-casing, so the case of the executable's name does not
  // matter but a longer or shorter name does not match.
  for (const auto& p : norvane::list_processes_toolhelp())
    if (norvane::ascii_lower(p.exe_name) == "nvidia overlay.exe") return true;
  return false;
}

Json open_app() { return check_action_open("Abrir NVIDIA App", "nvidia"); }

// A running overlay is rated by the card: green with advice on a high-end one, yellow otherwise.
// The only action offered is opening the app, because this row has no fix of its own to apply.
Json overlay_row(const Json& facts) {
  const char* name = "Superposición de la NVIDIA App";
  if (!overlay_running(facts))
    return check_item(check_fix("nv_overlay").id, kCategory, name, "green", "No activa", "Desactivada", "", nullptr);
  if (high_end(facts))
    return check_item(
        check_fix("nv_overlay").id, kCategory, name, "green", "En ejecución", "Se recomienda desactivarla",
        "Tu tarjeta es de gama alta: la superposición casi no le cuesta rendimiento. Aun así se recomienda "
        "apagarla si no la usas (NVIDIA App → Configuración → Superposición en el juego). Lo que sí "
        "consume es grabar en segundo plano: revisa las funciones de abajo.",
        open_app());
  // The yellow case also covers cards without a score, so the words about a mid-range or entry
  // card are added only when a score is really there.
  const std::string lead =
      member(facts, "gpu_score").is_number() ? "Con una tarjeta de gama media o de entrada " : "";
  return check_item(check_fix("nv_overlay").id, kCategory, name, "yellow", "En ejecución", "Desactivada",
                    lead +
                        "la superposición y sus capturas restan FPS y agregan un hook al juego. Desactívala en NVIDIA "
                        "App → Configuración → Superposición en el juego si no la usas.",
                    open_app());
}

// The two key presses the fix route sends to the NVIDIA App: Instant Replay, then recording.
Json key_presses(const char* replay_label, const char* replay_confirm, const char* record_label,
                 const char* record_confirm) {
  // The ids stay the same for both callers and only the wording changes: neutral on or off wording
  // when the state is unknown, switch-off wording when a recording was detected.
  return Json{{"type", "multi"},
              {"items", Json::array({Json{{"id", std::string(check_fix("nv_replay_off").id)},
                                          {"label", replay_label},
                                          {"confirm", replay_confirm}},
                                     Json{{"id", std::string(check_fix("nv_record_off").id)},
                                          {"label", record_label},
                                          {"confirm", record_confirm}}})}};
}

// Three outcomes: no fact means the state could not be detected and gives a manual row, a falsy
// fact gives green, and anything else is read as a recording in progress.
Json capture_row(const Json& facts) {
  const char* name = "Grabación y Repetición instantánea (NVIDIA App)";
  const std::string shortcuts =
      "Atajos predeterminados de la NVIDIA App; si los cambiaste, usa los tuyos. El botón envía la combinación de "
      "teclas: compruébalo con «Revisar de nuevo».";
  const Json& enc = member(facts, "enc_procs");
  // Has to be tested before truthiness, or an unknown state would be reported as switched off.
  if (enc.is_null())
    return check_item(
        check_fix("nv_capture").id, kCategory, name, "manual", "No se pudo detectar", "Desactivadas",
        "Revisa en la superposición (Alt+Z) que «Repetición instantánea» y la grabación estén apagadas. Repetición "
        "instantánea: Alt+Shift+F10 · Grabación: Alt+F9. " +
            shortcuts,
        key_presses("Alternar Repetición instantánea",
                    "¿Enviar Alt+Shift+F10 para encender/apagar la Repetición instantánea?",
                    "Iniciar/detener grabación", "¿Enviar Alt+F9 para iniciar/detener la grabación?"));
  if (!norvane::json_truthy(enc))
    return check_item(check_fix("nv_capture").id, kCategory, name, "green", "Apagadas", "Desactivadas",
                      "La NVIDIA App no está usando el codificador (NVENC).", nullptr);
  std::string names;
  if (enc.is_array()) {
    // Joins the entries with commas, so two names give "a.exe, b.exe". An entry that is not text
    // is written as compact JSON, since reading it as a string would throw.
    for (const auto& p : enc) {
      if (!names.empty()) names += ", ";
      names += p.is_string() ? p.get<std::string>() : norvane::dump_compact(p);
    }
  }
  return check_item(
      check_fix("nv_capture").id, kCategory, name, "yellow", "Grabando (NVENC en uso: " + names + ")", "Desactivadas",
      "La NVIDIA App está grabando ahora: con la Repetición instantánea graba sin parar los últimos minutos (usa NVENC, "
      "disco y algo de GPU). Si es la Repetición instantánea, apágala; si es una grabación que iniciaste, detenla. " +
          shortcuts,
      key_presses("Apagar Repetición instantánea", "¿Enviar Alt+Shift+F10 para apagar la Repetición instantánea?",
                  "Detener grabación", "¿Enviar Alt+F9 para detener la grabación?"));
}

// The setting counts as off only when the profile really holds the fix's value. Otherwise the card
// decides: yellow with the fix on an ordinary or unknown card, green with an optional button on a
// high-end one.
void photo_row(Json& rows, const std::set<std::string>& blocked, const DrsSession& s, const Json& facts) {
  constexpr const CheckFix& kPhoto = check_fix("nv_photo");
  const char* name = "Modo foto y filtros de juego (Alt+F2 / Alt+F3)";
  // An unset profile is read as 1, and the found test below also keeps it from being reported as
  // off.
  const Reading r = read_fix(s, kPhoto, 1);
  if (r.found && holds(r, kPhoto)) {
    nv_check_row(rows, blocked, kPhoto.id, name, "green", "Desactivado", r.source, "Desactivado", "Desactivado.",
                 nullptr);
    return;
  }
  if (!high_end(facts)) {
    nv_check_row(rows, blocked, kPhoto.id, name, "yellow", "Activado", r.source, "Desactivado",
                 "Inyecta el módulo de filtros/foto en el juego y los filtros cuestan FPS: se recomienda apagarlo.",
                 &kPhoto);
    return;
  }
  const std::string detail =
      "Inyecta el módulo de filtros/foto en el juego. Con tu tarjeta de gama alta el costo es mínimo, pero se "
      "recomienda apagarlo si no lo usas.";
  nv_check_row(rows, blocked, kPhoto.id, name, "green", "Activado", r.source, "Desactivado", detail, &kPhoto);
  // The row is green yet should still offer a button, so the action is set here explicitly over
  // whatever the row came with. The reference stays valid because nothing more is appended in this
  // function.
  Json& row = rows.back();
  // The set is keyed by std::string without a transparent comparison, hence the conversion. When
  // the fix is blocked, the button opens the app and the detail gains the manual steps.
  if (blocked.contains(std::string(kPhoto.id))) {
    row["action"] = open_app();
    row["detail"] = detail + " " + nv_manual_hint(kPhoto.id);
  } else {
    row["action"] =
        check_action_fix(kPhoto, "Desactivar", "¿Cambiar en el driver de NVIDIA: " + nv_setting_label(kPhoto.id) + "?");
  }
}

// The word of a setting's value that is not the fix's own: from the row's short list, else the
// row's fixed word, the value in hex or in decimal, or the driver's name for a preset.
struct ValueWord {
  std::uint32_t value = 0;
  // Null marks an unused slot. Without that mark the zero-filled slots at the end of a short list
  // would match a setting whose value is 0.
  const char* text = nullptr;
};
enum class OtherValue { Text, Hex, Dec, PresetName };

struct DriverTable;

// One row of the driver's checks, in the order the page shows them. A row rated from the fix's
// first setting is data: the value read where the profile holds none (`absent`), its name, the
// green words while the fix's value holds, the yellow words of any other value, the recommended
// value and the detail; `judge` rates a reading the words cannot. A row of its own shape is
// built by `build`.
struct DriverRow {
  // Must be set whenever build is null, because add dereferences it without a test.
  const CheckFix* fix = nullptr;
  // Matters when the unset state is not 0. The Super Resolution mode uses 3, for example: 0 is
  // listed there as a word of its own, so an unset profile would otherwise be shown as
  // Rendimiento.
  std::uint32_t absent = 0;
  const char* name = nullptr;
  // Required for a row without judge, even while the setting is at another value, because the text
  // is built before the choice is made.
  const char* good = nullptr;
  // Six slots, all used by the Super Resolution mode row; a longer list does not compile until the
  // size grows. Values not listed fall back to the kind of word chosen by other.
  ValueWord others[6] = {};
  OtherValue other = OtherValue::Text;
  // Required when a row has neither judge nor another kind than Text: it is turned into a string
  // on every run, and a null pointer there is undefined behaviour.
  const char* other_text = nullptr;
  const char* recommended = nullptr;
  const char* detail = nullptr;
  // When set, it replaces the comparison and all the words above, so good, others and other are
  // not read. Colours beyond green and yellow are possible only this way.
  Judged (*judge)(const Reading& r, const CheckFix& fix, const DrsSession& s) = nullptr;
  // Takes precedence over everything else in the row. Only lambdas without captures convert to
  // this pointer type, so a builder gets all its input through the table.
  void (*build)(DriverTable& t) = nullptr;
};

// What every row is built from, and the rows so far.
struct DriverTable {
  // The members are references to the arguments and the local list of the function that runs the
  // checks, so the table must not outlive that call. The facts are not const because some builders
  // store results there.
  Json& rows;
  const std::set<std::string>& blocked;
  const DrsSession& s;
  Json& facts;
  const Json& dlss_rec;

  // A row rated from one setting, whose button is that setting's fix.
  void rated(const CheckFix& fix, const char* name, const Reading& r, const Judged& j, const char* rec,
             const std::string& detail) {
    // Passes the same fix for the row's id and for its button. Rows that need a different action,
    // such as the preset selector or photo mode, call nv_check_row themselves.
    nv_check_row(rows, blocked, fix.id, name, j.status, j.value, r.source, rec, detail, &fix);
  }

  void add(const DriverRow& row) {
    // Has to be tested first: a row with a builder leaves fix null, and the lines below would
    // dereference it.
    if (row.build) {
      row.build(*this);
      return;
    }
    const CheckFix& fix = *row.fix;
    const Reading r = read_fix(s, fix, row.absent);
    // The source comes from the fix's first setting, even when a judge reads further settings to
    // find its words.
    rated(fix, row.name, r, row.judge ? row.judge(r, fix, s) : pick(holds(r, fix), row.good, other_words(row, r.value)),
          row.recommended, row.detail);
  }

  // The row's own list goes first, then the general form. For the texture quality row 10 gives
  // "Rendimiento", while 7, which is not listed, gives "7"; a row of kind Hex would give "0x7".
  static std::string other_words(const DriverRow& row, std::uint32_t v) {
    for (const ValueWord& w : row.others)
      if (w.text && w.value == v) return w.text;
    switch (row.other) {
      case OtherValue::Hex: return hex(v);
      case OtherValue::Dec: return dec(v);
      case OtherValue::PresetName: return nv_value_name(v);
      case OtherValue::Text: break;
    }
    return row.other_text;
  }
};

// 3. Ray Reconstruction: the fix writes the override switch, then the preset; either at the
// fix's value leaves it to the game.
void ray_reconstruction_row(DriverTable& t) {
  // Two readings decide one row, which the data form cannot express. The displayed source is the
  // preset's, also when it is the switch that makes the row green.
  constexpr const CheckFix& kFix = check_fix("nv_dlss_rr");
  const Reading sw = read_fix(t.s, kFix, 0);
  const Reading preset = read_setting(t.s, kFix.nv[1].id, 0);
  t.rated(kFix, "DLSS Override - Model Presets › Ray Reconstruction", preset,
          pick(preset.value == kFix.nv[1].value || holds(sw, kFix), kAppDefault, nv_value_name(preset.value)),
          kAppDefault,
          "Ray Reconstruction solo actúa con trazado de rayos, que en KQ competitivo va apagado: se deja como lo decide "
          "el juego.");
}

// 7. Low latency mode, whose detail follows whether Reflex is on in the game.
void low_latency_row(DriverTable& t) {
  // The detail changes with the reflex_on fact, but the rating does not; a missing fact gets the
  // text for Reflex being off.
  constexpr const CheckFix& kFix = check_fix("nv_lowlat");
  const Reading f = read_fix(t.s, kFix, 0);
  t.rated(kFix, "Modo de baja latencia", f, low_latency(t.s, kFix, f.value), "Activado",
          norvane::json_truthy(member(t.facts, "reflex_on"))
              ? "Con NVIDIA Reflex activo en el juego manda Reflex. En «Activado» (cola de 1 cuadro) queda estable para "
                "otros juegos DX11 sin provocar los micro-tirones al 99 % de GPU que a veces causa «Ultra»."
              : "Deja la cola de pre-renderizado en 1 cuadro sin causar micro-tirones cuando la GPU llega al 99 %. "
                "Dentro de KQ activa además NVIDIA Reflex en «Activado + Boost».");
}

// 8. The frame-rate limiter: its cap goes into the facts and onto the row.
void limiter_row(DriverTable& t) {
  constexpr const CheckFix& kFix = check_fix("nv_frl");
  const Reading r = read_fix(t.s, kFix, 0);
  const std::uint32_t cap = r.value;
  // Written on every run, as null when there is no cap, so a value from an earlier run cannot
  // linger in the facts.
  t.facts["frl"] = cap ? Json(cap) : Json(nullptr);
  std::string detail = "Sin tope en el driver: Reflex y el límite del juego controlan los FPS.";
  if (cap) {
    const Json& hz = member(t.facts, "max_hz");
    // Warns when the cap lies below 90 % of the monitor's rate. At 240 Hz the line is 216: a cap
    // of 200 gets the warning, while 224 gets the milder text. An unknown or zero rate also gets
    // the milder one.
    if (hz.is_number() && hz.get<double>() != 0 && hz.get<double>() * 0.9 > cap)
      detail = "Limita por debajo de los " + norvane::json_value_py_text(hz) + " Hz de tu monitor: pierdes fluidez.";
    else
      detail = "El tope del driver se suma al del juego y a Reflex; se recomienda dejarlo apagado y limitar en el juego "
               "si hace falta.";
  }
  t.rated(kFix, "Velocidad máxima de fotogramas", r, pick(holds(r, kFix), "Desactivada", dec(cap) + " FPS"),
          "Desactivada", detail);
  // Must follow the call that appends the row, since it writes into the last one. The cap is given
  // as a number besides the text, so a reader of the row need not parse "FPS" out of it.
  t.rows.back()["capped"] = cap != 0;
  t.rows.back()["cap_fps"] = cap ? Json(cap) : Json(nullptr);
}

// 11. Vertical sync: whether the driver forces it goes into the facts.
void vsync_row(DriverTable& t) {
  constexpr const CheckFix& kFix = check_fix("nv_vsync");
  const Reading r = read_fix(t.s, kFix, kVsyncAppControlled);
  // Forced means a stored value that is neither the fix's nor the application-controlled one. An
  // unset profile gives false here, thanks to the fallback above.
  t.facts["vsync_forced"] = !holds(r, kFix) && r.value != kVsyncAppControlled;
  // Application control is not forced, yet it is rated yellow, because green is kept for the fix's
  // own value. An unlisted number is shown in hex.
  t.rated(kFix, "Sincronización vertical", r,
          pick(holds(r, kFix), "Desactivado",
               named(r.value,
                     {{kVsyncAppControlled, kUseApp},
                      {0x47814940, "Activado"},
                      {0x18888888, "Rápida"},
                      {0x32610244, "Mitad de la frecuencia"},
                      {0x71271021, "Un tercio de la frecuencia"},
                      {0x13245256, "Un cuarto de la frecuencia"}},
                     hex(r.value))),
          "Desactivado",
          "Apagada en el driver: ningún juego la puede activar y no añade latencia. Con G-SYNC Compatible y un tope de "
          "FPS debajo de tus Hz no hay tearing.");
}

// 30. What can only be compared by hand.
void by_hand_row(DriverTable& t) {
  // Nothing is read here, so the row has no source, and it offers no fix.
  nv_check_row(
      t.rows, t.blocked, check_fix("nv_other").id, "Otros ajustes de la configuración global", "manual",
      "Revisa en la NVIDIA App", std::nullopt, "Ver la lista",
      "Image Scaling: Off (DLSS lo hace mejor) · DSR - Factors: Off · Antialiasing - Setting: controlado por la "
      "aplicación (queda en gris) · CUDA - GPUs: All · OpenGL rendering GPU: tu tarjeta NVIDIA · Virtual Reality "
      "- Variable Rate Super Sampling: Off. Estos ajustes no se pueden cambiar con seguridad desde fuera de la "
      "NVIDIA App: compáralos en NVIDIA App → Gráficos → Configuración global (o en el Panel de control de "
      "NVIDIA).",
      nullptr);
}

// 33. Highlights, which the app keeps where it cannot be read safely.
void highlights_row(DriverTable& t) {
  // The id is written out, unlike in the other rows, which take theirs from the fix catalogue.
  t.rows.push_back(check_item("nv_highlights", kCategory, "Highlights (momentos destacados)", "manual",
                              "Revisa en la NVIDIA App", "Desactivados",
                              "Graba clips automáticos en ciertos momentos de la partida. Se apaga en la superposición: "
                              "Alt+Z → Configuración (⚙) → Highlights → desactivar o quitar KQ. La app no guarda este "
                              "ajuste en un lugar que se pueda leer con seguridad.",
                              open_app()));
}

// The order is the page's order, and the numbers in the builders' comments count positions in it.
// The first entry must produce a row with a text detail, because the introduction is put in front
// of it afterwards. A data row without judge needs its green words and a usable form for other
// values.
const DriverRow kDriverRows[] = {
    {.fix = &check_fix("nv_dlss_fg"),
     .name = "DLSS Override - Model Presets › Frame Generation",
     .good = kAppDefault,
     .other = OtherValue::PresetName,
     .recommended = kAppDefault,
     .detail = "Frame Generation se deja como lo decide el juego (en KQ competitivo va apagado: añade latencia)."},
    {.build = [](DriverTable& t) { super_resolution_row(t.rows, t.blocked, t.s, t.dlss_rec); }},
    {.build = ray_reconstruction_row},
    {.fix = &check_fix("nv_dlss_fgmode"),
     .name = "DLSS Override - Frame Generation Mode",
     .recommended = kUseApp,
     .detail = "Forzar Frame Generation desde el driver añade latencia; en KQ competitivo se deja apagado en el juego.",
     .judge = [](const Reading& r, const CheckFix& fix, const DrsSession&) {
       // The stored number is one less than the factor shown: 1 gives "2x" and 3 gives "4x". It is
       // widened to 64 bits first so that the largest value does not wrap to "0x".
       return pick(holds(r, fix), kUseApp, "Forzado a " + dec(std::uint64_t(r.value) + 1) + "x");
     }},
    {.fix = &check_fix("nv_smooth"),
     .name = "Smooth Motion (generación de cuadros del driver)",
     .good = "Desactivado",
     .other_text = "Activado",
     .recommended = "Desactivado",
     .detail = "Smooth Motion inventa cuadros intermedios desde el driver: el contador de FPS sube, pero cada cuadro "
               "real se retiene para generar el de en medio y la respuesta al control empeora."},
    {.fix = &check_fix("nv_dlss_srmode"),
     .absent = 3,
     .name = "DLSS Override - Super Resolution",
     .good = kUseApp,
     .others = {{0, "Rendimiento"},
                {1, "Equilibrado"},
                {2, "Calidad"},
                {4, "DLAA"},
                {5, "Ultra rendimiento"},
                {6, "Personalizado"}},
     .other = OtherValue::Hex,
     .recommended = kUseApp,
     .detail = "Deja que cada juego use el modo de DLSS configurado en su menú (en vez de forzar Ultra rendimiento en "
               "todos tus juegos y perder nitidez a larga distancia)."},
    {.build = low_latency_row},
    {.build = limiter_row},
    {.fix = &check_fix("nv_vrr"),
     .name = "Tecnología del monitor",
     .good = "G-SYNC / G-SYNC Compatible",
     .others = {{1, "G-SYNC desactivado"},
                {2, "No permitir G-SYNC"},
                {3, "ULMB"},
                {4, "Frecuencia de actualización fija"}},
     .other = OtherValue::Hex,
     .recommended = "G-SYNC Compatible",
     .detail = "Con G-SYNC / G-SYNC Compatible el monitor sigue los FPS del juego: sin tearing y sin latencia extra. "
               "Actívalo también en «Configurar G-SYNC» si tu monitor lo soporta."},
    {.fix = &check_fix("nv_shader"),
     .absent = 4096,
     .name = "Tamaño de la caché del sombreador",
     .recommended = "Ilimitado",
     .detail = "KQ compila muchos shaders: con una caché pequeña se borran y se recompilan en partida, lo que causa "
               "tirones tras cada actualización o cambio de mapa.",
     .judge = [](const Reading& r, const CheckFix& fix, const DrsSession&) {
       // An unset profile arrives as 4096 and is worded as "4 GB", unless that is the very value
       // the fix writes.
       return shader_cache(r.value, fix.nv.front().value);
     }},
    {.build = vsync_row},
    {.fix = &check_fix("nv_refresh"),
     .name = "Frecuencia de actualización preferida",
     .good = "La más alta disponible",
     .other_text = "Controlada por la aplicación",
     .recommended = "La más alta disponible",
     .detail = "Garantiza que el juego use los Hz máximos de tu monitor en pantalla completa."},
    {.fix = &check_fix("nv_threaded"),
     .name = "Optimización de subprocesos",
     .recommended = "Activado",
     .detail = "Deja que el driver reparta su trabajo en varios hilos. Solo cambia algo en juegos DirectX 11 y OpenGL "
               "(KQ es DirectX 12).",
     .judge = [](const Reading& r, const CheckFix& fix, const DrsSession&) {
       // The fix's value is tested first. An unset profile reads as 0 and is therefore shown as
       // automatic; a number outside the known ones is shown in decimal.
       return holds(r, fix)   ? Judged{"green", "Activado"}
              : r.value == 2 ? Judged{"red", "Desactivado"}
              : r.value == 0 ? Judged{"yellow", "Automático"}
                             : Judged{"yellow", dec(r.value)};
     }},
    {.fix = &check_fix("nv_aniso"),
     .name = "Filtrado anisotrópico",
     .recommended = "Controlado por la aplicación",
     .detail = "El juego ya lo ajusta («Filtrado de texturas»); forzarlo en el driver no ayuda al rendimiento.",
     .judge = [](const Reading& mode, const CheckFix& fix, const DrsSession& s) {
       // The level is a separate setting that only serves the wording: a mode other than the fix's
       // with level 16 gives "Forzado 16x", and with level 0 or none just "Forzado".
       const Reading level = read_setting(s, 0x101E61A9, 0);
       return pick(holds(mode, fix), "Controlado por la aplicación",
                   level.value ? "Forzado " + dec(level.value) + "x" : std::string("Forzado"));
     }},
    {.fix = &check_fix("nv_aa"),
     .name = "Antialiasing - Modo",
     .good = "Controlado por la aplicación",
     .others = {{1, "Anular la configuración de la app"}, {2, "Mejorar la configuración de la app"}},
     .other = OtherValue::Dec,
     .recommended = "Controlado por la aplicación",
     .detail = "Forzar antialiasing desde el driver cuesta FPS y no aplica bien en DirectX 12."},
    {.fix = &check_fix("nv_fxaa"),
     .name = "Antialiasing - FXAA",
     .good = "Desactivado",
     .other_text = "Activado",
     .recommended = "Desactivado",
     .detail = "Suaviza toda la imagen (también el HUD y la mira) y cuesta algo de FPS; DLSS ya hace el antialiasing."},
    {.fix = &check_fix("nv_traa"),
     .name = "Antialiasing - Transparencia",
     .good = "Desactivado",
     .other_text = "Activado",
     .recommended = "Desactivado",
     .detail = "Supermuestreo de texturas transparentes: cuesta FPS y en DirectX 12 no aporta."},
    {.fix = &check_fix("nv_mfaa"),
     .name = "Multi-Frame Sampled AA (MFAA)",
     .good = "Desactivado",
     .other_text = "Activado",
     .recommended = "Desactivado",
     .detail = "Solo funciona con MSAA, que KQ no usa: se deja apagado."},
    {.fix = &check_fix("nv_texq"),
     .name = "Filtrado de textura - Calidad",
     .good = "Alto rendimiento",
     .others = {{0xFFFFFFF6, "Alta calidad"}, {0, "Calidad"}, {10, "Rendimiento"}},
     .other = OtherValue::Dec,
     .recommended = "Alto rendimiento",
     .detail = "Activa automáticamente la optimización trilineal y la de muestras anisotrópicas: algo más de FPS con "
               "una diferencia visual mínima."},
    {.fix = &check_fix("nv_neglod"),
     .name = "Filtrado de textura - Sesgo LOD negativo",
     .good = "Permitir",
     .other_text = "Limitar",
     .recommended = "Permitir",
     .detail = "DLSS necesita poder usar sesgo LOD negativo para que las texturas se vean nítidas."},
    // 0 is on.
    {.fix = &check_fix("nv_trilin"),
     .name = "Filtrado de textura - Optimización trilineal",
     .recommended = "Activado",
     .detail = "Filtra las texturas con menos trabajo: algo más de FPS con una diferencia visual mínima.",
     .judge = [](const Reading& r, const CheckFix&, const DrsSession&) {
       // Compares with 1 instead of asking the fix, so everything but an explicit 1 counts as on,
       // including an unset profile, which reads as 0.
       return pick(r.value != 1, "Activado", "Desactivado");
     }},
    // 1 is on.
    {.fix = &check_fix("nv_anisoopt"),
     .name = "Filtrado de textura - Optimización de muestras anisotrópicas",
     .good = "Activado",
     .other_text = "Desactivado",
     .recommended = "Activado",
     .detail = "Usa menos muestras en el filtrado anisotrópico: algo más de FPS con una diferencia visual mínima (en "
               "el juego deja el filtrado de texturas al mínimo)."},
    {.fix = &check_fix("nv_ao"),
     .name = "Oclusión ambiental",
     .good = "Desactivada",
     .other_text = "Activada",
     .recommended = "Desactivada",
     .detail = "Forzada desde el driver cuesta FPS y en DirectX 12 no aplica; el juego tiene la suya."},
    // On unless the profile says 0.
    {.fix = &check_fix("nv_gamma"),
     .absent = 1,
     .name = "Antialiasing - Corrección gamma",
     .recommended = "Desactivada",
     .detail = "Solo actúa con el antialiasing del driver, que se deja controlado por el juego.",
     .judge = [](const Reading& r, const CheckFix& fix, const DrsSession&) {
       // Also requires found, so that only a value really stored in the profile can turn the row
       // green.
       return pick(r.found && holds(r, fix), "Desactivada", "Activada");
     }},
    {.fix = &check_fix("nv_triple"),
     .name = "Búfer triple",
     .good = "Desactivado",
     .other_text = "Activado",
     .recommended = "Desactivado",
     .detail = "Solo afecta a juegos OpenGL con V-Sync; activado añade un cuadro de latencia."},
    {.fix = &check_fix("nv_vrpre"),
     .absent = 1,
     .name = "Cuadros pre-renderizados de realidad virtual",
     .good = "1",
     .others = {{0, "Controlado por la aplicación"}},
     .other = OtherValue::Dec,
     .recommended = "1",
     .detail = "Solo afecta a juegos de realidad virtual."},
    {.fix = &check_fix("nv_cuda_sysmem"),
     .name = "CUDA - Política de respaldo de memoria del sistema",
     .good = "Predeterminado del driver",
     .others = {{1, "Preferir sin respaldo"}},
     .other_text = "Preferir respaldo",
     .recommended = "Predeterminado del driver",
     .detail = "No afecta a los juegos; se deja como viene."},
    {.fix = &check_fix("nv_vkpresent"),
     .absent = 2,
     .name = "Método de presentación Vulkan/OpenGL",
     .good = "Automático",
     .others = {{0, "Preferir nativo"}, {1, "Preferir en capas sobre DXGI"}},
     .other_text = "Automático",
     .recommended = "Automático",
     .detail = "No afecta a KQ (DirectX 12); se deja en automático."},
    {.fix = &check_fix("nv_oglgdi"),
     .absent = 2,
     .name = "Compatibilidad GDI de OpenGL",
     .good = "Automático",
     .others = {{0, "Preferir desactivada"}, {1, "Preferir activada"}},
     .other_text = "Automático",
     .recommended = "Automático",
     .detail = "No afecta a KQ; se deja en automático."},
    {.build = by_hand_row},
    // The NVIDIA App's own features.
    {.build = [](DriverTable& t) { t.rows.push_back(overlay_row(t.facts)); }},
    {.build = [](DriverTable& t) { t.rows.push_back(capture_row(t.facts)); }},
    {.build = highlights_row},
    {.build = [](DriverTable& t) { photo_row(t.rows, t.blocked, t.s, t.facts); }},
};

}  // namespace

// Fetches the recommendation and passes it on; whatever the call returns lives until the inner
// call is done, so the reference held by the table stays valid. Callers that already have a
// recommendation use the other overload.
Json nvidia_driver_checks(Json& facts, const DrsSession& session, const std::set<std::string>& blocked) {
  return nvidia_driver_checks(facts, session, blocked, dlss_recommendation_locked());
}

Json nvidia_driver_checks(Json& facts, const DrsSession& s, const std::set<std::string>& blocked, const Json& dlss_rec) {
  // The builders store keys in the facts, and indexing a list or a number by key would throw.
  // Content that is not an object is discarded here, also for the caller.
  if (!facts.is_object()) facts = Json::object();
  Json rows = Json::array();
  DriverTable table{rows, blocked, s, facts, dlss_rec};
  // Runs strictly in table order and appends as it goes, so a builder can rely on its own row
  // being the last one right after adding it.
  for (const DriverRow& row : kDriverRows) table.add(row);
  // Puts the note about the scope in front of the first row's detail. It can run only after the
  // loop, and it throws if that row's detail is not text.
  rows[0]["detail"] =
      "Se revisa y se corrige solo la configuración global del driver (NVIDIA App → Gráficos → Configuración global); la "
      "configuración de programa de Call of Duty no se revisa ni se modifica. " +
      rows[0]["detail"].get<std::string>();
  return rows;
}

}  // namespace tervalune
