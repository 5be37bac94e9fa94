/*
 * Turns the analysis of a game's settings file into a list of changes, writes such a list into the
 * file and its twins, and checks and describes the records kept of it. The plan looks up each
 * flagged setting, asks recommended_game_value for a target the setting's own options or range
 * allow, and drops targets already met. The writer takes the uid and the new text of each change,
 * edits the lines of one chosen copy and writes them to all copies. Its order matters: read
 * everything, refuse links, back up every copy, then write and read back, restoring all copies on
 * a failure.
 */
#include "gamesettings/gamewrite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "base/history.h"
#include "gamesettings/bf6cfg.h"
#include "gamesettings/gameanalysis.h"
#include "gamesettings/gameconfig.h"
#include "gamesettings/gamevalues.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/folders.h"
#include "norvane-core/files/safefile.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::first_number_in_text;

namespace {

// Tests the normalised form but returns the option as the game spells it, because that text ends
// up in the file. The first match in list order wins.
std::optional<std::string> first_normalised(const Options& options, const std::function<bool(const std::string&)>& test) {
  for (const auto& option : options)
    if (test(normalize_setting_value(option))) return option;
  return std::nullopt;
}

// `part` is compared with normalised text, so it must be lower case with blanks for "_".
std::optional<std::string> first_containing(const Options& options, std::string_view part) {
  return first_normalised(options, [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

// The position is the rank that quality_word_rank returns, and the smallest rank wins, so changing
// the order changes the recommendation.
constexpr std::array<std::string_view, 8> kQualityWords = {"tiny", "small", "low", "very low", "minimum", "off", "disabled", "none"};

// A non-object, a missing key and a value that is not a string all read as "", so callers need no
// type checks of their own.
std::string string_member(const Json& entry, const char* key) {
  if (!entry.is_object()) return "";
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A path text in the Windows form ("C:\\x\\y", "/tmp/x\\y") as the file system's own path text.
std::string file_text(std::string_view path) { return norvane::path_to_utf8(norvane::native_path(path)); }

}  // namespace

// Searches the lower-cased option rather than its normalised form; "Enabled + Boost" is found and
// returned as written.
std::optional<std::string> option_containing_boost(const Options& options) {
  for (const auto& option : options)
    if (norvane::uni_lower_text(option).find("boost") != std::string::npos) return option;
  return std::nullopt;
}

// `normalised_target` must already be in normalised form, since only the options are converted:
// "Ultra_Performance" is found by "ultra performance".
std::optional<std::string> option_equal_to(const Options& options, std::string_view normalised_target) {
  return first_normalised(options, [&](const std::string& n) { return n == normalised_target; });
}

std::optional<std::string> option_containing_cnn(const Options& options) { return first_containing(options, "cnn"); }
std::optional<std::string> option_containing_3_1(const Options& options) { return first_containing(options, "3.1"); }
std::optional<std::string> option_containing_8x(const Options& options) { return first_containing(options, "8x"); }

// Whole names are compared, so "Fullscreen" counts as exclusive while "Fullscreen borderless
// window" does not. With several matches, list order decides.
std::optional<std::string> option_exclusive_fullscreen(const Options& options) {
  return first_normalised(options, [](const std::string& n) {
    return n == "fullscreen exclusive" || n == "exclusive fullscreen" || n == "fullscreen";
  });
}

// An exact match, so "Maximum performance" is not taken for it.
std::optional<std::string> option_maximum(const Options& options) {
  return first_normalised(options, [](const std::string& n) { return n == "maximum"; });
}

// Hands an earlier find through untouched, which lets the caller chain a preferred search with
// this second choice.
std::optional<std::string> or_option_containing_fsr3(const std::optional<std::string>& previous, const Options& options) {
  if (previous) return previous;
  return first_normalised(options, [](const std::string& n) {
    return n.find("fsr 3") != std::string::npos || n.find("fsr3") != std::string::npos;
  });
}

std::optional<std::string> or_option_containing_16x(const std::optional<std::string>& previous, const Options& options) {
  if (previous) return previous;
  return first_containing(options, "16x");
}

// Tries whole words over the full list first, then beginnings: "low" and "low quality" both rank
// 2. Text that begins with none of the words has no rank.
std::optional<int> quality_word_rank(std::string_view normalised) {
  for (std::size_t i = 0; i < kQualityWords.size(); ++i)
    if (normalised == kQualityWords[i]) return static_cast<int>(i);
  for (std::size_t i = 0; i < kQualityWords.size(); ++i)
    if (normalised.starts_with(kQualityWords[i])) return static_cast<int>(i);
  return std::nullopt;
}

// Passed to option_equal_to without conversion, so it has to stay in normalised form.
std::string default_upscaler_mode() { return "ultra performance"; }

// Copies each backup over its file and carries on after a failure, so one locked file does not
// keep the others from going back. The failures are logged and returned; an argument that is not a
// list restores nothing.
std::vector<RestoreFailure> restore_written_files(const Json& entries) {
  std::vector<RestoreFailure> failures;
  if (!entries.is_array()) return failures;
  for (const auto& entry : entries) {
    const std::string backup = string_member(entry, "backup");
    const std::string path = string_member(entry, "path");
    if (auto r = copy_file_keep_times(file_text(backup), file_text(path)); !r) {
      norvane::log_line("No se pudo restaurar " + path + " desde " + backup + ": " + r.error());
      failures.push_back({path, backup, r.error()});
    }
  }
  return failures;
}

// For callers with no use for the failures, which restore_written_files has logged by then.
void restore_game_config_backups(const Json& entries) { restore_written_files(entries); }

// ---- The plan --------------------------------------------------------------------------------------

namespace {

// The pointer leads into `object` and is good only while that value lives unchanged. A member that
// is present but null gives a pointer to a JSON null, not nullptr.
const Json* member_ptr(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Returns a copy, in which a missing member and a null one can no longer be told apart.
Json member_or_null(const Json& object, const char* key) {
  const Json* v = member_ptr(object, key);
  return v ? *v : Json(nullptr);
}

bool truthy_member(const Json& object, const char* key) {
  const Json* v = member_ptr(object, key);
  return v && value_is_truthy(*v);
}

// Nothing is converted: a number or boolean never equals the text, even when it would print the
// same.
bool text_member_is(const Json& object, const char* key, std::string_view text) {
  const Json* v = member_ptr(object, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// The current value as text; inside the target rules a missing or null value is empty.
std::string current_text(const Json& entry) {
  // A missing value reads "None" here, as config_value_text writes null. The plan compares this
  // text with the target to see whether anything would change.
  const Json* v = member_ptr(entry, "value");
  return v ? config_value_text(*v) : config_value_text(Json(nullptr));
}

// Gives "" where current_text gives "None", so the target rules find neither a number nor an
// on/off word in an absent value.
std::string rule_value_text(const Json& entry) {
  const Json* v = member_ptr(entry, "value");
  return v && !v->is_null() ? config_value_text(*v) : std::string();
}

// Both ends belong to the range.
bool within(double v, const std::pair<double, double>& range) { return v >= range.first && v <= range.second; }

std::string whole_number_text(double v) { return std::to_string(norvane::saturate_i64(v)); }

// Characters between the first "." and the next "." (or the end): 0 without a ".".
int decimals_of(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  // Without a second "." the count comes out far too large and substr cuts it at the end of the
  // text. "0.80" gives 2 and "1.2.3" gives 1.
  const std::string_view rest = text.substr(dot + 1, text.find('.', dot + 1) - dot - 1);
  return static_cast<int>(norvane::utf8_to_u32(rest).size());
}

std::optional<std::string> first_option(const Options& options, bool (*test)(std::string_view)) {
  for (const auto& o : options)
    if (test(o)) return o;
  return std::nullopt;
}

// When the setting lists options, only one of those may be the target, and none meaning off gives
// no target. The on/off pairs serve only settings without a list.
std::optional<std::string> off_target(const std::string& current, const Options& options) {
  if (!options.empty()) return first_option(options, is_off_word);
  return bool_value_text(current, false);
}

// The counterpart of off_target: the first listed option that reads as on, otherwise the current
// word's opposite number in the same pair.
std::optional<std::string> on_target(const std::string& current, const Options& options) {
  if (!options.empty()) return first_option(options, is_truthy_word);
  return bool_value_text(current, true);
}

// The option with the smallest rank (ties: the smallest text), or nothing when none is ranked.
std::optional<std::string> best_ranked(const Options& options, const std::function<std::optional<int>(const std::string&)>& rank_of) {
  std::optional<std::pair<int, std::string>> best;
  for (const auto& o : options) {
    const auto rank = rank_of(normalize_setting_value(o));
    if (!rank) continue;
    // The tie rule makes the result independent of list order: "Low" and "Low_Plus" rank alike in
    // lowest_rank, and "Low" wins as the smaller text.
    if (!best || *rank < best->first || (*rank == best->first && o < best->second)) best.emplace(*rank, o);
  }
  if (!best) return std::nullopt;
  return best->second;
}

std::optional<int> lowest_rank(const std::string& normalised) {
  // Beginnings are matched in this order, so a longer word must stand before its own beginning.
  // With "low" ahead of "lowest", both options would rank alike and the tie rule would pick "Low";
  // "minimum" and "min" depend on it too.
  static constexpr std::array<std::string_view, 9> kWords = {"off",    "disabled", "none", "very low", "verylow",
                                                             "lowest", "low",      "minimum", "min"};
  for (std::size_t i = 0; i < kWords.size(); ++i)
    if (normalised.starts_with(kWords[i])) return static_cast<int>(i);
  return std::nullopt;
}

// Without options: the range's low end when the current number lies above it.
std::optional<std::string> numeric_lowest(const std::string& current, const std::optional<std::pair<double, double>>& range) {
  const auto number = first_number_in_text(current);
  // Nothing is proposed without a range or a number, nor when the value is already at the low end:
  // with a range from 0 to 5, "4" gives "0" and "0" gives nothing.
  if (!range || !number || !(*number > range->first)) return std::nullopt;
  return whole_number_text(range->first);
}

// Options decide alone when there are any; if none of them has a rank, the range is not tried
// instead.
std::optional<std::string> lowest_target(const std::string& current, const Options& options,
                                         const std::optional<std::pair<double, double>>& range) {
  if (!options.empty()) return best_ranked(options, lowest_rank);
  return numeric_lowest(current, range);
}

std::optional<std::string> vram_target(const std::string& current, const std::optional<std::pair<double, double>>& range,
                                       const Json& context) {
  const auto number = first_number_in_text(current);
  if (!number) return std::nullopt;
  const Json* peak = member_ptr(context, "vram_peak_pct");
  // A missing or non-numeric peak counts as not high, which selects the milder target.
  const bool high = peak && peak->is_number() && peak->get<double>() >= 92;
  // The setting may be a fraction or a percentage, and the size of the current number tells which:
  // 0.9 leads to 0.75 or 0.8, 90 leads to 75 or 80.
  const bool percent = *number > 2;
  const double target = percent ? (high ? 75.0 : 80.0) : (high ? 0.75 : 0.8);
  // A target outside the range is dropped, not moved to the nearest end.
  if (range && !within(target, *range)) return std::nullopt;
  int decimals = decimals_of(current);
  // The text keeps the file's number of decimals ("0.900000" becomes "0.750000"), but 0.75 needs
  // at least two: written with the single decimal of "0.9" it would come out as 0.8.
  if (!percent && high) decimals = std::max(decimals, 2);
  return norvane::format_fixed(target, decimals);
}

// The three kinds of target that many rules share; each picks one of off_target, on_target and
// lowest_target.
enum class Handler { Off, On, Lowest };

// Nothing means the rule has no shared handler. recommended_game_value asks here first, so a rule
// added to this table no longer reaches a branch of its own there.
std::optional<Handler> shared_handler(std::string_view rule) {
  static const std::map<std::string_view, Handler, std::less<>> kHandlers = {
      {"antilag", Handler::On},       {"xell", Handler::On},          {"framegen", Handler::Off},
      {"vsync", Handler::Off},        {"nis", Handler::Off},          {"dynres", Handler::Off},
      {"streaming", Handler::Off},    {"worldstream", Handler::Lowest}, {"shaderpre", Handler::On},
      {"cacheshadow", Handler::On},   {"shadow", Handler::Lowest},    {"shadowfilt", Handler::Lowest},
      {"ao", Handler::Lowest},        {"ambient", Handler::Lowest},   {"ssr", Handler::Lowest},
      {"probehalf", Handler::On},     {"proberelight", Handler::Lowest}, {"vol", Handler::Lowest},
      {"particle", Handler::Lowest},  {"tess", Handler::Lowest},      {"caustics", Handler::Off},
      {"wetness", Handler::Off},      {"weather", Handler::Off},      {"impacts", Handler::Off},
      {"physics", Handler::Lowest},   {"shaderq", Handler::Lowest},   {"subdiv", Handler::Lowest},
      {"models", Handler::Lowest},    {"dxr", Handler::Off},          {"motionblur", Handler::Off},
      {"dof", Handler::Off},          {"dofdis", Handler::On},        {"dofq", Handler::Lowest},
      {"intro", Handler::On},         {"grain", Handler::Off},        {"brass", Handler::Off},
      {"bloodlim", Handler::On},      {"marksown", Handler::On},      {"persdmg", Handler::Off},
      {"eco", Handler::Off},
  };
  auto it = kHandlers.find(rule);
  if (it == kHandlers.end()) return std::nullopt;
  return it->second;
}

// A fixed target for a numeric setting: `at` when the current number is on the wrong side of
// `beyond` and `at` lies within the range.
std::optional<double> numeric_move(const std::string& current, const std::optional<std::pair<double, double>>& range,
                                   bool above, double beyond, double at) {
  const auto number = first_number_in_text(current);
  if (!range || !number) return std::nullopt;
  // The comparison is strict, so a number exactly at `beyond` stays. For "corpsecull" 0.8 lies
  // above 0.55 and moves to 0.5, while 0.55 is left alone.
  if (above ? !(*number > beyond) : !(*number < beyond)) return std::nullopt;
  if (!within(at, *range)) return std::nullopt;
  return at;
}

}  // namespace

// Options become text the same way as the current value, so the two can be compared. A missing or
// malformed list comes back empty, which the target rules take as a setting without choices.
Options setting_options(const Json& entry) {
  Options out;
  const Json* options = member_ptr(entry, "options");
  if (!options || !options->is_array()) return out;
  for (const auto& o : *options) out.push_back(config_value_text(o));
  return out;
}

// Needs two numbers at the front of the list; anything else counts as no range, and the numeric
// rules then propose nothing.
std::optional<std::pair<double, double>> setting_range(const Json& entry) {
  const Json* range = member_ptr(entry, "range");
  if (!range || !range->is_array() || range->size() < 2) return std::nullopt;
  const Json &low = (*range)[0], &high = (*range)[1];
  if (!low.is_number() || !high.is_number()) return std::nullopt;
  return std::make_pair(low.get<double>(), high.get<double>());
}

// Answers in the pair the file already uses and in its letter case: "FALSE" turned on gives
// "TRUE", "Disabled" gives "Enabled", "0" gives "1". A text outside the five pairs gives nothing,
// so no foreign word enters the file.
std::optional<std::string> bool_value_text(std::string_view current, bool on) {
  const std::u32string trimmed = norvane::utf8_to_u32(norvane::uni_trim_space(current));
  const std::string lower = norvane::uni_lower_text(norvane::u32_to_utf8(trimmed));
  static constexpr std::array<std::array<std::string_view, 2>, 5> kPairs = {
      {{"1", "0"}, {"on", "off"}, {"yes", "no"}, {"true", "false"}, {"enabled", "disabled"}}};
  std::optional<std::string> out;
  for (const auto& pair : kPairs)
    if (lower == pair[0] || lower == pair[1]) out = std::string(on ? pair[0] : pair[1]);
  if (!out) return std::nullopt;
  // Case is judged on the trimmed original, because `lower` has lost it. Upper case without any
  // lower case means the whole word is in capitals; otherwise just a capital first letter is
  // carried over.
  const bool has_upper = std::any_of(trimmed.begin(), trimmed.end(), norvane::uni_is_uppercase);
  const bool has_lower = std::any_of(trimmed.begin(), trimmed.end(), norvane::uni_is_lowercase);
  if (!trimmed.empty() && norvane::uni_is_uppercase(trimmed.front()) && !out->empty()) (*out)[0] = static_cast<char>(std::toupper((*out)[0]));
  if (has_upper && !has_lower)
    for (char& c : *out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Gives the text to write for one rule, or nothing when the entry offers no fitting option, number
// or range. Callers must read nothing as "leave the setting alone", not as an empty value. A
// result can equal the current value; the plan filters that out.
std::optional<std::string> recommended_game_value(std::string_view rule, const Json& entry, const Json& context) {
  const std::string current = rule_value_text(entry);
  const Options options = setting_options(entry);
  const auto range = setting_range(entry);
  if (const auto handler = shared_handler(rule)) {
    switch (*handler) {
      case Handler::Off: return off_target(current, options);
      case Handler::On: return on_target(current, options);
      case Handler::Lowest: return lowest_target(current, options, range);
    }
  }
  if (rule == "worker") {
    const Json* rec = member_ptr(context, "worker_rec");
    if (!rec || !value_is_truthy(*rec)) return std::nullopt;
    // A recommendation that is not a number is checked against the range as 0. Outside the range
    // there is no target.
    if (range && !within(rec->is_number() ? rec->get<double>() : 0.0, *range)) return std::nullopt;
    return config_value_text(*rec);
  }
  if (rule == "reflex") return option_containing_boost(options);
  if (rule == "display") return option_exclusive_fullscreen(options);
  if (rule == "upmode" || rule == "fsrmode") {
    // A limit that no option spells gives no target; "ultra performance" only without a limit.
    const auto limit = recommended_upscaler_mode();
    return option_equal_to(options, limit ? normalize_setting_value(*limit) : default_upscaler_mode());
  }
  // The 3.1 search runs over all options first, so "FSR 3.1" wins even when "FSR 3" is listed
  // before it.
  if (rule == "fidelityfx") return or_option_containing_fsr3(option_containing_3_1(options), options);
  // 8x is the first choice and 16x the substitute when no option names 8x.
  if (rule == "texfilter") return or_option_containing_16x(option_containing_8x(options), options);
  if (rule == "shaderusage") return option_maximum(options);
  if (rule == "vram") return vram_target(current, range, context);
  if (rule == "corpses") {
    // Uses a different ranking from the shared Lowest rules: with the options "Off" and "Tiny",
    // "Tiny" wins here (rank 0 against 5), while lowest_rank does not know the word at all.
    if (!options.empty()) return best_ranked(options, [](const std::string& n) { return quality_word_rank(n); });
    return numeric_lowest(current, range);
  }
  if (rule == "corpsecull") {
    // Serves only as a yes or no; the text is built below with the file's decimals and at least
    // one, since 0.5 cannot be written with none. "0.80" becomes "0.50".
    if (!numeric_move(current, range, true, 0.55, 0.5)) return std::nullopt;
    return norvane::format_fixed(0.5, std::max(decimals_of(current), 1));
  }
  // Limit and target are the same number, so a value below 1 is raised to 1 and any other stays.
  if (rule == "stlod" && numeric_move(current, range, false, 1, 1)) return "1";
  // The mirror case: a value above 512 comes down to 512, provided the range contains it.
  if (rule == "sunclip" && numeric_move(current, range, true, 512, 512)) return "512";
  return std::nullopt;
}

// Collects changes from three sources in turn: check rows, the FPS cap and the render workers. The
// maps and lists hold pointers into `analysis`, which must stay unchanged during the call. Members
// that are missing or of the wrong type lead to fewer changes, not to an error.
Json plan_game_config_changes(const Json& analysis, const Json& context) {
  Json changes = Json::array();
  // Entries by uid (the last of a uid wins), and the uids in order of first appearance.
  std::map<std::string, const Json*> by_uid;
  // The map sorts by uid, so the order of the entries has to be kept separately for the searches
  // that take the first match.
  std::vector<std::string> uid_order;
  if (const Json* entries = member_ptr(analysis, "entries"); entries && entries->is_array()) {
    for (const Json& e : *entries) {
      std::string uid = config_value_text(member_or_null(e, "uid"));
      if (!by_uid.contains(uid)) uid_order.push_back(uid);
      by_uid[std::move(uid)] = &e;
    }
  }
  std::vector<const Json*> ordered;
  // With a repeated uid, the place is that of its first entry and the content that of its last.
  for (const auto& uid : uid_order) ordered.push_back(by_uid[uid]);

  // Used by the FPS and worker parts. These changes carry no "rule" or "key", which only the ones
  // made from check rows have.
  const auto simple_change = [](const Json& entry, const char* label, const std::string& to, ValueReading reading) {
    return Json{{"uid", member_or_null(entry, "uid")},
                {"label", label},
                {"from", member_or_null(entry, "value")},
                {"to", to},
                {"from_text", game_json_value_words(member_or_null(entry, "value"), reading)},
                {"to_text", game_value_words(std::string_view(to), reading)}};
  };

  // Check rows that are not green.
  if (const Json* checks = member_ptr(analysis, "checks"); checks && checks->is_array()) {
    for (const Json& row : *checks) {
      // A row without a rule has nothing to look a target up by, and a green one needs no change.
      if (!row.is_object() || !truthy_member(row, "rule") || text_member_is(row, "status", "green")) continue;
      const std::string rule = config_value_text(row["rule"]);
      // These three rules are left out of the plan whatever their status.
      if (rule == "aatech" || rule == "dlssmode" || rule == "dlssmodel") continue;
      const std::u32string id = norvane::utf8_to_u32(config_value_text(member_or_null(row, "id")));
      // The uid is what follows the first four characters of the row's id. The min matters because
      // substr throws for a start beyond the end; an id shorter than four gives "".
      const std::string uid = norvane::u32_to_utf8(std::u32string_view(id).substr(std::min<std::size_t>(4, id.size())));
      const auto found = by_uid.find(uid);
      if (found == by_uid.end()) continue;
      const Json& entry = *found->second;
      const auto target = recommended_game_value(rule, entry, context);
      // The comparison is on the exact text, so an entry already holding the target adds nothing
      // to the plan.
      if (!target || *target == current_text(entry)) continue;
      const ValueReading reading = rule_value_reading(rule);
      changes.push_back(Json{{"uid", uid},
                             {"label", member_or_null(row, "name")},
                             {"from", member_or_null(entry, "value")},
                             {"to", *target},
                             {"from_text", game_json_value_words(member_or_null(entry, "value"), reading)},
                             {"to_text", game_value_words(std::string_view(*target), reading)},
                             {"rule", rule},
                             {"key", member_or_null(entry, "key")}});
    }
  }

  // The in-game FPS cap: switched off, or else the FPS limit raised to the top of its range.
  if (truthy_member(analysis, "fps_cap")) {
    const auto lower_key = [](const Json& e) { return norvane::uni_lower_text(config_value_text(member_or_null(e, "key"))); };
    // A CapFps entry takes precedence: once one is found the limit keys below are not touched,
    // even if it cannot be switched off.
    const auto capfps = std::find_if(ordered.begin(), ordered.end(), [&](const Json* e) { return lower_key(*e) == "capfps"; });
    if (capfps != ordered.end()) {
      const Json& entry = **capfps;
      const std::string current = current_text(entry);
      const auto target = off_target(current, setting_options(entry));
      if (target && !target->empty() && *target != current)
        changes.push_back(simple_change(entry, "Límite de FPS en partida (CapFps)", *target, ValueReading::toggle));
    } else {
      // Each matching limit key gets its own change; the loop does not stop at the first.
      for (const Json* e : ordered) {
        if (!is_frame_rate_limit_key(lower_key(*e))) continue;
        const auto range = setting_range(*e);
        const auto number = first_number_in_text(current_text(*e));
        // A limit of 0 is left as it is, and so is one already at the top. With a range from 30 to
        // 300, "60" becomes "300".
        if (range && number && *number != 0 && *number < range->second)
          changes.push_back(
              simple_change(*e, "Límite de FPS en partida", whole_number_text(range->second), ValueReading::plain));
      }
    }
  }

  // Render workers.
  const Json* worker = member_ptr(analysis, "worker");
  const bool red_or_yellow = worker && (text_member_is(*worker, "status", "red") || text_member_is(*worker, "status", "yellow"));
  const Json* always = member_ptr(context, "worker_always");
  // `worker_always` counts only as a real JSON true; otherwise the worker status has to be red or
  // yellow.
  const bool considered = worker && value_is_truthy(*worker) &&
                          ((always && always->is_boolean() && always->get<bool>()) || red_or_yellow);
  if (considered && truthy_member(context, "worker_rec")) {
    const Json* worker_key = member_ptr(*worker, "key");
    // A missing key equals only another missing key, never a null one.
    const auto same_key = [&](const Json* e) {
      const Json* k = member_ptr(*e, "key");
      return (!k && !worker_key) || (k && worker_key && *k == *worker_key);
    };
    const auto entry = std::find_if(ordered.begin(), ordered.end(), same_key);
    if (entry != ordered.end()) {
      // Takes the same path as a "worker" check row, so the range limit applies here too.
      const auto target = recommended_game_value("worker", **entry, context);
      if (target && !target->empty() && *target != current_text(**entry))
        changes.push_back(simple_change(**entry, "Hilos de render (RendererWorkerCount)", *target, ValueReading::plain));
    }
  }
  return changes;
}

// ---- Text files in their own encoding ---------------------------------------------------------------

namespace {

// Two lower-case digits in every case, leading zero included: 10 gives "0a".
std::string hex_byte(unsigned char b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

// Strict UTF-16: an odd byte left over or an unpaired surrogate is an error naming the codec.
std::expected<std::string, std::string> decode_utf16_strict(std::string_view bytes, bool big_endian, std::string_view codec) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Stops before an odd last byte, which is reported further down. Units are put together from
  // single bytes, so the machine's own byte order plays no part.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    // A high surrogate is accepted only with a low one directly after it, and the pair is then
    // skipped as one.
    const bool paired = high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (paired) {
      ++i;
    } else if (low || (high && i + 1 < units.size())) {
      return std::unexpected("'" + std::string(codec) + "' codec can't decode bytes: illegal UTF-16 surrogate");
    }
  }
  if (bytes.size() % 2 != 0) {
    const size_t last = bytes.size() - 1;
    return std::unexpected("'" + std::string(codec) + "' codec can't decode byte 0x" +
                           hex_byte(static_cast<unsigned char>(bytes[last])) + " in position " + std::to_string(last) +
                           ": truncated data");
  }
  // The case put off by the loop: the text has an even length but ends in half a pair.
  if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
    return std::unexpected("'" + std::string(codec) + "' codec can't decode bytes: illegal UTF-16 surrogate");
  units.push_back(u'\0');  // from_wide drops one final 0 unit: keep a real one in the text
  return norvane::from_wide(units);
}

}  // namespace

// Decodes a file and remembers its encoding, so that encode_text can write it back in kind.
// Damaged UTF-16 is an error here, where the writer can still stop before touching a file.
std::expected<EncodedText, std::string> read_text_keep_encoding(std::string_view path) {
  auto bytes = norvane::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view b = *bytes;
  // Too short for a byte-order mark or for the test of the second byte, so an empty file or a
  // single byte is taken as UTF-8.
  if (b.size() < 2) return EncodedText{norvane::decode_utf8_lossy(b), TextEncoding::utf8};
  const auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
  const auto utf16 = [](std::expected<std::string, std::string> text, TextEncoding enc) -> std::expected<EncodedText, std::string> {
    if (!text) return std::unexpected(text.error());
    return EncodedText{std::move(*text), enc};
  };
  if (b0 == 0xFF && b1 == 0xFE) return utf16(decode_utf16_strict(b.substr(2), false, "utf-16"), TextEncoding::utf16_bom);
  if (b0 == 0xFE && b1 == 0xFF) return utf16(decode_utf16_strict(b.substr(2), true, "utf-16"), TextEncoding::utf16_bom);
  // A zero second byte marks UTF-16 little-endian without a mark: "A" is stored as 41 00. This
  // test must come after the ones for the marks.
  if (b1 != 0) {
    // The mark is cut from the text and lives on in the encoding value; left in, it would become
    // part of the first line.
    if (b.size() > 2 && b.starts_with("\xEF\xBB\xBF")) return EncodedText{norvane::decode_utf8_lossy(b.substr(3)), TextEncoding::utf8_bom};
    return EncodedText{norvane::decode_utf8_lossy(b), TextEncoding::utf8};
  }
  return utf16(decode_utf16_strict(b, false, "utf-16-le"), TextEncoding::utf16le);
}

std::string encode_text(std::string_view text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::utf8: return std::string(text);
    case TextEncoding::utf8_bom: return "\xEF\xBB\xBF" + std::string(text);
    case TextEncoding::utf16_bom:
    case TextEncoding::utf16le: {
      // These are the bytes of the little-endian mark, matching the byte order of the loop below;
      // utf16le starts without one.
      std::string out = encoding == TextEncoding::utf16_bom ? "\xFF\xFE" : "";
      std::u16string wide = norvane::to_wide(text);
      wide.pop_back();  // the closing 0 unit
      // Low byte first, whatever the byte order of the machine.
      for (const char16_t u : wide) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
      }
      return out;
    }
  }
  return std::string(text);
}

// ---- The writer ------------------------------------------------------------------------------------

namespace {

// One of the twin files as read. When writing, the path, the encoding and the line ending come
// from each copy itself, the lines from the chosen master.
struct Copy {
  std::string path;
  std::string text;
  TextEncoding encoding = TextEncoding::utf8;
  double mtime = 0;
  int setting_lines = 0;
};

// A single "\r\n" anywhere decides for the whole text.
std::string_view line_separator(std::string_view text) { return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

// An empty last part stands for a closing line break: "a\n" gives "a" and "", which join_lines
// turns back into "a\n". Splitting and joining with the same separator therefore loses nothing.
std::vector<std::string> split_at(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(text.substr(start));
  return out;
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

// Splits at "\n" for both kinds of file and drops a remaining "\r", so copies with different line
// endings get comparable counts.
int count_setting_lines(std::string_view text) {
  int n = 0;
  for (std::string line : split_at(text, "\n")) {
    if (line.ends_with('\r')) line.pop_back();
    if (parse_setting_line(norvane::uni_trim_space(line))) ++n;
  }
  return n;
}

std::optional<std::string> line_uid(std::string_view line) {
  const auto parsed = parse_setting_line(norvane::uni_trim_space(line));
  if (!parsed) return std::nullopt;
  // Index 0 and no index are the same setting: "Foo@0" gives the uid "Foo", and "Foo@2" stays
  // "Foo@2". These uids must agree with the ones in the change list, or the line is not found.
  if (!parsed->index || *parsed->index == "0") return parsed->key;
  return parsed->key + "@" + *parsed->index;
}

// The line with its value part replaced: spaces, quotes and the comment stay as they were.
std::string rewrite_value(std::string_view line, std::string_view target) {
  // The line must contain "="; the writer only passes lines that line_uid could parse.
  const size_t eq = line.find('=');
  const std::string_view prefix = line.substr(0, eq + 1), rest = line.substr(eq + 1);
  const size_t slash = rest.find("//");
  const std::string_view comment = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  const std::string_view value = rest.substr(0, slash == std::string_view::npos ? rest.size() : slash);
  const std::string_view trimmed = norvane::uni_trim_space(value);
  // A value part of white space only counts as all leading space.
  const std::string_view lead = trimmed.empty() ? value : value.substr(0, static_cast<size_t>(trimmed.data() - value.data()));
  const std::string_view trail = trimmed.empty() ? std::string_view() : value.substr(lead.size() + trimmed.size());
  // Quotes are put back when the old value had them on both ends: `X = "On" // note` with the
  // target Off gives `X = "Off" // note`.
  const std::string_view quote = !trimmed.empty() && trimmed.front() == '"' && trimmed.back() == '"' ? "\"" : "";
  std::string out(prefix);
  out.append(lead).append(quote).append(target).append(quote).append(trail).append(comment);
  return out;
}

std::string strip_double_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Tries the plain name, then "-1", "-2" and so on before the suffix, until no entry has that name,
// so an earlier backup is not overwritten.
std::string free_backup_path(std::string_view folder, std::string_view stem, std::string_view suffix) {
  const std::string base = join_path(folder, stem);
  std::string candidate = base + std::string(suffix);
  for (int n = 1; norvane::entry_info(candidate); ++n) candidate = base + "-" + std::to_string(n) + std::string(suffix);
  return candidate;
}

// Restoring is a side effect of building the message: the call puts every backed-up copy back,
// then adds the paths that failed to the given error. Call it only once the backups in `items`
// exist.
std::string restored_with(std::string error, const Json& items) {
  const auto failures = restore_written_files(items);
  if (failures.empty()) return error;
  std::string paths;
  for (const auto& f : failures) paths += (paths.empty() ? "" : ", ") + f.path;
  return error + " No se pudo restaurar: " + paths + ".";
}

// Creates missing parent folders as well; a folder that is already there is no error.
std::expected<void, std::string> make_backup_folder(std::string_view folder) {
  std::error_code ec;
  std::filesystem::create_directories(norvane::native_path(folder), ec);
  if (ec) return std::unexpected(norvane::system_error_text(ec.value()));
  return {};
}

std::expected<void, std::string> copy_to_backup(std::string_view from, std::string_view to) {
  return copy_file_keep_times(file_text(from), file_text(to));
}

// Applies the changes to the settings file and its twins as one unit. Up to the first write a
// failure leaves the game's files untouched; after it, all copies are put back from their backups.
// If no line matches a change, the result is empty with a count of 0 and no file is written.
std::expected<GameConfigWrite, std::string> write_game_config_changes(std::string_view path, const Json& changes,
                                                                      std::string_view backup_folder) {
  if (auto made = make_backup_folder(backup_folder); !made) return std::unexpected(made.error());

  // A uid given twice keeps its last target, while `changed_uids` holds it once, in the order the
  // failure message names them.
  std::map<std::string, std::string> targets;
  std::vector<std::string> changed_uids;
  if (changes.is_array()) {
    for (const Json& c : changes) {
      std::string uid = config_value_text(member_or_null(c, "uid"));
      if (!targets.contains(uid)) changed_uids.push_back(uid);
      targets[std::move(uid)] = config_value_text(member_or_null(c, "to"));
    }
  }

  std::vector<Copy> copies;
  for (std::string& p : game_config_copies(path)) {
    auto read = read_text_keep_encoding(p);
    // One unreadable copy ends the whole write, since the copies must not end up with different
    // contents.
    if (!read) return std::unexpected(read.error());
    Copy copy{std::move(p), std::move(read->text), read->encoding, 0, 0};
    // Reads the path from `copy`, because `p` has just been moved from. An unknown time counts as
    // 0 and loses the tie for the master.
    copy.mtime = norvane::file_modified_unix(norvane::native_path(copy.path)).value_or(0.0);
    copy.setting_lines = count_setting_lines(copy.text);
    copies.push_back(std::move(copy));
  }
  if (copies.empty()) return GameConfigWrite{};
  // The copy with the most setting lines becomes the source for all of them, and among equals the
  // newest: 200 lines beat 150 even if the shorter file is more recent. The pointer stays good
  // because nothing is added to `copies` after this.
  const Copy* master = &copies.front();
  for (const Copy& c : copies)
    if (c.setting_lines > master->setting_lines || (c.setting_lines == master->setting_lines && c.mtime > master->mtime))
      master = &c;

  std::vector<std::string> lines = split_at(master->text, line_separator(master->text));
  int changed = 0;
  // What each setting held before and holds now, once per setting, for the history to show.
  Json settings = Json::array();
  std::set<std::string> noted_uids;
  for (std::string& line : lines) {
    const auto uid = line_uid(line);
    if (!uid) continue;
    const auto target = targets.find(*uid);
    if (target == targets.end()) continue;
    // insert tells whether the uid is new, so a setting on several lines is noted once, with the
    // value of its first line. This has to happen before rewrite_value replaces the old value.
    if (noted_uids.insert(*uid).second) {
      const auto parsed = parse_setting_line(norvane::uni_trim_space(line));
      settings.push_back(Json{{"uid", *uid},
                              {"from", parsed ? strip_double_quotes(parsed->value) : std::string()},
                              {"to", strip_double_quotes(target->second)}});
    }
    line = rewrite_value(line, target->second);
    // Counts lines, not settings: a uid that stands on two lines adds 2.
    ++changed;
  }
  if (changed == 0) return GameConfigWrite{};
  // The game's folders are the player's: a copy reached through a link, or with a second name,
  // is refused before anything is backed up or written.
  for (const Copy& c : copies)
    if (auto plain = norvane::check_plain_file(norvane::native_path(c.path)); !plain) return std::unexpected(plain.error());

  // Taken once, so all backups of one write carry the same time in their names.
  const std::string stamp = norvane::format_local_time(norvane::now_unix_secs(), "%Y%m%d_%H%M%S");
  Json items = Json::array();
  // All copies are backed up before the first is written, because restored_with puts all of them
  // back whichever one fails. A failed backup can simply return, as nothing has been changed yet.
  for (const Copy& c : copies) {
    const std::string backup = free_backup_path(backup_folder, path_file_name(c.path) + "." + stamp, "");
    if (auto r = copy_to_backup(c.path, backup); !r) return std::unexpected(r.error());
    items.push_back(Json{{"path", c.path}, {"backup", backup}});
  }

  for (const Copy& c : copies) {
    // Every copy receives the master's lines, joined and encoded in that copy's own way.
    const std::string bytes = encode_text(join_lines(lines, line_separator(c.text)), c.encoding);
    if (auto w = norvane::write_file_durably(norvane::native_path(c.path), bytes); !w)
      return std::unexpected(restored_with(w.error(), items));
    // A copy that cannot be read back or parsed is not left half-proved: all copies go back.
    auto back = read_text_keep_encoding(c.path);
    if (!back) return std::unexpected(restored_with(back.error(), items));
    auto parsed = read_game_config(back->text);
    if (!parsed) return std::unexpected(restored_with(parsed.error(), items));
    std::map<std::string, std::string> values;
    // The last entry of a repeated uid is the one compared.
    for (const Json& s : *parsed) values[config_value_text(member_or_null(s, "uid"))] = config_value_text(member_or_null(s, "value"));
    std::vector<std::string> noted;
    // Goes through all requested uids, not just those found in a line: if A and B are asked for
    // and the file has only A, the write is undone.
    for (const std::string& uid : changed_uids) {
      const auto got = values.find(uid);
      // A uid the copy does not carry at all was not written either.
      if (got == values.end() || strip_double_quotes(got->second) != strip_double_quotes(targets[uid])) noted.push_back(uid);
    }
    if (!noted.empty()) {
      std::string names;
      // Names at most three settings to keep the message short.
      for (size_t i = 0; i < noted.size() && i < 3; ++i) names += (i ? ", " : "") + noted[i];
      return std::unexpected(restored_with("La verificación falló en " + names + "; se restauró el archivo.", items));
    }
  }
  // `items` has the path and backup pairs that restore_written_files reads, so the same list can
  // undo this write later.
  return GameConfigWrite{changed, std::move(items), std::move(settings)};
}

namespace {
// Names the folder for both game_backup_folder and the record check; the two must agree or no
// record would pass.
constexpr const char* kGameBackups = "respaldos_juego";

// Asks the file system whether both paths lead to one file, so letter case and spelling do not
// matter. An error, such as a missing file, counts as different.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(norvane::native_path(a), norvane::native_path(b), ec);
  return !ec && same;
}
}  // namespace

std::string game_backup_folder() { return norvane::path_to_utf8(norvane::data_dir() / kGameBackups); }

// Accepts a record only if its backup is a plain file in the game backup folder and its path is an
// existing file among those the program finds for itself. The record's own word for the path is
// not enough, since a restore overwrites that file.
bool game_config_record_ok(const Json& item) {
  if (!item.is_object()) return false;
  const std::string path = norvane::json_str(item, "path");
  if (path.empty() || !norvane::plain_file_in_data_subfolder(norvane::json_str(item, "backup"), kGameBackups)) return false;
  const auto entry = norvane::entry_info(path);
  if (!entry || entry->kind != norvane::EntryKind::File) return false;
  // Kept in a variable because the loop holds pointers into it.
  const Json files = find_game_config_files();
  for (const Json& f : files) {
    const Json* p = f.is_object() && f.contains("path") ? &f["path"] : nullptr;
    if (!p || !p->is_string()) continue;
    // The twins count too, because the writer makes a separate record item for each copy.
    for (const std::string& copy : game_config_copies(p->get<std::string>()))
      if (same_file(copy, path)) return true;
  }
  // Two further files qualify besides the settings files: the profsave file and a "user.cfg" in an
  // install folder.
  if (const auto profsave = find_bf6_profsave_files(); profsave && same_file(*profsave, path)) return true;
  for (const std::string& folder : find_bf6_install())
    if (same_file(join_path(folder, "user.cfg"), path)) return true;
  return false;
}

// In bytes. A longer key is still described, with the key itself as its label.
constexpr std::size_t kLongestKey = 80;

// Turns a record into label, old value and new value, using the rule table for the label and for
// how numbers read. The first rule whose pattern finds the key wins, so table order matters.
std::vector<ChangeWords> describe_game_config_record(const Json& item) {
  if (!item.is_object()) return {};
  // The reference keeps the returned temporary alive to the end of the function.
  const Json& settings = member_or_null(item, "settings");
  std::vector<ChangeWords> out;
  if (settings.is_array()) {
    const auto rules = rule_table();
    const auto& patterns = rule_patterns();
    for (const Json& s : settings) {
      const std::string uid = norvane::json_str(s, "uid");
      if (uid.empty()) continue;
      // Cuts the index off: "Foo@2" gives "Foo", and a uid without "@" is kept whole because
      // substr stops at the end.
      const std::string key = uid.substr(0, uid.find('@'));
      const std::string lower = norvane::ascii_lower(key);
      // Key and plain reading are the fallback for a setting that no rule covers.
      std::string label = key;
      ValueReading reading = ValueReading::plain;
      // A key no game writes (a hand-edited record) is not searched: the patterns recurse per character.
      for (std::size_t i = 0; key.size() <= kLongestKey && i < rules.size() && i < patterns.size(); ++i)
        if (std::regex_search(lower, patterns[i])) {
          label = rules[i].label;
          reading = rule_value_reading(rules[i].id);
          break;
        }
      out.push_back(ChangeWords{label, game_value_words(norvane::json_str(s, "from"), reading),
                                game_value_words(norvane::json_str(s, "to"), reading)});
    }
  }
  // Without usable settings the record still gets one line naming the file, with both values
  // empty; without a path there is nothing to say.
  if (out.empty()) {
    const std::string path = norvane::json_str(item, "path");
    if (path.empty()) return {};
    out.push_back(ChangeWords{norvane::fill_placeholders("Archivo de configuración del juego ({})", {path_file_name(path)}), {}, {}});
  }
  return out;
}

}  // namespace tervalune
