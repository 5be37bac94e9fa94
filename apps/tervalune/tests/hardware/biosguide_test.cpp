/*
 * Pins down the JSON that bios_guide returns, first by direct calls and then through the
 * /api/guide route. The direct tests vary topic, board, processor, memory, firmware and disk
 * style, and compare Spanish texts, menu paths and member order exactly, so a reworded step fails
 * here. The last test wires a backend state into an AppContext, lets attach_biosguide add its
 * route, and shows that the route takes its inputs from the state's review at the time of each
 * request.
 */
#include "hardware/biosguide.h"

#include <gtest/gtest.h>

#include "api/appcontext.h"
#include "base/backend.h"
#include "engine/engine_state.h"
#include "shell/opentargets.h"
#include "http_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

const Json kAsus{{"Manufacturer", "ASUSTeK COMPUTER INC."}, {"Product", "TUF GAMING B650-PLUS"}};
const Json kMsi{{"Manufacturer", "Micro-Star International Co., Ltd."}, {"Product", "MAG B550 TOMAHAWK (MS-7C91)"}};

// Built with push_back so that the result is an array for any number of parts, whatever shape a
// braced Json would take.
Json path(std::initializer_list<const char*> parts) {
  Json p = Json::array();
  for (const char* s : parts) p.push_back(s);
  return p;
}

TEST(BiosGuide, TpmOnAnAsusBoardWithRyzen) {
  const Json g = bios_guide("tpm", kAsus, "AMD Ryzen 7 7800X3D 8-Core Processor", "DDR5", "UEFI", "GPT");
  EXPECT_EQ(g["found"], true);
  EXPECT_EQ(g["title"], "Activar TPM 2.0");
  EXPECT_EQ(g["board"], "ASUS TUF GAMING B650-PLUS");
  EXPECT_EQ(g["brand"], "ASUS");
  EXPECT_EQ(g["platform"], "AMD");
  const Json& steps = g["steps"];
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_NE(steps[0]["text"].get<std::string>().find("pulsa Supr (Del) o F2 repetidamente"), std::string::npos);
  // A step with no menu to open carries an empty array as its path, while a step with nothing to
  // set carries a null value, as in the next full comparison.
  EXPECT_EQ(steps[0]["path"], Json::array());
  EXPECT_EQ(steps[1]["text"], "Pulsa F7 para pasar de EZ Mode a Advanced Mode.");
  EXPECT_EQ(steps[2], (Json{{"text", "Ve a Advanced y entra a AMD fTPM configuration."},
                            {"path", path({"Advanced", "AMD fTPM configuration"})},
                            {"value", nullptr}}));
  EXPECT_EQ(steps[3]["text"], "Activa el TPM del procesador.");
  EXPECT_EQ(steps[3]["value"], "Firmware TPM");
  EXPECT_EQ(steps[4]["path"], path({"Exit", "Save Changes & Reset"}));
  EXPECT_EQ(steps[4]["value"], "Yes");
  ASSERT_EQ(g["warnings"].size(), 1u);
  EXPECT_TRUE(g["warnings"][0].get<std::string>().starts_with("Si usas BitLocker"));
  // The query holds the product name without the brand, then a site filter for the maker's domain.
  // The link must also pass link_allowed, so the two have to change together.
  EXPECT_EQ(g["manual_url"], "https://www.bing.com/search?q=TUF+GAMING+B650-PLUS+manual+BIOS+site%3Aasus.com");
  EXPECT_TRUE(link_allowed(g["manual_url"].get<std::string>()));
  // Member order is part of the contract: an added, dropped or moved member fails here even if
  // each value is right.
  std::vector<std::string> keys;
  for (auto& [k, v] : g.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"topic", "title", "board", "manual_url", "platform", "ddr", "found", "brand",
                                            "tabs", "steps", "warnings", "note"}));
}

TEST(BiosGuide, MemoryProfileNamesByPlatformAndMemory) {
  // Columns are board, processor, memory, last menu entry and value. With memory unknown, the
  // Ryzen 5 7600 still gets AMD EXPO and not the A-XMP of the DDR4 row, and ddr stays null in the
  // answer.
  const std::vector<std::tuple<Json, std::string, Json, std::string, std::string>> cases{
      {kMsi, "Intel(R) Core(TM) i7-13700K", "DDR5", "Extreme Memory Profile (XMP)", "Profile 1"},
      {kMsi, "AMD Ryzen 5 5600X", "DDR4", "A-XMP", "Profile 1"},
      {kMsi, "AMD Ryzen 5 7600", nullptr, "AMD EXPO", "Profile 1"},
      {kAsus, "AMD Ryzen 5 5600X", "DDR4", "Ai Overclock Tuner", "D.O.C.P."},
      {kAsus, "Intel", "DDR4", "Ai Overclock Tuner", "XMP I"},
  };
  for (const auto& [board, cpu, ddr, last, value] : cases) {
    const Json g = bios_guide("xmp", board, cpu, ddr, nullptr, nullptr);
    const Json& step = g["steps"][2];
    EXPECT_EQ(step["path"].back(), last) << cpu;
    EXPECT_EQ(step["value"], value) << cpu;
    EXPECT_EQ(g["ddr"], ddr);
  }
}

