/*
 * Checks two pure builders by calling them with hand-made JSON and comparing the results, Spanish
 * wording included. Live diagnosis takes a machine snapshot plus process and GPU records, sorts
 * the processes into ignored, suite and ordinary programs, and turns them into ranked findings
 * with a summary. The streaming guide takes the names of the graphics card and processor with a
 * few optional measurements, and returns encoder capabilities and settings per platform. Small
 * helpers at the top of each section build the input and flatten the output, so that a test can
 * state one situation in one line. Texts are compared in full in most places, so a change of
 * wording in the checks has to be repeated here.
 */
#include "checks/diag.h"

#include <gtest/gtest.h>

#include <limits>

namespace tervalune {
namespace TVN_TEST_NS {

// Shared empty label set, for the default argument of run and for the classification tests that
// have no labelled pids. It lives at namespace scope, so a reference to it stays valid throughout
// a test.
const SuiteLabels kNoLabels;

// Views the elements in place without copying them, so the array has to outlive the span. A Json
// value that is not an array makes get_ref throw, which fails the test at the faulty input.
std::span<const Json> rows(const Json& array) { return array.get_ref<const Json::array_t&>(); }

// Temporaries may be passed for each Json argument: they live until the end of the calling
// expression, which outlasts the spans made inside. The result comes back by value and can be
// kept.
Json run(const Json& snap, const Json& procs, const Json& gpu = Json::array(), std::optional<std::string> game = std::nullopt,
         const SuiteLabels& labels = kNoLabels) {
  return live_diagnosis(snap, rows(procs), rows(gpu), game, labels);
}

// Records share pid 10 unless a test passes another one. The pid is a Json, not an integer, so a
// record can also carry a value of the wrong type. The default of 100 MB is small enough that
// memory gives no reason in these tests.
Json proc(const char* name, double cpu, double ram_mb = 100, Json pid = 10) {
  return Json{{"name", name}, {"pid", pid}, {"cpu", cpu}, {"ram_mb", ram_mb}};
}
Json gpu_rec(const char* name, double gpu, const char* engine = "3D", Json pid = 10) {
  return Json{{"name", name}, {"pid", pid}, {"engine", engine}, {"gpu", gpu}};
}
// Smallest snapshot with a running game and a named bottleneck. Passing Json::object() to run in
// its place means that no frames are being measured.
Json frames(const char* who) { return Json{{"fps", {{"active", true}, {"bottleneck", {{"who", who}}}}}}; }

// Joins level and short text in list order, so a single comparison checks ranking, severity,
// rounding and wording together, as in "red C · 12% CPU".
std::vector<std::string> shorts(const Json& d) {
  std::vector<std::string> out;
  for (const Json& i : d["items"]) out.push_back(i["level"].get<std::string>() + " " + i["short"].get<std::string>());
  return out;
}

// ---- classification ------------------------------------------------------------------------------

TEST(DiagClassify, IgnoredSuiteAndNamedPrograms) {
  // Pid 77 stands for a browser process that hosts the program's own window; the table below uses
  // it with and without a usable pid.
  SuiteLabels labels{{77, "Tervalune"}};
  // One executable and the list it must land in. For ignored processes name and kind stay empty
  // and are not compared. With pid_known false the pid must have no effect, even when the labels
  // contain it.
  struct Case {
    const char* exe;
    bool pid_known;
    std::uint32_t pid;
    ProgramList list;
    const char* name;
    const char* kind;
  } cases[] = {
      {"svchost.exe", true, 1, ProgramList::Ignored, "", ""},
      {"System", true, 1, ProgramList::Ignored, "", ""},
      {"Memory Compression", true, 1, ProgramList::Ignored, "", ""},
      {"Registry", true, 1, ProgramList::Ignored, "", ""},
      {"EXPLORER.EXE", true, 1, ProgramList::Ignored, "", ""},
      {"python.exe", true, 1, ProgramList::Ignored, "", ""},
      {"pythonw.exe", true, 1, ProgramList::Ignored, "", ""},
      {"py.exe", true, 1, ProgramList::Ignored, "", ""},
      {"PresentMon-2.0-x64.exe", true, 1, ProgramList::Ignored, "", ""},
      {"", true, 1, ProgramList::Ignored, "", ""},
      {"KQGame.EXE", true, 1, ProgramList::Ignored, "", ""},  // the tracked game in another case
      {"python3.exe", true, 1, ProgramList::Programs, "Python3", "app"},
      {"OBS64.EXE", true, 1, ProgramList::Programs, "OBS Studio", "stream"},
      {"obs-browser-page.exe", true, 1, ProgramList::Programs, "Obs-browser-page", "app"},
      {".exe", true, 1, ProgramList::Programs, "?", "app"},
      {"tool", true, 1, ProgramList::Programs, "Tool", "app"},
      {"éclair.exe", true, 1, ProgramList::Programs, "Éclair", "app"},
      {"ßtool.exe", true, 1, ProgramList::Programs, "SStool", "app"},  // a first letter may become two
      {"msedgewebview2.exe", true, 1, ProgramList::Programs, "Msedgewebview2", "app"},
      {"onedrive.exe", true, 1, ProgramList::Programs, "Sincronización en la nube", "app"},
      {"MsMpEng.exe", true, 1, ProgramList::Programs, "Antivirus (Windows Defender)", "sys"},
      {"msedge.exe", true, 2, ProgramList::Programs, "Microsoft Edge", "web"},
      {"msedge.exe", true, 77, ProgramList::Suite, "Tervalune", ""},   // the program's own window
      {"msedge.exe", false, 77, ProgramList::Programs, "Microsoft Edge", "web"},  // no usable pid: no lookup
      {"GARDVIK.EXE", true, 5, ProgramList::Suite, "Gardvik", ""},
      {"lumfor-helper.exe", false, 0, ProgramList::Suite, "Lumfor", ""},
  };
  for (const auto& c : cases) {
    // The lists are rebuilt for each case, because classification adds entries to them and an
    // earlier case must not supply the entry of a later one. The game name is given in lower case,
    // and KQGame.EXE must still match it.
    ProgramLists lists{"kqgame.exe", labels, {}, {}};
    const Classified got = classify_background_process(lists, c.exe, c.pid_known, c.pid);
    // Stops here on a wrong list, since the index below would then point into the wrong vector.
    ASSERT_EQ(got.list, c.list) << c.exe;
    // An ignored process gets no entry, so there is no index to follow.
    if (c.list == ProgramList::Ignored) continue;
    const auto& entry = (c.list == ProgramList::Suite ? lists.suite : lists.programs).at(got.index);
    EXPECT_EQ(entry.name, c.name) << c.exe;
    EXPECT_EQ(entry.kind, c.kind) << c.exe;
  }
}

// The index returned is the position of the program's entry, and a second process of the same
// program gets the existing position back. The calls build on each other through the same lists,
// so their order matters: Discord is seen first and takes 0, Steam takes 1.
TEST(DiagClassify, ProcessesOfOneProgramShareTheirEntryInFirstSightOrder) {
  ProgramLists lists{"", kNoLabels, {}, {}};
  EXPECT_EQ(classify_background_process(lists, "discord.exe", false, 0).index, 0u);
  EXPECT_EQ(classify_background_process(lists, "steam.exe", false, 0).index, 1u);
  // A helper with a different executable name still counts towards its parent program, so no third
  // entry appears.
  EXPECT_EQ(classify_background_process(lists, "steamwebhelper.exe", false, 0).index, 1u);
  EXPECT_EQ(classify_background_process(lists, "Discord.exe", false, 0).index, 0u);
  ASSERT_EQ(lists.programs.size(), 2u);
  EXPECT_EQ(lists.programs[1].name, "Steam");
  // Nothing is ignored as the game when no game is tracked.
  EXPECT_EQ(classify_background_process(lists, "kqgame.exe", false, 0).list, ProgramList::Programs);
  // Pins the size of the rule table. Adding or removing a rule means changing this number too.
  EXPECT_EQ(background_app_rules().size(), 23u);
}

// ---- live diagnosis ------------------------------------------------------------------------------

TEST(LiveDiagnosis, KeysInOrderAndNothingMeasuredYet) {
  const Json d = run(frames("none-yet"), Json::array());
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"summary", "clean", "items", "worst", "suite", "bg_cpu"}));
  // The game is active but no bottleneck has been worked out yet, which reads as "measuring".
  // Without any fps data, a few lines below, the text says instead that it waits for the game to
  // draw frames.
  const Json measuring = run(Json{{"fps", {{"active", true}}}}, Json::array());
  EXPECT_EQ(measuring["summary"], (Json{{"level", "gray"}, {"text", "Midiendo…"}}));
  // A gray summary is not a problem and therefore counts as green in the overall level.
  EXPECT_EQ(measuring["worst"], "green");
  EXPECT_EQ(measuring["clean"], true);
  EXPECT_EQ(run(Json::object(), Json::array())["summary"]["text"], "Esperando a que el juego dibuje cuadros.");
  // The summary feeds the overall level as well: a processor bottleneck gives yellow here although
  // no program is listed.
  EXPECT_EQ(run(frames("cpu"), Json::array())["worst"], "yellow");
}

