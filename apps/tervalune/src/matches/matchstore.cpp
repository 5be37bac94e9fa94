/*
 * Gives the matches code a canonical text for settings, a short signature of that text, the store
 * writer and two helpers for per-second samples. Nothing here keeps state or takes a lock, so the
 * caller guards the store while it is being written.
 */
#include "matches/matchstore.h"

#include <algorithm>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::compensated_mean;
using norvane::py_json_dumps;
using norvane::sha1_hexdigest;

std::string settings_text(const Json& settings) {
  std::vector<std::pair<std::string, const Json*>> items;
  if (settings.is_object())
    for (auto it = settings.begin(); it != settings.end(); ++it) items.emplace_back(it.key(), &it.value());
  // Sorting makes the text independent of member order: {"b": 1, "a": 2} gives [["a", 2], ["b",
  // 1]]. Changing the order or the separators would change the signatures. A value that is no
  // object gives [].
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json pairs = Json::array();
  for (const auto& [key, value] : items) pairs.push_back(Json::array({key, *value}));
  return py_json_dumps(pairs, ", ", ": ");
}

std::string settings_signature(const Json& settings, std::size_t digits) {
  return sha1_hexdigest(settings_text(settings)).substr(0, digits);
}

std::expected<void, std::string> save_matches_store(const std::filesystem::path& store_path, const Json& store) {
  std::filesystem::path temp = store_path;
  temp.replace_extension("json.tmp");
  // A failed save leaves the store in memory as it is; the next save writes it.
  auto saved = norvane::save_text_atomic(store_path, py_json_dumps(store, ", ", ": "), temp);
  if (saved) return {};
  std::string msg = norvane::fill_placeholders("No se pudo guardar partidas.json: {}", {saved.error()});
  norvane::log_line(msg);
  return std::unexpected(std::move(msg));
}

std::optional<double> mean_of_numbers(std::span<const Json> values) {
  std::vector<double> nums;
  // Booleans and numeric strings are skipped: 1, null, "2", 3 average to 2.
  for (const Json& v : values)
    if (v.is_number()) nums.push_back(v.get<double>());
  if (nums.empty()) return std::nullopt;
  return compensated_mean(nums);
}

std::vector<Json> sample_values(const std::vector<MatchSecond>& seconds, std::string_view key) {
  std::vector<Json> out;
  for (const MatchSecond& s : seconds) {
    // Seconds without a value leave no gap, so a position in the result is not a second's index.
    auto it = s.vals.find(key);
    if (it != s.vals.end() && !it->is_null()) out.push_back(*it);
  }
  return out;
}

}  // namespace tervalune
