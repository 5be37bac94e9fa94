/*
 * Exercises the Spanish-to-English translation of reply texts, from a single string up to the
 * running program. The first tests check translate_text and translate_json_value against the
 * built-in table; later ones drive the matcher, the table builder and the file merge with small
 * tables written in place. The cache tests share one cache for the whole process, so they empty it
 * before they count or race. The coverage part reads the C++ sources as text, picks out the string
 * literals that look Spanish and asks the table whether each has an English row.
 */
#include "base/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "built_program.h"
#include "http_client.h"
#include "test_support.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::utf8_to_u32;

// value() throws when the text does not parse, so a mistyped sample stops its own test instead of
// going on as a null document.
Json parse(std::string_view text) { return norvane::parse_json_text(text).value(); }

TEST(Translation, ExactEntryScoresItsLength) {
  const auto r = translate_text("Acción desconocida");
  EXPECT_EQ(r.text, "Unknown action");
  // The score counts characters, not bytes: six for "Acción", one blank and eleven for
  // "desconocida" make 18, while the same text takes 19 bytes in UTF-8.
  EXPECT_EQ(r.score, 18u);
}

// The rows run against the built-in table, so a change to the English of one of these entries has
// to be made here too. Several rows expect the input back unchanged: a text the table does not
// cover is returned as it came, never as an empty string.
TEST(Translation, CasesOfTheMatcher) {
  // name is printed when a row fails, since the texts alone do not tell which rule was being
  // checked.
  struct Row {
    const char* name;
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"placeholders with two-digit numbers", "Más FPS: 12 % (60 → 72).", "More FPS: 12 % (60 → 72)."},
      {"leading placeholder", "8 núcleos / 16 hilos", "8 cores / 16 threads"},
      {"placeholder text translated in turn", "Error al revertir: Acción desconocida", "Revert error: Unknown action"},
      {"surrounding blanks kept", "  Acción desconocida  ", "  Unknown action  "},
      {"lower-case start", "acción desconocida", "unknown action"},
      {"two exact sentences", "No había nada que deshacer después de ese punto. Confirma los cambios antes de aplicarlos.",
       "There was nothing to undo after that point. Confirm the changes before applying them."},
      {"parts joined by a middle dot", "Acción desconocida · token inválido · no existe",
       "Unknown action · invalid token · doesn't exist"},
      {"embedded between other words", "hola Acción desconocida mundo", "hola Unknown action mundo"},
      {"glued to letters on both sides", "xAcción desconocidax", "xAcción desconocidax"},
      {"final full stop the entry lacks", "Acción desconocida.", "Unknown action."},
      {"one character", "a", "a"},
      {"digits and signs only", "12 % + 3", "12 % + 3"},
      {"empty", "", ""},
      {"not covered", "Algo que nadie tradujo", "Algo que nadie tradujo"},
      {"lower-case letters without an upper-case form", "ªº", "ªº"},
      {"short capture kept as it is", "Hilos de render → 4", "Render threads → 4"},
      {"network error with its explanation",
       "error de red 12029 (no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando)",
       "network error 12029 (couldn't connect: a firewall, antivirus or VPN is blocking it)"},
      {"device class after Windows's own device name", "Apagado en Realtek 2.5GbE Controller (Red)",
       "Off on Realtek 2.5GbE Controller (Network)"},
      {"device classes of two devices", "Apagado en Realtek 2.5GbE Controller (Red), NVIDIA GeForce RTX 4070 (GPU)",
       "Off on Realtek 2.5GbE Controller (Network), NVIDIA GeForce RTX 4070 (GPU)"},
      {"line breaks kept", "Acción desconocida\n\nBorra a mano la carpeta C:\\Juegos\\Tervalune.",
       "Unknown action\n\nDelete the folder C:\\Juegos\\Tervalune by hand."},
  };
  // EXPECT rather than ASSERT keeps the loop going, so one run reports all the rows that fail.
  for (const auto& r : rows) EXPECT_EQ(translate_text(r.in).text, r.out) << r.name;
}

// The number picks the row: "1 punto deshecho" and "3 puntos deshechos" have to reach different
// English. Messages are also put together from parts, so "Corrección: Desactivar el modo juego:
// falta el respaldo de config.cfg" has its prefix and its ending translated, while the label in
// the middle, which the table does not hold, comes through in Spanish.
TEST(Translation, RevertMessagesAsTheEngineBuildsThem) {
  const std::pair<const char*, const char*> rows[] = {
      {"Listo: volviste al estado inicial (3 puntos deshechos, 5 valores restaurados).",
       "Done: you went back to the initial state (3 points undone, 5 values restored)."},
      {"Listo: volviste al punto elegido (1 punto deshecho, 12 valores restaurados). 12 no se pudieron "
       "restaurar.",
       "Done: you went back to the chosen point (1 point undone, 12 values restored). 12 could not be restored."},
      {"Listo: volviste al estado inicial (2 puntos deshechos, 1 valor restaurado).",
       "Done: you went back to the initial state (2 points undone, 1 value restored)."},
      {"No había nada que deshacer después de ese punto. Hay ajustes del archivo de KQ en un punto más viejo: cierra "
       "el juego y vuelve a pulsar para seguir.",
       "There was nothing to undo after that point. There are KQ file settings at an older point: close the game and "
       "press again to continue."},
      {"Corrección: Desactivar el modo juego: falta el respaldo de config.cfg",
       "Fix: Desactivar el modo juego: backup missing for config.cfg"},
      {"Optimizar PC: valor no válido para GameDVR_Enabled", "Optimize PC: invalid value for GameDVR_Enabled"},
      {"Error al revertir: acceso denegado", "Revert error: access denied"},
  };
  for (const auto& [es, en] : rows) EXPECT_EQ(translate_text(es).text, en) << es;
}

// Texts of the check list and the live view that came back in Spanish in English replies: names
// and values of rows, buttons, device classes inside details, an optional part of a detail, a
// name built from a game's title, a tool's kind, and the rows and buttons other rows point to.
TEST(Translation, TextsOfTheReviewAndTheLiveView) {
  // The long rows mix both treatments in one text. "Controlador PCI 0000:00:03.0 (Red)" keeps the
  // device's own name and changes only the class in brackets, and the plan name in «Equilibrado»
  // is translated and moves into straight quotes, because English texts use those.
  const std::pair<const char*, const char*> rows[] = {
      {"Procesador", "Processor"},
      {"Auto HDR de Windows", "Windows Auto HDR"},
      {"Activo", "On"},
      {"Desconocido", "Unknown"},
      {"Desactivar", "Turn off"},
      {"Navegadores", "Browsers"},
      {"Audio y mezcladores", "Audio and mixers"},
      {"Discord, TeamSpeak y Mumble.", "Discord, TeamSpeak and Mumble."},
      {"Archivo de configuración de Black Ops 7", "Black Ops 7 config file"},
      {"Archivo de configuración de tu juego", "Your game's config file"},
      {"[clave: TextureQuality]", "[key: TextureQuality]"},
      {"Estos dispositivos soportan MSI Mode pero están en interrupciones heredadas: Controlador PCI 0000:00:03.0 (Red), "
       "NVIDIA GeForce RTX 4070 (GPU). Activar MSI Mode reduce la latencia de interrupciones y no afecta tu velocidad de "
       "internet. Requiere reiniciar la PC.",
       "These devices support MSI Mode but use legacy interrupts: Controlador PCI 0000:00:03.0 (Network), NVIDIA GeForce "
       "RTX 4070 (GPU). Turning MSI Mode on lowers interrupt latency and does not affect your internet speed. The PC must "
       "be restarted."},
      {"Tu plan «Equilibrado» todavía ahorra energía en: Suspensión selectiva de USB (el mouse, el control o la interfaz "
       "de audio pueden suspenderse un instante). Opcional: Apagar el disco duro tras (los discos se apagan y tardan en "
       "despertar). El botón ajusta solo esas opciones dentro de tu plan actual (sin cambiar a Alto/Máximo rendimiento).",
       "Your plan \"Balanced\" still saves power on: USB selective suspend (the mouse, the controller or the audio interface "
       "may be suspended for a moment). Optional: Turn off hard disk after (the disks turn off and take a while to wake "
       "up). The button adjusts only those options within your current plan (without switching to High/Ultimate "
       "performance)."},
  };
  for (const auto& [es, en] : rows) EXPECT_EQ(translate_text(es).text, en) << es;
  // A tool's kind is a text, not a code; codes under the same key stay.
  EXPECT_EQ(norvane::dump_compact(translate_json_value(parse(
                R"({"pollers":[{"name":"CapFrameX","kind":"medición de FPS"}],"items":[{"kind":"svc"},{"kind":"svc3"}]})"))),
            R"({"pollers":[{"name":"CapFrameX","kind":"FPS measurement"}],"items":[{"kind":"svc"},{"kind":"svc3"}]})");
  // English texts that point at another row or button name them in English.
  for (const char* es : {"Cambio manual: OPTIMIZAR no lo toca. El MPO (Multiplane Overlay) deja que Windows muestre el "
                         "juego y otras ventanas en capas separadas. SÍ conviene apagarlo si tienes dos o más monitores y "
                         "hay tirones, parpadeos o pantalla negra cuando en el otro monitor corre un video, el navegador, "
                         "Discord o TikTok LIVE Studio, si tus monitores tienen Hz distintos, o si juegas en ventana sin "
                         "bordes y parpadea al hacer Alt+Tab o al abrir overlays. NO se recomienda si juegas en pantalla "
                         "completa con un solo monitor y no tienes esos síntomas: ahí casi no cambia nada. Puede afectar: "
                         "sin MPO, lo que va en ventana pasa por el compositor de Windows y puede sumar un cuadro de "
                         "retraso, y los videos usan un poco más la tarjeta. No arregla tirones del procesador, de "
                         "sombreadores o de texturas (revisa la fila «Tirones (stuttering)»). Hay que reiniciar la PC. Con "
                         "«Encender MPO (de fábrica)» regresa a como viene Windows."}) {
    // The row names are translated through the same table instead of being written out here, so
    // rewording a row's English without rewording the texts that point at it makes this fail.
    const std::string en = translate_text(es).text;
    EXPECT_NE(en.find("\"" + translate_text("Tirones (stuttering)").text + "\""), std::string::npos) << en;
    EXPECT_NE(en.find("\"" + translate_text("Encender MPO (de fábrica)").text + "\""), std::string::npos) << en;
    // Finding the English name is not enough, because a text could carry both. These two searches
    // make sure that the Spanish name is gone as well.
    EXPECT_EQ(en.find("Tirones"), std::string::npos) << en;
    EXPECT_EQ(en.find("Encender"), std::string::npos) << en;
  }
}

