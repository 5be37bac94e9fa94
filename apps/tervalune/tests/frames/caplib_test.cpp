// The capture library: ids from clients, the folder listing, the index text and its entries, the
// size trim after a new capture, the CSV export, delete, rename, delete all and their routes.
#include "frames/caplib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "analysis/capdeep.h"
#include "analysis/dlss.h"
#include "analysis/verdict.h"
#include "api/appcontext.h"
#include "base/backend.h"
#include "base/i18n.h"
#include "frames/capgz.h"
#include "frames/recorder.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "http_support.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-update/lib.h"
#include "seam_reset.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::gzip_compress;
using norvane::py_json_dumps;
using norvane::testing::write_file;

struct Lib {
  norvane::testing::ScratchDir dir;
  RecorderHandle rec = recorder_new(dir.path(), 300);
  void capture(const std::string& id, std::size_t bytes = 100) { store(Json{{"id", id}, {"name", id}, {"pad", std::string(bytes, 'x')}}); }
  void store(const Json& r) {
    const std::string id = r["id"];
    ASSERT_TRUE(write_capture_gz(rec->folder, id, r, [this](const std::string& k, const Json& v) {
                  update_capture_index(*rec, k, v);
                }).has_value());
  }
};

TEST(CaptureLibrary, ClientIdsAndDeviceNames) {
  EXPECT_EQ(sanitize_capture_id("..\\x"), "x");
  EXPECT_EQ(sanitize_capture_id("año_2-ü!"), "año_2-ü");
  for (const char* id : {"NUL", "con", "Com1", "LPT\u00b2", "aux", ""}) EXPECT_TRUE(capture_id_is_device(id)) << id;
  for (const char* id : {"NULL", "COM", "COM10", "20250101_120000"}) EXPECT_FALSE(capture_id_is_device(id)) << id;
}

TEST(CaptureLibrary, ScanPrefersGzipAndSkipsDevices) {
  Lib l;
  const auto& f = l.rec->folder;
  write_file(f / "b.json", "{}");
  write_file(f / "b.json.gz", "x");
  write_file(f / "a.json", "{}");
  write_file(f / "NUL.json.gz", "x");
  write_file(f / "indice.json", "{}");
  write_file(f / "c.txt", "x");
  const auto files = scan_capture_files(f);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("a").filename(), "a.json");
  EXPECT_EQ(files.at("b").filename(), "b.json.gz");
}

TEST(CaptureLibrary, IndexEntryAndRemoval) {
  const Json record = Json::parse(R"({"id":"x","name":"n","date":"d","duration":60.0,
    "stats":{"fps_avg":100.5,"frames":12,"gpu_bound_pct":80.0},"events":[1,2],
    "context":{"cpu":"c","gpu":"g","display":{"w":2560,"h":1440},"render":{"scale":0},"fps_caps":{"a":0,"b":144,"c":60,"d":60.0}}})");
  EXPECT_EQ(capture_index_entry(record).dump(),
            R"({"id":"x","name":"n","date":"d","duration":60.0,"fps_avg":100.5,"fps_low1":null,"fps_low01":null,)"
            R"("frames":12,"events":2,"cal":{"cpu":"c","gpu":"g","w":2560,"h":1440,"scale":100,"gpu_bound":80.0,"cap":60}})");
  EXPECT_EQ(capture_index_entry(Json::object()).dump(),
            R"({"id":null,"name":null,"date":null,"duration":null,"fps_avg":null,"fps_low1":null,"fps_low01":null,"frames":0,"events":0})");
  Json index = Json::parse(R"({"a":1,"b":2,"c":3,"d":4})");
  remove_index_entry(index, "b");
  EXPECT_EQ(index.dump(), R"({"a":1,"d":4,"c":3})");
  remove_index_entry(index, "c");
  EXPECT_EQ(index.dump(), R"({"a":1,"d":4})");
}

