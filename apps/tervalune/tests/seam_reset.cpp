// Every test of the application starts from the real facilities and forgets the change history it
// loaded, the translations it cached, the network monitor's cells and counters and the folders
// found beside running games.
#include "seam_reset.h"

#include "gameconfig.h"
#include "history.h"
#include "i18n.h"
#include "net.h"
#include "netgame.h"

namespace {
const bool kRegistered = norvane::testing::register_seam_reset([] {
  tervalune::history_reset_for_tests();
  tervalune::clear_translation_cache_for_tests();
  tervalune::netgame_reset_for_tests();
  norvane::set_net_system_for_tests(nullptr);
  norvane::reset_net_trace_for_tests();
  tervalune::gameconfig_reset_for_tests();
});
}  // namespace
