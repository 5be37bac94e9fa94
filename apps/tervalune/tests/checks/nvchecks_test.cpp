/*
 * Runs nvidia_driver_checks against a faked NVIDIA settings store and compares the JSON rows it
 * returns, looked up by id. A test fills nv.store and the facts, calls run(), which opens a driver
 * session over the store, and then reads status, value, detail and action from the rows. The facts
 * carry data both ways: monitor rate, card score, overlay and encoder state go in, while frl and
 * vsync_forced are written back by the checks. References returned by row() point into the rows,
 * so the rows have to be kept while such a reference is in use.
 */
#include "checks/nvchecks.h"

#include <gtest/gtest.h>

#include "nvapi_fake.h"
#include "norvane-core/process/processes.h"

namespace tervalune {
namespace TVN_TEST_NS {

using namespace nvfake;

// Ends in a space because the row's own text follows directly; EmptyGlobalProfile rebuilds the
// detail of the first row by plain concatenation.
constexpr const char* kGlobalNote =
    "Se revisa y se corrige solo la configuración global del driver (NVIDIA App → Gráficos → Configuración global); la "
    "configuración de programa de Call of Duty no se revisa ni se modifica. ";

// Replaces the system's process list with one the test fills. It starts empty, so no overlay
// process is found unless a test adds one.
struct Processes final : norvane::ProcessSystem {
  std::vector<norvane::ProcessEntry> list;
  std::vector<norvane::ProcessEntry> list_toolhelp() override { return list; }
};

class NvChecks : public NvFakeTest {
 protected:
  void SetUp() override {
    NvFakeTest::SetUp();
    // Registered by address after the base setup, so a test can change procs.list later and the
    // next run sees the new list.
    norvane::set_process_system_for_tests(&procs);
  }
  // The second member tells where the value comes from: 0 gives rows marked "(configuración
  // global)", while SettingValues stores 1 to get an inherited value, marked "(valor de fábrica)".
  void set(std::uint32_t id, std::uint32_t value) { nv.store[{kGlobal, id}] = {value, 0}; }
  // The rows for the current store; the facts keep what the checks wrote.
  Json run(const Json& rec = Json::object(), const std::set<std::string>& blocked = {}) {
    // A new session for each run, so a test can alter the store between two runs and compare the
    // results.
    DrsSession s = open_session();
    return nvidia_driver_checks(facts, s, blocked, rec);
  }
  DrsSession open_session() {
    auto s = open_drs_session_for(std::nullopt);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  // Returns a reference into the given rows. Keep the rows in a variable when the reference is
  // stored; passing run() directly works only when the result is used up within the same
  // expression.
  static const Json& row(const Json& rows, std::string_view id) {
    for (const auto& r : rows)
      if (r["id"] == id) return r;
    // Static, so that the returned reference stays valid after a lookup that finds nothing; the
    // test is already marked as failed by then.
    static const Json none;
    ADD_FAILURE() << "no row " << id;
    return none;
  }
  Processes procs;
  // The starting point for each test: a 144 Hz monitor, a card score low enough for overlay
  // warnings, the overlay known to be off and an empty list of encoding processes. An empty list
  // means nothing records, which differs from null, meaning it could not be found out.
  Json facts = {{"max_hz", 144}, {"reflex_on", false}, {"gpu_score", 40}, {"overlay", false}, {"enc_procs", Json::array()}};
};

TEST_F(NvChecks, EmptyGlobalProfile) {
  const Json rows = run();
  // ASSERT, because the loop below indexes 34 rows. The order is part of the expectation too, so a
  // new row needs its place in ids and both counts raised.
  ASSERT_EQ(rows.size(), 34u);
  const char* ids[] = {"nv_dlss_fg",  "nv_dlss_sr",   "nv_dlss_rr",  "nv_dlss_fgmode", "nv_smooth",      "nv_dlss_srmode",
                       "nv_lowlat",   "nv_frl",       "nv_vrr",      "nv_shader",      "nv_vsync",       "nv_refresh",
                       "nv_threaded", "nv_aniso",     "nv_aa",       "nv_fxaa",        "nv_traa",        "nv_mfaa",
                       "nv_texq",     "nv_neglod",    "nv_trilin",   "nv_anisoopt",    "nv_ao",          "nv_gamma",
                       "nv_triple",   "nv_vrpre",     "nv_cuda_sysmem", "nv_vkpresent", "nv_oglgdi",     "nv_other",
                       "nv_overlay",  "nv_capture",   "nv_highlights", "nv_photo"};
  for (std::size_t i = 0; i < 34; ++i) {
    EXPECT_EQ(rows[i]["id"], ids[i]) << i;
    EXPECT_EQ(rows[i]["cat"], "Panel de control de NVIDIA (configuración 3D)");
  }
  struct Case {
    const char* id;
    const char* status;
    const char* value;
  };
  // A factory value is not automatically a good one: the status compares the value with the
  // advice, so the 4 GB shader cache is yellow although nobody changed it. The last three cases
  // carry no origin suffix, since their texts do not come from a driver setting.
  const Case cases[] = {
      {"nv_dlss_sr", "green", "Use 3D app setting (Default)  (valor de fábrica)"},
      {"nv_shader", "yellow", "4 GB  (valor de fábrica)"},
      {"nv_vsync", "yellow", "Usar la configuración de la aplicación 3D  (valor de fábrica)"},
      {"nv_threaded", "yellow", "Automático  (valor de fábrica)"},
      {"nv_gamma", "yellow", "Activada  (valor de fábrica)"},
      {"nv_vrpre", "green", "1  (valor de fábrica)"},
      {"nv_lowlat", "yellow", "Desactivado  (valor de fábrica)"},
      {"nv_trilin", "green", "Activado  (valor de fábrica)"},
      {"nv_photo", "yellow", "Activado  (valor de fábrica)"},
      {"nv_other", "manual", "Revisa en la NVIDIA App"},
      {"nv_overlay", "green", "No activa"},
      {"nv_capture", "green", "Apagadas"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row(rows, c.id)["status"], c.status) << c.id;
    EXPECT_EQ(row(rows, c.id)["value"], c.value) << c.id;
  }
  // Without a limiter the fact is null, not 0, so a reader can tell "no cap" from a number.
  EXPECT_TRUE(facts["frl"].is_null());
  EXPECT_EQ(facts["vsync_forced"], false);
  // rows[0] is nv_dlss_fg, the first id in the list above.
  EXPECT_EQ(rows[0]["detail"], std::string(kGlobalNote) +
                                   "Frame Generation se deja como lo decide el juego (en KQ competitivo va apagado: añade "
                                   "latencia).");
  // A yellow row with a fix key offers the fix of its table row.
  EXPECT_EQ(row(rows, "nv_shader")["action"],
            (Json{{"type", "fix"}, {"label", "Aplicar"},
                  {"confirm", "¿Cambiar en la configuración global de NVIDIA: Tamaño de la caché del sombreador → Ilimitado?"},
                  {"reboot", false}}));
  // A manual row with nothing to apply has a null action, while nv_highlights can only open
  // something.
  EXPECT_TRUE(row(rows, "nv_other")["action"].is_null());
  EXPECT_EQ(row(rows, "nv_highlights")["action"]["type"], "open");
  const Json& frl = row(rows, "nv_frl");
  std::vector<std::string> keys;
  for (const auto& [k, v] : frl.items()) keys.push_back(k);
  // Compares the order of the keys as well, which relies on Json keeping insertion order; sorted
  // keys would put "action" first. The limiter's own two keys come after the action.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "cat", "name", "status", "value", "rec", "detail", "action", "capped",
                                            "cap_fps"}));
  EXPECT_EQ(frl["capped"], false);
  EXPECT_TRUE(frl["cap_fps"].is_null());
}

