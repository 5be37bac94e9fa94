/*
 * Checks the hardware advice built from the review's check rows, the memory size and the last
 * connection test. Most cases call advisor_summary_from with hand-made rows and compare the item
 * ids, since their order is the ranking. The last test goes through advisor_summary, which
 * collects the same inputs itself: the checks from the review in memory or else the saved file,
 * and the memory size from the engine's inventory.
 */
#include "hardware/asesor.h"

#include <gtest/gtest.h>

#include "base/backend.h"
#include "base/engine.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScratchDir;
using norvane::testing::write_file;

// A null value stands for a check that reported a status but no reading.
Json row(const char* id, const char* status, Json value = nullptr) {
  return Json{{"id", id}, {"status", status}, {"value", std::move(value)}};
}

std::vector<std::string> ids_of(const Json& summary) {
  std::vector<std::string> ids;
  for (const Json& item : summary["items"]) ids.push_back(item["id"].get<std::string>());
  return ids;
}

// The result points into the summary, so the summary must outlive its use. A temporary one lasts
// only to the end of the full expression, which is enough for the one-line checks below.
const Json* item(const Json& summary, const std::string& id) {
  for (const Json& i : summary["items"])
    if (i["id"] == id) return &i;
  return nullptr;
}

Json net_test(double bloat) { return Json{{"running", false}, {"result", Json{{"bloat_ms", bloat}}}}; }

TEST(Advisor, RankedByImpactThenCost) {
  const Json checks = Json::array({row("bios_ver", "red"), row("ram_speed", "yellow", "4800 MT/s"), row("rebar", "yellow"),
                                   row("ram_channels", "red"), row("game_disk", "red", "HDD"), row("net_type", "yellow", "Wi-Fi")});
  // 45.6 ms of added delay is rounded to the "46 ms" checked below.
  const Json s = advisor_summary_from(checks, 16, net_test(45.6));
  // "xmp" leads with impact 3 and no cost, and "rebar" closes with impact 1. The rows went in with
  // "bios_ver" first, so input order does not decide.
  EXPECT_EQ(ids_of(s), (std::vector<std::string>{"xmp", "ram_dual", "cable", "bios_ver", "qos", "ram_32", "ssd", "rebar"}));
  EXPECT_EQ(s["analyzed"], true);
  const Json& xmp = *item(s, "xmp");
  EXPECT_EQ(xmp, (Json{{"id", "xmp"},
                       {"title", "Enciende el perfil XMP/EXPO en la BIOS"},
                       {"why", "Tu RAM corre a 4800 MT/s: a su velocidad de fábrica el procesador recibe los datos más rápido y sube el 1% low."},
                       {"impact", 3},
                       {"cost", "free"},
                       {"kind", "bios"}}));
  EXPECT_NE(item(s, "qos")->at("why").get<std::string>().find("el ping sube 46 ms"), std::string::npos);
  EXPECT_NE(item(s, "ram_32")->at("why").get<std::string>().find("Tienes 16 GB y KQ usa 10–13 GB"), std::string::npos);
  EXPECT_EQ(item(s, "rebar")->at("impact"), 1);
}

TEST(Advisor, RuleConditions) {
  struct Case {
    const char* name;
    Json checks;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"microcode replaces the plain BIOS item", Json::array({row("ucode", "red", "0x129"), row("bios_ver", "red")}), {"bios_ucode"}},
      {"a yellow BIOS is not enough", Json::array({row("ucode", "green"), row("bios_ver", "yellow")}), {}},
      {"no microcode row", Json::array({row("bios_ver", "red")}), {"bios_ver"}},
      {"one channel only when red", Json::array({row("ram_channels", "yellow")}), {}},
      {"silenced and informative rows", Json::array({row("smt", "ignored"), row("pcie", "manual"), row("x3d_driver", "gray"),
                                                     row("net_type", "green"), row("game_disk", "info")}), {}},
      {"the first row of an id counts", Json::array({row("smt", "green"), row("smt", "red")}), {}},
      {"equal impact and cost keep the table's order",
       Json::array({row("x3d_driver", "red"), row("smt", "red"), row("ram_speed", "red"), row("ucode", "yellow")}),
       {"bios_ucode", "xmp", "smt", "x3d"}},
      {"rows that are not objects are skipped", Json::array({7, "smt", row("pcie", "red", "PCIe 4.0 x8")}), {"pcie"}},
  };
  // Memory size and connection test are null, so each item listed here can come only from the
  // rows.
  for (const Case& c : cases) EXPECT_EQ(ids_of(advisor_summary_from(c.checks, nullptr, nullptr)), c.ids) << c.name;
  EXPECT_EQ(item(advisor_summary_from(Json::array({row("ucode", "red", "0x129")}), nullptr, nullptr), "bios_ucode")->at("why"),
            "Tu procesador usa el microcódigo 0x129. Las correcciones de Intel para la inestabilidad de los Core 13.ª/14.ª gen "
            "llegan con la BIOS más nueva: además de cierres y tirones, protege el procesador.");
  // A reading may be a number: it is printed with its decimal, as "16.0".
  EXPECT_NE(item(advisor_summary_from(Json::array({row("game_disk", "red", 16.0)}), nullptr, nullptr), "ssd")
                ->at("why").get<std::string>().find("está en 16.0:"),
            std::string::npos);
}

