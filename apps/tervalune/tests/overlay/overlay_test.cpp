/*
 * Tests the way from stored overlay settings and a JSON snapshot to the rows that the overlay
 * shows. The settings tests put settings into an engine block in memory, call
 * load_overlay_settings and save_overlay_settings, and read the scratch file back to see what was
 * written. The value tests give small snapshots to overlay_item_values and pick one row by its id,
 * mostly from tables that end with the expected text and level. Levels are compared as JSON
 * because a row can carry one name, an array with a name per line, or null. The last tests hold
 * the catalogue, the groups and the translated labels to one another.
 */
#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/http.h"
#include "base/i18n.h"
#include "overlay/ovlayout.h"
#include "norvane-core/files/datadir.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// An engine block whose settings live in a scratch "ajustes.json".
struct SettingsFixture {
  // Declared before state, so it is destroyed after it and outlives the block whose settings_path
  // points into the folder.
  norvane::testing::ScratchDir dir;
  OverlayState state{std::make_shared<EngineShared>()};
  // Fills the settings in memory and writes nothing to disk, so whatever file() finds later was
  // put there by the code under test. It also means that loading has to start from
  // engine->settings here.
  explicit SettingsFixture(Json settings = Json::object()) {
    state.engine->settings_path = (dir.path() / "ajustes.json").string();
    state.engine->settings = std::move(settings);
  }
  // Reads the disk again on each call, so a check cannot be satisfied by the copy in memory. An
  // unreadable file gives JSON null, which contains no keys, so a check that a key is absent needs
  // another one that the file is there.
  Json file() const { return norvane::read_json_file(state.engine->settings_path).value_or(Json(nullptr)); }
};

// The conversion throws when the value is not an array of strings, so a number left among the
// items fails the test instead of being passed over.
std::vector<std::string> ids(const Json& list) { return list.get<std::vector<std::string>>(); }

// The overlay member with every item migration already done.
Json migrated(Json overlay) {
  // With the three flags true, loading inserts no items, and a test sees just the list it wrote.
  return Json{{"overlay", std::move(overlay)}, {"ov_items_v2", true}, {"ov_items_dl", true}, {"ov_items_play", true}};
}

// Loading with no overlay member still has an effect on disk: the three flags are written, while
// the defaults are returned without being stored.
TEST(OverlaySettings, WithoutAMemberTheDefaultsLoadAndTheMigrationsAreMarkedDone) {
  for (bool english : {false, true}) {
    SettingsFixture fx;
    fx.state.engine->player_english = english;
    const Json s = load_overlay_settings(fx.state);
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    // The keys are compared in iteration order, so a default that changes place fails here as well
    // as one that is added or dropped.
    EXPECT_EQ(keys, (std::vector<std::string>{"items", "pos", "size", "opacity", "logo", "layout", "hotkey", "enabled",
                                              "lang"}));
    EXPECT_EQ(s["items"].size(), 17u);
    EXPECT_EQ(s["items"].front(), "fps");
    EXPECT_EQ(s["items"].back(), "bgapps");
    EXPECT_EQ(s["pos"], "tl");
    EXPECT_EQ(s["size"], "m");
    EXPECT_EQ(s["opacity"], 85);
    EXPECT_EQ(s["logo"], true);
    EXPECT_EQ(s["layout"], "list");
    EXPECT_EQ(s["hotkey"], "Ctrl+Shift+L");
    EXPECT_EQ(s["enabled"], false);
    // The language comes from the engine's player_english, not from a stored setting, which is why
    // the whole test runs once for each value.
    EXPECT_EQ(s["lang"], english ? "en" : "es");
    const Json file = fx.file();
    for (const char* flag : {"ov_items_v2", "ov_items_dl", "ov_items_play"}) EXPECT_EQ(file[flag], true) << flag;
    EXPECT_FALSE(file.contains("overlay")) << "the defaults stay unwritten";
  }
}