TEST(LiveDiagnosis, RankingRedFirstThenScoreAndCutToFour) {
  // No bottleneck: 10 % GPU (12, yellow) above 11 % CPU (11, yellow); 12 % CPU (red) above 14 % GPU (16.8).
  const Json procs = {proc("a.exe", 11), proc("c.exe", 12), proc("e.exe", 5), proc("f.exe", 6)};
  const Json gpu = {gpu_rec("b.exe", 10), gpu_rec("d.exe", 14)};
  const Json d = run(Json::object(), procs, gpu);
  // Level decides before score: C is red with 12 % CPU and stands above D, whose score of 16.8 is
  // higher but which is yellow. Among the yellow ones the score decides, 16.8, then 12, then 11.
  EXPECT_EQ(shorts(d), (std::vector<std::string>{"red C · 12% CPU", "yellow D · 14% GPU", "yellow B · 10% GPU",
                                                 "yellow A · 11% CPU"}));
  // GPU use weighs 1.2 times its percentage: 14 gives 16.8 and 10 gives 12. That is what lifts 10
  // % GPU above 11 % CPU.
  EXPECT_DOUBLE_EQ(d["items"][1]["score"].get<double>(), 16.8);
  EXPECT_DOUBLE_EQ(d["items"][2]["score"].get<double>(), 12);
  // The background sum is 11 + 12 + 5 + 6. The programs at 5 % and 6 % are missing from the list
  // but still count here.
  EXPECT_EQ(d["bg_cpu"], 34.0);
  EXPECT_EQ(d["items"][0]["text"], "C usa 12% del procesador mientras juegas.");
  EXPECT_EQ(d["items"][0]["advice"], "Ciérrala si no la necesitas mientras juegas.");
  EXPECT_EQ(d["worst"], "red");
  EXPECT_EQ(d["clean"], false);
}

