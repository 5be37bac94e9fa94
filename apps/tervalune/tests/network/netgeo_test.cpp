/*
 * Checks how addresses are turned into geolocation records, from the reply of a single service up
 * to the threads that publish the result. The record tests call pure conversion functions; the
 * lookup tests run against two loopback services, where the primary is asked first and the
 * fallback only when the primary gives nothing usable. A test sets the replies, calls the lookup
 * and then compares three things: the record returned, the request targets seen and the cache in
 * memory or on disk. The fake clock decides how old a cached entry is, so no test waits. The
 * thread functions are called directly and have finished when they return.
 */
#include "network/netgeo.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "norvane-core/files/datadir.h"
#include "loopback_service.h"
#include "net_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::testing::ScopedNetSystem;

// The tests compare whole request targets, so the order of the fields matters here as much as
// their names.
constexpr const char* kFields = "?fields=status,countryCode,regionName,city,isp,org,as,lat,lon,reverse";
constexpr double kNow = 1700000000.0;

// A geolocation service on the loopback: answers each request target from `answer` (404 when it
// has none) and keeps every request it got.
class GeoService : public testing::LoopbackService {
 public:
  using TargetAnswer = std::function<std::pair<unsigned, std::string>(const std::string& target)>;
  // The handler sees only the request target; tests that care about method or headers read them
  // afterwards from the kept requests.
  void answer(TargetAnswer a) {
    LoopbackService::answer([a = std::move(a)](const norvane::HttpRequestData& r) {
      auto [status, body] = a(r.target);
      return norvane::HttpReplyData{status, {{"Content-Type", "application/json"}}, body};
    });
  }
  // A later call replaces the answer in force, which lets a test turn a working service into a
  // failing one halfway through.
  void answer_always(unsigned status, std::string body) {
    answer([status, body](const std::string&) { return std::pair{status, body}; });
  }
};

using testing::header_value;

// Both services on the loopback, a data folder of its own and a clock standing at kNow.
struct GeoLookup : ::testing::Test {
  norvane::testing::ScratchDir dir;
  norvane::testing::ScopedFakeClock clock;
  GeoService primary, fallback;
  NetStateHandle state;
  // The order matters: the state takes its cache path from the data folder and loads the file
  // there, so the scratch folder has to be in place before make_state runs.
  GeoLookup() {
    norvane::set_app_dir_for_tests(dir.path());
    clock->set_unix(kNow);
    state = make_state(Json::object());
  }
  // Both addresses are overwritten whatever the caller passes, so lookups stay on the loopback.
  // The slash added to the primary's address must be stripped again, or the targets would start
  // with two slashes and the exact comparisons would fail.
  NetStateHandle make_state(Json config) {
    config["geo_url"] = primary.url() + "/";
    config["geo_fallback_url"] = fallback.url();
    return make_net_state(config);
  }
  // A missing or unreadable file gives the text "none", which a test can tell apart from an empty
  // cache object.
  Json cache_file() { return norvane::read_json_file(state->geo_cache_path).value_or(Json("none")); }
};

// A reply in the primary's format, with the coordinates joined in one text. Its ip and timezone do
// not reach the record.
const char* kMadrid =
    R"({"ip":"203.0.113.9","hostname":"srv.example.net","city":"Madrid","region":"Madrid","country":"ES",)"
    R"("loc":"40.4,-3.7","org":"AS64500 Ejemplo Red","timezone":"Europe/Madrid"})";

// ---- The records ----

