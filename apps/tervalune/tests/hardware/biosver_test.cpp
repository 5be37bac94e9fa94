/*
 * Tests the BIOS version check from its parts up to the cached lookup. Date parsing, version and
 * maker normalising and URL encoding come first, then bios_status, which turns a board, its BIOS,
 * the processor and an optional latest release into a colour, a recommendation and a link. Lookups
 * run against a fake HTTP client, and the cache tests also use a scratch data directory. Both are
 * installed through global setters, so each test has to put them back when it ends.
 */
#include "hardware/biosver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "shell/opentargets.h"
#include "norvane-core/files/datadir.h"
#include "test_support.h"
#include "norvane-core/net/web.h"

namespace tervalune {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;

// Turns a missing date into "none", so a table row can expect a failed parse in the same column as
// a good one.
std::string iso(const std::optional<CalendarDate>& d) { return d ? d->iso() : "none"; }

TEST(BiosDate, ReadsTheFormsWindowsAndTheMakersUse) {
  // A slashed date is read month first, so 05/10/2023 is 10 May; 31/12/2023 and 25/10/2023 can
  // only be day first and are read that way. Dates are also found inside other text, as plain
  // integers, and with wide or inner spaces. Impossible ones are refused, not rolled over: 1900
  // was no leap year, so its 29 February gives nothing, as do year 0 and month 13.
  const std::vector<std::pair<Json, std::string>> cases{
      {"2023-05-10", "2023-05-10"},      {"2023/05/10", "2023-05-10"},   {"20230510", "2023-05-10"},
      {"05/10/2023", "2023-05-10"},      {20230510, "2023-05-10"},       {"2023-5-1", "2023-05-01"},
      {"31/12/2023", "2023-12-31"},      {"25/10/2023", "2023-10-25"},   {"2023-05-10T00:00:00", "2023-05-10"},
      {"  2023-05-10 \u3000", "2023-05-10"}, {"Release 2021.7.3 final", "2021-07-03"},
      {"2024-02-29", "2024-02-29"},      {"2023-02-30", "none"},         {"1900-02-29", "none"},
      {"0000-01-01", "none"},            {"2023-13-01x", "none"},        {nullptr, "none"},
      {false, "none"},                   {0, "none"},                    {"", "none"},
      {"   ", "none"},                   {"5/ 7/2023", "2023-05-07"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(iso(parse_bios_date(in)), want) << in.dump();
}

TEST(BiosDate, PrintsPatternsAndCountsDays) {
  const CalendarDate d{2023, 5, 9};
  EXPECT_EQ(format_bios_date(d, "%d/%m/%Y"), "09/05/2023");
  EXPECT_EQ(format_bios_date(d, "%m/%Y"), "05/2023");
  // Counts from the first date to the second: 21 days left in May, 214 from June to December and
  // 10 in January make 245. The next case runs backwards over 29 February 2024, hence -2.
  EXPECT_EQ(days_between(CalendarDate{2023, 5, 10}, CalendarDate{2024, 1, 10}), 245);
  EXPECT_EQ(days_between(CalendarDate{2024, 3, 1}, CalendarDate{2024, 2, 28}), -2);
}

TEST(BiosText, VersionsMakersSlugsAndEncoding) {
  // Anything up to the "v" after a board code is dropped, as are dots and outer spaces, and
  // letters become upper case. That lets 7C91v1A from a maker's site equal a plain 1A reported by
  // Windows. Other leading letters stay, as in P210.
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"7C91v1A", "1A"}, {"1a", "1A"}, {" 3405 ", "3405"}, {"F.12", "F12"}, {"1.A0", "1A0"}, {"P2.10", "P210"}})
    EXPECT_EQ(normalize_bios_version(in), want) << in;

