/*
 * Estimates how many milliseconds a monitor adds to the picture, from its name, its refresh rate
 * and an optional panel type chosen by hand. A type is settled first, by manual choice, then words
 * in the name, then a table of model patterns, with IPS assumed when nothing fits. That type
 * selects a row of typical times, and the rate selects one of its four response values. The result
 * is a JSON object holding the figures and a Spanish sentence built from them. The tables are
 * constant or built once on first use, so calls share no changing state.
 */
#include "devices/panel.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <vector>

#include "norvane-core/text/numbers.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::format_number;
using norvane::py_str;

namespace {

// Typical times of one panel type, in milliseconds. The order of gtg must stay in step with the
// indices band_of returns.
struct PanelRow {
  const char* key;
  const char* label;
  std::array<double, 4> gtg;  // 300+, 200–300, 120–200, under 120 Hz
  double proc;
};
// The "ips" row must stay: classify_panel dereferences it as its fallback without a null check.
constexpr std::array<PanelRow, 6> kPanels = {{
    {"oled", "OLED", {0.1, 0.1, 0.2, 0.3}, 0.3},
    {"tn", "TN", {1.8, 2.3, 3.2, 5.0}, 0.5},
    {"ips", "IPS", {2.8, 3.6, 4.6, 8.0}, 0.8},
    {"va", "VA", {4.5, 5.5, 7.5, 12.0}, 1.5},
    {"tv_oled", "TV OLED", {0.2, 0.2, 0.3, 0.4}, 2.0},
    {"tv_lcd", "TV LCD", {6.0, 6.0, 8.0, 12.0}, 3.5},
}};

// The returned pointer goes into the constant table, so it stays valid and must not be freed.
const PanelRow* panel_row(const std::string& key) {
  for (const auto& row : kPanels)
    if (key == row.key) return &row;
  return nullptr;
}

struct ModelRule {
  std::regex pattern;
  const char* type;
};

// Order matters because the first matching rule wins: "OMEN 27C" has to meet its VA rule before
// the shorter "OMEN 27" under IPS. "AW3425DWM" is kept out of the first OLED rule by ([^M]|$) and
// reaches a later VA rule. Inserting a rule renumbers those after it.
const std::vector<ModelRule>& model_rules() {
  static const std::vector<ModelRule> rules = [] {
    const std::pair<const char*, const char*> table[] = {
        {"AW(3423|2725D|3225Q|2726D|3425DW([^M]|$))", "oled"},
        {"PG27AQD[MP]|PG32UCD[MP]|PG27UCDM|PG34WCDM|PG39WCDM|PG42UQ|PG48UQ|PG49WCD", "oled"},
        {"XG27(AQDMG|UCDMG|ACDNG|AQWMG|UCDM)|XG32UCWMG|XG34WCDMG|XG49WCR", "oled"},
        {"271QPX|321URX|271QRX|341CQP|341CQR|341QR|491CQP|321UPX|272QPX|273QPX", "oled"},
        {"27G[RSX]9[05]|32GS9[05]|45G[RS]9[56]|39GS9[05]|27GX7[09]|34GS9[05]", "oled"},
        {"FO27Q[23]?|FO32U2?|FO48U|MO27Q2|MO34WQC|AORUS FO", "oled"},
        {"X27U|X32 ?X|X34 ?OLED|X45|XB273K? ?OLED", "oled"},
        {"27QHD240|34WQHD240|XENEON 27|XENEON FLEX|32UHD240", "oled"},
        {"AG276QZD|AG456UCZD|AG326UZD|Q27G40ZD|AG346UCD", "oled"},
        {"G27P6|G32P6|27M2N8500|34M2C8600|42M2N8900|INZONE M10", "oled"},
        {"OMEN TRANSCEND|LS27DG60|LS32DG80|LS27DG50|LS34BG85|LS34DG85|LS49CG95|LS49DG95|G6 ?OLED|G8 ?OLED|G9 ?OLED",
         "oled"},
        {"XL2[4-7]\\d\\d|XL2546|XL2566|XL2586|XL2411|XL2540", "tn"},
        {"PG248QP|VG248Q|VG278Q|VG258Q|PG258Q|XF240H|XF250Q|KG241|S2716DG|AW2518H|S2417DG|VX2458", "tn"},
        {"ODYSSEY ?(NEO|G9|G7|G5|G3|G6)|LC\\d\\dG[579]|LS\\d\\dBG[789]|LS\\d\\dAG3|LC\\d\\dRG|LC\\d\\dJG|C\\d\\dHG7", "va"},
        {"^C2[47]G[12]|^C32G|CQ27G|CQ32G|Q27G3XMN|25G3ZM|CU34G|AGON AG35", "va"},
        {"VG27WQ|VG32VQ|VG27VQ|XG32VC|XG27VQ|XG43UQ|VG24VQ|XG35VQ|VG328H", "va"},
        {"MAG ?27[0-9]CQ|G27C[45]|G24C[46]|G27CQ4|G32CQ|MAG ?32[0-9]C|MAG ?34[0-9]C|ARTYMIS", "va"},
        {"32GN6[05]0|32GN600|32GK6|24GQ50|27GQ50|34GL750|32GQ750", "va"},
        {"G27QC|G32QC|M27QC|CV27[QF]|G34WQC|GS27QC|GS32QC", "va"},
        {"S2721HGF|S3222DGM|S3220DGF|S2422HG|G3223D|S3422DWG|AW3425DWM", "va"},
        {"ED27\\dR|ED32\\dQ|XZ32\\dQ|XZ27\\dU|XZ34\\d", "va"},
        {"EW3270U|EX3203R|G34WQI|OMEN 27C|OMEN 32C|VX2718", "va"},
        {"AW25(2[1-4]|23)H|AW27(2[0-4])|AW3420DW|AW3821DW|AW2725QF|AW2720HF", "ips"},
        {"PG259QN|PG279QM|PG27AQN|XG27AQM|XG256Q|XG27AQ|VG27AQ|VG259Q|VG249Q|VG279Q|VG246H|VG28UQ|PG32UQ", "ips"},
        {"27G[PNL]8|27GN8|27GR8|27GR7|27GS7|27GS8|24GN6|27GN6|27GP9|27GN9|34GN8|34GP8|32GQ8|24GS6|27GP7", "ips"},
        {"MAG ?27[0-9]QR|MAG ?274|G274|G2412|G241|G255F|G2712|MAG ?27[0-9]U|G272|G244F|MAG ?251|G253", "ips"},
        {"M27Q|M27F|M32Q|M32U|M28U|G27Q\\b|G27Q$|G27F|G24F|G25F|FI27Q|AD27QD|M27U", "ips"},
        {"^24G2|^27G2|^24G4|^27G4|AG274|AG275|Q27G2S|Q24G2|24G15|27G15|25G15", "ips"},
        {"XV27\\d|XV25\\d|XV24\\d|VG27\\d|VG24\\d|XB27\\d|XB25\\d|XB32\\d", "ips"},
        {"S2721DGF|G2724D|S2522HG|G3223Q|G2422HS|S2721DS|G2524H|AW2524H", "ips"},
        {"DELL [PU]\\d{4}|DELL SE\\d{4}|DELL S\\d{4}D[^G]|^P\\d{4}H|^U\\d{4}", "ips"},
        {"EX2710|EX2510|EX270QM|EX3210U|EX3415R|EX2780Q|EX271", "ips"},
        {"XG2431|XG2405|XG270Q|XG2705|XG251G|XG27\\d", "ips"},
        {"X27Q|OMEN 27|OMEN 25|OMEN X 25", "ips"},
        {"INZONE M[39]|27QHD165|32QHD165|LS27AG50|LS28AG70|LS32AG70|LS27BG40|LS25BG40|ODYSSEY G4", "ips"},
    };
    std::vector<ModelRule> out;
    // A malformed pattern throws std::regex_error here, at the first lookup and not at build time.
    for (const auto& [pattern, type] : table) out.push_back({std::regex(pattern, std::regex::optimize), type});
    return out;
  }();
  return rules;
}

const std::regex& tv_oled_name_regex() {
  static const std::regex re("^LG TV|SSCR", std::regex::optimize);
  return re;
}
const std::regex& tv_lcd_name_regex() {
  static const std::regex re("\\bTV\\b|SAMSUNG$|SONY TV|HISENSE|TCL", std::regex::optimize);
  return re;
}

// Works on code points, not bytes, so that letters outside ASCII are raised too. The patterns are
// written in capitals and would miss a lower-case name.
std::string upper_trimmed(const std::string& text) {
  std::u32string upper;
  for (char32_t c : norvane::utf8_to_u32(text)) upper += norvane::uni_to_upper(c);
  return std::string(norvane::uni_trim_space(norvane::u32_to_utf8(upper)));
}

const char* source_text(const std::string& src) {
  if (src == "modelo") return "por modelo";
  if (src == "nombre") return "por el nombre";
  if (src == "manual") return "elegido por ti";
  if (src == "supuesto") return "supuesto: elige el tipo en Inicio → Monitores";
  return "";
}

// The refresh rate a `hz` value stands for: a number (0 → 60), else 60.
double rate_of(const Json& hz) {
  // Zero is replaced because the rate later divides 500.
  if (!hz.is_number()) return 60.0;
  const double v = hz.get<double>();
  return v == 0 ? 60.0 : v;
}

// Lower bounds are inclusive: 240 gives 1 and 120 gives 2, but 119.88 gives 3 and so the slowest
// response value.
std::size_t band_of(double rate) {
  if (rate >= 300) return 0;
  if (rate >= 200) return 1;
  if (rate >= 120) return 2;
  return 3;
}

// Two decimals as the printed text reads back.
Json round2(double v) {
  // JSON has no infinity or NaN, so those become null.
  if (!std::isfinite(v)) return nullptr;
  return std::strtod(norvane::format_fixed(v, 2).c_str(), nullptr);
}
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }


}  // namespace

