// The updater in the program: its state file, status view and actions, the check and the
// download-and-install thread against a local update site serving manifests signed here by a
// key of the test's own, and the release-notes renderer.
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "api/appcontext.h"
#include "base/app.h"
#include "base/engine.h"
#include "base/foldergate.h"
#include "folder_gate_support.h"
#include "report/mdhtml.h"
#include "built_program.h"
#include "norvane-core/coders/crc32.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/system/clock.h"
#include "norvane-update/ed25519.h"
#include "http_support.h"
#include "norvane-core/net/httpserver.h"
#include "norvane-core/process/processes.h"
#include "seam_reset.h"
#include "norvane-update/sha.h"
#include "stand_in.h"
#include "test_support.h"
#include "norvane-core/net/web.h"
#include "norvane-core/text/text.h"
#include "norvane-update/zip.h"
#include "records_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using norvane::testing::ScratchDir;
using norvane::testing::write_file;

// Registers what these tests leave behind for the shared reset: the updater's state and two
// environment variables that tests below set without clearing them. The constant itself is never
// read; initialising it is what makes the registration.
const bool kUpdaterReset = norvane::testing::register_test_reset([] {
  update_reset_for_tests();
  norvane::testing::set_env("KQ_UPDATE_URL", nullptr);
  norvane::testing::set_env("KQ_UPD_DRY_RUN", nullptr);
});

// ---- A signer for the test's own key (Ed25519, RFC 8032) ---------------------------------------

using Limbs = std::array<std::uint32_t, 16>;

// The value of little-endian bytes reduced modulo the group order L.
norvane::Ed25519Bytes reduce_mod_l(const Limbs& x) {
  // L in 32-bit words, least significant first: the eighth word, 0x10000000, is the term 2^252.
  static constexpr std::array<std::uint32_t, 9> L = {0x5cf5d3ed, 0x5812631a, 0xa2f79cd6, 0x14def9de, 0, 0, 0, 0x10000000, 0};
  std::array<std::uint32_t, 9> rem{};
  // Long division one bit at a time, from the highest of the 512 bits. The remainder is below L
  // before each step, so doubling it and adding a bit gives less than 2L, and one subtraction at
  // most brings it below L again.
  for (int bit = 511; bit >= 0; --bit) {
    // The words are shifted from the top down, because each one needs the highest bit of its lower
    // neighbour before that neighbour is shifted itself.
    for (int i = 8; i > 0; --i) rem[i] = (rem[i] << 1) | (rem[i - 1] >> 31);
    rem[0] = (rem[0] << 1) | ((x[bit / 32] >> (bit % 32)) & 1);
    bool ge = true;
    // The most significant word that differs decides. With no difference ge stays true, so a
    // remainder equal to L is reduced to 0 rather than left as L.
    for (int i = 8; i >= 0; --i) {
      if (rem[i] != L[i]) {
        ge = rem[i] > L[i];
        break;
      }
    }
    if (ge) {
      std::int64_t borrow = 0;
      for (int i = 0; i < 9; ++i) {
        // A negative difference wraps modulo 2^32 when stored and passes a borrow of 1 to the next
        // word. For instance 0 - 1 stores 0xffffffff. No borrow is left after the last word, since
        // the remainder was at least L.
        const std::int64_t d = std::int64_t(rem[i]) - L[i] - borrow;
        rem[i] = static_cast<std::uint32_t>(d);
        borrow = d < 0;
      }
    }
  }
  norvane::Ed25519Bytes out{};
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(rem[i / 4] >> (8 * (i % 4)));
  return out;
}

Limbs limbs_of(const std::uint8_t* bytes, std::size_t n) {
  // The words start at zero, so 32 bytes fill the lower eight and leave the upper eight at 0. At
  // most 64 bytes fit in the 16 words.
  Limbs x{};
  for (std::size_t i = 0; i < n; ++i) x[i / 4] |= std::uint32_t(bytes[i]) << (8 * (i % 4));
  return x;
}

// Ed25519 reads the 64 bytes of the SHA-512 hash as one little-endian number before reducing it,
// which is why the whole hash goes in and not its first half.
norvane::Ed25519Bytes hash_mod_l(std::string_view message) {
  const auto h = norvane::sha512(message);
  return reduce_mod_l(limbs_of(h.data(), 64));
}

std::string bytes_text(const norvane::Ed25519Bytes& b) { return std::string(b.begin(), b.end()); }

// A key pair derived from a seed. The SHA-512 of the seed gives the secret scalar from its first
// 32 bytes and, from the rest, the prefix that sign hashes with the message to get its nonce.
// Nothing random is involved, so the same seed and message give the same signature on each run.
struct TestKey {
  norvane::Ed25519Bytes scalar{};
  std::string prefix;
  norvane::Ed25519Bytes public_key{};

  explicit TestKey(const std::string& seed) {
    const auto h = norvane::sha512(seed);
    std::copy(h.begin(), h.begin() + 32, scalar.begin());
    // The clamping Ed25519 asks for: 248 is 11111000 in binary, which clears the low three bits
    // and makes the scalar a multiple of 8. In the last byte the top bit is cleared and the one
    // below it set. The public key has to be computed after this, from the clamped scalar.
    scalar[0] &= 248;
    scalar[31] &= 127;
    scalar[31] |= 64;
    prefix.assign(h.begin() + 32, h.end());
    public_key = norvane::ed25519_point_encode(norvane::ed25519_scalar_mul(scalar, norvane::ed25519_constants().base));
  }

  std::string sign(std::string_view message) const {
    // The nonce r depends on the secret prefix and the message, so two different messages do not
    // share one. Sharing it would let the secret scalar be worked out from the two signatures.
    const auto r = hash_mod_l(prefix + std::string(message));
    const auto R = norvane::ed25519_point_encode(norvane::ed25519_scalar_mul(r, norvane::ed25519_constants().base));
    // The verifier hashes R, the public key and the message in this same order to get k; another
    // order would give signatures that do not verify.
    const auto k = hash_mod_l(bytes_text(R) + bytes_text(public_key) + std::string(message));
    // S = r + k·a mod L.
    Limbs product{};
    const Limbs kl = limbs_of(k.data(), 32), al = limbs_of(scalar.data(), 32), rl = limbs_of(r.data(), 32);
    // Schoolbook multiplication of eight words by eight. Each 64-bit product is split into halves
    // that go to neighbouring columns, so a column gathers at most 16 values below 2^32, plus one
    // word of r. That stays under 2^37, and the carries can wait until all the sums are made.
    std::array<std::uint64_t, 17> acc{};
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        const std::uint64_t p = std::uint64_t(kl[i]) * al[j];
        acc[i + j] += p & 0xffffffffu;
        acc[i + j + 1] += p >> 32;
      }
    for (int i = 0; i < 8; ++i) acc[i] += rl[i];
    // Turns the column sums into plain 32-bit words. k is below 2^253 and the scalar below 2^255,
    // so the product plus r fits in the 16 words and no carry is lost at the end.
    std::uint64_t carry = 0;
    for (int i = 0; i < 16; ++i) {
      const std::uint64_t v = acc[i] + carry;
      product[i] = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    // A signature is 64 bytes: the 32 of R, then the 32 of S. S must be reduced below L, as a
    // verifier may refuse a larger value that stands for the same remainder.
    return bytes_text(R) + bytes_text(reduce_mod_l(product));
  }
};

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned: where char is signed, a byte from 0x80 up would be negative
  // and c >> 4 would index before the digits. 0xd7 gives "d7".
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Built at the first call and then shared, so the key that signs the manifests and the one SetUp
// hands to the updater are the same.
const TestKey& test_key() {
  static const TestKey key("tervalune update tests");
  return key;
}

