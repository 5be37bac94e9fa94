// The command runner against real child processes (this test program started again in a child
// mode), the PowerShell envelope through a scripted runner, and the text helpers.
#include "norvane-core/process/command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "norvane-core/process/child.h"
#include "child_process.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/process/output_reader.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/text/numtext.h"
#include "scripted_runner.h"
#include "test_support.h"
#include "norvane-core/text/text.h"

using namespace norvane;

namespace TVN_TEST_NS {

using norvane::testing::set_env;

// Names the mode a child acts out; unset or empty means a normal test run.
constexpr const char* kChildVar = "NORVANE_TEST_CHILD";
constexpr const char* kMarkVar = "NORVANE_TEST_MARK";  // a file the "sleep" child creates once it printed

// Flushes after each write because _Exit leaves stdio buffers unwritten, and because a piped
// stdout would otherwise hold its text back while the child sleeps.
void child_write(FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// When started as a child, act out the mode and end before any test runs.
[[maybe_unused]] const bool g_child_mode = [] {
  const char* mode = std::getenv(kChildVar);
  if (!mode || !*mode) return false;
  const std::string m = mode;
  if (m == "okwarn") {
    child_write(stdout, "ok");
    child_write(stderr, "warn");
    std::_Exit(0);
  }
  if (m == "exit3") std::_Exit(3);
  if (m == "sleep") {
    child_write(stdout, "early");
    // Written only after the flush, so once the mark exists the text has already left the child.
    // The time-out test relies on this order.
    if (const char* mark = std::getenv(kMarkVar)) norvane::testing::write_file(path_from_utf8(mark), "");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(0);
  }
  if (m == "sleeper") {
    // Says its id, then waits to be ended.
    if (const char* mark = std::getenv(kMarkVar))
      norvane::testing::write_file(path_from_utf8(mark), std::to_string(current_process_id()));
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(0);
  }
  if (m == "cp850") {
    // Byte A2 is the letter ó in code page 850 and is not valid UTF-8 by itself, so the reader has
    // to fall back to the OEM page.
    child_write(stdout, "Configuraci\xA2n");
    std::_Exit(0);
  }
  return false;  // "args": the test EchoArgs below prints the command line
}();

// Runs this test program as a child in a mode; the variable is inherited, then cleared again.
struct ChildMode {
  // The object has to live until the child is started, since the child gets its copy of the
  // environment at that moment. Clearing the variable afterwards does not change the mode of a
  // child already running.
  explicit ChildMode(const char* mode) { set_env(kChildVar, mode); }
  ~ChildMode() { set_env(kChildVar, nullptr); }
};

std::string self_path() { return path_to_utf8(*executable_path()); }

using norvane::testing::ScopedRunner;
using norvane::testing::ScriptedRunner;

// Prints the arguments it was started with when a test starts it in the "args" mode.
TEST(CommandChild, EchoArgs) {
  // In a normal run the variable is unset and the test is skipped; it does its work only when
  // ArgumentsArriveUnchanged starts it by filter.
  const char* mode = std::getenv(kChildVar);
  if (!mode || std::string(mode) != "args") GTEST_SKIP() << "only as a child";
  Json args = Json::array();
  const auto argv = ::testing::internal::GetArgvs();
  // Starts at 1 to pass over the program path, and drops the gtest flags because the filter that
  // selected this test is not among the arguments being compared.
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].rfind("--gtest", 0) == 0) continue;
    args.push_back(argv[i]);
  }
  std::printf("ARGS:%s\n", dump_compact(args).c_str());
  std::fflush(stdout);
}

TEST(RunCapture, BothOutputsInOrder) {
  ChildMode m("okwarn");
  const CommandOutput out = run_capture(self_path(), {}, 30);
  EXPECT_EQ(out.code, 0);
  // Standard output comes first and standard error follows with no separator, so the two writes ok
  // and warn read as one word.
  EXPECT_EQ(out.text, "okwarn");
}

TEST(RunCapture, ExitCodeIsPassedOn) {
  ChildMode m("exit3");
  EXPECT_EQ(run_capture(self_path(), {}, 30).code, 3);
  EXPECT_EQ(run_output(self_path(), {}).code, 3);
}

TEST(RunCapture, ProgramThatCannotStart) {
  const CommandOutput out = run_capture("tervalune-no-such-program-4711", {"x"}, 5);
  // A program that never started has no exit code of its own; the runner answers -1 and puts the
  // reason in the text.
  EXPECT_EQ(out.code, -1);
  EXPECT_NE(out.text.find("(os error "), std::string::npos) << out.text;
  // The text must be longer than the bare error suffix, which means that some description comes
  // with the number.
  EXPECT_GT(out.text.size(), std::string("(os error 2)").size());
}