TEST(BiosGuide, SecureBootWarningFollowsTheWayWindowsStarts) {
  // Either sign of a legacy start is enough: BIOS firmware with a GPT disk, or an MBR disk (in
  // lower case here) under UEFI. Two unknowns count as not legacy. There is one warning in each
  // case; only its text changes.
  const std::vector<std::tuple<Json, Json, bool>> cases{
      {"BIOS", "GPT", true}, {"UEFI", "mbr", true}, {"UEFI", "GPT", false}, {nullptr, nullptr, false}};
  for (const auto& [fw, disk, legacy] : cases) {
    const Json g = bios_guide("secureboot", Json{{"Manufacturer", "ASRock"}, {"Product", "B550 Steel Legend"}}, "",
                              nullptr, fw, disk);
    ASSERT_EQ(g["warnings"].size(), 1u);
    EXPECT_EQ(g["warnings"][0].get<std::string>().starts_with("Tu Windows arranca en modo heredado"), legacy)
        << fw.dump() << disk.dump();
  }
}

TEST(BiosGuide, NotFoundForOtherTopicsAndMakers) {
  // MSI is a supported maker, so the upper-case topic alone causes the miss: topics match by case,
  // and the title falls back to the topic as given.
  const Json upper = bios_guide("TPM", kMsi, "", nullptr, nullptr, nullptr);
  EXPECT_EQ(upper["found"], false);
  EXPECT_EQ(upper["title"], "TPM");
  const Json dell = bios_guide("tpm", Json{{"Manufacturer", "Dell Inc."}, {"Product", "0XYZ"}}, "", nullptr, nullptr, nullptr);
  EXPECT_EQ(dell["found"], false);
  EXPECT_EQ(dell["msg"], "Información no encontrada con el fabricante");
  EXPECT_NE(dell["detail"].get<std::string>().find("para Dell Inc. 0XYZ."), std::string::npos);
  // No site filter exists for an unsupported maker, so the query ends in the plus sign that would
  // have come before it.
  EXPECT_EQ(dell["manual_url"], "https://www.bing.com/search?q=0XYZ+manual+BIOS+");
  // Callers must look at found first, because steps is absent here and not merely empty.
  EXPECT_FALSE(dell.contains("steps"));

  // An unsupported maker keeps its own name minus the ", Ltd." tail, a supported one gets its
  // short brand, and empty input gives an empty string with no stray space.
  EXPECT_EQ(board_display_name("Foo Co., Ltd.", "X570"), "Foo Co. X570");
  EXPECT_EQ(board_display_name("Gigabyte Technology Co., Ltd.", "B650 AORUS ELITE"), "GIGABYTE B650 AORUS ELITE");
  EXPECT_EQ(board_display_name("", nullptr), "");
}

TEST(BiosGuide, RouteReadsTheLastReview) {
  auto state = make_backend_state(Json::object(), std::make_shared<EngineShared>());
  AppContext app = make_app_context();
  app.backend = state;
  // The backend is set before this call, and the routes are handed to the HTTP context after it,
  // so that the context includes the guide.
  attach_biosguide(app);
  auto ctx = std::make_shared<HttpContext>();
  ctx->routes = app.routes;
  ctx->token = testing::kToken;
  ctx->engine_shared = std::make_shared<EngineShared>();
  ctx->port = 8765;

  // With no review stored yet the route still answers: a generic board name, Intel as the platform
  // for an unknown processor, and found false because no maker is known.
  const Json none = testing::body_json(handle_request(testing::make_request("GET", "/api/guide?topic=tpm"), *ctx));
  EXPECT_EQ(none["board"], "tu placa base");
  EXPECT_EQ(none["platform"], "Intel");
  EXPECT_EQ(none["ddr"], nullptr);
  EXPECT_EQ(none["found"], false);
  EXPECT_EQ(none["can_reboot_fw"], false);

  state->review = Json{{"info", Json{{"board", kMsi}, {"cpu", "AMD Ryzen 5 5600X"}, {"ddr", "DDR4"}, {"firmware", "UEFI"}}}};
  // %62 is the letter b, so the topic must be decoded before it is looked up. The review now says
  // UEFI, and can_reboot_fw turns true.
  const Json g = testing::body_json(handle_request(testing::make_request("GET", "/api/guide?topic=secure%62oot"), *ctx));
  EXPECT_EQ(g["topic"], "secureboot");
  EXPECT_EQ(g["found"], true);
  EXPECT_EQ(g["brand"], "MSI");
  EXPECT_EQ(g["can_reboot_fw"], true);
  // The route's extra member must not push topic out of first place.
  EXPECT_EQ(g.items().begin().key(), "topic");
}

}  // namespace
}  // namespace tervalune