TEST(Translation, ScoresOfCompositeResults) {
  // Blanks around a covered text count as covered.
  EXPECT_EQ(translate_text("  Acción desconocida  ").score, 22u);
  // Captures of two characters or fewer add nothing.
  const std::string fps = "Más FPS: 12 % (60 → 72).";
  // The text has 24 characters. Its captures "12", "60" and "72" hold two characters each and add
  // nothing, so the score is 24 - 6 = 18, which is the literal part of the pattern.
  EXPECT_EQ(translate_text(fps).score, utf8_to_u32(fps).size() - 6);
  // A score of 0 tells the caller that nothing matched, which the returned text alone cannot show,
  // since it equals the input.
  EXPECT_EQ(translate_text("Algo que nadie tradujo").score, 0u);
}

TEST(TranslationJson, SkipKeysCodeKeysAndSeries) {
  // One sample holds the different rules side by side. "path", "id" and "file" are skip keys, and
  // under "id" the whole subtree is kept, nested object and list included. "status", "state" and
  // "level" are code keys, where "running" stays but a sentence is translated. The lists that
  // begin with a number or a boolean are copied whole, while "texts", which begins with a string,
  // is translated around its number.
  const Json reply = parse(R"({
    "msg": "Acción desconocida",
    "path": "Acción desconocida",
    "id": {"a": "Acción desconocida", "b": ["token inválido"]},
    "status": "running",
    "state": "Acción desconocida",
    "level": "no existe",
    "series": [1, "Acción desconocida", 2.5],
    "flags": [true, "no existe", false],
    "texts": ["Acción desconocida", 3, "no existe"],
    "nested": [{"name": "no existe", "file": "no existe"}],
    "n": 3, "ok": false, "none": null
  })");
  const Json out = translate_json_value(reply);
  // Both sides go through the same parser and dump_compact, so layout and blanks in the raw
  // strings do not matter, but the values and their types do.
  EXPECT_EQ(norvane::dump_compact(out),
            norvane::dump_compact(parse(R"({
    "msg": "Unknown action",
    "path": "Acción desconocida",
    "id": {"a": "Acción desconocida", "b": ["token inválido"]},
    "status": "running",
    "state": "Unknown action",
    "level": "doesn't exist",
    "series": [1, "Acción desconocida", 2.5],
    "flags": [true, "no existe", false],
    "texts": ["Unknown action", 3, "doesn't exist"],
    "nested": [{"name": "doesn't exist", "file": "no existe"}],
    "n": 3, "ok": false, "none": null
  })")));
  // The input is left as it was; a member name given for a top-level text applies its rule.
  EXPECT_EQ(reply["msg"], "Acción desconocida");
  // The second argument stands for the member name a top-level text would have had. "path"
  // therefore blocks the translation of "no existe", and "status" lets it through because it reads
  // as a text, whereas "no_existe" is kept as a code.
  EXPECT_EQ(translate_json_value(Json("no existe"), "path"), "no existe");
  EXPECT_EQ(translate_json_value(Json("no_existe"), "status"), "no_existe");
  EXPECT_EQ(translate_json_value(Json("no existe"), "status"), "doesn't exist");
}

// Members named by a route as the player's words or the machine's names are copied as they are,
// whatever the table holds; every other member is translated as before, the same text included.
TEST(TranslationJson, VerbatimMembersStayAsWritten) {
  // The same words stand at many depths on purpose: a path that matched too widely or too narrowly
  // would change some other "Con tirones" in the output. "series" and "path" hold them as well,
  // and they stay Spanish in each row below by their own rules, whatever the verbatim list says.
  const Json reply = parse(R"({
    "rec": {"name": "Después: con tirones", "last": {"name": "Con tirones", "msg": "Con tirones"}, "msg": "Con tirones"},
    "list": [{"name": "Con tirones", "cal": {"cpu": "Procesador", "gpu": "Con tirones"}, "title": "Con tirones"},
             {"name": "Procesador", "cal": null}],
    "by_id": {"a": {"name": "Con tirones"}, "b": {"name": "Procesador", "value": "Con tirones"}},
    "name": "Con tirones", "series": [1, "Con tirones", 2],
    "path": "Con tirones"
  })");
  // verbatim holds the paths to copy as they are: member names joined by "/", with "*" standing
  // for any element of a list or any member of an object. expected is the whole reply in compact
  // form, so a change in a place the row is not about also fails.
  struct Row {
    const char* name;
    std::vector<std::string_view> verbatim;
    const char* expected;
  };
  const Row rows[] = {
      {"no member named: every text translated", {},
       R"({"rec":{"name":"Después: stuttery","last":{"name":"Stuttery","msg":"Stuttery"},"msg":"Stuttery"},)"
       R"("list":[{"name":"Stuttery","cal":{"cpu":"Processor","gpu":"Stuttery"},"title":"Stuttery"},)"
       R"({"name":"Processor","cal":null}],"by_id":{"a":{"name":"Stuttery"},"b":{"name":"Processor","value":"Stuttery"}},)"
       R"("name":"Stuttery","series":[1,"Con tirones",2],"path":"Con tirones"})"},
      {"a path through objects stops at its own member", {"rec/name", "rec/last/name"},
       R"({"rec":{"name":"Después: con tirones","last":{"name":"Con tirones","msg":"Stuttery"},"msg":"Stuttery"},)"
       R"("list":[{"name":"Stuttery","cal":{"cpu":"Processor","gpu":"Stuttery"},"title":"Stuttery"},)"
       R"({"name":"Processor","cal":null}],"by_id":{"a":{"name":"Stuttery"},"b":{"name":"Processor","value":"Stuttery"}},)"
       R"("name":"Stuttery","series":[1,"Con tirones",2],"path":"Con tirones"})"},
      {"\"*\" for every element and every member; a whole subtree", {"list/*/name", "list/*/cal", "by_id/*/name"},
       R"({"rec":{"name":"Después: stuttery","last":{"name":"Stuttery","msg":"Stuttery"},"msg":"Stuttery"},)"
       R"("list":[{"name":"Con tirones","cal":{"cpu":"Procesador","gpu":"Con tirones"},"title":"Stuttery"},)"
       R"({"name":"Procesador","cal":null}],"by_id":{"a":{"name":"Con tirones"},"b":{"name":"Procesador","value":"Stuttery"}},)"
       R"("name":"Stuttery","series":[1,"Con tirones",2],"path":"Con tirones"})"},
      {"a top-level member; paths that lead nowhere change nothing", {"name", "nope/name", "rec/name/deeper", "/"},
       R"({"rec":{"name":"Después: stuttery","last":{"name":"Stuttery","msg":"Stuttery"},"msg":"Stuttery"},)"
       R"("list":[{"name":"Stuttery","cal":{"cpu":"Processor","gpu":"Stuttery"},"title":"Stuttery"},)"
       R"({"name":"Processor","cal":null}],"by_id":{"a":{"name":"Stuttery"},"b":{"name":"Processor","value":"Stuttery"}},)"
       R"("name":"Con tirones","series":[1,"Con tirones",2],"path":"Con tirones"})"},
  };
  // The same const reply is used for all four rows, so each run has to build its own result; one
  // that wrote into the input would spoil the rows after it.
  for (const Row& r : rows)
    EXPECT_EQ(norvane::dump_compact(translate_json_value(reply, std::nullopt, r.verbatim)), r.expected) << r.name;
  // A reply that is itself a list, as the capture list is.
  const Json list = parse(R"([{"name": "Con tirones", "why": "Con tirones"}])");
  // When the reply itself is a list there is no member name to begin with, so the path starts at
  // "*". "why" is translated, which shows that the pattern reaches no further than the member it
  // names.
  const std::string_view names[] = {"*/name"};
  EXPECT_EQ(norvane::dump_compact(translate_json_value(list, std::nullopt, names)),
            R"([{"name":"Con tirones","why":"Stuttery"}])");
}

