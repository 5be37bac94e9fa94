// The recorder: start requests and their refusals, the frame sink, per-tick samples and events,
// the status object and the timed end, all driven through the recorder's clock.
#include "frames/recorder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "base/settings.h"
#include "devices/padtest.h"
#include "engine/engine_prefs.h"
#include "engine/engine_tick.h"
#include "frames/capgz.h"
#include "frames/frames.h"
#include "shell/backendstart.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "engine_fakes.h"
#include "seam_reset.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

// Drives the recorder through its public calls and checks what it keeps, reports and saves. Most
// tests follow one path: a start request makes the active recording, pushed frames, events and
// samples fill it, and a stop or a timed end turns it into a gzipped capture that the status then
// names. Time comes from a clock the test moves by hand, so lengths and offsets are exact. The
// last groups build the capture context, start through a whole backend and let one engine turn
// feed the recorder. The backend's recorder and the neighbour callbacks are shared by the process,
// so a registered reset clears them.
constexpr double kT0 = 1'750'000'000.0;

// Neighbour callbacks set by a test capture its locals by reference, so they must not outlive it;
// the reset also drops the recorder that the engine test installs.
const bool kRecorderReset = norvane::testing::register_test_reset([] {
  set_backend_recorder_for_tests(std::nullopt);
  recorder_neighbours() = {};
});

// A recorder over a scratch folder whose clock reads the member now and whose notices pile up in
// order. Both callbacks hold this, so a Rig must stay where it was built: a copy or a move would
// leave them pointing at the old object.
struct Rig {
  norvane::testing::ScratchDir dir;
  RecorderHandle rec;
  double now = kT0;
  std::vector<std::string> notices;
  Rig() {
    rec = recorder_new(dir.path(), 300);
    rec->clock = [this] { return now; };
    rec->on_event = [this](std::string_view e) { notices.emplace_back(e); };
  }
  // Fills each key missing from the body with a default: no set length, no delay, an empty name. A
  // key present with null is passed on as null. The context is an empty object here; the backend
  // tests further down cover a real one.
  Json begin(Json body, bool game = true) {
    auto field = [&](const char* k, Json dflt) { return body.contains(k) ? body[k] : dflt; };
    return recorder_begin(*rec, field("duration", nullptr), field("delay", 0), field("name", ""), Json::object(), game);
  }
  // Needs a recording in progress, waiting ones included: it dereferences without a check, so a
  // test must not call it after a stop or a timed end.
  ActiveRecording& active() { return *rec->active; }
};

// A frame with only the given readings; latency and gb stay absent unless passed, which is how the
// tests tell a missing reading from a zero.
FrameSample frame(double ft, std::optional<double> lat = std::nullopt, std::optional<double> gb = std::nullopt) {
  FrameSample f;
  f.ft = ft;
  f.lat = lat;
  f.gb = gb;
  return f;
}

// Lengths are held to 5 to 1800 seconds: 3 and -7 rise to 5.0, 2400 falls to 1800. Numeric text is
// read as a number, and true counts as 1, so it also rises to 5.0. Zero, false, null, empty or
// unreadable text and arrays give null, which means no set length rather than the shortest one.
TEST(RecordingStart, RequestedLengthTable) {
  const std::vector<std::pair<Json, Json>> cases = {
      {3, 5.0},        {1800, 1800.0}, {2400, 1800},     {"90", 90.0},   {true, 5.0},  {"abc", nullptr},
      {0, nullptr},    {false, nullptr}, {nullptr, nullptr}, {-7, 5.0}, {"", nullptr}, {Json::array({5}), nullptr},
  };
  for (const auto& [in, want] : cases) {
    const Json got = recording_duration_set(in);
    // Compared as text because 1800.0 and 1800 are equal as JSON numbers but are written
    // differently in a saved capture.
    EXPECT_EQ(got.dump(), want.dump()) << in.dump();
    EXPECT_EQ(got.type(), want.type()) << in.dump();
  }
}

