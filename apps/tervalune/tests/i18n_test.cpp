/*
 * Checks how Spanish texts become English, from single strings up to whole JSON replies.
 * translate_text returns the English together with a score in covered characters, and
 * translate_json_value gives the strings inside a document the same English, subject to rules tied
 * to member names. The matcher, the fill step and the table builder are also called directly with
 * small inputs, so that a failure can be placed in one step. A separate test holds the built-in
 * table to its format, because the builder drops malformed entries. Results are cached for the
 * whole process, so the cache tests empty that cache before they start.
 */
#include "i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "unicode.h"

namespace tervalune {
namespace {

using norvane::utf8_to_u32;

std::u32string u32(std::string_view s) { return utf8_to_u32(s); }

// value() throws when the text is not valid JSON, so a typo in a test's literal stops the test
// here instead of showing up later as a wrong translation.
Json parse(std::string_view text) { return norvane::parse_json_text(text).value(); }

TEST(Translation, ExactEntryScoresItsLength) {
  const auto r = translate_text("Acción desconocida");
  EXPECT_EQ(r.text, "Unknown action");
  // The score counts characters, not bytes: 6 for "Acción", 1 for the space and 11 for
  // "desconocida" make 18, while the same text takes 19 bytes in UTF-8.
  EXPECT_EQ(r.score, 18u);
}

TEST(Translation, CasesOfTheMatcher) {
  struct Row {
    const char* name;
    const char* in;
    const char* out;
  };
  // These rows use the table built into the program, so rewording an entry used here changes the
  // expected text too. An entry is replaced inside a longer text when blanks surround it, but
  // "xAcción desconocidax" stays whole because letters touch both ends. The lower-case row shows
  // the English following the case of the first letter.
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
      {"short capture kept as it is", "Hilos de render → 4", "Render threads → 4"},
      {"network error with its explanation",
       "error de red 12029 (no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando)",
       "network error 12029 (couldn't connect: a firewall, antivirus or VPN is blocking it)"},
      {"line breaks kept", "Acción desconocida\n\nBorra a mano la carpeta C:\\Juegos\\Tervalune.",
       "Unknown action\n\nDelete the folder C:\\Juegos\\Tervalune by hand."},
  };
  for (const auto& r : rows) EXPECT_EQ(translate_text(r.in).text, r.out) << r.name;
}

TEST(Translation, RevertMessagesAsTheEngineBuildsThem) {
  // Captured parts are translated on their own, and one that the table does not cover stays
  // Spanish, as "Desactivar el modo juego" does after "Fix: ". In the second row the number 12
  // occurs in both sentences, and each has to come back in its own place.
  const std::pair<const char*, const char*> rows[] = {
      {"Listo: volviste al estado inicial (3 punto(s) deshecho(s), 5 valor(es) restaurado(s)).",
       "Done: you went back to the initial state (3 point(s) undone, 5 value(s) restored)."},
      {"Listo: volviste al punto elegido (1 punto(s) deshecho(s), 12 valor(es) restaurado(s)). 12 no se pudieron "
       "restaurar.",
       "Done: you went back to the chosen point (1 point(s) undone, 12 value(s) restored). 12 could not be restored."},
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

TEST(Translation, ScoresOfCompositeResults) {
  // Blanks around a covered text count as covered.
  EXPECT_EQ(translate_text("  Acción desconocida  ").score, 22u);
  // Captures of two characters or fewer add nothing.
  const std::string fps = "Más FPS: 12 % (60 → 72).";
  // The text has 24 characters and the captures "12", "60" and "72" hold 2 each, so the score is
  // 24 - 6 = 18. The length is taken after conversion to UTF-32 because "á" and "→" take more than
  // one byte in UTF-8.
  EXPECT_EQ(translate_text(fps).score, utf8_to_u32(fps).size() - 6);
  EXPECT_EQ(translate_text("Algo que nadie tradujo").score, 0u);
}

TEST(TranslationJson, SkipKeysCodeKeysAndSeries) {
  // "path" and "id" protect everything below them, so the object and the array under "id" stay
  // Spanish, and "file" is protected at depth as well. "state" is a code key, yet its value is
  // translated. "series" and "flags" hold a string between numbers or booleans and come through
  // whole, whereas "texts", with a number between strings, gets its strings translated.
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
  // Both sides are parsed and dumped the same way, so the spacing of the literals does not count,
  // but a changed value or an extra member does.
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
  EXPECT_EQ(translate_json_value(Json("no existe"), "path"), "no existe");
  // Under a code key the form with an underscore comes back as it is, while the same words with a
  // space are translated on the next line: the key alone does not block translation.
  EXPECT_EQ(translate_json_value(Json("no_existe"), "status"), "no_existe");
  EXPECT_EQ(translate_json_value(Json("no existe"), "status"), "doesn't exist");
}

// The replies of the change-history routes, exactly as the revert engine builds them.
TEST(TranslationJson, RevertRepliesInEnglish) {
  const Json empty = parse(R"({"initial":null,"events":[],"active":0,"current":0,"game_running":false,)"
                           R"("legacy":false,"ok":true,"msg":"No había nada que deshacer después de ese punto.",)"
                           R"("errors":[]})");
  const Json en = translate_json_value(empty);
  EXPECT_EQ(en["msg"], "There was nothing to undo after that point.");
  // The expected reply is a copy of the input with "msg" alone replaced, so the comparison also
  // fails when translation alters or drops another member.
  Json expected = empty;
  expected["msg"] = "There was nothing to undo after that point.";
  EXPECT_EQ(norvane::dump_compact(en), norvane::dump_compact(expected));

  const Json done = parse(R"({"initial":null,"events":[{"id":2,"time":1765000000.5,"title":"Hilos de render → 6",)"
                          R"("source":"correccion","labels":["Hilos de render"],"n":1,"reverted":1765000100.25,)"
                          R"("game":true},{"id":1,"time":1765000000,"title":"Corrección: Plan de energía",)"
                          R"("source":"correccion","labels":[],"n":2,"reverted":1765000100.25,"game":false}],)"
                          R"("active":0,"current":0,"game_running":false,"legacy":false,"ok":false,)"
                          R"("msg":"Listo: volviste al estado inicial (2 punto(s) deshecho(s), 2 valor(es) )"
                          R"(restaurado(s)). 1 no se pudieron restaurar.",)"
                          R"("errors":["Corrección: Plan de energía: falta el respaldo de Energía.pow"]})");
  const Json out = translate_json_value(done);
  EXPECT_EQ(out["msg"],
            "Done: you went back to the initial state (2 point(s) undone, 2 value(s) restored). 1 could not be "
            "restored.");
  EXPECT_EQ(out["events"][0]["title"], "Render threads → 6");
  // "source" is in neither the skip keys nor the code keys of the built-in table. The value stays
  // only because the table has no English for it, so an entry for this bare word would change what
  // the member carries.
  EXPECT_EQ(out["events"][0]["source"], "correccion");
  EXPECT_EQ(out["events"][0]["id"], 2);
  EXPECT_EQ(out["events"][1]["title"], "Fix: Plan de energía");
  // The error joins a title to a cause. The fixed words of both are translated, while the name
  // "Plan de energía" and the file name keep their Spanish spelling.
  EXPECT_EQ(out["errors"][0], "Fix: Plan de energía: backup missing for Energía.pow");
}

TEST(TranslationMatch, PlaceholdersCaptureAsLittleAsPossibleAndBacktrack) {
  const std::vector<std::u32string> segs = {U"x", U"y", U"z"};
  // The last argument demands that the match reach the end of the text. "A" is captured up to the
  // first "y" at 2, then "z" is tried at 4, which would end at 5 of 9, so the search moves on to
  // the "z" at 8 and the second capture grows to [3, 8). Without the demand, the first "z" is
  // enough and the end is 5.
  auto m = i18n_match(U"xAyBz-yCz", 0, segs, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->end, 9u);
  EXPECT_EQ(m->captures, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {3, 8}}));
  m = i18n_match(U"xAyBz-yCz", 0, segs, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->end, 5u);
  // Empty outer segments stand for placeholders at the edges. Starting at 2, the first capture
  // stops at the nearest full stop, at 3, and the last one has to take the rest, "b.c", to reach
  // the end.
  m = i18n_match(U"..a.b.c", 2, {U"", U".", U""}, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->captures, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 3}, {4, 7}}));
  // Three ways to fail: the segment "z" is missing; the first segment is not at the start
  // position, since it is not searched for further on; and text is left over after the last
  // segment although the end is demanded.
  EXPECT_FALSE(i18n_match(U"xAy", 0, segs, false));
  EXPECT_FALSE(i18n_match(U"ab", 1, {U"ab"}, false));
  EXPECT_FALSE(i18n_match(U"abc", 0, {U"ab"}, true));
}

