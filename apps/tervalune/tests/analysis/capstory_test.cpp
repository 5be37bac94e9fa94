// One story per capture page: the capture reply counts the stutters once (the statistics' count),
// names every other figure for what it is, and gives advice and estimates that hold on any capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "analysis/dlss.h"
#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "frames/capgz.h"
#include "frames/recorder.h"
#include "http_support.h"
#include "norvane-core/text/numtext.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

// A processor-limited capture of about 30 s at 55 FPS whose card reports only ~0.25 ms of work
// per frame, with 65 hitches of 71.9 and 80.5 ms that come in 32 pairs and one single, at uneven
// gaps: the processor's busy time fills every frame.
Json hitchy_cpu_capture() {
  Json ft = Json::array(), gb = Json::array(), cb = Json::array(), cw = Json::array();
  std::uint32_t seed = 7;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  // The card's few tenths of a millisecond, spread so that their mean and median differ.
  constexpr double kCardMs[] = {0.21, 0.22, 0.23, 0.24, 0.25, 0.30, 0.40};
  auto frame = [&](double ms) {
    gb.push_back(kCardMs[ft.size() % 7]);
    ft.push_back(ms);
    cb.push_back(0.96 * ms);
    cw.push_back(0.2);
  };
  int hitches = 0;
  auto hitch = [&]() { frame(hitches++ % 3 == 1 ? 80.5 : 71.9); };
  for (int episode = 0; episode < 33; ++episode) {
    const int normal = 30 + static_cast<int>(next() % 22);  // 0.5 to 0.8 s of normal frames
    for (int k = 0; k < normal; ++k) frame(15.5 + 0.2 * (k % 5));
    hitch();
    if (episode == 32) break;
    for (int k = 0; k < 6; ++k) frame(15.5 + 0.2 * (k % 5));
    hitch();
  }
  for (int k = 0; k < 40; ++k) frame(15.5 + 0.2 * (k % 5));
  return Json{{"id", "20251203_200000_Tirones"}, {"name", "Tirones"}, {"ft", ft}, {"gb", gb}, {"cb", cb}, {"cw", cw},
              {"context", {{"max_hz", 144}, {"gpu", "NVIDIA GeForce RTX 4070"}, {"gpu_vendor", "nvidia"},
                           {"cpu", "AMD Ryzen 5 3600"}}}};
}

// A processor-limited capture at 100 FPS with 30 frames the statistics count as stutters (over
// 25 ms): 20 of 30 ms, at uneven gaps, and 10 of 60 ms, each a few frames after one of those, so
// only those 10 are noticeable (50 ms or more) and the pairs make single episodes.
Json mixed_hitches_capture() {
  Json ft = Json::array(), gb = Json::array(), cb = Json::array();
  std::uint32_t seed = 11;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  auto frame = [&](double ms) {
    ft.push_back(ms);
    gb.push_back(3.0);
    cb.push_back(0.95 * ms);
  };
  for (int k = 0; k < 20; ++k) {
    const int normal = 60 + static_cast<int>(next() % 40);
    for (int j = 0; j < normal; ++j) frame(9.9 + 0.05 * (j % 5));
    frame(30);
    if (k % 2 == 1) {
      for (int j = 0; j < 5; ++j) frame(10);
      frame(60);
    }
  }
  for (int j = 0; j < 100; ++j) frame(10);
  return Json{{"id", "20251203_203000_Mezcla"}, {"name", "Mezcla"}, {"ft", ft}, {"gb", gb}, {"cb", cb},
              {"context", {{"max_hz", 144}}}};
}

// A processor-limited capture of 20 s near 100 FPS without hitches, whose card works 3 to 9 ms a
// frame: the mean of its busy times (4.6 ms) lies well above their median (3.6 ms).
Json steady_cpu_capture() {
  Json ft = Json::array(), gb = Json::array(), cb = Json::array();
  constexpr double kCardMs[] = {3.0, 3.2, 3.4, 3.6, 3.8, 6.0, 9.0};
  for (std::size_t i = 0; i < 2000; ++i) {
    const double ms = 9.8 + 0.1 * static_cast<double>(i % 5);
    ft.push_back(ms);
    gb.push_back(kCardMs[i % 7]);
    cb.push_back(0.95 * ms);
  }
  return Json{{"id", "20251203_210000_Parejo"}, {"name", "Parejo"}, {"ft", ft}, {"gb", gb}, {"cb", cb},
              {"context", {{"max_hz", 240}, {"gpu", "NVIDIA GeForce RTX 4070"}, {"cpu", "AMD Ryzen 5 3600"}}}};
}