  // With an empty manufacturer the product decides, so B650 AORUS ELITE gives gigabyte. When two
  // makers are named, asus wins over msi. Gamsin contains the letters msi but gives none, so a
  // short maker name must not match in the middle of a word.
  const std::vector<std::tuple<std::string, std::string, std::string>> makers{
      {"ASUSTeK COMPUTER INC.", "PRIME B550", "asus"},
      {"Micro-Star International Co., Ltd.", "MAG B550", "msi"},
      {"MSI", "X", "msi"},
      {"Gigabyte Technology Co., Ltd.", "B650", "gigabyte"},
      {"", "B650 AORUS ELITE", "gigabyte"},
      {"ASRock", "B550 Steel Legend", "asrock"},
      {"Dell Inc.", "0XYZ", "none"},
      {"Foo", "asus and msi", "asus"},
      {"Gamsin", "Board", "none"},
  };
  for (const auto& [m, p, want] : makers)
    EXPECT_EQ(normalize_board_vendor(m, p).value_or("none"), want) << m << " / " << p;

  // The bracketed MS code goes, in either letter case, and each run of spaces becomes a single
  // hyphen. The slug is used both in the support link and in the lookup address.
  EXPECT_EQ(msi_model_slug("MAG B550 TOMAHAWK (MS-7C91)"), "MAG-B550-TOMAHAWK");
  EXPECT_EQ(msi_model_slug(" PRO   B760M-A  WIFI (ms-7d98)"), "PRO-B760M-A-WIFI");
  // The two encoders are not interchangeable: this one writes a space as a plus sign and escapes
  // the slash, while url_encode writes %20 and keeps the characters passed as its second argument.
  EXPECT_EQ(url_encode_query("MAG B550 (MS-7C91) BIOS download"), "MAG+B550+%28MS-7C91%29+BIOS+download");
  EXPECT_EQ(url_encode_query("a/b"), "a%2Fb");
  EXPECT_EQ(url_encode("ROG STRIX B550-F GAMING (WI-FI)", '/'), "ROG%20STRIX%20B550-F%20GAMING%20%28WI-FI%29");
  // Escaping works on UTF-8 bytes, so é becomes two escapes.
  EXPECT_EQ(url_encode("é/x~", '/'), "%C3%A9/x~");
}

TEST(BiosStatus, IntelGenerationsThatNeedTheMicrocodeFix) {
  // Being a 13th generation part is not enough: the i5-13400F and the four-digit i7-1360P are left
  // out. The I9 row shows that letter case does not matter.
  for (const auto& [cpu, want] : std::vector<std::pair<std::string, bool>>{
           {"13th Gen Intel(R) Core(TM) i7-13700K", true},
           {"Intel(R) Core(TM) i5-13600K", true},
           {"Intel(R) Core(TM) i5-14600KF", true},
           {"Intel(R) Core(TM) i5-13400F", false},
           {"Intel(R) Core(TM) I9-14900K", true},
           {"Intel(R) Core(TM) i7-1360P", false},
           {"Intel(R) Core(TM) i7-12700K", false},
           {"AMD Ryzen 7 7800X3D", false}})
    EXPECT_EQ(is_intel_13_14_gen(cpu), want) << cpu;
}

const Json kMsiBoard{{"Manufacturer", "Micro-Star International Co., Ltd."}, {"Product", "MAG B550 TOMAHAWK (MS-7C91)"}};

Json bios(std::string version, std::string date) { return Json{{"SMBIOSBIOSVersion", version}, {"Date", date}}; }