TEST(RecordingStart, RepliesLabelAndRefusal) {
  Rig r;
  EXPECT_EQ(r.begin(Json::object(), false).dump(),
            R"j({"ok":true,"msg":"Grabando… (el juego no está abierto: solo se grabarán sensores, sin FPS.)"})j");
  // The sensors-only recording started just above is still running, so a second start is refused,
  // and the refusal leaves the first one going.
  EXPECT_EQ(r.begin(Json::object()).dump(), R"({"ok":false,"msg":"Ya hay una grabación en curso."})");
  EXPECT_TRUE(recorder_is_recording(*r.rec));

  Rig late;
  // The name is trimmed before it is cut to 60 characters. Cutting first would count the two
  // leading spaces and leave only 58 of the x's.
  EXPECT_EQ(late.begin(Json{{"delay", -5}, {"name", "  " + std::string(70, 'x') + " "}})["msg"], "Grabación programada.");
  EXPECT_EQ(late.active().start, kT0);  // a negative delay counts at once
  EXPECT_EQ(late.active().label, std::string(60, 'x'));
}

// Until the delay has passed, frames, events and samples are dropped and no notice goes out,
// though the status already says a recording is on.
TEST(RecordingStart, DelayedRecordingWaitsThenBeepsOnce) {
  Rig r;
  r.begin(Json{{"delay", 10}});
  recorder_push_frame(*r.rec, frame(16.0));
  recorder_push_event(*r.rec, "info", "early");
  record_sample(*r.rec, Json::object());
  // Four of the ten seconds have gone, so the status reports 6.0 still to wait and an elapsed time
  // of 0.
  r.now += 4;
  EXPECT_EQ(recorder_status_json(*r.rec).dump(),
            R"({"recording":true,"waiting":6.0,"elapsed":0,"duration":null,"frames":0,"name":"","last":null})");
  EXPECT_TRUE(r.active().samples.empty());
  EXPECT_TRUE(r.active().events.empty());
  EXPECT_TRUE(r.notices.empty());
  // Sample times count from the planned start, not from the request: 10.25 s after the request
  // less the 10 s delay gives t = 0.25.
  r.now = kT0 + 10.25;
  record_sample(*r.rec, Json::object());
  record_sample(*r.rec, Json::object());
  ASSERT_EQ(r.active().samples.size(), 2u);
  EXPECT_EQ(r.active().samples[0]["t"], 0.25);
  // Two samples were taken after the start, yet the notice came with the first one only.
  EXPECT_EQ(r.notices, std::vector<std::string>{"start"});
}

// Latency is kept for fewer frames than the other series. The counts fit one value in three
// beginning with the first: frame 1 after three frames, then frames 1, 4 and 7 after eight.
TEST(RecordingSamples, FramesAndDisplayLatencyRatio) {
  Rig r;
  r.begin(Json::object());
  for (int i = 0; i < 3; ++i) recorder_push_frame(*r.rec, frame(16.0, 5.005));
  EXPECT_EQ(r.active().lat.size(), 1u);
  for (int i = 0; i < 5; ++i) recorder_push_frame(*r.rec, frame(16.0, 5.005, 4.0));
  EXPECT_EQ(r.active().lat.size(), 3u);
  EXPECT_EQ(r.active().lat[0], static_cast<float>(5.0));  // 5.005 is below the half in binary
  // This series gets one entry per frame, with NaN where the reading is missing, so an index still
  // points at the same frame as in the frame times.
  ASSERT_EQ(r.active().gb.size(), 8u);
  EXPECT_TRUE(std::isnan(r.active().gb[0]));
  EXPECT_EQ(r.active().gb[7], 4.0f);
  EXPECT_EQ(recorder_status_json(*r.rec)["frames"], 8);
}

// Background load is the total less the game's share, never below zero: 40 - 55 gives 0.0, and
// 50.123 - 10 gives 40.12 after rounding to two decimals. Without a game figure the total stands
// unchanged. Integer inputs keep an integer result, hence 25 and not 25.0.
TEST(RecordingSamples, BackgroundCpuTable) {
  struct Case { Json util, game, want; };
  const std::vector<Case> cases = {{40, 55, 0.0}, {40.0, nullptr, 40.0}, {40, 15, 25}, {50.123, 10, 40.12}};
  for (const auto& c : cases) {
    Rig r;
    r.begin(Json::object());
    record_sample(*r.rec, Json{{"cpu", {{"util", c.util}}}, {"game", {{"cpu", c.game}}}});
    const Json got = r.active().samples.at(0)["bg_cpu"];
    EXPECT_EQ(got.dump(), c.want.dump()) << c.util << " " << c.game;
    EXPECT_EQ(got.type(), c.want.type()) << c.util << " " << c.game;
  }
}