TEST(GeoRecord, CoordinatesFromTheLocationText) {
  // The text is split at the first comma and each side is judged by itself, so "x,-3.7" still
  // yields a longitude. In "1,2,3" the second side is "2,3", which is no number, hence 1.0 and
  // null. Without a comma neither side counts.
  struct Case { const char* name; Json loc; Json lat, lon; };
  const Case cases[] = {{"both", "40.4,-3.7", 40.4, -3.7},
                        {"no comma", "40.4", nullptr, nullptr},
                        {"latitude not a number", "x,-3.7", nullptr, -3.7},
                        {"blanks and a sign", " +40.4 , -3.7 ", 40.4, -3.7},
                        {"not finite", "inf,nan", nullptr, nullptr},
                        {"second comma", "1,2,3", 1.0, nullptr},
                        {"not a text", 40.4, nullptr, nullptr},
                        {"missing", nullptr, nullptr, nullptr}};
  for (const auto& c : cases) {
    Json reply = {{"city", "Madrid"}};
    // A null loc stands for a reply without the key, so the "missing" case leaves it out instead
    // of sending null.
    if (!c.loc.is_null()) reply["loc"] = c.loc;
    const Json r = geo_record_from_primary(reply);
    EXPECT_EQ(r["lat"], c.lat) << c.name;
    EXPECT_EQ(r["lon"], c.lon) << c.name;
  }
}

TEST(GeoRecord, PrimaryKeysInOrderWithTheServicesTypes) {
  // Values pass through with the type the service gave, so the number 7 stays a number as city,
  // while absent keys become null. Comparing the dumped text also pins the key order.
  const Json r = geo_record_from_primary(Json{{"hostname", nullptr}, {"city", 7}, {"country", "ES"}, {"loc", "1,2"}});
  EXPECT_EQ(norvane::dump_compact(r),
            R"({"city":7,"region":null,"cc":"ES","org":null,"host":null,"lat":1.0,"lon":2.0})");
  // A reply that is not an object still gives a complete record with every value null.
  EXPECT_EQ(norvane::dump_compact(geo_record_from_primary(Json::array())),
            R"({"city":null,"region":null,"cc":null,"org":null,"host":null,"lat":null,"lon":null})");
}

TEST(GeoRecord, FallbackOperatorText) {
  // The operator is the first non-empty text among as, org and isp, in that order. Values of
  // another type are skipped. If texts exist but all are empty the result is "", and only when
  // there is no text at all is it null.
  struct Case { const char* name; Json reply; Json org; };
  const Case cases[] = {
      {"empty as, named org", {{"as", ""}, {"org", "Org X"}, {"isp", "Isp"}}, "Org X"},
      {"all empty", {{"as", ""}, {"org", ""}, {"isp", ""}}, ""},
      {"as wins", {{"as", "AS1 Uno"}, {"org", "Org X"}, {"isp", "Isp"}}, "AS1 Uno"},
      {"no as", {{"org", "Org X"}}, "Org X"},
      {"only isp", {{"as", 5}, {"isp", "Isp"}}, "Isp"},
      {"nothing usable", {{"as", 5}, {"isp", 6}}, nullptr},
  };
  // Taken by value because the status is added to the reply before converting it.
  for (auto c : cases) {
    c.reply["status"] = "success";
    auto r = geo_record_from_fallback(c.reply);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ((*r)["org"], c.org) << c.name;
  }
  const Json full = {{"status", "success"}, {"countryCode", "MX"}, {"regionName", "CDMX"}, {"city", "Ciudad de México"},
                     {"lat", 19.4},         {"lon", -99.1},      {"reverse", "h.example"}};
  EXPECT_EQ(norvane::dump_compact(*geo_record_from_fallback(full)),
            R"({"city":"Ciudad de México","region":"CDMX","cc":"MX","org":null,"host":"h.example","lat":19.4,"lon":-99.1})");
  // Without a status of "success" there is no record, even if a city came along; a bare text is
  // refused too.
  EXPECT_FALSE(geo_record_from_fallback(Json{{"status", "fail"}, {"city", "X"}}));
  EXPECT_FALSE(geo_record_from_fallback(Json{{"city", "X"}}));
  EXPECT_FALSE(geo_record_from_fallback(Json("success")));
}

