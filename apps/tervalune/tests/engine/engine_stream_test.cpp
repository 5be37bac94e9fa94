/*
 * Checks which inputs a stream suggestion hands to the guide, gathered from the request body, the
 * stored inventory and the published snapshot, and how executable names map to streaming apps. The
 * fixture replaces the guide with a callback that records its inputs and returns a fixed reply. A
 * test publishes or stores first and asks afterwards, because a request sees what the shared
 * engine holds at that moment.
 */
#include "engine/engine_stream.h"

#include <gtest/gtest.h>

#include "base/engine.h"

namespace tervalune {
namespace TVN_TEST_NS {

class StreamSuggest : public ::testing::Test {
 protected:
  EngineHandle engine = std::make_shared<EngineShared>();
  void publish(const char* snapshot) { publish_snapshot(*engine, Json::parse(snapshot)); }
  void inventory(const char* inv) { store_pc_inventory(*engine, Json::parse(inv)); }
  StreamGuideInputs ask(const char* body) {
    StreamGuideInputs seen;
    const Json reply = api_stream_suggest(engine, Json::parse(body), [&](const StreamGuideInputs& in) {
      seen = in;
      return Json{{"encoder", "x"}};
    });
    EXPECT_EQ(reply, (Json{{"encoder", "x"}})) << "the guide's answer is the reply";
    return seen;
  }
};

TEST_F(StreamSuggest, UploadSpeedFromNumberOrNumericText) {
  // Text is trimmed and may use an exponent, so "1e2" gives 100; a boolean is refused rather than
  // read as 1.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {R"({"upload_mbps":" 25 "})", 25.0}, {R"({"upload_mbps":"1e2"})", 100.0}, {R"({"upload_mbps":12.5})", 12.5},
      {R"({"upload_mbps":40})", 40.0},     {R"({"upload_mbps":"abc"})", std::nullopt},
      {R"({"upload_mbps":true})", std::nullopt}, {R"({})", std::nullopt},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(ask(body).upload_mbps, expected) << body;
}

TEST_F(StreamSuggest, InventoryFirstThenTheLiveSnapshot) {
  publish(R"({"gpu":{"name":"GPU vivo","util":87},"cpu":{"name":"CPU vivo"},"fps":{"active":true,"avg10":144.5},"max_hz":165})");
  StreamGuideInputs in = ask("{}");
  EXPECT_EQ(in, (StreamGuideInputs{"GPU vivo", "", "CPU vivo", std::nullopt, std::nullopt, 87.0, 144.5, 165.0}));

  inventory(R"({"gpu":{"name":"RTX 4070","vendor":"NVIDIA"},"cpu":{"name":"Ryzen 7 7800X3D","cores":8}})");
  in = ask("{}");
  // The inventory replaces both names and adds vendor and cores, while load and rates still come
  // from the earlier snapshot.
  EXPECT_EQ(in, (StreamGuideInputs{"RTX 4070", "NVIDIA", "Ryzen 7 7800X3D", 8u, std::nullopt, 87.0, 144.5, 165.0}));
}

TEST_F(StreamSuggest, AnIdleSnapshotGivesNoLoadAndNoFrameRate) {
  // Idle drops the load of 50 although it is present; the refresh rate is kept.
  publish(R"({"idle":true,"max_hz":60,"gpu":{"util":50}})");
  const StreamGuideInputs in = ask(R"({"upload_mbps":6})");
  EXPECT_EQ(in, (StreamGuideInputs{"", "", "", std::nullopt, 6.0, std::nullopt, std::nullopt, 60.0}));
  // A negative core count must not wrap into a huge unsigned number.
  inventory(R"({"cpu":{"cores":-4}})");
  EXPECT_EQ(ask("{}").cpu_cores, std::nullopt);
}

TEST(StreamingApps, NamesByExecutable) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"OBS64.EXE", "OBS Studio"},         {"obs-browser-page.exe", std::nullopt},
      {"Streamlabs OBS.exe", "Streamlabs"}, {"TikTok LIVE Studio.exe", "TikTok LIVE Studio"},
      {"vmix64.exe", "vMix"},               {"", std::nullopt},
  };
  for (const auto& [exe, name] : cases) EXPECT_EQ(streaming_app_names(exe), name) << exe;
}

}  // namespace
}  // namespace tervalune