// Compares the whole dumped sample, so the order of the keys and the integer or decimal form of
// each number are fixed as well as the values.
TEST(RecordingSamples, SampleKeysRoundingAndProcessRows) {
  Rig r;
  r.begin(Json::object());
  // Each odd input has its trace in the expected text: 1610612736 bytes over 2^30 is 1.5 GB, an
  // inactive fps reading gives null despite its 144.0, and the text in game_io leaves no key at
  // all. In per_core_split the first number of each pair is used, so an empty pair and a bare 5
  // both give null.
  Json snap = Json::parse(R"({"cpu":{"util":12.345,"temp":null,"per_core":[1.5,2.5,7],"per_core_split":[[3.5,1],[],5]},
    "gpu":{"util":99,"vram_used":1610612736},"fps":{"active":false,"now":144.0},
    "net":{"inet":{"last":21.456}},"cctx":{"dl_mbs":3,"game_io":"x"},"game":{"name":"game.exe","cpu":10}})");
  // Set after parsing because JSON text cannot hold NaN; it must come out as null.
  snap["gpu"]["clock"] = std::nan("");
  Json top = Json::array();
  // Row 1 is the game itself in other letter case and must be left out. Of the nine others the
  // first six in list order are kept, not the busiest. Halves round to even: a load of 1.25
  // becomes 1.2 and 100.5 MB becomes 100.
  for (int i = 0; i < 10; ++i)
    top.push_back(Json{{"name", i == 1 ? "Game.EXE" : "p" + std::to_string(i)}, {"cpu", 1.25 + i}, {"ram_mb", 100.5}});
  snap["top"] = top;
  r.now += 1.25;
  record_sample(*r.rec, snap);
  record_sample(*r.rec, snap);  // the same process list: no rows the second time
  const Json& s = r.active().samples.at(0);
  EXPECT_EQ(s.dump(),
            R"({"t":1.25,"cpu_util":12.35,"cpu_temp":null,"cpu_clock":null,"cpu_power":null,"gpu_util":99,)"
            R"("gpu_temp":null,"gpu_hotspot":null,"gpu_clock":null,"gpu_power":null,"vram_gb":1.5,"ram_pct":null,)"
            R"("ping":21.46,"jitter":null,"loss":null,"game_cpu":10,"srv_ping":null,"fps":null,"bg_cpu":2.35,)"
            R"("bg_top":[["p0",1.2,100],["p2",3.2,100],["p3",4.2,100],["p4",5.2,100],["p5",6.2,100],["p6",7.2,100]],)"
            R"("dl_mbs":3.0,"cores":[2,2,7],"cores_kq":[4,null,null]})");
  EXPECT_FALSE(r.active().samples.at(1).contains("bg_top"));
  EXPECT_EQ(r.active().kq_active.dump(), R"({"overlay":false,"light":false})");
}