TEST(BiosStatus, AgeRulesWithoutALatestRelease) {
  // From 10 May 2023 to 10 January 2024 is 245 days, reported as 8 months and still green. The
  // next case, a month later at 276 days, is yellow, so the age limit lies between the two.
  const Json recent = bios_status(kMsiBoard, bios("1.A0", "2023-05-10"), "AMD Ryzen 5 5600X", std::nullopt, {2024, 1, 10});
  EXPECT_EQ(recent["status"], "green");
  EXPECT_EQ(recent["value"], "1.A0 (2023-05-10)");
  EXPECT_EQ(recent["rec"], "Reciente");
  EXPECT_TRUE(recent["latest"].is_null());
  EXPECT_EQ(recent["url"], "https://www.msi.com/Motherboard/MAG-B550-TOMAHAWK/support#bios");
  EXPECT_NE(recent["detail"].get<std::string>().find("tiene 8 meses."), std::string::npos);
  std::vector<std::string> keys;
  for (auto& [k, v] : recent.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "value", "url", "latest", "rec", "detail"}));

  const Json old = bios_status(kMsiBoard, bios("1.A0", "2023-05-10"), "AMD", std::nullopt, {2024, 2, 10});
  EXPECT_EQ(old["status"], "yellow");
  EXPECT_EQ(old["rec"], "Probablemente hay una más nueva");
  EXPECT_NE(old["detail"].get<std::string>().find("unos 9 meses (05/2023)"), std::string::npos);

  // A BIOS dated after today, as with a wrong clock, counts as 0 months old and not as a negative
  // age.
  const Json future = bios_status(kMsiBoard, bios("1.A0", "2024-05-10"), "AMD", std::nullopt, {2024, 1, 10});
  EXPECT_EQ(future["status"], "green");
  EXPECT_NE(future["detail"].get<std::string>().find("tiene 0 meses."), std::string::npos);

  // Empty records must not throw. With no date to judge, the status is gray, and the query starts
  // with a plus sign because the board name before it is empty.
  const Json nothing = bios_status(Json::object(), Json::object(), "", std::nullopt, {2024, 1, 10});
  EXPECT_EQ(nothing["value"], "?");
  EXPECT_EQ(nothing["status"], "gray");
  EXPECT_EQ(nothing["url"], "https://www.bing.com/search?q=+BIOS+download");
}

TEST(BiosStatus, IntelRuleComesBeforeTheLatestRelease) {
  const std::string cpu = "13th Gen Intel(R) Core(TM) i7-13700K";
  const LatestBios same{"1.A0", CalendarDate{2024, 8, 31}};
  // The installed version equals the latest release and the result is still red: for an affected
  // processor the date rule is applied first.
  const Json red = bios_status(kMsiBoard, bios("1.A0", "2024-08-31"), cpu, same, {2024, 10, 1});
  EXPECT_EQ(red["status"], "red");
  EXPECT_EQ(red["rec"], "Actualizar la BIOS");
  EXPECT_NE(red["detail"].get<std::string>().find("tu BIOS es de 08/2024"), std::string::npos);
  // One day later than the red case is enough for green, so the cutoff falls between 31 August and
  // 1 September 2024.
  EXPECT_EQ(bios_status(kMsiBoard, bios("1.A0", "2024-09-01"), cpu, std::nullopt, {2024, 10, 1})["status"], "green");
  // This processor is not affected, so the version match decides, and even a BIOS from 2020 is
  // green.
  EXPECT_EQ(bios_status(kMsiBoard, bios("1.A0", "2020-01-01"), "Intel(R) Core(TM) i5-13400F", same, {2024, 10, 1})["status"],
            "green");
}

