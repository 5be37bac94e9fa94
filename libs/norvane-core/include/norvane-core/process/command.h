// Outside programs: started hidden, with both outputs captured and a time-out, and PowerShell
// scripts whose JSON answer is extracted. Every module runs programs through here, so a test can
// replace the one command runner with scripted answers.
// Never goes through a shell: arguments travel as a list and are quoted by the platform's rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

// The result of one finished command.
struct CommandOutput {
  // The exit code (codes above 2147483647 appear negative); -1 when the program could not start,
  // its state could not be read, or it was stopped at its time-out.
  int code = -1;
  // Standard output directly followed by standard error; the start error's text when it could
  // not start.
  std::string text;
};

// What to run and how.
struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
  // Whole seconds; nothing means no limit (short system tools only).
  std::optional<unsigned> timeout_secs;
  // Console output (UTF-8, else the OEM code page) or plain UTF-8 with replacement characters.
  bool console_decoding = true;
  // False: the program ends with this one, even when this one is killed (a parent-death signal on
  // Linux, a kill-on-close job on Windows), as every helper and every command waited for should.
  // True: it is meant to stay (what the user opens, a program handed over to).
  bool outlives_program = false;
};

// The seam through which every command runs.
struct CommandRunner {
  virtual ~CommandRunner() = default;
  virtual CommandOutput run(const CommandSpec& cmd) = 0;
  // Starts without waiting or capturing; true when the process started.
  virtual bool spawn(const CommandSpec& cmd) = 0;
};
CommandRunner& command_runner();  // the test's runner, else the installed one, else the real one
// A runner that stands in front of the real one for the life of the process (set once at start,
// e.g. where the system lacks a facility that commands reach); tests still override it.
void set_command_runner(CommandRunner* runner);
void set_command_runner_for_tests(CommandRunner* runner);  // nullptr restores the installed one

// Hidden, empty standard input, both outputs captured, stopped after `timeout_secs`.
CommandOutput run_capture(std::string_view program, const std::vector<std::string>& args,
                          unsigned timeout_secs);
// Hidden, both outputs captured as UTF-8, no time limit.
CommandOutput run_output(std::string_view program, const std::vector<std::string>& args);
// run_output of PowerShell with "-NoProfile -ExecutionPolicy Bypass" before the arguments.
CommandOutput run_powershell_args(const std::vector<std::string>& args);
// Starts a program hidden and lets it run, also after this one ends; true when it started.
bool spawn_hidden(std::string_view program, const std::vector<std::string>& args);
// Runs a script through an encoded command and gives the JSON value it printed, or nothing.
std::optional<Json> run_powershell(std::string_view script, unsigned timeout_secs);

// The JSON text a script printed: from the first "[" or "{" through the last matching closer.
std::optional<Json> extract_json_answer(std::string_view output);

// Console bytes to text: valid UTF-8 as it is, otherwise the OEM code page, otherwise Latin-1.
std::string decode_console_bytes(std::string_view bytes);
// Replaces %NAME% by the variable's value; unknown names keep their percent signs.
std::string expand_env_vars(std::string_view text);
// An environment variable whose value is valid text; nothing when unset or not valid.
std::optional<std::string> env_var(std::string_view name);

// A system tool by its full path in the system folder ("powershell", "powercfg", "reg" …) so an
// elevated process never picks up a program of the same name from its folder or PATH. Elsewhere
// the bare name.
std::string system_tool(std::string_view name);

// A text as a PowerShell single-quoted literal: every ' and typographic single quote doubled.
std::string powershell_quote(std::string_view text);
// One argument quoted for a Windows command line (the rules CommandLineToArgvW reads back).
std::string quote_windows_arg(std::string_view arg);
// Standard Base64 (RFC 4648, "=" padding) of bytes.
std::string base64_encode(std::string_view bytes);
// The bytes of standard Base64 text; every character outside the alphabet (padding, line breaks,
// anything else) is skipped, and a last lone character is dropped.
std::string base64_decode_lenient(std::string_view text);
// The Base64 text PowerShell's -EncodedCommand takes: the script as UTF-16 little-endian.
std::string powershell_encoded_command(std::string_view script);
// The script an -EncodedCommand text carries; nothing when it is not Base64 of UTF-16LE text.
std::optional<std::string> powershell_decoded_command(std::string_view encoded);

// Platform pieces (one implementation per target).
CommandOutput platform_run(const CommandSpec& cmd);
bool platform_spawn(const CommandSpec& cmd);
// The OEM code page's text for bytes, or nothing when the conversion gives nothing.
std::optional<std::string> decode_oem_bytes(std::string_view bytes);

}  // namespace norvane