TEST(Advisor, MemorySizeAndConnectionTest) {
  struct Case {
    Json gb;
    std::optional<int> impact;
  };
  // Up to 9 GB the impact is 3, and 16 to 30.9 GB give 2. From 31 GB on there is nothing to
  // suggest, and neither 0.5 nor a size given as text counts as a reading.
  for (const Case& c : {Case{8, 3}, Case{9, 3}, Case{16, 2}, Case{30.9, 2}, Case{31, {}}, Case{32, {}}, Case{0.5, {}}, Case{"16", {}}}) {
    const Json s = advisor_summary_from(Json::array(), c.gb, nullptr);
    const Json* i = item(s, "ram_32");
    EXPECT_EQ(i != nullptr, c.impact.has_value()) << c.gb;
    // The check above does not stop the test on a mismatch, so both sides are tested before they
    // are dereferenced.
    if (i && c.impact) { EXPECT_EQ(i->at("impact"), *c.impact) << c.gb; }
    EXPECT_EQ(s["analyzed"], false);
  }
  EXPECT_NE(item(advisor_summary_from(Json::array(), nullptr, net_test(30)), "qos")->at("why").get<std::string>().find("sube 30 ms"),
            std::string::npos);
  // No item appears just under the 30 ms limit, without a result, for a figure given as text, or
  // without any test.
  for (const Json& test : {net_test(29.9), Json{{"running", true}}, Json{{"result", Json{{"bloat_ms", "45"}}}}, Json(nullptr)})
    EXPECT_EQ(item(advisor_summary_from(Json::array(), nullptr, test), "qos"), nullptr) << test.dump();
}

TEST(Advisor, CheckListFromTheReviewInMemoryElseTheSavedOne) {
  ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  (void)publish_backend(make_backend_state(Json::object(), std::make_shared<EngineShared>()));
  BackendHandle b = *backend_state();
  write_file(norvane::data_dir() / "analisis_guardado.json", Json{{"checks", Json::array({row("smt", "red")})}}.dump());
  {
    const std::lock_guard l(b->review_lock);
    // With no review in memory the summary has to take its checks from the saved file.
    b->review.reset();
  }
  {
    const std::lock_guard l(b->engine_shared->inventory_lock);
    b->engine_shared->inventory = Json{{"ram", Json{{"gb", 8}}}};
  }
  Json s = advisor_summary();
  EXPECT_EQ(s["analyzed"], true);
  // "smt" comes from the saved file and "ram_32" from the 8 GB in the inventory.
  EXPECT_EQ(ids_of(s), (std::vector<std::string>{"smt", "ram_32"}));
  {
    // A review in memory with an empty list wins over the file.
    const std::lock_guard l(b->review_lock);
    b->review = Json{{"checks", Json::array()}};
  }
  s = advisor_summary();
  EXPECT_EQ(s["analyzed"], false);
  // "smt" is gone because the file is not consulted. "ram_32" stays, as it depends on the
  // inventory and not on the checks, even though nothing counts as analyzed.
  EXPECT_EQ(ids_of(s), (std::vector<std::string>{"ram_32"}));
  {
    const std::lock_guard l(b->review_lock);
    // The published backend outlives this block, so the review and then the inventory are emptied
    // again.
    b->review.reset();
  }
  {
    const std::lock_guard l(b->engine_shared->inventory_lock);
    b->engine_shared->inventory = Json::object();
  }
}

}  // namespace
}  // namespace tervalune