// The replies of the change-history routes, exactly as the revert engine builds them.
TEST(TranslationJson, RevertRepliesInEnglish) {
  const Json empty = parse(R"({"initial":null,"events":[],"active":0,"current":0,"game_running":false,)"
                           R"("legacy":false,"ok":true,"msg":"No había nada que deshacer después de ese punto.",)"
                           R"("errors":[]})");
  const Json en = translate_json_value(empty);
  EXPECT_EQ(en["msg"], "There was nothing to undo after that point.");
  // The expected reply is the input with one member replaced, so the comparison also fails if a
  // key is dropped, added or moved, or if a number or boolean changes its form.
  Json expected = empty;
  expected["msg"] = "There was nothing to undo after that point.";
  EXPECT_EQ(norvane::dump_compact(en), norvane::dump_compact(expected));

  // The sample mixes whole and fractional times, an empty label list, a source code and an error
  // made of three parts, because a real history reply holds them together and the translation has
  // to pass the non-text members through untouched.
  const Json done = parse(R"({"initial":null,"events":[{"id":2,"time":1765000000.5,"title":"Hilos de render → 6",)"
                          R"("source":"correccion","labels":["Hilos de render"],"n":1,"reverted":1765000100.25,)"
                          R"("game":true},{"id":1,"time":1765000000,"title":"Corrección: Plan de energía",)"
                          R"("source":"correccion","labels":[],"n":2,"reverted":1765000100.25,"game":false}],)"
                          R"("active":0,"current":0,"game_running":false,"legacy":false,"ok":false,)"
                          R"("msg":"Listo: volviste al estado inicial (2 puntos deshechos, 2 valores )"
                          R"(restaurados). 1 no se pudo restaurar.",)"
                          R"("errors":["Corrección: Plan de energía: falta el respaldo de Energía.pow"]})");
  const Json out = translate_json_value(done);
  EXPECT_EQ(out["msg"],
            "Done: you went back to the initial state (2 points undone, 2 values restored). 1 could not be "
            "restored.");
  EXPECT_EQ(out["events"][0]["title"], "Render threads → 6");
  EXPECT_EQ(out["events"][0]["source"], "correccion");
  EXPECT_EQ(out["events"][0]["id"], 2);
  EXPECT_EQ(out["events"][1]["title"], "Fix: Power plan");  // the check row's name has its English row
  // The message is translated part by part: the prefix, the check's name and the ending each have
  // their English. The file name "Energía.pow" is a capture the table does not know, so it keeps
  // its Spanish spelling.
  EXPECT_EQ(out["errors"][0], "Fix: Power plan: backup missing for Energía.pow");
}

TEST(TranslationMatch, PlaceholdersCaptureAsLittleAsPossibleAndBacktrack) {
  // The three segments are the literal parts around two placeholders, as in "x{0}y{1}z". The last
  // argument asks that the match reach the end of the text.
  const std::vector<std::u32string> segs = {U"x", U"y", U"z"};
  auto m = i18n_match(U"xAyBz-yCz", 0, segs, true);
  ASSERT_TRUE(m);
  // A match to the end cannot stop at the first "z", at position 4, so the second capture grows
  // until the "z" at position 8 closes the text. It becomes "Bz-yC", positions 3 to 8 with the end
  // left out, and end is 9.
  EXPECT_EQ(m->end, 9u);
  EXPECT_EQ(m->captures, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {3, 8}}));
  m = i18n_match(U"xAyBz-yCz", 0, segs, false);
  ASSERT_TRUE(m);
  // Without the need to reach the end the first "z" is enough: the match covers "xAyBz" and ends
  // at 5, leaving "-yCz" to the caller.
  EXPECT_EQ(m->end, 5u);
  // Empty first and last segments mean the pattern begins and ends with a placeholder. Starting at
  // position 2, the first capture stops at the nearest dot and takes "a"; the second has to run to
  // the end and takes "b.c". The two dots before the start are not looked at.
  m = i18n_match(U"..a.b.c", 2, {U"", U".", U""}, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->captures, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 3}, {4, 7}}));
  // Three ways to fail: the last literal never comes, the text left from the start position is
  // shorter than the segment, and a character is left over when the whole text has to match.
  EXPECT_FALSE(i18n_match(U"xAy", 0, segs, false));
  EXPECT_FALSE(i18n_match(U"ab", 1, {U"ab"}, false));
  EXPECT_FALSE(i18n_match(U"abc", 0, {U"ab"}, true));
}

TEST(TranslationMatch, FillPutsCapturesInTheirPlaces) {
  TranslationPattern p;
  // There is always one segment more than there are placeholder numbers, so a pattern that ends in
  // a placeholder carries an empty last segment. This one is the row "De {0} a {1}".
  p.segments = {U"De ", U" a ", U""};
  p.numbers = {0, 1};
  // The English may use the placeholders in another order and more than once, so the captures are
  // looked up by number and not by position.
  p.english = U"{1} (from {0}, {0})";
  const std::u32string text = U"De ab a Acción desconocida";
  const auto m = i18n_match(text, 0, p.segments, true);
  ASSERT_TRUE(m);
  const auto [english, score] = fill_translation_pattern(p, text, m->captures);
  EXPECT_EQ(english, U"Unknown action (from ab, ab)");
  // Only the translated capture counts here: "Acción desconocida" gives 18, "ab" is too short to
  // add anything, and using it twice changes nothing. The six literal characters of "De " and " a
  // " are not part of what this function returns.
  EXPECT_EQ(score, 18u);
}

// Digits and blanks do not prevent a text from being all capitals, but at least one letter is
// needed: "60 %" and the empty text are not. "ÁÉ" shows that case is judged by Unicode and not
// just for ASCII letters.
TEST(TranslationMatch, AllCaps) {
  EXPECT_TRUE(is_all_caps(U"FPS 60"));
  EXPECT_TRUE(is_all_caps(U"ÁÉ"));
  EXPECT_FALSE(is_all_caps(U"FPs"));
  EXPECT_FALSE(is_all_caps(U"60 %"));
  EXPECT_FALSE(is_all_caps(U""));
}

TEST(TranslationTableBuild, OrderIndexAndAnchors) {
  // The sample mixes good rows with broken ones. "not a pair", [1, "x"] and ["solo"] are passed
  // over without failing the rest, and the second "Hola {0}" does not make a new pattern, so eight
  // usable rows leave seven patterns. The settings are damaged in the same spirit: a number among
  // the skip keys, a string where a list belongs and a fractional min_anchor.
  const TranslationTable t = build_translation_table(R"({
    "entries": [
      ["Hola {0}", "Hi {0}"],
      "not a pair", [1, "x"], ["solo"],
      ["Hola mundo", "Hello world"],
      ["Hola {0}", "Hello {0}"],
      ["Hola grande {0} y {1}", "Hi big {0} and {1}"],
      ["{0} de {1}", "{0} of {1}"],
      ["Dos palabras largas", "Two long words"],
      ["  corto  ", "short"],
      ["Texto {0}{99999999999999999999999}", "Text"]
    ],
    "skip_keys": ["path", 3], "code_keys": "status", "min_anchor": 7.5})");
  ASSERT_EQ(t.patterns.size(), 7u);
  EXPECT_EQ(t.patterns[0].english, U"Hello {0}");  // first position, later English
  EXPECT_EQ(t.min_anchor, 7u);
  EXPECT_EQ(t.skip_keys, (std::unordered_set<std::string>{"path"}));
  EXPECT_TRUE(t.code_keys.empty());
  EXPECT_EQ(t.exact.at(U"Hola mundo"), U"Hello world");
  // exact holds whole texts without placeholders, so a lookup there is a plain comparison; rows
  // with placeholders are found through prefix_index.
  EXPECT_EQ(t.exact.count(U"Hola {0}"), 0u);
  // "Hola grande …" (literal 15) before "Hola {0}" (literal 5) under the key "Hola".
  EXPECT_EQ(t.prefix_index.at(U"Hola"), (std::vector<std::size_t>{2, 0}));
  // A row that begins with a placeholder has no first word to be filed under, so it goes under the
  // empty key.
  EXPECT_EQ(t.prefix_index.at(U""), (std::vector<std::size_t>{3}));
  // The second placeholder number does not fit in 64 bits and becomes 0 instead of wrapping to
  // some other value or making the row fail.
  EXPECT_EQ(t.patterns[6].numbers, (std::vector<std::uint64_t>{0, 0}));
  // Anchors: both ends literal, at least seven literal characters, longest first.
  std::vector<std::u32string> searches;
  for (const auto& a : t.anchors) searches.push_back(a.search);
  // "Dos palabras largas" has 19 characters and "Hola mundo" 10, both above min_anchor 7. The rows
  // that end in a placeholder are left out, and so is "  corto  ", although its row is nine
  // characters long with the blanks.
  EXPECT_EQ(searches, (std::vector<std::u32string>{U"Dos palabras largas", U"Hola mundo"}));
}

