// The canonical manifest text and display texts (against Python's json.dumps and repr on Linux),
// the manifest fetch (a scripted client, a local server, envelopes signed by the signing tool),
// the evaluation of a manifest, the package reader (archives made here byte by byte for every
// rule and error, and packages made by Python's zipfile and by the zip tool on Linux), and the
// apply-update run on temporary program folders, with the stand-in program started for real.
#include "norvane-update/lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "norvane-core/coders/crc32.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/folderjudge.h"
#include "hex_support.h"
#include "norvane-core/net/httpserver.h"
#include "norvane-core/process/processes.h"
#include "seam_reset.h"
#include "stand_in.h"
#include "test_support.h"
#include "norvane-core/net/web.h"
#include "norvane-core/text/text.h"
#include "norvane-update/zip.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using testing::hex_of;

// A test that replaced the built-in key text and failed half-way leaves it to no other test.
const bool kKeyReset = testing::register_test_reset([] { set_builtin_update_key_for_tests(std::nullopt); });
using testing::ScratchDir;
using testing::write_file;

// ---- Canonical JSON text ----

Json parse(std::string_view text) {
  // A text that does not parse is recorded as a failure and comes back as null, so a caller's loop
  // goes on to its other cases instead of reading an empty result.
  auto v = parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// The members go in as version, app, size and must come out as app, size, version with no blanks.
// This text is what a signature covers, so a changed order or an added blank would make a good
// signature fail.
TEST(CanonicalJson, Examples) {
  Json manifest = Json::object();
  manifest["version"] = "2.4.0";
  manifest["app"] = "tervalune";
  manifest["size"] = 1048576;
  EXPECT_EQ(canonical_json_dump(manifest), R"({"app":"tervalune","size":1048576,"version":"2.4.0"})");

  struct Case { const char* name; std::string json; std::string canonical; };
  // Keys sort by code point. U+1F600 is stored in UTF-16 as D83D DE00, and D83D is less than FFFF,
  // so comparing 16-bit units would put it in front of U+FFFF; by code point it comes after. The
  // number cases keep integer and floating texts apart: "1.0" stays "1.0", and "1e2" is read as a
  // double and gives "100.0".
  const Case cases[] = {
      {"keys by code point", R"({"b":1,"a":2,"A":3,"é":4,"aa":5})", R"({"A":3,"a":2,"aa":5,"b":1,"é":4})"},
      {"nested containers", R"([{},[]])", "[{},[]]"},
      {"sorted at every level", R"({"z":{"y":[{"b":1,"a":2}],"x":null},"a":true})",
       R"({"a":true,"z":{"x":null,"y":[{"a":2,"b":1}]}})"},
      {"code points, not UTF-16 units", "{\"\xf0\x9f\x98\x80\":1,\"\xef\xbf\xbf\":2}", "{\"\xef\xbf\xbf\":2,\"\xf0\x9f\x98\x80\":1}"},
      {"negative integer", "-5", "-5"},
      {"largest unsigned", "18446744073709551615", "18446744073709551615"},
      {"zero", "0", "0"},
      {"float one", "1.0", "1.0"},
      {"exponent literal is a double", "1e2", "100.0"},
      {"false", "false", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_json_dump(parse(c.json)), c.canonical) << c.name;

  const Json text = std::string("\t\"\x01\x7f\xc3\xa9/");
  EXPECT_EQ(canonical_json_dump(text), std::string("\"\\t\\\"\\u0001\x7f\xc3\xa9/\""));
  std::string out = "x";
  json_dump_string(std::string("\b\f\n\r\\\x1f", 6), out);
  EXPECT_EQ(out, R"(x"\b\f\n\r\\\u001f")");
}

TEST(CanonicalJson, FloatTexts) {
  struct Case { double value; const char* text; };
  // The pairs sit on both sides of the two places where the notation changes. 9999999999999998.0
  // is the last double below 1e16 and is still written out, 1e16 takes an exponent; 0.0001 is
  // written out, 0.00001 becomes "1e-05" with at least two exponent digits. The last three values
  // use the spellings of json.dumps, "NaN" and "Infinity", where repr would give "nan" and "inf".
  const Case cases[] = {
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {100.0, "100.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.00001, "-1e-05"},
      {0.00000015, "1.5e-07"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(py_float_text(c.value), c.text) << c.text;
}

TEST(CanonicalJson, DisplayTexts) {
  struct Case { std::string json; const char* text; };
  // A string is shown bare, without quotes, and null, true and false take Python's words.
  // Containers fall back to compact JSON and, unlike the canonical text, keep their member order:
  // {"b":1,"a":2} stays as it is.
  const Case cases[] = {
      {R"("2.4.0")", "2.4.0"}, {"2.4", "2.4"},      {"3", "3"},        {"null", "None"},
      {"true", "True"},        {"false", "False"}, {R"([1,"a"])", R"([1,"a"])"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},    {"1e2", "100.0"},  {"-7", "-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(py_str_of_value(parse(c.json)), c.text) << c.json;
}

// Works for code points up to 0x10FFFF that are not surrogates themselves. Above 0xFFFF the value
// is split into a surrogate pair before the conversion: for U+1F600 the rest is 0xF600, whose
// upper ten bits give D83D and whose lower ten bits (0x200) give DE00.
std::string utf8_of(char32_t cp) {
  std::u16string wide;
  if (cp < 0x10000) {
    wide += static_cast<char16_t>(cp);
  } else {
    wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  return from_wide(wide);
}

// Builds random JSON values from one generator with a fixed seed, so a document that fails comes
// back on the next run. The three methods draw from the same generator: adding or removing one
// draw changes what comes after it.
struct DocGenerator {
  std::mt19937_64 rng{31337};

  // Joins zero to seven pieces, each from a class that the string writer must treat in its own
  // way: controls, the characters around escaping, ASCII from 'A' to 'z' (which includes another
  // backslash), and characters of two, three and four UTF-8 bytes.
  std::string text() {
    std::string s;
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      switch (rng() % 6) {
        case 0: s += static_cast<char>(rng() % 0x20); break;                      // controls
        case 1: s += "\"\\/\x7f"[rng() % 4]; break;
        case 2: s += static_cast<char>('A' + rng() % 58); break;
        case 3: s += utf8_of(0x80 + static_cast<char32_t>(rng() % 0x780)); break;
        case 4: {
          // The draw ends at 0xFFFE. A surrogate cannot stand alone in UTF-8, so that range is
          // replaced by 0xFFFF, which this formula does not reach by itself.
          char32_t cp = 0x800 + static_cast<char32_t>(rng() % 0xF7FF);
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFF;
          s += utf8_of(cp);
          break;
        }
        // The sum runs from 0x10000 to 0x10FFFE, so it stays below the end of Unicode and utf8_of
        // takes its surrogate-pair branch.
        default: s += utf8_of(0x10000 + static_cast<char32_t>(rng() % 0xFFFFF)); break;
      }
    }
    return s;
  }

  double number() {
    switch (rng() % 5) {
      // The mask clears the sign and the lowest exponent bit. The exponent can then not be all
      // ones, so random bits give neither NaN nor infinity, which a JSON document cannot carry;
      // the second draw brings the sign back.
      case 0: return std::bit_cast<double>(rng() & 0x7FEFFFFFFFFFFFFFULL) * (rng() % 2 ? 1 : -1);
      // The conversion to a signed type comes before the subtraction, or small draws would wrap to
      // huge unsigned values. The results run from -1000.0 to 999.999 in steps of a thousandth.
      case 1: return static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) / 1000.0;
      case 2: return std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 50) - 25));
      // Draws reach just below 1e17, so they fall on both sides of 1e16, where the text changes to
      // an exponent.
      case 3: return static_cast<double>(rng() % 100000000000000000ULL);
      // Magnitudes run from 0 to 0.00099 and so cross 0.0001, the lower change of notation. A draw
      // of 0 with the negative sign gives -0.0, whose sign the text must keep.
      default: return (rng() % 2 ? 1 : -1) * static_cast<double>(rng() % 100) * 1e-5;
    }
  }

  Json value(int depth) {
    // Below depth 3 the draw is limited to the first seven cases, which are plain values.
    // Containers therefore nest at most four deep when the call starts at depth 0, and the
    // recursion ends. Strings have two of the cases and come up twice as often as the other kinds.
    switch (rng() % (depth > 3 ? 7 : 9)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      // The shift by 0 to 63 bits keeps the sign and spreads the integers over short and long
      // ones; without it nearly all would have eighteen or nineteen digits. The next case returns
      // the unsigned 64-bit draw, which can pass the signed maximum.
      case 2: return static_cast<std::int64_t>(rng()) >> (rng() % 64);
      case 3: return rng();
      case 4: return number();
      case 5:
      case 6: return text();
      case 7: {
        Json a = Json::array();
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // The right side of the assignment is evaluated first, so the value is drawn before its
        // key. If a key comes up twice, the later value replaces the earlier one and the object
        // has fewer members than the count drawn.
        for (int i = static_cast<int>(rng() % 6); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  }
};

// Generated documents through json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=False).
TEST(CanonicalJson, AgreesWithPythonJsonDumps) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 is the oracle on Linux only";
#else
  // Python is given the same values and writes its own canonical texts; the test then compares
  // line by line. Doubles go over separately as well, so that many more of them are checked than
  // the documents happen to hold.
  DocGenerator gen;
  std::vector<Json> docs;
  for (int i = 0; i < 400; ++i) docs.push_back(gen.value(0));
  std::vector<double> floats;
  for (int i = 0; i < 2000; ++i) floats.push_back(gen.number());
  // Powers of ten and the neighbours just below 1e16 and 1e-4 are added by hand, because random
  // draws would rarely land on the exact places where the notation changes. The largest and the
  // smallest normal double close the range.
  for (int e = -30; e <= 30; ++e) floats.push_back(std::pow(10.0, e));
  floats.push_back(std::nextafter(1e16, 0.0));
  floats.push_back(std::nextafter(1e-4, 0.0));
  floats.push_back(std::numeric_limits<double>::max());
  floats.push_back(std::numeric_limits<double>::min());

  std::ostringstream program;
  program << "import json, struct, sys\n"
          << "docs = [\n";
  // Documents travel as hexadecimal digits, so quotes, backslashes and line ends in them need no
  // escaping inside the Python source. They are sent in their own member order, which leaves the
  // sorting to both sides.
  for (const Json& d : docs) program << "'" << hex_of(dump_compact(d)) << "',\n";
  program << "]\nfloats = [\n";
  // The eight bytes of the double are sent as they lie in memory, with no decimal text in between
  // that could round. The Python side unpacks them with '<d', so the test counts on a
  // little-endian machine.
  for (double f : floats) program << "'" << hex_of(std::string(reinterpret_cast<const char*>(&f), 8)) << "',\n";
  program << "]\n"
          << "out = sys.stdout.buffer\n"
          << "for d in docs:\n"
          << "    v = json.loads(bytes.fromhex(d).decode('utf-8'))\n"
          << "    out.write(json.dumps(v, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode('utf-8').hex().encode() + b'\\n')\n"
          << "for f in floats:\n"
          << "    out.write(repr(struct.unpack('<d', bytes.fromhex(f))[0]).encode() + b'\\n')\n";
  const auto answer = testing::run_python(program.str());
  ASSERT_TRUE(answer);
  std::istringstream lines(*answer);
  std::string line;
  // The answers come back one per line in the order sent, documents first and then floats, and
  // both loops read from the same stream. Each document's answer is hexadecimal, so it cannot
  // contain a line end that would shift the lines after it.
  for (const Json& d : docs) {
    std::getline(lines, line);
    EXPECT_EQ(hex_of(canonical_json_dump(d)), line) << dump_compact(d);
  }
  for (double f : floats) {
    std::getline(lines, line);
    EXPECT_EQ(py_float_text(f), line);
  }
#endif
}

// ---- Manifest fetch and signature check ----

// Answers every request with one scripted result and keeps the calls.
struct ScriptedHttp final : HttpClient {
  // A test that sets no answer gets status 200 and an empty object, which the fetch reads as an
  // unsigned, empty manifest.
  HttpResult answer = HttpResponse{200, "{}"};
  std::vector<HttpCall> calls;
  HttpResult request(const HttpCall& call) override {
    calls.push_back(call);
    return answer;
  }
};

// A data file that cannot be read gives an empty text rather than an error, so the failure shows
// up in the check that uses it.
std::string test_data(const char* name) {
  return read_file_bytes(fs::path(TERVALUNE_TEST_DATA) / name).value_or("");
}

// The public half of the throw-away key that signed tests/data/signed_envelope.json (made by
// tools/sign-manifest.py; the private half was discarded).
UpdatePublicKey envelope_key() { return *parse_public_key(test_data("signed_envelope.pub")); }

// Runs one fetch against one scripted reply. The client is a local object, so its address must be
// taken out of the seam again before the function returns; otherwise the next fetch would call an
// object that no longer exists.
ManifestFetch fetch_reply(HttpResult answer, std::optional<UpdatePublicKey> key = envelope_key()) {
  ScriptedHttp http;
  http.answer = std::move(answer);
  set_http_client_for_tests(&http);
  auto r = update_fetch_manifest("2.3.114", key);
  set_http_client_for_tests(nullptr);
  return r;
}

// Flattens the three things a fetch can tell into one text, so that a table can compare them at
// once: the error alone, or "signed " or "unsigned " followed by the manifest in compact JSON.
std::string fetch_outcome(const ManifestFetch& r) {
  if (!r) return r.error();
  return std::string(r->is_signed ? "signed " : "unsigned ") + dump_compact(r->manifest);
}

std::string fetch_body(std::string body, std::optional<UpdatePublicKey> key = envelope_key()) {
  return fetch_outcome(fetch_reply(HttpResponse{200, std::move(body)}, key));
}

TEST(BytesFromhex, ReadsPairsAndSaysWhereItStopped) {
  struct Case { const char* name; std::string in; std::string out; };
  const std::string at = "non-hexadecimal number found in fromhex() arg at position ";
  // Blanks are skipped between pairs but not inside one, so "a b" fails at position 1, where the
  // second digit should be. A lone digit fails at the position just past the text: "a" gives 1.
  // Vertical tab and no-break space do not count as blanks here, although other Python functions
  // skip them, and an empty text is a valid result of no bytes.
  const Case cases[] = {
      {"blank inside a pair", "a b", at + "1"},
      {"second digit bad", "0g", at + "1"},
      {"first digit bad", "g0", at + "0"},
      {"single digit", "a", at + "1"},
      {"blank after a single digit", "0 ", at + "1"},
      {"vertical tab is not skipped", "00\v", at + "2"},
      {"no-break space is not skipped", "00\xC2\xA0", at + "2"},
      {"empty", "", ""},
      {"blanks only", " \t\r\n\f", ""},
      {"both cases, blanks between pairs", " 0A\tff\n7b ", "0aff7b"},
  };
  for (const auto& c : cases) {
    const auto r = bytes_fromhex(c.in);
    EXPECT_EQ(r ? hex_of(*r) : r.error(), c.out) << c.name;
  }
  // Sixty-four pairs with a blank after each one, the last included, must give 64 bytes: blanks
  // add nothing to the length, which is what decides whether a value can be an Ed25519 signature.
  std::string spaced;
  for (int i = 0; i < 64; ++i) spaced += "a5 ";
  EXPECT_EQ(bytes_fromhex(spaced)->size(), 64u);
}

TEST(UpdateFetchManifest, AsksTheManifestAddressWithTheUpdatersHeaders) {
  ScriptedHttp http;
  // From here until the reset below, every fetch goes to the local client, which answers without a
  // network. Two fetches are made, and the recorded calls are checked after both seams have been
  // put back.
  set_http_client_for_tests(&http);
  testing::set_env("KQ_UPDATE_URL", "http://127.0.0.1:9/otra/ruta.json?x=1 ");
  (void)update_fetch_manifest("2.3.114", std::nullopt);
  // A variable that is set but empty counts as not set, so the second call must use the default
  // address. The first one, with its trailing blank, shows that a given address is neither trimmed
  // nor encoded.
  testing::set_env("KQ_UPDATE_URL", "");
  (void)update_fetch_manifest("2.3.114", std::nullopt);
  testing::set_env("KQ_UPDATE_URL", nullptr);
  set_http_client_for_tests(nullptr);
  ASSERT_EQ(http.calls.size(), 2u);
  EXPECT_EQ(http.calls[0].url, "http://127.0.0.1:9/otra/ruta.json?x=1 ") << "used unchanged";
  EXPECT_EQ(http.calls[1].url, "https://tervalune.app/version.json");
  const HttpCall& c = http.calls[0];
  EXPECT_EQ(c.method, "GET");
  // The comparison is on the whole list, so an extra header or another order fails too. The
  // version in the first header is the running one that was passed to the fetch.
  EXPECT_EQ(c.headers, (HttpHeaders{{"User-Agent", "Tervalune/2.3.114 (actualizaciones)"}, {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(c.body, std::nullopt);
  EXPECT_EQ(c.timeout_ms, 10000u);
  EXPECT_FALSE(c.on_piece);
}

// The whole road through the real client: a local server answers the envelope that the tool
// signed, and sees the updater's headers in their order.
TEST(UpdateFetchManifest, FetchesFromALocalServer) {
  // Port 0 lets the system choose a free port, so runs side by side do not collide; the address
  // for the fetch is built from the port the server reports.
  auto server = http_listen_loopback(0);
  ASSERT_TRUE(server) << server.error();
  std::vector<HttpHeader> seen;
  // The fetch below blocks until it has its reply, so the server has to answer from a second
  // thread. That thread writes `seen`, which the test may read only after the join.
  std::thread answering([&] {
    auto pending = (*server)->receive();
    if (!pending) return;
    seen = pending->request().headers;
    pending->respond(HttpReplyData{200, {{"Content-Type", "application/json"}}, test_data("signed_envelope.json")});
  });
  testing::set_env("KQ_UPDATE_URL", ("http://127.0.0.1:" + std::to_string((*server)->port()) + "/version.json").c_str());
  const auto r = update_fetch_manifest("2.3.114", envelope_key());
  testing::set_env("KQ_UPDATE_URL", nullptr);
  // The join comes before stop, because the thread still uses the server, and before the
  // assertions: a failed ASSERT returns from the test, and destroying a thread that was not joined
  // ends the whole program.
  answering.join();
  (*server)->stop();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_signed);
  EXPECT_EQ(r->manifest["version"], "2.4.0");
  std::vector<std::string> names;
  // Only the two headers under test are collected, in the order they arrived, since a client adds
  // others of its own. Names are compared without regard to case; values must match exactly.
  for (const auto& h : seen) {
    if (iequals_ascii(h.name, "User-Agent")) {
      names.push_back("User-Agent");
      EXPECT_EQ(h.value, "Tervalune/2.3.114 (actualizaciones)");
    }
    if (iequals_ascii(h.name, "Cache-Control")) {
      names.push_back("Cache-Control");
      EXPECT_EQ(h.value, "no-cache");
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"User-Agent", "Cache-Control"}));
}

// The replies a broken update site gives, through the real client and a local server.
TEST(UpdateFetchManifest, ALocalServersFailingReplies) {
  struct Case { const char* name; unsigned status; std::string body; std::string outcome; };
  const Case cases[] = {
      {"not found", 404, "{}", "HTTP Error 404"},
      {"a letter", 200, "x", "expected value at line 1 column 1"},
      {"a list", 200, "[]", "'list' object has no attribute 'get'"},
      {"bad byte", 200, "\xff", "'utf-8' codec can't decode bytes: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  // Each case has its own server and thread, so a reply that goes wrong leaves nothing behind for
  // the next case. The ASSERT on the server stands before the thread exists, so its early return
  // has no thread to join.
  for (const auto& c : cases) {
    auto server = http_listen_loopback(0);
    ASSERT_TRUE(server) << server.error();
    std::thread answering([&] {
      if (auto pending = (*server)->receive()) pending->respond(HttpReplyData{c.status, {}, c.body});
    });
    testing::set_env("KQ_UPDATE_URL", ("http://127.0.0.1:" + std::to_string((*server)->port()) + "/version.json").c_str());
    const auto r = update_fetch_manifest("2.3.114", envelope_key());
    testing::set_env("KQ_UPDATE_URL", nullptr);
    answering.join();
    (*server)->stop();
    EXPECT_EQ(fetch_outcome(r), c.outcome) << c.name;
  }
}

TEST(UpdateFetchManifest, ErrorsInTheOrderTheyAreChecked) {
  const std::string codec = "'utf-8' codec can't decode bytes: ";
  struct Case { const char* name; HttpResult answer; std::string outcome; };
  // Each case gets past the checks before its own. A transport error passes through unchanged,
  // then the status is judged (399 goes on, 404 does not), then UTF-8, JSON, the type of the
  // envelope and at last the signature. Byte positions count from 0: in the two sequence cases the
  // text {"a":" fills bytes 0 to 5, so the bad character begins at 6. A broken sequence and one
  // cut off by the end have different messages.
  const Case cases[] = {
      {"no reply", std::unexpected(std::string("error de red 12029")), "error de red 12029"},
      {"not found", HttpResponse{404, "{}"}, "HTTP Error 404"},
      {"status 399 goes on", HttpResponse{399, "{}"}, "unsigned {}"},
      {"empty body", HttpResponse{200, ""}, "EOF while parsing a value at line 1 column 0"},
      {"a letter", HttpResponse{200, "x"}, "expected value at line 1 column 1"},
      {"a list", HttpResponse{200, "[]"}, "'list' object has no attribute 'get'"},
      {"null", HttpResponse{200, "null"}, "'NoneType' object has no attribute 'get'"},
      {"a number", HttpResponse{200, "1.5"}, "'float' object has no attribute 'get'"},
      {"a string", HttpResponse{200, "\"s\""}, "'str' object has no attribute 'get'"},
      {"bad byte", HttpResponse{200, "\xff"}, codec + "invalid utf-8 sequence of 1 bytes from index 0"},
      {"bad sequence", HttpResponse{200, "{\"a\":\"\xe2\x82z\"}"}, codec + "invalid utf-8 sequence of 2 bytes from index 6"},
      {"cut sequence", HttpResponse{200, "{\"a\":\"\xe2\x82"}, codec + "incomplete utf-8 byte sequence from index 6"},
      {"sig a number", HttpResponse{200, R"({"sig":5})"}, "fromhex() argument must be str, not int"},
      {"sig true", HttpResponse{200, R"({"sig":true})"}, "fromhex() argument must be str, not bool"},
      {"sig a float", HttpResponse{200, R"({"sig":0.5})"}, "fromhex() argument must be str, not float"},
      {"sig a list", HttpResponse{200, R"({"sig":[1]})"}, "fromhex() argument must be str, not list"},
      {"sig an object", HttpResponse{200, R"({"sig":{"a":1}})"}, "fromhex() argument must be str, not dict"},
      {"sig not hexadecimal", HttpResponse{200, R"({"sig":"0g"})"}, "non-hexadecimal number found in fromhex() arg at position 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_outcome(fetch_reply(c.answer)), c.outcome) << c.name;
}

TEST(UpdateFetchManifest, UnsignedWithoutAnError) {
  const std::string digits126(126, 'a'), digits128(128, '0'), digits130(130, 'a');
  struct Case { const char* name; std::string body; std::optional<UpdatePublicKey> key; std::string outcome; };
  // A signature that is absent, null, empty or 0 counts as none, and the fetch still succeeds.
  // Without a key the member is not examined, so the number 5, an error in the test above, passes
  // here. 126 and 130 digits decode to 63 and 65 bytes, one off the length needed, and are also
  // merely unsigned. A manifest of null becomes an empty object, while the number 5 is kept for
  // the evaluation to refuse.
  const Case cases[] = {
      {"no sig", R"({"manifest":{"version":"2.4"}})", envelope_key(), R"(unsigned {"version":"2.4"})"},
      {"sig null", R"({"sig":null})", envelope_key(), "unsigned {}"},
      {"sig empty", R"({"sig":""})", envelope_key(), "unsigned {}"},
      {"sig zero", R"({"sig":0})", envelope_key(), "unsigned {}"},
      {"no key: sig not even looked at", R"({"sig":5})", std::nullopt, "unsigned {}"},
      {"126 digits", R"({"sig":")" + digits126 + "\"}", envelope_key(), "unsigned {}"},
      {"130 digits", R"({"sig":")" + digits130 + "\"}", envelope_key(), "unsigned {}"},
      {"64 bytes that do not verify", R"({"sig":")" + digits128 + "\"}", envelope_key(), "unsigned {}"},
      {"manifest absent or not truthy", R"({"manifest":null,"other":1})", envelope_key(), "unsigned {}"},
      {"manifest kept whatever it is", R"({"manifest":5})", envelope_key(), "unsigned 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_body(c.body, c.key), c.outcome) << c.name;
}

TEST(UpdateFetchManifest, ReadsOnlyTheFirst200000Bytes) {
  // The value ends within the limit: what lies beyond it is never read.
  std::string body = R"({"manifest":{"version":"2.4"}})";
  // The padding fills the body to exactly 200000 bytes, and what follows is neither JSON nor valid
  // UTF-8. If one byte more were read, the result would be an error instead of the manifest.
  body += std::string(200000 - body.size(), ' ') + "junk \xff";
  EXPECT_EQ(fetch_body(body), R"(unsigned {"version":"2.4"})");
  // A string running past the limit ends the text inside it.
  std::string long_text = R"({"manifest":{"notes":")" + std::string(250000, 'a') + "\"}}";
  // The limit cuts the long string before its closing quote, so the parser reaches the end at
  // column 200000 although the server's full text is valid JSON.
  EXPECT_EQ(fetch_body(long_text), "EOF while parsing a string at line 1 column 200000");
  // A cut through a two-byte character.
  std::string cut = R"({"manifest":{"notes":")";
  // The letters bring the text to 199999 bytes, so the first byte of é has index 199999 and is the
  // last one read; its second byte falls outside the limit. The decoder reports the half character
  // before the JSON parser sees the text.
  cut += std::string(199999 - cut.size(), 'a') + "\xc3\xa9\"}}";
  EXPECT_EQ(fetch_body(cut), "'utf-8' codec can't decode bytes: incomplete utf-8 byte sequence from index 199999");
}

TEST(UpdateFetchManifest, TheSignatureCoversTheCanonicalText) {
  const Json envelope = *parse_json_text(test_data("signed_envelope.json"));
  EXPECT_EQ(fetch_body(test_data("signed_envelope.json")), "signed " + dump_compact(envelope["manifest"]));

  // Members in another order, blanks between the tokens, the signature in upper case with
  // blanks between its pairs: still the same signed text.
  Json reordered = Json::object();
  const Json& m = envelope["manifest"];
  // Walking the members backwards gives an object with the same content in the opposite order;
  // only sorting the keys brings it back to the text that was signed.
  for (auto it = m.rbegin(); it != m.rend(); ++it) reordered[it.key()] = it.value();
  std::string sig;
  for (char c : envelope["sig"].get<std::string>()) sig += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Inserting from the back keeps the smaller positions valid. All positions are even, so the
  // blanks fall between pairs: 126 gets a space, 124 an escaped line end and tab, and so on down
  // to 2. The JSON reader turns the escapes into real blanks, which the hexadecimal reader then
  // skips.
  for (std::size_t i = 126; i > 0; i -= 2) sig.insert(i, i % 4 ? " " : "\\n\\t");  // escaped in the JSON text
  const std::string respaced = "{\n  \"sig\" : \"" + sig + "\",\n  \"manifest\" :\n" + dump_indented(reordered, 4) + "\n}\n";
  EXPECT_EQ(fetch_body(respaced).substr(0, 7), "signed ");

  Json changed = envelope;
  // One byte more in the stated size is enough to break the signature. The fetch itself still
  // succeeds and only reports the manifest as unsigned; it is the evaluation that turns this into
  // a refusal.
  changed["manifest"]["size"] = changed["manifest"]["size"].get<std::uint64_t>() + 1;
  const auto fetched = fetch_reply(HttpResponse{200, dump_compact(changed)});
  ASSERT_TRUE(fetched);
  EXPECT_FALSE(fetched->is_signed);
  EXPECT_EQ(update_evaluate(fetched, "2.3.114").msg,
            "No se pudo buscar actualizaciones: la firma de la actualización no es válida; no se instalará nada");
  EXPECT_EQ(fetch_body(test_data("signed_envelope.json"), std::nullopt).substr(0, 9), "unsigned ") << "no key";
}

TEST(UpdatePublicKey, BuiltInKeyFirstThenTheKeyFiles) {
  ScratchDir dir;
  // The key text is wrapped in blanks and a line end, as a text file may have them, so the file
  // cases also check that these do not matter.
  const std::string file_key = "  " + std::string(test_data("signed_envelope.pub")) + "\n";
  std::string paired;  // the same key with blanks between its pairs
  const std::string digits = trim_space(file_key);
  for (std::size_t i = 0; i < digits.size(); i += 2) paired += digits.substr(i, 2) + " ";

  // The built-in text reads as a key, so the key files do not matter.
  write_file(dir.path() / "clave_actualizaciones.pub", file_key);
  const auto builtin = update_public_key(dir.path());
  ASSERT_TRUE(builtin);
  // If the built-in key and the key in the file were equal, the test could not tell which of the
  // two had been returned.
  EXPECT_NE(builtin, envelope_key());

  struct Case { const char* name; std::string in_folder; std::string in_kq; std::optional<UpdatePublicKey> key; };
  // The program folder is looked at before its "kq" subfolder. A file that does not read as a key,
  // such as one with a byte-order mark, does not end the search: the next place is tried, and with
  // nothing there the result is no key. Dropping the first two digits leaves 31 bytes, one too
  // few.
  const Case cases[] = {
      {"program folder", file_key, "", envelope_key()},
      {"blanks between pairs and a line end", paired + "\r\n", "", envelope_key()},
      {"byte-order mark: the next place", "\xEF\xBB\xBF" + digits, paired, envelope_key()},
      {"byte-order mark and nothing else", "\xEF\xBB\xBF" + digits, "", std::nullopt},
      {"not UTF-8", digits + "\xff", "", std::nullopt},
      {"31 bytes", digits.substr(2), "", std::nullopt},
      {"none at all", "", "", std::nullopt},
  };
  // A built-in text that does not read as a key makes the lookup go on to the files; with the real
  // text they would not be reached.
  set_builtin_update_key_for_tests("not a key");
  for (const auto& c : cases) {
    ScratchDir program;
    // An empty text in the table means that no file is written, not that an empty file exists.
    if (!c.in_folder.empty()) write_file(program.path() / "clave_actualizaciones.pub", c.in_folder);
    if (!c.in_kq.empty()) write_file(program.path() / "kq" / "clave_actualizaciones.pub", c.in_kq);
    EXPECT_EQ(update_public_key(program.path()), c.key) << c.name;
  }
  set_builtin_update_key_for_tests(std::nullopt);
  EXPECT_EQ(update_public_key(dir.path()), builtin);
}

// ---- Update evaluation and version order ----

std::string parts_text(const VersionParts& parts) {
  std::string out;
  for (__int128 p : parts) {
    if (!out.empty()) out += ",";
    const bool negative = p < 0;
    // The magnitude is taken in the unsigned type, because the lowest 128-bit value has no
    // positive counterpart and negating it as a signed number would overflow.
    unsigned __int128 m = negative ? -static_cast<unsigned __int128>(p) : static_cast<unsigned __int128>(p);
    std::string digits;
    // The standard library has no text conversion for this type, so the digits are taken from the
    // right and put in front. The loop runs at least once, so that 0 gives "0" and not an empty
    // part.
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    out += (negative ? "-" : "") + digits;
  }
  return out;
}

TEST(VersionParts, ReadsPartsAsPythonsIntDoes) {
  struct Case { std::string text; const char* parts; };
  // One part that does not read as an integer makes the whole version [0], not just that part, as
  // "2.4." and "2.3.114-beta" show. Blanks, a sign, single underscores between digits and decimal
  // digits of other scripts are accepted as in Python's int; leading lower-case v's are dropped, a
  // capital V is not. The largest value read is 2^127 - 1, and one more gives [0] even after a
  // good first part.
  const Case cases[] = {
      {" v2.4 ", "2,4"},      {"2 . 4", "2,4"},        {"\xd9\xa2.\xd9\xa4", "2,4"},  // Arabic-Indic digits
      {"vv2", "2"},           {"1_000", "1000"},       {"-1.2", "-1,2"},
      {"+7", "7"},            {"02.3.114", "2,3,114"}, {"\xef\xbc\x93\xe3\x80\x80", "3"},  // fullwidth 3, ideographic space
      {"", "0"},              {"V2.4", "0"},           {"2..4", "0"},
      {"2.4.", "0"},          {"1__0", "0"},           {"_1", "0"},
      {"1_", "0"},            {"+_1", "0"},            {"-", "0"},
      {"2.3.114-beta", "0"},  {"\xc2\xb2", "0"},  // superscript two is a number, not a decimal digit
      {"170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
      {"-170141183460469231731687303715884105727", "-170141183460469231731687303715884105727"},
      {"1.170141183460469231731687303715884105728", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parts_text(version_parts(c.text)), c.parts) << c.text;
}

TEST(VersionParts, NewerThanTheRunningVersion) {
  const VersionParts running = version_parts("2.3.114");
  struct Case { const char* version; bool newer; };
  const Case cases[] = {
      {"2.3.115", true}, {"2.4", true},     {"3", true},           {"v2.4.0", true}, {"2.3.114.0", true},
      {"2.3.114", false}, {"2.3.113", false}, {"2.3", false}, {"2.3.114-beta", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_newer(version_parts(c.version), running), c.newer) << c.version;
  // As text "2.10" would sort before "2.9"; as numbers 10 is greater than 9. In the next line the
  // leading zero disappears on reading, so the two versions are equal.
  EXPECT_TRUE(version_newer(version_parts("2.10"), version_parts("2.9")));
  EXPECT_FALSE(version_newer(version_parts("02.3.114"), running));
}

// The manifest text must be valid JSON, since the parsed value is used without a check. The
// running version is fixed at 2.3.114 for the tests that go through here.
UpdateInfo evaluate_manifest(const std::string& manifest, bool is_signed = true) {
  return update_evaluate(FetchedManifest{*parse_json_text(manifest), is_signed}, "2.3.114");
}

TEST(UpdateEvaluate, StatusAndMessage) {
  const std::string refused = "No se pudo buscar actualizaciones: ";
  struct Case { const char* name; std::string manifest; bool is_signed; std::string status; std::string msg; };
  // The table also fixes the order of the checks: a version of 0 in an unsigned manifest is
  // reported as a missing version, not as a bad signature. A null app counts as absent, but an
  // empty one or one in another case is refused. A changes value of 0 counts as no changes; a text
  // or an object is walked like in Python, by characters or keys, and so fails on its first item.
  const Case cases[] = {
      {"newer", R"({"version":"2.4.0"})", true, "available", "Hay una versión nueva: v2.4.0"},
      {"number version", R"({"version":2.4})", true, "available", "Hay una versión nueva: v2.4"},
      {"integer version", R"({"version":3})", true, "available", "Hay una versión nueva: v3"},
      {"same", R"({"version":"2.3.114"})", true, "uptodate", "Ya tienes la versión más reciente."},
      {"true reads as [0]", R"({"version":true})", true, "uptodate", "Ya tienes la versión más reciente."},
      {"version zero before the signature", R"({"version":0})", false, "error", refused + "respuesta sin versión"},
      {"empty version", R"({"version":""})", true, "error", refused + "respuesta sin versión"},
      {"null version", R"({"version":null})", true, "error", refused + "respuesta sin versión"},
      {"unsigned", R"({"version":"2.4.0"})", false, "error",
       refused + "la firma de la actualización no es válida; no se instalará nada"},
      {"other app", R"({"version":"2.4.0","app":"Tervalune"})", true, "error",
       refused + "el archivo de versión es de otra app (Sonmira); no se instalará nada"},
      {"app empty", R"({"version":"2.4.0","app":""})", true, "error",
       refused + "el archivo de versión es de otra app (Sonmira); no se instalará nada"},
      {"app a number", R"({"version":"2.4.0","app":5})", true, "error",
       refused + "el archivo de versión es de otra app (Sonmira); no se instalará nada"},
      {"app null", R"({"version":"2.4.0","app":null})", true, "available", "Hay una versión nueva: v2.4.0"},
      {"changes true", R"({"version":"2.4.0","changes":true})", true, "error", refused + "'bool' object is not iterable"},
      {"changes a number", R"({"version":"2.4.0","changes":2})", true, "error", refused + "'int' object is not iterable"},
      {"changes a text", R"({"version":"2.4.0","changes":"x"})", true, "error", refused + "'str' object has no attribute 'get'"},
      {"changes an object", R"({"version":"2.4.0","changes":{"a":1}})", true, "error",
       refused + "'str' object has no attribute 'get'"},
      {"third change a text", R"({"version":"2.4.0","changes":[{},{"version":"2.4"},"x"]})", true, "error",
       refused + "'str' object has no attribute 'get'"},
      {"a change null", R"({"version":"2.4.0","changes":[null]})", true, "error",
       refused + "'NoneType' object has no attribute 'get'"},
      {"changes zero", R"({"version":"2.4.0","changes":0})", true, "available", "Hay una versión nueva: v2.4.0"},
      {"not an object", R"([1])", true, "error", refused + "'list' object has no attribute 'get'"},
  };
  for (const auto& c : cases) {
    const UpdateInfo info = evaluate_manifest(c.manifest, c.is_signed);
    EXPECT_EQ(info.status, c.status) << c.name;
    EXPECT_EQ(info.msg, c.msg) << c.name;
    // The flag tells whether a manifest arrived, not whether it was good: it stays true for a
    // refused one and is false only for the failed fetch tested below the loop.
    EXPECT_TRUE(info.manifest_read) << c.name;
    // Details of the offered version are given for "available" and "uptodate" but not for an
    // error, so nothing from a refused manifest can reach a caller through them.
    EXPECT_EQ(info.latest.has_value(), c.status != "error") << c.name;
  }
  const UpdateInfo failed = update_evaluate(std::unexpected(std::string("HTTP Error 404")), "2.3.114");
  EXPECT_EQ(failed.status, "error");
  EXPECT_EQ(failed.msg, refused + "HTTP Error 404");
  EXPECT_FALSE(failed.manifest_read);
  EXPECT_FALSE(failed.latest);
}

TEST(UpdateEvaluate, LatestKeepsTheNewerChangesInOrder) {
  Json changes = Json::array();
  // Fifteen changes from 2.3.129 down to 2.3.115, all newer than the running version. An entry
  // without a version goes in as the fourth, and the running version itself and the number 3 are
  // added at the end.
  for (int i = 15; i >= 1; --i) changes.push_back({{"version", "2.3." + std::to_string(114 + i)}, {"notes", i}});
  changes.insert(changes.begin() + 3, Json{{"notes", "sin versión"}});
  changes.push_back({{"version", "2.3.114"}});
  changes.push_back({{"version", 3}});
  Json m = {{"sha256", "AB"}, {"version", "2.4.0"}, {"page", ""}, {"url", "https://x/p.zip"}, {"changes", changes}};
  UpdateInfo info = evaluate_manifest(dump_compact(m));
  ASSERT_TRUE(info.latest);
  const Json& latest = *info.latest;
  std::vector<std::string> keys;
  for (auto it = latest.begin(); it != latest.end(); ++it) keys.push_back(it.key());
  // The members come out in this fixed order whatever the order in the manifest, which here begins
  // with sha256. Members that the manifest lacks, such as date and size, are present as null.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "date", "url", "size", "sha256", "page", "changes", "signed"}));
  EXPECT_EQ(latest["date"], nullptr);
  EXPECT_EQ(latest["size"], nullptr);
  EXPECT_EQ(latest["sha256"], "AB");
  EXPECT_EQ(latest["page"], "https://tervalune.app");
  EXPECT_EQ(latest["signed"], true);
  // At most twelve changes are kept. The entry without a version takes no place among them: from
  // 2.3.129 the twelfth is 129 - 11 = 118, which is what the last check expects.
  ASSERT_EQ(latest["changes"].size(), 12u);
  EXPECT_EQ(latest["changes"][0]["version"], "2.3.129");
  EXPECT_EQ(latest["changes"][11]["version"], "2.3.118");

  // An empty page was replaced by the default above, but another value is passed on even if it is
  // not a text. With the version equal to the running one the status changes, while the details
  // are still filled in.
  m["page"] = 5;
  m["changes"] = Json::array();
  m["version"] = "2.3.114";
  info = evaluate_manifest(dump_compact(m));
  EXPECT_EQ(info.status, "uptodate");
  EXPECT_EQ((*info.latest)["page"], 5);
  EXPECT_EQ((*info.latest)["changes"], Json::array());
}

// The signing tool against the program: a manifest signed with a fresh key verifies, and the
// tool's signed text is canonical_json_dump's, byte for byte.
TEST(SignManifestTool, SignsTheCanonicalText) {
#ifdef _WIN32
  GTEST_SKIP() << "the tool runs with python3 on Linux";
#else
  ScratchDir dir;
  const fs::path key = dir.path() / "release.pem";
  const fs::path tool = fs::path(TERVALUNE_SOURCE_DIR) / "tools" / "sign-manifest.py";
  if (std::system(("openssl genpkey -algorithm ed25519 -out '" + key.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no openssl command";
  // The values are those on which two JSON writers are likeliest to differ: floats on both sides
  // of the exponent notation, negative zero, an accented key that must sort after the plain ones,
  // control and quote characters, an emoji, and the largest unsigned 64-bit integer.
  const Json manifest = *parse_json_text(
      R"({"version":"2.4.0","zeta":[1.0,1e16,0.1,-0.0,1e-7],"Árbol":{"b":"\u0001\"\\/","a":"é🎮"},"size":18446744073709551615,"n":-5})");
  // The file is written with indentation, so the tool has to parse it and build the canonical text
  // itself; signing the file's bytes as they are would not verify.
  write_file(dir.path() / "manifest.json", dump_indented(manifest, 2));
  const std::string sign = "python3 '" + tool.string() + "' '" + (dir.path() / "manifest.json").string() + "' '" +
                           key.string() + "' -o '" + (dir.path() / "version.json").string() + "'";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  const auto public_key = testing::run_python(
      "import subprocess\nprint(subprocess.run(['python3', r'''" + tool.string() + "''', '--public-key', r'''" +
      key.string() + "'''], capture_output=True, text=True).stdout, end='')\n");
  ASSERT_TRUE(public_key);
  const auto key_bytes = parse_public_key(*public_key);
  ASSERT_TRUE(key_bytes);
  // The tool's output goes through the same fetch as a downloaded envelope, with the public key
  // that the tool derived from the fresh private key.
  EXPECT_EQ(fetch_body(read_file_bytes(dir.path() / "version.json").value_or(""), key_bytes).substr(0, 7), "signed ");

  // The hyphen in the tool's file name rules out a plain import statement, so the module is loaded
  // by its path. Comparing the texts shows where they differ, which a failed signature alone would
  // not.
  const auto tool_text = testing::run_python(
      "import importlib.util, sys\n"
      "spec = importlib.util.spec_from_file_location('sign', r'''" + tool.string() + "''')\n"
      "sign = importlib.util.module_from_spec(spec); spec.loader.exec_module(sign)\n"
      "import json\n"
      "m = json.load(open(r'''" + (dir.path() / "manifest.json").string() + "''', encoding='utf-8'))\n"
      "sys.stdout.buffer.write(sign.canonical_text(m).encode('utf-8'))\n");
  ASSERT_TRUE(tool_text);
  EXPECT_EQ(*tool_text, canonical_json_dump(manifest));
#endif
}

// ---- Package reader ----

struct TestEntry {
  std::string name;
  std::string content;
  // The method and the flags go into both the local header and the directory entry. The method is
  // only a label: the data must already be in that form, as stored_deflate makes it for method 8.
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::optional<std::string> data = std::nullopt;  // the stored bytes when they are not the content
  std::optional<std::uint32_t> crc = std::nullopt;
  // These three change the directory entry alone; the local header keeps the true sizes and place.
  // A case that bends them therefore shows that the reader goes by the directory. The checksum
  // above goes into both headers.
  std::optional<std::uint32_t> csize = std::nullopt, usize = std::nullopt, local_offset = std::nullopt;
};

struct TestArchive {
  std::vector<TestEntry> entries;
  std::string comment = "";
  // Replace the entry count and the directory offset in the end record, while the entries and the
  // directory themselves are written as they are.
  std::optional<std::uint16_t> count = std::nullopt;
  std::optional<std::uint32_t> cd_offset = std::nullopt;
};

// Low byte first, as the zip format wants it: 0x1234 is written as 34 12. Bits above the sixteenth
// are dropped.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The lower half goes first, so 0x04034b50 becomes the bytes 50 4B 03 04, "PK" followed by 3 and
// 4.
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A zip archive written field by field, so that each test can bend one field.
std::string build_zip(const TestArchive& a) {
  // Local headers with their data grow in one text and directory entries in the other, in a single
  // pass over the entries. The directory is appended afterwards, because it has to follow the data
  // and its own offset is known only then.
  std::string out, central;
  for (const TestEntry& e : a.entries) {
    const std::string data = e.data.value_or(e.content);
    // The checksum is that of the content, not of the stored bytes, since a reader checks it after
    // decompressing. The offset on the next line is taken before the header is written and so
    // points at its first byte.
    const std::uint32_t crc = e.crc.value_or(crc32(e.content));
    const std::uint32_t offset = e.local_offset.value_or(static_cast<std::uint32_t>(out.size()));
    const std::uint32_t csize = e.csize.value_or(static_cast<std::uint32_t>(data.size()));
    const std::uint32_t usize = e.usize.value_or(static_cast<std::uint32_t>(e.content.size()));
    put32(out, 0x04034b50);
    put16(out, 20); put16(out, e.flags); put16(out, e.method); put16(out, 0); put16(out, 0x21);
    put32(out, crc); put32(out, static_cast<std::uint32_t>(data.size())); put32(out, static_cast<std::uint32_t>(e.content.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size())); put16(out, 4);
    out += e.name;
    out += "XYZW";  // a local extra field, skipped by its length
    out += data;

    put32(central, 0x02014b50);
    put16(central, 20); put16(central, 20); put16(central, e.flags); put16(central, e.method);
    put16(central, 0); put16(central, 0x21);
    put32(central, crc); put32(central, csize); put32(central, usize);
    // The extra field is 2 bytes here but 4 in the local header, and a 3-byte comment follows. A
    // reader that found the data with the directory's length would start two bytes early, and one
    // that ignored the comment would miss the next entry.
    put16(central, static_cast<std::uint32_t>(e.name.size())); put16(central, 2); put16(central, 3);
    put16(central, 0); put16(central, 0); put32(central, 0); put32(central, offset);
    central += e.name;
    central += "ex";
    central += "cmt";
  }
  // Taken before the directory is appended, so the size of the text so far is the place where the
  // directory will begin.
  const std::uint32_t cd_offset = a.cd_offset.value_or(static_cast<std::uint32_t>(out.size()));
  out += central;
  const std::uint16_t count = a.count.value_or(static_cast<std::uint16_t>(a.entries.size()));
  put32(out, 0x06054b50);
  put16(out, 0); put16(out, 0); put16(out, count); put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size())); put32(out, cd_offset);
  put16(out, static_cast<std::uint32_t>(a.comment.size()));
  out += a.comment;
  return out;
}

// A deflate stream of one stored block, so method 8 can be tested without an encoder.
std::string stored_deflate(std::string_view content) {
  // The first byte marks the last block as stored; the length and its complement follow. For "abc"
  // the stream is 01 03 00 FC FF and the three letters. The length has 16 bits, so the content may
  // have at most 65535 bytes.
  std::string s = "\x01";
  put16(s, static_cast<std::uint32_t>(content.size()));
  put16(s, static_cast<std::uint32_t>(content.size()) ^ 0xFFFF);
  s += content;
  return s;
}

// Every regular file below `root`, by relative path with slashes, with its content.
std::map<std::string, std::string> tree_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  // A folder that does not exist gives an empty result, the same as a folder without files,
  // because the iterator would throw on a missing one. Empty folders do not show up in the result
  // either.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = path_to_utf8(fs::relative(e.path(), root));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    files[rel] = read_file_bytes(e.path()).value_or("<unreadable>");
  }
  return files;
}

struct Extraction {
  std::expected<std::size_t, std::string> result;
  std::map<std::string, std::string> files;
};

// Runs one archive in a folder of its own. The files are read into memory before the return, since
// the scratch folder does not outlive the call. With old content the destination already exists
// and holds one file, so a test can see whether the extraction has touched it.
Extraction extract_bytes(const std::string& archive, bool with_old_content = false) {
  ScratchDir dir;
  write_file(dir.path() / "pkg.zip", archive);
  const fs::path dest = dir.path() / "nuevo";
  if (with_old_content) write_file(dest / "old.txt", "old");
  Extraction x{zip_extract(dir.path() / "pkg.zip", dest), {}};
  x.files = tree_files(dest);
  return x;
}

std::string result_text(const std::expected<std::size_t, std::string>& r) {
  return r ? "ok:" + std::to_string(*r) : r.error();
}

TEST(ZipExtract, WritesTheFilesToInstall) {
  TestArchive a;
  // Covers what is left out: folder entries, the tools and data folders directly below the top
  // folder in either case, and names outside the exact "Tervalune/". A tools folder further down
  // is kept. A name ends at its first zero byte, backslashes separate folders, and without the
  // 0x800 flag a name is read as code page 437, where byte 0x82 is é.
  a.entries = {
      {.name = "Tervalune/", .content = ""},
      {.name = "Tervalune/tervalune.exe", .content = "MZ program"},
      {.name = "Tervalune/ui/index.html", .content = "<html>", .method = 8, .data = stored_deflate("<html>")},
      {.name = "Tervalune/tools/x.exe", .content = "tool"},
      {.name = "Tervalune/Data/y.json", .content = "{}"},
      {.name = "Tervalune/sub/tools/z.txt", .content = "kept"},
      {.name = "Tervalune\\app.exe", .content = "backslash"},
      {.name = "Other/readme.txt", .content = "outside"},
      {.name = "tervalune/x.exe", .content = "other case"},
      {.name = "Tervalune/empty.txt", .content = ""},
      {.name = "Tervalune/dup.txt", .content = "first"},
      {.name = "Tervalune/dup.txt", .content = "second"},
      {.name = std::string("Tervalune/cut.txt\0junk", 22), .content = "cut"},
      {.name = "Tervalune/caf\x82.txt", .content = "cp437"},
      {.name = "Tervalune/ni\xc3\xb1o.txt", .content = "utf8", .flags = 0x800},
  };
  const Extraction x = extract_bytes(build_zip(a), true);
  // Ten entries are written but nine files remain, since dup.txt is counted twice and its second
  // content replaces the first.
  EXPECT_EQ(result_text(x.result), "ok:10");
  const std::map<std::string, std::string> expected = {
      {"tervalune.exe", "MZ program"}, {"ui/index.html", "<html>"}, {"sub/tools/z.txt", "kept"},
      {"app.exe", "backslash"},        {"empty.txt", ""},           {"dup.txt", "second"},
      {"cut.txt", "cut"},              {"café.txt", "cp437"},       {"niño.txt", "utf8"},
  };
  EXPECT_EQ(x.files, expected);  // the old content is gone, the skipped entries never written
}

TEST(ZipExtract, RefusesUnsafePathsBeforeWritingAnything) {
  // Device names are refused with an extension and in either case, and so are parts ending in a
  // dot or a blank, which Windows drops: "x." would land on "x". The path through tools shows that
  // the check also covers entries that would be left out anyway.
  const char* names[] = {"Tervalune/../x", "Tervalune/a/./b", "Tervalune/c:/x", "Tervalune//x",
                         "Tervalune/tools/../../x", "Tervalune/CON", "Tervalune/sub/nul.txt",
                         "Tervalune/com1.log", "Tervalune/x.", "Tervalune/.. /x"};
  for (const char* name : names) {
    TestArchive a;
    // The good entry stands first. Had the files been written as the entries were read, good.txt
    // would be there and old.txt gone; both checks below hold only if the whole list is examined
    // before the destination is touched.
    a.entries = {{.name = "Tervalune/good.txt", .content = "good"}, {.name = name, .content = "bad"}};
    const Extraction x = extract_bytes(build_zip(a), true);
    EXPECT_EQ(result_text(x.result), std::string("ruta no permitida en el paquete: ") + name);
    const std::map<std::string, std::string> untouched = {{"old.txt", "old"}};
    EXPECT_EQ(x.files, untouched) << name;
  }
  // Names that only look alike are fine.
  TestArchive a;
  // "console" merely begins with a device name, com10 lies past the reserved com1 to com9, and
  // dots inside a name are no parent folder. A doubled slash further down is accepted, although
  // one right after the top folder is refused above.
  a.entries = {{.name = "Tervalune/console.txt", .content = "1"}, {.name = "Tervalune/a..b/com10", .content = "2"},
               {.name = "Tervalune/x//y.txt", .content = "3"}};
  EXPECT_EQ(result_text(extract_bytes(build_zip(a)).result), "ok:3");
}

TEST(ZipExtract, PackageWithoutTheTopFolder) {
  const std::string message = "el paquete no trae la carpeta Tervalune";
  TestArchive other_case;
  other_case.entries = {{.name = "tervalune/x.exe", .content = "x"}};
  TestArchive only_dirs;
  // The last name is cut at its zero byte to "Tervalune/d/", so it ends in a slash and counts as a
  // folder like the two before it.
  only_dirs.entries = {{.name = "Tervalune/", .content = ""}, {.name = "Tervalune/ui/", .content = ""},
                       {.name = std::string("Tervalune/d/\0x", 14), .content = ""}};
  TestArchive only_skipped;
  only_skipped.entries = {{.name = "Tervalune/TOOLS/a.exe", .content = "a"}};
  TestArchive no_entries;
  for (const TestArchive* a : {&other_case, &only_dirs, &only_skipped, &no_entries}) {
    const Extraction x = extract_bytes(build_zip(*a), true);
    EXPECT_EQ(result_text(x.result), message);
    // The old file is still there, so a package with nothing to install is turned down before the
    // destination is cleared.
    EXPECT_EQ(x.files.count("old.txt"), 1u);
  }
}

TEST(ZipExtract, ArchiveFormatErrors) {
  const std::string one = build_zip({.entries = {{.name = "Tervalune/a.txt", .content = "abc"}}});
  // Two ways to bend an archive: this one builds it around a given entry, the next one starts from
  // the valid archive and lets the case change one field. A case thus differs from a working
  // archive in the part it names.
  const auto with_entry = [](TestEntry e) { return build_zip({.entries = {std::move(e)}}); };
  const auto reshape = [&](std::function<void(TestArchive&)> f) {
    TestArchive a{.entries = {{.name = "Tervalune/a.txt", .content = "abc"}}};
    f(a);
    return build_zip(a);
  };
  struct Case { const char* name; std::string archive; std::string result; };
  // The end record is looked for behind a comment of at most 65535 bytes, so one trailing byte
  // more hides it. Bytes in front of the archive are allowed: the offsets are then 1000 too small,
  // and the reader must allow for the shift. A field with all bits set is the zip64 marker. The
  // byte 0x07 announces a last block of type 3, which deflate does not have. Sizes that disagree
  // with the data are errors in both directions.
  const Case cases[] = {
      {"valid", one, "ok:1"},
      {"shorter than the end record", "PK\x05\x06", "File is not a zip file"},
      {"no end record", std::string(500, 'x'), "File is not a zip file"},
      {"longest comment", reshape([](TestArchive& a) { a.comment = std::string(65535, 'c'); }), "ok:1"},
      {"end record behind 65,535 trailing bytes", one + std::string(65535, 't'), "ok:1"},
      {"end record behind 65,536 trailing bytes", one + std::string(65536, 't'), "File is not a zip file"},
      {"data in front of the archive", std::string(1000, 's') + one, "ok:1"},
      {"directory offset past its place", reshape([](TestArchive& a) { a.cd_offset = 5000; }), "File is not a zip file"},
      {"entry count marker", reshape([](TestArchive& a) { a.count = 0xFFFF; }), "zip64 no soportado"},
      {"directory offset marker", reshape([](TestArchive& a) { a.cd_offset = 0xFFFFFFFF; }), "zip64 no soportado"},
      {"compressed size marker", reshape([](TestArchive& a) { a.entries[0].csize = 0xFFFFFFFF; }), "zip64 no soportado"},
      {"uncompressed size marker", reshape([](TestArchive& a) { a.entries[0].usize = 0xFFFFFFFF; }), "zip64 no soportado"},
      {"local offset marker", reshape([](TestArchive& a) { a.entries[0].local_offset = 0xFFFFFFFF; }), "zip64 no soportado"},
      {"more entries stated than present", reshape([](TestArchive& a) { a.count = 2; }), "Bad magic number for central directory"},
      {"local header missing", reshape([](TestArchive& a) { a.entries[0].local_offset = 3; }), "Bad magic number for file header"},
      {"local header past the end", reshape([](TestArchive& a) { a.entries[0].local_offset = 4000; }), "Bad magic number for file header"},
      {"data past the end", reshape([](TestArchive& a) { a.entries[0].csize = 4000; }), "File is not a zip file"},
      {"encrypted stored entry", with_entry({.name = "Tervalune/a.txt", .content = "abc", .flags = 1}),
       "File 'Tervalune/a.txt' is encrypted, password required for extraction"},
      {"method 12", with_entry({.name = "Tervalune/a.txt", .content = "abc", .method = 12}), "compression type 12"},
      {"bad CRC-32", with_entry({.name = "Tervalune/a.txt", .content = "abc", .crc = 1}), "Bad CRC-32 for file 'Tervalune/a.txt'"},
      {"damaged deflate data", with_entry({.name = "Tervalune/a.txt", .content = "abc", .method = 8, .data = "\x07"}),
       "Error -3 while decompressing data: invalid block type"},
      {"zero-length stored file", with_entry({.name = "Tervalune/e", .content = "", .crc = 0}), "ok:1"},
      {"deflated entry larger than declared",
       with_entry({.name = "Tervalune/a.txt", .content = "abcdef", .method = 8, .data = stored_deflate("abcdef"), .usize = 3}),
       "Error -3 while decompressing data: more data than the entry declares"},
      {"deflated entry shorter than declared",
       with_entry({.name = "Tervalune/a.txt", .content = "abc", .method = 8, .data = stored_deflate("abc"), .usize = 10}),
       "Error -3 while decompressing data: datos incompletos"},
      {"stored entry shorter than declared", with_entry({.name = "Tervalune/a.txt", .content = "abc", .usize = 10}),
       "Compressed file ended before the end-of-stream marker was reached"},
  };
  for (const Case& c : cases) EXPECT_EQ(result_text(extract_bytes(c.archive).result), c.result) << c.name;
}

TEST(ZipExtract, SystemErrors) {
  ScratchDir dir;
  const auto missing = zip_extract(dir.path() / "missing.zip", dir.path() / "nuevo");
  ASSERT_FALSE(missing);
  // Both Linux and Windows use the number 2 for a missing file, so the exact ending can be
  // checked; the case below leaves the number open.
  EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();

  // A file and a folder of the same name: the folder cannot be created.
  TestArchive a;
  a.entries = {{.name = "Tervalune/a", .content = "file"}, {.name = "Tervalune/a/b", .content = "inside"}};
  const Extraction x = extract_bytes(build_zip(a));
  ASSERT_FALSE(x.result);
  EXPECT_NE(x.result.error().find(" (os error "), std::string::npos) << x.result.error();
  EXPECT_EQ(x.files.at("a"), "file");  // what was written before the error stays for the caller
}

TEST(ZipExtract, EntryPathTurnsBackslashes) {
  // Only the separators change; nothing is removed or checked here, and a name that already has
  // slashes comes back as it is.
  EXPECT_EQ(zip_entry_path("Tervalune\\ui\\a.html"), "Tervalune/ui/a.html");
  EXPECT_EQ(zip_entry_path("plain/name"), "plain/name");
}

// Packages made by Python's zipfile (stored and deflated) and by the zip tool extract byte-exact.
TEST(ZipExtract, PackagesFromPythonAndTheZipTool) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 and the zip tool are the oracles on Linux only";
#else
  ScratchDir dir;
  std::mt19937_64 rng(77);
  const auto random_text = [&](std::size_t n, bool compressible) {
    std::string s(n, '\0');
    // The literal has nineteen characters and its closing zero, so index 19 is valid and puts zero
    // bytes into the text. The other branch gives random bytes, which deflate can hardly shorten.
    for (std::size_t i = 0; i < n; ++i) s[i] = compressible ? "tervalune \n{}:,0123"[rng() % 20] : static_cast<char>(rng());
    return s;
  };
  // The sizes run from an empty file to 1.6 million bytes, part of it compressible and part not.
  // The readme lies in a tools folder below docs and must be installed, unlike the one directly
  // below the top folder in the next list.
  const std::map<std::string, std::string> installed = {
      {"tervalune.exe", random_text(200000, false)},
      {"ui/index.html", random_text(50000, true)},
      {"ui/empty.txt", ""},
      {"scripts/a b.ps1", random_text(3000, true)},
      {"docs/tools/readme.txt", random_text(100, true)},
      {"big.bin", random_text(1500000, true) + random_text(100000, false)},
  };
  const std::map<std::string, std::string> skipped = {{"tools/helper.exe", "tool"}, {"data/state.json", "{}"},
                                                     {"Data/other.json", "[]"}};
  const fs::path src = dir.path() / "src";
  for (const auto& [rel, content] : installed) write_file(src / "Tervalune" / rel, content);
  for (const auto& [rel, content] : skipped) write_file(src / "Tervalune" / rel, content);
  write_file(src / "Outside" / "ignored.txt", "outside");

  std::ostringstream py;
  py << "import os, subprocess, zipfile\n"
     << "src = " << "bytes.fromhex('" << hex_of(path_to_utf8(src)) << "').decode()\n"
     << "out = " << "bytes.fromhex('" << hex_of(path_to_utf8(dir.path())) << "').decode()\n"
     << "files = []\n"
     << "for root, dirs, names in os.walk(src):\n"
     << "    dirs.sort()\n"
     << "    for n in sorted(names):\n"
     << "        files.append(os.path.relpath(os.path.join(root, n), src))\n"
     << "for name, method, level in [('py_stored', zipfile.ZIP_STORED, None), ('py_fast', zipfile.ZIP_DEFLATED, 1),\n"
     << "                            ('py_best', zipfile.ZIP_DEFLATED, 9)]:\n"
     << "    with zipfile.ZipFile(os.path.join(out, name + '.zip'), 'w', method, compresslevel=level) as z:\n"
     << "        z.writestr('Tervalune/', '')\n"
     << "        for f in files:\n"
     << "            z.write(os.path.join(src, f), f)\n"
     << "        z.writestr('Tervalune/ui/canci\\u00f3n.txt', 'acentos \\u00e1\\u00e9')\n"
     << "for name, level in [('zip_0', '-0'), ('zip_6', '-6'), ('zip_9', '-9')]:\n"
     << "    subprocess.run(['zip', '-q', '-r', '-X', level, os.path.join(out, name + '.zip'), 'Tervalune', 'Outside'],\n"
     << "                   cwd=src, check=True)\n"
     << "print('done')\n";
  const auto answer = testing::run_python(py.str());
  ASSERT_TRUE(answer && answer->starts_with("done"));

  for (const char* name : {"py_stored", "py_fast", "py_best", "zip_0", "zip_6", "zip_9"}) {
    const fs::path dest = dir.path() / (std::string(name) + "_out");
    const auto r = zip_extract(dir.path() / (std::string(name) + ".zip"), dest);
    std::map<std::string, std::string> expected = installed;
    // The Python script adds one more file with an accented name and content; the zip tool's
    // archives are made from the folder alone and do not have it.
    if (std::string(name).starts_with("py")) expected["ui/canción.txt"] = "acentos áé";
    ASSERT_TRUE(r) << name << ": " << r.error();
    // The count is of files: the folder entries, which Python adds by hand and the zip tool writes
    // while it descends, must not be in it.
    EXPECT_EQ(*r, expected.size()) << name;
    const auto got = tree_files(dest);
    EXPECT_EQ(got.size(), expected.size()) << name;
    for (const auto& [rel, content] : expected) {
      ASSERT_TRUE(got.count(rel)) << name << " lacks " << rel;
      // Comparing inside EXPECT_TRUE keeps a failure short: it names the file instead of printing
      // contents of more than a million bytes.
      EXPECT_TRUE(got.at(rel) == content) << name << " differs in " << rel;
    }
  }
#endif
}

// ---- Apply-update run ----

using namespace std::chrono_literals;

// Fails one chosen rename (1-based), answers access denied to the first `denied` renames, and
// otherwise moves for real; counts every call.
struct ScriptedMover final : FileMover {
  // Zero means that no rename is chosen, since the counter is already 1 when the first call is
  // compared with it.
  int fail_rename = 0;
  std::error_code failure = std::make_error_code(std::errc::device_or_resource_busy);
  int denied = 0;
  std::error_code denial = access_denied_error();
  int renames = 0;
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    ++renames;
    // The number is put into the system category, so that it is reported like an error from the
    // operating system, with the "(os error N)" ending the tests look for. This check comes before
    // the one for denied calls. Retries count as calls of their own.
    if (renames == fail_rename) return std::error_code(failure.value(), std::system_category());
    if (renames <= denied) return denial;
    return FileMover::rename(from, to);
  }
};

// A program folder with an installed version and a new version beside it. The executables are
// the stand-in program, so a relaunch leaves its record in the program folder.
struct InstallFixture {
  // The folder has to be declared first: members are initialized in this order, and the paths
  // below are built from it.
  ScratchDir dir;
  fs::path program = dir.path() / "Juegos" / "Tervalune";
  fs::path fresh = dir.path() / "nueva";
  std::string exe = executable_file_name("tervalune");

  InstallFixture() {
    const auto stand_in = testing::stand_in_program();
    EXPECT_TRUE(stand_in) << "the build puts the stand-in program beside the tests";
    fs::create_directories(program);
    fs::create_directories(fresh);
    if (stand_in) {
      fs::copy_file(*stand_in, program / exe);
      fs::copy_file(*stand_in, fresh / exe);
    }
    write_file(program / "ui" / "index.html", "old page");
    write_file(program / "ui" / "img" / "logo.png", "old logo");
    // The user's folders are spelled "Data" and "TOOLS", while the new version brings "tools" and
    // the run works in "data", so the tests show that case does not matter when these folders are
    // kept.
    write_file(program / "Data" / "partidas.json", "[]");
    write_file(program / "TOOLS" / "PresentMon.exe", "pm");
    write_file(fresh / "ui" / "index.html", "new page");
    write_file(fresh / "tools" / "nuevo.exe", "new tool");
    write_file(fresh / "LEEME.txt", "léeme");
  }
  fs::path update() const { return program / "data" / "actualizacion"; }
  // Process number 0 means that there is nobody to wait for, and both switches are off, so a plain
  // run ends with a visible relaunch. Tests change single members of the returned copy.
  ApplyUpdateArgs args() const {
    return ApplyUpdateArgs{path_to_utf8(fresh), path_to_utf8(program), 0, "2.4.0", "2.3.114", false, false};
  }
  std::string log() const { return read_file_bytes(update() / "actualizacion.log").value_or(""); }
  std::optional<Json> result() const { return read_json_file(update() / "resultado.json"); }
  // The program folder's files but the run's own folder (which Windows finds inside "Data") and
  // the stand-in's record.
  std::map<std::string, std::string> installed() const {
    auto files = tree_files(program);
    // These files appear during the run itself, and the record even comes from a process that may
    // still be writing. Leaving them out lets a listing from before the run be compared with one
    // from after it.
    std::erase_if(files, [](const auto& f) {
      // (the record and the temporary it is written through, which a relaunched stand-in may be writing)
      return ascii_lower(f.first).starts_with("data/actualizacion/") || f.first.starts_with("stand_in_record.");
    });
    return files;
  }
  // The installed files below one top-level folder.
  std::map<std::string, std::string> below(const std::string& folder) const {
    auto files = installed();
    std::erase_if(files, [&](const auto& f) { return !f.first.starts_with(folder + "/"); });
    return files;
  }
};

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::vector<std::string> log_messages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // "YYYY-MM-DD HH:MM:SS " and the message.
    EXPECT_TRUE(std::regex_match(line.substr(0, 20), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"))) << line;
    out.push_back(line.size() > 20 ? line.substr(20) : "");
  }
  return out;
}

TEST(ApplyUpdate, InstallsTheNewVersionAndKeepsTheUsersFolders) {
  InstallFixture f;
  testing::ScopedFakeClock clock;
  // The quarter of a second must come back in the result file as 1762000000.25, which shows that
  // the time is not rounded to whole seconds there; the log lines show seconds.
  clock->set_unix(1762000000.25);
  const auto data_before = f.below("Data");
  const auto tools_before = f.below("TOOLS");
  ASSERT_EQ(data_before.size(), 1u);
  apply_update(f.args());

  EXPECT_EQ(f.below("Data"), data_before);
  EXPECT_EQ(f.below("TOOLS"), tools_before);
  EXPECT_FALSE(fs::exists(f.program / "tools" / "nuevo.exe")) << "the new tools folder is not installed";
  EXPECT_EQ(read_file_bytes(f.program / "ui" / "index.html"), "new page");
  EXPECT_FALSE(fs::exists(f.program / "ui" / "img")) << "a clean install";
  EXPECT_EQ(read_file_bytes(f.program / "LEEME.txt"), "léeme");
  EXPECT_TRUE(fs::exists(f.program / f.exe));
  EXPECT_FALSE(fs::exists(f.update() / "respaldo"));
  EXPECT_FALSE(fs::exists(f.fresh));

  const auto result = f.result();
  ASSERT_TRUE(result);
  EXPECT_EQ(keys_of(*result), (std::vector<std::string>{"ok", "version", "from", "time", "files", "clean"}));
  // The bytes are compared, so the order of the members and the lack of blanks count too. The four
  // files are those of the new version's folder: the program, the page, LEEME.txt and
  // tools/nuevo.exe, which is counted although it is not installed.
  EXPECT_EQ(read_file_bytes(f.update() / "resultado.json"),
            R"({"ok":true,"version":"2.4.0","from":"2.3.114","time":1762000000.25,"files":4,"clean":true})");

  const auto lines = log_messages(f.log());
  ASSERT_EQ(lines.size(), 2u) << f.log();
  EXPECT_EQ(lines[0], "Instalando v2.4.0 sobre v2.3.114 en " + path_to_utf8(f.program));
  // The two elements removed are entries at the top of the program folder, the executable and "ui"
  // with all it holds, not single files.
  EXPECT_EQ(lines[1], "Listo: instalación limpia, 4 archivo(s); se quitaron 2 elemento(s) de la versión anterior.");
  EXPECT_EQ(f.log().substr(0, 20), format_local_time(1762000000.25, "%Y-%m-%d %H:%M:%S") + " ");
  // The fake clock starts at 1000 and moves on when the code under test pauses, so an unchanged
  // value proves that no pause was made.
  EXPECT_EQ(clock->mono.load(), 1000.0) << "no process to wait for, no pause";

  // The relaunched program is a real process that writes its record after apply_update has
  // returned, so the test has to wait for it, here for at most 20 seconds.
  const auto relaunch = testing::wait_for_stand_in_record(f.program, 20s);
  ASSERT_TRUE(relaunch) << "the new version starts";
  EXPECT_EQ(relaunch->args, (std::vector<std::string>{"--no-elevate"}));
  EXPECT_EQ(path_from_utf8(relaunch->working_dir), f.program);
}

TEST(ApplyUpdate, QuietRelaunchAndNoRelaunch) {
  InstallFixture quiet;
  auto args = quiet.args();
  args.quiet = true;
  apply_update(args);
  const auto relaunch = testing::wait_for_stand_in_record(quiet.program, 20s);
  ASSERT_TRUE(relaunch);
  EXPECT_EQ(relaunch->args, (std::vector<std::string>{"--no-elevate", "--no-window"}));

  InstallFixture none;
  args = none.args();
  args.no_relaunch = true;
  apply_update(args);
  EXPECT_EQ(none.result().value_or(Json())["ok"], true);
  // That nothing starts can only be shown by waiting a while; the time is kept short because a
  // passing run uses all of it.
  EXPECT_FALSE(testing::wait_for_stand_in_record(none.program, 1500ms)) << "nothing is started";
}

TEST(ApplyUpdate, AFailedMoveRestoresTheOldVersion) {
  InstallFixture f;
  write_file(f.program / "config.json", R"({"port":8765})");
  const auto before = f.installed();
  ScriptedMover mover;
  mover.fail_rename = 3;  // config.json and the executable go aside, then "ui" fails
  set_file_mover_for_tests(&mover);
  // Only the third call fails, so the two moves back, which come later, go through. The busy error
  // is not one that is tried again: a second attempt would have been the fourth call and would
  // have succeeded, and the update with it.
  apply_update(f.args());
  set_file_mover_for_tests(nullptr);

  EXPECT_EQ(f.installed(), before) << "byte for byte the old installation";
  EXPECT_FALSE(fs::exists(f.fresh)) << "the source goes in every case";
  // The backup folder may stay behind but must be empty; a file left in it would be missing from
  // the restored installation.
  EXPECT_TRUE(!fs::exists(f.update() / "respaldo") || fs::is_empty(f.update() / "respaldo"));
  const auto result = f.result();
  ASSERT_TRUE(result);
  // A failed run has the same first four members as a good one, then the error in place of the
  // file count and the clean flag.
  EXPECT_EQ(keys_of(*result), (std::vector<std::string>{"ok", "version", "from", "time", "error"}));
  EXPECT_EQ((*result)["ok"], false);
  const std::string error = (*result)["error"];
  EXPECT_TRUE(std::regex_search(error, std::regex(R"(.+ \(os error \d+\)$)"))) << error;
  const auto lines = log_messages(f.log());
  ASSERT_EQ(lines.size(), 2u) << f.log();
  EXPECT_EQ(lines[1], "ERROR: " + error + ". Restaurando la versión anterior…");
  const auto relaunch = testing::wait_for_stand_in_record(f.program, 20s);
  ASSERT_TRUE(relaunch) << "the old version starts again";
  EXPECT_EQ(relaunch->args, (std::vector<std::string>{"--no-elevate"}));
}

TEST(ApplyUpdate, AccessDeniedIsTriedAgainEverySecond) {
  struct Case { const char* name; int denied; std::error_code denial; bool ok; double waited; };
  // A refused move is tried ten times in all, with one second between attempts and none after the
  // last: ten refusals take nine seconds, and two refusals followed by a success take two. A file
  // held open by another program is treated like a denied access.
  const Case cases[] = {
      {"twice, then it moves", 2, access_denied_error(), true, 2.0},
      {"ten times: the move fails", 10, access_denied_error(), false, 9.0},
      {"held open by another program twice, then it moves", 2, file_in_use_error(), true, 2.0},
  };
  for (const auto& c : cases) {
    InstallFixture f;
    testing::ScopedFakeClock clock;
    ScriptedMover mover;
    mover.denied = c.denied;
    mover.denial = c.denial;
    set_file_mover_for_tests(&mover);
    auto args = f.args();
    args.no_relaunch = true;
    apply_update(args);
    set_file_mover_for_tests(nullptr);
    EXPECT_EQ(f.result().value_or(Json())["ok"], c.ok) << c.name;
    EXPECT_EQ(clock->mono.load() - 1000.0, c.waited) << c.name;
    // The old page is still in place when the first move fails for good, as nothing had been moved
    // aside before it.
    EXPECT_EQ(read_file_bytes(f.program / "ui" / "index.html"), c.ok ? "new page" : "old page") << c.name;
  }
}

TEST(ApplyUpdate, AMissingNewVersionMovesNothing) {
  InstallFixture f;
  const auto before = f.installed();
  // The listing is taken before the source is removed; the run must then report the missing folder
  // before it moves anything, or the two listings would differ.
  fs::remove_all(f.fresh);
  auto args = f.args();
  args.no_relaunch = true;
  apply_update(args);
  EXPECT_EQ(f.installed(), before);
  EXPECT_EQ(f.result().value_or(Json())["error"], "no existe la carpeta de la versión nueva: " + path_to_utf8(f.fresh));
}

// The program folder may be a shared one (Downloads, the desktop): only the installation's own
// entries move, the user's files stay.
TEST(ApplyUpdate, KeepsWhatIsNotPartOfTheProgram) {
  InstallFixture f;
  write_file(f.program / "foto.jpg", "jpeg");
  write_file(f.program / "Mis cosas" / "nota.txt", "mía");
  write_file(f.program / "notas_dev.md", "mis notas");
  write_file(f.program / "Scripts" / "old.ps1", "old script");
  // The name differs from the user's file in case alone. On Linux both could lie side by side, so
  // the test must show that the package's file stays out and not merely that the user's file is
  // unchanged.
  write_file(f.fresh / "NOTAS_DEV.md", "notas del paquete");
  auto args = f.args();
  args.no_relaunch = true;
  apply_update(args);
  EXPECT_EQ(f.result().value_or(Json())["ok"], true) << f.log();
  EXPECT_EQ(read_file_bytes(f.program / "foto.jpg"), "jpeg");
  EXPECT_EQ(read_file_bytes(f.program / "Mis cosas" / "nota.txt"), "mía");
  EXPECT_EQ(read_file_bytes(f.program / "notas_dev.md"), "mis notas");
  // The names are compared as the folder lists them: asking whether the file exists would say yes
  // on Windows, where the user's notas_dev.md answers to both spellings.
  const auto names = sorted_entry_names(f.program).value_or(std::vector<std::string>{});
  EXPECT_EQ(std::count(names.begin(), names.end(), "NOTAS_DEV.md"), 0) << "kept names never come in either";
  // The new version has no "Scripts" folder, so the old one is not recognized by comparing the two
  // versions; it goes because its name belongs to the installation.
  EXPECT_FALSE(fs::exists(f.program / "Scripts")) << "the installation's own folder goes";
  const auto lines = log_messages(f.log());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  se conserva foto.jpg: no es parte de Tervalune"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  se conserva Mis cosas: no es parte de Tervalune"), 1);
  // The five files are the fixture's four and NOTAS_DEV.md, counted though it was not copied; the
  // three elements are the executable, "ui" and "Scripts".
  EXPECT_EQ(lines.back(), "Listo: instalación limpia, 5 archivo(s); se quitaron 3 elemento(s) de la versión anterior.");
}

TEST(ApplyUpdate, APackageIsExtractedInstalledAndItsFolderRemoved) {
  InstallFixture f;
  TestArchive a;
  a.entries = {
      {.name = "Tervalune/" + f.exe, .content = "new program"},
      {.name = "Tervalune/ui/index.html", .content = "packaged page"},
      {.name = "Tervalune/tools/x.exe", .content = "tool"},
  };
  const fs::path package = f.dir.path() / "Tervalune_v2.4.0.zip";
  write_file(package, build_zip(a));
  auto args = f.args();
  // The source may be a package file instead of a folder. It is extracted to "nuevo" in the update
  // folder, and that folder goes at the end while the package itself stays, unlike a source
  // folder, which is removed.
  args.new_dir = path_to_utf8(package);
  args.no_relaunch = true;
  apply_update(args);
  EXPECT_EQ(read_file_bytes(f.program / "ui" / "index.html"), "packaged page");
  EXPECT_EQ(read_file_bytes(f.program / f.exe), "new program");
  EXPECT_FALSE(fs::exists(f.update() / "nuevo"));
  EXPECT_TRUE(fs::exists(package));
  // The package holds three files, but the reader leaves out the one below tools, so the count
  // here is 2.
  EXPECT_EQ(f.result().value_or(Json())["files"], 2);

  // The second run uses the same arguments on a file that is no archive. It has to fail before a
  // move is made, so the page from the first run is still installed.
  write_file(package, "not a zip");
  apply_update(args);
  EXPECT_EQ(f.result().value_or(Json())["error"], "File is not a zip file");
  EXPECT_EQ(read_file_bytes(f.program / "ui" / "index.html"), "packaged page");
}

TEST(ApplyUpdate, WaitsForTheOldProcessThenPauses) {
  const auto stand_in = testing::stand_in_program();
  ASSERT_TRUE(stand_in);
  ScratchDir bin;
  fs::copy_file(*stand_in, bin.path() / executable_file_name("old"));
  // The program is copied under another name into a folder of its own and runs for 700 real
  // milliseconds, so the first case meets a process that is still alive.
  testing::ChildProcess old(bin.path() / executable_file_name("old"), {"--sleep-ms", "700"});
  ASSERT_TRUE(old.started());
  struct Case { const char* name; std::uint32_t pid; double paused; };
  // A given process number leads to a pause of 1.5 seconds even if that process is long gone; only
  // 0 leaves it out. The wait for the process takes real time and does not move the fake clock, so
  // the difference is the pause alone.
  const Case cases[] = {{"a running process", old.pid(), 1.5}, {"a process long gone", 0xFFFFFFF0u, 1.5}, {"none", 0, 0.0}};
  for (const auto& c : cases) {
    InstallFixture f;
    testing::ScopedFakeClock clock;
    auto args = f.args();
    args.wait_pid = c.pid;
    args.no_relaunch = true;
    apply_update(args);
    EXPECT_EQ(clock->mono.load() - 1000.0, c.paused) << c.name;
    EXPECT_EQ(f.result().value_or(Json())["ok"], true) << c.name << ": " << f.result().value_or(Json()).dump()
                                                        << "\n" << f.log();
  }
  // A limit of 0 ms asks without waiting, so the answer is true only if the process has already
  // ended.
  EXPECT_TRUE(old.wait_exit(0ms)) << "the run went on only once the old process had ended";
}

TEST(StartUpdateHelper, StartsACopyInTheUpdateFolderNamingThisProcess) {
  const auto stand_in = testing::stand_in_program();
  ASSERT_TRUE(stand_in);
  for (bool quiet : {false, true}) {
    ScratchDir dir;
    const fs::path program = dir.path() / "Tervalune";
    const fs::path update = program / "data" / "actualizacion";
    // A copy from an earlier update lies where the new one goes. It is plain text and could not
    // run, so the record below appears only if it was replaced.
    write_file(update / executable_file_name("tervalune"), "an older copy");
    const auto started = start_update_helper_from(*stand_in, program, update / "nuevo", "2.4.0", "2.3.114", quiet);
    ASSERT_TRUE(started) << started.error();
    const auto record = testing::wait_for_stand_in_record(update, 20s);
    ASSERT_TRUE(record) << "quiet: " << quiet;
    EXPECT_EQ(path_from_utf8(record->working_dir), update);
    // The first three values after the switch have no names and depend on their order: the new
    // version, the program folder and the process to wait for, which is the one running this test.
    std::vector<std::string> expected = {"--apply-update", path_to_utf8(update / "nuevo"), path_to_utf8(program),
                                         std::to_string(current_process_id()), "--version", "2.4.0",
                                         "--from-version", "2.3.114"};
    if (quiet) expected.push_back("--quiet");
    EXPECT_EQ(record->args, expected);
  }
  ScratchDir dir;
  // With a file named "data" in the way the update folder cannot be created, and the start must
  // return the system's error instead of a started process.
  write_file(dir.path() / "Tervalune" / "data", "a file where the folder belongs");
  const auto refused = start_update_helper_from(*stand_in, dir.path() / "Tervalune", "n", "2.4.0", "2.3.114", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::regex_search(refused.error(), std::regex(R"(\(os error \d+\)$)"))) << refused.error();
}

// Elevated, the installer copy starts only from a folder that no other account could change: the
// start's verdict on the program folder says so, and the update folder, judged at the start itself
// with every folder above it, too.
TEST(StartUpdateHelper, ElevatedOnlyFromAFolderNoOtherAccountCouldChange) {
  const auto stand_in = testing::stand_in_program();
  ASSERT_TRUE(stand_in);
  struct Elevated final : ProcessSystem {
    bool is_elevated() override { return true; }
    bool separates_accounts() override { return true; }
  } elevated;
  // Facts both rules read: owned by the administrators (root), nobody else may write; `open` alone
  // lets every account of the machine write.
  struct Facts final : FolderFactsReader {
    // An empty path matches none of the folders asked about, so the default describes a tree that
    // is closed all the way up.
    fs::path open;
    std::optional<FolderFacts> read(const fs::path& folder) override {
      FolderFacts f;
      f.owner_sid = "S-1-5-32-544";
      // Access entries and mode bits are both filled in, the first for the rule on Windows and the
      // second for the one on Linux, so the same cases run on both. An empty list means that no
      // entry grants anything, which is not the same as having no list.
      f.entries = std::vector<AccessEntry>{};
      f.mode = 0755;
      if (folder == open) {
        f.entries->push_back({true, false, 0x1301bf, "S-1-5-11"});
        f.mode = 0777;
      }
      return f;
    }
  } facts;
  set_process_system_for_tests(&elevated);
  set_folder_facts_reader_for_tests(&facts);
  enum class Open { Nothing, Above, Installer };
  struct Case {
    const char* name;
    FolderTrust verdict;
    Open open;
    bool starts;
  };
  // The first case has closed folders but a bad verdict from the program's start, the next two a
  // good verdict but an open folder or file now. Either one is enough to refuse; the copy starts
  // only when both agree.
  const Case cases[] = {
      {"the start found the program folder open", FolderTrust::OthersMayChange, Open::Nothing, false},
      {"a folder above the update folder is open now", FolderTrust::Protected, Open::Above, false},
      {"the copy itself could be changed by another account", FolderTrust::Protected, Open::Installer, false},
      {"protected all the way up", FolderTrust::Protected, Open::Nothing, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path program = dir.path() / "Tervalune";
    const fs::path update = program / "data" / "actualizacion";
    const fs::path installer = update / executable_file_name("tervalune");
    fs::create_directories(update);
    // The open place is the scratch folder two levels above the data folder, the path of the copy
    // itself, or none. The reader goes by the path alone, so the copy can be reported as open
    // although it does not exist yet.
    facts.open = c.open == Open::Above ? dir.path() : c.open == Open::Installer ? installer : fs::path();
    set_program_folder_verdict({c.verdict, program, ""});
    const auto started = start_update_helper_from(*stand_in, program, update / "nuevo", "2.4.0", "2.3.114", false);
    EXPECT_EQ(started.has_value(), c.starts) << c.name;
    if (c.starts) {
      EXPECT_TRUE(testing::wait_for_stand_in_record(update, 20s)) << c.name;
      EXPECT_EQ(read_file_bytes(installer), read_file_bytes(*stand_in)) << c.name << ": the copy is the program given";
    } else if (!started) {
      // The message names the copy when the copy itself is open, and otherwise the update folder,
      // even if the open folder is one further up.
      EXPECT_EQ(started.error(), "no se inicia el instalador: " + path_to_utf8(c.open == Open::Installer ? installer : update) +
                                     " no está en una carpeta que solo los administradores pueden cambiar")
          << c.name;
      // The refusal has to come before the copying, so that no program is left in a folder that
      // others could change.
      EXPECT_FALSE(fs::exists(installer)) << c.name << ": no copy either";
    }
  }
}

TEST(UpdateFolderHelpers, CountListAndMove) {
  ScratchDir dir;
  write_file(dir.path() / "b" / "x" / "y.txt", "y");
  write_file(dir.path() / "B.txt", "b");
  write_file(dir.path() / "a.txt", "a");
  fs::create_directories(dir.path() / "empty");
  // Three files count, at two depths; the folders, among them the empty one, do not. A missing
  // folder counts as 0 here, whereas the listing below reports it as a failure.
  EXPECT_EQ(count_files_recursive(dir.path()), 3u);
  EXPECT_EQ(count_files_recursive(dir.path() / "missing"), 0u);
  // Names sort by their bytes, so capitals come before small letters: "B.txt" stands before
  // "a.txt". Files and folders are listed together, and the contents of "b" do not appear.
  EXPECT_EQ(sorted_entry_names(dir.path()), (std::vector<std::string>{"B.txt", "a.txt", "b", "empty"}));
  EXPECT_FALSE(sorted_entry_names(dir.path() / "missing"));
  // Neither "deep" nor "er" exists yet, so the move must create the parents of its target, and the
  // folder arrives with everything below it.
  ASSERT_TRUE(move_with_retry(dir.path() / "b", dir.path() / "deep" / "er" / "b"));
  EXPECT_EQ(read_file_bytes(dir.path() / "deep" / "er" / "b" / "x" / "y.txt"), "y");
  const auto missing = move_with_retry(dir.path() / "missing", dir.path() / "z");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::regex_search(missing.error(), std::regex(R"(.+ \(os error \d+\)$)"))) << missing.error();
}

}  // namespace
}  // namespace norvane