// Each case writes raw setting values and checks how one row names and judges them. Values without
// a known name take different ways out: nv_threaded 7 is shown as "7", nv_dlss_srmode 9 as "0x9",
// and nv_vkpresent 9 reads as "Automático".
TEST_F(NvChecks, SettingValues) {
  struct Case {
    // A list, because some rows combine several ids. For nv_dlss_rr, preset 4 alone still reads as
    // the default; it becomes "Preset D" only when 0x10E41E02 is 1 as well.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> settings;
    const char* id;
    const char* status;
    const char* value;
  };
  // Cache sizes are divided by 1024 and rounded with ties to even: 1536 is 1.5 and gives 2 GB,
  // 2560 is 2.5 and also gives 2 GB, 3584 is 3.5 and gives 4 GB, while 1000 stays in MB. For
  // nv_lowlat with 0x007BA09E at 1, either 0x10835000 at 1 or 0x0005F543 at 2 means Ultra; with
  // neither id stored the text leaves both open as "Activado / Ultra". Preset numbers count
  // letters from A, so 4 is D and 11 is K.
  const Case cases[] = {
      {{{0x00AC8497, 1536}}, "nv_shader", "yellow", "2 GB"},
      {{{0x00AC8497, 2560}}, "nv_shader", "yellow", "2 GB"},  // 2.5 goes to even
      {{{0x00AC8497, 3584}}, "nv_shader", "yellow", "4 GB"},
      {{{0x00AC8497, 1000}}, "nv_shader", "yellow", "1000 MB"},
      {{{0x00AC8497, 0}}, "nv_shader", "red", "Desactivada"},
      {{{0x00AC8497, 0xFFFFFFFF}}, "nv_shader", "green", "Ilimitado"},
      {{{0x007BA09E, 1}, {0x10835000, 1}}, "nv_lowlat", "green", "Ultra"},
      {{{0x007BA09E, 1}, {0x10835000, 0}, {0x0005F543, 2}}, "nv_lowlat", "green", "Ultra"},
      {{{0x007BA09E, 1}}, "nv_lowlat", "green", "Activado / Ultra"},
      {{{0x007BA09E, 1}, {0x10835000, 0}, {0x0005F543, 1}}, "nv_lowlat", "green", "Activado"},
      {{{0x007BA09E, 2}}, "nv_lowlat", "yellow", "2 cuadros"},
      {{{0x20C1221E, 2}}, "nv_threaded", "red", "Desactivado"},
      {{{0x20C1221E, 7}}, "nv_threaded", "yellow", "7"},
      {{{0x10AFB76C, 5}}, "nv_dlss_srmode", "yellow", "Ultra rendimiento"},
      {{{0x10AFB76C, 9}}, "nv_dlss_srmode", "yellow", "0x9"},
      {{{0x104D6667, 2}}, "nv_dlss_fgmode", "yellow", "Forzado a 3x"},
      {{{0x10E41E03, 11}}, "nv_dlss_fg", "yellow", "Preset K"},
      {{{0x10BD9423, 4}}, "nv_dlss_rr", "green", "Use 3D app setting (Default)"},
      {{{0x10BD9423, 4}, {0x10E41E02, 1}}, "nv_dlss_rr", "yellow", "Preset D"},
      {{{0x10D2BB16, 1}, {0x101E61A9, 16}}, "nv_aniso", "yellow", "Forzado 16x"},
      {{{0x10D2BB16, 1}}, "nv_aniso", "yellow", "Forzado"},
      {{{0x00CE2691, 0xFFFFFFF6}}, "nv_texq", "yellow", "Alta calidad"},
      {{{0x00CE2691, 20}}, "nv_texq", "green", "Alto rendimiento"},
      {{{0x002ECAF2, 1}}, "nv_trilin", "yellow", "Desactivado"},
      {{{0x107D639D, 0}}, "nv_gamma", "green", "Desactivada"},
      {{{0x10111133, 0}}, "nv_vrpre", "yellow", "Controlado por la aplicación"},
      {{{0x20D690F8, 9}}, "nv_vkpresent", "yellow", "Automático"},
      {{{0x10A879CF, 4}}, "nv_vrr", "yellow", "Frecuencia de actualización fija"},
      {{{0x00A879CF, 0x08416747}}, "nv_vsync", "green", "Desactivado"},
  };
  for (const auto& c : cases) {
    // Settings must not leak into the next case. The nv_lowlat case with a single setting follows
    // one that stored 0x0005F543 as 2, and with that left over it would read "Ultra" instead of
    // "Activado / Ultra".
    nv.store.clear();
    for (const auto& [id, value] : c.settings) set(id, value);
    const Json rows = run();
    const Json& r = row(rows, c.id);
    EXPECT_EQ(r["status"], c.status) << c.id << " " << c.value;
    // The cases hold the bare text; the origin suffix is the same for all of them because set()
    // stores 0 as the origin.
    EXPECT_EQ(r["value"], std::string(c.value) + "  (configuración global)") << c.id;
  }
  // A value the profile inherits reads as the factory value.
  nv.store.clear();
  // The same number as the green shader case above, so only the suffix changes with the origin.
  nv.store[{kGlobal, 0x00AC8497}] = {0xFFFFFFFF, 1};
  EXPECT_EQ(row(run(), "nv_shader")["value"], "Ilimitado  (valor de fábrica)");
}