// The same 3 % CPU and 5 % GPU are judged by what limits the game. With the card as the limit the
// GPU share is reported, with the processor as the limit the CPU share, and without a bottleneck
// neither is enough.
TEST(LiveDiagnosis, ThresholdsFollowTheBottleneck) {
  // Json::array is spelled out for a single record, because a braced list with one Json in it may
  // be taken as a copy of that value instead of an array of one.
  const Json procs = Json::array({proc("chrome.exe", 3)});
  const Json gpu = Json::array({gpu_rec("chrome.exe", 5)});
  EXPECT_EQ(shorts(run(frames("gpu"), procs, gpu)), (std::vector<std::string>{"yellow Google Chrome · 5% GPU"}));
  EXPECT_EQ(shorts(run(frames("cpu"), procs, gpu)), (std::vector<std::string>{"yellow Google Chrome · 3% CPU"}));
  // With a mixed bottleneck 7 % CPU is already red, while 11 % stays yellow in the ranking test,
  // where there is no bottleneck.
  EXPECT_EQ(shorts(run(frames("mixed"), Json::array({proc("chrome.exe", 7)}))), (std::vector<std::string>{"red Google Chrome · 7% CPU"}));
  EXPECT_TRUE(run(Json::object(), procs, gpu)["items"].empty());
  // The kind of the program adds the word in brackets to the long text; an ordinary app such as C
  // above gets none.
  const Json browser = run(frames("gpu"), procs, gpu)["items"][0];
  EXPECT_EQ(browser["text"], "Google Chrome (navegador) usa 5% de la tarjeta gráfica mientras juegas.");
}

TEST(LiveDiagnosis, StreamingProgramsAndVideoEncoding) {
  // A streaming program whose first reason is its GPU use stays yellow; with more CPU it is red.
  const Json light = run(Json::object(), Json::array({proc("obs64.exe", 2)}), Json::array({gpu_rec("obs64.exe", 20)}));
  EXPECT_EQ(shorts(light), (std::vector<std::string>{"yellow OBS Studio · 20% GPU"}));
  // Same GPU use as in the light case, so the change to red comes from the CPU share. The short
  // text names the first reason, while the long one joins both with "y".
  const Json heavy = run(Json::object(), Json::array({proc("obs64.exe", 30)}), Json::array({gpu_rec("obs64.exe", 20)}));
  EXPECT_EQ(shorts(heavy), (std::vector<std::string>{"red OBS Studio · 30% CPU"}));
  EXPECT_EQ(heavy["items"][0]["text"],
            "OBS Studio (transmisión) usa 30% del procesador y usa 20% de la tarjeta gráfica mientras juegas.");
  // The encode engine alone lists recorders and apps, not lighting or Windows programs.
  const Json enc = run(Json::object(), Json::array(),
                       {gpu_rec("medal.exe", 1, "Video Encode"), gpu_rec("icue.exe", 1, "Codificación de vídeo"),
                        gpu_rec("msmpeng.exe", 1, "Video Encode")});
  // Of three programs on the encode engine just the recorder remains. The size is asserted first
  // because the lines below index into the array, and a const Json does not check that the element
  // exists.
  ASSERT_EQ(enc["items"].size(), 1u);
  EXPECT_EQ(enc["items"][0]["short"], "Medal · grabando video");
  EXPECT_EQ(enc["items"][0]["score"], 3.0);
  EXPECT_EQ(enc["items"][0]["text"],
            "Medal (grabación / overlay) está usando el codificador de video de la GPU (grabación o stream) mientras juegas.");
}