TEST(TranslationMatch, FillPutsCapturesInTheirPlaces) {
  TranslationPattern p;
  p.segments = {U"De ", U" a ", U""};
  p.numbers = {0, 1};
  // The English may use a capture twice and in another order than the Spanish. The score of 18
  // comes from the translated second capture alone: "ab" is too short to count, and the pattern's
  // own words "De " and " a " are not included in this function's result.
  p.english = U"{1} (from {0}, {0})";
  const std::u32string text = U"De ab a Acción desconocida";
  const auto m = i18n_match(text, 0, p.segments, true);
  ASSERT_TRUE(m);
  const auto [english, score] = fill_translation_pattern(p, text, m->captures);
  EXPECT_EQ(english, U"Unknown action (from ab, ab)");
  EXPECT_EQ(score, 18u);
}

TEST(TranslationMatch, AllCaps) {
  // Digits and blanks do not stand in the way, but at least one letter is needed, so "60 %" and
  // the empty text are not all caps. Accented capitals count as capitals.
  EXPECT_TRUE(is_all_caps(U"FPS 60"));
  EXPECT_TRUE(is_all_caps(U"ÁÉ"));
  EXPECT_FALSE(is_all_caps(U"FPs"));
  EXPECT_FALSE(is_all_caps(U"60 %"));
  EXPECT_FALSE(is_all_caps(U""));
}