// An alert makes an event when it appears, not on every tick it lasts. The info alert never makes
// one, and the yellow throttle, present throughout, makes one at the first tick.
TEST(RecordingSamples, AlertsBecomeEventsOncePerAppearance) {
  Rig r;
  r.begin(Json::object());
  // Takes one sample and then moves the clock a second, so the n-th call, counted from zero, is
  // stamped t = n.
  auto tick = [&](std::optional<std::string> text) {
    Json snap = Json::object();
    snap["alerts"] = Json::array({Json{{"level", "info"}, {"text", "ignored"}}});
    if (text) snap["alerts"].push_back(Json{{"level", "red"}, {"text", *text}});
    snap["gpu"] = Json{{"throttle", Json::array({Json{{"level", "yellow"}, {"label", "Power"}}})}};
    record_sample(*r.rec, snap);
    r.now += 1;
  };
  tick("CPU a 95 °C (12,5 %)");
  // Only the figures differ from the tick before, so it counts as the same alert still showing and
  // adds nothing.
  tick("CPU a 96 °C (13,0 %)");
  // These six ticks, at t = 2 to 7, leave the red alert out long enough for its return at t = 8 to
  // count as a new appearance.
  for (int i = 0; i < 6; ++i) tick(std::nullopt);
  tick("CPU a 97 °C (1.5 %)");
  const auto& ev = r.active().events;
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].dump(), R"j({"t":0.0,"level":"red","text":"CPU a 95 °C (12,5 %)"})j");
  EXPECT_EQ(ev[1].dump(), R"({"t":0.0,"level":"yellow","text":"GPU limitando reloj: Power"})");
  EXPECT_EQ(ev[2]["t"], 8.0);
  // Each number becomes one # so that changing readings share a key. A point or comma is swallowed
  // only between digits: 12.5 is a single #, while the comma in "3,x" stays.
  EXPECT_EQ(alert_key("a 12.5b 3,x 7"), "a #b #,x #");
}

TEST(RecordingSamples, TimedEndAndStatus) {
  Rig r;
  // An idle recorder reports just these two keys; the waiting, elapsed and frame fields belong to
  // a running one.
  EXPECT_EQ(recorder_status_json(*r.rec).dump(), R"({"recording":false,"last":null})");
  r.begin(Json{{"duration", 5}});
  recorder_push_event(*r.rec, "warn", "x");
  // Samples fall at 0, 1.2, 2.4, 3.6 and 4.8 s, and the clock is left at 6.0. The recording is
  // still on although the 5 s are over, because the end is acted on when a sample is taken, not
  // when the clock passes it or the state is asked.
  for (int i = 0; i < 5; ++i) {
    record_sample(*r.rec, Json::object());
    r.now += 1.2;
  }
  EXPECT_TRUE(recorder_is_recording(*r.rec));  // the tick at 4.8 s keeps it
  record_sample(*r.rec, Json::object());       // the one at 6.0 s ends it
  EXPECT_FALSE(recorder_is_recording(*r.rec));
  EXPECT_EQ(recorder_status_json(*r.rec)["recording"], false);
}

// Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and -0.5 gives a plain 0. A
// value too large for 64 bits stops at the largest signed integer, and anything but a number gives
// null.
TEST(RecordingSamples, RoundIntTable) {
  const std::vector<std::pair<Json, Json>> cases = {
      {2.5, 2}, {3.5, 4}, {-0.5, 0}, {7, 7}, {1e300, 9223372036854775807LL}, {"3", nullptr}, {nullptr, nullptr}};
  for (const auto& [in, want] : cases) EXPECT_EQ(json_round_int(in).dump(), want.dump()) << in.dump();
  // NaN counts as a number here and gives 0, unlike text or null.
  EXPECT_EQ(json_round_int(std::nan("")), 0);
}

