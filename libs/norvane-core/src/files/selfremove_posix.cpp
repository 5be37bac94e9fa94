// The question, the player's command, the firmware restart and the removal script on Linux. There
// is no message box here: the question is asked on standard error and read from standard input.
#include <iostream>
#include <mutex>

#include "norvane-core/files/datadir.h"
#include "norvane-core/files/selfremove.h"
#include "norvane-core/process/console.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/gcc_warning.h"
#include "norvane-core/system/productnames.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// A text as one single-quoted word of the shell.
std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string remove_line(const std::string& folder, const std::vector<std::string>& entries) {
  std::string line = "rm -rf";
  // GCC 12 false positive inside std::string (a text put before or over a string).
  NORVANE_GCC_WARNING_OFF("-Wrestrict")
  for (const auto& e : entries) line += " " + sh_quote(folder + "/" + e);
  NORVANE_GCC_WARNING_ON
  return line + "; rmdir " + sh_quote(folder) + " 2>/dev/null";
}

}  // namespace

Answer platform_ask_question(const std::string& text, const std::string& title, bool with_cancel) {
  const std::string choices = with_cancel ? " [s/n/cancelar]" : " [s/n]";
  log_line(title + ": " + text);
  write_stderr(title + ": " + text + choices + "\n");
  std::string line;
  if (!std::getline(std::cin, line)) return answer_from_line(std::nullopt, with_cancel);
  return answer_from_line(line, with_cancel);
}

CommandSpec user_shell_command(std::string_view text) {
  CommandSpec spec;
  spec.program = "sh";
  spec.outlives_program = true;  // what the player asked to start
  spec.args = {"-c", std::string(text)};
  return spec;
}

CommandOutput restart_to_firmware() {
  static std::once_flag once;
  std::call_once(once, [] { log_line("Linux: el reinicio al firmware no se ejecuta aquí (sustituto)."); });
  return CommandOutput{1, "este sistema no reinicia al firmware desde el programa"};
}

std::string removal_script_name() { return product_names().removal_script + ".sh"; }

std::string removal_script_text(const fs::path& folder, const std::vector<std::string>& entries) {
  std::string f = path_to_utf8(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  const std::string remove = remove_line(f, entries);
  return "#!/bin/sh\n"
         "sleep 3\n" +
         remove + "\n" +
         "if [ -d " + sh_quote(f) + " ]; then sleep 3; " + remove + "; fi\n" +
         "rm -f \"$0\"\n"
         "rmdir \"$(dirname \"$0\")\" 2>/dev/null || true\n";
}

bool start_removal_script(const fs::path& script, const fs::path& working_dir) {
  return !start_detached("/bin/sh", {path_to_utf8(script)}, working_dir);
}

std::vector<std::string> removal_browser_names() { return {"msedge.exe", "chrome.exe", "brave.exe", "chromium"}; }

}  // namespace norvane
