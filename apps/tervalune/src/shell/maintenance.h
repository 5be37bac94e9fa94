// The two short threads the start launches to tidy the installation: the shortcut refresh (the
// installation's script refreshes the existing shortcuts once per icon version, remembered in
// "accesos_icono.txt") and the removal of what the earlier script-based version of the program
// left in the program and data folders, one log line per removed item. Neither tells the player
// anything; every failure is silent.
#pragma once

#include <filesystem>

namespace tervalune {

// The marker's text: the icon file name, "|exe".
inline constexpr const char* kShortcutsMarker = "tervalune_v2.ico|exe";

void shortcuts_thread();
void legacy_cleanup_thread();

// One removal: a folder that is not a link with its content, anything else as a file; a removed
// path writes "Limpieza de la versión en Python: se quitó {path}" to the log. False when nothing
// was there or it could not be removed.
bool legacy_cleanup_message(const std::filesystem::path& path);

}  // namespace tervalune
