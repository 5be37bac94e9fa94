// Monitor panel types: the panel technology guessed from a monitor's name (or chosen by the user),
// and the monitor's own latency at a refresh rate (half a scan, processing, half the grey-to-grey
// response) with a one-line explanation. Pure; the patterns are compiled once per process.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The six panel keys, in table order: "oled", "tn", "ips", "va", "tv_oled", "tv_lcd".
bool is_panel_key(const std::string& key);
// The label of a panel key ("OLED", "TV LCD", ...); any other text unchanged.
std::string panel_label(const std::string& key);
// The grey-to-grey responses at 300+, 200–300, 120–200 and under 120 Hz, and the processing time.
std::optional<std::pair<std::array<double, 4>, double>> panel_timing(const std::string& key);

// {name, hz, type, type_label, src, ms, scan, proc, gtg, txt}: `name` and `hz` are copied as given;
// `src` is "manual", "nombre", "modelo" or "supuesto".
Json classify_panel(const Json& name, const Json& hz, const std::optional<std::string>& manual);
// classify_panel with a plain name (none → null) and rate (whole → integer, NaN/inf → null).
Json panel_info(const std::optional<std::string>& name, double hz, const std::optional<std::string>& manual);

// The first row (from 1) of the model table found in an upper-cased, trimmed name, with its type;
// nothing when no row matches. The table has 35 rows.
struct PanelModelMatch {
  std::size_t row = 0;
  std::string type;
};
std::optional<PanelModelMatch> panel_model_match(const std::string& upper_name);
std::size_t panel_model_rule_count();

}  // namespace tervalune
