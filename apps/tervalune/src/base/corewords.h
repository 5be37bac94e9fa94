// What the program tells the core library about itself: the names the core gives the files and
// sessions it makes and the suite it knows (productnames.h), and the words in which the player
// reads what the core reports as kinds (a refused file, a failed request, a hotkey's outcome, the
// tray's lines and notice). The start installs them before anything else runs, the application's
// tests at their start, the desktop wiring takes the tray's. Never decides anything: it only words.
#pragma once

#include <string>
#include <string_view>

#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/desktop/tray.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/net/web.h"
#include "norvane-core/system/productnames.h"

namespace tervalune {

// The names and words below, handed to the core.
void install_core_product();

norvane::ProductNames core_product_names();
std::string file_refusal_words(norvane::FileRefusal why, std::string_view file);
std::string network_fault_words(const norvane::NetworkFault& fault);
std::string hotkey_words(std::string_view binding, norvane::HotkeyOutcome outcome, std::string_view keys);
norvane::TrayWords tray_words();

}  // namespace tervalune