TEST(GeoRecord, CountryNames) {
  struct Case { Json cc; Json name; };
  // A code without a known name comes back unchanged, and the lower-case "mx" shows that codes are
  // not folded to upper case. Empty text, null and numbers give null.
  const Case cases[] = {{"ES", "España"},        {"US", "Estados Unidos"}, {"AE", "Emiratos Árabes"},
                        {"UY", "Uruguay"},       {"mx", "mx"},             {"KR", "KR"},
                        {"", nullptr},           {nullptr, nullptr},       {34, nullptr}};
  for (const auto& c : cases) EXPECT_EQ(geo_country_name(c.cc), c.name) << c.cc.dump();
}

TEST(GeoRecord, ServiceAddressesFromTheConfiguration) {
  EXPECT_EQ(geo_service_url(Json::object(), "geo_url", kDefaultGeoUrl), "https://ipinfo.io");
  // A value that is not text counts as not configured. Every trailing slash is removed, because
  // the request paths bring their own leading one.
  EXPECT_EQ(geo_service_url(Json{{"geo_url", 5}}, "geo_url", kDefaultGeoUrl), "https://ipinfo.io");
  EXPECT_EQ(geo_service_url(Json{{"geo_url", "http://geo.lan:8080//"}}, "geo_url", kDefaultGeoUrl), "http://geo.lan:8080");
  const auto s = make_net_state(Json{{"geo_fallback_url", "http://other.example/"}});
  EXPECT_EQ(s->geo_url, "https://ipinfo.io");
  EXPECT_EQ(s->geo_fallback_url, "http://other.example");
}

// ---- Lookups ----

TEST_F(GeoLookup, PrimaryAnswerIsCachedAndSaved) {
  primary.answer_always(200, kMadrid);
  const auto r = geoip_lookup(*state, "203.0.113.9");
  ASSERT_TRUE(r);
  // The lookup appends the country name and the time of the answer, `_t`, after the seven keys of
  // the converted record.
  EXPECT_EQ(norvane::dump_compact(*r),
            R"({"city":"Madrid","region":"Madrid","cc":"ES","org":"AS64500 Ejemplo Red","host":"srv.example.net",)"
            R"("lat":40.4,"lon":-3.7,"country":"España","_t":1700000000.0})");
  const auto seen = primary.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/203.0.113.9/json");
  EXPECT_EQ(header_value(seen[0], "User-Agent"), "Tervalune");
  EXPECT_EQ(header_value(seen[0], "Accept"), "application/json");
  EXPECT_TRUE(fallback.targets().empty());
  EXPECT_EQ(cache_file(), Json({{"203.0.113.9", *r}}));

  // 400 days later the same record comes back and the primary still counts one request.
  clock->set_unix(kNow + 400 * 86400.0);
  EXPECT_EQ(geoip_lookup(*state, "203.0.113.9"), r) << "an address never goes stale";
  EXPECT_EQ(primary.targets().size(), 1u);
}

TEST_F(GeoLookup, BogonOrFailureAsksTheFallback) {
  // Two ways for the primary to give nothing: a 200 reply marked as bogon, and an error status.
  // Both must lead to the fallback.
  primary.answer([](const std::string& target) {
    if (target == "/10.0.0.1/json") return std::pair<unsigned, std::string>{200, R"({"ip":"10.0.0.1","bogon":true})"};
    return std::pair<unsigned, std::string>{500, "{}"};
  });
  fallback.answer([](const std::string& target) {
    if (target == std::string("/json/10.0.0.1") + kFields)
      return std::pair<unsigned, std::string>{200, R"({"status":"fail","message":"private range"})"};
    return std::pair<unsigned, std::string>{
        200, R"({"status":"success","countryCode":"mx","city":"León","as":"","org":"Org X","lat":21.1,"lon":-101.7})"};
  });
  EXPECT_FALSE(geoip_lookup(*state, "10.0.0.1"));
  EXPECT_EQ(cache_file(), "none") << "nothing placed, nothing cached";

  // The empty "as" gives way to "Org X", and "mx", having no name, is repeated as the country.
  const auto r = geoip_lookup(*state, "198.51.100.7");
  ASSERT_TRUE(r);
  EXPECT_EQ(norvane::dump_compact(*r),
            R"({"city":"León","region":null,"cc":"mx","org":"Org X","host":null,"lat":21.1,"lon":-101.7,)"
            R"("country":"mx","_t":1700000000.0})");
  EXPECT_EQ(primary.targets(), (std::vector<std::string>{"/10.0.0.1/json", "/198.51.100.7/json"}));
  EXPECT_EQ(fallback.targets(),
            (std::vector<std::string>{std::string("/json/10.0.0.1") + kFields, std::string("/json/198.51.100.7") + kFields}));
  for (const auto& req : fallback.requests()) {
    EXPECT_EQ(header_value(req, "User-Agent"), "Tervalune");
    EXPECT_EQ(header_value(req, "Accept"), "application/json");
  }
}