// The 52 frames of the real PresentMon recording's game (Presenter.exe in test_case_0.csv) from
// its 45th on, with their busy times: about 0.87 s at 15.6 ms a frame with one peak of 71.9 ms
// and one of 31.3 ms.
struct LoopFrame {
  double ft;
  std::optional<double> gb, cb, cw;
};
std::vector<LoopFrame> presenter_loop() {
  std::ifstream in(std::filesystem::path(TERVALUNE_TEST_DATA) / "presentmon" / "test_case_0.csv", std::ios::binary);
  EXPECT_TRUE(in) << "cannot read test_case_0.csv";
  auto fields = [](const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
      if (c == ',') out.emplace_back();
      else if (c != '\r') out.back() += c;
    }
    return out;
  };
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = fields(line);
  auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t ft = column("MsBetweenPresents"), gb = column("MsGPUBusy"), cb = column("MsCPUBusy"),
                    cw = column("MsCPUWait");
  auto value = [](const std::string& text) -> std::optional<double> {
    if (text == "NA" || text.empty()) return std::nullopt;
    return std::stod(text);
  };
  std::vector<LoopFrame> game;
  while (std::getline(in, line)) {
    const auto f = fields(line);
    if (f.size() > cw && f[0] == "Presenter.exe") game.push_back({*value(f[ft]), value(f[gb]), value(f[cb]), value(f[cw])});
  }
  EXPECT_EQ(game.size(), 160u);
  if (game.size() < 96) return {};
  return std::vector<LoopFrame>(game.begin() + 44, game.begin() + 96);
}

// `frames` frames of the loop played over and over from its row `from`.
Json loop_capture(std::string id, std::size_t from, std::size_t frames) {
  const std::vector<LoopFrame> loop = presenter_loop();
  Json ft = Json::array(), gb = Json::array(), cb = Json::array(), cw = Json::array();
  auto put = [](Json& series, const std::optional<double>& v) { series.push_back(v ? Json(*v) : Json(nullptr)); };
  for (std::size_t k = 0; k < frames && !loop.empty(); ++k) {
    const LoopFrame& f = loop[(from + k) % loop.size()];
    ft.push_back(f.ft);
    put(gb, f.gb);
    put(cb, f.cb);
    put(cw, f.cw);
  }
  return Json{{"id", id}, {"name", "Bucle"}, {"ft", ft}, {"gb", gb}, {"cb", cb}, {"cw", cw}};
}

// A processor-limited capture of 60 s at 64 FPS with 60 stutters of 45 ms at uneven gaps: all of
// them over the statistics' 39.0 ms, none of the 62.5 ms of a noticeable one.
Json mild_stutters_capture() {
  Json ft = Json::array(), cb = Json::array();
  std::uint32_t seed = 5;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  auto frame = [&](double ms) {
    ft.push_back(ms);
    cb.push_back(0.95 * ms);
  };
  for (int k = 0; k < 60; ++k) {
    const int normal = 30 + static_cast<int>(next() % 60);
    for (int j = 0; j < normal; ++j) frame(15.6 + 0.02 * (j % 3));
    frame(45);
  }
  while (ft.size() < 3840) frame(15.6);
  return Json{{"id", "20251203_220000_Leves"}, {"name", "Leves"}, {"ft", ft}, {"cb", cb}, {"context", {{"max_hz", 144}}}};
}

// The program's capture route over a captures folder holding the captures given.
struct CaptureRoute {
  norvane::testing::ScratchDir dir;
  std::shared_ptr<HttpContext> ctx = testing::make_context();
  AppContext app = make_app_context();
  RecorderHandle rec = recorder_new(dir.path(), 300);
  explicit CaptureRoute(std::initializer_list<Json> captures) {
    app.backend = make_backend_state(Json::object(), ctx->engine_shared);
    EXPECT_TRUE(app.backend->recorder_cell.set(rec));
    attach_recorder(app);
    attach_dlss(app);  // the capture analysis the look adds
    ctx->routes = app.routes;
    for (const Json& c : captures)
      EXPECT_TRUE(write_capture_gz(rec->folder, c["id"].get<std::string>(), c, nullptr).has_value());
  }
  Json get(const Json& capture, bool english) {
    std::vector<HttpHeader> headers;
    if (english) headers.push_back({"X-Lang", "en"});
    const HttpReply r =
        handle_request(testing::make_request("GET", "/api/capture?id=" + capture["id"].get<std::string>(), headers), *ctx);
    EXPECT_EQ(r.status, 200u);
    return testing::body_json(r);
  }
};

