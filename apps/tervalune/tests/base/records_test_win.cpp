// Sealed records on Windows, with the system's own place for what only administrators may change
// (under a product name of the test's own): what an unelevated run sealed, with a key the player's
// account may read and its fingerprint in the player's own hive, is never an elevated run's own.
#include "base/records.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>

#include "admin_facts_fake.h"
#include "norvane-core/files/adminfacts.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/secretfile.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/json.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

struct Elevation final : norvane::ProcessSystem {
  bool elevated = false;
  bool is_elevated() override { return elevated; }
};

class RecordsOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path());
    fs::create_directories(norvane::data_dir());
    norvane::set_process_system_for_tests(&elevation_);
    norvane::set_admin_facts_for_tests(place_.get());
    records_reset_for_tests();
  }
  void TearDown() override {
    records_reset_for_tests();
    norvane::set_admin_facts_for_tests(&norvane::testing::test_admin_facts());
    norvane::set_process_system_for_tests(nullptr);
    const std::wstring key = L"Software\\" + std::wstring(product_.begin(), product_.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  }
  // A run of the program, elevated or not.
  void run(bool elevated) {
    records_reset_for_tests();
    elevation_.elevated = elevated;
  }
  fs::path record() const { return norvane::data_dir() / "cerrar_al_jugar.json"; }

  norvane::testing::ScratchDir scratch_;
  std::string product_ = "TervaluneTests " + norvane::random_u64();
  std::unique_ptr<norvane::AdminFacts> place_ = norvane::open_admin_facts({product_, ""});
  Elevation elevation_;
};

TEST_F(RecordsOnWindows, AnUnelevatedRunsSealsAreNeverAnElevatedRunsOwn) {
  run(false);
  ASSERT_TRUE(save_record_json(record(), Json{{"services", {"Spooler"}}}));
  EXPECT_EQ(read_record(record()).trust, RecordTrust::Own) << "the unelevated run's own";

  run(true);  // the first elevated run: nothing is noted under the machine's hive
  EXPECT_EQ(read_record(record()).trust, RecordTrust::Earlier) << "taken in once, as an earlier version's";
  ASSERT_TRUE(save_record_json(record(), Json{{"services", {"WinRM"}}}));
  EXPECT_EQ(read_record(record()).trust, RecordTrust::Own);

  // A disk that keeps no access lists (Wine's, a FAT disk) cannot keep the key from anyone: the
  // log says so, and there the runs share it.
  const fs::path probe = scratch_.path() / "probe";
  ASSERT_TRUE(norvane::create_secret_file(probe, ""));
  if (norvane::secret_file_state(probe) != norvane::SecretFileState::Private)
    GTEST_SKIP() << "this disk keeps no access lists: an unelevated run reads the elevated run's key";
  // An unelevated run that gets to seal the record again (with a key of its own, noted in the
  // player's hive) leaves it foreign to the next elevated run.
  run(false);
  if (save_record_json(record(), Json{{"services", {"RemoteRegistry"}}})) {
    run(true);
    EXPECT_EQ(read_record(record()).trust, RecordTrust::Foreign);
  }
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