TEST(TranslationTableBuild, FilesMergeInTheirOrder) {
  // b.json does not parse and c.json is a list, not an object; both are passed over and the files
  // after them still count. The order of the array is the order of the merge.
  const TranslationFile files[] = {
      {"a.json", R"({"entries": [["Uno", "One"], ["Dos", "Two"]], "skip_keys": ["path", "id"],
                    "stays_spanish": ["tal cual"]})"},
      {"b.json", "{not json"},
      {"c.json", R"(["an", "array"])"},
      {"d.json", R"({"entries": [["Dos", "Second"], ["Tres {0}", "Three {0}"]], "skip_keys": ["id", "url"],
                    "code_keys": ["state"], "min_anchor": 5})"},
      {"e.json", R"({"min_anchor": 9})"},
  };
  // Each member has its own rule. Entries are joined end to end with repeats kept, key lists are
  // joined without repeats in order of first appearance, and the last min_anchor wins, 9 over 5.
  // "stays_spanish" is not carried into the merged document, so whoever needs it has to read the
  // files one by one.
  EXPECT_EQ(merge_translation_files(files),
            R"({"entries":[["Uno","One"],["Dos","Two"],["Dos","Second"],["Tres {0}","Three {0}"]],)"
            R"("skip_keys":["path","id","url"],"code_keys":["state"],"min_anchor":9})");
  // Built into a table, a Spanish text given twice keeps its first place and takes the later English.
  const TranslationTable t = build_translation_table(merge_translation_files(files));
  EXPECT_EQ(t.exact.at(U"Dos"), U"Second");
  // "Dos" keeps position 1, right after "Uno". Positions matter because prefix_index refers to the
  // patterns by them.
  EXPECT_EQ(t.patterns[1].english, U"Second");
  EXPECT_EQ(t.min_anchor, 9u);
  // With no files the three lists are still present, though empty, and min_anchor is absent, which
  // leaves the builder to its own default.
  EXPECT_EQ(merge_translation_files({}), R"({"entries":[],"skip_keys":[],"code_keys":[]})");
}

// A row on a file's "whole_only" list is no anchor: it translates a whole text (or a whole piece
// between sentence marks), never a word inside a sentence the table does not hold.
TEST(TranslationTableBuild, WholeOnlyRowsAreNoAnchors) {
  // "Desactivar" is listed by both files and appears once in the merged list. Its ten characters
  // would be enough for an anchor, as the equally long "Procesador" shows, so only the list keeps
  // it out.
  const TranslationFile files[] = {
      {"a.json", R"({"entries": [["Desactivar", "Turn off"], ["Procesador", "Processor"]], "whole_only": ["Desactivar"]})"},
      {"b.json", R"({"entries": [["Modo de juego", "Game mode"]], "whole_only": ["Modo de juego", "Desactivar"]})"},
  };
  const std::string merged = merge_translation_files(files);
  EXPECT_EQ(merged, R"({"entries":[["Desactivar","Turn off"],["Procesador","Processor"],["Modo de juego","Game mode"]],)"
                    R"("skip_keys":[],"code_keys":[],"whole_only":["Desactivar","Modo de juego"]})");
  const TranslationTable t = build_translation_table(merged);
  std::vector<std::u32string> searches;
  for (const auto& a : t.anchors) searches.push_back(a.search);
  EXPECT_EQ(searches, (std::vector<std::u32string>{U"Procesador"}));
  EXPECT_EQ(t.exact.at(U"Desactivar"), U"Turn off");

  // The built-in table: the button is translated, the same word inside a recorded label is not.
  EXPECT_EQ(translate_text("Desactivar").text, "Turn off");
  EXPECT_EQ(translate_text("Corrección: Desactivar").text, "Fix: Turn off");
  // If "Desactivar" were an anchor, this label would come out half translated as "Turn off el modo
  // juego". Staying out of the anchors leaves the whole label in Spanish.
  EXPECT_EQ(translate_text("Desactivar el modo juego").text, "Desactivar el modo juego");
}

// A name the player gave (a capture's) placed inside a message stays as written in
// English, even where its words are texts of the table; the rest of the message is translated.
TEST(TranslationTableBuild, NamesInsideMessagesStayAsWritten) {
  // "as_written" is keyed by the Spanish text of the row and lists the placeholder numbers whose
  // captures are copied without translation. In the first row {0} is the name a player gave and
  // {1} a count.
  const TranslationFile files[] = {
      {"a.json", R"({"entries": [["Guardada: {0} ({1} cuadros).", "Saved: {0} ({1} frames)."], ["con tirones", "stuttery"],
                     ["Tu plan «{0}» ahorra en: {1}.", "Your plan «{0}» saves on: {1}."]],
                     "as_written": {"Guardada: {0} ({1} cuadros).": [0], "Tu plan «{0}» ahorra en: {1}.": [1]}})"},
      {"b.json", R"({"entries": [], "as_written": {"Tu plan «{0}» ahorra en: {1}.": [0]}})"},
  };
  const TranslationTable t = build_translation_table(merge_translation_files(files));
  EXPECT_EQ(t.patterns[0].as_written, (std::vector<std::uint64_t>{0}));
  // The first file gives [1] for this row and the second [0]. The result is [0] and not [0, 1], so
  // a file that adds a number has to repeat the ones it wants to keep.
  EXPECT_EQ(t.patterns[2].as_written, (std::vector<std::uint64_t>{0})) << "a later file's list replaces an earlier one";

  struct Case {
    const char* es;
    const char* en;
  };
  // These cases go through the built-in table and not the small one above, so they also check that
  // the shipped files carry their own "as_written" lists. On its own, "Después: con tirones" would
  // come out as "Después: stuttery"; inside this message the name stays whole.
  for (const Case& c : {
           Case{"Captura guardada: Después: con tirones (300 cuadros).", "Capture saved: Después: con tirones (300 frames)."},
           Case{"Captura guardada: con tirones (12 cuadros). Se borraron 2 capturas antiguas para no pasar de 500 MB.",
                "Capture saved: con tirones (12 frames). Deleted 2 old captures to stay within 500 MB."},
           Case{"Captura guardada: con tirones (12 cuadros). Se borró 1 captura antigua para no pasar de 500 MB.",
                "Capture saved: con tirones (12 frames). Deleted 1 old capture to stay within 500 MB."},
           Case{"No se pudo guardar la captura: con tirones (865 cuadros). Tervalune no tocó C:\\T\\data\\capturas\\c.json.gz: "
                "una carpeta de su ruta es un enlace o una unión a otro lugar.",
                "Couldn't save the capture: con tirones (865 frames). Tervalune didn't touch C:\\T\\data\\capturas\\c.json.gz: "
                "a folder on its path is a link or junction to another place."},
       })
    EXPECT_EQ(translate_text(c.es).text, c.en);
  // The same words as a text of their own are still the table's.
  EXPECT_EQ(translate_text("con tirones").text, "stuttery");
}