// The same two programs are run at 85 % and at 90 % memory use. Spotify with 2048 MB is listed
// both times, first yellow and then red, while Discord with 1499 MB never is. At 85 % the machine
// itself gives no memory finding yet.
TEST(LiveDiagnosis, MemoryReasonsAndMachineFindings) {
  Json snap = {{"ram", {{"pct", 85}}}};
  const Json at85 = run(snap, {proc("spotify.exe", 0, 2048), proc("discord.exe", 0, 1499)});
  ASSERT_EQ(at85["items"].size(), 1u);
  EXPECT_EQ(at85["items"][0]["level"], "yellow");
  EXPECT_TRUE(at85["items"][0]["short"].get<std::string>().ends_with("2.0 GB RAM"));
  EXPECT_EQ(at85["items"][0]["text"], "Spotify ocupa 2.0 GB de RAM con la memoria al 85% mientras juegas.");
  // Memory is scored too, so it can be ranked against CPU and GPU use: 2048 MB gives 5.12, which
  // is 2048 / 400.
  EXPECT_DOUBLE_EQ(at85["items"][0]["score"].get<double>(), 5.12);

  // Sets off the four machine findings at once: 7.8 of 8 GB is 97.5 % of the video memory, 96.4 °C
  // is shown as 96, and the throttle list mixes a red entry with a label, a yellow one and a red
  // one without a label.
  snap = {{"ram", {{"pct", 90}}},
          {"cpu", {{"temp", 96.4}}},
          {"gpu", {{"vram_used", 7.8}, {"vram_total", 8}, {"throttle", {{{"level", "red"}, {"label", "Límite de POTENCIA"}},
                                                                          {{"level", "yellow"}, {"label", "Sync"}},
                                                                          {{"level", "red"}}}}}}};
  const Json at90 = run(snap, {proc("spotify.exe", 0, 2048), proc("discord.exe", 0, 1499)});
  // Machine findings come before the programs, even though the program is red as well, and there
  // are five items in total.
  EXPECT_EQ(shorts(at90), (std::vector<std::string>{"red VRAM llena", "red RAM al 90%", "red CPU 96 °C", "red GPU frenada",
                                                    "red Spotify · 2.0 GB RAM"}));
  EXPECT_EQ(at90["items"][1]["text"], "La RAM del sistema está al 90%: Windows empieza a usar el disco y aparecen tirones.");
  // Labels of the red entries are lowered and joined with ", " and the yellow Sync is skipped. The
  // red entry without a label contributes an empty piece, hence the comma before the full stop.
  EXPECT_EQ(at90["items"][3]["text"], "La tarjeta gráfica está bajando su velocidad: límite de potencia, .");
  // Machine findings carry no score key, so a consumer has to check for it before reading.
  EXPECT_FALSE(at90["items"][1].contains("score"));
}

// The limit of four applies to programs, not to the whole list: one memory finding plus four of
// the five programs makes five items.
TEST(LiveDiagnosis, MachineFindingsAreNeverCut) {
  Json procs = Json::array();
  for (const char* exe : {"a.exe", "b.exe", "c.exe", "d.exe", "e.exe"}) procs.push_back(proc(exe, 20));
  // Gives E the lowest score, so it is the one cut. A to D tie at 20, and finding D in the last
  // place shows that ties keep their input order.
  procs[4]["cpu"] = 19;
  const Json d = run(Json{{"ram", {{"pct", 95}}}}, procs);
  ASSERT_EQ(d["items"].size(), 5u);
  EXPECT_EQ(d["items"][0]["app"], "RAM");
  EXPECT_EQ(d["items"][4]["app"], "D");  // E ranks last and is dropped
}