// A migration runs unless its flag is true, and places new items beside related ones when those
// are in the list. In the first case stut and ftgraph follow ft, jitter follows ping, dl follows
// loss, and svc and bgapps close the list. With no such neighbour the new items go to the end, and
// there ftgraph comes before stut. The number 7 in that case is dropped, and a flag stored as
// false counts as not done.
TEST(OverlaySettings, ItemMigrationsInsertTheNewItemsInTheirPlaces) {
  struct Case {
    const char* name;
    Json settings;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"all three",
       {{"overlay", {{"items", {"fps", "ft", "ping", "loss"}}}}},
       {"fps", "ft", "stut", "ftgraph", "ping", "jitter", "loss", "dl", "svc", "bgapps"}},
      {"only dl pending",
       {{"overlay", {{"items", {"ping"}}}}, {"ov_items_v2", true}, {"ov_items_play", true}},
       {"ping", "dl"}},
      {"dl after jitter without loss",
       {{"overlay", {{"items", {"jitter", "cpu"}}}}, {"ov_items_v2", true}, {"ov_items_play", true}},
       {"jitter", "dl", "cpu"}},
      {"nothing to anchor on",
       {{"overlay", {{"items", {"cpu", 7}}}}},
       {"cpu", "ftgraph", "stut", "jitter", "dl", "svc", "bgapps"}},
      {"a false flag still runs",
       {{"overlay", {{"items", Json::array()}}}, {"ov_items_v2", true}, {"ov_items_dl", true}, {"ov_items_play", false}},
       {"svc", "bgapps"}},
  };
  for (const auto& c : cases) {
    SettingsFixture fx(c.settings);
    // The returned list, the file and the engine's copy in memory must all show the migration. The
    // first comes back to the caller, the second survives a restart, and the third is what the
    // next load reads.
    EXPECT_EQ(ids(load_overlay_settings(fx.state)["items"]), c.want) << c.name;
    EXPECT_EQ(ids(fx.file()["overlay"]["items"]), c.want) << c.name;
    EXPECT_EQ(fx.state.engine->settings["ov_items_play"], true) << c.name;
  }
}

// Numbers and ids outside the catalogue are dropped while repeats are kept: 42, foo, fps, fps,
// match becomes fps, fps. Drawing a repeated id once is left to the layout.
TEST(OverlaySettings, OnlyCatalogueIdsRemainAfterLoading) {
  SettingsFixture list(migrated({{"items", {42, "foo", "fps", "fps", "match"}}}));
  EXPECT_EQ(ids(load_overlay_settings(list.state)["items"]), (std::vector<std::string>{"fps", "fps"}));
  // Items stored as text instead of an array load as an empty list. They neither raise an error
  // nor bring the default items back.
  SettingsFixture text(migrated({{"items", "fps"}}));
  EXPECT_EQ(load_overlay_settings(text.state)["items"], Json::array());
}

// Two keys are kept out of the file in different ways. The stored only_game is already gone from
// the loaded copy, whereas lang is added by loading and has to be left out again by saving. A key
// that is not among the defaults, such as dx, passes through both steps.
TEST(OverlaySettings, OnlyGameAndLangNeverReachTheFileWhileOtherKeysStay) {
  SettingsFixture fx(migrated({{"only_game", true}, {"dx", 12}, {"size", "l"}}));
  const Json loaded = load_overlay_settings(fx.state);
  EXPECT_FALSE(loaded.contains("only_game"));
  EXPECT_EQ(loaded["size"], "l");
  EXPECT_EQ(loaded["dx"], 12);
  Json changed = loaded;
  changed["pos"] = "br";
  // Saving takes the copy as loaded and the copy as changed, so that it can tell what this caller
  // altered.
  save_overlay_settings(fx.state, loaded, changed);
  const Json stored = fx.file()["overlay"];
  EXPECT_FALSE(stored.contains("only_game"));
  EXPECT_FALSE(stored.contains("lang"));
  EXPECT_EQ(stored["pos"], "br");
  EXPECT_EQ(stored["dx"], 12);
}