TEST(TranslationTableBuild, OrderIndexAndAnchors) {
  // Three of the ten entries are not pairs of strings and are dropped, and the repeated "Hola {0}"
  // shares one place, which leaves seven patterns minus none: ten listed items plus one repeat
  // give the size checked below.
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
  // A fraction is cut off, so 7.5 becomes 7. In the lines below, a skip key that is not a string
  // is left out, and a "code_keys" that is not an array gives an empty set.
  EXPECT_EQ(t.min_anchor, 7u);
  EXPECT_EQ(t.skip_keys, (std::unordered_set<std::string>{"path"}));
  EXPECT_TRUE(t.code_keys.empty());
  EXPECT_EQ(t.exact.at(U"Hola mundo"), U"Hello world");
  EXPECT_EQ(t.exact.count(U"Hola {0}"), 0u);
  // "Hola grande …" (literal 15) before "Hola {0}" (literal 5) under the key "Hola".
  EXPECT_EQ(t.prefix_index.at(U"Hola"), (std::vector<std::size_t>{2, 0}));
  // A pattern that begins with a placeholder has no first word to be looked up by, so it is filed
  // under the empty key.
  EXPECT_EQ(t.prefix_index.at(U""), (std::vector<std::size_t>{3}));
  // The second placeholder's number does not fit in 64 bits and is stored as 0 instead of making
  // the entry invalid.
  EXPECT_EQ(t.patterns[6].numbers, (std::vector<std::uint64_t>{0, 0}));
  // Anchors: both ends literal, at least seven literal characters, longest first.
  std::vector<std::u32string> searches;
  // "corto" is 9 characters long with its outer blanks but only 5 without them, and it does not
  // become an anchor. "Hola grande {0} y {1}" has enough literal text but ends in a placeholder.
  for (const auto& a : t.anchors) searches.push_back(a.search);
  EXPECT_EQ(searches, (std::vector<std::u32string>{U"Dos palabras largas", U"Hola mundo"}));
}