TEST_F(NvChecks, ForcedVsyncAndLimiter) {
  set(0x00A879CF, 0x47814940);
  set(0x10835002, 141);
  // 141 FPS is 24 below 165 Hz, enough for the warning about lost smoothness. Further down, 144 Hz
  // leaves a gap of only 3 and gets the general advice instead.
  facts["max_hz"] = 165;
  Json rows = run();
  EXPECT_EQ(facts["vsync_forced"], true);
  EXPECT_EQ(facts["frl"], 141);
  const Json& frl = row(rows, "nv_frl");
  EXPECT_EQ(frl["status"], "yellow");
  EXPECT_EQ(frl["value"], "141 FPS  (configuración global)");
  EXPECT_TRUE(frl["detail"].get<std::string>().starts_with("Limita por debajo de los 165 Hz de tu monitor: pierdes fluidez."))
      << frl["detail"];
  EXPECT_EQ(frl["capped"], true);
  // cap_fps repeats the limit as a plain number, so that nobody has to parse it out of the value
  // text.
  EXPECT_EQ(frl["cap_fps"], 141);

  facts["max_hz"] = 144.0;
  // This replaces the array that frl refers into, so frl must not be read after this line.
  rows = run();
  EXPECT_TRUE(row(rows, "nv_frl")["detail"].get<std::string>().starts_with(
      "El tope del driver se suma al del juego y a Reflex; se recomienda dejarlo apagado y limitar en el juego si hace "
      "falta."));
  // A floating-point rate keeps its decimal in the text, "200.0 Hz", while the integer 165 printed
  // as "165 Hz".
  facts["max_hz"] = 200.0;
  EXPECT_TRUE(row(run(), "nv_frl")["detail"].get<std::string>().starts_with("Limita por debajo de los 200.0 Hz"));
}