TEST(RecordingFinish, IdNameDurationAndSensorStats) {
  Rig r;
  r.begin(Json{{"name", "Partida 1: ranked!"}});
  // The samples fall at 0, 29.98 and 59.96 s, and the clock ends at 89.94. The record's duration
  // is the last sample's time to one decimal, 60.0, not the clock's. The average, 13/3, is stored
  // unrounded.
  for (int v : {3, 5, 5}) {
    record_sample(*r.rec, Json{{"cpu", {{"util", v}}}});
    r.now += 29.98;
  }
  for (int i = 0; i < 12; ++i) recorder_push_frame(*r.rec, frame(16.6666, std::nullopt, 8.0));
  ActiveRecording a = *r.rec->active;
  // The expected stamp is made with the same local-time formatting, so the test holds in any time
  // zone.
  const std::string stamp = norvane::format_local_time(kT0, "%Y%m%d_%H%M%S");
  const std::string id = capture_id(a.start, a.label);
  // A run of characters outside letters and digits becomes one underscore, so the colon and space
  // after the 1 leave a single one and the final "!" leaves another. Accented letters are kept, as
  // the next check shows.
  EXPECT_EQ(id, stamp + "_Partida_1_ranked_");
  EXPECT_EQ(capture_id(kT0, "Ñandú—x"), stamp + "_Ñandú_x");
  const Json rec = capture_record(a, id, true);
  EXPECT_EQ(rec["name"], "Partida 1: ranked!");
  EXPECT_EQ(rec["duration"].dump(), "60.0");
  EXPECT_EQ(rec["sensor_stats"].dump(), R"({"cpu_util":{"avg":4.333333333333333,"max":5,"min":3},"bg_cpu":{"avg":4.333333333333333,"max":5,"min":3}})");
  EXPECT_FALSE(rec.contains("cw"));
  EXPECT_EQ(rec["ft"][0], 16.667);
  EXPECT_EQ(rec["stats"]["frames"], 12);

  // A recording with no label, samples or frames still gives a valid record: the id is the bare
  // stamp with no trailing underscore, the name falls back to the date and time, and figures
  // without data are null.
  ActiveRecording empty;
  empty.start = kT0;
  const Json bare = capture_record(empty, capture_id(kT0, ""), false);
  EXPECT_EQ(bare["id"], stamp);
  EXPECT_EQ(bare["name"], norvane::format_local_time(kT0, "Captura %d/%m %H:%M:%S"));
  EXPECT_EQ(bare["duration"].dump(), "0");
  EXPECT_EQ(bare["stats"], nullptr);
  EXPECT_EQ(bare["latency_avg"], nullptr);
}

TEST(RecordingFinish, StopSavesOnceAndNotes) {
  Rig r;
  EXPECT_EQ(api_record_stop(*r.rec).dump(), R"({"ok":false,"msg":"No hay grabación activa."})");
  // The quote in the name checks that it is escaped in the status and in the saved file, yet
  // appears as it is in the reply.
  r.begin(Json{{"name", "a\"b"}});
  record_sample(*r.rec, Json::object());
  for (int i = 0; i < 3; ++i) recorder_push_frame(*r.rec, frame(10.0, 4.0));
  const Json reply = api_record_stop(*r.rec);
  const std::string id = reply["id"];
  EXPECT_EQ(reply["msg"], "Captura guardada: a\"b (3 cuadros).");
  // The first stop ended the recording, so a second has nothing to save and sends no second "stop"
  // notice.
  EXPECT_EQ(api_record_stop(*r.rec)["ok"], false);
  EXPECT_EQ(r.notices, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(recorder_status_json(*r.rec)["last"].dump(), R"({"id":")" + id + R"(","name":"a\"b","frames":3})");
  const auto file = r.rec->folder / (id + ".json.gz");
  auto saved = read_capture_gz(file);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["stopped_manually"], true);
  EXPECT_EQ((*saved)["latency_avg"], 4.0);
  // The stored text is Python's compact dump of itself.
  auto py = norvane::testing::run_python(
      "import gzip,json\nt=gzip.open(r'" + file.string() + "').read().decode()\n"
      "print(t==json.dumps(json.loads(t),separators=(',',':'),ensure_ascii=False))\n");
  // Skipped when the helper returns no output, so the test does not depend on Python being there.
  if (py) { EXPECT_EQ(*py, "True\n"); }
}

#ifndef _WIN32
// The captures folder made a link to another place: the capture is refused there (and the refusal
// logged), and the reply says it was not saved and why, rather than that it was.
TEST(RecordingFinish, ARefusedSaveIsReportedAsNotSaved) {
  Rig r;
  norvane::testing::ScratchDir outside;
  // The link takes the folder's own name, so whatever stands there has to go first.
  std::filesystem::remove_all(r.rec->folder);
  std::filesystem::create_directory_symlink(outside.path(), r.rec->folder);
  r.begin(Json{{"name", "Ranked"}});
  record_sample(*r.rec, Json::object());
  for (int i = 0; i < 865; ++i) recorder_push_frame(*r.rec, frame(6.9));
  const Json reply = api_record_stop(*r.rec);
  const std::string id = capture_id(kT0, "Ranked");
  EXPECT_EQ(reply, (Json{{"ok", false},
                         {"msg", "No se pudo guardar la captura: Ranked (865 cuadros). Tervalune no tocó " +
                                     norvane::path_to_utf8(r.rec->folder / (id + ".json.gz")) +
                                     ": una carpeta de su ruta es un enlace o una unión a otro lugar."}}));
  // Nothing may reach the folder behind the link, not even a partial file.
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_EQ(recorder_status_json(*r.rec)["last"], nullptr) << "no capture was made";
}
#endif