// Saving applies the difference between its two arguments to the stored member instead of
// replacing that member. Here the first save stores dx 40 and dy -8. The second caller's copies
// lack both keys, but they differ from each other in opacity alone, so 60 is written and the two
// offsets stay. Writing the whole second copy would have lost the drag.
TEST(OverlaySettings, TwoSavesFromCopiesLoadedBeforeEitherBothStay) {
  SettingsFixture fx(migrated({{"opacity", 85}}));
  const Json drag_loaded = load_overlay_settings(fx.state);
  const Json post_loaded = load_overlay_settings(fx.state);
  Json dragged = drag_loaded;
  dragged["dx"] = 40;
  dragged["dy"] = -8;
  Json posted = post_loaded;
  posted["opacity"] = 60;
  save_overlay_settings(fx.state, drag_loaded, dragged);
  save_overlay_settings(fx.state, post_loaded, posted);
  const Json stored = fx.file()["overlay"];
  EXPECT_EQ(stored["dx"], 40);
  EXPECT_EQ(stored["dy"], -8);
  EXPECT_EQ(stored["opacity"], 60);
  // A key the change removed goes from the stored member too.
  Json reset = load_overlay_settings(fx.state);
  Json without = reset;
  without.erase("dx");
  // A key counts as removed when the loaded copy has it and the changed one does not. A key
  // missing from both, as dx was in the second save above, is left as stored.
  save_overlay_settings(fx.state, reset, without);
  EXPECT_FALSE(fx.file()["overlay"].contains("dx"));
  EXPECT_EQ(fx.file()["overlay"]["dy"], -8);
}

// ---- values --------------------------------------------------------------------------------------

// A copy: the rows are often a temporary.
OverlayItemValue row(const std::vector<OverlayItemValue>& rows, std::string_view id) {
  for (const auto& r : rows)
    if (r.id == id) return r;
  // Throwing ends the test and names the missing id, where an empty row could pass for a real one
  // in checks that expect empty text or a null level.
  throw std::runtime_error("no row " + std::string(id));
}

// Builds the smallest snapshot with live frames. Without active set to true the frame rows show a
// dash, and the cases below would not reach their own figures.
Json active_fps(Json more) {
  Json fps = {{"active", true}};
  fps.update(more);  // keeps the flag first
  return Json{{"fps", fps}};
}

// The level depends on the share of the refresh rate that is reached: of 144, 130 is about 90 %
// and green, 100 about 69 % and yellow, 80 about 56 % and red. With no usable rate even 20 is
// green. A rate given as the text "144" is not usable, so 100 turns from yellow to green.
TEST(OverlayValues, FrameRateLevelFollowsTheRefreshRate) {
  struct Case {
    double now;
    std::optional<double> arg_hz;
    Json snapshot_hz;
    const char* want;
  };
  const Case cases[] = {
      {130, 144, nullptr, "green"}, {100, 144, nullptr, "yellow"}, {80, 144, nullptr, "red"},
      {100, std::nullopt, 144, "yellow"}, {100, std::nullopt, "144", "green"}, {20, std::nullopt, nullptr, "green"},
      {0, 60, nullptr, "red"},
  };
  for (const auto& c : cases) {
    Json snap = active_fps({{"now", c.now}});
    // Cases without a snapshot rate store an explicit null here, which must count the same as no
    // rate.
    snap["max_hz"] = c.snapshot_hz;
    EXPECT_EQ(row(overlay_item_values(snap, false, c.arg_hz), "fps").level, c.want) << c.now;
  }
  // Zero is a real figure and not a missing one, so low1 reads "0" and not a dash. It gets no
  // level, though, while the frame rate at 0 is red in the table above.
  const auto zero = overlay_item_values(active_fps({{"now", 0}, {"low1", 0}}), false, 60);
  EXPECT_EQ(row(zero, "low1").value, "0");
  EXPECT_TRUE(row(zero, "low1").level.is_null());
}

// The second rate travels in the unit and not in the value, so "144" stays a bare number in both
// languages. Without a real figure the unit is empty.
TEST(OverlayValues, RealFrameRateUnitInBothLanguages) {
  const Json snap = active_fps({{"now", 144}, {"real", 72}});
  EXPECT_EQ(row(overlay_item_values(snap, false), "fps").value, "144");
  EXPECT_EQ(row(overlay_item_values(snap, false), "fps").unit, "(72 reales)");
  EXPECT_EQ(row(overlay_item_values(snap, true), "fps").unit, "(72 real)");
  EXPECT_EQ(row(overlay_item_values(active_fps({{"now", 144}}), true), "fps").unit, "");
}