TEST(LiveDiagnosis, Summaries) {
  // bg is the total CPU use of the background, split evenly over four programs in the loop. The
  // first two cases sit on either side of the limit for the extra sentence: 8.0 mentions other
  // programs and 7.9 does not. The frame cap has three texts: with a known source, with a measured
  // rate alone (59.7 shown as ~60), and with a rate of 0.
  struct Case {
    Json bottleneck;
    double bg;
    const char* level;
    const char* text;
  } cases[] = {
      {{{"who", "cpu"}}, 8.0, "yellow",
       "Cuello de botella: el procesador. La tarjeta gráfica espera; bajar gráficos casi no sube FPS. Otros programas "
       "usan 8% del CPU."},
      {{{"who", "cpu"}}, 7.9, "yellow",
       "Cuello de botella: el procesador. La tarjeta gráfica espera; bajar gráficos casi no sube FPS."},
      {{{"who", "cap"}, {"cap_fps", 141}, {"cap_src", "RTSS"}}, 0, "green",
       "Tus FPS están topados a 141 por RTSS. No es que el procesador limite: es una configuración. Ni el CPU ni la GPU "
       "van al máximo."},
      {{{"who", "cap"}, {"cap_fps", 59.7}}, 0, "green",
       "Tus FPS están fijos en ~60: parece un tope de FPS (del juego, del driver o de otra app como RTSS). No es que el "
       "procesador limite."},
      {{{"who", "cap"}, {"cap_fps", 0}}, 0, "green", "Tu límite de FPS manda: ni el procesador ni la tarjeta van al máximo."},
      {{{"who", "gpu"}}, 0, "green", "Cuello de botella: la tarjeta gráfica (lo ideal: da todo lo que puede)."},
      {{{"who", "mixed"}}, 0, "yellow", "Procesador y tarjeta gráfica van parejos: a ratos la GPU espera al CPU."},
      {{{"who", "load"}}, 0, "gray", "Pantalla de carga o menú."},
      {{{"who", "other"}}, 0, "gray", "Midiendo…"},
  };
  for (const auto& c : cases) {
    // Four programs below every threshold make up the background sum.
    const Json procs = {proc("a.exe", c.bg / 4), proc("b.exe", c.bg / 4), proc("c.exe", c.bg / 4), proc("d.exe", c.bg / 4)};
    // At 8 % each program uses 2 %, which is under the 3 % that is reported with a processor
    // bottleneck. The list therefore stays empty and the overall level comes from the summary
    // alone.
    const Json d = run(Json{{"fps", {{"active", true}, {"bottleneck", c.bottleneck}}}}, procs);
    EXPECT_EQ(d["summary"], (Json{{"level", c.level}, {"text", c.text}})) << c.bottleneck.dump();
    EXPECT_TRUE(d["items"].empty());
    // The level is wrapped in std::string so that the text is compared and not two pointers. Gray
    // turns into green; the other levels pass through unchanged.
    EXPECT_EQ(d["worst"], std::string(c.level) == "gray" ? "green" : c.level);
  }
}

TEST(LiveDiagnosis, SuiteProgramsAndTheProgramItself) {
  // Pid 40 is an Edge process labelled as the program's own window. Helvano, pid 60, has no label
  // and must be recognised by its executable name.
  SuiteLabels labels{{40, "Tervalune"}, {41, "Tervalune"}, {50, "Sonmira"}};
  const Json procs = {proc("msedge.exe", 30, 3000, 40), proc("tervalune.exe", 9, 100, 41), proc("sonmira.exe", 3, 100, 50),
                      proc("helvano.exe", 0.5, 10, 60), proc("a.exe", 1.25)};
  const Json gpu = {gpu_rec("msedge.exe", 40, "3D", 40), gpu_rec("sonmira.exe", 2, "3D", 50)};
  const Json d = run(Json{{"ram", {{"pct", 95}}}}, procs, gpu, std::nullopt, labels);
  // Entries of the program itself are left out of the suite list. Sonmira shows its CPU and GPU
  // use in brackets, while Helvano at 0.5 % CPU shows no figures.
  EXPECT_EQ(d["suite"], (Json{{{"level", "green"}, {"app", "Sonmira"}, {"short", "Sonmira activo"},
                               {"text", "Sonmira activo · parte de la Norvane (3% CPU, 2% GPU)."}},
                              {{"level", "green"}, {"app", "Helvano"}, {"short", "Helvano activo"},
                               {"text", "Helvano activo · parte de la Norvane."}}}));
  // The labelled Edge process uses 30 % CPU, 40 % GPU and 3000 MB, yet it yields no finding,
  // because it belongs to the suite and not to the background programs.
  EXPECT_EQ(shorts(d), (std::vector<std::string>{"red RAM al 95%"}));
  // Suite processes stay out of the sum, which leaves the 1.25 of a.exe. That value is exact in
  // binary, so it is a true tie, and rounding to even would give 1.2.
  EXPECT_EQ(d["bg_cpu"], 1.3);  // halves away from zero
}

TEST(LiveDiagnosis, EdgeAdviceMentionsTheProgramWindow) {
  // Pid 10 has no label here, so Edge counts as an ordinary browser and its advice gets the extra
  // note about the program's window.
  const Json d = run(Json::object(), Json::array({proc("msedge.exe", 20)}));
  EXPECT_EQ(d["items"][0]["advice"],
            "Cierra las pestañas con video o desactiva la aceleración por hardware del navegador. (Incluye la ventana de "
            "Tervalune si está abierta.)");
}