// Every text under `j`.
void collect_texts(const Json& j, std::vector<std::string>& out) {
  if (j.is_string()) out.push_back(j.get<std::string>());
  if (j.is_structured())
    for (const auto& e : j) collect_texts(e, out);
}

// The texts the page shows beside the statistics: the verdict and the deep analysis.
std::vector<std::string> analysis_texts(const Json& reply) {
  std::vector<std::string> texts;
  collect_texts(reply["verdict"], texts);
  collect_texts(reply["deep"], texts);
  return texts;
}

// The numbers each match of `pattern` holds in its first group.
std::vector<long long> numbers_in(const std::string& text, const std::regex& pattern) {
  std::vector<long long> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoll((*it)[1].str()));
  return out;
}

const std::string& text_at(const Json& j) { return j.get_ref<const std::string&>(); }

const Json* finding_titled(const Json& reply, std::string_view start) {
  for (const auto& f : reply["verdict"]["findings"])
    if (text_at(f["title"]).starts_with(start)) return &f;
  return nullptr;
}

// A count of stutters without a name of its own ("65 tirones", not "65 tirones notorios" nor
// "33 episodios de tirones") is the statistics' count, in both languages; the grouped count is
// named as episodes, and no finding calls frames the statistics count "small".
TEST(CaptureStory, OneStutterCountPerCapturePage) {
  const struct {
    Json capture;
    long long counted, episodes;
  } cases[] = {{hitchy_cpu_capture(), 65, 33}, {mixed_hitches_capture(), 30, 20}};
  const std::regex bare_es(R"((\d+) tirones(?! notorios))"), bare_en(R"((\d+) stutters)");
  for (const auto& c : cases) {
    CaptureRoute route({c.capture});
    for (bool english : {false, true}) {
      const Json reply = route.get(c.capture, english);
      const std::string name = c.capture["name"].get<std::string>() + (english ? " en: " : " es: ");
      ASSERT_EQ(reply["stats"]["stutters"], c.counted) << name;
      for (const std::string& text : analysis_texts(reply))
        for (long long n : numbers_in(text, english ? bare_en : bare_es)) EXPECT_EQ(n, c.counted) << name << text;

      EXPECT_EQ(reply["deep"]["stutter"]["events"], c.episodes) << name;
      const std::string& grouped = text_at(reply["deep"]["stutter"]["explain"][0]);
      const std::string episodes = std::to_string(c.episodes);
      EXPECT_TRUE(grouped.starts_with(episodes + (english ? " stutter episodes (" : " episodios de tirones (")))
          << name << grouped;

      for (const auto& f : reply["verdict"]["findings"]) {
        const std::string& detail = text_at(f["detail"]);
        EXPECT_EQ(detail.find(english ? "they don't count as stutters" : "no cuentan como tirones"), std::string::npos)
            << name << text_at(f["title"]) << ": " << detail;
      }
    }
  }
}

// On the hitchy capture no advice caps the game below a playable rate, no estimate comes from the
// card's quarter of a millisecond, and what is said instead is true, in both languages.
TEST(CaptureStory, AdviceThatHoldsOnAHitchyCapture) {
  const Json capture = hitchy_cpu_capture();
  CaptureRoute route({capture});
  const std::regex fps(R"((\d+) FPS)");
  for (bool english : {false, true}) {
    const Json reply = route.get(capture, english);
    const Json* pacing = finding_titled(reply, english ? "1% low far below the average" : "1% low muy por debajo");
    ASSERT_NE(pacing, nullptr) << english;
    EXPECT_EQ((*pacing)["fixes"],
              english ? Json::array({"Fix the cause of the stutters first.",
                                     "A cap near the 1% low (12 FPS) would sit below 30 FPS, where the game is no longer "
                                     "playable: get rid of those slow frames first."})
                      : Json::array({"Corrige primero la causa de los tirones.",
                                     "Un límite cerca del 1% low (12 FPS) quedaría por debajo de 30 FPS, donde el juego ya "
                                     "no es jugable: primero hay que quitar esos cuadros lentos."}));

    // Measured rates stay those of a game at 55 FPS: nothing near a thousand frames a second.
    for (const std::string& text : analysis_texts(reply))
      for (long long n : numbers_in(text, fps)) EXPECT_LT(n, 1000) << text;
    const Json& bound = reply["deep"]["bound"];
    EXPECT_EQ(bound["gpu_fps"], nullptr);
    EXPECT_EQ(bound["cpu_fps"], 66);
    EXPECT_EQ(bound["causes"][1],
              english ? "Your card barely worked: PresentMon measured 0.24 ms per frame, too little to tell how many FPS it "
                        "could give by itself. Raising graphics or using a higher-quality DLSS mode costs almost no FPS, "
                        "and lowering them doesn't give more."
                      : "Tu tarjeta casi no trabajó: PresentMon midió 0.24 ms por cuadro, muy poco para saber cuántos FPS "
                        "daría sola. Subir gráficos o usar un modo de DLSS de más calidad casi no cuesta FPS, y bajarlos "
                        "no da más.");
    const Json* balance = finding_titled(reply, english ? "The processor / the game sets the pace" : "Limita el procesador");
    ASSERT_NE(balance, nullptr);
    EXPECT_NE(text_at((*balance)["detail"]).find(english ? "Going by what was measured, the CPU/game could manage about 66 FPS."
                                                         : "Con lo medido, el CPU/juego alcanzaría ~66 FPS."),
              std::string::npos)
        << text_at((*balance)["detail"]);
  }
}

