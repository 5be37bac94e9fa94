// What the DLSS advisor recommends from its measurements: the preset whose image quality is best
// while its predicted frame rate stays within 95 % of the best one (from the newest measurement and
// a table of upscaler costs per card, resolution and preset), the fix id of that preset, the preset
// the user picked by hand, and the quality mode whose render height stays at 715 lines or more.
// The plain forms run with the DLSS record's lock held by the caller; the `_locked` forms take it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/dlss.h"
#include "norvane-core/text/json.h"

namespace tervalune {

// 20, 30, 40, 50 …: the first two of exactly four digits after "rtx"; 50 for anything else.
unsigned rtx_generation(std::string_view gpu_name);
// The upscaler's cost in ms of a preset letter on a card at a pixel count; `gpu_score` is the
// card's hardware score when known.
double gpu_preset_table(std::string_view letter, std::string_view gpu_name, std::optional<double> gpu_score,
                        double pixels);

// The recommendation object of the record (lock held by the caller).
Json dlss_recommendation(const DlssAnalysisState& s);
Json dlss_recommendation_locked();
// "K ≈ 144 (medido) · L ≈ 139 …" of a recommendation's predictions (F left out).
std::string dlss_preds(const Json& recommendation);
// "nv_dlss_sr_<letter>" of the recommended preset; nothing while a preset was picked by hand.
std::optional<std::string> dlss_fix_key();
// The fix catalogue: a preset fix is about to be applied ("nv_dlss_sr_rec" lets the driver choose).
void apply_dlss_preset_rec(std::string_view fix_id);
// The fix catalogue: a preset fix was applied. Only makes sure the record exists.
void apply_dlss_preset(std::string_view fix_id);

// "Maximum Quality", "Balanced", "Maximum Performance" or "Ultra Performance", or nothing.
std::optional<std::string> dlss_mode_limit(const DlssAnalysisState& s);
std::optional<std::string> dlss_mode_limit_locked();

}  // namespace tervalune
