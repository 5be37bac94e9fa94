// Sealed records: what the program's writer sealed reads as its own; a file written by anyone
// else, or changed, or copied from another record, reads as foreign; what was there before the
// installation's key reads as earlier; the key itself is private and never read through a link.
#include "base/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "norvane-core/datadir.h"
#include "norvane-core/secretfile.h"
#include "test_support.h"
#include "norvane-core/text.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

class Records : public ::testing::Test {
 public:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    fs::create_directories(data());
    records_reset_for_tests();
  }
  void TearDown() override { records_reset_for_tests(); }
  fs::path data() const { return norvane::data_dir(); }
  fs::path record(const char* name) const { return data() / name; }
  // Another program of the user writes the file, as it could while the data folder is open.
  void plant(const char* name, const std::string& text) { norvane::testing::write_file(record(name), text); }
  std::string log() const { return norvane::read_file_bytes(data() / "tervalune.log").value_or(""); }
  // The key exists once anything was sealed or read.
  void make_key() { ASSERT_TRUE(save_record_json(record("bf6_ruta.json"), Json{{"exe", "x"}})); }

  norvane::testing::ScratchDir scratch_;
};

TEST_F(Records, WhatTheWriterSealsReadsAsItsOwn) {
  const Json doc{{"services", {"Spooler"}}, {"reopen", Json::array()}};
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), doc));
  const Record r = read_record(record("cerrar_al_jugar.json"));
  EXPECT_EQ(r.trust, RecordTrust::Own);
  EXPECT_EQ(r.doc, doc);
  EXPECT_EQ(norvane::read_file_bytes(record("cerrar_al_jugar.json")), norvane::dump_compact(doc));
  EXPECT_EQ(read_record(record("stream_afinidad.json")).trust, RecordTrust::Missing);
}

// Each row leaves a record that no seal of this installation vouches for.
TEST_F(Records, WhatAnyoneElseWritesReadsAsForeign) {
  struct Case {
    const char* name;
    void (*make)(Records&);
  };
  const Case cases[] = {
      {"a planted file", [](Records& t) { t.plant("cerrar_al_jugar.json", R"({"services":["RemoteRegistry"]})"); }},
      {"a sealed file changed afterwards",
       [](Records& t) {
         ASSERT_TRUE(save_record_json(t.record("cerrar_al_jugar.json"), Json{{"services", {"Spooler"}}}));
         t.plant("cerrar_al_jugar.json", R"({"services":["RemoteRegistry"]})");
       }},
      {"a sealed record copied under another record's name",
       [](Records& t) {
         ASSERT_TRUE(save_record_json(t.record("apps_frenadas.json"), Json{{"services", {"WinRM"}}}));
         fs::copy_file(t.record("apps_frenadas.json"), t.record("cerrar_al_jugar.json"));
         fs::copy_file(t.record("apps_frenadas.json.sello"), t.record("cerrar_al_jugar.json.sello"));
       }},
      {"a seal of the planter's own making",
       [](Records& t) {
         t.plant("cerrar_al_jugar.json", R"({"services":["RemoteRegistry"]})");
         t.plant("cerrar_al_jugar.json.sello", R"({"own":[")" + std::string(64, 'a') + R"("],"earlier":[]})");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_record(record("cerrar_al_jugar.json"));
    make_key();
    c.make(*this);
    const Record r = read_record(record("cerrar_al_jugar.json"));
    EXPECT_EQ(r.trust, RecordTrust::Foreign);
    EXPECT_FALSE(r.trusted_doc());
    EXPECT_TRUE(r.doc);  // kept for its owner to name what it refuses
  }
  // Told once per content, however often it is read.
  (void)read_record(record("cerrar_al_jugar.json"));
  const std::string text = log();
  const std::string line = "cerrar_al_jugar.json: no aplicado: cambiado fuera de Tervalune";
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(Records, AForeignRecordIsToldInTheLogOnce) {
  make_key();
  plant("cerrar_al_jugar.json", R"({"services":["RemoteRegistry"]})");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Foreign);
  const std::string text = log();
  const std::string line = "cerrar_al_jugar.json: no aplicado: cambiado fuera de Tervalune";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

// Files there before the key (an earlier version's) are sealed as they stand when it is made;
// one planted after that is not.
TEST_F(Records, RecordsFoundWhenTheKeyIsMadeAreEarlier) {
  plant("cerrar_al_jugar.json", R"({"services":["Spooler"]})");
  plant("historial_cambios.json", R"({"events":[]})");
  plant("not_a_record.json", "{}");
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Earlier);
  EXPECT_TRUE(sealed_as_earlier(record("historial_cambios.json"), R"({"events":[]})"));
  EXPECT_FALSE(fs::exists(record("not_a_record.json.sello")));
  plant("apps_frenadas.json", "[]");
  EXPECT_EQ(read_record(record("apps_frenadas.json")).trust, RecordTrust::Foreign);
  EXPECT_FALSE(sealed_as_earlier(record("historial_cambios.json"), R"({"events":[1]})"));
  // Written back as earlier, it stays a record its kind's checks judge; written as the program's
  // own, it becomes one.
  ASSERT_TRUE(save_record_text(record("cerrar_al_jugar.json"), R"({"services":[]})", RecordTrust::Earlier));
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Earlier);
  ASSERT_TRUE(save_record_text(record("cerrar_al_jugar.json"), R"({"services":["x"]})"));
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Own);
}