TEST(BiosStatus, ComparisonWithTheLatestRelease) {
  const CalendarDate today{2024, 6, 1};
  // Versions are compared in normalised form: 1.A and 7C91v1A both become 1A. The older installed
  // date then plays no part, and latest keeps the maker's own spelling.
  const Json same = bios_status(kMsiBoard, bios("1.A", "2023-01-01"), "AMD", LatestBios{"7C91v1A", CalendarDate{2024, 3, 2}}, today);
  EXPECT_EQ(same["status"], "green");
  EXPECT_EQ(same["rec"], "Última versión");
  EXPECT_EQ(same["latest"], (Json{{"version", "7C91v1A"}, {"date", "2024-03-02"}}));
  EXPECT_NE(same["detail"].get<std::string>().find("(7C91v1A, 02/03/2024)"), std::string::npos);

  const Json newer = bios_status(kMsiBoard, bios("1.90", "2023-01-01"), "AMD", LatestBios{"1.A0", CalendarDate{2024, 3, 2}}, today);
  EXPECT_EQ(newer["status"], "yellow");
  EXPECT_EQ(newer["rec"], "Actualizar a 1.A0");
  EXPECT_NE(newer["detail"].get<std::string>().find("Hay una BIOS más nueva: 1.A0 (02/03/2024)."), std::string::npos);

  // Without an installed date nothing shows that the board is up to date, so a different version
  // is enough to suggest the update.
  const Json undated = bios_status(kMsiBoard, Json{{"SMBIOSBIOSVersion", "1.90"}}, "AMD", LatestBios{"1.A0", CalendarDate{2024, 3, 2}}, today);
  EXPECT_EQ(undated["status"], "yellow");
  // The latest release must be strictly newer. Here both dates are 2 March 2024, so the differing
  // version alone does not trigger an update.
  const Json not_after = bios_status(kMsiBoard, bios("1.B0", "2024-03-02"), "AMD", LatestBios{"1.A0", CalendarDate{2024, 3, 2}}, today);
  EXPECT_EQ(not_after["status"], "green");
}

TEST(BiosStatus, LinksByMakerOpenThroughTheAllowedSites) {
  const CalendarDate today{2024, 1, 1};
  // MSI and ASUS get pages on their own sites, Gigabyte and ASRock a search limited to the maker's
  // domain, and other makers a plain search. An empty product falls back to the maker's name, as
  // in the ASRock row.
  const std::vector<std::pair<Json, std::string>> boards{
      {kMsiBoard, "https://www.msi.com/Motherboard/MAG-B550-TOMAHAWK/support#bios"},
      {Json{{"Manufacturer", "ASUSTeK COMPUTER INC."}, {"Product", "ROG STRIX B550-F GAMING (WI-FI)"}},
       "https://www.asus.com/support/searchresult/?searchType=support&searchKey=ROG%20STRIX%20B550-F%20GAMING%20%28WI-FI%29"},
      {Json{{"Manufacturer", "Gigabyte Technology Co., Ltd."}, {"Product", "B650 AORUS ELITE"}},
       "https://www.bing.com/search?q=B650+AORUS+ELITE+BIOS+download+site%3Agigabyte.com"},
      {Json{{"Manufacturer", "ASRock"}, {"Product", ""}},
       "https://www.bing.com/search?q=ASRock+BIOS+download+site%3Aasrock.com"},
      {Json{{"Manufacturer", "Dell Inc."}, {"Product", "0ABC"}}, "https://www.bing.com/search?q=0ABC+BIOS+download"},
  };
  for (const auto& [board, want] : boards) {
    // Copied into a string because the Json it comes from is a temporary that dies at the end of
    // this statement.
    const std::string url = bios_status(board, Json::object(), "", std::nullopt, today)["url"];
    EXPECT_EQ(url, want);
    EXPECT_TRUE(link_allowed(url)) << url;
  }
}

// Answers by the address asked; records every address.
struct FakeVendors final : norvane::HttpClient {
  std::map<std::string, norvane::HttpResult> answers;
  // Addresses in the order of the calls, including those that fail, so tests can check both
  // fallback order and that no request was made.
  std::vector<std::string> asked;
  // The expectations sit inside the fake, so every lookup in these tests also checks the method,
  // the 6 second limit and the headers.
  norvane::HttpResult request(const norvane::HttpCall& call) override {
    asked.push_back(call.url);
    EXPECT_EQ(call.method, "GET");
    EXPECT_EQ(call.timeout_ms, 6000u);
    EXPECT_EQ(call.headers, (norvane::HttpHeaders{{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Tervalune"},
                                                  {"Accept", "application/json"}}));
    auto it = answers.find(call.url);
    // An address with no prepared answer acts as a network error, not as a test failure. Tests
    // therefore list just the addresses that should respond.
    if (it == answers.end()) return std::unexpected(std::string("error de red 12007"));
    return it->second;
  }
};

// Installs its own fake for as long as it lives. The destructor must clear the pointer, or later
// requests would go to a destroyed object. It sets null and not the previous client, so after an
// inner instance ends, an outer one no longer answers.
class ScopedVendors {
 public:
  ScopedVendors() { norvane::set_http_client_for_tests(&fake_); }
  ~ScopedVendors() { norvane::set_http_client_for_tests(nullptr); }
  FakeVendors* operator->() { return &fake_; }

