// What running commands does the same on every target: the runner seam, the PowerShell
// envelope and its JSON answer, decoding of console output, quoting and variable expansion.
#include "norvane-core/process/command.h"

#include <atomic>
#include <system_error>

#include "norvane-core/process/output_reader.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

struct RealRunner final : CommandRunner {
  CommandOutput run(const CommandSpec& cmd) override { return platform_run(cmd); }
  bool spawn(const CommandSpec& cmd) override { return platform_spawn(cmd); }
};

RealRunner g_real_runner;
// Only the pointer is kept, so a runner must outlive its installation and every call still running
// through it.
std::atomic<CommandRunner*> g_installed_runner{nullptr};
std::atomic<CommandRunner*> g_test_runner{nullptr};
std::atomic<int> g_reader_starts_left{-1};  // below zero: no limit

// Put before each script of run_powershell: UTF-8 output lets decode_console_bytes keep the text
// as it is, and silenced progress records stay out of the text, to which the error output is
// joined.
constexpr std::string_view kPowerShellPrefix =
    "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;$ProgressPreference='SilentlyContinue';";

}  // namespace

// A test runner goes before an installed one, and the real one serves when neither is set. The
// choice is made anew for each command, so setting a pointer back to null restores the next in
// line.
CommandRunner& command_runner() {
  if (CommandRunner* r = g_test_runner.load()) return *r;
  if (CommandRunner* r = g_installed_runner.load()) return *r;
  return g_real_runner;
}