TEST(TranslationTableBuild, BuiltinDocumentIsSound) {
  const auto doc = norvane::parse_json_text(builtin_translation_document());
  ASSERT_TRUE(doc && doc->is_object());
  EXPECT_EQ((*doc)["min_anchor"], 7);
  // The lists are compared as text, so a key added to the built-in document has to be added here
  // at the same position.
  EXPECT_EQ(norvane::dump_compact((*doc)["skip_keys"]),
            R"(["dev","device","exe","file","files","ft","game_file","id","key","kind","md","notes_html","path",)"
            R"("proc","profile","rec_raw","rule","sha256","target","token","topic","type","uid","url"])");
  EXPECT_EQ(norvane::dump_compact((*doc)["code_keys"]),
            R"(["conn_kind","level","limit","phase_id","state","status"])");
  std::set<std::string> seen;
  for (const auto& e : (*doc)["entries"]) {
    ASSERT_TRUE(e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) << e.dump();
    const std::string es = e[0], en = e[1];
    EXPECT_TRUE(seen.insert(es).second) << "twice: " << es;
    EXPECT_FALSE(en.empty()) << es;
    // The English carries exactly the placeholders of the Spanish.
    auto numbers_of = [](const std::string& s) {
      // A multiset keeps repeats: a placeholder used twice in the Spanish has to appear twice in
      // the English. That is stricter than the fill step, which accepts any number of uses.
      std::multiset<std::string> out;
      for (size_t i = s.find('{'); i != std::string::npos; i = s.find('{', i + 1)) {
        size_t j = i + 1;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        // Needs at least one digit and a closing brace, so "{}" and a lone "{" are not taken for
        // placeholders.
        if (j > i + 1 && j < s.size() && s[j] == '}') out.insert(s.substr(i, j - i + 1));
      }
      return out;
    };
    EXPECT_EQ(numbers_of(es), numbers_of(en)) << es;
  }
  // Equal sizes prove that the builder neither dropped an entry nor merged two with the same
  // Spanish.
  EXPECT_EQ(load_translation_table().patterns.size(), seen.size());
}

TEST(TranslationCacheTest, EmptiedWhenFull) {
  clear_translation_cache_for_tests();
  // Texts without a translation are cached too, one entry each, so these 32768 distinct strings
  // fill the cache exactly. The next new text empties it and is then stored alone, which gives the
  // size of 1.
  for (int i = 0; i < 32768; ++i) translate_text("x" + std::to_string(i));
  EXPECT_EQ(translation_cache_size(), 32768u);
  translate_text("x-extra");
  EXPECT_EQ(translation_cache_size(), 1u);
  EXPECT_EQ(translate_text("Acción desconocida").text, "Unknown action");
}

TEST(TranslationCacheTest, ManyThreadsAgree) {
  clear_translation_cache_for_tests();
  const std::vector<std::string> texts = {
      "Acción desconocida", "  Acción desconocida  ", "Error al revertir: token inválido",
      "hola Acción desconocida mundo", "Más FPS: 12 % (60 → 72).", "Algo que nadie tradujo"};
  std::vector<std::string> expected;
  for (const auto& t : texts) expected.push_back(translate_text(t).text);
  // The expected texts were computed on one thread. Emptying the cache again makes the threads
  // start cold, so that they compete to fill it rather than only read it.
  clear_translation_cache_for_tests();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 200; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
          // Each thread starts at a different text: with k = 2 the order is 2, 3, 4, 5, 0, 1. This
          // way different entries are looked up and stored at the same time.
          const size_t j = (i + k) % texts.size();
          if (translate_text(texts[j]).text != expected[j]) ++wrong;
        }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tervalune
