// Every test of the application starts from the real facilities and forgets the change history it
// loaded, the translations it cached, the network monitor's cells and counters, and the
// neighbours, files and fixes it put in place. No test finds a browser or opens a page unless it
// installs a fake of its own: a route's thread that shows the window may outlive its test.
#include "seam_reset.h"

#include "appwin.h"
#include "backend.h"
#include "bf6cfg.h"
#include "desktop.h"
#include "fixes.h"
#include "history.h"
#include "i18n.h"
#include "net.h"
#include "netgame.h"
#include "presentmon.h"

namespace {

struct NoDesktop final : norvane::AppWindowSystem {
  std::vector<norvane::BrowserCandidate> browser_candidates() override { return {}; }
  bool open_default(const std::string&) override { return false; }
} g_no_desktop;

void between_tests() {
  tervalune::history_reset_for_tests();
  tervalune::clear_translation_cache_for_tests();
  tervalune::netgame_reset_for_tests();
  norvane::set_net_system_for_tests(nullptr);
  norvane::reset_net_trace_for_tests();
  tervalune::backend_reset_for_tests();
  tervalune::set_bf6_files_for_tests(nullptr);
  tervalune::set_fix_catalogue(nullptr);
  tervalune::set_overlay_module(nullptr);
  tervalune::presentmon_reset_for_tests();
  norvane::set_app_window_system_for_tests(&g_no_desktop);
}

const bool kRegistered = [] {
  norvane::set_app_window_system_for_tests(&g_no_desktop);
  return norvane::testing::register_seam_reset(between_tests);
}();

}  // namespace