TEST_F(NvChecks, SuperResolutionSelector) {
  set(0x10E41E01, 1);
  set(0x10E41DF3, 11);
  // The fractions are chosen to pin the number format: 143.7, 98.2, 71.9 and 50.6 are cut to 143,
  // 98, 71 and 50, not rounded up, and 1.25 stutters per minute become 1.2.
  const Json rec = {{"rec", "K"}, {"manual", nullptr}, {"dlss", true}, {"limit", "gpu"}, {"fps", 143.7},
                    {"low1", 98.2}, {"gshare", 71.9}, {"preds", Json::array({Json::object()})}, {"spm", 1.25},
                    {"sp", Json::array({50.6, 30, 19})}, {"confidence", "estimada"}, {"rtx", true}};
  Json rows = run(rec);
  const Json& sr = row(rows, "nv_dlss_sr");
  EXPECT_EQ(sr["status"], "green");
  // 0x10E41E01 at 1 turns the override on and 0x10E41DF3 holds the preset, 11 for K. The detail
  // ends with that raw value in hex, 0xb.
  EXPECT_EQ(sr["value"], "Preset K · DLSS 4 (transformer) · equilibrio  (configuración global)");
  EXPECT_EQ(sr["rec"], "Preset K (recomendado para tu PC)");
  const std::string detail = sr["detail"];
  EXPECT_NE(detail.find(" Medido en tu partida: 143 FPS de promedio, 1 % low 98 FPS; limita la tarjeta (GPU) en el 71 % de "
                        "los cuadros. FPS estimados con cada preset: "),
            std::string::npos)
      << detail;
  EXPECT_NE(detail.find(" Es una estimación:"), std::string::npos);
  EXPECT_NE(detail.find("\n Tirones: 1.2 por minuto (50 % de CPU, 30 % de GPU, 19 % del sistema"), std::string::npos) << detail;
  EXPECT_TRUE(detail.ends_with(" [valor leído: 0xb]")) << detail;
  const Json& action = sr["action"];
  EXPECT_EQ(action["type"], "select");
  // Seven entries while the override is on. With it off, an entry for the game's own choice is put
  // in front, which makes eight and moves preset K from index 3 to 4.
  ASSERT_EQ(action["items"].size(), 7u);
  EXPECT_EQ(action["items"][3], (Json{{"id", "nv_dlss_sr_k"}, {"label", "Preset K · DLSS 4 (transformer) ★ recomendado para tu PC"},
                                      {"sel", true},
                                      {"confirm", "¿Cambiar en la configuración global de NVIDIA: DLSS Override - Model "
                                                  "Presets › Super Resolution → Transformer (preset K)?"}}));
  // Together with the check of entry 3, this proves that exactly one entry is selected.
  for (const auto& item : action["items"]) {
    if (item["id"] != "nv_dlss_sr_k") {
      EXPECT_EQ(item["sel"], false) << item;
    }
  }

  // Switched off: the game decides, and that is the selected entry; a hand-picked preset hides the star.
  set(0x10E41E01, 0);
  // With manual set to J, the recommended K loses both its star and the "recomendado para tu PC"
  // text. The limit "tope" changes the measured sentence to one about an active FPS cap.
  rows = run(Json{{"rec", "K"}, {"manual", "J"}, {"limit", "tope"}, {"fps", 120}});
  const Json& off = row(rows, "nv_dlss_sr");
  // The stored preset is still shown although the switch is off; only the selected entry tells
  // that the game decides.
  EXPECT_EQ(off["value"], "Preset K  (configuración global)");
  EXPECT_EQ(off["rec"], "E, J, K, M, L o Recomendado");
  EXPECT_EQ(off["action"]["items"][0], (Json{{"id", ""}, {"label", "— Lo decide el juego (sin override) —"}, {"sel", true}}));
  EXPECT_EQ(off["action"]["items"].size(), 8u);
  EXPECT_EQ(off["action"]["items"][4]["label"], "Preset K · DLSS 4 (transformer)");
  EXPECT_NE(off["detail"].get<std::string>().find(" Medido en tu partida: 120 FPS, pero con un tope de FPS activo"),
            std::string::npos);

  // The driver's own choice, and a game that does not use DLSS now.
  set(0x10E41E01, 1);
  set(0x10E41DF3, 0xFFFFFF);
  rows = run(Json{{"rec", "L"}, {"dlss", false}});
  const Json& driver = row(rows, "nv_dlss_sr");
  EXPECT_EQ(driver["value"], "Recomendado · lo elige NVIDIA según el modo de DLSS  (configuración global)");
  EXPECT_EQ(driver["action"]["items"].size(), 7u);
  // 0xFFFFFF selects the last entry, where NVIDIA chooses the preset.
  EXPECT_EQ(driver["action"]["items"][6]["sel"], true);
  EXPECT_NE(driver["detail"].get<std::string>().find(" Tu juego no usa DLSS ahora"), std::string::npos);
}