// The writer never seals what it did not write: a foreign file in the record's place is set aside
// for the player to see, and the new record replaces it.
TEST_F(Records, AForeignFileIsSetAsideBeforeTheWriteReplacesIt) {
  make_key();
  plant("apps_frenadas.json", R"([{"pid":4}])");
  ASSERT_TRUE(save_record_json(record("apps_frenadas.json"), Json::array()));
  EXPECT_EQ(read_record(record("apps_frenadas.json")).trust, RecordTrust::Own);
  EXPECT_EQ(norvane::read_file_bytes(record("apps_frenadas.json.ajeno")), R"([{"pid":4}])");
  EXPECT_NE(log().find("apps_frenadas.json: cambiado fuera de Tervalune; se guardó aparte como apps_frenadas.json.ajeno"),
            std::string::npos)
      << log();
  // Only a seal of the old text's own counts: its earlier seal went with the write.
  const Json seal = *norvane::read_json_file(record("apps_frenadas.json.sello"));
  EXPECT_EQ(seal["own"].size(), 1u);
  EXPECT_TRUE(seal["earlier"].empty());
}

TEST_F(Records, OnlyTheListedRecordsAreWrittenSealed) {
  const auto r = save_record_json(record("sesiones.json"), Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no es un registro del programa: sesiones.json");
  EXPECT_FALSE(fs::exists(record("sesiones.json")));
  EXPECT_TRUE(is_record_file("Historial_Cambios.JSON"));
}

TEST_F(Records, RemovingARecordTakesItsSeal) {
  ASSERT_TRUE(save_record_json(record("stream_afinidad.json"), Json::array()));
  remove_record(record("stream_afinidad.json"));
  EXPECT_FALSE(fs::exists(record("stream_afinidad.json")));
  EXPECT_FALSE(fs::exists(record("stream_afinidad.json.sello")));
  EXPECT_EQ(read_record(record("stream_afinidad.json")).trust, RecordTrust::Missing);
}

TEST_F(Records, EntriesAreSealedOneByOne) {
  const fs::path history = record("historial_cambios.json");
  Json event{{"id", 3}, {"title", "Corrección"}, {"items", Json::array({Json{{"k", "reg"}}})}};
  event[kEntrySealKey] = entry_seal(history, event, RecordTrust::Own);
  EXPECT_EQ(entry_trust(history, event), RecordTrust::Own);
  // The same entry read back from its file's text is the same entry.
  EXPECT_EQ(entry_trust(history, *norvane::parse_json_text(norvane::dump_indented(event, 2))), RecordTrust::Own);
  Json earlier = event;
  earlier[kEntrySealKey] = entry_seal(history, earlier, RecordTrust::Earlier);
  EXPECT_EQ(entry_trust(history, earlier), RecordTrust::Earlier);

  Json changed = event;
  changed["items"].push_back(Json{{"k", "slim"}, {"id", "svc:TermService"}, {"before", "on"}});
  Json relabelled = event;
  relabelled[kEntrySealKey] = "e" + event[kEntrySealKey].get<std::string>().substr(1);
  Json unsealed = event;
  unsealed.erase(kEntrySealKey);
  Json other_record = event;
  other_record[kEntrySealKey] = entry_seal(record("respaldo_cambios.json"), event, RecordTrust::Own);
  for (const Json& e : {changed, relabelled, unsealed, other_record, Json("text")})
    EXPECT_EQ(entry_trust(history, e), RecordTrust::Foreign) << e.dump();
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