// A capture whose card's mean busy time differs from its median gets one figure for what the card
// alone could give, and one for the processor, wherever the page states them.
TEST(CaptureStory, OneEstimatePerQuantity) {
  const Json capture = steady_cpu_capture();
  CaptureRoute route({capture});
  for (bool english : {false, true}) {
    const Json reply = route.get(capture, english);
    const Json& bound = reply["deep"]["bound"];
    ASSERT_EQ(bound["who"], "cpu");
    const long long gpu = bound["gpu_fps"].get<long long>(), cpu = bound["cpu_fps"].get<long long>();
    EXPECT_EQ(gpu, 278);  // 1000 / 3.6 ms
    const std::regex gpu_estimates(english ? R"((?:GPU would reach about |GPU could manage about |could give about |≈ )(\d+) FPS)"
                                           : R"((?:GPU alcanzaría ~|GPU podría dar ~|podría dar unos |≈ )(\d+) FPS)");
    const std::regex cpu_estimates(english ? R"(CPU/game (?:could manage )?about (\d+) FPS)"
                                           : R"(CPU/juego(?: alcanzaría| podría dar|,)? ~(\d+) FPS)");
    std::vector<long long> gpu_seen, cpu_seen;
    for (const std::string& text : analysis_texts(reply)) {
      for (long long n : numbers_in(text, gpu_estimates)) gpu_seen.push_back(n);
      for (long long n : numbers_in(text, cpu_estimates)) cpu_seen.push_back(n);
    }
    // The balance finding, the hardware item and the limiter's line about the card; the balance
    // finding about the processor.
    EXPECT_EQ(gpu_seen, std::vector<long long>(3, gpu)) << english;
    EXPECT_EQ(cpu_seen, std::vector<long long>(1, cpu)) << english;
  }
}