TEST(LiveDiagnosis, MistypedInputsReadAsNothing) {
  // The second record has a fractional pid but a valid name and CPU use, and it must still be
  // listed: one bad field does not discard the rest of the record. The string at the end is not an
  // object at all and must be passed over without an exception.
  const Json procs = {Json{{"name", 5}, {"pid", -3}, {"cpu", "lots"}}, Json{{"name", "x.exe"}, {"pid", 1.5}, {"cpu", 20}},
                      Json("not a record")};
  // Neither value has the expected type: active is a string and not true, so the game does not
  // count as running, and throttle is a string and not a list, so there is no GPU finding.
  const Json d = run(Json{{"fps", {{"active", "yes"}}}, {"gpu", {{"throttle", "red"}}}}, procs);
  EXPECT_EQ(shorts(d), (std::vector<std::string>{"red X · 20% CPU"}));
  EXPECT_EQ(d["summary"]["level"], "gray");
  // Infinity has no form in JSON, so the sum and the score become null. The program is still
  // listed.
  const Json inf = run(Json::object(), Json::array({proc("x.exe", std::numeric_limits<double>::infinity())}));
  EXPECT_TRUE(inf["bg_cpu"].is_null());
  EXPECT_TRUE(inf["items"][0]["score"].is_null());
}

// ---- streaming guide -----------------------------------------------------------------------------

Json guide(const char* gpu, std::optional<double> upload = std::nullopt, const char* vendor = "", const char* cpu = "",
           std::optional<std::uint64_t> cores = std::nullopt) {
  // Reorders the arguments, so that upload, which most tests vary, comes second. The last three,
  // GPU load, frame rate and monitor rate, stay unset here; the load tip test calls the function
  // directly to set them.
  return stream_encoder_guide(gpu, vendor, cpu, cores, upload, std::nullopt, std::nullopt, std::nullopt);
}

// Returns a reference into g. Calling it on a temporary guide is fine when the value is read in
// the same expression, but keeping the reference would leave it dangling.
const Json& platform(const Json& g, const char* id) {
  for (const Json& p : g["platforms"])
    if (p["id"] == id) return p;
  // A missing platform ends the test with its id as the message, so a lookup never continues with
  // an invalid reference.
  throw std::runtime_error(id);
}

// At 10 Mbps a quarter is held back, which leaves 7500 kbps. YouTube is cut to that and says so,
// whereas Twitch needs 6000, fits, and has no warning. Twitch also stays on H.264 although the
// card can encode AV1.
TEST(StreamGuide, RtxAt10Mbps) {
  const Json g = guide("NVIDIA GeForce RTX 4070 Ti SUPER", 10);
  std::vector<std::string> keys;
  for (const auto& [k, v] : g.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"summary", "platforms", "general", "tips", "upload_mbps", "caps", "igpu"}));
  // The Ti SUPER counts as having two engines, which brings the tip about streaming and recording
  // at once. A plain 4070 has one, as the table of GPU rules shows.
  EXPECT_EQ(g["caps"]["engines"], 2);
  EXPECT_EQ(g["caps"]["av1"], true);
  EXPECT_EQ(g["summary"], "NVIDIA GeForce RTX 4070 Ti SUPER: codifica H.264, HEVC (H.265), AV1 por hardware (NVENC).");
  const Json& yt = platform(g, "youtube");
  EXPECT_EQ(yt["codec"], "AV1");
  EXPECT_EQ(yt["encoder"], "NVIDIA NVENC AV1");
  EXPECT_EQ(yt["bitrate"], 7500);
  EXPECT_EQ(yt["warn"], "Ajustado a tu subida (10 Mbps, dejando 25 % de margen).");
  EXPECT_EQ(yt["accepted"], "AV1, HEVC (H.265), H.264");
  const Json& tw = platform(g, "twitch");
  EXPECT_EQ(tw["bitrate"], 6000);
  EXPECT_TRUE(tw["warn"].is_null());
  EXPECT_EQ(tw["codec"], "H.264");
  EXPECT_EQ(tw["encoder"], "NVIDIA NVENC H.264");
  EXPECT_EQ(tw["notes"].size(), 2u);
  EXPECT_EQ(platform(g, "tiktok")["notes"].size(), 2u);  // 10 Mbit/s is not a good upload
  EXPECT_EQ(g["tips"].back(),
            "Tu GPU tiene 2 codificadores NVENC: puedes transmitir y grabar en local al mismo tiempo sin que uno frene al otro.");
  EXPECT_EQ(g["general"].size(), 5u);
  EXPECT_EQ(g["upload_mbps"], 10.0);
}