TEST(TranslationTableBuild, BuiltinFilesAreSortedModuleFiles) {
  // The order of these files decides which English wins when two of them give the same Spanish
  // text, so it has to be fixed. Sorting by name makes it independent of how the build happened to
  // list them.
  const auto files = builtin_translation_files();
  ASSERT_FALSE(files.empty());
  std::vector<std::string> names;
  for (const auto& f : files) {
    names.emplace_back(f.name);
    const auto doc = norvane::parse_json_text(f.text);
    ASSERT_TRUE(doc && doc->is_object()) << f.name;
    // The settings that hold for the whole table are set once, in the common file.
    EXPECT_TRUE(f.name == "common.json" || !doc->contains("min_anchor")) << f.name;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // adjacent_find sees only neighbours, so it finds repeated names because the list was checked to
  // be sorted just before.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(builtin_translation_document(), merge_translation_files(files));
}

TEST(TranslationTableBuild, BuiltinDocumentIsSound) {
  const auto doc = norvane::parse_json_text(builtin_translation_document());
  ASSERT_TRUE(doc && doc->is_object());
  // The skip and code lists are compared in full below, so adding a key to a table file means
  // adding it here. That is worth the trouble: a key on the wrong list turns a file name or a code
  // into English, or leaves a sentence in Spanish.
  EXPECT_EQ((*doc)["min_anchor"], 7);
  EXPECT_EQ(norvane::dump_compact((*doc)["skip_keys"]),
            R"(["dev","device","exe","file","files","ft","game_file","id","key","md","notes_html","path",)"
            R"("proc","profile","rec_raw","rule","sha256","target","token","topic","type","uid","url"])");
  EXPECT_EQ(norvane::dump_compact((*doc)["code_keys"]),
            R"(["cmap","conn_kind","kind","level","limit","lvl","map","mapf","phase_id","size","state","status","verdict"])");
  // Collects the Spanish texts seen so far. The builder would quietly let a later duplicate
  // replace the English of an earlier one, so in the shipped files a repeated text is treated as
  // an error.
  std::set<std::string> seen;
  for (const auto& e : (*doc)["entries"]) {
    ASSERT_TRUE(e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) << e.dump();
    const std::string es = e[0], en = e[1];
    EXPECT_TRUE(seen.insert(es).second) << "twice: " << es;
    EXPECT_FALSE(en.empty()) << es;
    // The English carries exactly the placeholders of the Spanish.
    auto numbers_of = [](const std::string& s) {
      // A multiset keeps repeats, so a row that uses {0} twice in Spanish and once in English
      // fails, while a different order of the same placeholders passes.
      std::multiset<std::string> out;
      for (size_t i = s.find('{'); i != std::string::npos; i = s.find('{', i + 1)) {
        size_t j = i + 1;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        // At least one digit and a closing brace are needed, so a lone "{" or an empty "{}" in a
        // text is not counted as a placeholder.
        if (j > i + 1 && j < s.size() && s[j] == '}') out.insert(s.substr(i, j - i + 1));
      }
      return out;
    };
    EXPECT_EQ(numbers_of(es), numbers_of(en)) << es;
  }
  // The builder drops rows it cannot use and merges repeats, so equal counts mean that each
  // distinct row reached the table.
  EXPECT_EQ(load_translation_table().patterns.size(), seen.size());
}

// Each language quotes one way: the Spanish texts with «», the English ones with straight quotes,
// never the other language's marks or typographic ones. A JSON key named in a Spanish text ("clave":)
// is code, not a quotation.
TEST(TranslationTableBuild, EachLanguageQuotesOneWay) {
  const auto doc = norvane::parse_json_text(builtin_translation_document());
  ASSERT_TRUE(doc && doc->is_object());
  // Takes out a quoted key together with its colon: "clave": 1 leaves only " 1" behind, so the
  // straight quotes of the key are not mistaken for a Spanish quotation.
  static const std::regex json_key(R"rx("[A-Za-z_]+"\s*:)rx");
  std::string wrong;
  for (const auto& e : (*doc)["entries"]) {
    const std::string es = e[0], en = e[1];
    // The English is searched for the guillemets and the curly double quotes; straight quotes are
    // what it should use. The Spanish check below runs the other way round and leaves «» alone.
    for (const char* mark : {"\u00ab", "\u00bb", "\u201c", "\u201d"})
      if (en.find(mark) != std::string::npos) wrong += "  English " + norvane::dump_compact(Json(en)) + "\n";
    const std::string es_text = std::regex_replace(es, json_key, "");
    if (es_text.find('"') != std::string::npos || es_text.find("\u201c") != std::string::npos ||
        es_text.find("\u201d") != std::string::npos)
      wrong += "  Spanish " + norvane::dump_compact(Json(es)) + "\n";
  }
  // The offending texts are gathered into one string, so a single run lists them together instead
  // of stopping at the first.
  EXPECT_TRUE(wrong.empty()) << "texts quoting another way:\n" << wrong;
}

TEST(TranslationCacheTest, EmptiedWhenFull) {
  // Tests that ran earlier in this process have already filled the cache, and the exact counts
  // below hold only from an empty start.
  clear_translation_cache_for_tests();
  // The loop uses 32768 different texts, x0 to x32767, because a repeated one would add no entry.
  // They fill the cache exactly to its limit without emptying it.
  for (int i = 0; i < 32768; ++i) translate_text("x" + std::to_string(i));
  EXPECT_EQ(translation_cache_size(), 32768u);
  translate_text("x-extra");
  // The next new text finds the cache full, empties it and is then stored alone, which gives 1.
  // The limit therefore bounds memory without tracking which entries are old, at the price of
  // translating them again.
  EXPECT_EQ(translation_cache_size(), 1u);
  EXPECT_EQ(translate_text("Acción desconocida").text, "Unknown action");
}

TEST(TranslationCacheTest, ManyThreadsAgree) {
  clear_translation_cache_for_tests();
  const std::vector<std::string> texts = {
      "Acción desconocida", "  Acción desconocida  ", "Error al revertir: token inválido",
      "hola Acción desconocida mundo", "Más FPS: 12 % (60 → 72).", "Algo que nadie tradujo"};
  std::vector<std::string> expected;
  // The expected texts come from a single thread, before any race can start. The cache is emptied
  // again afterwards, so that the threads begin by filling it together and not by reading finished
  // entries.
  for (const auto& t : texts) expected.push_back(translate_text(t).text);
  clear_translation_cache_for_tests();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int k = 0; k < 8; ++k) {
    // k is captured by value because the loop goes on changing it while the thread runs. texts and
    // expected are shared by reference, which holds since nobody writes them and the threads are
    // joined before they go out of scope.
    threads.emplace_back([&, k] {
      for (int round = 0; round < 200; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
          // The offset starts the threads at different texts, so at the same moment some of them
          // store an entry while others look one up. With six texts, threads 6 and 7 start where 0
          // and 1 do and compete for the same entries.
          const size_t j = (i + k) % texts.size();
          if (translate_text(texts[j]).text != expected[j]) ++wrong;
        }
    });
  }
  // All threads have to end before wrong is read; the 8 x 200 x 6 = 9600 lookups are finished by
  // then.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}


// The revert reply of the real program: started from a copy of the program folder with an empty
// data folder, asked over loopback with and without English.
TEST(TranslationOverServer, RevertAnswersInTheLanguageAsked) {
  using namespace std::chrono_literals;
  const auto built = testing::built_program();
  ASSERT_TRUE(built) << "the program is not in the program folder: build the tervalune target";
  // Declared before child, so it is destroyed after it: the folder outlives the object that holds
  // the process running from it.
  norvane::testing::ScratchDir dir;
  testing::place_program(*built, dir.path() / built->filename());
  norvane::testing::write_file(dir.path() / "ui" / "index.html", "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">");
  // The port is asked for as 0, so the test does not know the real one beforehand and has to learn
  // it from data/instancia.json, which the program writes in its folder.
  auto child = testing::start_with_own_processes(dir.path() / built->filename(), {"--no-elevate", "--no-window", "--port", "0"});
  ASSERT_TRUE(child.started());
  std::optional<std::uint16_t> port;
  // The file may not exist yet or may not hold a port, so each miss waits 50 ms and tries again.
  // The loop ends as soon as a port is read or after 60 seconds, and then the assertion below
  // gives the reason.
  for (auto end = std::chrono::steady_clock::now() + 60s; !port && std::chrono::steady_clock::now() < end;) {
    if (auto doc = norvane::read_json_file(dir.path() / "data" / "instancia.json"); doc && doc->contains("port"))
      port = (*doc)["port"].get<std::uint16_t>();
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(port) << "the program did not start";
  testing::HttpClient client(*port);
  const std::string page = client.request("GET", "/").body;
  // The token as a page carries it (run as root, the program's own page stands for one it does not vouch for).
  const std::string token = page.substr(page.find("content=\"") + 9, 32);

  // headers is taken by value, so the token is added to this call's own list. A body that is not
  // JSON becomes null, and the is_object checks below then print what came back.
  auto post_revert = [&](std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("X-Token", token);
    return norvane::parse_json_text(client.request("POST", "/api/revert", headers, "{}").body).value_or(Json());
  };
  const Json es = post_revert({});
  const Json en = post_revert({{"X-Lang", "en"}});
  const Json en_caps = post_revert({{"x-lang", "EN"}});
  // The header's name and value are read without regard to case, but "en-US" is not taken for "en"
  // and gets the Spanish reply, as the check further down expects.
  const Json en_us = post_revert({{"X-Lang", "en-US"}});
  // The program is told to quit before the replies are examined, because a failed ASSERT returns
  // from the test at once and would otherwise leave it running.
  client.request("POST", "/api/quit", {{"X-Token", token}});
  EXPECT_EQ(child.wait_exit(10s), 0);

  ASSERT_TRUE(es.is_object()) << es.dump();
  EXPECT_EQ(es["msg"], "No había nada que deshacer después de ese punto.");
  EXPECT_EQ(es["ok"], true);
  ASSERT_TRUE(en.is_object()) << en.dump();
  EXPECT_EQ(en["msg"], "There was nothing to undo after that point.");
  EXPECT_EQ(en_caps["msg"], "There was nothing to undo after that point.");
  EXPECT_EQ(en_us["msg"], "No había nada que deshacer después de ese punto.");
  // Apart from the message the English reply is the Spanish one.
  Json expected = es;
  expected["msg"] = "There was nothing to undo after that point.";
  EXPECT_EQ(norvane::dump_compact(en), norvane::dump_compact(expected));
}

// ---------------------------------------------------------------------------------------------
// Every Spanish user-facing text in the program's sources has its English row.
//
// The sources of apps/ and libs/ (tests, benchmarks and the table itself left out) are read as
// C++: comments are skipped and adjacent string literals joined, as the compiler does. A literal
// reads as Spanish when it holds a Spanish letter or mark, or two words or more of which one is a
// common Spanish word. It has its row when, with "{}"/"{N}" as placeholders and blanks trimmed,
// it is a table text, the table covers every character of it, or it is a piece of a table text
// (messages built by concatenation). Texts that must stay Spanish are listed in the table files.
namespace coverage {

// Texts that must stay Spanish, from the "stays_spanish" lists of the table files: keys and codes
// written to files, Windows objects' own texts and log-only markers. One that starts with "~"
// matches any literal containing it. (Names, keys and codes without a blank never read as
// sentences and need no entry.)
const std::vector<std::string>& stays_spanish_texts() {
  // Built on the first call and kept, since the check asks for this list for each Spanish literal.
  // The files are read one by one because the merged document does not carry "stays_spanish".
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const TranslationFile& f : builtin_translation_files()) {
      const Json doc = norvane::parse_json_text(f.text).value_or(Json());
      if (!doc.is_object() || !doc.contains("stays_spanish")) continue;
      for (const auto& t : doc["stays_spanish"])
        if (t.is_string()) out.push_back(t.get<std::string>());
    }
    return out;
  }();
  return texts;
}

// One literal as the compiler would see it: adjacent pieces are already joined and, outside raw
// literals, the common escapes are decoded. line is where the first piece begins, so a report
// points at the start of a long message.
struct Literal {
  std::string file;
  int line = 0;
  std::string text;
};

// Decodes the common escapes; others are kept as written (they never carry Spanish).
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it is, which also keeps
    // the ++i below inside the text.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    // Taking the next character here consumes the pair at once. A source text of two backslashes
    // and an n therefore gives one backslash and an n, not a backslash and a line break.
    const char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += c;
    }
  }
  return out;
}