// A loaded machine may take longer than a short time-out just to start the child. A try whose
// child was stopped before it printed proves nothing about the output, so it is made again with
// a longer time-out; every try must stop the child at its time-out.
TEST(RunCapture, TimeOutStopsTheProgramAndKeepsItsOutput) {
  norvane::testing::ScratchDir dir;
  const fs::path mark = dir.path() / "printed";
  set_env(kMarkVar, path_to_utf8(mark).c_str());
  ChildMode m("sleep");
  bool printed = false;
  // Each try must end between its time-out and 20 seconds more: for the first, from 1 up to 21
  // seconds. The loop stops at the first try whose child got as far as the mark.
  for (const unsigned timeout : {1u, 4u, 16u}) {
    const auto start = std::chrono::steady_clock::now();
    const CommandOutput out = run_capture(self_path(), {}, timeout);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out.code, -1) << timeout;
    EXPECT_GE(secs, timeout);
    EXPECT_LT(secs, timeout + 20.0);  // well short of the child's own 60 s
    printed = fs::exists(mark);
    if (printed) {
      EXPECT_EQ(out.text, "early");
      break;
    }
    EXPECT_TRUE(out.text.empty() || out.text == "early") << out.text;  // stopped before or just after printing
  }
  set_env(kMarkVar, nullptr);
  EXPECT_TRUE(printed) << "the child never got as far as printing";
}

TEST(RunCapture, OemOutputIsDecoded) {
  ChildMode m("cp850");
  EXPECT_EQ(run_capture(self_path(), {}, 30).text, "Configuración");
}

TEST(RunCapture, ArgumentsArriveUnchanged) {
  // Each entry is a case that careless quoting would change: a space, an empty argument, an inner
  // quote, a trailing backslash, backslashes before quotes, a percent-sign name and an apostrophe.
  const Json args = Json::array({"plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slash \\\"q\\\"",
                                 "%PATH%", "a'b"});
  std::vector<std::string> list = {"--gtest_filter=CommandChild.EchoArgs"};
  for (const auto& a : args) list.push_back(a.get<std::string>());
  ChildMode m("args");
  const CommandOutput out = run_output(self_path(), list);
  const size_t at = out.text.find("ARGS:");
  ASSERT_NE(at, std::string::npos) << out.text;
  const size_t end = out.text.find('\n', at);
  // The child prints gtest's own lines around the answer, so only the rest of the marked line is
  // parsed; the 5 skips the length of ARGS: itself.
  EXPECT_EQ(parse_json_text(out.text.substr(at + 5, end - at - 5)), args);
}

// ---- Helpers end with the program ------------------------------------------------------------

constexpr const char* kViaVar = "NORVANE_TEST_VIA";  // how the "parent" child starts its own child

// The "parent" mode: starts this test program again as a "sleeper" the way the variable names,
// then waits to be killed.
TEST(CommandChild, StartsASleeperAndWaits) {
  const char* mode = std::getenv(kChildVar);
  if (!mode || std::string(mode) != "parent") GTEST_SKIP() << "only as a child";
  const std::string via = std::getenv(kViaVar);
  // Changed before anything is started, because the grandchild inherits it. Left at parent, the
  // new process would not act as a sleeper and would never write its id to the mark file.
  set_env(kChildVar, "sleeper");
  const std::string self = self_path();
  // Declared outside the branches so that a child from start_child, with its output pipe, is still
  // held while this process waits to be killed.
  std::optional<StartedChild> child;
  if (via == "run") {
    (void)run_capture(self, {}, 120);
  } else if (via == "spawn") {
    // With no time-out given, nothing but the end of this process is meant to stop the sleeper.
    ASSERT_TRUE(command_runner().spawn({self, {}, std::nullopt, false}));
  } else if (via == "spawn_hidden") {
    ASSERT_TRUE(spawn_hidden(self, {}));
  } else if (via == "child") {
    auto started = start_child({self, {}, true, nullptr});
    ASSERT_TRUE(started) << started.error();
    child.emplace(std::move(*started));
  } else if (via == "helper") {
    ASSERT_TRUE(start_helper(path_from_utf8(self), {}, path_from_utf8(self).parent_path()));
  }
  std::this_thread::sleep_for(std::chrono::seconds(120));
}