TEST(CaptureLibrary, IndexTextIsPythonDefaultDump) {
  Lib l;
  l.capture("20250101_120000_Ñu");
  const auto text = norvane::read_file_bytes(l.rec->index_path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Ñu"), std::string::npos);  // non-ASCII kept as UTF-8
  auto py = norvane::testing::run_python("import json\ni=open(r'" + l.rec->index_path.string() +
                                         "',encoding='utf-8').read()\nprint(i==json.dumps(json.loads(i),ensure_ascii=False))\n");
  if (py) { EXPECT_EQ(*py, "True\n"); }
}

TEST(CaptureLibrary, ListingNewestFirstAndPlainJsonConverted) {
  Lib l;
  l.capture("20250101_235959");
  l.capture("20250102_090000");
  Json odd = Json{{"id", nullptr}, {"name", "x"}};
  write_file(l.rec->folder / "zz.json", odd.dump());
  Json list = list_captures(*l.rec);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "20250102_090000");
  EXPECT_EQ(list[1]["id"], "20250101_235959");
  EXPECT_EQ(list[2]["id"], nullptr);

  std::vector<int> ft(12, 10);
  ft[4] = 25;
  const Json old = Json{{"id", "20240101_000000"}, {"stats", {{"version", 5}}}, {"ft", ft}};
  write_file(l.rec->folder / "20240101_000000.json", old.dump());
  auto loaded = load_capture(*l.rec, "20240101_000000");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["stats"]["version"], 6);
  EXPECT_EQ((*loaded)["stats"]["ft_max"].dump(), "25");
  EXPECT_FALSE(std::filesystem::exists(l.rec->folder / "20240101_000000.json"));
  EXPECT_TRUE(std::filesystem::exists(l.rec->folder / "20240101_000000.json.gz"));
  std::filesystem::remove(l.rec->folder / "20250101_235959.json.gz");
  list = list_captures(*l.rec);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_FALSE(load_capture_index(l.rec->index_path).contains("20250101_235959"));

  write_file(l.rec->folder / "NUL.json", old.dump());
  EXPECT_FALSE(load_capture(*l.rec, "NUL"));
  EXPECT_FALSE(load_capture(*l.rec, "nul"));
}

TEST(CaptureLibrary, SizeTrimKeepsTheNewestAndTheMinimum) {
  Lib l;
  l.rec->max_mb = 0;
  for (const char* id : {"20250101_000001", "20250101_000002", "20250101_000003", "20250101_000004", "20250101_000005"})
    l.capture(id);
  // The newest is written last; the trim stops at three captures.
  EXPECT_EQ(trim_captures(*l.rec, "20250101_000005"), 2);
  const auto files = scan_capture_files(l.rec->folder);
  EXPECT_EQ(files.begin()->first, "20250101_000003");
  EXPECT_EQ(load_capture_index(l.rec->index_path).size(), 3u);

  l.rec->max_mb = 9223372036854775807LL;  // saturates instead of wrapping into a tiny limit
  l.rec->keep_min = 0;
  EXPECT_EQ(trim_captures(*l.rec, ""), 0);
  EXPECT_EQ(capture_limit_bytes(-3), 0u);
  EXPECT_EQ(capture_limit_bytes(2), 2097152u);
}

TEST(CaptureLibrary, FinishingReportsTheTrim) {
  Lib l;
  l.rec->max_mb = 0;
  for (const char* id : {"20000101_000001", "20000101_000002", "20000101_000003", "20000101_000004"}) l.capture(id);
  double now = 1'750'000'000.0;
  l.rec->clock = [&] { return now; };
  recorder_begin(*l.rec, nullptr, 0, "", Json::object(), true);
  const Json reply = api_record_stop(*l.rec);
  EXPECT_TRUE(reply["msg"].get<std::string>().ends_with(
      " Se borraron 2 capturas antiguas para no pasar de 0 MB."))
      << reply["msg"];
  EXPECT_TRUE(scan_capture_files(l.rec->folder).contains(reply["id"].get<std::string>()));
  EXPECT_TRUE(load_capture_index(l.rec->index_path).contains(reply["id"].get<std::string>()));
}