// A single pass that looks at one token per turn: blanks, comments and character literals are
// stepped over, string literals are collected, and anything else ends a run of adjacent literals.
// Each branch has to move i forward, and those that can cross line breaks in one jump add them to
// line themselves.
std::vector<Literal> string_literals(const std::string& file, const std::string& src) {
  std::vector<Literal> out;
  int line = 1;
  bool joinable = false;  // only blanks and comments since the last literal
  size_t i = 0;
  auto is_ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (i < src.size()) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Stops at the line break without taking it, so the branch above counts the line. joinable is
    // left alone, because a comment between two literals does not keep the compiler from joining
    // them.
    if (src.compare(i, 2, "//") == 0) {
      while (i < src.size() && src[i] != '\n') ++i;
      continue;
    }
    if (src.compare(i, 2, "/*") == 0) {
      const size_t e = src.find("*/", i + 2);
      // A block comment that is never closed runs to the end of the text, so the scan ends there
      // instead of starting again inside it.
      const size_t stop = e == std::string::npos ? src.size() : e + 2;
      line += static_cast<int>(std::count(src.begin() + i, src.begin() + stop, '\n'));
      i = stop;
      continue;
    }
    // A quote right after a hexadecimal digit is a digit separator, as in 1'000, and opens
    // nothing. Other quotes start a character literal, which has to be skipped as a unit: in '"'
    // the double quote would otherwise open a string and put the rest of the line out of step.
    if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1])))) {
      ++i;
      while (i < src.size() && src[i] != '\'' && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
      ++i;
      joinable = false;
      continue;
    }
    // A string literal, with an optional encoding prefix and the raw form.
    size_t p = i;
    while (p < src.size() && (src[p] == 'u' || src[p] == 'U' || src[p] == 'L' || src[p] == '8')) ++p;
    const bool raw = p < src.size() && src[p] == 'R';
    if (raw) ++p;
    // With a prefix, the character before it must not belong to an identifier, or the last letters
    // of a name could pass for an encoding prefix.
    if (p < src.size() && src[p] == '"' && (p == i || i == 0 || !is_ident(src[i - 1]))) {
      const int start_line = line;
      std::string text;
      size_t end;
      if (raw) {
        const size_t open = src.find('(', p);
        // A raw literal closes with the same delimiter it opened with. For R"X(…)X" the text
        // between the quote and the bracket is X, so the search is for )X" and the plain quotes
        // inside the literal do not end it. Its content is taken without decoding, since
        // backslashes mean nothing there.
        const std::string close = ")" + src.substr(p + 1, open - p - 1) + "\"";
        end = src.find(close, open);
        text = src.substr(open + 1, end - open - 1);
        end += close.size();
      } else {
        end = p + 1;
        while (end < src.size() && src[end] != '"' && src[end] != '\n') end += src[end] == '\\' ? 2 : 1;
        text = unescape(std::string_view(src).substr(p + 1, end - p - 1));
        ++end;
      }
      // Counts from i, so line breaks inside a raw literal are included. end is held to the size
      // of the text because an escape as the last character can push it one past the end.
      line += static_cast<int>(std::count(src.begin() + i, src.begin() + std::min(end, src.size()), '\n'));
      // A joined piece goes into the previous literal, which keeps its own line: "No se pudo "
      // "abrir" gives one entry, "No se pudo abrir". Without this, long messages split over
      // several lines would be looked up in the table as fragments.
      if (joinable && !out.empty())
        out.back().text += text;
      else
        out.push_back({file, start_line, text});
      joinable = true;
      i = end;
      continue;
    }
    // Any other token, such as a comma or an operator, ends the run, so two arguments of the same
    // call stay separate texts.
    joinable = false;
    // Skip the whole identifier or number so a prefix letter inside it is not taken for one.
    if (is_ident(c)) {
      while (i < src.size() && is_ident(src[i])) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// Splits a text into lower-case words. Letters are judged by Unicode, so "Acción" is one word, and
// anything that is not a letter ends a word: "No se pudo {0}" gives no, se and pudo. Lowering one
// character may give several, hence the inner loop.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string w;
  for (char32_t c : utf8_to_u32(text)) {
    if (norvane::uni_is_alphabetic(c)) {
      for (char32_t l : norvane::uni_to_lower(c)) w += norvane::u32_to_utf8(std::u32string(1, l));
    } else if (!w.empty()) {
      words.push_back(std::move(w));
      // A string that has been moved from has no promised content, so it is cleared before the
      // next word is collected.
      w.clear();
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

// Words that are Spanish and not English: common ones, and those of the table's Spanish texts
// that its English texts do not use. "no", "a", "o" and "y" are left out: they read both ways.
std::set<std::string> spanish_vocabulary() {
  std::set<std::string> words = {
      "de", "del", "el", "la", "las", "los", "que", "para", "por", "con", "una", "unos", "se", "sin", "al", "es",
      "ya", "hay", "su", "sus", "tu", "tus", "esta", "este", "ese", "esa", "pudo", "puede", "falta", "cierra",
      "revisa", "abrir", "abre", "iniciar", "listo", "juego", "ventana", "archivo", "carpeta", "valor", "nada",
      "en", "existe", "sesiones", "ajustes", "cambios", "interno", "mostrar", "comando", "reglas", "registro",
      "sistema", "usa", "programa", "sigue", "inicio", "eventos", "pero", "cuando", "desde", "hasta", "otra",
      "otro", "aquí", "ahora", "antes", "después", "entre", "sobre", "tiene", "hace", "está", "están"};
  std::set<std::string> english;
  std::vector<std::pair<std::string, std::string>> rows;
  const auto doc = norvane::parse_json_text(builtin_translation_document());
  for (const auto& e : (*doc)["entries"]) {
    // The English words have to be complete before the Spanish ones are judged, because a word of
    // the first row may be used in the English of the last one.
    for (const auto& w : words_of(e[1].get<std::string>())) english.insert(w);
  }
  for (const auto& e : (*doc)["entries"]) {
    for (const auto& w : words_of(e[0].get<std::string>()))
      if (w.size() >= 3 && !english.count(w)) words.insert(w);
  }
  return words;
}

// Decides from the strongest sign to the weakest: an accented letter or an opening mark is enough
// on its own, even in a single word. After that a text needs a blank and at least two words, one
// of which must be in the vocabulary or have a Spanish ending.
bool reads_as_spanish(std::string_view literal) {
  // Markup is not text: only what stands between the tags is read.
  std::string text;
  for (size_t i = 0; i < literal.size(); ++i) {
    const size_t close = literal[i] == '<' ? literal.find('>', i) : std::string_view::npos;
    if (close != std::string_view::npos) {
      // The tag becomes a blank and not nothing, so words on both sides of it are not run
      // together. A "<" without a ">" after it is kept as text.
      text += ' ';
      i = close;
    } else {
      text += literal[i];
    }
  }
  static const char* const kSpanishMarks[] = {"á", "é", "í", "ó", "ú", "ñ", "Á", "É", "Í", "Ó", "Ú", "Ñ", "¿", "¡"};
  for (const char* m : kSpanishMarks)
    if (text.find(m) != std::string_view::npos) return true;
  // Built once, on the first text that gets this far, because it goes through the whole
  // translation document.
  static const std::set<std::string> kSpanishWords = spanish_vocabulary();
  static const char* const kSpanishEndings[] = {"ado", "ada", "ados", "adas", "ido", "ida", "idos", "idas", "mente"};
  // Without a blank it is a name, a key or a code, not a sentence.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == ' '; })) return false;
  const auto words = words_of(text);
  if (words.size() < 2) return false;
  for (const auto& w : words) {
    if (w == "error") continue;  // Spanish and English alike: it needs a second sign
    if (kSpanishWords.count(w)) return true;
    for (const char* e : kSpanishEndings)
      if (w.size() > std::strlen(e) + 2 && w.ends_with(e)) return true;
  }
  return false;
}

// "{}" and "{N}" as numbered placeholders, in order.
std::string numbered_placeholders(std::string_view text) {
  std::string out;
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      size_t j = i + 1;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (j < text.size() && text[j] == '}') {
        out += "{" + std::to_string(n++) + "}";
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Works on code points, so that a blank outside ASCII, such as a no-break space, is taken off
// whole. A text of blanks alone gives an empty string, as the second loop stops where the first
// one did.
std::string trimmed(std::string_view s) {
  const std::u32string t = utf8_to_u32(s);
  size_t a = 0, b = t.size();
  while (a < b && norvane::uni_is_white_space(t[a])) ++a;
  while (b > a && norvane::uni_is_white_space(t[b - 1])) --b;
  return norvane::u32_to_utf8(t.substr(a, b - a));
}

bool stays_spanish(const std::string& text) {
  for (const std::string& a : stays_spanish_texts()) {
    const std::string_view allowed = a;
    // An entry with "~" is searched for without that sign; the others have to equal the whole
    // text. has_row calls this with blanks trimmed and placeholders numbered, so an entry has to
    // be written in that form, with "{0}" and not "{}".
    if (allowed.starts_with("~") ? text.find(allowed.substr(1)) != std::string::npos : text == allowed) return true;
  }
  return false;
}

// Blanks and the marks that join a text to its neighbours in a sentence.
std::string trimmed_for_rows(std::string_view s) {
  // The full stop is not among these marks, because it belongs to the sentence and to its row. A
  // literal such as ": acceso denegado (" comes down to "acceso denegado".
  std::u32string t = utf8_to_u32(trimmed(s));
  auto edge = [](char32_t c) { return norvane::uni_is_white_space(c) || std::u32string_view(U"()[]:;,·-").find(c) != std::u32string_view::npos; };
  size_t a = 0, b = t.size();
  while (a < b && edge(t[a])) ++a;
  while (b > a && edge(t[b - 1])) --b;
  return norvane::u32_to_utf8(t.substr(a, b - a));
}

// The tests run from cheap to costly and from strict to loose: the lists of texts that stay
// Spanish, a whole row, full coverage by translate_text, and last a piece of a longer row. The
// first that succeeds settles it.
bool has_row(const std::string& literal, const std::vector<std::string>& spanish_rows) {
  // Asked before the joining marks are removed, so an entry that itself starts or ends with a
  // bracket or a colon can still match.
  if (stays_spanish(numbered_placeholders(trimmed(literal)))) return true;
  const std::string t = numbered_placeholders(trimmed_for_rows(literal));
  if (t.empty() || stays_spanish(t)) return true;
  // exact holds rows without placeholders; the loop after it covers those that have them, compared
  // in their written form.
  if (load_translation_table().exact.count(utf8_to_u32(t))) return true;
  for (const auto& es : spanish_rows)
    if (es == t) return true;
  // The table covers every character, placeholders standing for names or numbers.
  std::string filled;
  int fillers = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{') {
      const size_t j = t.find('}', i);
      if (j != std::string::npos && j > i + 1 &&
          std::all_of(t.begin() + i + 1, t.begin() + j, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // A placeholder becomes the single character 7, short enough to add nothing to the score
        // when it is captured. Counting the fillers makes up for that: "Hilos de render → {}"
        // becomes a text of 19 characters that scores 18, and 18 + 1 reaches its length.
        filled += "7";
        ++fillers;
        i = j;
        continue;
      }
    }
    filled += t[i];
  }
  // The score is a count of characters, so the length has to be taken from the UTF-32 form; bytes
  // would make each accented text look partly uncovered.
  if (translate_text(filled).score + fillers >= utf8_to_u32(filled).size()) return true;
  // A piece of a longer text that is put together in the code: each literal piece of it lies
  // inside one table text.
  std::vector<std::string> pieces;
  std::string cur;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{' && t.find('}', i) != std::string::npos) {
      // Cuts at any closed pair of braces, whatever is inside, so a format such as "{:.1f}"
      // separates two pieces here although it was not numbered before.
      pieces.push_back(trimmed(cur));
      cur.clear();
      i = t.find('}', i);
      continue;
    }
    cur += t[i];
  }
  pieces.push_back(trimmed(cur));
  for (const auto& es : spanish_rows) {
    // The pieces must lie inside the same row; finding them spread over two rows is not enough. An
    // empty piece, left by a placeholder at the start or the end, is found in any text and so asks
    // for nothing.
    if (std::all_of(pieces.begin(), pieces.end(), [&](const std::string& p) { return es.find(p) != std::string::npos; }))
      return true;
  }
  return false;
}

std::filesystem::path scan_root() {
  // The environment variable lets the check run against a source tree other than the one known at
  // build time. Either way the path has to be the folder that holds apps and libs.
  if (const char* r = std::getenv("I18N_SCAN_ROOT")) return r;
  return TERVALUNE_SOURCE_DIR;
}

// Every string literal of the program's sources (tests, benchmarks and third-party code left out).
std::vector<Literal> literals_of_sources(const std::filesystem::path& root) {
  std::vector<Literal> out;
  for (const char* top : {"apps", "libs"}) {
    // With an error code a missing or unreadable folder ends the loop instead of throwing. Both
    // the constructor and increment take it, since either step can fail.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root / top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto& p = it->path();
      const std::string name = p.filename().string();
      if (it->is_directory() && (name == "tests" || name == "bench" || name == "third_party")) {
        // Has to be called before the loop moves on: increment would otherwise step into the
        // folder that has just been matched.
        it.disable_recursion_pending();
        continue;
      }
      const std::string ext = p.extension().string();
      if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      if (name == "unicode_data.cpp") continue;
      // Opened as binary so the bytes come through unchanged. The carriage returns this may leave
      // are skipped by the scanner as blanks.
      std::ifstream f(p, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      // The path is reported relative to the root and with forward slashes, so the report reads
      // the same on any machine.
      for (auto& lit : string_literals(std::filesystem::relative(p, root).generic_string(), ss.str()))
        out.push_back(std::move(lit));
    }
  }
  return out;
}

std::vector<Literal> spanish_literals_of_sources(const std::filesystem::path& root) {
  std::vector<Literal> out;
  for (auto& lit : literals_of_sources(root))
    if (reads_as_spanish(lit.text)) out.push_back(std::move(lit));
  return out;
}

}  // namespace coverage

// A count written with its noun in brackets ("carpeta(s)", "opción(es)") instead of the singular
// or the plural it needs.
bool has_bracketed_plural(std::string_view text) {
  for (std::size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
    // A letter just before the bracket: ASCII, or the last byte of an accented one.
    const unsigned char before = at > 0 ? static_cast<unsigned char>(text[at - 1]) : ' ';
    // In "round (s)" the character before the bracket is a blank, so it is not a noun with its
    // plural. A bracket at the very start of the text is handled the same way, through the blank
    // put in for it above.
    if (!(std::isalpha(before) || before >= 0x80)) continue;
    // The closing bracket is part of what is compared: "carpeta(s)" matches, while "round(s, 1)"
    // goes on with a comma and does not.
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("(s)") || rest.starts_with("(es)")) return true;
  }
  return false;
}

TEST(TranslationCoverage, ReaderFindsLiteralsTheWayTheCompilerDoes) {
  // Each line holds a trap for the scanner: quotes inside both kinds of comment, two literals to
  // be joined, a double quote as a character, a digit separator, a raw literal with quotes inside
  // and a prefixed one with an escape. A mistake on one line would shift the texts or the line
  // numbers checked below.
  const std::string src =
      "// \"Comentario de la ventana\"\n"
      "auto a = \"No se pudo \" \"abrir\"; /* \"en el juego\" */\n"
      "char q = '\"'; int n = 1'000;\n"
      "auto r = R\"X(Texto \"crudo\" de prueba)X\";\n"
      "auto u = u8\"Cierra el juego\\n\";\n";
  const auto lits = coverage::string_literals("x.cpp", src);
  ASSERT_EQ(lits.size(), 3u);
  EXPECT_EQ(lits[0].text, "No se pudo abrir");
  EXPECT_EQ(lits[0].line, 2);
  EXPECT_EQ(lits[1].text, "Texto \"crudo\" de prueba");
  EXPECT_EQ(lits[1].line, 4);
  EXPECT_EQ(lits[2].text, "Cierra el juego\n");
  // "acceso denegado" is caught by its ending and "no existe" by its second word.
  // "application/json; charset=utf-8" does have a blank but no Spanish word, and
  // "historial_cambios.json" has Spanish words but no blank, so it is taken for a name.
  EXPECT_TRUE(coverage::reads_as_spanish("acceso denegado"));
  EXPECT_TRUE(coverage::reads_as_spanish("no existe"));
  EXPECT_TRUE(coverage::reads_as_spanish("token inválido"));
  EXPECT_TRUE(coverage::reads_as_spanish("backend sin iniciar"));
  EXPECT_FALSE(coverage::reads_as_spanish("no window"));
  EXPECT_FALSE(coverage::reads_as_spanish("application/json; charset=utf-8"));
  EXPECT_FALSE(coverage::reads_as_spanish("historial_cambios.json"));
}

TEST(TranslationCoverage, EverySpanishTextOfTheSourcesHasItsEnglishRow) {
  const auto root = coverage::scan_root();
  // The test program can run where the source tree is absent. Skipping shows that nothing was
  // checked, whereas an empty scan would pass as if the texts were covered.
  if (!std::filesystem::exists(root / "apps")) GTEST_SKIP() << "the sources are not reachable from here";
  std::vector<std::string> spanish_rows;
  for (const auto& p : load_translation_table().patterns) {
    std::string es;
    for (size_t i = 0; i < p.segments.size(); ++i) {
      es += norvane::u32_to_utf8(p.segments[i]);
      // Puts each row back into its written form by setting the numbers between the literal parts:
      // the segments "De ", " a " and "" with the numbers 0 and 1 give "De {0} a {1}". There is
      // one number fewer than there are segments, hence the test on i.
      if (i < p.numbers.size()) es += "{" + std::to_string(p.numbers[i]) + "}";
    }
    spanish_rows.push_back(std::move(es));
  }
  std::string missing;
  int count = 0;
  for (const auto& lit : coverage::spanish_literals_of_sources(root)) {
    if (coverage::has_row(lit.text, spanish_rows)) continue;
    ++count;
    // The text is written as JSON so that line breaks and quotes inside it show as escapes and
    // each finding stays on one line.
    missing += "  " + lit.file + ":" + std::to_string(lit.line) + ": " + norvane::dump_compact(Json(lit.text)) + "\n";
  }
  EXPECT_EQ(count, 0) << "Spanish texts without an English row (add the row to the module's file in "
                         "apps/tervalune/i18n/, or list the text in its \"stays_spanish\" when it must stay "
                         "Spanish):\n"
                      << missing;
}

// Every count the program shows reads in its number: "1 carpeta", "2 carpetas", never
// "carpeta(s)". Only lines written to the program's log (which the player never reads) may still
// count that way.
TEST(TranslationCoverage, NoTextShownToThePlayerCountsInBrackets) {
  // These checks need no source tree, so they stand before the skip and run in any case.
  EXPECT_TRUE(has_bracketed_plural("Faltan 2 carpeta(s)"));
  EXPECT_TRUE(has_bracketed_plural("opción(es) ajustada(s)"));
  EXPECT_FALSE(has_bracketed_plural("Faltan 2 carpetas (del juego)"));
  EXPECT_FALSE(has_bracketed_plural("round(s, 1)"));
  const auto root = coverage::scan_root();
  if (!std::filesystem::exists(root / "apps")) GTEST_SKIP() << "the sources are not reachable from here";
  // Log lines: the seals' start-up note, the affinity and slowed-app restores, the updater's log.
  static const char* const kLogOnly[] = {
      "Sellos de los registros: clave nueva;", "proceso(s) de una sesión anterior", "proceso(s) (total: ", " proceso(s)",
      " app(s) que quedaron frenadas", " archivo(s); se quitaron ", " elemento(s) de la versión anterior.",
  };
  std::string found;
  // Goes through all the literals and not just those that read as Spanish, so an English text that
  // counts in brackets is found as well.
  for (const auto& lit : coverage::literals_of_sources(root)) {
    if (!has_bracketed_plural(lit.text)) continue;
    if (std::any_of(std::begin(kLogOnly), std::end(kLogOnly),
                    [&](const char* l) { return lit.text.find(l) != std::string::npos; }))
      continue;
    found += "  " + lit.file + ":" + std::to_string(lit.line) + ": " + norvane::dump_compact(Json(lit.text)) + "\n";
  }
  EXPECT_TRUE(found.empty()) << "texts that count in brackets:\n" << found;
}

// Both numbers of every count the program writes have their English row, and each reads in its
// number in English too.
TEST(Translation, EveryCountReadsInItsNumberInEnglish) {
  // Most counts come in pairs because the singular and the plural are separate rows: a lone "{0}
  // módulos" would not match "1 módulo". Some messages hold two counts, and then each is chosen on
  // its own, as in "5 cambios aplicados" followed by "1 no se pudo" or "2 no se pudieron".
  const std::pair<const char*, const char*> rows[] = {
      {"Se eliminó 1 captura.", "Deleted 1 capture."},
      {"Se eliminaron 4 capturas.", "Deleted 4 captures."},
      {"Captura guardada: Partida (900 cuadros). Se borró 1 captura antigua para no pasar de 500 MB.",
       "Capture saved: Partida (900 frames). Deleted 1 old capture to stay within 500 MB."},
      {"1 módulo", "1 module"},
      {"3 módulos", "3 modules"},
      {"1 ajuste en Ethernet", "1 setting on Ethernet"},
      {"2 ajustes en Ethernet, Wi-Fi", "2 settings on Ethernet, Wi-Fi"},
      {"Activado (1 dispositivo)", "On (1 device)"},
      {"Activado (2 dispositivos)", "On (2 devices)"},
      {"De fábrica (1 ajuste por mejorar)", "Default (1 setting to improve)"},
      {"De fábrica (3 ajustes por mejorar)", "Default (3 settings to improve)"},
      {"Falta 1 carpeta", "1 folder missing"},
      {"Faltan 2 carpetas", "2 folders missing"},
      {"Excluida (1 carpeta)", "Excluded (1 folder)"},
      {"Excluidas (4 carpetas)", "Excluded (4 folders)"},
      {"1 partida sin mapa marcado: márcalo para poder filtrar y comparar solo un mapa.",
       "1 match without a marked map: mark it to filter and compare a single map."},
      {"3 partidas sin mapa marcado: márcalas para poder filtrar y comparar solo un mapa.",
       "3 matches without a marked map: mark them to filter and compare a single map."},
      {"Se eliminó 1 sesión.", "Deleted 1 session."},
      {"Se eliminaron 2 sesiones.", "Deleted 2 sessions."},
      {"Listo: volviste al punto elegido (1 punto deshecho, 1 valor restaurado).",
       "Done: you went back to the chosen point (1 point undone, 1 value restored)."},
      {"Se desinstaló 1 aplicación correctamente.", "1 app uninstalled successfully."},
      {"Se desinstalaron 3 aplicaciones correctamente.", "3 apps uninstalled successfully."},
      {"1 cambio aplicado. Algunos servicios terminan de detenerse al reiniciar. 1 no se pudo.",
       "1 change applied. Some services finish stopping after a restart. 1 could not be applied."},
      {"5 cambios aplicados. Algunos servicios terminan de detenerse al reiniciar. 2 no se pudieron.",
       "5 changes applied. Some services finish stopping after a restart. 2 could not be applied."},
      {"Tu BIOS tiene 1 mes. No se pudo confirmar con el fabricante si hay una más nueva: revísalo con el botón si "
       "quieres estar al día.",
       "Your BIOS is 1 month old. The maker could not confirm whether there is a newer one: check with the button if "
       "you want to be up to date."},
      {"Tu BIOS tiene 7 meses. No se pudo confirmar con el fabricante si hay una más nueva: revísalo con el botón si "
       "quieres estar al día.",
       "Your BIOS is 7 months old. The maker could not confirm whether there is a newer one: check with the button if "
       "you want to be up to date."},
      {"1 pausa de carga de más de 0.7 s", "1 loading pause longer than 0.7 s"},
      {"2 pausas de carga de más de 0.7 s", "2 loading pauses longer than 0.7 s"},
      {"Plan cambiado a Equilibrado (compatible con Thread Director) y 1 opción de turbo/PCIe/USB ajustada.",
       "Plan changed to Balanced (Thread Director friendly) and 1 turbo/PCIe/USB option adjusted."},
      {"Plan conservado; 3 opciones de turbo/PCIe/USB ajustadas.", "Plan kept; 3 turbo/PCIe/USB options adjusted."},
      {"MSI Mode activado en 1 dispositivo. Reinicia la PC para que tome efecto.",
       "MSI Mode turned on for 1 device. Restart the PC for it to take effect."},
      {"Listo: 1 carpeta del juego o de cachés de shaders excluida en Windows Defender.",
       "Done: 1 game or shader-cache folder excluded in Windows Defender."},
      {"Listo: 2 ajustes de ahorro de energía/RSS aplicados en tu tarjeta de red (sin tocar Interrupt Moderation ni "
       "Offloads). Aplica al reconectar la red o reiniciar la PC.",
       "Done: 2 power-saving/RSS settings applied to your network card (Interrupt Moderation and Offloads untouched). "
       "Takes effect when the network reconnects or the PC restarts."},
      {"1 ajuste de Battlefield 6", "1 Battlefield 6 setting"},
      {"2 ajustes del juego en cfg.txt", "2 game settings in cfg.txt"},
      {"1 ajuste del juego reaplicado en cfg.txt", "1 game setting reapplied in cfg.txt"},
      {"Windows ligero: 1 elemento desactivado (DiagTrack)", "Lighter Windows: 1 item turned off (DiagTrack)"},
      {"Windows ligero: 2 elementos desactivados (DiagTrack, WerSvc)", "Lighter Windows: 2 items turned off (DiagTrack, WerSvc)"},
      {"No se cambió el archivo de configuración del juego (1 ajuste) porque el juego está abierto: el juego lo "
       "sobrescribe al salir. Cierra el juego y vuelve a pulsar «Optimizar».",
       "The game configuration file was not changed (1 setting) because the game is open: the game overwrites it when "
       "it exits. Close the game and press \"Optimize\" again."},
      {"Listo: 1 cambio aplicado.", "Done: 1 change applied."},
      {"Listo: 2 cambios aplicados. 1 no se pudo. Reinicia la PC para que todo tome efecto.",
       "Done: 2 changes applied. 1 could not be applied. Restart the PC for everything to take effect."},
      {"Listo: 1 cambio aplicado. Reinicia la PC para que todo tome efecto.",
       "Done: 1 change applied. Restart the PC for everything to take effect."},
      {"Listo: se reaplicó 1 ajuste cambiado. 2 no se pudieron.",
       "Done: 1 changed setting was reapplied. 2 could not be applied."},
      {"Listo: se reaplicaron 3 ajustes cambiados.", "Done: 3 changed settings were reapplied."},
      // Stored before counts read in their number: the history keeps these labels as written.
      {"2 ajuste(s) del juego en cfg.txt", "2 game setting(s) in cfg.txt"},
  };
  // Goes through translate_text as a reply does, so a row missing for one of the numbers shows up
  // as Spanish left in the output; the Spanish text is printed to tell which row failed.
  for (const auto& [es, en] : rows) EXPECT_EQ(translate_text(es).text, en) << es;
}

}  // namespace
}  // namespace tervalune