TEST(StreamGuide, LowAndHighUploads) {
  // Three quarters of 3 Mbps would be 2250 kbps, but the recommended bitrate does not go below
  // 2500. The resolution is lowered to 720p instead.
  const Json low = guide("NVIDIA GeForce RTX 4070", 3);
  const Json& tw = platform(low, "twitch");
  EXPECT_EQ(tw["warn"], "Tu subida (3 Mbps) no alcanza el mínimo recomendado (3.5 Mbps): baja a 720p60.");
  EXPECT_EQ(tw["res"], "1280×720 a 60 FPS");
  EXPECT_EQ(tw["bitrate"], 2500);
  EXPECT_EQ(platform(low, "tiktok")["res"], "720×1280 vertical a 30 FPS");
  EXPECT_EQ(platform(low, "tiktok")["bitrate"], 2500);
  EXPECT_EQ(platform(guide("x", 7.7), "kick")["bitrate"], 5500);  // 5775 down to the step of 500

  // At 40 Mbps the margin leaves 30000 kbps, so the platform's own ceiling decides. That ceiling
  // depends on the codec: 24000 at 1440p on this card, 17000 at 1080p when there is nothing but
  // H.264.
  const Json high = guide("NVIDIA GeForce RTX 4070", 40);
  EXPECT_EQ(platform(high, "youtube")["res"], "2560×1440 a 60 FPS");
  EXPECT_EQ(platform(high, "youtube")["bitrate"], 24000);
  EXPECT_EQ(platform(high, "youtube")["notes"].size(), 2u);
  const Json h264 = guide("Unknown Card", 40);  // H.264 only (through the processor)
  EXPECT_EQ(platform(h264, "youtube")["res"], "1920×1080 a 60 FPS");
  EXPECT_EQ(platform(h264, "youtube")["bitrate"], 17000);
  EXPECT_EQ(platform(h264, "tiktok")["notes"].size(), 3u);

  // A negative upload is passed back as given but not used as a limit, so the bitrate is the 12000
  // default without a warning. NaN cannot be written as JSON and comes back as null, like a
  // missing value.
  const Json none = guide("NVIDIA GeForce RTX 4070", -2);
  EXPECT_EQ(none["upload_mbps"], -2.0);
  EXPECT_EQ(platform(none, "youtube")["bitrate"], 12000);
  EXPECT_TRUE(platform(none, "youtube")["warn"].is_null());
  EXPECT_TRUE(guide("x", std::numeric_limits<double>::quiet_NaN())["upload_mbps"].is_null());
  EXPECT_TRUE(guide("x")["upload_mbps"].is_null());
}

TEST(StreamGuide, GpuRules) {
  // Each row isolates one naming rule. Vega 8 is recognised by the vendor argument alone, the GTX
  // 1650 and its SUPER variant differ just in the note, and the RTX 2050 is treated apart from the
  // other RTX cards. Without an encoder the engine count is still 1.
  struct Case {
    const char* gpu;
    const char* vendor;
    const char* encoder;  // nullptr: none
    bool av1;
    int engines;
    const char* note;
  } cases[] = {
      {"NVIDIA GeForce RTX 4070", "", "NVENC", true, 1, ""},
      {"NVIDIA GeForce RTX 5090", "", "NVENC", true, 3, ""},
      {"NVIDIA GeForce RTX 5070 Ti", "", "NVENC", true, 2, ""},
      {"NVIDIA GeForce RTX 3060", "", "NVENC", false, 1, ""},
      {"NVIDIA GeForce RTX 2050", "", "NVENC", false, 1, "NVENC de esta generación es de calidad media."},
      {"NVIDIA GeForce GTX 1060 6GB", "", "NVENC", false, 1, "NVENC antiguo (Pascal o anterior): calidad menor que en RTX."},
      {"NVIDIA GeForce GTX 1650 SUPER", "", "NVENC", false, 1, ""},
      {"NVIDIA GeForce GTX 1650", "", "NVENC", false, 1, "La GTX 1650 normal usa el NVENC antiguo (calidad menor)."},
      {"AMD Radeon RX 6500 XT", "", nullptr, false, 1, "Esta Radeon no tiene codificador de video: usa la iGPU o el CPU."},
      {"AMD Radeon RX 6550M", "", nullptr, false, 1, "Esta Radeon no tiene codificador de video: usa la iGPU o el CPU."},
      {"AMD Radeon RX 6700 XT", "", "AMF", false, 1,
       "El H.264 de Radeon anteriores a la serie 7000 pierde calidad a bitrates bajos."},
      {"AMD Radeon RX 7800 XT", "", "AMF", true, 1, ""},
      {"Vega 8", "amd", "AMF", false, 1, "El H.264 de Radeon anteriores a la serie 7000 pierde calidad a bitrates bajos."},
      {"Intel(R) Arc(TM) A750", "", "QuickSync", true, 1, ""},
      {"Intel(R) UHD Graphics 770", "", "QuickSync", false, 1, ""},
      {"", "", nullptr, false, 1, ""},
  };
  for (const auto& c : cases) {
    // Copied by value, since the guide it is taken from is gone at the end of this statement.
    const Json caps = guide(c.gpu, std::nullopt, c.vendor)["caps"];
    // A missing encoder must be JSON null. The null pointer is handled separately because a Json
    // string cannot be built from it.
    EXPECT_EQ(caps["encoder"], c.encoder ? Json(c.encoder) : Json(nullptr)) << c.gpu;
    EXPECT_EQ(caps["av1"], c.av1) << c.gpu;
    EXPECT_EQ(caps["engines"], c.engines) << c.gpu;
    EXPECT_EQ(caps["note"], c.note) << c.gpu;
  }
}

