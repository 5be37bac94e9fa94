// The question box, the player's command, the firmware restart and the removal script on Windows.
#include <windows.h>

#include "norvane-core/files/selfremove.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/productnames.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// The folder as it stands inside the script: every "%" doubled so cmd reads it literally.
std::string script_folder(const fs::path& folder) {
  // Trailing separators go because delete_line adds its own; stopping at three characters keeps a
  // drive root such as "C:\" whole.
  std::string f = path_to_utf8(folder);
  while (f.size() > 3 && (f.back() == '\\' || f.back() == '/')) f.pop_back();
  replace_all(f, "%", "%%");
  return f;
}

// Expects f already escaped by script_folder and escapes only the names. Entries may be files or
// folders, so each gets both rmdir and del, and "&" goes on whatever fails. The last rmdir has no
// /s: a folder still holding anything not listed stays.
std::string delete_line(const std::string& f, const std::vector<std::string>& entries) {
  std::string line;
  for (const auto& e : entries) {
    std::string name = e;
    replace_all(name, "%", "%%");
    const std::string p = "\"" + f + "\\" + name + "\"";
    line += "rmdir /s /q " + p + " 2>nul & del /f /q " + p + " 2>nul & ";
  }
  return line + "rmdir \"" + f + "\" 2>nul";
}

}  // namespace

Answer platform_ask_question(const std::string& text, const std::string& title, bool with_cancel) {
  const std::u16string t = to_wide(text);
  const std::u16string c = to_wide(title);
  const UINT kind = (with_cancel ? MB_YESNOCANCEL : MB_YESNO) | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND;
  const int pressed = MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(t.c_str()), reinterpret_cast<LPCWSTR>(c.c_str()), kind);
  if (pressed == IDYES) return Answer::Yes;
  if (pressed == IDNO) return Answer::No;
  // Also reached when MessageBoxW fails and returns 0, so a box that never showed is not taken as
  // Yes.
  return with_cancel ? Answer::Cancel : Answer::No;
}

CommandSpec user_shell_command(std::string_view text) {
  CommandSpec spec;
  spec.program = system_tool("cmd");
  spec.outlives_program = true;  // what the player asked to start
  spec.args = {"/C", std::string(text)};
  return spec;
}

CommandOutput restart_to_firmware() { return run_capture(system_tool("shutdown"), {"/r", "/fw", "/t", "5"}, 20); }

std::string removal_script_name() { return product_names().removal_script + ".cmd"; }

std::string removal_script_text(const fs::path& folder, const std::vector<std::string>& entries) {
  const std::string f = script_folder(folder);
  const std::string remove = delete_line(f, entries);
  // Four pings a second apart wait about three seconds, giving the program time to exit and let go
  // of its files; a folder still there gets a second round. The last line must stay one line:
  // "(goto)" ends the batch run, so cmd does not look for the next line in a script that is
  // already deleted.
  return "@echo off\r\n"
         "ping 127.0.0.1 -n 4 >nul\r\n" +
         remove + "\r\n" +
         "if exist \"" + f + "\" (ping 127.0.0.1 -n 4 >nul & " + remove + ")\r\n" +
         "(goto) 2>nul & del \"%~f0\" & rmdir \"%~dp0.\" 2>nul\r\n";
}

// The working_dir must lie outside the folder being removed, since Windows does not delete a
// running process's current directory.
bool start_removal_script(const fs::path& script, const fs::path& working_dir) {
  return !start_detached(path_from_utf8(system_tool("cmd")), {"/c", path_to_utf8(script)}, working_dir);
}

std::vector<std::string> removal_browser_names() { return {"msedge.exe", "chrome.exe", "brave.exe"}; }

}  // namespace norvane
