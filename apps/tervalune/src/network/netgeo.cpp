// IP geolocation: the two services, the cache and its file, the lookup threads.
#include "network/netgeo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/net/web.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"
#include "norvane-sys/net.h"

namespace tervalune {

namespace {

// These are the fields geo_record_from_fallback reads; a new one must be added in both places.
constexpr const char* kFallbackFields = "?fields=status,countryCode,regionName,city,isp,org,as,lat,lon,reverse";

const norvane::HttpHeaders& geo_headers() {
  static const norvane::HttpHeaders headers = {{"User-Agent", "Tervalune"}, {"Accept", "application/json"}};
  return headers;
}

// Country codes the pages show by their Spanish name.
constexpr std::pair<const char*, const char*> kCountryNames[] = {
    {"US", "Estados Unidos"}, {"MX", "México"},    {"CA", "Canadá"},          {"BR", "Brasil"},
    {"CL", "Chile"},          {"AR", "Argentina"}, {"CO", "Colombia"},        {"PE", "Perú"},
    {"ES", "España"},         {"DE", "Alemania"},  {"GB", "Reino Unido"},     {"FR", "Francia"},
    {"NL", "Países Bajos"},   {"IT", "Italia"},    {"PL", "Polonia"},         {"SE", "Suecia"},
    {"JP", "Japón"},          {"AU", "Australia"}, {"SG", "Singapur"},        {"ZA", "Sudáfrica"},
    {"AE", "Emiratos Árabes"}, {"IE", "Irlanda"},  {"PA", "Panamá"},          {"CR", "Costa Rica"},
    {"GT", "Guatemala"},      {"VE", "Venezuela"}, {"EC", "Ecuador"},         {"UY", "Uruguay"},
};

// Absent keys and replies that are no object both become null, so a record has the same keys
// whatever the service left out.
Json copy_or_null(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it == reply.end() ? Json(nullptr) : *it;
}

bool nonempty_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// A decimal number written on its own, blanks around it allowed; nothing for anything else and
// for values that are not finite.
std::optional<double> parse_coordinate(std::string_view text) {
  std::string t = norvane::trim_space(text);
  std::string_view v = t;
  // from_chars takes no leading plus, so one is removed: "+40.4" gives 40.4. "+-5" and "++5" keep
  // theirs and are rejected.
  if (v.size() > 1 && v[0] == '+' && v[1] != '-' && v[1] != '+') v.remove_prefix(1);
  double out = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole text must have been read, which rejects "40.4N". The finite check is needed because
  // from_chars also accepts "inf" and "nan".
  if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

Json coordinate_json(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// The age of a cached "self" entry; one without a usable time is as old as the clock.
double entry_age(const Json& entry, double now) {
  double t = 0;
  if (entry.is_object()) {
    auto it = entry.find("_t");
    if (it != entry.end() && it->is_number()) t = it->get<double>();
  }
  return now - t;
}

// Asks the first service and turns to the second when there is no reply or the reply is marked as
// bogon. The two put the address in different places of the path, and for "self" it is left out.
std::optional<Json> ask_services(const NetState& state, std::string_view address, bool self) {
  const std::string primary = self ? state.geo_url + "/json" : state.geo_url + "/" + std::string(address) + "/json";
  if (auto reply = norvane::http_get_json(primary, geo_headers())) {
    // A private or reserved address: the fallback may still know something.
    const bool bogon = reply->is_object() && reply->value("bogon", Json()) == Json(true);
    if (!bogon) return geo_record_from_primary(*reply);
  }
  const std::string fallback =
      state.geo_fallback_url + "/json/" + (self ? std::string() : std::string(address)) + kFallbackFields;
  if (auto reply = norvane::http_get_json(fallback, geo_headers())) return geo_record_from_fallback(*reply);
  return std::nullopt;
}

}  // namespace

std::string geo_service_url(const Json& app_config, const char* key, const char* fallback) {
  std::string url = fallback;
  // Any text replaces the default, even an empty one; a value of another type leaves the default.
  if (auto it = app_config.find(key); it != app_config.end() && it->is_string()) url = it->get<std::string>();
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Answers from the cache when it can; otherwise asks the services, adds the country name and the
// time, and stores the record in memory and on disk. The lock is not held during the requests, so
// two threads may ask for the same address at once, and the later record replaces the earlier.
std::optional<Json> geoip_lookup(NetState& state, std::string_view address) {
  if (!state.server_geoip) return std::nullopt;
  const bool self = address == "self";
  // Only dotted addresses go into the services' paths.
  if (!self && !norvane::parse_ipv4(address)) return std::nullopt;
  {
    std::lock_guard g(state.geo_lock);
    auto it = state.geo_cache.find(address);
    if (it != state.geo_cache.end()) {
      if (self) {
        // Only the own address has an age limit, since it can change while the key "self" stays
        // the same.
        if (entry_age(*it, norvane::now_unix_secs()) < kSelfGeoMaxAgeSecs) return *it;
      } else if (it->is_object()) {
        // Entries never go stale; one that is no record at all (an edited file) is asked again.
        return *it;
      }
    }
  }
  auto record = ask_services(state, address, self);
  // A failed lookup is not cached, so the next call asks again.
  if (!record) return std::nullopt;
  (*record)["country"] = geo_country_name((*record)["cc"]);
  (*record)["_t"] = norvane::now_unix_secs();
  // Held through trimming and saving, so that overlapping lookups cannot write an older cache over
  // a newer one.
  std::lock_guard g(state.geo_lock);
  state.geo_cache[std::string(address)] = *record;
  trim_geo_cache(state.geo_cache);
  // The in-memory cache keeps the entry when the file cannot be written; the next lookup rewrites it.
  (void)norvane::save_json_atomic(state.geo_cache_path, state.geo_cache);
  return record;
}

void server_geo_thread(std::string address, NetStateHandle state) {
  // A failed lookup becomes an empty object, which can still receive a host name below.
  Json geo = geoip_lookup(*state, address).value_or(Json::object());
  if (!nonempty_text(geo, "host")) {
    // Asked only when the record brought no host name, and before the state lock is taken, because
    // name resolution can be slow.
    if (auto name = norvane::reverse_dns_name(address)) geo["host"] = *name;
  }
  std::lock_guard g(state->lock);
  // A record that arrives after the server changed belongs to nobody.
  if (state->server && state->server->ip == address) state->server_geo = std::move(geo);
}

void own_ip_geo_thread(NetStateHandle state) {
  auto geo = geoip_lookup(*state, "self");
  std::lock_guard g(state->lock);
  // A failed lookup stores an empty optional here, replacing whatever was there.
  state->self_geo = std::move(geo);
}

Json geo_record_from_primary(const Json& reply) {
  Json r = Json::object();
  r["city"] = copy_or_null(reply, "city");
  r["region"] = copy_or_null(reply, "region");
  // This service has the code under "country"; the record keeps it as "cc", and geoip_lookup later
  // puts the readable name under "country".
  r["cc"] = copy_or_null(reply, "country");
  r["org"] = copy_or_null(reply, "org");
  r["host"] = copy_or_null(reply, "hostname");
  std::optional<double> lat, lon;
  const Json loc = copy_or_null(reply, "loc");
  if (loc.is_string()) {
    const std::string& text = loc.get_ref<const std::string&>();
    // Both coordinates come in one text: "40.4,-3.7" gives 40.4 and -3.7. Without a comma both
    // stay null; a half that cannot be parsed is null on its own.
    if (const auto comma = text.find(','); comma != std::string::npos) {
      lat = parse_coordinate(std::string_view(text).substr(0, comma));
      lon = parse_coordinate(std::string_view(text).substr(comma + 1));
    }
  }
  r["lat"] = coordinate_json(lat);
  r["lon"] = coordinate_json(lon);
  return r;
}

std::optional<Json> geo_record_from_fallback(const Json& reply) {
  // This service reports a failure inside the reply, so receiving JSON is not enough.
  if (!reply.is_object() || reply.value("status", Json()) != Json("success")) return std::nullopt;
  Json org = nullptr;
  if (nonempty_text(reply, "as")) {
    // Indexing a const object needs an existing key, which nonempty_text has just confirmed.
    org = reply["as"];
  } else if (nonempty_text(reply, "org")) {
    org = reply["org"];
  } else if (auto isp = reply.find("isp"); isp != reply.end() && isp->is_string()) {
    org = *isp;
  }
  Json r = Json::object();
  r["city"] = copy_or_null(reply, "city");
  r["region"] = copy_or_null(reply, "regionName");
  r["cc"] = copy_or_null(reply, "countryCode");
  r["org"] = std::move(org);
  r["host"] = copy_or_null(reply, "reverse");
  r["lat"] = copy_or_null(reply, "lat");
  r["lon"] = copy_or_null(reply, "lon");
  return r;
}

Json geo_country_name(const Json& cc) {
  if (!cc.is_string() || cc.get_ref<const std::string&>().empty()) return nullptr;
  const std::string& code = cc.get_ref<const std::string&>();
  for (const auto& [c, name] : kCountryNames)
    if (code == c) return name;
  // A code outside the table is shown as it is: "ES" gives "España", "PT" stays "PT". The
  // comparison is case-sensitive.
  return code;
}

void trim_geo_cache(Json& cache) {
  // Runs after each insertion, so usually one entry goes; a larger cache read from the file loses
  // its whole surplus at the first insertion.
  if (!cache.is_object() || cache.size() <= kGeoCacheMax) return;
  std::vector<std::pair<std::string, Json>> items;
  std::vector<std::pair<double, std::string>> by_age;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    double t = 0;
    if (it->is_object())
      if (auto f = it->find("_t"); f != it->end() && f->is_number()) t = f->get<double>();
    // Entries without a numeric time count as time 0 and therefore go first.
    by_age.emplace_back(t, it.key());
    // Moves the values out of `cache`, which is unusable until it is rebuilt at the end; there
    // must be no return in between.
    items.emplace_back(it.key(), std::move(it.value()));
  }
  // Stable, so entries with equal times are removed in the cache's own order.
  std::stable_sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < items.size(); ++i) index[items[i].first] = i;
  // Each removal moves the last entry into the freed place, as an index map's swap-remove does.
  const std::size_t excess = items.size() - kGeoCacheMax;
  for (std::size_t k = 0; k < excess; ++k) {
    const std::size_t i = index.at(by_age[k].second);
    index.erase(by_age[k].second);
    // Removing B from A, B, C, D moves D into its place and leaves A, D, C. The index of the moved
    // entry must follow, or a later removal would hit the wrong one. The last entry only needs the
    // pop.
    if (i + 1 != items.size()) {
      items[i] = std::move(items.back());
      index[items[i].first] = i;
    }
    items.pop_back();
  }
  Json out = Json::object();
  for (auto& [key, value] : items) out[key] = std::move(value);
  cache = std::move(out);
}

}  // namespace tervalune