TEST(CaptureLibrary, CsvExport) {
  Lib l;
  l.store(Json::parse(R"({"id":"a","ft":[16.667,17,null],"gb":[10.5]})"));
  EXPECT_EQ(export_capture_csv(*l.rec, "a"),
            "frame,tiempo_s,frametime_ms,fps,gpu_busy_ms,cpu_busy_ms,input_lag_ms\n"
            "0,0.0167,16.667,60.00,10.5,,\n"
            "1,0.0337,17,58.82,,,\n"
            "2,0.0337,None,inf,,,");
  // Every column at once, and the ties of the fixed decimals go to the even digit on the exact
  // binary value: 1000 / 8 = 125.0 exactly, 0.125 s shows as 0.1250; 1000 / 1600 = 0.625 → 0.62.
  l.store(Json::parse(R"({"id":"b","ft":[125.0,1600],"gb":[null,3],"cb":[2.5,"x"],"il":[1]})"));
  EXPECT_EQ(export_capture_csv(*l.rec, "b"),
            "frame,tiempo_s,frametime_ms,fps,gpu_busy_ms,cpu_busy_ms,input_lag_ms\n"
            "0,0.1250,125.0,8.00,,2.5,1\n"
            "1,1.7250,1600,0.62,3,x,");
  l.store(Json{{"id", "c"}, {"ft", "no"}});
  EXPECT_EQ(export_capture_csv(*l.rec, "c"), "frame,tiempo_s,frametime_ms,fps,gpu_busy_ms,cpu_busy_ms,input_lag_ms");
  EXPECT_FALSE(export_capture_csv(*l.rec, "missing"));
}

TEST(CaptureLibrary, DeleteRenameAndDeleteAll) {
  Lib l;
  for (const char* id : {"20250101_000001", "20250101_000002", "20250101_000003", "20250101_000004"}) l.capture(id);
  write_file(l.rec->folder / "20250101_000003.json", Json{{"id", "20250101_000003"}}.dump());
  write_file(l.rec->folder / "NUL.json.gz", "x");  // a device on Windows: no file there
  const bool device_file = std::filesystem::exists(l.rec->folder / "NUL.json.gz");
  const std::string not_found = norvane::os_error_text(norvane::file_not_found_error());
  EXPECT_TRUE(not_found.ends_with(" (os error 2)")) << not_found;

  EXPECT_EQ(delete_capture(*l.rec, "20250101_000001"), (Json{{"ok", true}, {"msg", "Captura eliminada."}}));
  EXPECT_FALSE(load_capture_index(l.rec->index_path).contains("20250101_000001"));
  for (const char* id : {"20250101_000001", "NUL", "nul", "!!"})
    EXPECT_EQ(delete_capture(*l.rec, id), (Json{{"ok", false}, {"msg", not_found}})) << id;
  EXPECT_EQ(std::filesystem::exists(l.rec->folder / "NUL.json.gz"), device_file) << "a device name is never deleted";

  const std::string long_name(70, 'n'), cut(60, 'n');
  for (const auto& [name, want] : {std::pair{Json("  Ranked  "), "Ranked"}, {Json("   "), "Ranked"}, {Json(5), "Ranked"},
                                   {Json(long_name), cut.c_str()}}) {
    EXPECT_EQ(rename_capture(*l.rec, "..\\20250101_000002", name), (Json{{"ok", true}, {"msg", "Nombre actualizado."}}));
    EXPECT_EQ((*load_capture(*l.rec, "20250101_000002"))["name"], want);
    EXPECT_EQ(load_capture_index(l.rec->index_path)["20250101_000002"]["name"], want);
  }
  for (const char* id : {"20250101_000001", "NUL"})
    EXPECT_EQ(rename_capture(*l.rec, id, "x"), (Json{{"ok", false}, {"msg", "No existe."}}));

  // The ".json.gz" of an id goes before its older ".json", which the next listing brings back.
  EXPECT_EQ(delete_all_captures(*l.rec), (Json{{"ok", true}, {"msg", "Se eliminaron 3 capturas."}}));
  EXPECT_EQ(norvane::read_file_bytes(l.rec->index_path), "{}");
  EXPECT_TRUE(std::filesystem::exists(l.rec->folder / "20250101_000003.json"));
  EXPECT_EQ(list_captures(*l.rec).size(), 1u);
  EXPECT_EQ(delete_all_captures(*l.rec)["msg"], "Se eliminó 1 captura.");
}

