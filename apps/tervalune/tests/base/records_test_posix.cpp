// Sealed records on Linux: the key file's mode and owner, a link planted in its place, and a
// crash between the seal and the record's rename.
#include "base/records.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/secretfile.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

class RecordsOnLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(scratch_.path() / "app");
    fs::create_directories(data());
    records_reset_for_tests();
  }
  void TearDown() override { records_reset_for_tests(); }
  fs::path data() const { return norvane::data_dir(); }
  fs::path record(const char* name) const { return data() / name; }
  fs::path key() const { return data() / "sellos.clave"; }

  norvane::testing::ScratchDir scratch_;
};

TEST_F(RecordsOnLinux, TheKeyIsTheOwnersAloneAndLaterRunsReadIt) {
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", {"Spooler"}}}));
  EXPECT_EQ(norvane::secret_file_state(key()), norvane::SecretFileState::Private);
  EXPECT_EQ(fs::status(key()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  records_reset_for_tests();  // as a later run finds it
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Own);
}

// A key others could read, or a link planted in its place, is not the installation's: a new one
// is made (the link removed, never followed), and the records found vouch for nothing.
TEST_F(RecordsOnLinux, AnOpenKeyOrALinkInItsPlaceGivesANewKeyAndVouchesForNothing) {
  const fs::path outside = scratch_.path() / "outside.txt";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "readable by others");
    records_reset_for_tests();
    ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", {"Spooler"}}}));
    const std::string before = norvane::read_file_bytes(key()).value_or("");
    if (link) {
      norvane::testing::write_file(outside, "the user's own file");
      fs::remove(key());
      fs::create_symlink(outside, key());
    } else {
      fs::permissions(key(), fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    }
    records_reset_for_tests();
    EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Foreign);
    EXPECT_EQ(norvane::secret_file_state(key()), norvane::SecretFileState::Private);
    EXPECT_NE(norvane::read_file_bytes(key()).value_or(""), before);
    if (link) { EXPECT_EQ(norvane::read_file_bytes(outside), "the user's own file"); }
  }
}

// The data folder's list was reset (the folder narrowed), and the key with it may now be read by
// others: the key the process held is judged again, and vouches for nothing it sealed. Never are
// those records taken for an earlier version's.
TEST_F(RecordsOnLinux, AKeyOpenedByTheNarrowingVouchesForNothing) {
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", {"Spooler"}}}));
  renew_record_key(data());  // a reset that left the key private
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Own);
  const std::string before = norvane::read_file_bytes(key()).value_or("");
  fs::permissions(key(), fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  renew_record_key(data());
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Foreign);
  EXPECT_EQ(norvane::secret_file_state(key()), norvane::SecretFileState::Private);
  EXPECT_NE(norvane::read_file_bytes(key()).value_or(""), before);
  ASSERT_TRUE(save_record_json(record("cerrar_al_jugar.json"), Json{{"services", Json::array()}}));
  EXPECT_EQ(read_record(record("cerrar_al_jugar.json")).trust, RecordTrust::Own);
}

// The program dies after the new seal is on disk and before the record's rename: the old record
// is still its own, and a later save goes on from there.
TEST_F(RecordsOnLinux, ACrashBetweenTheSealAndTheRecordKeepsTheOldRecordOwn) {
  const fs::path file = record("windows_ligero.json");
  ASSERT_TRUE(save_record_text(file, R"({"paused_now":[]})"));
  const std::string old_seal = norvane::read_file_bytes(fs::path(file.string() + ".sello")).value_or("");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The seal of the new text goes to disk; the record itself never does.
    set_record_sealed_hook_for_tests([] { _exit(0); });
    (void)save_record_text(file, R"({"paused_now":["Spooler"]})");
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not stop between the two writes";
  EXPECT_NE(norvane::read_file_bytes(fs::path(file.string() + ".sello")), old_seal) << "the new seal is on disk";
  EXPECT_EQ(norvane::read_file_bytes(file), R"({"paused_now":[]})");
  EXPECT_EQ(read_record(file).trust, RecordTrust::Own);
  ASSERT_TRUE(save_record_text(file, R"({"paused_now":["DiagTrack"]})"));
  EXPECT_EQ(read_record(file).trust, RecordTrust::Own);
}

}  // namespace TVN_TEST_NS
}  // namespace tervalune