// The snapshot still carries frame figures, but active is false, so they are stale and must be
// replaced by dashes without a level. The input lag does not depend on that flag: 42.26 is rounded
// to one decimal and marked as approximate with "~".
TEST(OverlayValues, WithoutLiveFramesOnlyTheLatenciesShow) {
  const Json snap = {{"fps",
                      {{"active", false}, {"now", 140}, {"low1", 90}, {"ft_now", 7.1}, {"input_lag", {{"value", 42.26}}},
                       {"cpu_busy_ms", 3}, {"gpu_busy_ms", 5}, {"bottleneck", {{"label", "GPU"}, {"level", "green"}}}}}};
  const auto rows = overlay_item_values(snap, false);
  EXPECT_EQ(row(rows, "lag").value, "~42.3");
  EXPECT_EQ(row(rows, "lag").unit, "ms");
  EXPECT_EQ(row(rows, "lag").level, "yellow");
  for (const char* id : {"fps", "low1", "ft", "lim", "cpubusy", "cpuwait", "gpubusy", "gpuqueue"}) {
    EXPECT_EQ(row(rows, id).value, "–") << id;
    EXPECT_TRUE(row(rows, id).level.is_null()) << id;
  }
}

// The number of decimals is chosen before rounding: 9.96 is below 10 and keeps one, giving "10.0",
// while 10 itself gives "10". The 3.25 case gives "3.2" because the exact half goes to the even
// digit. A loss of 0 is written "0", unlike a jitter of 0, which is "0.0".
TEST(OverlayValues, NetworkFiguresAndTheirDecimals) {
  struct Case {
    const char* id;
    Json snapshot;
    const char* value;
    Json level;
  };
  auto server_ping = [](Json ping) { return Json{{"server", {{"server", {{"ping", ping}}}}}}; };
  // Jitter and loss fall back to the net figures when the snapshot has no server. A server whose
  // ping is still empty blocks that fallback, so the loss of 5 is not shown for it. Ping has no
  // fallback at all, and takes the last reading before the average. A jitter of 0.0 beside a loss
  // of 100 is shown as missing, since nothing was left to measure.
  const std::vector<Case> cases = {
      {"jitter", server_ping({{"jitter", 9.96}}), "10.0", "yellow"},
      {"jitter", server_ping({{"jitter", 10}}), "10", "yellow"},
      {"jitter", server_ping({{"jitter", 0}}), "0.0", "green"},
      {"jitter", {{"net", {{"inet", {{"jitter", 3.25}}}}}}, "3.2", "green"},
      {"jitter", {{"net", {{"inet", {{"jitter", 0.0}, {"loss", 100.0}}}}}}, "–", nullptr},
      {"loss", server_ping({{"loss", 0}}), "0", "green"},
      {"loss", server_ping({{"loss", 12.7}}), "13", "red"},
      {"loss", server_ping({{"loss", 2.46}}), "2.5", "yellow"},
      {"loss", {{"server", {{"server", {{"ping", Json::object()}}}}}, {"net", {{"inet", {{"loss", 5}}}}}}, "–", nullptr},
      {"loss", {{"net", {{"inet", {{"loss", 5}}}}}}, "5.0", "red"},
      {"ping", server_ping({{"avg", 61.5}}), "62", "yellow"},
      {"ping", server_ping({{"last", 20}, {"avg", 200}}), "20", "green"},
      {"ping", {{"net", {{"inet", {{"last", 20}}}}}}, "–", nullptr},
      {"dl", {{"server", {{"dl", {{"mbs", 3}}}}}}, "3.0", "red"},
  };
  for (const auto& c : cases) {
    // row() returns a copy, and this reference keeps that copy alive to the end of the scope. A
    // reference into the temporary vector would dangle after this line.
    const auto& r = row(overlay_item_values(c.snapshot, false), c.id);
    EXPECT_EQ(r.value, c.value) << c.id << " " << c.snapshot.dump();
    EXPECT_EQ(r.level, c.level) << c.id << " " << c.snapshot.dump();
  }
}