#ifndef _WIN32
// A new name that cannot be saved (the captures folder made a link to another place meanwhile) is
// answered as a failure, with the reason, and the capture keeps its name.
TEST(CaptureLibrary, ARenameThatCannotBeSavedSaysSo) {
  Lib l;
  l.capture("20250101_000001");
  const std::filesystem::path real = l.dir.path() / "guardadas";
  std::filesystem::rename(l.rec->folder, real);
  std::filesystem::create_directory_symlink(real, l.rec->folder);
  EXPECT_EQ(rename_capture(*l.rec, "20250101_000001", "Otro nombre"),
            (Json{{"ok", false},
                  {"msg", "No se pudo guardar el nombre nuevo: Tervalune no tocó " +
                              norvane::path_to_utf8(l.rec->folder / "20250101_000001.json.gz") +
                              ": una carpeta de su ruta es un enlace o una unión a otro lugar."}}));
  EXPECT_EQ((*read_capture_gz(real / "20250101_000001.json.gz"))["name"], "20250101_000001");
}
#endif

TEST(CaptureLibrary, SavedTextsAreCompactAndDefaultDumps) {
  Lib l;
  l.store(Json::parse(R"({"id":"20250101_000001_Ñ","name":"Año «1»","ft":[16.5,17,1e-05,1e+16,100.0,12,13,14,15,16]})"));
  (void)rename_capture(*l.rec, "20250101_000001_Ñ", "Otra ñ");
  (void)list_captures(*l.rec);
  const auto gz = l.rec->folder / "20250101_000001_Ñ.json.gz";
  auto py = norvane::testing::run_python(
      "import gzip,json\nt=gzip.open(r'" + gz.string() + "').read().decode('utf-8')\n"
      "i=open(r'" + l.rec->index_path.string() + "',encoding='utf-8').read()\n"
      "print(t==json.dumps(json.loads(t),separators=(',',':'),ensure_ascii=False),"
      " i==json.dumps(json.loads(i),ensure_ascii=False), json.loads(t)['name'])\n");
  if (py) { EXPECT_EQ(*py, "True True Otra ñ\n"); }
}

// A scratch captures folder served by the capture routes, with the capture analysis a look adds
// (unless told otherwise) and, when asked, the router's own routes beside them.
struct CaptureRoutes {
  enum Option { kWithAnalysis, kWithoutAnalysis, kWithRouterRoutes };
  norvane::testing::ScratchDir dir;
  std::shared_ptr<HttpContext> ctx = testing::make_context();
  RecorderHandle rec = recorder_new(dir.path(), 300);

  explicit CaptureRoutes(Option option = kWithAnalysis) {
    AppContext app = make_app_context();
    app.backend = make_backend_state(Json::object(), ctx->engine_shared);
    EXPECT_TRUE(app.backend->recorder_cell.set(rec));
    if (option == kWithRouterRoutes) attach_inline_routes(app);
    attach_recorder(app);
    if (option != kWithoutAnalysis) attach_dlss(app);
    ctx->routes = app.routes;
  }
};

// A look at a capture is answered from the kept reply while the file is unchanged, with the same
// bytes a fresh read gives; a file written again is read again.
TEST(CaptureLibrary, SecondLookSharesTheFirstReplyUntilTheFileChanges) {
  CaptureRoutes routes;
  auto& ctx = routes.ctx;
  auto& rec = routes.rec;
  // Long enough for its frame lists to be written apart, with stale analyses in the file whose
  // places the fresh ones take.
  auto record_with = [](double last) {
    Json ft = Json::array(), gb = Json::array();
    for (int i = 0; i < 6000; ++i) {
      ft.push_back(i % 50 == 0 ? 33.4 : 16.667);
      gb.push_back(i % 3 == 0 ? Json(nullptr) : Json(12.5));
    }
    ft.push_back(last);
    return Json{{"id", "20250101_000001_x"}, {"name", "Partida"}, {"verdict", "old"}, {"ft", ft},
                {"deep", 1}, {"gb", gb}, {"events", Json::array({{{"t", 1.5}, {"text", "No había sesiones que liberar."}}})}};
  };
  const std::string id = "20250101_000001_x";
  auto write = [&](const Json& r) { ASSERT_TRUE(write_capture_gz(rec->folder, id, r, nullptr).has_value()); };
  // The reply as the route built it before it kept anything: the record, upgraded, with its
  // analyses, written whole by the compact writer (translated first for English).
  auto expected = [&](bool english) {
    Json obj = *load_capture(*rec, id);
    obj["verdict"] = build_verdict(obj);
    obj["deep"] = analyze_capture(obj, english);
    return norvane::dump_compact(english ? translate_json_value(obj) : obj);
  };
  auto look = [&](bool english) {
    std::vector<HttpHeader> headers;
    if (english) headers.push_back({"X-Lang", "en"});
    return handle_request(testing::make_request("GET", "/api/capture?id=" + id, headers), *ctx);
  };

  write(record_with(17));
  look(false);  // the first look brings the statistics up to date, which writes the file again
  const std::string es = expected(false), en = expected(true);
  ASSERT_NE(es, en);
  const HttpReply first = look(false), first_en = look(true);
  EXPECT_EQ(reply_bytes(first), es);
  EXPECT_EQ(reply_bytes(first_en), en);
  const HttpReply second = look(false), second_en = look(true);
  EXPECT_EQ(reply_bytes(second), es);
  EXPECT_EQ(reply_bytes(second_en), en);
  ASSERT_TRUE(first.shared_body && second.shared_body);
  EXPECT_EQ(first.shared_body, second.shared_body);  // kept, not built again
  EXPECT_EQ(first_en.shared_body, second_en.shared_body);
  EXPECT_EQ(testing::header_of(second, "Content-Type"), "application/json; charset=utf-8");

  // The same size with other content, written later: read again.
  const auto old_bytes = second.shared_body;
  write(record_with(18));
  look(false);
  const HttpReply changed = look(false);
  EXPECT_NE(changed.shared_body, old_bytes);
  EXPECT_EQ(reply_bytes(changed), expected(false));
  EXPECT_NE(reply_bytes(changed), es);

  // A file that is gone is not answered from what was kept.
  std::filesystem::remove(capture_file_path(*rec, id));
  EXPECT_EQ(look(false).status, 404u);
}