 private:
  FakeVendors fake_;
};

// The fake matches addresses as exact strings, so the %20 encoding, the parameter order and the
// empty trailing parameters all count.
const std::string kAsusGlobal =
    "https://www.asus.com/support/api/product.asmx/GetPDBIOS?website=global&model=ROG%20STRIX%20B550-F&pdhashedid=&cpu=";
const std::string kAsusUs =
    "https://www.asus.com/support/api/product.asmx/GetPDBIOS?website=us&model=ROG%20STRIX%20B550-F&pdhashedid=&cpu=";
const std::string kMsiPanel = "https://www.msi.com/api/v1/product/support/panel?product=MAG-B550-TOMAHAWK&type=bios";

norvane::HttpResult ok(std::string body) { return norvane::HttpResponse{200, std::move(body)}; }

// Nested the way the support site nests its files: releases inside groups inside the result.
constexpr const char* kAsusNested = R"({"Result":{"Obj":[{"Name":"BIOS","Files":[
  {"Version":"3405 BETA","ReleaseDate":"2024/05/01","Title":"x","Description":""},
  {"Version":"3501","ReleaseDate":"2024/04/01","Title":"ROG BIOS 3501 BETA version","Description":""},
  {"Version":"V3405","ReleaseDate":"2024/03/01","Title":"","Description":""},
  {"Version":" 3202 ","ReleaseDate":"2024/02/01","Title":"BIOS 3202","Description":"Improve stability"},
  {"Version":"3203","ReleaseDate":"2024/02/01","Title":"BIOS 3203","Description":""},
  {"Version":"0402","ReleaseDate":"2021/01/01","Title":"","Description":""}]}]},"Status":"SUCCESS"})";

// Walks the nested sample above: 3405 BETA is dropped for its version, 3501 for its title, and
// V3405 is passed over too, though nothing calls it a beta. That leaves 3202 and 3203 with the
// same date, and the first one listed wins.
TEST(BiosLookup, AsusSkipsBetasAndKeepsTheFirstOfEqualDates) {
  ScopedVendors vendors;
  vendors->answers[kAsusGlobal] = ok(kAsusNested);
  const auto latest = fetch_latest_bios("asus", "ROG STRIX B550-F");
  ASSERT_TRUE(latest);
  // The version comes back with its spaces, since trimming is left to normalize_bios_version when
  // versions are compared.
  EXPECT_EQ(latest->version, " 3202 ");
  EXPECT_EQ(iso(latest->date), "2024-02-01");
  // A usable answer from the global site ends the lookup, so the US site is not asked.
  EXPECT_EQ(vendors->asked, std::vector<std::string>{kAsusGlobal});
}

