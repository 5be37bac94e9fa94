// The BIOS of the board: reading and printing release dates, comparing version texts, the board
// maker from the board's texts and the makers' table, web-address encoding, the version status
// shown on the system page and in the check list, and the lookup of the newest release on the
// maker's site with its daily cache ("bios_latest.json"). Pure helpers apart from the lookup,
// which makes at most two requests, and the cache, which the check list's run alone reads and
// writes (on its worker thread).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct CalendarDate {
  std::int32_t year = 1;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  auto operator<=>(const CalendarDate&) const = default;
  bool operator==(const CalendarDate&) const = default;
  std::string iso() const;  // 2023-05-09
};
// Days from a to b (negative when b is before a).
long long days_between(const CalendarDate& a, const CalendarDate& b);
// A validated date, or nothing.
std::optional<CalendarDate> make_calendar_date(long long year, long long month, long long day);

struct LatestBios {
  std::string version;
  std::optional<CalendarDate> date;
};

struct BoardMakerEntry {
  std::string_view key;
  std::string_view display_name;
  std::string_view domain;
  std::string_view bios_key;
  std::string_view mode_hint;
  std::vector<std::string_view> tabs;
};
const std::array<BoardMakerEntry, 4>& board_maker_table();
const BoardMakerEntry* board_maker(std::string_view key);

std::optional<CalendarDate> parse_bios_date(const Json& value);
// "%Y", "%m" and "%d" replaced in that order.
std::string format_bios_date(const CalendarDate& date, std::string_view pattern);
// Trimmed, upper case, an MSI board-code prefix ("7C91V") dropped, only 0-9 and A-Z kept.
std::string normalize_bios_version(std::string_view text);
// "asus", "msi", "gigabyte", "asrock" or nothing.
std::optional<std::string> normalize_board_vendor(const Json& manufacturer, const Json& product);
// "MAG B550 TOMAHAWK (MS-7C91)" → "MAG-B550-TOMAHAWK".
std::string msi_model_slug(std::string_view text);
// Percent-encoding of the UTF-8 bytes; unreserved characters and `kept` stay.
std::string url_encode(std::string_view text, std::optional<char> kept = std::nullopt);
// The "q" value of a web search: spaces as "+".
std::string url_encode_query(std::string_view text);
// The trimmed text of a capture group read as an unsigned decimal number; 0 when the group did not
// take part or is no number.
std::uint64_t named_group_number(const std::smatch& match, std::size_t group);

// A 13th or 14th generation Core i5 (600 and up), i7 or i9.
bool is_intel_13_14_gen(std::string_view cpu);
// {status, value, url, latest, rec, detail} for the board's BIOS.
Json bios_status(const Json& board, const Json& bios, std::string_view cpu, const std::optional<LatestBios>& latest,
                 const CalendarDate& today);
// Today's local date from the clock.
CalendarDate today_local();

// The maker's JSON answer, or nothing on a network error, a status of 400 or more, or a body that
// is not JSON.
std::optional<norvane::JsonTree> fetch_vendor_json(const std::string& url);
// The newest non-beta release the maker lists for the board ("asus", else MSI's interface).
std::optional<LatestBios> fetch_latest_bios(std::string_view maker, std::string_view product);
// The latest BIOS of the board through the daily cache in the data folder: asks the maker at most
// once a day per board, only when `bios_check_online` allows it and only for MSI and ASUS boards.
std::optional<LatestBios> latest_bios_cached(const Json& config, const Json& board, double now_unix);

}  // namespace tervalune