// The player's own words are never translated: a capture named with words the table holds ("con
// tirones" is the lower-case start of a verdict text) keeps its name in English replies, in the
// list and in the capture's view, as do the machine's names in its context; the program's texts
// around them are translated.
TEST(CaptureLibrary, ThePlayersNamesComeBackAsWrittenInEnglish) {
  CaptureRoutes routes;
  auto& ctx = routes.ctx;
  auto& rec = routes.rec;
  const std::string id = "20250101_000001_x";
  const Json record = {{"id", id},
                       {"name", "Después: con tirones"},
                       {"date", "2025-01-01 00:00:01"},
                       {"context", {{"cpu", "Procesador de prueba"}, {"gpu", "Tarjeta con tirones"},
                                    {"display", {{"w", 1920}, {"h", 1080}}}, {"game_exe", "Con tirones.exe"}}},
                       {"ft", Json::array({16.667, 17, 16.9})}};
  ASSERT_TRUE(write_capture_gz(rec->folder, id, record, [&](const std::string& k, const Json& v) {
                update_capture_index(*rec, k, v);
              }).has_value());
  auto get_en = [&](const std::string& target) {
    return testing::body_json(handle_request(testing::make_request("GET", target, {{"X-Lang", "en"}}), *ctx));
  };
  const Json list = get_en("/api/captures");
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["name"], "Después: con tirones");
  EXPECT_EQ(list[0]["cal"]["cpu"], "Procesador de prueba");
  EXPECT_EQ(list[0]["cal"]["gpu"], "Tarjeta con tirones");
  const Json view = get_en("/api/capture?id=" + id);
  EXPECT_EQ(view["name"], "Después: con tirones");
  EXPECT_EQ(view["context"]["cpu"], "Procesador de prueba");
  EXPECT_EQ(view["context"]["gpu"], "Tarjeta con tirones");
  EXPECT_EQ(view["context"]["game_exe"], "Con tirones.exe");
  // The same words as the program's own text are translated.
  EXPECT_EQ(translate_text("Con tirones").text, "Stuttery");
  const Json es_view = testing::body_json(handle_request(testing::make_request("GET", "/api/capture?id=" + id), *ctx));
  EXPECT_NE(view["verdict"], es_view["verdict"]) << "the verdict around the name is in English";
}

// The capture routes beside the router's own ones (the metrics poll among them), over a scratch
// captures folder holding one processor-bound capture.
struct CaptureLooks : CaptureRoutes {
  const std::string id = "20250101_000001_x";

