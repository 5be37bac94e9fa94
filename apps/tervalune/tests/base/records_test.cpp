// Sealed records: what the program's writer sealed reads as its own; a file written by anyone
// else, or changed, or copied from another record, or an older copy put back, reads as foreign;
// what was there the first time the installation sealed reads as earlier, once; the key itself is
// private, never read through a link, and only the one the administrators' place knows counts.
#include "base/records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "admin_facts_fake.h"
#include "child_process.h"
#include "folder_gate_support.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/secretfile.h"
#include "norvane-core/process/command.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-update/sha.h"
#include "records_support.h"
#include "test_support.h"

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

// Files there the first time the installation seals (an earlier version's) are taken in as they
// stand; one planted after that is not.
TEST_F(Records, RecordsFoundAtTheFirstSealingAreEarlier) {
  plant("cerrar_al_jugar.json", R"({"services":["Spooler"]})");
  plant("historial_cambios.json", R"({"events":[]})");
  plant("not_a_record.json", "{}");
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Earlier);
  const auto history = taken_in_document(record("historial_cambios.json"), R"({"events":[]})");
  ASSERT_TRUE(history);
  EXPECT_FALSE(history->by_entry_seals) << "an earlier version that sealed nothing: every entry counts";
  EXPECT_FALSE(fs::exists(record("not_a_record.json.sello")));
  plant("apps_frenadas.json", "[]");
  EXPECT_EQ(read_record(record("apps_frenadas.json")).trust, RecordTrust::Foreign);
  EXPECT_FALSE(taken_in_document(record("historial_cambios.json"), R"({"events":[1]})"));
  // Written back as earlier, it stays a record its kind's checks judge; written as the program's
  // own, it becomes one.
  ASSERT_TRUE(save_record_text(record("cerrar_al_jugar.json"), R"({"services":[]})", RecordTrust::Earlier));
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Earlier);
  ASSERT_TRUE(save_record_text(record("cerrar_al_jugar.json"), R"({"services":["x"]})"));
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Own);
}

// Once the installation has sealed, whatever becomes of the key in the data folder never makes
// what lies there an earlier version's: each row leaves it missing or not the installation's, and
// every record already there (the program's own and one planted beside it) vouches for nothing,
// is named in the log, and is set aside at its next write. A new key is made and noted, so what
// the program writes from then on is its own again. Earlier records are taken in once only.
TEST_F(Records, AKeyGoneOrReplacedVouchesForNothingAlreadyThere) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& key);
  };
  const Case cases[] = {
      {"the key deleted", [](const fs::path& key) { fs::remove(key); }},
      {"another key in its place",
       [](const fs::path& key) {
         fs::remove(key);
         ASSERT_TRUE(norvane::create_secret_file(key, std::string(64, '7')));
       }},
      {"a key that does not read",
       [](const fs::path& key) {
         fs::remove(key);
         ASSERT_TRUE(norvane::create_secret_file(key, "not a key"));
       }},
  };
  plant("cerrar_al_jugar.json", R"({"services":["Spooler"]})");  // an earlier version's, taken in now
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Earlier);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_record_json(record("apps_frenadas.json"), Json::array({Json{{"pid", 4}}})));
    plant("windows_ligero.json", Json{{"paused_now", {"Spooler", "DiagTrack"}}, {"case", c.name}}.dump());
    fs::remove(data() / "tervalune.log");
    c.change(data() / "sellos.clave");
    records_reset_for_tests();  // the next start
    for (const char* name : {"apps_frenadas.json", "windows_ligero.json", "cerrar_al_jugar.json"})
      EXPECT_EQ(read_record(record(name)).trust, RecordTrust::Foreign) << name;
    EXPECT_NE(log().find("windows_ligero.json: no aplicado: cambiado fuera de Tervalune"), std::string::npos) << log();
    EXPECT_EQ(log().find("sellados como estaban"), std::string::npos) << log();
    ASSERT_TRUE(save_record_json(record("apps_frenadas.json"), Json::array()));
    EXPECT_EQ(read_record(record("apps_frenadas.json")).trust, RecordTrust::Own);
    EXPECT_TRUE(fs::exists(record("apps_frenadas.json.ajeno")));
    records_reset_for_tests();  // and the start after it keeps the new key
    EXPECT_EQ(read_record(record("apps_frenadas.json")).trust, RecordTrust::Own);
    (void)remove_record(record("windows_ligero.json"));
  }
}