// The sixth sample falls at exactly 5.0 s and ends the recording, so the limit itself counts as
// reached. No stop call returns an id here, so it is taken from the status.
TEST(RecordingFinish, TimedEndSavesWithoutManualStop) {
  Rig r;
  r.begin(Json{{"duration", 5}});
  for (int i = 0; i < 6; ++i) {
    record_sample(*r.rec, Json::object());
    r.now += 1.0;
  }
  EXPECT_FALSE(recorder_is_recording(*r.rec));
  const Json last = recorder_status_json(*r.rec)["last"];
  auto saved = read_capture_gz(r.rec->folder / (last["id"].get<std::string>() + ".json.gz"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["stopped_manually"], false);
  EXPECT_EQ((*saved)["duration"].dump(), "5.0");
  EXPECT_EQ((*saved)["duration_set"].dump(), "5.0");
}

TEST(CaptureContext, InventoryFallbackAndCopiedFacts) {
  // With no live facts the names come from the inventory, the display size from the primary
  // monitor rather than the first listed, and the driver from the GPU facts. An empty ram object
  // becomes null.
  CaptureContextInputs in;
  in.inventory = Json::parse(R"({"monitors":[{"primary":false,"res":"1920\u00d71080"},{"primary":true,"res":"2560\u00d71440"}],
    "cpu":{"name":"CPU X"},"gpu":{"name":"GPU Y"},"ram":{}})");
  in.gpu_facts = Json{{"name", "NV"}, {"driver", "560.1"}};
  Json c = capture_context(in);
  EXPECT_EQ(c.dump(),
            R"({"cpu":"CPU X","gpu":"GPU Y","ram":null,"gpu_vendor":null,"driver":"560.1","os":null,"max_hz":null,)"
            R"("vram_total_gb":null,"game_running":false,"game_settings":{},"game":null,"game_exe":null,"fps_caps":{},)"
            R"("display":{"w":2560,"h":1440},"render":null,"game_config_file":"","lag_extra":null})");

  // Only the multiplication sign separates the two numbers, so a plain letter x gives null. Spaces
  // around the numbers are accepted; a second sign or a value that is not text gives null.
  const std::vector<std::pair<Json, Json>> sizes = {
      {"2560x1440", nullptr}, {" 800 \u00d7 600", Json{{"w", 800}, {"h", 600}}}, {"1\u00d72\u00d73", nullptr}, {5, nullptr}};
  for (const auto& [res, want] : sizes) EXPECT_EQ(display_size(Json::parse("[" + res.dump() + "]")[0]), want) << res;
  // An inventory carrying an error is not used, even though its monitors are still in it.
  in.inventory["error"] = "x";
  EXPECT_EQ(capture_context(in)["display"], nullptr);

  // An empty GPU name counts as absent, so the name in the GPU facts fills in. Only the file name
  // of the settings path is kept, which leaves the user's folder out of the capture.
  in.facts = Json{{"cpu", "R"}, {"gpu_name", ""}, {"gamecfg", {{"path", "C:\\Users\\p\\options.cfg"}}}};
  c = capture_context(in);
  EXPECT_EQ(c["cpu"], "R");
  EXPECT_EQ(c["gpu"], "NV");
  EXPECT_EQ(c["game_config_file"], "options.cfg");
  EXPECT_EQ(c["fps_caps"], Json::object());
}

// A backend with its recorder, over a scratch program folder.
class RecordingStartFromBackend : public ::testing::Test {
 protected:
  // Declared first so that it is destroyed last, after the backend and recorder that work inside
  // it.
  norvane::testing::ScratchDir dir;
  BackendHandle state;
  std::shared_ptr<Recorder> rec;
  // The program folder is redirected before the backend is built, so settings and captures land in
  // the scratch folder. The preferences are attached to the same engine object the backend holds,
  // which lets the tests read the saved file through its settings path.
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    const Json config = Json::object();
    state = make_backend_state(config, load_settings(config));
    start_recorder(*state, config);
    rec = state->recorder_cell.get();
    ASSERT_TRUE(rec);
    // The start remembers its options through the preferences module, wired as the program does.
    AppContext app = make_app_context();
    app.engine = state->engine_shared;
    attach_engine_prefs(app);
  }
};