  CaptureLooks() : CaptureRoutes(kWithRouterRoutes) {}
  static Json record(std::string_view name) {
    Json ft = Json::array(), gb = Json::array(), cb = Json::array();
    for (int i = 0; i < 600; ++i) ft.push_back(i % 50 == 0 ? 25.5 : 10.0), gb.push_back(4.0), cb.push_back(9.5);
    return Json{{"id", "20250101_000001_x"}, {"name", name}, {"ft", ft}, {"gb", gb}, {"cb", cb}};
  }
  std::filesystem::path file() const { return rec->folder / (id + ".json.gz"); }
  HttpReply get(const std::string& target, const char* lang) {
    std::vector<HttpHeader> headers;
    if (lang) headers.push_back({"X-Lang", lang});
    return handle_request(testing::make_request("GET", target, headers), *ctx);
  }
  HttpReply look(const char* lang) { return get("/api/capture?id=" + id, lang); }
  void poll(const char* lang) { EXPECT_EQ(get("/api/metrics", lang).status, 200u); }
};

// Each look answers in the language its own request asks for, whatever the last metrics poll
// asked for, fresh or from the kept replies.
TEST(CaptureLibrary, EachLookIsInTheLanguageOfItsOwnRequest) {
  CaptureLooks t;
  ASSERT_TRUE(write_capture_gz(t.rec->folder, t.id, CaptureLooks::record("Partida"), nullptr).has_value());
  t.look(nullptr);  // brings the statistics up to date, which writes the file again

  struct Step {
    const char* poll;  // the language of the metrics poll before the look
    const char* look;
  };
  const Step steps[] = {{"en", nullptr}, {"en", "es"}, {nullptr, nullptr}, {nullptr, "en"}, {"en", "en"},
                        {"es", nullptr}, {"en", nullptr}, {nullptr, "en"}};
  std::map<bool, std::string> first_reply;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    const bool english = s.look && std::string_view(s.look) == "en";
    t.poll(s.poll);
    const HttpReply reply = t.look(s.look);
    ASSERT_EQ(reply.status, 200u) << "step " << i;
    const Json deep = testing::body_json(reply)["deep"];
    EXPECT_EQ(deep["bound"]["title"], english ? "The processor (CPU) is the limit" : "Limita el procesador (CPU)")
        << "step " << i;
    // Every reply of one language holds the same bytes.
    const auto [kept, fresh] = first_reply.try_emplace(english, std::string(reply_bytes(reply)));
    if (!fresh) { EXPECT_EQ(reply_bytes(reply), kept->second) << "step " << i; }
  }
  EXPECT_NE(first_reply[false], first_reply[true]);
}

// Looks asked for at once at a capture nobody has looked at yet: it is read and analysed once, the
// other looks wait for that one, and every look gets the same reply.
TEST(CaptureLibrary, LooksAskedForAtOnceShareOneAnalysis) {
  CaptureLooks t;
  ASSERT_TRUE(write_capture_gz(t.rec->folder, t.id, CaptureLooks::record("Partida"), nullptr).has_value());
  ASSERT_TRUE(load_capture(*t.rec, t.id));  // brings the statistics up to date: no look writes the file
  constexpr int kLooks = 8;
  const auto analysis = recorder_neighbours().deep_analysis;
  std::mutex lock;
  std::condition_variable called;
  int calls = 0;
  // Each analysis is held until every look has asked for one of its own, or long enough for all of
  // them to have asked: the looks overlap.
  recorder_neighbours().deep_analysis = [&](const Json& capture, bool english) {
    std::unique_lock l(lock);
    ++calls;
    called.notify_all();
    called.wait_for(l, std::chrono::seconds(2), [&] { return calls == kLooks; });
    l.unlock();
    return analysis(capture, english);
  };
  std::vector<HttpReply> replies(kLooks);
  std::vector<std::thread> looks;
  for (int i = 0; i < kLooks; ++i) looks.emplace_back([&, i] { replies[i] = t.look(nullptr); });
  for (auto& look : looks) look.join();
  recorder_neighbours().deep_analysis = analysis;
  EXPECT_EQ(calls, 1);
  // The capture's document is released after one send only: the others share the bytes alone.
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(), [](const HttpReply& r) { return r.after_send != nullptr; }), 1);
  ASSERT_EQ(replies[0].status, 200u);
  EXPECT_EQ(testing::body_json(replies[0])["name"], "Partida");
  for (const HttpReply& r : replies) {
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(reply_bytes(r), reply_bytes(replies[0]));
  }
}

