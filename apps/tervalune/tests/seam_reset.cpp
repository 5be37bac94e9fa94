// Every test of the application starts from the real facilities and forgets the change history it
// loaded and the translations it cached.
#include "seam_reset.h"

#include "history.h"
#include "i18n.h"
#include "presentmon.h"

namespace {
const bool kRegistered = norvane::testing::register_seam_reset([] {
  tervalune::history_reset_for_tests();
  tervalune::clear_translation_cache_for_tests();
  tervalune::presentmon_reset_for_tests();
});
}  // namespace