// The place is the city with its country code, then the country, then the code alone. An empty
// code leaves the city by itself and does not bring in the country. A server without a place gives
// "?", and no server gives a dash.
TEST(OverlayValues, ServerPlaceAndRoute) {
  auto server = [](Json s) { return Json{{"server", {{"server", s}}}}; };
  struct Case {
    const char* id;
    Json snapshot;
    const char* value;
    const char* unit;
    Json level;
  };
  const std::vector<Case> cases = {
      {"srvloc", server({{"geo", {{"city", "Dallas"}, {"cc", "US"}}}}), "Dallas, US", "", nullptr},
      {"srvloc", server({{"geo", {{"city", "Dallas"}, {"cc", ""}, {"country", "EE. UU."}}}}), "Dallas", "", nullptr},
      {"srvloc", server({{"geo", {{"country", "Chile"}}}}), "Chile", "", nullptr},
      {"srvloc", server({{"geo", {{"cc", "CL"}}}}), "CL", "", nullptr},
      {"srvloc", server(Json::object()), "?", "", nullptr},
      {"srvloc", server(nullptr), "–", "", nullptr},
      {"route", server({{"route", {{"level", "gray"}, {"label", "Sin datos"}, {"excess", 20}}}}), "Sin datos", "", "gray"},
      {"route", server({{"route", {{"level", "yellow"}, {"label", "Mejorable"}, {"excess", 4.9}}}}), "Mejorable", "", "yellow"},
      {"route", server({{"route", {{"level", "yellow"}, {"label", "Mejorable"}, {"excess", 12.4}}}}), "Mejorable", "+12 ms",
       "yellow"},
      {"route", server({{"route", {{"level", "red"}}}}), "–", "", "red"},
      {"route", server(Json::object()), "…", "", "gray"},
      {"route", Json::object(), "–", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto& r = row(overlay_item_values(c.snapshot, false), c.id);
    EXPECT_EQ(r.value, c.value) << c.snapshot.dump();
    EXPECT_EQ(r.unit, c.unit) << c.snapshot.dump();
    EXPECT_EQ(r.level, c.level) << c.snapshot.dump();
  }
}

// A total without a used figure counts as nothing used, so 8 GiB reads "0.0/8". With 11.5 of 12
// the share is about 96 % and red. A total of 0 gives a dash, as no share can be worked out from
// it.
TEST(OverlayValues, GraphicsMemoryAndEngines) {
  const double gib = 1073741824.0;
  EXPECT_EQ(row(overlay_item_values({{"gpu", {{"vram_total", 8 * gib}}}}, false), "vram").value, "0.0/8");
  EXPECT_EQ(row(overlay_item_values({{"gpu", {{"vram_total", 8 * gib}}}}, false), "vram").level, "green");
  EXPECT_EQ(row(overlay_item_values({{"gpu", {{"vram_total", 12 * gib}, {"vram_used", 11.5 * gib}}}}, false), "vram").value,
            "11.5/12");
  EXPECT_EQ(row(overlay_item_values({{"gpu", {{"vram_total", 12 * gib}, {"vram_used", 11.5 * gib}}}}, false), "vram").level,
            "red");
  EXPECT_EQ(row(overlay_item_values({{"gpu", {{"vram_total", 0}}}}, false), "vram").value, "–");
  EXPECT_TRUE(row(overlay_item_values({{"gpu", {{"vram_total", 0}}}}, false), "vram").level.is_null());
  // The encode figure under eng comes before nvenc, so the level goes with 81 and not with 99.
  // There is no decode figure under eng, so gpudec takes its 96 from nvdec.
  const auto engines = overlay_item_values({{"gpu", {{"eng", {{"encode", 81}}}, {"nvenc", 99}, {"nvdec", 96}, {"util", 84}}}}, false);
  EXPECT_EQ(row(engines, "gpuenc").level, "yellow");
  EXPECT_EQ(row(engines, "gpudec").value, "96");
  EXPECT_EQ(row(engines, "gpudec").level, "red");
  EXPECT_EQ(row(engines, "gpu").level, "blue");
}

// The diagnosis holds at most three lines: five problems are cut to the first three, and a calm
// summary leaves room for two of the three suite programs. The level is a single name when the
// lines agree and an array in line order when they differ, as with yellow for Chrome and green for
// OBS.
TEST(OverlayValues, DiagnosisLinesAndTheirLevels) {
  Json five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back({{"short", "cosa " + std::to_string(i)}, {"level", "red"}});
  const auto& many = row(overlay_item_values({{"interf", {{"items", five}}}}, false), "diag");
  EXPECT_EQ(many.value, "⚠ cosa 0\n⚠ cosa 1\n⚠ cosa 2");
  EXPECT_EQ(many.level, "red");

  const Json suite = Json::array({{{"short", "Discord"}}, {{"short", "OBS"}}, {{"short", "Steam"}}});
  const auto& calm =
      row(overlay_item_values({{"interf", {{"items", Json::array()}, {"summary", {{"level", "green"}}}, {"suite", suite}}}}, false),
          "diag");
  EXPECT_EQ(calm.value, "✓ Nada interfiere\n✓ Discord\n✓ OBS");
  EXPECT_EQ(calm.level, "green");

  const auto& mixed = row(overlay_item_values({{"interf",
                                                {{"items", Json::array({{{"short", "Chrome"}, {"level", "yellow"}}})},
                                                 {"suite", Json::array({{{"short", "OBS"}}})}}}}, false),
                          "diag");
  EXPECT_EQ(mixed.value, "⚠ Chrome\n✓ OBS");
  EXPECT_EQ(mixed.level, Json::array({"yellow", "green"}));

  struct Case {
    Json snapshot;
    const char* value;
    Json level;
  };
  // With no items to list, the row explains the summary through the bottleneck. A frame cap reads
  // as green even though the summary is yellow. Without a bottleneck the text follows the
  // summary's level, and without a level there is nothing to say.
  const std::vector<Case> summaries = {
      {{{"interf", {{"summary", {{"level", "yellow"}}}}}, {"fps", {{"bottleneck", {{"who", "cap"}, {"cap_fps", 141}}}}}},
       "✓ Tope de FPS: 141", "green"},
      {{{"interf", {{"summary", {{"level", "yellow"}}}}}, {"fps", {{"bottleneck", {{"who", "cpu"}}}}}},
       "CPU limita: la GPU espera", "yellow"},
      {{{"interf", {{"summary", {{"level", "red"}}}}}, {"fps", {{"bottleneck", {{"who", "mixed"}}}}}}, "CPU y GPU parejos",
       "red"},
      {{{"interf", {{"summary", {{"level", "gray"}}}}}}, "Esperando cuadros", "gray"},
      {{{"interf", {{"summary", {{"level", "yellow"}}}}}}, "CPU limita", "yellow"},
      {{{"interf", {{"summary", Json::object()}}}}, "–", nullptr},
      {Json::object(), "–", nullptr},
  };
  for (const auto& c : summaries) {
    const auto& r = row(overlay_item_values(c.snapshot, false), "diag");
    EXPECT_EQ(r.value, c.value) << c.snapshot.dump();
    EXPECT_EQ(r.level, c.level) << c.snapshot.dump();
  }
}

// The catalogue gives the rows, not the snapshot, so an idle engine still yields one row per item
// in a fixed order.
TEST(OverlayValues, AnIdleSnapshotGivesEveryRowInCatalogueOrder) {
  const Json idle = {{"idle", true},
                     {"max_hz", 144},
                     {"game", {{"running", false}}},
                     {"play", {{"svc", {{"state", "active"}, {"n", 7}}}, {"apps", {{"state", "standby"}, {"n", 2}}}}}};
  const auto rows = overlay_item_values(idle, false);
  ASSERT_EQ(rows.size(), overlay_items().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(r.id, overlay_items()[i].id);
    EXPECT_EQ(r.label, overlay_items()[i].label.text);
    // These four have something to show without a game and are checked by themselves after the
    // loop.
    if (r.id == "svc" || r.id == "bgapps" || r.id == "stut" || r.id == "ftgraph") continue;
    EXPECT_EQ(r.value, "–") << r.id;
    EXPECT_TRUE(r.level.is_null()) << r.id;
  }
  EXPECT_EQ(row(rows, "stut").value, "–");
  EXPECT_EQ(row(rows, "stut").level, "gray");
  EXPECT_EQ(row(rows, "ftgraph").value, "");
  // The count appears in the active state. The apps below have a count of 2 as well, but in
  // standby it is left out.
  EXPECT_EQ(row(rows, "svc").value, "APAGADOS (7)");
  EXPECT_EQ(row(rows, "svc").level, "green");
  EXPECT_EQ(row(rows, "bgapps").value, "EN ESPERA");
  EXPECT_EQ(row(rows, "bgapps").level, "yellow");
}

// The end-to-end latency reads in Spanish on a Spanish page and on the Spanish overlay, and in
// English on English ones.
TEST(OverlayItems, TheLatencyItemSpeaksThePagesLanguage) {
  const OverlayItem* lag = find_overlay_item("lag");
  ASSERT_TRUE(lag);
  EXPECT_EQ(lag->name.text, "Latencia total (aprox.: control + PC + monitor)");
  EXPECT_EQ(translate_text(lag->name.text).text, "End-to-end latency (approx.: controller + PC + monitor)");
  EXPECT_EQ(lag->label.text, "LATENCIA TOTAL");
  EXPECT_EQ(translate_text(lag->label.text).text, "END-TO-END LATENCY");
  // The overlay row has a shorter text of its own, apart from the label in the catalogue, so both
  // need a translation.
  EXPECT_EQ(overlay_row_labels("lag", false), "LAT. TOTAL");
  EXPECT_EQ(overlay_row_labels("lag", true), "END-TO-END");
}

// A negative count is shown as 0. A missing state gives a gray dash even when there is a count, so
// the state decides and the count is an addition.
TEST(OverlayValues, PlayStatesInBothLanguages) {
  struct Case {
    Json play;
    const char* es;
    const char* en;
    const char* level;
  };
  const std::vector<Case> cases = {
      {{{"state", "active"}, {"n", 3}}, "BAJA PRIORIDAD (3)", "LOW PRIORITY (3)", "green"},
      {{{"state", "active"}, {"n", -3}}, "BAJA PRIORIDAD (0)", "LOW PRIORITY (0)", "green"},
      {{{"state", "standby"}}, "EN ESPERA", "STANDBY", "yellow"},
      {{{"state", "off"}}, "NORMAL", "NORMAL", "gray"},
      {{{"n", 3}}, "–", "–", "gray"},
  };
  for (const auto& c : cases) {
    const Json snap = {{"play", {{"apps", c.play}}}};
    EXPECT_EQ(row(overlay_item_values(snap, false), "bgapps").value, c.es);
    EXPECT_EQ(row(overlay_item_values(snap, true), "bgapps").value, c.en);
    EXPECT_EQ(row(overlay_item_values(snap, true), "bgapps").level, c.level);
  }
}

TEST(OverlayValues, StuttersAndFrameTimeItems) {
  struct Case {
    Json snapshot;
    const char* id;
    const char* value;
    Json level;
  };
  // Session hitches are judged per minute: 3 in 120 s is 1.5 and 12 in 630 s is about 1.1, both
  // between the green 0.4 and the red 2. Times are judged against other times: 13 ms of queue is
  // more than two frames of 6 ms and red, 7 ms is more than one and yellow. A level such as purple
  // is passed on unchanged, and the colour lookup turns it white later.
  const std::vector<Case> cases = {
      {{{"hitch_match", {{"n", 4}, {"rate", 0.4}}}}, "stut", "4", "green"},
      {{{"hitch_match", {{"n", 9}, {"rate", 2}}}}, "stut", "9", "red"},
      {{{"hitch_match", Json::object()}}, "stut", "–", "green"},
      // No game server: the game's own session counts, by the same rule, as the live page does.
      {{{"hitch_match", nullptr}, {"fps", {{"session", {{"hitches", 3}, {"duration", 120.0}}}}}}, "stut", "3", "yellow"},
      {{{"fps", {{"session", {{"hitches", 0}, {"duration", 30.0}}}}}}, "stut", "0", "green"},
      // The game's session with what it counted before its frame source started again.
      {{{"fps", {{"session", {{"hitches", 0}, {"duration", 30.0}}}, {"game_session", {{"hitches", 12}, {"duration", 630.0}}}}}},
       "stut", "12", "yellow"},
      // A server's first seconds are not counted yet: the session does not stand in for the match.
      {{{"hitch_match", nullptr}, {"server", {{"server", {{"ip", "185.34.106.2"}}}}}, {"fps", {{"session", {{"hitches", 3}}}}}},
       "stut", "–", "gray"},
      {active_fps({{"now", 100}, {"low1", 55}}), "low1", "55", "yellow"},
      {active_fps({{"cpu_busy_ms", 6.0}, {"gpu_busy_ms", 5.5}}), "cpubusy", "6.00", "yellow"},
      {active_fps({{"gpu_busy_ms", 5}, {"ft_now", 6}}), "gpubusy", "5.00", "blue"},
      {active_fps({{"gpu_queue_ms", 13}, {"ft_now", 6}}), "gpuqueue", "13.00", "red"},
      {active_fps({{"gpu_queue_ms", 7}, {"ft_now", 6}}), "gpuqueue", "7.00", "yellow"},
      // The frame time as the live page and the captures write it: one decimal.
      {active_fps({{"ft_now", 80.515}}), "ft", "80.5", nullptr},
      {active_fps({{"bottleneck", {{"label", ""}, {"level", "purple"}}}}), "lim", "", "purple"},
  };
  for (const auto& c : cases) {
    const auto& r = row(overlay_item_values(c.snapshot, false), c.id);
    EXPECT_EQ(r.value, c.value) << c.snapshot.dump();
    EXPECT_EQ(r.level, c.level) << c.snapshot.dump();
  }
}

TEST(OverlayValues, AFullSnapshotCarriesItsRowsUnderOv) {
  Json snap = {{"idle", false},
               {"time", 1765000000.5},
               {"game", {{"title", "Warzone"}, {"running", true}, {"no_fps", false}}},
               {"fps", {{"active", true}, {"now", 118.4}, {"low1", 70}, {"ft_now", 8.45}, {"real", 59}}},
               {"cpu", {{"util", 64}, {"temp", 71.5}}},
               {"gpu", {{"util", 97}, {"temp", 66}, {"eng", {{"3d", 95}}}}},
               {"server", {{"server", {{"ping", {{"last", 38}, {"jitter", 1.2}, {"loss", 0}}}}}}},
               {"max_hz", 165}};
  // The two rates disagree on purpose: 118.4 is about 99 % of 120 but only about 72 % of 165, so
  // the green level below tells which one was used.
  add_overlay_rows(snap, false, 120);
  const Json& rows = snap["ov"];
  ASSERT_EQ(rows.size(), overlay_items().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : rows[i].items()) keys.push_back(k);
    // The key order inside a row is part of the check, because the keys are collected as they are
    // iterated.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "value", "unit", "level"}));
    EXPECT_EQ(rows[i]["id"], overlay_items()[i].id);
  }
  EXPECT_EQ(rows[0]["value"], "118");
  EXPECT_EQ(rows[0]["unit"], "(59 reales)");
  EXPECT_EQ(rows[0]["level"], "green") << "the engine's refresh rate wins over the snapshot's";
}