// A capture file put in place of another with the same size and modification time (a backup
// restored, `cp -p`, a sync tool) is read again rather than answered from the kept reply.
TEST(CaptureLibrary, AFileReplacedWithTheSameSizeAndTimeIsReadAgain) {
  enum class Way { RenamedOver, RewrittenInPlace };
  for (const Way way : {Way::RenamedOver, Way::RewrittenInPlace}) {
    SCOPED_TRACE(way == Way::RenamedOver ? "renamed over" : "rewritten in place");
    CaptureLooks t;
    ASSERT_TRUE(write_capture_gz(t.rec->folder, t.id, CaptureLooks::record("Partida A"), nullptr).has_value());
    t.look(nullptr);  // the statistics brought up to date: the file as the next looks find it
    // Its time in whole seconds, which every way of setting a file's time keeps.
    const auto written =
        std::chrono::floor<std::chrono::seconds>(std::filesystem::last_write_time(t.file())) - std::chrono::hours(1);
    std::filesystem::last_write_time(t.file(), written);
    const HttpReply first = t.look(nullptr), kept = t.look(nullptr);
    ASSERT_EQ(testing::body_json(kept)["name"], "Partida A");
    ASSERT_TRUE(kept.shared_body && kept.shared_body == first.shared_body);

    // The other capture's bytes, padded with zero bytes (which the reader allows after the last
    // member) to the size of the first file.
    Json other = *load_capture(*t.rec, t.id);
    other["name"] = "Partida B";
    std::string bytes;
    py_json_dumps(other, ",", ":", bytes);
    bytes = gzip_compress(bytes);
    const auto size = std::filesystem::file_size(t.file());
    ASSERT_LE(bytes.size(), size);
    bytes.resize(size, '\0');
    // File times move in clock ticks: the replacement comes later, as a restore does.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (way == Way::RenamedOver) {
      const auto temp = t.rec->folder / "restored.tmp";
      write_file(temp, bytes);
      std::filesystem::last_write_time(temp, written);
      ASSERT_FALSE(norvane::rename_replacing(temp, t.file()));
    } else {
      std::ofstream(t.file(), std::ios::binary | std::ios::in | std::ios::out) << bytes;
      std::filesystem::last_write_time(t.file(), written);
    }
    ASSERT_EQ(std::filesystem::file_size(t.file()), size);
    ASSERT_EQ(std::filesystem::last_write_time(t.file()), written);

    EXPECT_EQ(testing::body_json(t.look(nullptr))["name"], "Partida B");
  }
}

// Without the capture analysis wired (its cells empty) a look still answers, with no analyses.
TEST(CaptureLibrary, ALookWithoutTheAnalysisAnswersTheCaptureAlone) {
  CaptureRoutes routes{CaptureRoutes::kWithoutAnalysis};
  auto& ctx = routes.ctx;
  auto& rec = routes.rec;
  recorder_neighbours().verdict = nullptr;
  recorder_neighbours().deep_analysis = nullptr;
  const Json record = Json::parse(R"({"id":"20250101_000001_x","ft":[16.667,17]})");
  ASSERT_TRUE(write_capture_gz(rec->folder, "20250101_000001_x", record, nullptr).has_value());
  for (const bool english : {false, true}) {
    std::vector<HttpHeader> headers;
    if (english) headers.push_back({"X-Lang", "en"});
    const HttpReply r = handle_request(testing::make_request("GET", "/api/capture?id=20250101_000001_x", headers), *ctx);
    ASSERT_EQ(r.status, 200u) << english;
    const Json shown = testing::body_json(r);
    EXPECT_EQ(shown["ft"], record["ft"]) << english;
    EXPECT_EQ(shown["verdict"], nullptr) << english;
    EXPECT_EQ(shown["deep"], nullptr) << english;
  }
}