TEST_F(NvChecks, AppFeatures) {
  struct Case {
    Json enc;
    const char* status;
    const char* value;
    // Null when the row should offer no action at all.
    const char* first_label;
  };
  // Any form of the fact must give a row. A bare true counts as recording with no process to name,
  // a number in the list is printed as text, and null means unknown, so the button says "Alternar"
  // (toggle) because the current state is not known.
  const Case cases[] = {
      {Json::array(), "green", "Apagadas", nullptr},
      {true, "yellow", "Grabando (NVENC en uso: )", "Apagar Repetición instantánea"},
      {Json::array({"nvcontainer.exe", 3}), "yellow", "Grabando (NVENC en uso: nvcontainer.exe, 3)", "Apagar Repetición instantánea"},
      {nullptr, "manual", "No se pudo detectar", "Alternar Repetición instantánea"},
  };
  for (const auto& c : cases) {
    facts["enc_procs"] = c.enc;
    const Json rows = run();
    const Json& r = row(rows, "nv_capture");
    EXPECT_EQ(r["status"], c.status) << c.enc;
    EXPECT_EQ(r["value"], c.value);
    EXPECT_EQ(r["rec"], "Desactivadas");
    if (c.first_label) {
      EXPECT_EQ(r["action"]["type"], "multi");
      EXPECT_EQ(r["action"]["items"][0]["label"], c.first_label);
      EXPECT_EQ(r["action"]["items"][1]["id"], "nv_record_off");
    } else {
      EXPECT_TRUE(r["action"].is_null());
    }
  }
  facts.erase("enc_procs");
  // A missing fact is treated like null.
  EXPECT_EQ(row(run(), "nv_capture")["status"], "manual");

  // The overlay: from the facts, else from the running processes.
  facts.erase("overlay");
  // With the fact erased, the process name decides. The score is still 40 here, which makes a
  // running overlay yellow; at 70 the same overlay is green.
  procs.list = {{"NVIDIA Overlay.exe", 10}};
  Json rows = run();
  EXPECT_EQ(row(rows, "nv_overlay")["status"], "yellow");
  EXPECT_TRUE(row(rows, "nv_overlay")["detail"].get<std::string>().starts_with("Con una tarjeta de gama media o de entrada la"));
  facts["gpu_score"] = 70;
  rows = run();
  EXPECT_EQ(row(rows, "nv_overlay")["status"], "green");
  EXPECT_EQ(row(rows, "nv_overlay")["value"], "En ejecución");
  facts["overlay"] = false;
  // The process list still holds the overlay, so this shows that the fact wins over it.
  EXPECT_EQ(row(run(), "nv_overlay")["value"], "No activa");
}