// Takes one start from the limit, if there is one, before creating the thread. With a limit of 1
// the first call goes from 1 to 0 and the second gets nullopt. A thread the system refuses gives
// nullopt too, so the caller has one failure to handle: platform_run on Linux then stops the
// program it has started.
std::optional<std::thread> start_output_reader(std::function<void()> read) {
  for (int left = g_reader_starts_left.load(); left >= 0;) {
    if (left == 0) return std::nullopt;
    // A failed exchange reloads left, so the loop checks the new count for 0 before trying again.
    if (g_reader_starts_left.compare_exchange_weak(left, left - 1)) break;
  }
  try {
    return std::thread(std::move(read));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void limit_output_reader_starts_for_tests(std::optional<int> starts) { g_reader_starts_left = starts.value_or(-1); }

void set_command_runner(CommandRunner* runner) { g_installed_runner = runner; }

void set_command_runner_for_tests(CommandRunner* runner) { g_test_runner = runner; }

CommandOutput run_capture(std::string_view program, const std::vector<std::string>& args,
                          unsigned timeout_secs) {
  return command_runner().run({std::string(program), args, timeout_secs, true});
}

// There is no time-out: the call lasts until the program ends.
CommandOutput run_output(std::string_view program, const std::vector<std::string>& args) {
  return command_runner().run({std::string(program), args, std::nullopt, false});
}

CommandOutput run_powershell_args(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-NoProfile", "-ExecutionPolicy", "Bypass"};
  // The fixed switches go first, because PowerShell hands whatever follows -File or -Command to
  // the script.
  all.insert(all.end(), args.begin(), args.end());
  return run_output(system_tool("powershell"), all);
}

bool spawn_hidden(std::string_view program, const std::vector<std::string>& args) {
  return command_runner().spawn({std::string(program), args, std::nullopt, false, true});
}

// The script travels Base64-encoded, so its quotes, line breaks and non-ASCII letters need no
// command-line quoting. Nullopt means that no JSON answer could be read from the output, whatever
// the reason.
std::optional<Json> run_powershell(std::string_view script, unsigned timeout_secs) {
  std::string full(kPowerShellPrefix);
  full += script;
  const CommandOutput out =
      run_capture(system_tool("powershell"),
                  {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand",
                   powershell_encoded_command(full)},
                  timeout_secs);
  // The exit code is not consulted: a script stopped at its time-out may still have printed a
  // complete answer.
  return extract_json_answer(out.text);
}

// Cuts from the first opening bracket to the last closer of the same kind, so 'note {"a":1} done'
// is parsed as '{"a":1}'. The first bracket decides the kind: text printed before the answer must
// hold neither [ nor {.
std::optional<Json> extract_json_answer(std::string_view output) {
  const size_t open = output.find_first_of("[{");
  if (open == std::string_view::npos) return std::nullopt;
  const char closer = output[open] == '[' ? ']' : '}';
  const size_t close = output.rfind(closer);
  if (close == std::string_view::npos || close < open) return std::nullopt;
  return parse_json_text(output.substr(open, close - open + 1));
}

// UTF-8 is tried first, as its multi-byte sequences would also decode as OEM text, but to wrong
// letters. If the OEM decoding gives nothing, each high byte is read as the code point of the same
// value: 0xE9 becomes C3 A9.
std::string decode_console_bytes(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (auto oem = decode_oem_bytes(bytes); oem && !oem->empty()) return *oem;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Replaces %NAME% in one pass; an inserted value is not searched again. Unknown names and an empty
// %% stay as written, percent signs included. The closing sign is used up in either case: with A
// unknown, %A%B% keeps %A% and then copies B% as plain text.
std::string expand_env_vars(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      // An unpaired percent sign: going back to it lets the final append copy it with the rest of
      // the text.
      pos = open;
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const std::optional<std::string> value = name.empty() ? std::nullopt : env_var(name);
    if (value) {
      out += *value;
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// Doubles every character PowerShell takes for a single quote, so "it's" becomes "it''s". The
// enclosing quotes are not added: the caller puts the result between single quotes.
std::string powershell_quote(std::string_view text) {
  // PowerShell reads U+2018, U+2019, U+201A and U+201B as single quotes too.
  static constexpr std::string_view kTypographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                      "\xE2\x80\x9B"};
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool matched = false;
    for (const std::string_view q : kTypographic) {
      if (text.substr(i, q.size()) == q) {
        out.append(q);
        out.append(q);
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each pending backslash is doubled and one more escapes the quote: one backslash before a
      // quote gives three.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so they stay backslashes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the unsigned casts a byte from 0x80 up could be sign-extended and overwrite the bits
    // of its neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One byte left gives two digits and two '=', two bytes give three digits and one '=': "Hi"
  // becomes "SGk=".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {
// The value of a standard Base64 character, -1 outside the alphabet.
int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Skips whatever is outside the alphabet, line breaks and '=' included, and never fails. Padding
// does not restart the groups of four.
std::string base64_decode_lenient(std::string_view text) {
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = base64_digit(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      bytes += static_cast<char>((bits >> 16) & 0xFF);
      bytes += static_cast<char>((bits >> 8) & 0xFF);
      bytes += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // Two digits left hold 12 bits, of which the top 8 are a byte; three hold 18 bits, two bytes and
  // 2 spare bits. A single digit has too few bits for a byte and is dropped.
  if (count == 2) bytes += static_cast<char>((bits >> 4) & 0xFF);
  if (count == 3) {
    bytes += static_cast<char>((bits >> 10) & 0xFF);
    bytes += static_cast<char>((bits >> 2) & 0xFF);
  }
  return bytes;
}

// PowerShell expects Base64 over UTF-16 with the low byte first: "A" is 41 00 and becomes "QQA=".
// The last unit from to_wide is its terminator and is left out.
std::string powershell_encoded_command(std::string_view script) {
  const std::u16string wide = to_wide(script);
  std::string le;
  le.reserve((wide.size() - 1) * 2);
  for (size_t i = 0; i + 1 < wide.size(); ++i) {
    le += static_cast<char>(wide[i] & 0xFF);
    le += static_cast<char>(wide[i] >> 8);
  }
  return base64_encode(le);
}

// The strict reverse of powershell_encoded_command: a foreign character, a digit after '=', more
// than two '=', a lone digit left over or an odd number of bytes gives nullopt. Missing padding is
// accepted, so "QQA" and "QQA=" both give "A".
std::optional<std::string> powershell_decoded_command(std::string_view encoded) {
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  std::size_t pad = 0;
  for (const char c : encoded) {
    const int v = base64_digit(c);
    // Tested before v, since base64_digit gives -1 for '=' as well.
    if (c == '=') {
      ++pad;
      continue;
    }
    if (v < 0) return std::nullopt;
    if (pad) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      bytes += static_cast<char>((bits >> 16) & 0xFF);
      bytes += static_cast<char>((bits >> 8) & 0xFF);
      bytes += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1 || pad > 2) return std::nullopt;
  if (count == 2) bytes += static_cast<char>((bits >> 4) & 0xFF);
  if (count == 3) {
    bytes += static_cast<char>((bits >> 10) & 0xFF);
    bytes += static_cast<char>((bits >> 2) & 0xFF);
  }
  if (bytes.size() % 2) return std::nullopt;
  std::u16string wide;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return from_wide(wide);
}

}  // namespace norvane