// A record and its seal copied while they lay in the data folder and put back after a newer write
// of that record, or after the record was consumed, vouch for nothing.
TEST_F(Records, AnOlderCopyPutBackVouchesForNothing) {
  const fs::path file = record("cerrar_al_jugar.json");
  ASSERT_TRUE(save_record_json(file, Json{{"services", {"Spooler"}}}));
  const tervalune::testing::RecordCopy first(file);
  ASSERT_TRUE(save_record_json(file, Json{{"services", Json::array()}}));
  first.put_back();
  EXPECT_EQ(read_record(file).trust, RecordTrust::Foreign);
  records_reset_for_tests();  // nor at the next start
  EXPECT_EQ(read_record(file).trust, RecordTrust::Foreign);

  ASSERT_TRUE(save_record_json(file, Json{{"services", {"WinRM"}}}));
  const tervalune::testing::RecordCopy before_consumed(file);
  EXPECT_EQ(read_record(file).trust, RecordTrust::Own);
  ASSERT_TRUE(remove_record(file));
  before_consumed.put_back();
  EXPECT_EQ(read_record(file).trust, RecordTrust::Foreign);
  // Copies of the same generation are the record itself.
  ASSERT_TRUE(save_record_json(file, Json{{"services", {"A"}}}));
  const tervalune::testing::RecordCopy now(file);
  now.put_back();
  EXPECT_EQ(read_record(file).trust, RecordTrust::Own);
  // Saving the same text again writes nothing and notes nothing.
  const int writes = norvane::testing::test_admin_facts().writes;
  ASSERT_TRUE(save_record_json(file, Json{{"services", {"A"}}}));
  EXPECT_EQ(norvane::testing::test_admin_facts().writes, writes);
  EXPECT_EQ(norvane::read_file_bytes(fs::path(file.string() + ".sello")), now.seal);
  ASSERT_TRUE(save_record_json(file, Json{{"services", {"A"}}}, RecordTrust::Earlier));
  EXPECT_EQ(read_record(file).trust, RecordTrust::Earlier) << "sealed another way, it is written";
}

// The first sealing of an installation whose folder holds an earlier version's key and seals (the
// format before generations): what those seals vouch for is taken in; a record or an entry they
// do not vouch for was refused by that version, and stays refused.
TEST_F(Records, AnEarlierVersionsSealsDecideWhatIsTakenIn) {
  const std::string key(32, 'k');
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "6b";  // 'k' 32 times
  ASSERT_TRUE(norvane::create_secret_file(data() / "sellos.clave", hex));
  const auto old_mac = [&](char cls, const std::string& name, const std::string& bytes) {
    const auto d = norvane::hmac_sha256(key, std::string("tervalune-sello/1\n") + cls + "\n" + name + "\n" + bytes);
    return norvane::sha256_hex(d);
  };
  const std::string sealed = R"({"services":["Spooler"]})", unsealed = R"({"pid":4})";
  plant("cerrar_al_jugar.json", sealed);
  plant("cerrar_al_jugar.json.sello", Json{{"own", Json::array({old_mac('o', "cerrar_al_jugar.json", sealed)})}, {"earlier", Json::array()}}.dump());
  plant("apps_frenadas.json", unsealed);
  Json own_event{{"id", 1}, {"items", Json::array()}};
  own_event[kEntrySealKey] = "o:" + old_mac('o', "historial_cambios.json", "entrada\n" + norvane::dump_compact(own_event));
  Json planted_event{{"id", 2}, {"items", Json::array()}};
  planted_event[kEntrySealKey] = own_event[kEntrySealKey];
  const std::string history = Json{{"events", {own_event, planted_event}}}.dump();
  plant("historial_cambios.json", history);

  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Earlier);
  EXPECT_EQ(read_record(record("apps_frenadas.json")).trust, RecordTrust::Foreign);
  const auto taken = taken_in_document(record("historial_cambios.json"), history);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->by_entry_seals);
  EXPECT_TRUE(earlier_entry_vouched(record("historial_cambios.json"), own_event));
  EXPECT_FALSE(earlier_entry_vouched(record("historial_cambios.json"), planted_event));
  EXPECT_EQ(norvane::read_file_bytes(data() / "sellos.clave"), hex) << "the earlier version's key goes on";
  EXPECT_NE(log().find("Sellos de los registros: 2 registros de antes sellados como estaban"), std::string::npos) << log();
  // An old-format seal put back later vouches for nothing.
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", Json::array()}}));
  plant("cerrar_al_jugar.json", sealed);
  plant("cerrar_al_jugar.json.sello", Json{{"own", Json::array({old_mac('o', "cerrar_al_jugar.json", sealed)})}, {"earlier", Json::array()}}.dump());
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Foreign);
}