TEST(BiosLookup, AsusAsksTheUsSiteAfterAnErrorOrNothingUsable) {
  // Three ways for the global site to be useless: an error status, valid JSON with no releases,
  // and a body that is not JSON. Each must lead to the US site and not end the lookup.
  for (const norvane::HttpResult& global : {norvane::HttpResult(norvane::HttpResponse{500, "{}"}),
                                           ok(R"({"Result":null,"Status":"ERROR"})"), ok("<html>not json</html>")}) {
    ScopedVendors vendors;
    vendors->answers[kAsusGlobal] = global;
    vendors->answers[kAsusUs] = ok(R"([{"Version":"0402","ReleaseDate":"2021-01-01"}])");
    const auto latest = fetch_latest_bios("asus", "ROG STRIX B550-F");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->version, "0402");
    EXPECT_EQ(vendors->asked, (std::vector<std::string>{kAsusGlobal, kAsusUs}));
  }
  // Here both sites fail, the first with a 404 and the second, which has no prepared answer, with
  // a network error. The result is empty after exactly two requests.
  ScopedVendors none;
  none->answers[kAsusGlobal] = norvane::HttpResponse{404, ""};
  EXPECT_FALSE(fetch_latest_bios("asus", "ROG STRIX B550-F"));
  EXPECT_EQ(none->asked.size(), 2u);
}

TEST(BiosLookup, MsiReadsBothMemberSets) {
  ScopedVendors vendors;
  // Entries may name their version and date in different ways, even mixed, as in the third. The
  // newest is skipped because its title says beta; the next two share 2 March 2024, so the first
  // of them, 7C91v1A, is kept.
  vendors->answers[kMsiPanel] = ok(R"({"result":{"downloads":{"BIOS":[
    {"download_version":"7C91v1B","download_release":"2024-06-01","download_title":"Beta BIOS"},
    {"version":"7C91v1A","release_date":"2024-03-02","download_title":"AMI BIOS"},
    {"download_version":"7C91v19","date":"2024-03-02"},
    {"download_version":"","download_release":"","version":"7C91v18","release_date":"2023-01-01"}]}}})");
  const auto latest = fetch_latest_bios("msi", "MAG B550 TOMAHAWK (MS-7C91)");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "7C91v1A");
  EXPECT_EQ(iso(latest->date), "2024-03-02");

  for (const norvane::HttpResult& bad : {norvane::HttpResult(norvane::HttpResponse{404, "{}"}),
                                        norvane::HttpResult(norvane::HttpResponse{500, "[]"}), ok("not json")}) {
    // Takes over from the outer fake, which is not put back afterwards, so each round needs its
    // own instance.
    ScopedVendors v;
    v->answers[kMsiPanel] = bad;
    EXPECT_FALSE(fetch_latest_bios("msi", "MAG B550 TOMAHAWK (MS-7C91)"));
  }
}

// Gives each test an empty data directory and an MSI site that offers 7C91v1A. A test that expects
// another version, or no request, thereby proves that the cache was used.
class BiosCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before data_dir() is called, so that the directory created next lies in the
    // scratch folder.
    norvane::set_app_dir_for_tests(dir_.path());
    fs::create_directories(norvane::data_dir());
    vendors_->answers[kMsiPanel] = ok(R"([{"version":"7C91v1A","release_date":"2024-03-02"}])");
  }
  void TearDown() override { norvane::set_app_dir_for_tests({}); }
  fs::path file() const { return norvane::data_dir() / "bios_latest.json"; }
  // Binary mode keeps the bytes as given, which the later exact comparisons rely on. The temporary
  // stream closes at the end of the statement, so the file is complete before a lookup reads it.
  void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  std::string read() const { return norvane::read_file_bytes(file()).value_or("missing"); }

  norvane::testing::ScratchDir dir_;
  ScopedVendors vendors_;
  // Time is passed in to the lookup, so entry ages are exact and do not depend on the real clock.
  const double now_ = 1'700'000'000.0;
};

