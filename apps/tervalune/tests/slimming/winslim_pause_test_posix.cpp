// POST /api/slim/pause when what the administrators' place keeps of the installation cannot be
// read (each way a review found): the choice cannot be sealed, so it is not saved, and the route
// answers so, in both languages, instead of "ok". Neither the file nor the state in memory claims
// the change, at a restart either.
#include <gtest/gtest.h>

#include "api/appcontext.h"
#include "base/app.h"
#include "http_support.h"
#include "norvane-core/files/datadir.h"
#include "records_support.h"
#include "seam_reset.h"
#include "slimming/slimstore.h"
#include "slimming/winslim.h"
#include "test_support.h"
#include "unreadable_facts.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

TEST(WinSlimPauseUnsaved, AChoiceThatCouldNotBeSavedIsAnsweredAsNotMade) {
  norvane::testing::ScratchDir scratch;
  norvane::set_app_dir_for_tests(scratch.path());
  const fs::path file = norvane::data_dir() / "windows_ligero.json";
  testing::SystemFactsPlace place;
  AppContext app = make_app_context();
  attach_winslim_pause(app);
  auto ctx = testing::make_context();
  ctx->routes = app.routes;
  for (const testing::FactsFault& fault : testing::facts_faults()) {
    SCOPED_TRACE(fault.name);
    place.clear();
    fs::remove_all(norvane::data_dir());
    fs::create_directories(norvane::data_dir());
    // An earlier run saved the choice: close apps while playing.
    Json doc = slim_state_default();
    doc["close_on"] = true;
    testing::write_sealed_record(file, norvane::dump_indented(doc, 2));
    const auto before = norvane::read_file_bytes(file);
    ASSERT_TRUE(fs::exists(fs::path(file.string() + ".sello"))) << "the earlier run's save was sealed";
    records_reset_for_tests();
    slim_store_reset_for_tests();
    fault.make(place.folder());

    const Json es = testing::body_json(handle_request(testing::post("/api/slim/pause", R"({"close_on":false})"), *ctx));
    EXPECT_EQ(es.value("ok", Json(true)), false) << es.dump();
    EXPECT_FALSE(es.contains("close_on")) << "nothing follows at play from a choice not made";
    EXPECT_TRUE(norvane::json_str(es, "msg").starts_with("No se guardó el cambio: no se puede sellar el registro: "))
        << es.dump();
    const Json en = testing::body_json(
        handle_request(testing::post("/api/slim/pause", R"({"close_on":false})", {{"X-Lang", "en"}}), *ctx));
    EXPECT_EQ(en.value("ok", Json(true)), false);
    EXPECT_TRUE(norvane::json_str(en, "msg").starts_with("The change was not saved: the record cannot be sealed: "))
        << en.dump();
    EXPECT_TRUE(slim_close_on_pref(slim_state_copy())) << "the state in memory does not claim it either";
    EXPECT_EQ(norvane::read_file_bytes(file), before);
    slim_store_reset_for_tests();  // a restart
    EXPECT_TRUE(slim_close_on_pref(slim_state_copy()));
    EXPECT_EQ(norvane::read_file_bytes(file), before);
  }
  slim_store_reset_for_tests();
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