TEST_F(RecordingStartFromBackend, HotkeyRepeatsTheLastRequestAtOnce) {
  double now = kT0;
  rec->clock = [&] { return now; };
  rec->on_event = nullptr;
  Json reply = api_record_start(*state, Json{{"duration", 120}, {"delay", 30}, {"name", "Test"}});
  EXPECT_EQ(reply["ok"], true);
  // The request is remembered as it was asked, delay included, and not as the cleaned values used
  // by the recording, where 120 becomes 120.0.
  EXPECT_EQ(state->record_request.dump(), R"({"duration":120,"delay":30,"name":"Test"})");
  EXPECT_EQ(rec->active->context["dlss_letter"], nullptr);
  // Drops the running recording without saving it; otherwise the next start would be refused.
  rec->active.reset();
  Json again = state->record_request;
  again["delay"] = 0;
  api_record_start(*state, again);
  ASSERT_TRUE(rec->active);
  EXPECT_EQ(rec->active->start, kT0);
  EXPECT_EQ(rec->active->duration_set.dump(), "120.0");
  EXPECT_EQ(rec->active->label, "Test");
  // The captures folder is there although no capture has been saved yet.
  EXPECT_TRUE(std::filesystem::is_directory(norvane::data_dir() / "capturas"));
}

TEST_F(RecordingStartFromBackend, TheOptionsBecomeTheSavedPreferences) {
  rec->on_event = nullptr;
  struct Case { const char* name; Json body; Json duration, delay; };
  const Case cases[] = {{"both", Json{{"duration", 90}, {"delay", 3}}, 90, 3},
                        {"no duration and a null delay", Json{{"duration", nullptr}, {"delay", nullptr}}, 0, 0},
                        {"not an object", Json::array(), 0, 0}};
  // The order of the cases matters: the first stores 90 and 3, so the zeros expected next prove
  // that a null or missing option overwrites the old value instead of leaving it.
  for (const auto& c : cases) {
    rec->active.reset();
    api_record_start(*state, c.body);
    const auto saved = norvane::read_json_file(norvane::path_from_utf8(state->engine_shared->settings_path));
    ASSERT_TRUE(saved) << c.name;
    EXPECT_EQ((*saved)["rec_duration"], c.duration) << c.name;
    EXPECT_EQ((*saved)["rec_delay"], c.delay) << c.name;
  }
}

// What the modules above give a recording's start: the PC inventory (else its warm-up, for the
// next recording) and the DLSS letter.
TEST_F(RecordingStartFromBackend, TheContextTakesWhatTheModulesAboveGive) {
  rec->on_event = nullptr;
  int warmups = 0;
  // Empty stands for an inventory not gathered yet. The callback returns the current value, so
  // filling it later changes what the second start sees.
  std::optional<Json> inventory;
  RecorderNeighbours& up = recorder_neighbours();
  up.cached_inventory = [&] { return inventory; };
  up.start_inventory_warmup = [&] { ++warmups; };
  up.dlss_letter = [] { return Json("K"); };

  api_record_start(*state, Json{{"duration", 60}});
  ASSERT_TRUE(rec->active);
  EXPECT_EQ(warmups, 1) << "no inventory yet";
  EXPECT_EQ(rec->active->context["dlss_letter"], "K");
  EXPECT_EQ(rec->active->context["ram"], nullptr);
  rec->active.reset();

  inventory = Json{{"cpu", {{"name", "Procesador"}}}, {"ram", {{"gb", 32}}}, {"monitors", Json::array()}};
  api_record_start(*state, Json{{"duration", 60}});
  ASSERT_TRUE(rec->active);
  EXPECT_EQ(warmups, 1) << "an inventory in memory needs no warm-up";
  EXPECT_EQ(rec->active->context["cpu"], "Procesador");
  EXPECT_EQ(rec->active->context["ram"]["gb"], 32);
}