TEST_F(GeoLookup, OwnAddressIsRefreshedAfterADay) {
  primary.answer_always(404, "{}");
  fallback.answer_always(200, R"({"status":"success","countryCode":"ES","city":"Bilbao","as":"AS3352"})");
  // One second short of a day (86400 s) the entry is still served without a request. At exactly
  // 86400 s, set below, it is asked again.
  state->geo_cache = Json{{"self", {{"city", "Vieja"}, {"_t", kNow - 86399}}}};
  auto r = geoip_lookup(*state, "self");
  EXPECT_EQ((*r)["city"], "Vieja");
  EXPECT_TRUE(primary.targets().empty());

  state->geo_cache["self"]["_t"] = kNow - 86400;
  r = geoip_lookup(*state, "self");
  EXPECT_EQ((*r)["city"], "Bilbao");
  EXPECT_EQ((*r)["country"], "España");
  // For "self" no address goes into the path: the service places whoever is asking.
  EXPECT_EQ(primary.targets(), std::vector<std::string>{"/json"});
  EXPECT_EQ(fallback.targets(), std::vector<std::string>{std::string("/json/") + kFields});
  EXPECT_EQ(state->geo_cache["self"], *r);

  // A stale entry stays when neither service answers; one without a time is stale at once.
  fallback.answer_always(503, "{}");
  // With the primary still on 404 and the fallback on 503, the caller gets nothing instead of the
  // stale record, although the entry is kept.
  state->geo_cache["self"] = Json{{"city", "Sin hora"}};
  EXPECT_FALSE(geoip_lookup(*state, "self"));
  EXPECT_EQ(state->geo_cache["self"], Json({{"city", "Sin hora"}}));
}

TEST_F(GeoLookup, OnlyDottedAddressesReachTheServices) {
  primary.answer_always(200, kMadrid);
  // The text becomes part of the request path, so anything but a dotted address or the exact word
  // "self" is turned away beforehand. The primary would answer any target, so a request that
  // slipped through would show up as a record.
  for (const char* bad : {"example.com", "1.2.3.4/../x", "1.2.3.4?x=1", "", "SELF"})
    EXPECT_FALSE(geoip_lookup(*state, bad)) << bad;
  EXPECT_TRUE(primary.targets().empty());
}

TEST_F(GeoLookup, AnEntryThatIsNoRecordIsAskedAgain) {
  primary.answer_always(200, kMadrid);
  // The cached value is a text, not an object. It is treated as absent and overwritten under the
  // same key, so the size stays 1.
  state->geo_cache = Json{{"203.0.113.9", "edited"}};
  const auto r = geoip_lookup(*state, "203.0.113.9");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["city"], "Madrid");
  EXPECT_EQ(state->geo_cache.size(), 1u);
}

TEST_F(GeoLookup, SwitchedOffAsksNobody) {
  primary.answer_always(200, kMadrid);
  // A second state on the same two services, so their request lists prove that nothing was sent.
  auto off = make_state(Json{{"server_geoip", false}});
  EXPECT_FALSE(geoip_lookup(*off, "203.0.113.9"));
  EXPECT_FALSE(geoip_lookup(*off, "self"));
  EXPECT_TRUE(primary.targets().empty());
  EXPECT_TRUE(fallback.targets().empty());
}