TEST(CaptureLibrary, RoutesAnswerFromTheBackendRecorder) {
  CaptureRoutes routes;
  auto& ctx = routes.ctx;
  auto& rec = routes.rec;
  const Json valid = Json::parse(R"({"id":"20250101_000001_x","ft":[16.667,17]})");
  write_file(rec->folder / "NUL.json.gz", gzip_compress(valid.dump()));  // a valid capture, by hand
  ASSERT_TRUE(write_capture_gz(rec->folder, "20250101_000001_x", valid, nullptr).has_value());

  auto get = [&](const std::string& target) { return handle_request(testing::make_request("GET", target), *ctx); };
  HttpReply r = get("/api/capture.csv?id=NUL");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(testing::body_json(r), (Json{{"error", "no existe"}}));
  r = get("/api/capture.csv?id=20250101_000001_x");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(testing::header_of(r, "Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(testing::header_of(r, "Content-Disposition"), "attachment; filename=\"20250101_000001_x.csv\"");
  EXPECT_EQ(r.body.substr(r.body.find('\n') + 1), "0,0.0167,16.667,60.00,,,\n1,0.0337,17,58.82,,,");

  r = get("/api/capture?id=20250101_000001_x");
  EXPECT_EQ(r.status, 200u);
  const Json shown = testing::body_json(r);
  EXPECT_TRUE(shown.contains("verdict") && shown.contains("deep")) << r.body;
  EXPECT_EQ(get("/api/capture?id=nope").status, 404u);

  auto send = [&](const std::string& target, const std::string& body) {
    return testing::body_json(handle_request(testing::post(target, body, {{"Content-Type", "application/json"}}), *ctx));
  };
  EXPECT_EQ(send("/api/capture/rename", R"({"id":"20250101_000001_x","name":"Uno"})")["msg"], "Nombre actualizado.");
  EXPECT_EQ(send("/api/capture/rename", R"({"id":5,"name":"Uno"})")["msg"], "No existe.");
  EXPECT_EQ(send("/api/capture/delete", R"({"id":"20250101_000001_x"})")["msg"], "Captura eliminada.");
  EXPECT_EQ(send("/api/capture/delete_all", "{}")["msg"], "Se eliminaron 0 capturas.");
}

TEST(CaptureLibrary, CaptureViewAndDownload) {
  auto load = [](const std::string& id) -> std::optional<Json> {
    if (id != "Partida 1: mapa") return std::nullopt;
    return Json{{"id", id}, {"deep", "old"}, {"fps", 144}};
  };
  auto ctx = testing::make_context(8765, [&](RouteRegistry& r) {
    r.attach(Method::Get, "/api/capture", [&](const RouteCall& c) {
      return capture_view_reply(
          c, load(c.query("id").value_or("")), [](const Json& cap) { return Json{{"fps", cap["fps"]}}; },
          [](const Json& cap) { return Json{{"had_verdict", cap.contains("verdict")}}; });
    });
    r.attach(Method::Get, "/api/capture.csv", [&](const RouteCall& c) {
      const std::string id = c.query("id").value_or("");
      return capture_csv_reply(c, id, id == "missing" ? std::nullopt : std::optional<std::string>("t,ms\n"));
    });
  });
  auto get = [](const HttpContext& ctx, const std::string& target) {
    return handle_request(testing::make_request("GET", target), ctx);
  };
  auto view = get(*ctx, "/api/capture?id=Partida%201%3A%20mapa");
  EXPECT_EQ(reply_bytes(view), R"({"id":"Partida 1: mapa","deep":{"had_verdict":true},"fps":144,"verdict":{"fps":144}})");
  auto missing = get(*ctx, "/api/capture?id=");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"no existe"})");

  auto csv = get(*ctx, "/api/capture.csv?id=Partida%201%3A%20mapa");
  EXPECT_EQ(csv.status, 200u);
  EXPECT_EQ(csv.body, "t,ms\n");
  EXPECT_EQ(testing::header_of(csv, "Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(testing::header_of(csv, "Content-Disposition"), "attachment; filename=\"Partida 1 mapa.csv\"");
  EXPECT_EQ(testing::header_of(csv, "Cache-Control"), "");
  EXPECT_EQ(testing::header_of(get(*ctx, "/api/capture.csv?id=%2F%2F"), "Content-Disposition"), "attachment; filename=\".csv\"");
  EXPECT_EQ(get(*ctx, "/api/capture.csv?id=missing").status, 404u);
}

TEST(CaptureLibrary, FileNameSafe) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"Partida 1: mapa", "Partida 1 mapa"}, {"///", ""},         {"a-b_c.d", "a-b_c.d"},
      {"Ñandú ü", "Ñandú ü"},               {"x→y★z", "xyz"},     {"日本 Ω", "日本 Ω"},
      {"tab\there", "tabhere"},             {"<>|?*\"", ""},       {"½ ٣", "½ ٣"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_safe(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tervalune
