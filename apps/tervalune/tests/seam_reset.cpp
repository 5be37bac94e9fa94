// Every test of the application starts from the real facilities (and no list of the release's files:
// nothing of a program folder is vouched for but what a test lists) and forgets the change history it
// loaded, what it kept where only administrators write (in memory), the translations it cached, the backend record it published and the empty neighbour cells
// it read. No test finds a browser or opens a page unless it installs a fake of its own: a route's
// thread that shows the window may outlive its test.
// Modules that keep state of their own register their reset in their test file
// (norvane::testing::register_test_reset).
#include "seam_reset.h"

#include "admin_facts_fake.h"
#include "base/backend.h"
#include "base/cellcall.h"
#include "base/corewords.h"
#include "base/foldergate.h"
#include "base/history.h"
#include "base/i18n.h"
#include "base/records.h"
#include "base/release.h"
#include "built_program.h"
#include "norvane-core/desktop/appwin.h"

namespace TVN_TEST_NS {

struct NoDesktop final : norvane::AppWindowSystem {
  std::vector<norvane::BrowserCandidate> browser_candidates() override { return {}; }
  bool open_default(const std::string&) override { return false; }
} g_no_desktop;

void between_tests() {
  tervalune::history_reset_for_tests();
  tervalune::records_reset_for_tests();
  norvane::testing::test_admin_facts().clear();
  tervalune::set_record_sealed_hook_for_tests({});
  tervalune::clear_translation_cache_for_tests();
  tervalune::unpublish_backend_for_tests();
  tervalune::empty_cell_reads_reset_for_tests();
  tervalune::program_folder_refusals_reset_for_tests();
  tervalune::set_release_files_for_tests(std::nullopt);
  tervalune::set_helper_pins_for_tests(std::nullopt);
  norvane::set_app_window_system_for_tests(&g_no_desktop);
}

const bool kRegistered = [] {
  // The program's own names and words, as its start gives them to the core.
  tervalune::install_core_product();
  norvane::set_app_window_system_for_tests(&g_no_desktop);
  // Whatever a test starts finds the tests' state folder, not the user's (built_program.h).
  const std::string state = tervalune::testing::test_state_folder_setting();
  norvane::testing::set_env("TERVALUNE_STATE_DIR", state.substr(state.find('=') + 1).c_str());
  return norvane::testing::register_seam_reset(between_tests);
}();

}  // namespace