// ---- The cache bound ----

Json record_at(std::optional<double> t) {
  // Without a time the key is left out altogether, not set to null.
  Json r = {{"city", "X"}};
  if (t) r["_t"] = *t;
  return r;
}

TEST_F(GeoLookup, TheThreeHundredAndFirstAddressEvictsTheOldest) {
  primary.answer_always(200, kMadrid);
  for (int i = 0; i < 300; ++i) {
    // Splitting at 250 keeps the last octet in range: 299 becomes 10.1.1.49.
    const std::string key = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    state->geo_cache[key] = record_at(i == 7 ? std::nullopt : std::optional<double>(kNow - 1000 + i));
  }
  // The cache iterates in insertion order, so position 7 is the entry written without a time,
  // 10.1.0.7.
  const std::string untimed = std::next(state->geo_cache.begin(), 7).key();
  ASSERT_EQ(state->geo_cache.size(), 300u);

  ASSERT_TRUE(geoip_lookup(*state, "203.0.113.9"));
  ASSERT_EQ(state->geo_cache.size(), 300u);
  EXPECT_FALSE(state->geo_cache.contains(untimed)) << "an entry without a time goes first";
  // The newest entry, appended last, took the freed place.
  EXPECT_EQ(std::next(state->geo_cache.begin(), 7).key(), "203.0.113.9");

  const std::string oldest = state->geo_cache.begin().key();  // _t kNow - 1000
  // Evicting moves only the newly appended entry into the gap; the entry that was last before must
  // stay last.
  const std::string last_before = std::prev(state->geo_cache.end()).key();
  ASSERT_TRUE(geoip_lookup(*state, "203.0.113.10"));
  EXPECT_FALSE(state->geo_cache.contains(oldest));
  EXPECT_EQ(state->geo_cache.begin().key(), "203.0.113.10");
  EXPECT_EQ(std::prev(state->geo_cache.end()).key(), last_before);
  EXPECT_EQ(cache_file(), state->geo_cache);
}