// The same frames from two starting points: the loop as a capture of 1,781 frames from its row
// 29 and as 35 whole loops. Its peaks of 31.3 and 71.9 ms repeat on a fixed rhythm; the finding
// about them quotes frames the capture has (the shortest and the longest peak), calls each peak
// a stutter or not by the statistics' own rule, and tells the same story in both captures, in
// both languages.
TEST(CaptureStory, RepeatingPeaksTellOneStoryFromAnyStartingFrame) {
  const Json from_29 = loop_capture("20251203_230000_Bucle", 29, 1781);
  const Json whole = loop_capture("20251203_230100_Bucle", 0, 35 * 52);
  CaptureRoute route({from_29, whole});
  for (bool english : {false, true}) {
    std::vector<std::string> stories;
    for (const Json* capture : {&from_29, &whole}) {
      const Json reply = route.get(*capture, english);
      const std::string name = (*capture)["id"].get<std::string>() + (english ? " en" : " es");
      const double median = reply["stats"]["ft_median"].get<double>();
      const std::string over = norvane::format_fixed(std::max(2.5 * median, median + 8), 1);
      ASSERT_EQ(over, "39.0") << name;
      const Json* peaks = finding_titled(reply, english ? "Spikes that repeat every " : "Picos que se repiten cada ");
      ASSERT_NE(peaks, nullptr) << name << " " << reply["verdict"]["findings"].dump();
      const std::string& detail = text_at((*peaks)["detail"]);
      EXPECT_TRUE(detail.starts_with(english ? "Frames of 31.3\u201371.9 ms when normal is 15.6 ms: those over 39.0 ms are "
                                               "stutters and the others are small, and "
                                             : "Cuadros de 31.3\u201371.9 ms cuando lo normal es 15.6 ms: los que pasan de "
                                               "39.0 ms son tirones y los demás son chicos, y "))
          << name << ": " << detail;
      // Every frame length quoted is one of the capture's frames.
      std::set<std::string> lengths;
      for (const Json& f : (*capture)["ft"]) lengths.insert(norvane::format_fixed(f.get<double>(), 1));
      const std::regex quoted(std::string("([0-9]+\\.[0-9])(?=") + "\u2013" + "| ms when| ms cuando)");
      std::size_t seen = 0;
      for (auto it = std::sregex_iterator(detail.begin(), detail.end(), quoted); it != std::sregex_iterator(); ++it, ++seen)
        EXPECT_TRUE(lengths.count((*it)[1].str())) << name << ": " << (*it)[1].str() << " ms is no frame of the capture";
      EXPECT_EQ(seen, 2u) << detail;
      stories.push_back(text_at((*peaks)["title"]) + " | " + detail);
    }
    EXPECT_EQ(stories[0], stories[1]) << english;
  }
}

// 60 stutters of 45 ms: the capture page's tile counts them, none is noticeable, and the verdict
// names both counts with their own rules instead of keeping quiet, in both languages.
TEST(CaptureStory, StuttersThatAreNotNoticeableAreNamedByTheVerdict) {
  const Json capture = mild_stutters_capture();
  CaptureRoute route({capture});
  for (bool english : {false, true}) {
    const Json reply = route.get(capture, english);
    ASSERT_EQ(reply["stats"]["stutters"], 60) << english;
    ASSERT_EQ(reply["stats"]["hitches"], 0) << english;
    const std::string& text = text_at(reply["verdict"]["text"]);
    EXPECT_NE(text.find(english ? "Stutters: 60 frames over 39.0 ms, none of them noticeable (62.5 ms or more)."
                                : "Tirones: 60 cuadros de más de 39.0 ms, ninguno notorio (62.5 ms o más)."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(english ? "Very smooth" : "Muy fluido"), std::string::npos) << text;
    const Json* counted = finding_titled(reply, english ? "60 stutters (" : "60 tirones (");
    ASSERT_NE(counted, nullptr) << reply["verdict"]["findings"].dump();
    EXPECT_EQ((*counted)["level"], "yellow");
    EXPECT_EQ(text_at((*counted)["detail"]),
              english ? "Frames over 39.0 ms (normal was 15.6 ms); the worst lasted 45.0 ms. None reached 62.5 ms, where "
                        "noticeable stutters begin."
                      : "Cuadros de más de 39.0 ms (lo normal fue 15.6 ms); el peor duró 45.0 ms. Ninguno llegó a 62.5 ms, "
                        "donde empiezan los tirones notorios.");
    for (const Json& good : reply["verdict"]["good"])
      EXPECT_EQ(text_at(good).find(english ? "stable" : "estable"), std::string::npos) << good;
  }
}

// Where both counts exist, the verdict's summary gives each its number and its rule.
TEST(CaptureStory, TheSummaryStatesBothStutterCounts) {
  const struct {
    Json capture;
    const char *es, *en;
  } cases[] = {
      {hitchy_cpu_capture(), "Tirones: 65 cuadros de más de 39.8 ms, todos notorios (63.6 ms o más).",
       "Stutters: 65 frames over 39.8 ms, all of them noticeable (63.6 ms or more)."},
      {mixed_hitches_capture(), "Tirones: 30 cuadros de más de 25.0 ms, 10 de ellos notorios (50.0 ms o más).",
       "Stutters: 30 frames over 25.0 ms, 10 of them noticeable (50.0 ms or more)."},
      {steady_cpu_capture(), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    CaptureRoute route({c.capture});
    for (bool english : {false, true}) {
      const std::string text = text_at(route.get(c.capture, english)["verdict"]["text"]);
      if (!c.es)
        EXPECT_EQ(text.find(english ? "Stutters:" : "Tirones:"), std::string::npos) << text;
      else
        EXPECT_NE(text.find(english ? c.en : c.es), std::string::npos) << text;
    }
  }
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