// The first sealing of an installation whose data folder another account could change (the zip
// unpacked where others may write, judged as the start found it, before it narrowed anything):
// whatever was there, an earlier version's key and the seals it made too, could have been planted,
// so none of it is taken in. It stays as it was, the log names it, and a later start takes nothing
// in either, though the folder is protected by then. From a protected folder it is taken in.
TEST_F(Records, AnEarlierVersionsRecordsAreTakenInOnlyFromAFolderNoOtherAccountCouldChange) {
  struct Apart final : norvane::ProcessSystem {
    bool separates_accounts() override { return true; }
  } apart;
  norvane::set_process_system_for_tests(&apart);
  testing::FakeFolders folders;
  norvane::set_folder_facts_reader_for_tests(&folders);
  const std::string key(32, 'k');
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "6b";
  const std::string paused = R"({"paused_now":["Spooler","DiagTrack"]})";
  const std::string settings = R"({"gsession":{"on":true,"cats":["browsers"]}})";
  const auto plant_earlier = [&] {
    ASSERT_TRUE(norvane::create_secret_file(data() / "sellos.clave", hex));
    const auto d = norvane::hmac_sha256(key, std::string("tervalune-sello/1\no\nwindows_ligero.json\n") + paused);
    plant("windows_ligero.json", paused);
    plant("windows_ligero.json.sello", Json{{"own", Json::array({norvane::sha256_hex(d)})}, {"earlier", Json::array()}}.dump());
    plant("ajustes.json", settings);
  };
  struct Case {
    const char* name;
    bool open;
    RecordTrust want;
  };
  for (const Case& c : {Case{"a protected folder", false, RecordTrust::Earlier}, Case{"an open folder", true, RecordTrust::Foreign}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    fs::create_directories(data());
    forget_installation(data());
    records_reset_for_tests();
    plant_earlier();
    folders.open = c.open ? std::set<fs::path>{data().lexically_normal()} : std::set<fs::path>{};
    judge_take_in_folder(data());  // the start, before it narrows anything
    folders.open.clear();          // the narrowing
    EXPECT_EQ(read_record(record("windows_ligero.json")).trust, c.want);
    EXPECT_EQ(read_record(record("ajustes.json")).trust, RecordTrust::Foreign) << "that version's key never sealed it";
    EXPECT_EQ(norvane::read_file_bytes(data() / "sellos.clave") == hex, !c.open) << "a key found in an open folder is no key";
    EXPECT_EQ(records_left_behind(data()),
              c.open ? (std::vector<std::string>{"windows_ligero.json", "ajustes.json"}) : std::vector<std::string>{});
  }
  EXPECT_EQ(norvane::read_file_bytes(record("windows_ligero.json")), paused) << "left as it was";
  EXPECT_EQ(norvane::read_file_bytes(record("ajustes.json")), settings);
  EXPECT_NE(log().find("Sellos de los registros: la carpeta de datos no está protegida (otra cuenta de este equipo puede "
                       "cambiar " + norvane::path_to_utf8(data()) + "); no se aplica nada de lo que ya había en ella y se "
                       "deja como estaba: windows_ligero.json, ajustes.json"),
            std::string::npos)
      << log();

  // A later start of the same installation, its folder protected now: nothing is taken in again.
  records_reset_for_tests();
  EXPECT_EQ(read_record(record("windows_ligero.json")).trust, RecordTrust::Foreign);
  EXPECT_TRUE(records_left_behind(data()).empty());
  const auto all = norvane::testing::test_admin_facts().all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.begin()->second.at("anteriores"), "0");
  // The program's own writes go on: the planted file is set aside, never sealed.
  ASSERT_TRUE(save_record_text(record("windows_ligero.json"), R"({"paused_now":[]})"));
  EXPECT_EQ(read_record(record("windows_ligero.json")).trust, RecordTrust::Own);
  EXPECT_EQ(norvane::read_file_bytes(fs::path(record("windows_ligero.json").string() + ".ajeno")), paused);
  norvane::set_folder_facts_reader_for_tests(nullptr);
  norvane::set_process_system_for_tests(nullptr);
}

// A key and seals of this format, but nothing noted of the installation in this place (a run
// that kept its facts elsewhere: an unelevated one, on a disk that keeps no access lists): what
// they vouch for is taken in once, never as the program's own.
TEST_F(Records, SealsOfARunThatNotedNothingHereAreAtMostEarlier) {
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", {"Spooler"}}}));
  forget_installation(data());
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Earlier);
}