TEST(StreamGuide, WithoutAHardwareEncoder) {
  const Json g = guide("AMD Radeon RX 6500 XT", 10, "", "", 6);
  for (const Json& p : g["platforms"]) {
    EXPECT_EQ(p["encoder"], "x264 (CPU)");
    EXPECT_EQ(p["hw"], false);
  }
  // The note from the GPU rules is appended to the summary. With an empty card name, further down,
  // the text falls back to "Tu GPU" and has no note.
  EXPECT_EQ(g["summary"], "AMD Radeon RX 6500 XT no tiene codificador por hardware. Esta Radeon no tiene codificador de "
                          "video: usa la iGPU o el CPU.");
  EXPECT_EQ(g["general"][0], "Tu GPU no tiene codificador por hardware: x264 en «veryfast» con 6 núcleos le quitará CPU a "
                             "KQ. Considera la iGPU si tu procesador la tiene.");
  const Json unknown = guide("");
  EXPECT_EQ(unknown["summary"], "Tu GPU no tiene codificador por hardware.");
  // An unknown core count is written as a question mark, not as 0, and the sentence is kept.
  EXPECT_TRUE(unknown["general"][0].get<std::string>().find("con ? núcleos") != std::string::npos);
  EXPECT_EQ(unknown["general"].back(), "Audio: AAC, 160 kbps, 48 kHz.");
}

TEST(StreamGuide, IntegratedGraphics) {
  // Pairs of similar names show what decides. The F and KF suffixes mean no integrated graphics on
  // Intel, G marks a Ryzen APU, and a Ryzen 7000 has graphics unless it ends in F, while the 5800X
  // has none.
  struct Case {
    const char* cpu;
    const char* name;  // nullptr: none
  } cases[] = {
      {"12th Gen Intel(R) Core(TM) i5-12400F", nullptr},
      {"Intel(R) Core(TM) Ultra 7 265KF", nullptr},
      {"Intel(R) Core(TM) Ultra 7 265K", "gráficos Intel integrados"},
      {"Intel(R) Core(TM) i7-13700K", "gráficos Intel UHD integrados"},
      {"AMD Ryzen 5 5600G with Radeon Graphics", "gráficos Radeon integrados (APU)"},
      {"AMD Ryzen 7 7800X3D 8-Core Processor", "gráficos Radeon integrados"},
      {"AMD Ryzen 5 7500F 6-Core Processor", nullptr},
      {"AMD Ryzen 7 5800X 8-Core Processor", nullptr},
      {"AMD Athlon 3000G", nullptr},
  };
  for (const auto& c : cases) {
    const Json igpu = guide("", std::nullopt, "", c.cpu)["igpu"];
    // A processor without integrated graphics gives null for the whole igpu value, so that is
    // tested before the name is read from it.
    EXPECT_EQ(igpu.is_null() ? Json(nullptr) : igpu["name"], c.name ? Json(c.name) : Json(nullptr)) << c.cpu;
  }
  const Json g = guide("NVIDIA GeForce RTX 3060", std::nullopt, "", "Intel(R) Core(TM) Ultra 7 265K");
  EXPECT_EQ(g["tips"].back(), "Tu procesador tiene gráficos Intel integrados (H.264, HEVC y AV1). Si están activados en la "
                              "BIOS, puedes usarlos (QuickSync) para la grabación local y dejar la tarjeta solo para el stream.");
}

TEST(StreamGuide, LoadTipComesFirst) {
  const Json g = stream_encoder_guide("NVIDIA GeForce RTX 4070", "", "", std::nullopt, std::nullopt, 97, 163, 144);
  // The cap is the monitor rate of 144, since the game draws more than that, and the tip has to
  // stand in front of the general ones.
  EXPECT_EQ(g["tips"][0], "Ahora mismo tu GPU está al 97% con 163 FPS: para transmitir sin perder cuadros limita KQ a ~144 "
                          "FPS y así le dejas margen al codificador.");
  // Halves go to the even neighbour; without a monitor rate the cap is 90 % of the frame rate.
  const Json half = stream_encoder_guide("x", "", "", std::nullopt, std::nullopt, 96.5, 100.5, std::nullopt);
  // 96.5 becomes 96 and 100.5 becomes 100. The cap is 90.45, shown as 90.
  EXPECT_EQ(half["tips"][0], "Ahora mismo tu GPU está al 96% con 100 FPS: para transmitir sin perder cuadros limita KQ a ~90 "
                             "FPS y así le dejas margen al codificador.");
  // A load of 94.9 % is just under the values that bring the tip. The check counts tips instead of
  // reading them, so a new tip for every card would change this number too.
  EXPECT_EQ(stream_encoder_guide("x", "", "", std::nullopt, std::nullopt, 94.9, 163, 144)["tips"].size(), 3u);
}

}  // namespace
}  // namespace tervalune