bool is_panel_key(const std::string& key) { return panel_row(key) != nullptr; }

// An unknown key comes back unchanged as its own label.
std::string panel_label(const std::string& key) {
  const PanelRow* row = panel_row(key);
  return row ? row->label : key;
}

// Hands out copies of all four response times; the caller picks the one for its rate.
std::optional<std::pair<std::array<double, 4>, double>> panel_timing(const std::string& key) {
  const PanelRow* row = panel_row(key);
  if (!row) return std::nullopt;
  return std::pair{row->gtg, row->proc};
}

// Expects a name already in capitals. A pattern may match anywhere in it unless anchored with ^,
// and the rule number returned counts from 1.
std::optional<PanelModelMatch> panel_model_match(const std::string& upper_name) {
  const auto& rules = model_rules();
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (std::regex_search(upper_name, rules[i].pattern)) return PanelModelMatch{i + 1, rules[i].type};
  return std::nullopt;
}

std::size_t panel_model_rule_count() { return model_rules().size(); }

// A manual type counts only when it is a known key, matched exactly; otherwise the name decides as
// if none were given.
Json classify_panel(const Json& name, const Json& hz, const std::optional<std::string>& manual) {
  std::string type, src;
  if (manual && is_panel_key(*manual)) {
    type = *manual;
    src = "manual";
  } else {
    const std::string upper = upper_trimmed(name.is_string() ? name.get<std::string>() : std::string());
    // Holds for the branches below that recognise a word in the name; the model and assumed
    // branches overwrite it.
    src = "nombre";
    if (upper.empty()) {
      type = "ips";
      src = "supuesto";
    } else if (upper.find("OLED") != std::string::npos) {
      // This comes before the model rules, so a name containing "OLED" never reaches them. "TV"
      // anywhere in the name selects the slower TV row.
      type = upper.find("TV") != std::string::npos ? "tv_oled" : "oled";
    } else if (auto model = panel_model_match(upper)) {
      type = model->type;
      src = "modelo";
    } else if (std::regex_search(upper, tv_oled_name_regex())) {
      type = "tv_oled";
    } else if (std::regex_search(upper, tv_lcd_name_regex())) {
      type = "tv_lcd";
    } else {
      type = "ips";
      src = "supuesto";
    }
  }
  const double rate = rate_of(hz);
  const PanelRow& row = panel_row(type) ? *panel_row(type) : *panel_row("ips");
  const double gtg = row.gtg[band_of(rate)];
  // Half a refresh period in milliseconds: 1000 / rate is a full one, so 144 Hz gives about 3.47.
  const double scan = 500.0 / rate;

  Json out = Json::object();
  out["name"] = name;
  out["hz"] = hz;
  out["type"] = type;
  out["type_label"] = panel_label(type);
  out["src"] = src;
  // Only half the response time counts, and rounding comes after the sum. IPS at 144 Hz: 3.472 +
  // 0.8 + 0.5 × 4.6 = 6.572, stored as 6.57.
  out["ms"] = round2(scan + row.proc + 0.5 * gtg);
  out["scan"] = round2(scan);
  out["proc"] = finite_or_null(row.proc);
  out["gtg"] = finite_or_null(gtg);

  // The sentence shows the name as given, not the capitalised copy used for matching.
  std::string shown;
  if (name.is_string() && !name.get<std::string>().empty())
    shown = name.get<std::string>();
  else if (norvane::json_truthy(name))
    shown = py_str(name);
  else
    shown = "monitor";
  // The arguments fill the placeholders by position, so both must be changed together.
  out["txt"] = norvane::fill_placeholders("{} · {} ({}) a {} Hz: barrido {} + procesamiento {} + respuesta {} ms (GtG típico {} ms)",
                    {shown, panel_label(type), source_text(src), norvane::json_truthy(hz) ? py_str(hz) : "60",
                     norvane::format_fixed(500.0 / rate, 1), norvane::format_fixed(row.proc, 1),
                     norvane::format_fixed(0.5 * gtg, 1), format_number(gtg)});
  return out;
}

Json panel_info(const std::optional<std::string>& name, double hz, const std::optional<std::string>& manual) {
  // A whole rate is stored as an integer, 144.0 as 144, while 143.98 keeps its fraction. A rate
  // that is not finite becomes null, which classify_panel then treats as 60 Hz.
  Json hz_json;
  if (!std::isfinite(hz))
    hz_json = nullptr;
  else if (hz == std::trunc(hz))
    hz_json = norvane::saturate_i64(hz);
  else
    hz_json = hz;
  return classify_panel(name ? Json(*name) : Json(nullptr), hz_json, manual);
}

}  // namespace tervalune