// The signature covers the canonical dump of the manifest, not the text of the envelope. A test
// that wants a manifest with a valid signature has to make its edits before this call; an edit
// afterwards would be stopped at the signature instead of the step under test.
std::string signed_envelope(const Json& manifest) {
  Json envelope = Json::object();
  envelope["manifest"] = manifest;
  envelope["sig"] = hex(test_key().sign(norvane::canonical_json_dump(manifest)));
  return norvane::dump_compact(envelope);
}

std::string unhex(std::string_view text) {
  std::string out;
  // Two digits make one byte, and an odd digit at the end is ignored. std::stoi throws if a pair
  // does not start with a hexadecimal digit.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

std::string sha256_of(std::string_view bytes) {
  auto hasher = norvane::sha256_new();
  norvane::sha256_update(hasher, bytes);
  return norvane::sha256_hex(norvane::sha256_finish(std::move(hasher)));
}

// Ties the signer to a published vector first, then to the verifier the updater library offers.
// When a manifest is refused in a later test, this one tells whether the signer is the cause.
TEST(UpdateTestSigner, SignsAsTheReferenceVectorSaysAndVerifies) {
  // RFC 8032, section 7.1, test 1 (the empty message).
  const TestKey rfc(unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(hex(bytes_text(rfc.public_key)), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(hex(rfc.sign("")),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const std::string sig = test_key().sign("manifest text");
  std::array<std::uint8_t, 64> bytes{};
  std::copy(sig.begin(), sig.end(), bytes.begin());
  EXPECT_TRUE(norvane::ed25519_verify(test_key().public_key, "manifest text", bytes));
}

// ---- A stored zip package ------------------------------------------------------------------------

void put16(std::string& out, std::uint32_t v) {
  // Zip numbers are little-endian, so the low byte goes first. Through put32 the mark 0x04034b50
  // comes out as the bytes 50 4b 03 04, the "PK" that opens a zip entry.
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  // Two texts grow together: out takes each entry's local header and data, central the directory
  // record that points back to it. The directory can be appended only after the last entry,
  // because it follows all the data in a zip.
  std::string out, central;
  for (const auto& [name, data] : files) {
    // Where this entry's local header will start, taken before anything of it is written. The
    // directory record repeats it below, and a reader uses it to find the entry.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = norvane::crc32(data);
    put32(out, 0x04034b50);
    // Version 2.0 needed, no flags, method 0 (stored), then a zero time and date. Since stored
    // data is not compressed, the compressed and the uncompressed size written after the CRC are
    // the same number.
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(data.size()));
    put32(central, static_cast<std::uint32_t>(data.size()));
    put16(central, static_cast<std::uint32_t>(name.size()));
    // Three zero fields of four bytes cover five of the format's: the lengths of the extra field
    // and the comment, the disk number and internal attributes, and the external attributes. The
    // local header's offset has to come right after them.
    put32(central, 0);
    put32(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  // Must be read before the directory is appended, since it is the position where the directory
  // begins. The closing record gives it along with the directory's size and the number of entries,
  // written twice: for this disk and in total.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<std::uint32_t>(files.size()));
  put16(out, static_cast<std::uint32_t>(files.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// ---- A local update site -------------------------------------------------------------------------

class UpdateSite {
 public:
  UpdateSite() {
    // Port 0 lets the system choose a free port, so several sites can run at once; base() gives
    // the address with the port chosen.
    auto server = norvane::http_listen_loopback(0);
    EXPECT_TRUE(server.has_value());
    server_ = *server;
    thread_ = std::thread([this] {
      // The loop ends when receive() gives nothing, which is what stop() in the destructor brings
      // about.
      while (auto pending = server_->receive()) {
        std::string target = pending->request().target;
        norvane::HttpReplyData reply{404, {}, "not here"};
        {
          std::lock_guard hold(lock_);
          // A target is noted whether or not there is a file for it. Tests rely on this to show
          // that something was not even asked for, not just that it was not delivered.
          requested_.push_back(target);
          if (const auto it = files_.find(target); it != files_.end()) reply = {200, {}, it->second};
        }
        // The answer is sent after the lock is released, so a slow client does not keep put() or
        // requested() waiting in the test's thread.
        pending->respond(std::move(reply));
      }
    });
  }
  ~UpdateSite() {
    // The order matters: the thread waits in receive(), so joining before the stop would wait
    // forever. Joining here also ends the thread's use of the lock and the maps before they are
    // destroyed.
    server_->stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  void put(const std::string& path, std::string body) {
    // A body may be replaced while the site runs, and the next request gets the new one. Tests use
    // this to change the manifest between a check and an install.
    std::lock_guard hold(lock_);
    files_[path] = std::move(body);
  }
  std::vector<std::string> requested() {
    std::lock_guard hold(lock_);
    return requested_;
  }

 private:
  std::shared_ptr<norvane::HttpServer> server_;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requested_;
};

// Both names lie under one top folder, which the extraction drops: the dry run below finds the
// program at nuevo/tervalune.exe. The manifests take their size and digest from these very bytes.
const std::string kPackage =
    stored_zip({{"Tervalune/tervalune.exe", "new program"}, {"Tervalune/ui/index.html", "<html>new</html>"}});

// A manifest that matches kPackage, still unsigned. The default version is newer than the running
// 2.3.114, so it counts as available. The address follows the version: "2.4.0" gives
// /Tervalune_v2.4.0.zip, the path a test has to put the package at.
Json manifest_for(const UpdateSite& site, const std::string& version = "2.4.0") {
  return Json{{"version", version},
              {"url", site.base() + "/Tervalune_v" + version + ".zip"},
              {"size", kPackage.size()},
              {"sha256", sha256_of(kPackage)},
              {"changes", Json::array({Json{{"version", version}, {"md", "## Novedades\n- uno\n  - dos\n- tres"}}})}};
}

// A program folder in a scratch folder, the update site's address and the test key.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvane::set_app_dir_for_tests(dir.path());
    // The lookup ignores the path it is given and answers with the test's own public key. Without
    // it the manifests signed here would not verify and no check would end in "available".
    set_update_key_lookup_for_tests([](const fs::path&) { return std::optional(test_key().public_key); });
    // Set anew for each test, since the port of its site is not known beforehand.
    norvane::testing::set_env("KQ_UPDATE_URL", (site.base() + "/version.json").c_str());
    engine->settings_path = (dir.path() / "data" / "ajustes.json").string();
    fs::create_directories(dir.path() / "data");
  }

  fs::path folder() const { return dir.path() / "data" / "actualizacion"; }
  // The updater offers an install when the program's executable is in its folder, so tests that
  // install call this first. The content does not matter to them.
  void put_exe() { write_file(dir.path() / norvane::executable_file_name("tervalune"), "program"); }
  // The callback stands for the program's exit. It counts instead of ending anything, so a test
  // can see whether an install asked to quit.
  UpdateHandle make() { return make_update_state(engine, [this] { ++quits; }); }
  void serve(const Json& manifest) { site.put("/version.json", signed_envelope(manifest)); }

  // Polls the state until its phase is none of `passing` (60 s at most).
  static Json settle(UpdateState& state, std::initializer_list<const char*> passing) {
    for (int i = 0; i < 600; ++i) {
      const Json view = update_status_json(state);
      bool moving = false;
      for (const char* p : passing) moving = moving || view["phase"] == p;
      if (!moving) return view;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After 600 rounds of 100 ms the last view is returned as it is, so a stuck thread shows up in
    // the caller's expectation with the phase it was stuck in.
    return update_status_json(state);
  }

  ScratchDir dir;
  UpdateSite site;
  EngineHandle engine = std::make_shared<EngineShared>();
  // Atomic because the quit callback may run on the install's own thread while the test reads the
  // count.
  std::atomic<int> quits{0};
};

TEST_F(UpdaterTest, WithoutStateTheRoutesAnswerTheirEmptyReplies) {
  const auto ctx = testing::make_context(8765, [](RouteRegistry& routes) {
    AppContext app = make_app_context();
    // The registry belongs to the context being made, so this pointer gets a deleter that does
    // nothing; the usual one would delete an object it does not own.
    app.routes = std::shared_ptr<RouteRegistry>(&routes, [](RouteRegistry*) {});
    attach_updater(app);
  });
  // Without an update state the view is an empty object and an action is answered with ok false
  // alone, not with an error status or a crash.
  EXPECT_EQ(testing::body_json(handle_request(testing::make_request("GET", "/api/update"), *ctx)), Json::object());
  EXPECT_EQ(testing::body_json(handle_request(testing::post("/api/update", R"({"action":"check"})"), *ctx)),
            Json({{"ok", false}}));
}

TEST_F(UpdaterTest, StatusViewShowsANewerSignedManifestWithNotesRenderedHere) {
  // A stored manifest is shown, but its stored notes never are.
  Json stored = manifest_for(site);
  stored["signed"] = true;
  stored["page"] = "https://example.org/notas";
  stored["changes"][0]["notes_html"] = "<script>x</script>";
  write_file(folder() / "estado.json", norvane::dump_compact(Json{{"last_check", 5}, {"latest", stored}, {"dismissed", nullptr}}));
  auto state = make();
  Json view = update_status_json(*state);
  std::vector<std::string> keys;
  for (const auto& [k, v] : view.items()) keys.push_back(k);
  // Comparing the lists checks the order of the members as well as their names, so a member added
  // to the view or moved within it has to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "phase", "pct", "msg", "auto", "last_check", "available", "latest",
                                            "dismissed", "can_install", "blocked", "game_open", "result", "page"}));
  EXPECT_EQ(view["current"], "2.3.114");
  EXPECT_EQ(view["phase"], "idle");
  EXPECT_EQ(view["auto"], true);
  EXPECT_EQ(view["available"], true);
  // The text comes from the manifest's "md", rendered again. The script put into the stored
  // notes_html has been dropped, although the rest of the stored manifest is shown.
  EXPECT_EQ(view["latest"]["changes"][0]["notes_html"],
            "<h2 id=\"novedades\">Novedades</h2>\n<ul><li>uno<ul><li>dos</li></ul></li><li>tres</li></ul>");
  EXPECT_EQ(view["can_install"], false) << "no program file";
  EXPECT_EQ(view["page"], "https://example.org/notas");
  put_exe();
  EXPECT_EQ(update_status_json(*state)["can_install"], true);

  // "available" with a manifest that is not newer reads "uptodate"; the site is the fallback page.
  {
    std::lock_guard hold(state->lock);
    // The state is changed by hand under its lock, the same one other threads take. With latest at
    // the running version, 2.3.114, the view has to correct the phase by itself: the stored status
    // still says "available".
    state->status = "available";
    state->latest = Json{{"version", "2.3.114"}};
  }
  view = update_status_json(*state);
  EXPECT_EQ(view["phase"], "uptodate");
  EXPECT_EQ(view["latest"], nullptr);
  EXPECT_EQ(view["can_install"], false);
  EXPECT_EQ(view["page"], "https://tervalune.app");
}

TEST_F(UpdaterTest, StartUpCheckRunsWhenDueAndStoresThreeMembers) {
  serve(manifest_for(site));
  write_file(folder() / "resultado.json", R"({"ok":true,"version":"2.3.114"})");
  const auto state = update_state_init(engine, [] {});
  // The result an installer left is taken into the state and its file is deleted at once, so a
  // later start does not find it again.
  EXPECT_EQ(state->result, Json({{"ok", true}, {"version", "2.3.114"}}));
  EXPECT_FALSE(fs::exists(folder() / "resultado.json"));
  EXPECT_TRUE(update_check_due(*state));
  start_update_check(engine, [] {});
  // "idle" counts as passing too: the check runs on a thread of its own, and the first look may
  // come before that thread has begun.
  const Json view = settle(*state, {"idle", "checking"});
  EXPECT_EQ(view["phase"], "available");
  EXPECT_EQ(view["msg"], "Hay una versión nueva: v2.4.0");
  const auto saved = norvane::read_json_file(folder() / "estado.json");
  ASSERT_TRUE(saved);
  std::vector<std::string> keys;
  for (const auto& [k, v] : saved->items()) keys.push_back(k);
  // What is saved is the time of the check, the manifest and the dismissed version. Phase,
  // percentage and message belong to the running program and are not written.
  EXPECT_EQ(keys, (std::vector<std::string>{"last_check", "latest", "dismissed"}));
  EXPECT_TRUE((*saved)["last_check"].is_number_float());

  // The next start shows no result and, with a recent check, does not check.
  update_reset_for_tests();
  set_update_key_lookup_for_tests([](const fs::path&) { return std::optional(test_key().public_key); });
  const auto again = make();
  EXPECT_EQ(again->result, nullptr);
  {
    std::lock_guard hold(again->lock);
    // 86000 seconds is 400 short of a day, and a check that recent does not make a new one due.
    // The time 0 below, as when no check was ever made, does.
    again->last_check = norvane::now_unix_secs() - 86000;
  }
  EXPECT_FALSE(update_check_due(*again));
  {
    std::lock_guard hold(again->lock);
    again->last_check = 0;
  }
  EXPECT_TRUE(update_check_due(*again));
  engine->settings = Json{{"update_check", false}};
  EXPECT_EQ(update_check_enabled(engine), false);
}

// Automatic checks switched on or off: a choice that could not be saved (no record can be sealed)
// is answered as not made, and the settings keep what they had.
TEST_F(UpdaterTest, AnAutomaticCheckChoiceThatCouldNotBeSavedIsAnsweredAsNotMade) {
  auto state = make();
  // First a change that can be saved, so that true is in the settings file and there is something
  // to keep when the next change fails.
  ASSERT_EQ(handle_update_api(Json{{"action", "auto"}, {"on", true}}, state)["auto"], true);
  // Lives until the end of the test, so the attempt to switch the checks off and the expectations
  // after it all run while records cannot be sealed.
  const testing::UnreadableFacts unreadable;
  const Json reply = handle_update_api(Json{{"action", "auto"}}, state);
  // The default is true, so a reply without "ok" fails here instead of passing for a refusal.
  EXPECT_EQ(reply.value("ok", Json(true)), false) << reply.dump();
  EXPECT_TRUE(norvane::json_str(reply, "msg2").starts_with("No se guardó el cambio: ")) << reply.dump();
  EXPECT_EQ(reply["auto"], true);
  // The file is read as well as the reply: an answer that says "not made" would be wrong if the
  // new value had reached the disk.
  EXPECT_EQ((*norvane::read_json_file(engine->settings_path))["update_check"], true);
}

TEST_F(UpdaterTest, Actions) {
  auto state = make();
  // "auto" without "on" switches the checks off and saves the settings.
  Json reply = handle_update_api(Json{{"action", "auto"}}, state);
  EXPECT_EQ(reply["msg2"], "Buscar actualizaciones al abrir: desactivado");
  EXPECT_EQ(reply["auto"], false);
  EXPECT_EQ((*norvane::read_json_file(engine->settings_path))["update_check"], false);
  // The number 1 counts as on; the value need not be a JSON true.
  EXPECT_EQ(handle_update_api(Json{{"action", "auto"}, {"on", 1}}, state)["msg2"], "Buscar actualizaciones al abrir: activado");
  // "dismiss" without a manifest stores null.
  reply = handle_update_api(Json{{"action", "dismiss"}}, state);
  EXPECT_EQ(reply["dismissed"], nullptr);
  EXPECT_TRUE(fs::exists(folder() / "estado.json"));
  // "install" refused: message in its place, ok last.
  reply = handle_update_api(Json{{"action", "install"}}, state);
  EXPECT_EQ(reply["msg"], "Esta versión no se puede instalar desde la app: descárgala del sitio.");
  // The order of the reply is fixed: the members of the view come first, as in a plain status, and
  // ok is added after them.
  EXPECT_EQ(reply.items().begin().key(), "current");
  EXPECT_EQ((--reply.end()).key(), "ok");
  EXPECT_EQ(reply["ok"], false);
  // "check" while "available" changes nothing.
  {
    // Sets up a newer but unsigned version without any check. It serves two cases: "check" must
    // leave an available version alone, and "install" must refuse one that is not signed.
    std::lock_guard hold(state->lock);
    state->status = "available";
    state->latest = Json{{"version", "9.0"}, {"signed", false}};
  }
  EXPECT_EQ(handle_update_api(Json{{"action", "check"}}, state)["phase"], "available");
  EXPECT_TRUE(site.requested().empty());
  EXPECT_EQ(handle_update_api(Json{{"action", "install"}}, state)["ok"], false) << "unsigned";
  // A second "install" while one downloads starts nothing.
  put_exe();
  {
    // No download is running; the status alone says so. The second install is answered with ok
    // true because one counts as under way, and the site must see no request.
    std::lock_guard hold(state->lock);
    state->status = "downloading";
    state->latest["signed"] = true;
  }
  reply = handle_update_api(Json{{"action", "install"}}, state);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["phase"], "downloading");
  // Anything else is the plain view.
  EXPECT_FALSE(handle_update_api(Json{{"action", 3}}, state).contains("ok"));
  // A thread started by mistake would need a moment to reach the site, so the count is taken after
  // a short wait. Without it the expectation could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(site.requested().empty());
}

TEST_F(UpdaterTest, DryRunInstallDownloadsVerifiesAndExtracts) {
  norvane::testing::set_env("KQ_UPD_DRY_RUN", "1");
  Json manifest = manifest_for(site);
  std::string upper = manifest["sha256"].get<std::string>();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is compared without regard to case: the upper-case form is signed and served, and
  // the install still goes through.
  manifest["sha256"] = upper;
  serve(manifest);
  site.put("/Tervalune_v2.4.0.zip", kPackage);
  put_exe();
  auto state = make();
  EXPECT_TRUE(state->dry_run);
  // Called directly, the check runs to its end on this thread and needs no polling. The install
  // below goes through the API and runs on a thread of its own, hence settle.
  update_check_thread(state);
  ASSERT_EQ(update_status_json(*state)["phase"], "available");
  const Json reply = handle_update_api(Json{{"action", "install"}}, state);
  EXPECT_EQ(reply["ok"], true);
  const Json view = settle(*state, {"downloading", "verifying"});
  EXPECT_EQ(view["phase"], "installing");
  EXPECT_EQ(view["pct"], 100);
  EXPECT_EQ(view["msg"], "Instalando: Tervalune se cerrará y volverá a abrir en unos segundos…");
  // The top folder of the package is gone from the path. The zip keeps its final name and no .part
  // is left, since the partial file takes that name once the download is complete.
  EXPECT_EQ(norvane::read_file_bytes(folder() / "nuevo" / "tervalune.exe"), "new program");
  EXPECT_TRUE(fs::exists(folder() / "Tervalune_v2.4.0.zip"));
  EXPECT_FALSE(fs::exists(folder() / "Tervalune_v2.4.0.zip.part"));
  // In a dry run everything up to the start of the installer happens, but the program is not asked
  // to quit. The wait gives a late call time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(quits.load(), 0);
}

// A link planted at the partial download's name (to someone else's file, or to one not made yet)
// is removed itself, never written through: the target stays as it was and the download goes
// into a file of its own. So does a part a download cut short left behind.
TEST_F(UpdaterTest, ThePartialDownloadNeverGoesThroughALink) {
  serve(manifest_for(site));
  site.put("/Tervalune_v2.4.0.zip", kPackage);
  put_exe();
  write_file(dir.path() / "fuera" / "ajeno.bin", "someone else's");
  fs::create_directories(folder());
  std::error_code ec;
  const fs::path part = folder() / "Tervalune_v2.4.0.zip.part";
  fs::create_symlink(dir.path() / "fuera" / "ajeno.bin", part, ec);
  if (ec) GTEST_SKIP() << "no symbolic links made here";
  // Three starting points: a link to an existing file, a link to a file that does not exist, and a
  // plain leftover. The second matters because opening such a link for writing would create its
  // target.
  for (int run = 0; run < 3; ++run) {
    // The previous run left a complete package and an extracted folder, so the update folder is
    // emptied before the next obstacle is placed. Otherwise the run might find work already done.
    if (run == 1) {
      fs::remove_all(folder());
      fs::create_directories(folder());
      fs::create_symlink(dir.path() / "fuera" / "nuevo.bin", part);
    }
    if (run == 2) {
      fs::remove_all(folder());
      write_file(part, "cut short");
    }
    auto state = make();
    state->dry_run = true;
    update_check_thread(state);
    update_install_thread(state);
    EXPECT_EQ(update_status_json(*state)["phase"], "installing") << run << " " << update_status_json(*state)["msg"];
    EXPECT_EQ(norvane::read_file_bytes(folder() / "Tervalune_v2.4.0.zip"), kPackage) << run;
    // symlink_status looks at the name itself. A plain exists() follows links and would answer
    // false for one whose target is missing, so a link left in place would go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << run;
    EXPECT_EQ(norvane::read_file_bytes(dir.path() / "fuera" / "ajeno.bin"), "someone else's") << run;
    EXPECT_FALSE(fs::exists(dir.path() / "fuera" / "nuevo.bin")) << run;
  }
}

TEST_F(UpdaterTest, InstallFailures) {
  put_exe();
  struct Case {
    std::string name;
    std::function<void(Json&)> edit;
    bool serve_package;
    std::string phase, msg;
  };
  // Each edit is made before the manifest is signed, so the signature holds and the failure comes
  // from the step named. "blank digest" shows that a space before the right digest is not trimmed
  // away, and "no url" that a missing address fails as an invalid one.
  const Case cases[] = {
      {"gone", [](Json&) {}, false, "error",
       "No se pudo actualizar: el paquete ya no está en el servidor (salió una versión más nueva). Pulsa «Buscar "
       "actualizaciones» y vuelve a intentar."},
      {"digest", [](Json& m) { m["sha256"] = std::string(64, '0'); }, true, "error",
       "No se pudo actualizar: el archivo descargado no coincide con el publicado (SHA-256 distinto)"},
      {"blank digest", [](Json& m) { m["sha256"] = " " + m["sha256"].get<std::string>(); }, true, "error",
       "No se pudo actualizar: el archivo descargado no coincide con el publicado (SHA-256 distinto)"},
      {"no url", [](Json& m) { m.erase("url"); }, true, "error", "No se pudo actualizar: URL no válida"},
  };
  for (const auto& c : cases) {
    Json manifest = manifest_for(site);
    c.edit(manifest);
    serve(manifest);
    site.put("/Tervalune_v2.4.0.zip", c.serve_package ? kPackage : "");
    if (!c.serve_package) {
      // A second site with no files answers 404 for the package. It must stay alive until the
      // install thread has returned, or the failure would be a refused connection with another
      // message.
      UpdateSite empty;  // nothing served there: 404
      manifest["url"] = empty.base() + "/Tervalune_v2.4.0.zip";
      // The address was changed after the first serve, so the manifest is signed and put in place
      // again. The updater would otherwise still see the old address.
      serve(manifest);
      auto state = make();
      update_check_thread(state);
      update_install_thread(state);
      const Json view = update_status_json(*state);
      EXPECT_EQ(view["phase"], c.phase) << c.name;
      EXPECT_EQ(view["msg"], c.msg) << c.name;
      EXPECT_EQ(view["pct"], 0) << c.name;
    } else {
      auto state = make();
      update_check_thread(state);
      update_install_thread(state);
      const Json view = update_status_json(*state);
      EXPECT_EQ(view["phase"], c.phase) << c.name;
      EXPECT_EQ(view["msg"], c.msg) << c.name;
    }
    // Whatever the cause of the failure, no partial file may stay behind.
    EXPECT_FALSE(fs::exists(folder() / "Tervalune_v2.4.0.zip.part")) << c.name;
  }
  // A re-check that finds nothing newer ends "uptodate" and downloads nothing.
  auto state = make();
  serve(manifest_for(site));
  update_check_thread(state);
  // The version is withdrawn between the check and the install. The install reads the manifest
  // again before it downloads, so it sees 2.3.114, which is not newer than the running version,
  // and stops there.
  serve(manifest_for(site, "2.3.114"));
  // Taken after the check, so that the difference is the install's own traffic: one request, for
  // the manifest.
  const auto before = site.requested().size();
  update_install_thread(state);
  EXPECT_EQ(update_status_json(*state)["phase"], "uptodate");
  EXPECT_EQ(site.requested().size(), before + 1) << "the manifest only";
}

#ifndef _WIN32
// Unelevated (the start's prompt refused), a program folder only administrators may change is
// said before anything is downloaded, instead of an install that fails halfway.
TEST_F(UpdaterTest, UnelevatedAFolderOnlyAdministratorsMayChangeIsSaidFirst) {
  // Changes the answer about elevation and leaves the rest of the process system as its base class
  // has it. The test may itself run as root, where the real answer would be yes.
  struct Unelevated final : norvane::ProcessSystem {
    bool is_elevated() override { return false; }
  } unelevated;
  put_exe();
  serve(manifest_for(site));
  site.put("/Tervalune_v2.4.0.zip", kPackage);
  norvane::set_process_system_for_tests(&unelevated);
  auto state = make();
  state->dry_run = true;  // whatever happens, no helper is started
  update_check_thread(state);
  {
    // The block limits how long the folder stays locked: it is writable again before the view is
    // checked and the scratch folder removed. The check ran before it, because it has to store its
    // state in that folder.
    norvane::testing::ScopedUnwritableFolder locked(dir.path());
    if (!locked.held()) {
      // GTEST_SKIP returns from the test, so the fake has to be taken out first; it is a local
      // object and would otherwise stay registered after its end.
      norvane::set_process_system_for_tests(nullptr);
      GTEST_SKIP() << "no way to make a folder refuse new files here";
    }
    update_install_thread(state);
  }
  norvane::set_process_system_for_tests(nullptr);
  const Json view = update_status_json(*state);
  EXPECT_EQ(view["phase"], "error");
  EXPECT_EQ(view["msg"], "No se pudo actualizar: la carpeta de Tervalune solo la pueden cambiar los administradores. Abre "
                         "Tervalune como administrador y vuelve a intentarlo.");
  // The message alone would not prove the order. That no request names a zip shows that the folder
  // was tested before the download.
  for (const std::string& asked : site.requested()) EXPECT_EQ(asked.find(".zip"), std::string::npos) << asked;
}
#endif

TEST_F(UpdaterTest, ProgressNeverReaches100DuringTheDownload) {
  // Takes the place of the HTTP client: it answers the manifest at once and hands over the package
  // seven bytes at a time, reading the status after each piece. The percentage is thus seen at
  // known points, without depending on the timing of a real download.
  struct Chunked : norvane::HttpClient {
    std::function<Json()> view;
    std::string manifest_body, package;
    std::vector<Json> pcts;
    norvane::HttpResult request(const norvane::HttpCall& call) override {
      if (call.url.ends_with("version.json")) return norvane::HttpResponse{200, manifest_body};
      for (std::size_t at = 0; at < package.size(); at += 7) {
        call.on_piece(std::string_view(package).substr(at, 7));
        pcts.push_back(view()["pct"]);
      }
      return norvane::HttpResponse{200, ""};
    }
  };
  norvane::testing::set_env("KQ_UPD_DRY_RUN", "1");
  put_exe();
  // One announced size that is smaller than the package and two that are no use as a total. With
  // null or -5 there is nothing to divide by, so the percentage stays at 0 until the end.
  for (const Json& size : {Json(10), Json(nullptr), Json(-5)}) {
    Json manifest = manifest_for(site);
    manifest["size"] = size;
    Chunked http;
    http.manifest_body = signed_envelope(manifest);
    http.package = kPackage;
    auto state = make();
    // The view needs the state, which is made after the client, so it is set here. It has to be in
    // place before the install calls request for the package.
    http.view = [&] { return update_status_json(*state); };
    norvane::set_http_client_for_tests(&http);
    update_check_thread(state);
    update_install_thread(state);
    // The client is a local of this round and must be taken out before the round ends, or later
    // requests would go to an object that is gone.
    norvane::set_http_client_for_tests(nullptr);
    ASSERT_FALSE(http.pcts.empty());
    if (size == Json(10)) {
      // The first piece gives 7 * 100 / 10 = 70. The second would give 140 and is held at 99, as
      // are the pieces after it; 100 appears only when the package is complete and the install
      // goes on.
      EXPECT_EQ(http.pcts.front(), 70) << "7 of 10 bytes";
      for (const auto& p : http.pcts) EXPECT_LE(p.get<int>(), 99);
      EXPECT_EQ(http.pcts.back(), 99) << "more bytes than announced";
    } else {
      for (const auto& p : http.pcts) EXPECT_EQ(p, 0) << size;
    }
    EXPECT_EQ(update_status_json(*state)["pct"], 100);
  }
}

TEST_F(UpdaterTest, AStoredManifestIsNeverDownloaded) {
  // Written by hand: newer, "signed", naming a package on a live server; the update site is down.
  Json stored = manifest_for(site);
  stored["signed"] = true;
  site.put("/Tervalune_v2.4.0.zip", kPackage);
  write_file(folder() / "estado.json", norvane::dump_compact(Json{{"last_check", 0}, {"latest", stored}, {"dismissed", nullptr}}));
  // An address at which no update site of the test listens. The stored manifest names a package
  // that could be fetched, so a download would succeed if the install relied on it.
  norvane::testing::set_env("KQ_UPDATE_URL", "http://127.0.0.1:9/version.json");
  put_exe();
  auto state = make();
  // The view trusts the stored "signed" enough to offer the install. The refusal comes later, when
  // the install asks the site for the manifest and gets no answer.
  ASSERT_EQ(update_status_json(*state)["can_install"], true);
  update_install_thread(state);
  const Json view = update_status_json(*state);
  EXPECT_EQ(view["phase"], "error");
  EXPECT_TRUE(view["msg"].get<std::string>().starts_with("No se pudo actualizar: ")) << view["msg"];
  // The failed check has a message of its own. It must not be nested inside the install's message,
  // which would tell the user twice that something failed.
  EXPECT_EQ(view["msg"].get<std::string>().find("No se pudo buscar"), std::string::npos) << view["msg"];
  EXPECT_TRUE(site.requested().empty());
}

// Elevated from a program folder another account could change, the installer copy (which would
// lie in that folder's data/actualizacion) never starts: the install is refused in words before
// anything is downloaded, in both languages, and an install that got that far stops before the start.
TEST_F(UpdaterTest, ElevatedFromAnOpenFolderTheInstallerNeverStarts) {
  put_exe();
  serve(manifest_for(site));
  site.put("/Tervalune_v2.4.0.zip", kPackage);
  write_file(dir.path() / "helper.exe", "a helper");
  // Names the executable the installer copy would be made from. It exists, so a missing file
  // cannot be the reason that no copy appears.
  set_update_helper_exe_for_tests(dir.path() / "helper.exe", std::nullopt);
  auto state = make();
  update_check_thread(state);
  ASSERT_EQ(update_status_json(*state)["can_install"], true);
  // Made after the check, so that the expectation above sees an install on offer. It stays in
  // force to the end of the test, which covers the API call, the route and the direct run of the
  // thread.
  testing::ElevatedFromAnOpenFolder gate;
  const std::string words = gate.refusal(kGateUpdateInstaller);
  Json reply = handle_update_api(Json{{"action", "install"}}, state);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["msg"], words);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const std::string& asked : site.requested()) EXPECT_EQ(asked.find(".zip"), std::string::npos) << asked;

  // Sets up the state the route answers from; the one above was passed to the API by hand. Going
  // through the route brings in the X-Lang header, and with it the English words.
  update_state_init(engine, [] {});
  const auto ctx = testing::make_context(8765, [](RouteRegistry& routes) {
    AppContext app = make_app_context();
    app.routes = std::shared_ptr<RouteRegistry>(&routes, [](RouteRegistry*) {});
    attach_updater(app);
  });
  reply = testing::body_json(
      handle_request(testing::post("/api/update", R"({"action":"install"})", {{"X-Lang", "en"}}), *ctx));
  EXPECT_EQ(reply["msg"], "The update's installer does not start: Tervalune runs as administrator from a folder that "
                          "is not protected (another account of this computer may change /home/ana/Descargas).");

  // Calling the thread directly passes by the refusal made in the API. It shows that the install
  // tests the folder again by itself, and that this too ends before an installer copy is written.
  update_install_thread(state);
  const Json view = update_status_json(*state);
  EXPECT_EQ(view["phase"], "error");
  EXPECT_EQ(view["msg"], "No se pudo actualizar: " + words);
  EXPECT_FALSE(fs::exists(folder() / norvane::executable_file_name("tervalune"))) << "no installer copy";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(quits.load(), 0);
}

TEST_F(UpdaterTest, EnglishRepliesKeepTheNotes) {
  Json stored = manifest_for(site);
  // An unsigned version, so that "install" is refused with a message that has an English form.
  stored["signed"] = false;
  write_file(folder() / "estado.json", norvane::dump_compact(Json{{"last_check", 0}, {"latest", stored}, {"dismissed", nullptr}}));
  update_state_init(engine, [] {});
  const auto ctx = testing::make_context(8765, [](RouteRegistry& routes) {
    AppContext app = make_app_context();
    app.routes = std::shared_ptr<RouteRegistry>(&routes, [](RouteRegistry*) {});
    attach_updater(app);
  });
  const Json reply = testing::body_json(
      handle_request(testing::post("/api/update", R"({"action":"install"})", {{"X-Lang", "en"}}), *ctx));
  EXPECT_EQ(reply["msg"], "This version can't be installed from the app: download it from the website.");
  // Only the program's own message is translated. The notes are the publisher's text and come back
  // as rendered, with the same heading and id.
  EXPECT_EQ(reply["latest"]["changes"][0]["notes_html"],
            "<h2 id=\"novedades\">Novedades</h2>\n<ul><li>uno<ul><li>dos</li></ul></li><li>tres</li></ul>");
}

// ---- End to end: the real program installs itself --------------------------------------------

using namespace std::chrono_literals;

// Polls `ready` every 100 ms for at most `limit`.
bool wait_until(std::chrono::seconds limit, const std::function<bool()>& ready) {
  // The steady clock is not moved by changes of the system time. The condition is tested before
  // the time limit, so it is tried at least once and once more after the last sleep.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Gives nothing when the request fails, when the status is not 200 or when the body is not JSON;
// the caller cannot tell these apart.
std::optional<Json> get_json(std::uint16_t port, const std::string& target) {
  const auto r = norvane::http_request("GET", "http://127.0.0.1:" + std::to_string(port) + target, {}, std::nullopt, 30000);
  if (!r || r->status != 200) return std::nullopt;
  auto parsed = norvane::parse_json_text(r->body);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Asks the program on `port` to quit (the token read from its page) and waits until its
// instance file is gone.
bool quit_program_at(std::uint16_t port, const fs::path& instance_file) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto page = norvane::http_request("GET", base + "/", {}, std::nullopt, 30000);
  if (!page) return false;
  // The token is taken as the 32 characters after the first content=" in the page; that mark is 9
  // characters long, hence at + 9. A page served here must therefore not have another content
  // attribute before the token's.
  const auto at = page->body.find("content=\"");
  if (at == std::string::npos) return false;
  const auto quit = norvane::http_request("POST", base + "/api/quit", {{"X-Token", page->body.substr(at + 9, 32)}},
                                          std::string(), 30000);
  if (!quit || quit->status != 200) return false;
  // The reply to the quit says that it was accepted, not that it is done. The instance file going
  // away is the sign waited for, so that the folder can then be removed or used by another start.
  return wait_until(60s, [&] { return !fs::exists(instance_file); });
}

#ifndef _WIN32
// The command line of a running process, one argument per element.
std::vector<std::string> process_arguments(std::uint32_t pid) {
  std::vector<std::string> out;
  // Linux ends each argument with a zero byte, so an empty argument is kept as an empty text. A
  // process that has ended gives an empty list.
  const auto bytes = norvane::read_file_bytes("/proc/" + std::to_string(pid) + "/cmdline");
  if (!bytes) return out;
  std::string current;
  for (const char c : *bytes) {
    if (c != '\0') {
      current += c;
      continue;
    }
    out.push_back(current);
    current.clear();
  }
  return out;
}
#endif

// Not dry: the built program is the executable the install copies and starts, a stand-in stands
// for the old process (the quit ends it), a game is running. The apply-update run replaces a
// program folder of the test's own with the downloaded package, which carries the built program,
// and relaunches it without a window; that program shows the install's result once.
TEST_F(UpdaterTest, EndToEndTheProgramReplacesItselfAndShowsTheResultOnce) {
  const auto built = testing::built_program();
  ASSERT_TRUE(built) << "the program is not in the program folder: build the tervalune target";
  const auto stand_in = norvane::testing::stand_in_program();
  ASSERT_TRUE(stand_in) << "the build puts the stand-in program beside the tests";
  const std::string exe_name = norvane::executable_file_name("tervalune");

  // The installed version, in a folder whose name holds a blank.
  const fs::path program = dir.path() / "Mi Tervalune";
  // Replaces the folder set in SetUp. The files that follow are of two kinds: those the package
  // brings again and must replace, and notas.txt and data/guardado.json, which must survive.
  norvane::set_app_dir_for_tests(program);
  write_file(program / exe_name, "old program");
  write_file(program / "ui" / "index.html", "old page");
  write_file(program / "config.json", "{}");
  write_file(program / "notas.txt", "the user's own file");
  write_file(program / "data" / "guardado.json", "{\"kept\":true}");
  const fs::path update = program / "data" / "actualizacion";
  // Whatever happens below, a program started here is asked to quit before its folder goes.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  };
  const fs::path instance = program / "data" / "instancia.json";
  const auto saved_path = norvane::env_var("PATH");
  // Runs at every way out of the test, a failed ASSERT included. It captures by reference, so
  // instance and saved_path have to be declared before it to outlive it. When the program has
  // already quit its instance file is gone, and no request is made.
  const AtEnd at_end{[&] {
    if (const auto d = norvane::read_json_file(instance); d && d->contains("port"))
      (void)quit_program_at((*d)["port"].get<std::uint16_t>(), instance);
    norvane::testing::set_env("PATH", saved_path ? saved_path->c_str() : nullptr);
    norvane::testing::set_env("TERVALUNE_OWN_SESSION_ONLY", nullptr);
  }};
#ifndef _WIN32
  // As the copies of the program tests: no browser on the search path of what starts here.
  norvane::testing::set_env("PATH", norvane::path_to_utf8(dir.path()).c_str());
#endif

  // The package: the built program, its page with the token mark and a configuration naming a
  // free port without a tray icon.
  const std::uint16_t asked = testing::free_port();
  // The mark stands in the page's first content attribute, the place quit_program_at reads the
  // token from once the program has filled it in.
  const std::string new_page = "<title>Tervalune</title><meta name=\"t\" content=\"__TOKEN__\">";
  // Three files, the number that the installer's log line and the result's "files" are compared
  // with below.
  std::string package = stored_zip({{"Tervalune/" + exe_name, *norvane::read_file_bytes(*built)},
                                    {"Tervalune/ui/index.html", new_page},
                                    {"Tervalune/config.json", "{\"port\": " + std::to_string(asked) + ", \"tray\": false}"}});
  Json manifest = manifest_for(site);
  // The size and the digest have to be replaced together: manifest_for describes kPackage, and
  // this package carries the real program.
  manifest["size"] = package.size();
  manifest["sha256"] = sha256_of(package);
  serve(manifest);
  site.put("/Tervalune_v2.4.0.zip", std::move(package));

  // The old process: a stand-in copy that waits until the quit ends it.
  fs::create_directories(dir.path() / "old");
  const fs::path old_exe = dir.path() / "old" / norvane::executable_file_name("old");
  fs::copy_file(*stand_in, old_exe);
  auto old = std::make_shared<norvane::testing::ChildProcess>(old_exe, std::vector<std::string>{"--sleep-ms", "600000"});
  ASSERT_TRUE(old->started());
  set_update_helper_exe_for_tests(*built, old->pid());
  publish_snapshot(*engine, Json{{"game", {{"running", true}}}});

  auto state = make_update_state(engine, [this, old] {
    ++quits;
    old->kill();
  });
  // The install and the program it starts again each run detached in a session of their own (on
  // Linux): confined to it, the program's process list holds no game running elsewhere.
  norvane::testing::set_env("TERVALUNE_OWN_SESSION_ONLY", "1");
  update_check_thread(state);
  ASSERT_EQ(update_status_json(*state)["phase"], "available");
  ASSERT_EQ(update_status_json(*state)["can_install"], true);
  update_install_thread(state);
  const Json view = update_status_json(*state);
  EXPECT_EQ(view["phase"], "installing") << view["msg"];
  EXPECT_EQ(view["pct"], 100);
  EXPECT_EQ(quits.load(), 1);
  EXPECT_FALSE(old->running());

  // The relaunched program announces itself through its instance file.
  std::optional<Json> doc;
  // The file may not exist yet, or not hold both members. The loop goes on until it has port and
  // pid, as both are used below.
  const bool relaunched = wait_until(90s, [&] {
    doc = norvane::read_json_file(instance);
    return doc && doc->contains("port") && doc->contains("pid");
  });
  // Read before the assertion, so that a relaunch that never came is reported with what the
  // installer wrote.
  const std::string log = norvane::read_file_bytes(update / "actualizacion.log").value_or("");
  ASSERT_TRUE(relaunched) << log;
  // The configuration's port, or one of the next when a test beside this one took it meanwhile.
  const std::uint16_t port = (*doc)["port"].get<std::uint16_t>();
  EXPECT_GE(port, asked);
  // The test's free port may be taken before the program starts, in which case the program moves
  // on. The expectation allows 20 ports, from asked to asked + 19.
  EXPECT_LE(port, asked + 19);
  EXPECT_NE(log.find("Listo: instalación limpia, 3 archivo(s)"), std::string::npos) << log;

  const auto status = get_json(port, "/api/update");
  ASSERT_TRUE(status);
  const Json& result = (*status)["result"];
  EXPECT_EQ(result["ok"], true) << *status;
  EXPECT_EQ(result["version"], "2.4.0");
  EXPECT_EQ(result["from"], "2.3.114");
  EXPECT_EQ(result["files"], 3);
  EXPECT_FALSE(fs::exists(update / "resultado.json")) << "shown once";
  // Asked again during the same run, the result is still this run's.
  EXPECT_EQ((*get_json(port, "/api/update"))["result"], result);

  // The folder holds the new version, the user's files and data stay, nothing of the install is left.
  EXPECT_EQ(norvane::read_file_bytes(program / "ui" / "index.html"), new_page);
  EXPECT_EQ(fs::file_size(program / exe_name), fs::file_size(*built));
  EXPECT_EQ(norvane::read_file_bytes(program / "notas.txt"), "the user's own file");
  EXPECT_EQ(norvane::read_file_bytes(program / "data" / "guardado.json"), "{\"kept\":true}");
  EXPECT_FALSE(fs::exists(update / "nuevo"));
  EXPECT_FALSE(fs::exists(update / "respaldo"));
#ifndef _WIN32
  const auto args = process_arguments((*doc)["pid"].get<std::uint32_t>());
  // The first argument is the program's own path and is left out. With an empty list begin() is
  // not advanced, as that would go past the end.
  EXPECT_EQ(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
            (std::vector<std::string>{"--no-elevate", "--no-window"}));
#endif
  ASSERT_TRUE(quit_program_at(port, instance));

  // The next start shows no result.
  norvane::testing::set_env("TERVALUNE_OWN_SESSION_ONLY", nullptr);
  // The test's own search path is put back for starting the program, while the program itself is
  // still given the restricted one, through the environment list.
  const auto program_path = norvane::env_var("PATH");
  norvane::testing::set_env("PATH", saved_path ? saved_path->c_str() : nullptr);
  auto again = testing::start_with_own_processes(program / exe_name,
                                                 {"--no-elevate", "--no-window", "--port", std::to_string(testing::free_port())},
                                                 program_path ? std::vector<std::string>{"PATH=" + *program_path}
                                                              : std::vector<std::string>{});
  std::uint16_t second_port = 0;
  ASSERT_TRUE(wait_until(90s, [&] {
    const auto d = norvane::read_json_file(instance);
    // Zero means that no port has been announced. The file can only be the new run's:
    // quit_program_at returned true after seeing the first one gone.
    if (d && d->contains("port")) second_port = (*d)["port"].get<std::uint16_t>();
    return second_port != 0;
  }));
  const auto later = get_json(second_port, "/api/update");
  ASSERT_TRUE(later);
  // The first run deleted resultado.json when it took the result in, so this one has nothing to
  // show.
  EXPECT_EQ((*later)["result"], nullptr);
  EXPECT_TRUE(quit_program_at(second_port, instance));
  EXPECT_TRUE(again.wait_exit(60s).has_value());
}

TEST(ReleaseNotes, BlocksAndInline) {
  // The id of a heading is its text in lower case without accents or signs; a repeated one gets a
  // number, as in "novedades-2", and one with no letters left becomes "s". Four hashes, or a hash
  // without a blank after it, make no heading. A link of an unlisted kind such as ftp keeps its
  // text and loses its address, and raw HTML is escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"## Novedades\n## Novedades", "<h2 id=\"novedades\">Novedades</h2>\n<h2 id=\"novedades-2\">Novedades</h2>"},
      {"## ¡Qué tal!", "<h2 id=\"que-tal\">¡Qué tal!</h2>"},
      {"## ¡!", "<h2 id=\"s\">¡!</h2>"},
      {"# ", "<p>#</p>"},
      {"#Título\n#### Título", "<p>#Título #### Título</p>"},
      {"- uno\n  - dos\n- tres", "<ul><li>uno<ul><li>dos</li></ul></li><li>tres</li></ul>"},
      {"  - a\n- b", "<ul><li><ul><li>a</li></ul></li><li>b</li></ul>"},
      {"- a\n   más texto\n  otra", "<ul><li>a más texto</li></ul>\n<p>otra</p>"},
      {"<script>", "<p>&lt;script&gt;</p>"},
      {"\x1c" "## x", "<p>\x1c" "## x</p>"},
      {"| a |\n|---|:--:|\n| :-: |", "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>:-:</td></tr></tbody></table>"},
      {"<!-- a\nb -->", "<p>b --&gt;</p>"},
      {"[sitio](ftp://x) [w](https://x) [b](#b) [m](mailto:x)",
       "<p>sitio <a href=\"https://x\" target=\"_blank\" rel=\"noopener\">w</a> <a href=\"#b\">b</a> <a "
       "href=\"mailto:x\">m</a></p>"},
      {"[a](b\xc2\xa0" "c) a*b*c *a* **a**", "<p>[a](b\xc2\xa0" "c) a*b*c <i>a</i> <b>a</b></p>"},
      {"", ""},
      {"  \n\t", ""},
  };
  for (const auto& [md, html] : cases) EXPECT_EQ(render_release_notes(md), html) << md;
  // Four kinds of element: a "md" that is no text gives empty notes, an element that is no object
  // is passed over, notes already there are kept, and the last is rendered. Since existing notes
  // are kept, stored ones have to be dropped before this call if they must not be shown.
  Json changes = Json::array({Json{{"md", 3}}, Json("x"), Json{{"md", "*a*"}, {"notes_html", "kept"}}, Json{{"md", "*a*"}}});
  render_release_notes_in(changes);
  EXPECT_EQ(norvane::dump_compact(changes),
            R"([{"md":3,"notes_html":""},"x",{"md":"*a*","notes_html":"kept"},{"md":"*a*","notes_html":"<p><i>a</i></p>"}])");
}

}  // namespace
}  // namespace tervalune