TEST_F(NvChecks, BlockedKeysAndPhotoMode) {
  // A blocked key must not offer a fix: its action becomes opening the NVIDIA App, and the manual
  // hint is added to the detail after one space.
  const std::set<std::string> blocked = {"nv_lowlat", "nv_photo"};
  Json rows = run(Json::object(), blocked);
  const Json& low = row(rows, "nv_lowlat");
  EXPECT_EQ(low["action"], (Json{{"type", "open"}, {"label", "Abrir NVIDIA App"}, {"target", "nvidia"}}));
  EXPECT_TRUE(low["detail"].get<std::string>().ends_with(" " + nv_manual_hint("nv_lowlat")));
  EXPECT_EQ(row(rows, "nv_photo")["action"]["type"], "open");

  // A high-end card: photo mode on is green, yet still offers to switch it off.
  facts["gpu_score"] = 60;
  const std::string high_end_detail =
      "Inyecta el módulo de filtros/foto en el juego. Con tu tarjeta de gama alta el costo es mínimo, pero se recomienda "
      "apagarlo si no lo usas.";
  rows = run();
  const Json& photo = row(rows, "nv_photo");
  EXPECT_EQ(photo["status"], "green");
  EXPECT_EQ(photo["detail"], high_end_detail);
  // Unlike the yellow rows' "Aplicar", the button here says "Desactivar", since the row is already
  // green and the change is optional.
  EXPECT_EQ(photo["action"], (Json{{"type", "fix"}, {"label", "Desactivar"},
                                   {"confirm", "¿Cambiar en el driver de NVIDIA: Modo foto / filtros de juego → Desactivado?"},
                                   {"reboot", false}}));
  rows = run(Json::object(), blocked);
  EXPECT_EQ(row(rows, "nv_photo")["action"]["type"], "open");
  EXPECT_EQ(row(rows, "nv_photo")["detail"], high_end_detail + " " + nv_manual_hint("nv_photo"));

  set(0x1075D972, 0);
  rows = run(Json::object(), blocked);
  EXPECT_EQ(row(rows, "nv_photo")["value"], "Desactivado  (configuración global)");
  // Once photo mode is off there is nothing left to change, so even a blocked key gets no button
  // to open the app.
  EXPECT_TRUE(row(rows, "nv_photo")["action"].is_null());
}

}  // namespace
}  // namespace tervalune
