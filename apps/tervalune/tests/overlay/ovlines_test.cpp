#include "overlay/ovlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "api/http.h"
#include "base/i18n.h"
#include "engine/engine_tick.h"
#include "overlay/ovcontrol.h"
#include "overlay/overlay.h"
#include "overlay/ovlayout.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {
namespace TVN_TEST_NS {

// A snapshot in which every source measured something, so that every line has a value.
Json measured_snapshot() {
  constexpr double gib = 1073741824.0;
  return Json{
      {"time", 1765000000.5},
      {"max_hz", 144},
      {"game", {{"title", "Warzone"}, {"running", true}, {"no_fps", false}}},
      {"fps",
       {{"active", true}, {"now", 118.4}, {"real", 59}, {"low1", 70}, {"ft_now", 8.45},
        {"ft_spark", {8.1, 8.4, 60.2, 8.3}}, {"ft_med", 8.4}, {"input_lag", {{"value", 31.26}}},
        {"pc_latency", {{"value", 19.5}}}, {"bottleneck", {{"label", "CPU limita"}, {"level", "yellow"}, {"who", "cpu"}}},
        {"cpu_busy_ms", 6.2}, {"cpu_wait_ms", 1.1}, {"gpu_busy_ms", 5.5}, {"gpu_queue_ms", 9.1},
        {"session", {{"hitches", 3}, {"duration", 120.0}}}}},
      {"hitch_match", {{"n", 4}, {"rate", 0.4}}},
      {"server",
       {{"server",
         {{"ip", "185.34.106.2"},
          {"ping", {{"last", 38}, {"jitter", 1.2}, {"loss", 0.4}}},
          {"geo", {{"city", "Madrid"}, {"cc", "ES"}}},
          {"route", {{"level", "yellow"}, {"label", "Ruta con desvío"}, {"excess", 12}}}}},
        {"dl", {{"mbs", 1.7}}}}},
      {"net", {{"inet", {{"loss", 0}, {"jitter", 2.5}}}}},
      {"cpu", {{"util", 64}, {"temp", 88.5}}},
      {"gpu", {{"util", 97}, {"temp", 66}, {"eng", {{"3d", 95}, {"encode", 82}, {"decode", 3}}}, {"vram_total", 8 * gib},
               {"vram_used", 7.5 * gib}}},
      {"interf", {{"items", {{{"short", "Chrome usa la GPU"}, {"level", "red"}}}}}},
      {"play", {{"svc", {{"state", "active"}, {"n", 7}}}, {"apps", {{"state", "standby"}}}}},
  };
}

// Where each source's measurements stand in the snapshot, and which engine need runs it.
struct Source {
  unsigned bit;
  std::vector<std::vector<std::string>> members;
  bool EngineNeeds::*need;  // null: published with every snapshot
};
const std::vector<Source>& sources() {
  static const std::vector<Source> kSources = {
      {kReadsFrames, {{"fps"}, {"hitch_match"}}, &EngineNeeds::fps},
      {kReadsCpuLoad, {{"cpu", "util"}}, &EngineNeeds::cpu},
      {kReadsCpuTemp, {{"cpu", "temp"}}, &EngineNeeds::temp},
      {kReadsGpu, {{"gpu"}}, &EngineNeeds::gpu},
      {kReadsProcesses, {{"interf"}}, &EngineNeeds::procs},
      {kReadsNetwork, {{"server"}, {"net"}}, &EngineNeeds::net},
      {kReadsSession, {{"play"}}, nullptr},
  };
  return kSources;
}

// The snapshot without what the sources of `bits` measured.
Json without_sources(Json snap, unsigned bits) {
  for (const auto& source : sources()) {
    if (!(bits & source.bit)) continue;
    for (const auto& path : source.members) {
      Json* parent = &snap;
      for (std::size_t i = 0; i + 1 < path.size(); ++i) parent = &(*parent)[path[i]];
      parent->erase(path.back());
    }
  }
  return snap;
}

struct FakeMeasurer final : OverlayMeasurer {
  norvane::TextSize measure(std::string_view text, const norvane::FontSpec&) override {
    return {7.0f * static_cast<float>(norvane::utf8_to_u32(text).size()), 10};
  }
  bool image_loads(const std::string&) override { return false; }
};

// What the overlay paints of one line alone: compared by the hash of everything painted, shown by
// its texts in order (a frame-time curve by its values).
struct Painted {
  std::uint64_t hash = 0;
  std::string text;
  bool operator==(const Painted& other) const { return hash == other.hash; }
};
void PrintTo(const Painted& p, std::ostream* out) {
  *out << "\"" << p.text << "\"";
}

Painted painted(std::string_view id, const Json& snapshot) {
  FakeMeasurer m;
  const Json settings = {{"items", {id}}, {"logo", false}};
  const OverlayLayout layout = layout_overlay(m, settings, snapshot, 1, false);
  Painted out{hash_overlay_rows(layout.items, {}), {}};
  for (const OverlayDrawItem& item : layout.items) {
    std::string piece;
    if (const auto* t = std::get_if<OvText>(&item)) piece = t->text;
    else if (const auto* curve = std::get_if<OvSparkline>(&item)) piece = "<curve of " + Json(curve->values).dump() + ">";
    if (!piece.empty()) out.text += (out.text.empty() ? "" : " | ") + piece;
  }
  return out;
}

bool lists(const Json& list, const Json& element) {
  return std::find(list.begin(), list.end(), element) != list.end();
}

// A line that one of the places reading the catalogue lacks fails here: its texts without their
// English rows, a painted line without its painted label, a line in no block, a line the engine
// measures nothing for, a line the settings drop.
TEST(OverlayLines, EveryLineHasItsTextsPaintedLabelBlockEngineNeedsAndSettings) {
  const auto& exact = load_translation_table().exact;
  norvane::testing::ScratchDir dir;
  OverlayState state{std::make_shared<EngineShared>()};
  state.engine->settings_path = (dir.path() / "ajustes.json").string();
  const Json defaults = default_overlay_settings()["items"];
  const Json document = overlay_config_json(state);

  for (const OverlayItem& line : overlay_items()) {
    SCOPED_TRACE(std::string(line.id));

    // Texts: each one has its English row, or reads the same in English and the table leaves it so.
    ASSERT_FALSE(line.label.empty());
    ASSERT_FALSE(line.name.empty());
    for (const OverlayText* t : {&line.label, &line.painted, &line.name}) {
      if (t->empty()) continue;
      const std::string text(t->text);
      if (t->as_is) {
        EXPECT_EQ(translate_text(text).text, text) << "an as-is text that the table turns into another";
      } else {
        const auto row = exact.find(norvane::utf8_to_u32(text));
        EXPECT_TRUE(row != exact.end() && row->second != norvane::utf8_to_u32(text))
            << "no English row in apps/tervalune/i18n/overlay.json for \"" << text << "\"";
      }
    }

    // The painted label, in both languages; lines painted without one have none.
    const std::string spanish = overlay_row_labels(line.id, false);
    const std::string english = overlay_row_labels(line.id, true);
    if (line.paint == OverlayPaint::value) {
      const std::string_view shown = line.painted.empty() ? line.label.text : line.painted.text;
      EXPECT_EQ(spanish, shown);
      EXPECT_EQ(english, translate_text(shown).text);
      EXPECT_FALSE(english.empty());
    } else {
      EXPECT_EQ(spanish, "");
      EXPECT_EQ(english, "");
    }

    // One block paints it.
    int blocks = 0;
    for (const OverlayGroup& group : overlay_groups())
      blocks += static_cast<int>(std::count(group.items.begin(), group.items.end(), line.id));
    EXPECT_EQ(blocks, 1) << "its group \"" << line.group << "\" is no block of overlay_groups()";

    // The engine runs every source the line reads, and only those.
    EXPECT_NE(line.reads, 0u) << "a line that reads nothing";
    const EngineNeeds needs = needs_from_overlay_items(Json::array({line.id}), false);
    for (const auto& source : sources()) {
      if (source.need) {
        EXPECT_EQ(needs.*source.need, (line.reads & source.bit) != 0) << "engine need of source " << source.bit;
      }
    }

    // The settings: on by default as the entry says; a stored choice of it stays; the settings page
    // offers it with its texts; the snapshot's rows carry it.
    EXPECT_EQ(lists(defaults, line.id), line.default_on);
    state.engine->settings = Json{{"overlay", {{"items", {line.id}}}}, {"ov_items_v2", true}, {"ov_items_dl", true},
                                  {"ov_items_play", true}};
    EXPECT_EQ(load_overlay_settings(state)["items"], Json::array({line.id}));
    const Json offered = Json{{"id", line.id}, {"label", line.label.text}, {"name", line.name.text}};
    EXPECT_TRUE(lists(document["items"], offered)) << document["items"].dump();
    const auto rows = overlay_rows_json(overlay_item_values(measured_snapshot(), false));
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const Json& r) { return r["id"] == line.id; }), 1);
  }
}

// The sources a line says it reads are the ones its painted value comes from: without the others'
// measurements it paints the same, without its own it paints something else. A line that reads
// more than it says would show a dash while only it is chosen, as the engine then measures only
// what the line says.
TEST(OverlayLines, EachLinePaintsWhatItsOwnSourcesMeasured) {
  const Json snapshot = measured_snapshot();
  for (const OverlayItem& line : overlay_items()) {
    SCOPED_TRACE(std::string(line.id));
    const Painted measured = painted(line.id, snapshot);
    EXPECT_EQ(painted(line.id, without_sources(snapshot, ~line.reads)), measured) << "it reads a source it does not name";
    EXPECT_NE(painted(line.id, without_sources(snapshot, line.reads)), measured) << "it paints nothing it says it reads";
  }
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
