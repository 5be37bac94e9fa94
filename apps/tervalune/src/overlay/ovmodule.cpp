/*
 * Holds the installed overlay module's pointer for atomic swaps and reads.
 */
#include "overlay/ovmodule.h"

#include <atomic>

namespace tervalune {

namespace {

// Never deleted here; null until set.
std::atomic<OverlayModule*> g_overlay{nullptr};

}  // namespace

OverlayModule* overlay_module() { return g_overlay.load(); }
void set_overlay_module(OverlayModule* module) { g_overlay.store(module); }

}  // namespace tervalune