// Without the administrators' place nothing is vouched for and nothing is written; a generation
// that could not be noted is an error the caller sees, and the record written stays vouched for.
TEST_F(Records, WhatTheAdministratorsPlaceCannotKeepIsNeitherTrustedNorActedOn) {
  norvane::testing::MemoryAdminFacts& facts = norvane::testing::test_admin_facts();
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", {"Spooler"}}}));
  facts.fail_writes = true;
  const auto failed = save_record_json(record("cerrar_al_jugar.json"), Json{{"services", {"WinRM"}}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("no se pudo anotar la generación de cerrar_al_jugar.json"), std::string::npos) << failed.error();
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Own);
  EXPECT_FALSE(remove_record(record("cerrar_al_jugar.json")));
  EXPECT_TRUE(fs::exists(record("cerrar_al_jugar.json"))) << "not consumed when that could not be noted";
  facts.fail_writes = false;

  facts.fail_reads = true;
  records_reset_for_tests();
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Foreign);
  EXPECT_FALSE(save_record_json(record("apps_frenadas.json"), Json::array()));
  EXPECT_FALSE(fs::exists(record("apps_frenadas.json")));
  EXPECT_NE(log().find("Sellos de los registros: no se pudo leer lo que se guarda de esta instalación fuera de su carpeta"),
            std::string::npos)
      << log();
  facts.fail_reads = false;
}

// What the administrators' place keeps of an installation: the key's fingerprint (never the key),
// the take-in, and each record's latest generation, under a name made from the data folder.
TEST_F(Records, TheAdministratorsPlaceKeepsTheFingerprintAndTheGenerations) {
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", {"Spooler"}}}));
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", Json::array()}}));
  const auto all = norvane::testing::test_admin_facts().all();
  ASSERT_EQ(all.size(), 1u);
  const auto& [scope, facts] = *all.begin();
  EXPECT_EQ(scope.size(), 32u);
  EXPECT_EQ(facts, (norvane::Facts{{"anteriores", "1"}, {"gen:cerrar_al_jugar.json", "2"}, {"huella", facts.at("huella")}}));
  const std::string key = norvane::read_file_bytes(data() / "sellos.clave").value_or("");
  EXPECT_EQ(facts.at("huella").size(), 64u);
  EXPECT_EQ(key.find(facts.at("huella")), std::string::npos);
  const Json seal = *norvane::read_json_file(record("cerrar_al_jugar.json.sello"));
  EXPECT_EQ(seal["formato"], 2);
  ASSERT_EQ(seal["sellos"].size(), 2u) << "the new text and the one it replaced";
  EXPECT_EQ(seal["sellos"][0]["g"], 2);
  EXPECT_EQ(seal["sellos"][1]["g"], 1);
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
  // Only the seal of the new text counts: nothing vouched for the one set aside.
  const Json seal = *norvane::read_json_file(record("apps_frenadas.json.sello"));
  ASSERT_EQ(seal["sellos"].size(), 1u);
  EXPECT_EQ(seal["sellos"][0]["c"], "o");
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
  const std::uint64_t g = next_document_generation(history);
  Json event{{"id", 3}, {"title", "Corrección"}, {"items", Json::array({Json{{"k", "reg"}}})}};
  event[kEntrySealKey] = entry_seal(history, event, RecordTrust::Own, g);
  EXPECT_EQ(entry_trust(history, event, g), RecordTrust::Own);
  // The same entry read back from its file's text is the same entry.
  EXPECT_EQ(entry_trust(history, *norvane::parse_json_text(norvane::dump_indented(event, 2)), g), RecordTrust::Own);
  Json earlier = event;
  earlier[kEntrySealKey] = entry_seal(history, earlier, RecordTrust::Earlier, g);
  EXPECT_EQ(entry_trust(history, earlier, g), RecordTrust::Earlier);
  // Sealed for its document's generation: in another one it vouches for nothing, and once a newer
  // document was written neither does its own.
  EXPECT_EQ(entry_trust(history, event, g + 1), RecordTrust::Foreign);
  const std::uint64_t next = next_document_generation(history);
  ASSERT_TRUE(save_entry_document(history, "{}", next, 0));
  EXPECT_EQ(entry_trust(history, event, g), RecordTrust::Foreign);
  event[kEntrySealKey] = entry_seal(history, event, RecordTrust::Own, next);
  EXPECT_EQ(entry_trust(history, event, next), RecordTrust::Own);

  Json changed = event;
  changed["items"].push_back(Json{{"k", "slim"}, {"id", "svc:TermService"}, {"before", "on"}});
  Json relabelled = event;
  relabelled[kEntrySealKey] = "e" + event[kEntrySealKey].get<std::string>().substr(1);
  Json unsealed = event;
  unsealed.erase(kEntrySealKey);
  Json other_record = event;
  other_record[kEntrySealKey] = entry_seal(record("respaldo_cambios.json"), event, RecordTrust::Own, next);
  for (const Json& e : {changed, relabelled, unsealed, other_record, Json("text")})
    EXPECT_EQ(entry_trust(history, e, next), RecordTrust::Foreign) << e.dump();
}