TEST_F(GeoLookup, AnOversizedFileIsCutAtTheNextLookup) {
  Json big = Json::object();
  // Entry i gets the time i. The lookup makes 501 entries, so the 201 with times 0 to 200 go and
  // 299 old ones remain beside the new one.
  for (int i = 0; i < 500; ++i) big["10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)] = record_at(i);
  norvane::testing::write_file(state->geo_cache_path, norvane::dump_compact(big));
  // Building the state anew makes it read the file just written. Loading does not cut it, as the
  // size of 500 shows.
  state = make_state(Json::object());
  ASSERT_EQ(state->geo_cache.size(), 500u);
  primary.answer_always(200, kMadrid);
  ASSERT_TRUE(geoip_lookup(*state, "203.0.113.9"));
  EXPECT_EQ(cache_file().size(), 300u);
  EXPECT_TRUE(cache_file().contains("203.0.113.9"));
  EXPECT_FALSE(cache_file().contains("10.0.0.200")) << "_t 200 is among the 201 oldest";
  EXPECT_TRUE(cache_file().contains("10.0.0.201"));
}

TEST(GeoCache, TrimKeepsTheNewestThreeHundred) {
  Json cache = Json::object();
  // Times fall as i rises, from 302 for a0 to 1 for a301, so the oldest entries sit at the end and
  // a trim by position would fail. Two of the 302 must go: a5 and a301.
  for (int i = 0; i < 302; ++i) cache["a" + std::to_string(i)] = record_at(double(302 - i));
  cache["a5"] = 7;  // no record at all: as old as one without a time
  trim_geo_cache(cache);
  ASSERT_EQ(cache.size(), 300u);
  EXPECT_FALSE(cache.contains("a5"));
  EXPECT_FALSE(cache.contains("a301"));  // _t 1
  EXPECT_TRUE(cache.contains("a300"));   // _t 2
}

// ---- The threads ----

struct GeoThreads : GeoLookup {
  ScopedNetSystem net;
  std::vector<std::string> reversed;
  GeoThreads() {
    net->reverse = [this](norvane::Ipv4 a) -> std::optional<std::string> {
      reversed.push_back(norvane::format_ipv4(a));
      if (a == norvane::testing::ipv4(203, 0, 113, 9)) return "rdns.example.net";
      return std::nullopt;
    };
  }
  // The server decides whether a finished record is still wanted, so it must be set before the
  // thread function is called.
  void set_server(NetState& s, const std::string& ip) {
    std::lock_guard g(s.lock);
    s.server = Endpoint{ip, 3074};
  }
};

TEST_F(GeoThreads, ServerRecordWithTheServicesHostName) {
  primary.answer_always(200, kMadrid);
  set_server(*state, "203.0.113.9");
  server_geo_thread("203.0.113.9", state);
  EXPECT_EQ(state->server_geo["host"], "srv.example.net");
  EXPECT_EQ(state->server_geo["country"], "España");
  EXPECT_TRUE(reversed.empty()) << "the service knew the name";
}

TEST_F(GeoThreads, ReverseNameFillsAMissingHostInItsPlace) {
  // An empty hostname counts as missing. The reverse name replaces it under the existing key,
  // fifth in the record, and not at the end.
  primary.answer_always(200, R"({"city":"Madrid","hostname":""})");
  set_server(*state, "203.0.113.9");
  server_geo_thread("203.0.113.9", state);
  EXPECT_EQ(std::next(state->server_geo.begin(), 4).key(), "host");
  EXPECT_EQ(state->server_geo["host"], "rdns.example.net");
  EXPECT_EQ(state->geo_cache["203.0.113.9"]["host"], "") << "the cache keeps the service's answer";
}

TEST_F(GeoThreads, SwitchedOffTheServerGetsOnlyItsReverseName) {
  primary.answer_always(200, kMadrid);
  auto off = make_state(Json{{"server_geoip", false}});
  set_server(*off, "203.0.113.9");
  server_geo_thread("203.0.113.9", off);
  EXPECT_EQ(off->server_geo, Json({{"host", "rdns.example.net"}}));

  set_server(*off, "198.51.100.7");
  // Emptied first, or the host name of the previous server could still be there and hide what this
  // call does.
  off->server_geo = Json::object();
  server_geo_thread("198.51.100.7", off);
  EXPECT_EQ(off->server_geo, Json::object()) << "no reverse name either";
  EXPECT_TRUE(primary.targets().empty());
  EXPECT_TRUE(off->geo_cache.empty());
}

TEST_F(GeoThreads, ALateRecordForAReplacedServerIsDropped) {
  primary.answer_always(200, kMadrid);
  // The state already points at another server than the one the call is about, as when a lookup
  // finishes late. The record of the new server must survive.
  set_server(*state, "198.51.100.7");
  state->server_geo = Json{{"city", "Nueva"}};
  server_geo_thread("203.0.113.9", state);
  EXPECT_EQ(state->server_geo, Json({{"city", "Nueva"}}));
  EXPECT_TRUE(state->geo_cache.contains("203.0.113.9")) << "the answer is still cached";
}

TEST_F(GeoThreads, OwnAddressRecord) {
  primary.answer([](const std::string& t) {
    return t == "/json" ? std::pair<unsigned, std::string>{200, kMadrid} : std::pair<unsigned, std::string>{404, ""};
  });
  own_ip_geo_thread(state);
  ASSERT_TRUE(state->self_geo);
  EXPECT_EQ((*state->self_geo)["city"], "Madrid");
  primary.answer_always(500, "");
  // Without this the "self" entry of age zero would answer from the cache and the failing services
  // would not be asked.
  state->geo_cache = Json::object();
  own_ip_geo_thread(state);
  EXPECT_FALSE(state->self_geo) << "no answer leaves no record";
}

}  // namespace
}  // namespace tervalune
