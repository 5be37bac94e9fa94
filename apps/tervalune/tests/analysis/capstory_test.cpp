// One story per capture page: the capture reply counts the stutters once (the statistics' count),
// names every other figure for what it is, and gives advice and estimates that hold on any capture.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "analysis/dlss.h"
#include "api/appcontext.h"
#include "base/app.h"
#include "base/backend.h"
#include "frames/capgz.h"
#include "frames/recorder.h"
#include "http_support.h"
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
    EXPECT_NE(text_at((*balance)["detail"]).find(english ? "Going by what was measured, the CPU/game ~66 FPS."
                                                         : "Con lo medido, el CPU/juego ~66 FPS."),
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
    const std::regex gpu_estimates(english ? R"((?:GPU would reach ~|could give about |≈ )(\d+) FPS)"
                                           : R"((?:GPU alcanzaría ~|podría dar unos |≈ )(\d+) FPS)");
    const std::regex cpu_estimates(english ? R"(CPU/game ~(\d+) FPS)" : R"(CPU/juego ~(\d+) FPS)");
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

}  // namespace TVN_TEST_NS
}  // namespace tervalune