// Two processes of one installation (a start and an install of the same copy, say) write records at
// the same moment. What a child of the tests does for it (TVN_TEST_WRITER names it, "a" or "b"):
// 40 writes of the record both write, each with a text of its own, and of one record of its own,
// through the system's place of the administrators' facts.
constexpr int kWritesEach = 40;

TEST(RecordsChild, DISABLED_WritesItsShare) {
  const std::string who = norvane::env_var("TVN_TEST_WRITER").value_or("");
  auto place = norvane::open_admin_facts({norvane::env_var("TVN_TEST_PRODUCT").value_or(""), "TVN_TEST_STATE_DIR"});
  norvane::set_admin_facts_for_tests(place.get());
  const fs::path data = norvane::path_from_utf8(norvane::env_var("TVN_TEST_DATA").value_or(""));
  const fs::path own = data / (who == "a" ? "cerrar_al_jugar.json" : "notificaciones_estado.json");
  for (int i = 0; i < kWritesEach; ++i) {
    ASSERT_TRUE(save_record_json(data / "apps_frenadas.json", Json{{"who", who}, {"n", i}}));
    ASSERT_TRUE(save_record_json(own, Json{{"n", i}}));
  }
  norvane::set_admin_facts_for_tests(&norvane::testing::test_admin_facts());
}

// Each acknowledged write of either stays vouched for: the record both wrote reads as the
// program's own and nothing is set aside as foreign, and every record's latest generation counts
// every write of it, so an older copy put back vouches for nothing.
TEST_F(Records, TheWritesOfTwoProcessesAtOnceKeepEveryAcknowledgedWrite) {
  using namespace std::chrono_literals;
  const std::string product = "TervaluneTests " + norvane::random_u64();
  const auto setting = [](const char* name, const std::string& value) { norvane::testing::set_env(name, value.c_str()); };
  setting("TVN_TEST_PRODUCT", product);
  setting("TVN_TEST_STATE_DIR", norvane::path_to_utf8(scratch_.path() / "estado"));
  setting("TVN_TEST_DATA", norvane::path_to_utf8(data()));
  std::vector<std::unique_ptr<norvane::testing::ChildProcess>> writers;
  for (const char* who : {"a", "b"}) {
    setting("TVN_TEST_WRITER", who);
    writers.push_back(std::make_unique<norvane::testing::ChildProcess>(
        *norvane::executable_path(),
        std::vector<std::string>{"--gtest_also_run_disabled_tests", "--gtest_filter=RecordsChild.DISABLED_WritesItsShare"}));
  }
  for (auto& w : writers) EXPECT_EQ(w->wait_exit(300s), 0);
  for (const char* name : {"TVN_TEST_PRODUCT", "TVN_TEST_DATA", "TVN_TEST_WRITER"}) norvane::testing::set_env(name, nullptr);

  auto place = norvane::open_admin_facts({product, "TVN_TEST_STATE_DIR"});
  norvane::set_admin_facts_for_tests(place.get());
  records_reset_for_tests();  // as a later run
  const Record shared = read_record(record("apps_frenadas.json"));
  EXPECT_EQ(shared.trust, RecordTrust::Own) << norvane::read_file_bytes(record("apps_frenadas.json")).value_or("");
  EXPECT_FALSE(fs::exists(record("apps_frenadas.json.ajeno")));
  EXPECT_EQ(latest_generation(record("apps_frenadas.json")), 2u * kWritesEach);
  for (const char* own : {"cerrar_al_jugar.json", "notificaciones_estado.json"}) {
    EXPECT_EQ(read_record(record(own)).doc, (Json{{"n", kWritesEach - 1}})) << own;
    EXPECT_EQ(latest_generation(record(own)), static_cast<std::uint64_t>(kWritesEach)) << own;
  }
  forget_installation(data());  // nothing of this test stays in the system's place
  norvane::set_admin_facts_for_tests(&norvane::testing::test_admin_facts());
  records_reset_for_tests();
  norvane::testing::set_env("TVN_TEST_STATE_DIR", nullptr);
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
