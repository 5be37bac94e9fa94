// BIOS dates, versions, makers, version status and the latest-release lookup.
#include "hardware/biosver.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hardware/sitehosts.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/net/web.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::py_json_pretty;

namespace {

using norvane::json_truthy;
using norvane::json_value_py_text;

// The leading space matters: bios_status puts this text straight after the last full stop of a
// message, through the final placeholder. It ends the red text and both yellow ones.
constexpr std::string_view kUpdateAdvice =
    " Actualiza solo desde la página oficial de tu placa, con el equipo conectado a la corriente y sin "
    "interrumpir el proceso; después revisa que XMP/EXPO y Secure Boot sigan activados.";
constexpr const char* kCacheFile = "bios_latest.json";
// An entry counts as fresh while its age is strictly below this value, so one exactly 86400
// seconds old is asked for again.
constexpr double kCacheSecs = 86400.0;
// Applies to each request on its own. An ASUS lookup can make two requests, so it can spend this
// limit twice.
constexpr std::uint32_t kLookupTimeoutMs = 6000;

// 2000 is a leap year through the 400 rule, 1900 is not, and 2024 is one through the 4 rule.
bool leap(long long y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

// The month must be 1 to 12, because it indexes the table directly; make_calendar_date checks that
// before it calls.
std::uint32_t month_days(long long y, long long m) {
  static constexpr std::array<std::uint32_t, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long y, long long m, long long d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to make this a
  // floor division.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Day of the March-based year, from 0. The fraction gives the days before the month: 0 for
  // March, 31 for April, 61 for May.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and the last constant moves day zero to 1970-01-01. That date
  // gives era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::string trimmed(std::string_view text) { return std::string(norvane::uni_trim_space(text)); }

// Maps whole code points rather than bytes, so a multi-byte UTF-8 character is never split.
std::string upper_text(std::string_view text) {
  std::u32string out;
  for (char32_t c : norvane::utf8_to_u32(text)) out += norvane::uni_to_upper(c);
  return norvane::u32_to_utf8(out);
}

// Accepts digits only and demands that they fill the whole text: "05" gives 5, while "12a", "-3",
// a padded number, the empty text and a value beyond 64 bits give nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A missing key, a stored null and a parent that is no object all come back as null, so callers
// can chain lookups without checking the shape first.
Json member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// A member's text, or the empty text when the member is missing.
std::string member_text(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return "";
  return json_value_py_text(obj.at(key));
}

// The text of a member when it is truthy, else empty.
std::string truthy_text(const Json& value) { return json_truthy(value) ? json_value_py_text(value) : ""; }

// The five anchored date formats: the order of year, month and day and the separator.
struct DateFormat {
  std::string_view sep;
  int year_group, month_group, day_group;  // 1-based positions in the pattern
  bool year_first;
  bool month_first;
};

// Gives the compiled pattern for an index from 0 to 4, in the order parse_bios_date tries them.
// That order must stay in step with kDateGroups, which says which capture holds the year, month
// and day. The patterns are anchored only at the start; the caller checks where the match ends.
const std::regex& date_format_regex(std::size_t index) {
  static constexpr std::string_view kY = "(\\d\\d\\d\\d)";
  // Two-digit forms come first because alternatives are tried from left to right: "12" must be
  // read as 12 and not stop at 1.
  static constexpr std::string_view kM = "(1[0-2]|0[1-9]|[1-9])";
  // The last alternative takes a day padded with a space, as in "2024-05- 7"; named_group_number
  // trims it before reading the number.
  static constexpr std::string_view kD = "(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])";
  auto build = [](std::string_view a, std::string_view b, std::string_view c, std::string_view sep) {
    return std::regex("^" + std::string(a) + std::string(sep) + std::string(b) + std::string(sep) + std::string(c),
                      std::regex::ECMAScript | std::regex::icase);
  };
  static const std::regex k0 = build(kY, kM, kD, "-");
  static const std::regex k1 = build(kY, kM, kD, "/");
  static const std::regex k2 = build(kY, kM, kD, "");
  static const std::regex k3 = build(kM, kD, kY, "/");
  // Month-first is tried before day-first, so the ambiguous "03/04/2024" is 4 March. "25/12/2024"
  // cannot match here and falls through to the day-first pattern.
  static const std::regex k4 = build(kD, kM, kY, "/");
  static const std::array<const std::regex*, 5> kAll{&k0, &k1, &k2, &k3, &k4};
  return *kAll[index];
}

// Group numbers of year, month and day in each format.
constexpr std::array<std::array<std::size_t, 3>, 5> kDateGroups{{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {3, 1, 2}, {3, 2, 1}}};

std::string search_query_url(std::string_view query) {
  return web_site_base("search") + "/search?q=" + url_encode_query(query);
}

}  // namespace

namespace {
// The width is a minimum filled with zeros, so 5 with width 2 gives "05" and a longer number is
// not cut.
std::string padded(long long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, v);
  return buf;
}
}  // namespace

// The fixed widths give ten characters, the form that the first format of parse_bios_date reads
// back when the cache is loaded.
std::string CalendarDate::iso() const { return padded(year, 4) + "-" + padded(month, 2) + "-" + padded(day, 2); }

// Subtracting day numbers takes leap days into account: from 2024-02-28 to 2024-03-01 is 2 days.
long long days_between(const CalendarDate& a, const CalendarDate& b) {
  return days_from_civil(b.year, b.month, b.day) - days_from_civil(a.year, a.month, a.day);
}

// The month range is checked before month_days uses it as an index, and the year limit keeps the
// narrowing casts lossless. 2024-02-29 passes and 2023-02-29 gives nothing. Zero parts are refused
// too, which is how a capture that could not be read ends up as no date.
std::optional<CalendarDate> make_calendar_date(long long year, long long month, long long day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > month_days(year, month)) return std::nullopt;
  return CalendarDate{static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

// Built once, on the first call, and then kept for the rest of the run, so pointers from
// board_maker stay valid. The keys must cover what normalize_board_vendor can return, because
// bios_status dereferences the entry it looks up without a null test.
const std::array<BoardMakerEntry, 4>& board_maker_table() {
  static const std::array<BoardMakerEntry, 4> kTable{{
      {"asus", "ASUS", web_site("asus").domain, "Supr (Del) o F2", "Pulsa F7 para pasar de EZ Mode a Advanced Mode.",
       {"My Favorites", "Main", "Ai Tweaker", "Advanced", "Monitor", "Boot", "Tool", "Exit"}},
      {"msi", "MSI", web_site("msi").domain, "Supr (Del)", "Pulsa F7 para pasar de EZ Mode a Advanced.",
       {"SETTINGS", "OC", "M-FLASH", "OC PROFILE", "HARDWARE MONITOR", "BOARD EXPLORER"}},
      {"gigabyte", "GIGABYTE / AORUS", web_site("gigabyte").domain, "Supr (Del)",
       "Pulsa F2 para pasar de Easy Mode a Advanced Mode.",
       {"Favorites", "Tweaker", "Settings", "System Info.", "Boot", "Save & Exit"}},
      {"asrock", "ASRock", web_site("asrock").domain, "F2 o Supr (Del)",
       "Pulsa F6 para pasar de Easy Mode a Advanced Mode.",
       {"Main", "OC Tweaker", "Advanced", "Tool", "H/W Monitor", "Security", "Boot", "Exit"}},
  }};
  return kTable;
}

// The comparison is exact and case-sensitive, so callers pass the lower-case key from
// normalize_board_vendor. An unknown key gives a null pointer.
const BoardMakerEntry* board_maker(std::string_view key) {
  for (const BoardMakerEntry& e : board_maker_table())
    if (e.key == key) return &e;
  return nullptr;
}

// Zero stands for failure as well as for a real zero. The date code can live with that because
// make_calendar_date refuses a zero year, month or day.
std::uint64_t named_group_number(const std::smatch& match, std::size_t group) {
  if (group >= match.size() || !match[group].matched) return 0;
  return decimal(norvane::uni_trim_space(match[group].str())).value_or(0);
}

// Tries the strict formats on the start of the text, then searches the whole text for a looser
// year-first date. Null, empty or unreadable values give nothing. The installed BIOS, the makers'
// answers and the cache all have their dates read here.
std::optional<CalendarDate> parse_bios_date(const Json& value) {
  if (!json_truthy(value)) return std::nullopt;
  const std::string text = json_value_py_text(value);
  if (text.empty()) return std::nullopt;
  const std::string whole = trimmed(text);
  // Ten characters hold a full date with separators, so a time after it is cut off: "05/09/2024
  // 00:00:00" is tested as "05/09/2024".
  const std::string head = norvane::first_chars(whole, 10);
  for (std::size_t i = 0; i < kDateGroups.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(head, m, date_format_regex(i))) continue;
    // The match must also reach the end of the head. "20240509 1" matches the compact format over
    // 8 of its 10 characters and is turned down here.
    if (static_cast<std::size_t>(m.position(0) + m.length(0)) != head.size()) continue;
    const auto& g = kDateGroups[i];
    // A match that is no real calendar date does not end the search; the next format gets its
    // turn.
    if (auto d = make_calendar_date(static_cast<long long>(named_group_number(m, g[0])),
                                    static_cast<long long>(named_group_number(m, g[1])),
                                    static_cast<long long>(named_group_number(m, g[2]))))
      return d;
  }
  // Looks anywhere in the text and lets the separators differ, but wants a year from 2000 to 2099
  // in front: "Release 2024.5.9" gives 2024-05-09. Only the first hit is used, and it must still
  // be a valid date.
  static const std::regex kLoose("(20\\d\\d)[-/.](\\d{1,2})[-/.](\\d{1,2})");
  std::smatch m;
  if (!std::regex_search(whole, m, kLoose)) return std::nullopt;
  auto num = [&](std::size_t g) { return static_cast<long long>(decimal(m[g].str()).value_or(0)); };
  return make_calendar_date(num(1), num(2), num(3));
}

// Inserted values are digits only, so a later replacement cannot hit text put in by an earlier
// one. With "%m/%Y", 2024-09-01 becomes "09/2024".
std::string format_bios_date(const CalendarDate& date, std::string_view pattern) {
  std::string out(pattern);
  norvane::replace_all(out, "%Y", padded(date.year, 4));
  norvane::replace_all(out, "%m", padded(date.month, 2));
  norvane::replace_all(out, "%d", padded(date.day, 2));
  return out;
}

// Makes differently written versions comparable. " 7C91v2.10 " becomes "7C91V2.10", then "2.10",
// then "210". Upper-casing has to come before the prefix is removed, since the pattern knows only
// capital letters.
std::string normalize_bios_version(std::string_view text) {
  static const std::regex kMsiPrefix("^[0-9A-F]{4}V");
  std::string t = upper_text(norvane::uni_trim_space(text));
  t = std::regex_replace(t, kMsiPrefix, "", std::regex_constants::format_first_only);
  std::string out;
  for (char c : t)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out += c;
  return out;
}

// Searches maker and product together in lower case, and the first hit in this order wins. "msi"
// counts only at the start or after a space, so those letters inside another word do not match.
// The space that joins the two texts also lets a product beginning with "MSI" match when the maker
// text does not help.
std::optional<std::string> normalize_board_vendor(const Json& manufacturer, const Json& product) {
  const std::string s =
      norvane::uni_lower_text(json_value_py_text(manufacturer) + " " + json_value_py_text(product));
  auto has = [&](std::string_view w) { return s.find(w) != std::string::npos; };
  if (has("asus")) return "asus";
  if (has("micro-star") || s.starts_with("msi") || has(" msi")) return "msi";
  if (has("gigabyte") || has("aorus")) return "gigabyte";
  if (has("asrock")) return "asrock";
  return std::nullopt;
}

std::string msi_model_slug(std::string_view text) {
  static const std::regex kCode("\\(MS-[0-9A-Z]+\\)", std::regex::ECMAScript | std::regex::icase);
  static const std::regex kSpaces("\\s+");
  // The board code goes first and trimming follows. Otherwise the space in front of "(MS-7C91)"
  // would survive and become a hyphen at the end of the slug.
  const std::string stripped = std::regex_replace(std::string(text), kCode, "");
  return std::regex_replace(trimmed(stripped), kSpaces, "-");
}

std::string url_encode(std::string_view text, std::optional<char> kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Bytes from 0x80 up may be negative as plain char. The unsigned value keeps both table
    // indexes within 0 to 15, so "é" becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || (kept && ch == *kept);
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Spaces are let through the encoder and then turned into plus signs. A plus in the input has
// already become "%2B" by then, so the two cannot be confused: "a b+c" gives "a+b%2Bc".
std::string url_encode_query(std::string_view text) {
  if (text.find(' ') == std::string_view::npos) return url_encode(text);
  std::string out = url_encode(text, ' ');
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

// Captures the tier, the generation digit and the last three digits. "i5-13600K" gives tier 5 and
// 600, which qualifies; "i5-13400" gives 400, which does not. For tiers 7 and 9 the three digits
// do not matter.
bool is_intel_13_14_gen(std::string_view cpu) {
  static const std::regex kGen("i([579])-1([34])(\\d{3})", std::regex::ECMAScript | std::regex::icase);
  // Matching on the view's own iterators avoids copying the text; std::smatch accepts only
  // std::string iterators.
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(cpu.begin(), cpu.end(), m, kGen)) return false;
  const std::string tier = m[1].str();
  if (tier == "7" || tier == "9") return true;
  return decimal(m[3].str()).value_or(0) >= 600;
}

// Works out the maker, the support link, the shown value and the age, then takes the first status
// branch that fits. The processor rule comes first, then age alone when no latest release is
// known, then the comparison with the latest release. It makes no request itself: the caller
// supplies the latest release and today's date.
Json bios_status(const Json& board, const Json& bios, std::string_view cpu, const std::optional<LatestBios>& latest,
                 const CalendarDate& today) {
  const std::optional<std::string> maker = normalize_board_vendor(
      board.is_object() && board.contains("Manufacturer") ? board["Manufacturer"] : Json(""),
      board.is_object() && board.contains("Product") ? board["Product"] : Json(""));
  const Json version_value = member(bios, "SMBIOSBIOSVersion");
  const std::string installed = json_truthy(version_value) ? json_value_py_text(version_value) : "?";
  const std::optional<CalendarDate> date = parse_bios_date(member(bios, "Date"));

  const std::string model = trimmed(truthy_text(member(board, "Product")));
  const std::string maker_text = member_text(board, "Manufacturer");
  // Without a model name, the web search falls back on the maker's text.
  const std::string subject = model.empty() ? maker_text : model;
  std::string url;
  // An empty optional equals no text, so an unrecognised maker passes both comparisons and reaches
  // the plain search at the end.
  if (maker == "msi") {
    url = web_site_base("msi") + "/Motherboard/" + url_encode(msi_model_slug(model), '/') + "/support#bios";
  } else if (maker == "asus") {
    url = web_site_base("asus") + "/support/searchresult/?searchType=support&searchKey=" + url_encode(model, '/');
  } else if (maker) {
    // Reached for gigabyte and asrock; the search is limited to the domain in the maker table.
    url = search_query_url(subject + " BIOS download" + " site:" + std::string(board_maker(*maker)->domain));
  } else {
    url = search_query_url(subject + " BIOS download");
  }

  std::string value = installed;
  if (date) value += " (" + date->iso() + ")";
  std::optional<double> age;
  long long months = 0;
  if (date) {
    // 30.4 days is about an average month. The age stays unrounded for the 9-month test: 273 days
    // give 8.98 and pass as recent, 274 give 9.01 and do not.
    age = static_cast<double>(days_between(*date, today)) / 30.4;
    // Rounded for display only, and held at 0 when the BIOS date lies after today.
    months = std::max(0LL, static_cast<long long>(std::nearbyint(*age)));
  }
  Json latest_json = nullptr;
  if (latest) latest_json = Json{{"version", latest->version}, {"date", latest->date ? Json(latest->date->iso()) : Json(nullptr)}};

  std::string status, rec, detail;
  const std::string advice(kUpdateAdvice);
  // Comes before the other branches, so it applies even if the installed version is the newest
  // known one. Dates compare by year, month, then day, and the limit is exclusive: 2024-08-31 is
  // red, 2024-09-01 goes on to the tests below.
  if (date && is_intel_13_14_gen(cpu) && *date < CalendarDate{2024, 9, 1}) {
    status = "red";
    rec = "Actualizar la BIOS";
    detail = norvane::fill_placeholders(
        "Tu {} es de 13.ª/14.ª generación y tu BIOS es de {}, anterior a la corrección de Intel (microcódigo 0x12B) "
        "para la inestabilidad y degradación de estos procesadores. Actualizarla es importante: además de tirones "
        "y cierres de KQ, protege el procesador.{}",
        {cpu, format_bios_date(*date, "%m/%Y"), advice});
  } else if (!latest && date && *age < 9.0) {
    // Reading the age in this condition is sound because it is set exactly when the date is, and
    // the date is tested first.
    status = "green";
    rec = "Reciente";
    detail = norvane::counted(static_cast<unsigned long long>(months),
                              "Tu BIOS tiene {} mes. No se pudo confirmar con el fabricante si hay una más nueva: "
                              "revísalo con el botón si quieres estar al día.",
                              "Tu BIOS tiene {} meses. No se pudo confirmar con el fabricante si hay una más nueva: "
                              "revísalo con el botón si quieres estar al día.");
  } else if (!latest && date) {
    status = "yellow";
    rec = "Probablemente hay una más nueva";
    detail = norvane::fill_placeholders(
        "Tu BIOS tiene unos {} meses ({}). Es probable que el fabricante haya publicado una versión más nueva con "
        "correcciones de estabilidad, memoria o seguridad. Compruébalo en la página de soporte de tu placa.{}",
        {std::to_string(months), format_bios_date(*date, "%m/%Y"), advice});
  } else if (latest && (normalize_bios_version(installed) == normalize_bios_version(latest->version) ||
                        (date && latest->date && !(*latest->date > *date)))) {
    // Either proof is enough: equal normalized versions, or a maker's date that is not later than
    // the installed one. The date test needs both dates; with equal dates the BIOS counts as
    // current even if the version texts differ.
    status = "green";
    rec = "Última versión";
    detail = norvane::fill_placeholders(
        "Es la versión más reciente publicada por el fabricante ({}{}).",
        {latest->version, latest->date ? ", " + format_bios_date(*latest->date, "%d/%m/%Y") : std::string()});
  } else if (latest) {
    // Reached when the version texts differ and the dates do not show the installed BIOS to be
    // current, which includes a date missing on either side.
    status = "yellow";
    rec = norvane::fill_placeholders("Actualizar a {}", {latest->version});
    detail = norvane::fill_placeholders(
        "Hay una BIOS más nueva: {}{}. Las nuevas versiones suelen traer correcciones de estabilidad, "
        "compatibilidad de memoria y seguridad. No es obligatorio si todo funciona bien.{}",
        {latest->version, latest->date ? " (" + format_bios_date(*latest->date, "%d/%m/%Y") + ")" : std::string(),
         advice});
  } else {
    // Left for the case with neither a readable date nor a known latest release.
    status = "gray";
    rec = "Revisar en el sitio del fabricante";
    detail = "No se pudo leer la fecha de tu BIOS. Compárala con la más reciente en la página de soporte de tu placa.";
  }
  return Json{{"status", status}, {"value", value}, {"url", url}, {"latest", latest_json}, {"rec", rec}, {"detail", detail}};
}

// If the clock's parts form no valid date, 1970-01-01 stands in, so callers always get a usable
// date.
CalendarDate today_local() {
  const norvane::LocalTimeParts p = norvane::local_time_parts(norvane::now_unix_secs());
  return make_calendar_date(p.year, p.month, p.day).value_or(CalendarDate{1970, 1, 1});
}

std::optional<norvane::JsonTree> fetch_vendor_json(const std::string& url) {
  const norvane::HttpHeaders headers{{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Tervalune"},
                                     {"Accept", "application/json"}};
  const norvane::HttpResult r = norvane::http_request("GET", url, headers, std::nullopt, kLookupTimeoutMs);
  // An error status is dropped before parsing, so an error page with a JSON body is not taken for
  // an answer.
  if (!r || r->status >= 400) return std::nullopt;
  norvane::JsonTreeResult parsed = norvane::parse_json_document(norvane::decode_utf8_lossy(r->body));
  // A member of a local object is not moved implicitly on return; the explicit move avoids copying
  // the whole tree.
  return std::move(parsed.tree);
}

namespace {

Json tree_member(const norvane::JsonTree& obj, std::string_view key) {
  const norvane::JsonTree* t = obj.find(key);
  return t ? norvane::tree_to_json(*t) : Json(nullptr);
}

// A missing member gives empty text instead of the text of a null, which keeps the searches for
// "beta" to what the maker wrote.
std::string tree_member_text(const norvane::JsonTree& obj, std::string_view key) {
  const norvane::JsonTree* t = obj.find(key);
  return t ? json_value_py_text(norvane::tree_to_json(*t)) : "";
}

// The best candidate of one answer: strictly later dates replace it, the first of equal dates stays.
struct BestRelease {
  std::optional<LatestBios> best;
  void offer(std::string version, const CalendarDate& date) {
    // Reading the stored date without a test relies on offer being the only writer, as it always
    // stores one.
    if (!best || date > *best->date) best = LatestBios{std::move(version), date};
  }
};

// Looks for releases among the objects that tree_flatten collects instead of following a fixed
// path. Objects that are not releases drop out because they lack a usable version or date.
std::optional<LatestBios> best_asus(const norvane::JsonTree& answer) {
  // Only versions of three to five digits count: "1805" passes, "1.2.3" and "V14" do not.
  static const std::regex kAsusVersion("^\\d{3,5}$");
  std::vector<const norvane::JsonTree*> objects;
  norvane::tree_flatten(answer, objects);
  BestRelease best;
  for (const norvane::JsonTree* o : objects) {
    const Json version = tree_member(*o, "Version");
    const std::optional<CalendarDate> date = parse_bios_date(tree_member(*o, "ReleaseDate"));
    const std::string label =
        norvane::uni_lower_text(tree_member_text(*o, "Title") + " " + tree_member_text(*o, "Description"));
    if (!json_truthy(version) || !date || label.find("beta") != std::string::npos) continue;
    const std::string text = json_value_py_text(version);
    if (!std::regex_search(trimmed(text), kAsusVersion)) continue;
    best.offer(text, *date);
  }
  return best.best;
}

// Same selection as best_asus, but without a rule for the form of the version, and with only the
// title searched for "beta".
std::optional<LatestBios> best_msi(const norvane::JsonTree& answer) {
  std::vector<const norvane::JsonTree*> objects;
  norvane::tree_flatten(answer, objects);
  BestRelease best;
  for (const norvane::JsonTree* o : objects) {
    // The prefixed member names are preferred; the plain ones are read only when those are missing
    // or empty.
    Json version = tree_member(*o, "download_version");
    if (!json_truthy(version)) version = tree_member(*o, "version");
    Json date_value = tree_member(*o, "download_release");
    if (!json_truthy(date_value)) date_value = tree_member(*o, "release_date");
    if (!json_truthy(date_value)) date_value = tree_member(*o, "date");
    const std::optional<CalendarDate> date = parse_bios_date(date_value);
    const std::string title = norvane::uni_lower_text(tree_member_text(*o, "download_title"));
    if (!json_truthy(version) || !date || title.find("beta") != std::string::npos) continue;
    best.offer(json_value_py_text(version), *date);
  }
  return best.best;
}

}  // namespace

// Any maker other than "asus" is handled as MSI, so callers must filter first, as
// latest_bios_cached does.
std::optional<LatestBios> fetch_latest_bios(std::string_view maker, std::string_view product) {
  if (maker == "asus") {
    // The second site is asked only when the first gave no answer or no usable release.
    for (std::string_view site : {"global", "us"}) {
      const std::string url = web_site_base("asus") + "/support/api/product.asmx/GetPDBIOS?website=" +
                              std::string(site) + "&model=" + url_encode(product, '/') + "&pdhashedid=&cpu=";
      const std::optional<norvane::JsonTree> answer = fetch_vendor_json(url);
      if (!answer) continue;
      if (auto best = best_asus(*answer)) return best;
    }
    return std::nullopt;
  }
  const std::string url = web_site_base("msi") + "/api/v1/product/support/panel?product=" +
                          url_encode(msi_model_slug(product), '/') + "&type=bios";
  const std::optional<norvane::JsonTree> answer = fetch_vendor_json(url);
  return answer ? best_msi(*answer) : std::nullopt;
}

// Checks the setting and the board, then the cached entry, and asks the maker only when that entry
// is missing or too old. The network call runs on the calling thread, which may therefore wait for
// it.
std::optional<LatestBios> latest_bios_cached(const Json& config, const Json& board, double now_unix) {
  const Json allowed = member(config, "bios_check_online");
  // Only an explicit false switches the lookup off; a missing setting or one of another type
  // leaves it on.
  if (allowed.is_boolean() && !allowed.get<bool>()) return std::nullopt;
  const std::optional<std::string> maker = normalize_board_vendor(
      board.is_object() && board.contains("Manufacturer") ? board["Manufacturer"] : Json(""),
      board.is_object() && board.contains("Product") ? board["Product"] : Json(""));
  const std::string product = truthy_text(member(board, "Product"));
  // An empty maker differs from both names and leaves here, so dereferencing it below is sound.
  if ((maker != "msi" && maker != "asus") || product.empty()) return std::nullopt;

  const norvane::fs::path file = norvane::data_dir() / kCacheFile;
  Json cache = norvane::read_json_file(file).value_or(Json::object());
  // A file that holds some other JSON value ends the lookup here and is left untouched.
  if (!cache.is_object()) return std::nullopt;
  const std::string key = *maker + "|" + product;
  if (auto it = cache.find(key); it != cache.end() && json_truthy(*it)) {
    const Json t = member(*it, "t");
    // Without a numeric time the entry counts as written in 1970, so it is treated as expired.
    const double when = t.is_number() ? t.get<double>() : 0.0;
    if (now_unix - when < kCacheSecs) {
      const Json version = member(*it, "version");
      // A null version records that the maker was asked and nothing was found. Returning here
      // keeps a failed lookup from being repeated until the entry expires.
      if (!json_truthy(version)) return std::nullopt;
      return LatestBios{json_value_py_text(version), parse_bios_date(member(*it, "date"))};
    }
  }
  std::optional<LatestBios> found = fetch_latest_bios(*maker, product);
  // Written for failures as well as successes, with nulls in place of the version and date.
  Json entry{{"t", now_unix},
             {"version", found ? Json(found->version) : Json(nullptr)},
             {"date", found && found->date ? Json(found->date->iso()) : Json(nullptr)}};
  // Replaces only this board's entry; those of other boards stay in the file.
  cache[key] = std::move(entry);
  std::string text;
  py_json_pretty(cache, 0, text);
  norvane::replace_all(text, "\n", "\r\n");
  // Errors in creating the folder or saving the file are ignored. The result is still returned,
  // and the next call simply asks the maker again.
  std::error_code ec;
  norvane::fs::create_directories(file.parent_path(), ec);
  (void)norvane::save_text_atomic(file, text, norvane::temp_path_for(file));
  return found;
}

}  // namespace tervalune