// Whether a text is translated depends on the item id: the words under ping come back in Spanish
// although English was asked for.
TEST(OverlayEnglish, OnlyLimitAndRouteTextsAndTheGroupTitlesAreTranslated) {
  EXPECT_EQ(overlay_title_en("RENDIMIENTO", false), "RENDIMIENTO");
  EXPECT_EQ(overlay_title_en("RENDIMIENTO", true), "PERFORMANCE");
  EXPECT_EQ(overlay_title_en("MIENTRAS JUEGAS", true), "WHILE PLAYING");
  EXPECT_EQ(overlay_title_en("CPU", true), "CPU");
  EXPECT_EQ(translate_item_text("ping", "Esperando cuadros", true), "Esperando cuadros");
  EXPECT_EQ(translate_item_text("lim", "CPU limita", true), "CPU limits");
}

TEST(OverlayTables, GroupsCoverTheCatalogueOnceAndFrameItemsAreKnown) {
  std::vector<std::string_view> seen;
  for (const auto& g : overlay_groups())
    for (auto id : g.items) seen.push_back(id);
  // Equal sizes together with a count of one per item mean that no item is missing from the
  // groups, listed twice, or listed without being in the catalogue.
  ASSERT_EQ(seen.size(), overlay_items().size());
  for (const auto& item : overlay_items())
    EXPECT_EQ(std::count(seen.begin(), seen.end(), item.id), 1) << item.id;
  int frames = 0;
  for (const auto& item : overlay_items()) frames += item_needs_frames(item.id);
  // A fixed number, so adding an item that needs frames means updating it here. An id outside the
  // catalogue counts as not needing them.
  EXPECT_EQ(frames, 12);
  EXPECT_FALSE(item_needs_frames("match"));
}

}  // namespace
}  // namespace tervalune
