// The match store's text and number helpers shared by the matches code: the settings text the
// configuration signatures are taken over, the store writer and the sample means.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matches/matches.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// The object's members as [key, value] pairs sorted by key bytes, as one JSON array text
// (", " and ": " separators, non-ASCII kept).
std::string settings_text(const Json& settings);
// The first `digits` hexadecimal digits of the SHA-1 of the settings text.
std::string settings_signature(const Json& settings, std::size_t digits);
// "partidas.json" written whole through "partidas.json.tmp"; a failed write or rename leaves the
// file as it was, is logged ("No se pudo guardar partidas.json: …") and comes back as that text.
std::expected<void, std::string> save_matches_store(const std::filesystem::path& store_path, const Json& store);
// The mean of the numbers among the values (compensated sum), nothing when there is none.
std::optional<double> mean_of_numbers(std::span<const Json> values);
// The non-null values of one key of the seconds' `vals`, in order.
std::vector<Json> sample_values(const std::vector<MatchSecond>& seconds, std::string_view key);

}  // namespace tervalune