// Cells left empty switch their parts off: the recording still starts.
TEST_F(RecordingStartFromBackend, EmptyNeighbourCellsSwitchTheirPartsOff) {
  rec->on_event = nullptr;
  // Must come after the fixture's setup, which wires the preferences module in.
  recorder_neighbours() = {};
  const Json reply = api_record_start(*state, Json{{"duration", 90}, {"delay", 3}});
  EXPECT_EQ(reply["ok"], true);
  ASSERT_TRUE(rec->active);
  EXPECT_EQ(rec->active->context["dlss_letter"], nullptr);
  EXPECT_EQ(rec->active->context["ram"], nullptr);
  const auto saved = norvane::read_json_file(norvane::path_from_utf8(state->engine_shared->settings_path));
  // Passes both when no settings file exists and when one exists without this value.
  EXPECT_FALSE(saved && (*saved)["rec_duration"] == 90) << "no preferences module, nothing remembered";
}

TEST_F(RecordingStartFromBackend, KeepsTheControllerAndDisplayShareOfTheInputLag) {
  rec->on_event = nullptr;

  // Without the controller test there is nothing to keep.
  api_record_start(*state, Json{{"duration", 60}});
  ASSERT_TRUE(rec->active);
  EXPECT_EQ(rec->active->context["lag_extra"], nullptr);
  rec->active.reset();

  auto pads = make_pad_state(state->engine_shared);
  // Keeps the controller document inside the scratch folder.
  pads->document_path = dir.path() / "data" / "control.json";
  pad_state_set(*pads, Json{{"devices", Json::array({Json{{"key", "HID:1"}, {"name", "Pad"}, {"conn", "usb"},
                                                       {"hz", 1000}, {"measured_hz", 1000}}})}});
  // The recorder is never handed the pads; the start finds the published state, so publishing must
  // come first.
  publish_pad_state(pads);
  api_record_start(*state, Json{{"duration", 60}});
  ASSERT_TRUE(rec->active);
  const Json extras = rec->active->context["lag_extra"];
  ASSERT_TRUE(extras.is_object()) << extras;
  std::vector<std::string> keys;
  for (const auto& [k, v] : extras.items()) keys.push_back(k);
  // The order of the keys is checked too, since it is the order in which they are written.
  EXPECT_EQ(keys, (std::vector<std::string>{"device", "display", "device_txt", "display_txt", "device_measured"}));
  EXPECT_EQ(extras["device_measured"], true);
  EXPECT_DOUBLE_EQ(extras["device"].get<double>(), 0.5) << "half the 1 ms polling interval";
  EXPECT_NE(extras["device_txt"].get<std::string>().find("1000 Hz (medido)"), std::string::npos) << extras;
}

TEST(RecordingSamples, TheEngineTickFeedsTheBackendRecorder) {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  testing::FakeMachine machine;
  norvane::set_app_dir_for_tests(dir.path());
  std::filesystem::create_directories(dir.path() / "data");
  clock->set_unix(kT0);
  EngineState s = testing::test_engine_state(dir.path() / "data");
  auto rec = recorder_new(dir.path(), 300);
  // The recorder reads the same fake time as the engine, so one sleep moves both.
  rec->clock = [] { return norvane::now_unix_secs(); };
  // The engine looks up the backend's recorder rather than taking one as an argument; without this
  // it would see no recording.
  set_backend_recorder_for_tests(rec);

  EXPECT_FALSE(engine_demand(s).recording);
  recorder_begin(*rec, nullptr, 0, "", Json::object(), false);
  const EngineDemand d = engine_demand(s);
  EXPECT_TRUE(d.recording && d.keep && d.needs.any()) << "a recording keeps the engine on full ticks";
  // Advances the fake clock by a second, which the single sample from the next turn must show as t
  // = 1.0.
  clock->sleep_secs(1.0);
  engine_turn(s, 0);
  ASSERT_TRUE(rec->active);
  ASSERT_EQ(rec->active->samples.size(), 1u);
  EXPECT_EQ(rec->active->samples[0]["t"], 1.0);
}

}  // namespace
}  // namespace tervalune