// A program that is killed takes along the programs it started to help it (on Linux through the
// parent-death signal, on Windows through a kill-on-close job); what it opened for the user stays.
TEST(ProgramEnd, HelpersEndWithAKilledProgramAndWhatTheUserOpenedStays) {
  // outlives tells whether the sleeper should still be running after its parent is killed; only
  // spawn_hidden stands for something opened for the user.
  struct Case {
    const char* via;
    bool outlives;
  };
  for (const Case c : {Case{"run", false}, Case{"spawn", false}, Case{"child", false}, Case{"helper", false},
                       Case{"spawn_hidden", true}}) {
    SCOPED_TRACE(c.via);
    norvane::testing::ScratchDir dir;
    const fs::path mark = dir.path() / "sleeper";
    set_env(kMarkVar, path_to_utf8(mark).c_str());
    set_env(kViaVar, c.via);
    std::optional<norvane::testing::ChildProcess> parent;
    {
      // The block ends as soon as the parent is started, which clears the mode here while the
      // parent keeps its own copy. The other two variables are cleared by hand just below.
      ChildMode m("parent");
      parent.emplace(*executable_path(), std::vector<std::string>{"--gtest_filter=CommandChild.StartsASleeperAndWaits"});
    }
    set_env(kViaVar, nullptr);
    set_env(kMarkVar, nullptr);
    ASSERT_TRUE(parent->started());
    unsigned long long sleeper = 0;
    // Waits up to 30 seconds for the sleeper to write its process id. A file that is absent or
    // does not yet hold a number counts as not ready, and 0 stands for no id so far.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); !sleeper && std::chrono::steady_clock::now() < end;) {
      const auto text = read_file_bytes(mark);
      if (!text || !parse_u64(*text, sleeper)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(sleeper, 0u) << "the sleeper never started";
    const auto pid = static_cast<std::uint32_t>(sleeper);
    parent->kill();
    bool running = true;
    // A helper gets up to 10 seconds to disappear and the loop leaves as soon as it has. A program
    // meant to stay is watched for one full second, since its survival can only be shown by
    // waiting.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(c.outlives ? 1 : 10);
         running && std::chrono::steady_clock::now() < end;) {
      running = process_is_running(pid);
      if (running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(running, c.outlives);
    // Ends a surviving sleeper here, so that it does not linger for the rest of its 60 seconds.
    if (running) kill_process(pid);
  }
}

// A system out of threads: a command whose outputs cannot both be read is stopped at once and
// answered as a failure that says why, whichever reader could not start; the program goes on.
TEST(RunCapture, NoThreadToReadWithStopsTheProgramAndSaysSo) {
  ChildMode m("sleep");
  // With 0 no output reader may start; with 1 the first starts and the second fails, which leaves
  // a reader already running when the command is given up.
  for (const int starts : {0, 1}) {
    limit_output_reader_starts_for_tests(starts);
    const auto start = std::chrono::steady_clock::now();
    const CommandOutput out = run_capture(self_path(), {}, 120);
    // Lifted before the checks so that the limit cannot reach a later command, in this test or
    // another.
    limit_output_reader_starts_for_tests(std::nullopt);
    EXPECT_EQ(out.code, -1) << starts;
    EXPECT_EQ(out.text, kNoReaderText) << starts;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the child sleeps 60 s";
  }
  // Replaces the sleep mode for one last run, which shows that commands work again once reader
  // threads can be started.
  ChildMode ok("okwarn");
  EXPECT_EQ(run_capture(self_path(), {}, 30).text, "okwarn");
}

TEST(SpawnHidden, StartsOrReportsFailure) {
  ChildMode m("exit3");
  // The result tells only whether the program started: this child goes on to exit with 3 and the
  // answer is still true.
  EXPECT_TRUE(spawn_hidden(self_path(), {}));
  EXPECT_FALSE(spawn_hidden("tervalune-no-such-program-4711", {}));
}

TEST(RunPowershell, EnvelopeAndAnswer) {
  ScriptedRunner runner;
  ScopedRunner scope(&runner);
  // The scripted answer puts a warning line before the JSON and uses CRLF line ends, so the caller
  // has to find the value inside the text. No real PowerShell is started.
  runner.answer = [](const CommandSpec&) { return CommandOutput{0, "WARNING: something\r\n{\"a\": [1, 2]}\r\n"}; };
  const auto v = run_powershell("Get-Thing | ConvertTo-Json", 12);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Json::parse(R"({"a":[1,2]})"));
  ASSERT_EQ(runner.seen.size(), 1u);
  const CommandSpec& cmd = runner.seen[0];
  EXPECT_EQ(cmd.program, system_tool("powershell"));
  EXPECT_EQ(cmd.timeout_secs, 12u);
  ASSERT_EQ(cmd.args.size(), 6u);
  // The first five arguments are fixed and the sixth is the encoded script, which carries a prefix
  // that sets the output to UTF-8 and silences progress records.
  EXPECT_EQ(std::vector<std::string>(cmd.args.begin(), cmd.args.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand"}));
  EXPECT_EQ(cmd.args[5], powershell_encoded_command("[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;"
                                                     "$ProgressPreference='SilentlyContinue';Get-Thing | ConvertTo-Json"));
}

TEST(RunPowershell, AnswerExtraction) {
  struct Case {
    const char* name;
    const char* output;
    std::optional<Json> want;
  };
  // The answer runs from the first opening bracket to the last matching closer. In the spoiled
  // case that span is [1,2], a line break and finished [ok], which is not JSON, so there is no
  // answer.
  const Case cases[] = {
      {"object after a warning", "WARNING: x\n{\"k\": 1}\n", Json::parse(R"({"k":1})")},
      {"array", "[1,2,3]", Json::parse("[1,2,3]")},
      {"no opener", "nothing here", std::nullopt},
      {"closer only before opener", "} {", std::nullopt},
      {"later line with the closer spoils it", "[1,2]\nfinished [ok]\n", std::nullopt},
      {"timed out mid-answer", "{\"k\": ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_answer(c.output), c.want) << c.name;
}

TEST(RunPowershell, ArgsVariantPrefix) {
  ScriptedRunner runner;
  ScopedRunner scope(&runner);
  run_powershell_args({"-Command", "Get-Date"});
  ASSERT_EQ(runner.seen.size(), 1u);
  // This variant passes its arguments on as they are, with no time-out, no encoding and no
  // -NonInteractive.
  EXPECT_FALSE(runner.seen[0].timeout_secs);
  EXPECT_EQ(runner.seen[0].args,
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", "Get-Date"}));
}

// Lengths 0 to 6 cover every padding: one leftover byte gives two equals signs, two give one, and
// a full group of three gives none.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, want] : vectors) EXPECT_EQ(base64_encode(in), want) << in;
}

TEST(Base64, EncodedCommandMatchesPython) {
  // The last character lies outside the basic plane, so UTF-16 needs a surrogate pair for it. The
  // Python side spells the same text in ASCII escapes, which keeps the source's encoding out of
  // the comparison.
  const std::string script = "Write-Output 'ñ €' ; \xF0\x9F\x98\x80 $x";
  const auto py = norvane::testing::run_python(
      "import base64\nprint(base64.b64encode('" + std::string("Write-Output \\'\\u00f1 \\u20ac\\' ; \\U0001F600 $x") +
      "'.encode('utf-16-le')).decode(), end='')\n");
  if (!py) GTEST_SKIP() << "python3 oracle not available";
  EXPECT_EQ(powershell_encoded_command(script), *py);
}

TEST(Base64, DecodedCommandGivesTheScriptBack) {
  const std::string script = "Write-Output 'ñ €' ; \xF0\x9F\x98\x80 $x";
  EXPECT_EQ(powershell_decoded_command(powershell_encoded_command(script)), script);
  EXPECT_EQ(powershell_decoded_command(powershell_encoded_command("ab")), "ab");
  // The three fail differently: a character outside the alphabet, padding in the middle, and YQ==,
  // which decodes to the single byte 61 and so to half a UTF-16 unit.
  for (const char* bad : {"Zm9v!", "Zg==Zg==", "YQ=="}) EXPECT_EQ(powershell_decoded_command(bad), std::nullopt) << bad;
}

TEST(Base64, LenientDecodingSkipsWhatIsOutsideTheAlphabet) {
  // In Zm9vY the lone last character carries 6 bits, too few for a byte, so it is dropped and foo
  // remains.
  const std::pair<const char*, const char*> vectors[] = {
      {"Zm9vYmFy", "foobar"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9v\r\nYmFy", "foobar"},
      {"Z!m9 v", "foo"},      {"Zm9vY", "foo"},     {"", ""},              {"====", ""}};
  for (const auto& [in, want] : vectors) EXPECT_EQ(base64_decode_lenient(in), want) << in;
  // Every byte value, against Python's decoder.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const auto py = norvane::testing::run_python(
      "import base64,sys\nsys.stdout.write(base64.b64decode('" + base64_encode(all) + "').hex())\n");
  if (!py) GTEST_SKIP() << "python3 oracle not available";
  std::string hex;
  // Compared as hex because the 256 values include NUL and bytes that are not text. The loop
  // variable is unsigned so that the shift stays within 0 to 15: A2 gives a and 2.
  for (const unsigned char c : base64_decode_lenient(base64_encode(all))) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  EXPECT_EQ(hex, *py);
}

// Valid UTF-8 is kept as it is; the text with a lone A2 is not valid, so it is read through the
// OEM page instead.
TEST(DecodeConsole, Choices) {
  EXPECT_EQ(decode_console_bytes("plain ascii"), "plain ascii");
  EXPECT_EQ(decode_console_bytes("válido €"), "válido €");
  EXPECT_EQ(decode_console_bytes("Configuraci\xA2n"), "Configuración");
  EXPECT_EQ(decode_console_bytes(""), "");
}

TEST(DecodeConsole, OemTableMatchesPythonCp850) {
#ifdef _WIN32
  GTEST_SKIP() << "the OEM page is the system's own on Windows";
#endif
  // The string begins with 80, a continuation byte with nothing before it, so it cannot pass as
  // UTF-8 and all 128 bytes go through the OEM table.
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  const auto py = norvane::testing::run_python(
      "import sys\nsys.stdout.buffer.write(bytes(range(0x80, 0x100)).decode('cp850').encode('utf-8'))\n");
  if (!py) GTEST_SKIP() << "python3 oracle not available";
  EXPECT_EQ(decode_console_bytes(high), *py);
}

TEST(DecodeUtf8Lossy, ReplacesInvalidBytes) {
  EXPECT_EQ(decode_utf8_lossy("ok"), "ok");
  // FF can never occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literals are split
  // because a following b would be read as part of the hex escape.
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(ExpandEnvVars, Table) {
  set_env("TERVALUNE_TEST_ROOT", "C:\\Win");
  struct Case {
    const char* in;
    const char* want;
  };
  // Names that are not set, empty names and single percent signs stay as written. In the doubled
  // case the percent sign that closes the first name is not taken as the opening of the second.
  const Case cases[] = {
      {"%TERVALUNE_TEST_ROOT%\\System32", "C:\\Win\\System32"},
      {"pre %TERVALUNE_TEST_ROOT% post", "pre C:\\Win post"},
      {"%TERVALUNE_TEST_UNSET_VAR%\\x", "%TERVALUNE_TEST_UNSET_VAR%\\x"},
      {"%%", "%%"},
      {"ends with %", "ends with %"},
      {"a%b", "a%b"},
      {"%TERVALUNE_TEST_ROOT%%TERVALUNE_TEST_ROOT%", "C:\\WinC:\\Win"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_env_vars(c.in), c.want) << c.in;
  set_env("TERVALUNE_TEST_ROOT", nullptr);
}

// The value contains its own name, so scanning inserted text again would replace it without end.
TEST(ExpandEnvVars, InsertedValueIsNotScannedAgain) {
  set_env("TERVALUNE_TEST_PCT", "%TERVALUNE_TEST_PCT%");
  EXPECT_EQ(expand_env_vars("%TERVALUNE_TEST_PCT%!"), "%TERVALUNE_TEST_PCT%!");
  set_env("TERVALUNE_TEST_PCT", nullptr);
}

TEST(Quoting, WindowsArguments) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "plain"},         {"", "\"\""},
      {"two words", "\"two words\""}, {"a\"b", "\"a\\\"b\""},
      {"C:\\dir\\", "C:\\dir\\"}, {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.in), c.want) << c.in;
}

// Gives only the inside of a single-quoted literal; the caller adds the outer quotes. PowerShell
// also reads the curly forms U+2018 to U+201B as single quotes, so each of them is doubled like
// the plain one.
TEST(Quoting, PowershellLiterals) {
  EXPECT_EQ(powershell_quote("C:\\Juegos"), "C:\\Juegos");
  EXPECT_EQ(powershell_quote("O'Brien"), "O''Brien");
  EXPECT_EQ(powershell_quote("a\xE2\x80\x98" "b\xE2\x80\x99" "c"), "a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x99\xE2\x80\x99" "c");
  EXPECT_EQ(powershell_quote("\xE2\x80\x9A\xE2\x80\x9B"), "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B");
}

}  // namespace TVN_TEST_NS