TEST_F(BiosCache, FreshEntriesAreUsedAndOldOnesReplacedInPlace) {
  // Cache keys are the normalised maker, a bar, and the product as the board reports it, bracketed
  // code included.
  const std::string key = "msi|MAG B550 TOMAHAWK (MS-7C91)";
  const Json first{{"asus|X", Json{{"t", now_}, {"version", "1"}, {"date", nullptr}}}};
  Json doc = first;
  // At 23 hours the entry is still fresh, so 1.90 comes from the file although the site offers
  // 7C91v1A. At 25 hours, further down, it is asked for again.
  doc[key] = Json{{"t", now_ - 23 * 3600}, {"version", "1.90"}, {"date", "2023-01-01"}};
  // A member that is not a cache entry at all; it must survive the rewrite.
  doc["later"] = 1;
  write(doc.dump());
  auto latest = latest_bios_cached(Json::object(), kMsiBoard, now_);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "1.90");
  EXPECT_TRUE(vendors_->asked.empty());

  doc[key]["t"] = now_ - 25 * 3600;
  write(doc.dump());
  // The text "no" does not switch the online check off; the boolean false does, as the next test
  // shows.
  latest = latest_bios_cached(Json{{"bios_check_online", "no"}}, kMsiBoard, now_);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "7C91v1A");
  EXPECT_EQ(vendors_->asked.size(), 1u);
  const std::string text = read();
  const Json saved = norvane::parse_json_text(text).value();
  std::vector<std::string> keys;
  for (auto& [k, v] : saved.items()) keys.push_back(k);
  // The renewed entry keeps its place between its neighbours and is not moved to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"asus|X", key, "later"}));
  EXPECT_EQ(saved[key], (Json{{"t", now_}, {"version", "7C91v1A"}, {"date", "2024-03-02"}}));
  // These 13 characters are the brace, a CR LF pair, one space of indent, the quoted key and its
  // colon. Equal counts of both line end characters below show that the pairing holds to the end
  // of the file.
  EXPECT_EQ(text.substr(0, 13), "{\r\n \"asus|X\":");
  EXPECT_EQ(text.find("\n "), text.find("\r\n ") + 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
}

TEST_F(BiosCache, RemembersAnEmptyLookupAndLeavesOddFilesAlone) {
  // A null version records that nothing was found. While it is fresh it must stop a new request,
  // just as a found version does.
  write(Json{{"msi|MAG B550 TOMAHAWK (MS-7C91)", Json{{"t", now_ - 60}, {"version", nullptr}, {"date", nullptr}}}}.dump());
  EXPECT_FALSE(latest_bios_cached(Json::object(), kMsiBoard, now_));
  EXPECT_TRUE(vendors_->asked.empty());

  // Valid JSON that is not an object: no request is made and the file stays byte for byte as it
  // was.
  write("[1, 2]");
  EXPECT_FALSE(latest_bios_cached(Json::object(), kMsiBoard, now_));
  EXPECT_TRUE(vendors_->asked.empty());
  EXPECT_EQ(read(), "[1, 2]");

  write("{broken");
  // With the check switched off, even a file that cannot be parsed leads to no request and no
  // write.
  EXPECT_FALSE(latest_bios_cached(Json{{"bios_check_online", false}}, kMsiBoard, now_));
  EXPECT_TRUE(vendors_->asked.empty());
  EXPECT_EQ(read(), "{broken");

  // A failed lookup is remembered too, over an unreadable file.
  vendors_->answers.clear();
  EXPECT_FALSE(latest_bios_cached(Json::object(), kMsiBoard, now_));
  // Clearing the answers left the list of addresses alone, so this is the first request of the
  // whole test.
  EXPECT_EQ(vendors_->asked.size(), 1u);
  EXPECT_EQ(norvane::read_json_file(file()).value()["msi|MAG B550 TOMAHAWK (MS-7C91)"]["version"], nullptr);
  // Boards of other makers or without a product are never looked up.
  EXPECT_FALSE(latest_bios_cached(Json::object(), Json{{"Manufacturer", "ASRock"}, {"Product", "B550"}}, now_));
  EXPECT_FALSE(latest_bios_cached(Json::object(), Json{{"Manufacturer", "MSI"}, {"Product", ""}}, now_));
  // The count has not moved, so neither of the two boards above caused a request.
  EXPECT_EQ(vendors_->asked.size(), 1u);
}

}  // namespace
}  // namespace tervalune
