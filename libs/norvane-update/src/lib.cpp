// Canonical manifest text, display texts of manifest values, and the update package reader.
#include "norvane-update/lib.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "norvane-core/coders/crc32.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/files/installfiles.h"
#include "norvane-core/net/web.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"
#include "norvane-update/ed25519.h"
#include "norvane-update/zip.h"

namespace norvane {

namespace fs = std::filesystem;

// ---- Canonical JSON text ----

namespace {

// Compact text with doubles as Python writes them; `sorted` orders object members by key.
void compact_append(const Json& value, std::string& out, bool sorted) {
  // Recursion passes `sorted` down unchanged, so nested objects follow the same member order rule
  // as the outermost one. Text is appended to the one shared buffer, with no spaces or line breaks
  // between tokens.
  switch (value.type()) {
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += format_int(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += format_uint(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += py_float_text(value.get<double>()); return;
    case Json::value_t::string: json_dump_string(value.get_ref<const std::string&>(), out); return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        compact_append(item, out, sorted);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      // Sorted references to the members; std::string compares bytes as unsigned values, which
      // for UTF-8 is the order of code points.
      using Member = Json::object_t::value_type;
      // Pointers keep the sort cheap, since no member is copied. They stay valid because `value`
      // is const here and nothing changes it before the loop below ends.
      std::vector<const Member*> members;
      const auto& obj = value.get_ref<const Json::object_t&>();
      members.reserve(obj.size());
      for (const Member& m : obj) members.push_back(&m);
      // Without `sorted` the members keep the order in which the object itself hands them out.
      if (sorted)
        std::sort(members.begin(), members.end(),
                  [](const Member* a, const Member* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const Member* m : members) {
        if (!first) out += ',';
        first = false;
        json_dump_string(m->first, out);
        out += ':';
        compact_append(m->second, out, sorted);
      }
      out += '}';
      return;
    }
    // Null lands here, and so would the library's binary and discarded kinds, which have no JSON
    // text of their own.
    default: out += "null"; return;
  }
}

}  // namespace

// Gives the exact bytes that a manifest signature is checked against, so any change to spacing,
// escapes, number format or key order here makes existing signatures fail. For example, {"b": 1,
// "a": [true, null]} becomes {"a":[true,null],"b":1}.
std::string canonical_json_dump(const Json& value) {
  std::string out;
  compact_append(value, out, true);
  return out;
}

// Appends to `out` instead of returning a string, so compact_append can use it for keys and values
// alike. Only quotes, backslashes and control bytes below 0x20 are escaped; UTF-8 bytes, 0x7F and
// the slash pass through as they are.
void json_dump_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte of 0x80 or more would be negative, pass the test for
    // control characters and index kHex below its start. The cast prevents that.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string py_float_text(double value) {
  std::string out;
  append_py_json_float(out, value);
  return out;
}

// Differs from the JSON text for scalars: null, true and false get Python's words, and a string
// comes back without quotes or escapes. Arrays and objects fall back to compact JSON.
// update_evaluate uses it so that a version written as a JSON number still becomes text that
// version_parts can read.
std::string py_str_of_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return format_int(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return format_uint(value.get<std::uint64_t>());
    case Json::value_t::number_float: return py_float_text(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    default: return dump_compact(value);
  }
}

// ---- Manifest fetch and signature check ----

namespace {

// The public half of the project's release key. Its private half never enters this tree.
constexpr std::string_view kBuiltinUpdateKey = "57f636aee73c2c82b3ebc2556c910dc8a3a6964bd9e01ea553574bada66153e4\n";

constexpr std::string_view kProductName = "Tervalune";
// In bytes. A longer reply body is cut at this point, so an oversized document normally fails in
// the UTF-8 check or the JSON parser rather than being read in full.
constexpr std::size_t kManifestReadLimit = 200000;
constexpr std::uint32_t kManifestTimeoutMs = 10000;

// Guards g_key_for_tests, which set_builtin_update_key_for_tests writes and builtin_key_text
// reads, possibly from different threads.
std::mutex g_key_lock;
std::optional<std::string> g_key_for_tests;

// Returns a copy, so the caller can parse the text after the lock is released even if the override
// changes meanwhile.
std::string builtin_key_text() {
  std::lock_guard lock(g_key_lock);
  return g_key_for_tests ? *g_key_for_tests : std::string(kBuiltinUpdateKey);
}

// Takes a whole code point, not a byte, so a character outside ASCII cannot be narrowed into
// something that looks like a hex digit. The result is 0 to 15, or -1 for anything else.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// An unreadable file, invalid UTF-8 and text that is not a 32-byte key all give the same empty
// result, which lets update_public_key move on to its next place. UTF-8 is checked first because
// the parser walks the text by characters.
std::optional<UpdatePublicKey> key_from_file(const fs::path& file) {
  const auto bytes = read_file_bytes(file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return parse_public_key(*bytes);
}

// An `error_len` of zero means the text stopped in the middle of a character, so there is no count
// of bad bytes to report.
std::string utf8_failure_text(const Utf8Error& e) {
  if (e.error_len == 0) return "incomplete utf-8 byte sequence from index " + format_uint(e.valid_up_to);
  return "invalid utf-8 sequence of " + format_uint(e.error_len) + " bytes from index " + format_uint(e.valid_up_to);
}

// Words the failure as Python does when .get is called on something that is not a dict; a JSON
// array gives "'list' object has no attribute 'get'".
std::string no_attribute_get(const Json& value) { return "'" + py_type_name(value) + "' object has no attribute 'get'"; }

}  // namespace

// The first place that yields a well-formed key wins, in the order built-in text, program folder,
// "kq" subfolder. As long as the built-in text parses, the files are not even opened. With no key
// at all update_fetch_manifest leaves the manifest unsigned, and update_evaluate then refuses it.
std::optional<UpdatePublicKey> update_public_key(const fs::path& program_dir) {
  if (auto key = parse_public_key(builtin_key_text())) return key;
  if (auto key = key_from_file(program_dir / kUpdateKeyFileName)) return key;
  return key_from_file(program_dir / "kq" / kUpdateKeyFileName);
}

// Expects 64 hex digits, with whitespace permitted around them and between byte pairs. The size
// test must come before the copy, because `key` has room for exactly the 32 bytes.
std::optional<UpdatePublicKey> parse_public_key(std::string_view text) {
  const auto bytes = bytes_fromhex(uni_trim_space(text));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  UpdatePublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Reads pairs of digits into raw bytes. Whitespace may separate pairs but not split one, and empty
// text gives an empty result, not an error. In "0a 1g" the bad character is reported at position
// 4: two digits, a space and the "1" come before it.
std::expected<std::string, std::string> bytes_fromhex(std::string_view text) {
  // Positions count characters, not bytes.
  const auto fail = [](std::size_t position) {
    return std::unexpected("non-hexadecimal number found in fromhex() arg at position " + format_uint(position));
  };
  std::string out;
  std::size_t i = 0;
  std::size_t position = 0;
  while (i < text.size()) {
    // The call moves `i` past the whole character, while `position` grows by one, so the two drift
    // apart after any multi-byte character.
    const char32_t c = next_utf8_char(text, i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      ++position;
      continue;
    }
    const int high = hex_value(c);
    if (high < 0) return fail(position);
    ++position;
    // An odd number of digits is reported one past the last character: "abc" fails at position 3.
    if (i >= text.size()) return fail(position);
    const int low = hex_value(next_utf8_char(text, i));
    if (low < 0) return fail(position);
    ++position;
    out += static_cast<char>((high << 4) | low);
  }
  return out;
}

// The environment is read on each call, so a changed variable takes effect at the next fetch. A
// variable that is set but empty counts as not set.
std::string update_manifest_url() {
  auto url = env_var("KQ_UPDATE_URL");
  if (url && !url->empty()) return *url;
  return std::string(kUpdateManifestUrl);
}

// A transport failure, an HTTP status of 400 or more, bad UTF-8, bad JSON, a top level that is not
// an object and a signature that is not hex text come back as errors. A missing key, a missing
// signature or one that does not verify is not an error here: the manifest is returned without
// being marked as signed, and update_evaluate turns it down.
ManifestFetch update_fetch_manifest(std::string_view running_version, const std::optional<UpdatePublicKey>& key) {
  const HttpHeaders headers = {
      {"User-Agent", std::string(kProductName) + "/" + std::string(running_version) + " (actualizaciones)"},
      {"Cache-Control", "no-cache"},
  };
  const auto reply = http_request("GET", update_manifest_url(), headers, std::nullopt, kManifestTimeoutMs);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status >= 400) return std::unexpected("HTTP Error " + format_uint(reply->status));
  const std::string_view body = std::string_view(reply->body).substr(0, kManifestReadLimit);
  if (auto bad = find_utf8_error(body))
    return std::unexpected("'utf-8' codec can't decode bytes: " + utf8_failure_text(*bad));
  auto document = read_json_text(body);
  if (!document) return std::unexpected(document.error().text());
  if (!document->is_object()) return std::unexpected(no_attribute_get(*document));

  FetchedManifest out;
  // Treats a member that is missing and one that Python would call false (null, empty, zero)
  // alike, giving null for both, so the code below has one case to test.
  const auto member = [&](std::string_view name) -> Json {
    auto it = document->find(name);
    return it != document->end() && json_truthy(*it) ? *it : Json();
  };
  out.manifest = member("manifest");
  // An empty object lets update_evaluate report a missing version instead of a type error. A
  // non-empty value of another type is kept as it is and refused there.
  if (out.manifest.is_null()) out.manifest = Json::object();
  const Json sig = member("sig");
  if (!key || sig.is_null()) return out;
  if (!sig.is_string()) return std::unexpected("fromhex() argument must be str, not " + py_type_name(sig));
  // The signature covers the manifest written out again in canonical form, not the bytes that
  // arrived. Spacing and key order in the reply therefore do not matter, while a changed value
  // does.
  const std::string message = canonical_json_dump(out.manifest);
  const auto sig_bytes = bytes_fromhex(sig.get_ref<const std::string&>());
  if (!sig_bytes) return std::unexpected(sig_bytes.error());
  // Any other length cannot be an Ed25519 signature. It leaves the manifest unsigned rather than
  // ending the fetch with an error, and the test also keeps the copy within the 64-byte array.
  if (sig_bytes->size() == 64) {
    std::array<std::uint8_t, 64> signature{};
    std::copy(sig_bytes->begin(), sig_bytes->end(), signature.begin());
    out.is_signed = ed25519_verify(*key, message, signature);
  }
  return out;
}

// JSON's signed and unsigned integers are both "int", since Python has a single integer type.
// Objects take the default branch.
std::string py_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    default: return "dict";
  }
}

// Passing nullopt brings the built-in text back. A text that does not parse as a key makes
// update_public_key go on to the key files.
void set_builtin_update_key_for_tests(std::optional<std::string> text) {
  std::lock_guard lock(g_key_lock);
  g_key_for_tests = std::move(text);
}

// ---- Update evaluation and version order ----

namespace {

constexpr std::size_t kMaxChangeEntries = 12;

// `manifest_read` tells a failed fetch (false) from a manifest that arrived but was refused
// (true).
UpdateInfo evaluation_error(std::string text, bool manifest_read) {
  return UpdateInfo{"error", "No se pudo buscar actualizaciones: " + text, std::nullopt, manifest_read};
}

// The reason a truthy "changes" cannot be walked as a list of objects, as Python words it.
std::optional<std::string> changes_problem(const Json& changes) {
  // Walking a Python string gives its characters and walking a dict gives its keys, so in both
  // cases the first item is a str, which has no .get. Empty ones do not reach this point, because
  // the caller only asks about truthy values.
  if (changes.is_string() || changes.is_object()) return "'str' object has no attribute 'get'";
  if (!changes.is_array()) return "'" + py_type_name(changes) + "' object is not iterable";
  // The whole list is checked before any entry is used, so one bad entry beyond the first twelve
  // still refuses the manifest.
  for (const Json& entry : changes)
    if (!entry.is_object()) return no_attribute_get(entry);
  return std::nullopt;
}

// A missing member and an explicit null look the same to the caller.
Json value_or_null(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() ? *it : Json();
}

// Digits of the scripts Python's int() reads besides ASCII: the first code point of each block
// of ten.
constexpr char32_t kDigitBlocks[] = {0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6,
                                     0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0,
                                     0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0xFF10};

int decimal_digit_value(char32_t c) {
  // Digits within a block are consecutive, so the distance from its zero is the value: U+0665 lies
  // 5 after U+0660 and gives 5.
  for (char32_t zero : kDigitBlocks)
    if (c >= zero && c <= zero + 9) return static_cast<int>(c - zero);
  return -1;
}

}  // namespace

// The checks run in a fixed order and the first that fails decides the message: fetch, shape,
// version, signature, app, changes. Nothing from the manifest reaches `latest` before all of them
// have passed. An up-to-date result carries `latest` too, not only an available one.
UpdateInfo update_evaluate(const ManifestFetch& fetched, std::string_view running_version) {
  if (!fetched) return evaluation_error(fetched.error(), false);
  const Json& m = fetched->manifest;
  if (!m.is_object()) return evaluation_error(no_attribute_get(m), true);
  const Json version = value_or_null(m, "version");
  if (!json_truthy(version)) return evaluation_error("respuesta sin versión", true);
  if (!fetched->is_signed)
    return evaluation_error("la firma de la actualización no es válida; no se instalará nada", true);
  // A manifest that names no app is accepted. One that does must hold exactly this string; another
  // type or another letter case is refused.
  const Json app = value_or_null(m, "app");
  if (!app.is_null() && !(app.is_string() && app.get_ref<const std::string&>() == "tervalune"))
    return evaluation_error("el archivo de versión es de otra app (Sonmira); no se instalará nada", true);
  const Json changes = value_or_null(m, "changes");
  const bool has_changes = json_truthy(changes);
  if (has_changes) {
    if (auto problem = changes_problem(changes)) return evaluation_error(*problem, true);
  }

  // A running version that does not parse becomes a single zero, so practically any real version
  // in the manifest then counts as newer.
  const VersionParts current = version_parts(running_version);
  Json chosen = Json::array();
  if (has_changes) {
    for (const Json& entry : changes) {
      // Entries are taken in the manifest's own order, so the cap keeps the first twelve that are
      // newer than the running version; nothing is sorted here.
      if (chosen.size() == kMaxChangeEntries) break;
      // An entry without a version turns into the text "None", which parses to {0} and so is left
      // out for any running version of zero or above.
      if (version_newer(version_parts(py_str_of_value(value_or_null(entry, "version"))), current))
        chosen.push_back(entry);
    }
  }
  Json latest = Json::object();
  // A field the manifest lacks is stored as null, so readers of `latest` find each of these keys
  // present.
  for (const char* key : {"version", "date", "url", "size", "sha256"}) latest[key] = value_or_null(m, key);
  const Json page = value_or_null(m, "page");
  // An absent or empty page falls back to the home address, so there is a page to open either way.
  latest["page"] = json_truthy(page) ? page : Json(std::string(kUpdateHomeUrl));
  latest["changes"] = std::move(chosen);
  latest["signed"] = fetched->is_signed;

  const std::string shown = py_str_of_value(version);
  UpdateInfo info;
  info.manifest_read = true;
  if (version_newer(version_parts(shown), current)) {
    info.status = "available";
    info.msg = "Hay una versión nueva: v" + shown;
  } else {
    info.status = "uptodate";
    info.msg = "Ya tienes la versión más reciente.";
  }
  info.latest = std::move(latest);
  return info;
}

// Turns " v1.10.2" into {1, 10, 2}: outer spaces and leading "v" letters go, then each piece
// between dots is read as a number. One unreadable piece discards the whole version and gives {0},
// as with "1.2-beta" or the empty last piece of "1.".
VersionParts version_parts(std::string_view text) {
  std::string_view rest = uni_trim_space(text);
  while (rest.starts_with('v')) rest.remove_prefix(1);
  VersionParts parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = rest.find('.', start);
    // For the last piece no dot is found, and the count npos takes the rest of the text.
    const auto part = parse_version_component(rest.substr(start, dot == std::string_view::npos ? rest.npos : dot - start));
    if (!part) return {0};
    parts.push_back(*part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Follows the rules of Python's int() for text: surrounding space, one sign, single underscores
// between digits and digits of other scripts. "1_000" gives 1000, while "_1", "1__0" and "1_" give
// nothing.
std::optional<__int128> parse_version_component(std::string_view text) {
  const std::string_view t = uni_trim_space(text);
  std::size_t i = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    i = 1;
  }
  // The largest signed 128-bit value. Collecting the digits unsigned and capping them here means
  // that both the cast and the negation at the end stay in range.
  constexpr unsigned __int128 kMax = (static_cast<unsigned __int128>(1) << 127) - 1;
  unsigned __int128 magnitude = 0;
  // An underscore may only stand between two digits.
  bool after_digit = false;
  while (i < t.size()) {
    const char32_t c = next_utf8_char(t, i);
    if (c == '_') {
      if (!after_digit) return std::nullopt;
      after_digit = false;
      continue;
    }
    const int d = decimal_digit_value(c);
    if (d < 0) return std::nullopt;
    // Tested before multiplying, so the sum cannot pass kMax. With a maximum of 127, a magnitude
    // of 12 and the digit 8 would be refused, as (127 - 8) / 10 is 11, while 12 and the digit 7
    // would pass and give 127.
    if (magnitude > (kMax - static_cast<unsigned>(d)) / 10) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(d);
    after_digit = true;
  }
  // Catches text with no digits at all, such as an empty piece or a lone sign, as well as a
  // trailing underscore.
  if (!after_digit) return std::nullopt;
  const auto value = static_cast<__int128>(magnitude);
  return negative ? -value : value;
}

// Parts are compared as numbers from left to right, so {1, 10} is newer than {1, 9}. When one list
// is the beginning of the other, the longer one is greater: {1, 2, 0} is newer than {1, 2}.
bool version_newer(const VersionParts& candidate, const VersionParts& current) { return candidate > current; }

// ---- Package reader ----

namespace {

// These values are as le32 reads them, low byte first: 0x06054b50 stands in the archive as the
// bytes 50 4b 05 06.
constexpr std::uint32_t kEndRecordSig = 0x06054b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kEndRecordSearch = 22 + 65535;  // the record plus the longest comment
// Length of a directory entry up to its name. The name, extra field and comment follow, with
// lengths given inside this fixed part.
constexpr std::uint64_t kCentralFixed = 46;
constexpr std::uint64_t kLocalFixed = 30;

const std::string kNotZip = "File is not a zip file";
const std::string kZip64 = "zip64 no soportado";

// Does no bounds check, so the caller must know that two bytes exist at `at`, or four for le32.
// The parsing code below calls fits() or tests the size first. The bytes 34 12 give 0x1234.
std::uint16_t le16(std::string_view b, std::uint64_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t le32(std::string_view b, std::uint64_t at) {
  return std::uint32_t{le16(b, at)} | (std::uint32_t{le16(b, at + 2)} << 16);
}

// Whether `len` bytes starting at `at` lie inside the archive (no overflow on large offsets).
bool fits(std::string_view b, std::uint64_t at, std::uint64_t len) {
  // The first test keeps the subtraction from wrapping. In an archive of 100 bytes, 10 bytes at 90
  // fit and 11 do not, and zero bytes at 100 still fit.
  return at <= b.size() && len <= b.size() - at;
}

// Loads the complete archive into memory; the views made by the parsing functions point into this
// string, so it has to outlive them.
std::expected<std::string, std::string> read_package(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  std::string data;
  data.resize(static_cast<std::size_t>(size));
  in.read(data.data(), static_cast<std::streamsize>(size));
  // The file may have become shorter since its size was asked, so only the bytes really read are
  // kept. A short read is not an error in itself; only a stream failure is.
  data.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  return data;
}

// Finds the end record, works out from it where the directory begins, then walks the directory
// entry by entry. Sizes, method and checksum come from here rather than from the local headers,
// and write_entry relies on them.
std::expected<std::vector<ZipEntry>, std::string> read_central_directory(std::string_view zip) {
  if (zip.size() < kEndRecordSize) return std::unexpected(kNotZip);
  // The record can start at most 65557 bytes before the end of the archive. Stopping there bounds
  // the search, and the zero for small archives keeps the subtraction from wrapping.
  const std::uint64_t lowest = zip.size() > kEndRecordSearch ? zip.size() - kEndRecordSearch : 0;
  std::uint64_t end_pos = zip.size() - kEndRecordSize;
  // Searches backwards from the last place the record could start, so an archive without a comment
  // matches at the first step. The stop test comes before the decrement, which keeps `end_pos`
  // from passing below zero.
  for (;; --end_pos) {
    if (le32(zip, end_pos) == kEndRecordSig) break;
    if (end_pos == lowest) return std::unexpected(kNotZip);
  }
  const std::uint16_t count = le16(zip, end_pos + 10);
  const std::uint32_t cd_size = le32(zip, end_pos + 12);
  const std::uint32_t cd_offset = le32(zip, end_pos + 16);
  // A field filled with ones means that the real value is kept in a zip64 record, which this
  // reader does not handle.
  if (count == 0xFFFF || cd_offset == 0xFFFFFFFF) return std::unexpected(kZip64);
  // The directory ends where the record begins; whatever lies in front of the archive (a
  // self-extracting stub) shifts every stored offset by the same amount.
  const std::int64_t cd_start = static_cast<std::int64_t>(end_pos) - cd_size;
  // With the record at 1500, a directory of 300 bytes and a stored offset of 1000, the directory
  // really starts at 1200, so 200 bytes lie in front and each stored offset moves by 200.
  const std::int64_t shift = cd_start - static_cast<std::int64_t>(cd_offset);
  // The stored offset is not negative, so a `cd_start` below zero also makes the shift negative
  // and is refused here. That is what makes the unsigned cast below valid.
  if (shift < 0) return std::unexpected(kNotZip);

  std::vector<ZipEntry> entries;
  entries.reserve(count);
  std::uint64_t p = static_cast<std::uint64_t>(cd_start);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The signature is tested on its own four bytes first, so a directory that runs into other
    // data gives this message rather than the general one.
    if (!fits(zip, p, 4) || le32(zip, p) != kCentralSig)
      return std::unexpected("Bad magic number for central directory");
    if (!fits(zip, p, kCentralFixed)) return std::unexpected(kNotZip);
    ZipEntry e;
    e.flags = le16(zip, p + 8);
    e.method = le16(zip, p + 10);
    e.crc32 = le32(zip, p + 16);
    const std::uint32_t csize = le32(zip, p + 20);
    const std::uint32_t usize = le32(zip, p + 24);
    const std::uint16_t name_len = le16(zip, p + 28);
    const std::uint16_t extra_len = le16(zip, p + 30);
    const std::uint16_t comment_len = le16(zip, p + 32);
    const std::uint32_t local_offset = le32(zip, p + 42);
    if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF || local_offset == 0xFFFFFFFF)
      return std::unexpected(kZip64);
    if (!fits(zip, p + kCentralFixed, name_len)) return std::unexpected(kNotZip);
    std::string_view raw = zip.substr(p + kCentralFixed, name_len);
    // The name ends at its first NUL byte; without one, find() gives npos and the whole name is
    // kept.
    raw = raw.substr(0, raw.find('\0'));
    // Bit 11 of the flags says that the name is UTF-8; otherwise it is in the old DOS code page
    // 437. Backslashes become slashes here, before select_entries splits and judges the path.
    e.name = zip_entry_path((e.flags & 0x800) ? decode_utf8_lossy(raw) : decode_cp437(raw));
    e.compressed_size = csize;
    e.uncompressed_size = usize;
    e.header_offset = local_offset + static_cast<std::uint64_t>(shift);
    entries.push_back(std::move(e));
    // The extra field and comment are skipped without being read. If these lengths lead past the
    // end, the fits() test at the start of the next round stops the walk.
    p += kCentralFixed + name_len + extra_len + comment_len;
  }
  return entries;
}

// Windows opens a device for reserved names, and drops trailing dots and spaces from a name, so
// such parts would not land where the package says.
bool is_unsafe_windows_part(std::string_view part) {
  // Needs a part that is not empty, since back() has no meaning otherwise; select_entries only
  // collects such parts.
  return part.back() == '.' || part.back() == ' ' || is_reserved_file_name(part);
}

struct SelectedEntry {
  // Points into the vector given to select_entries, which must stay alive and unchanged as long as
  // the selection is used. zip_extract holds both.
  const ZipEntry* entry;
  std::vector<std::string> parts;
};

// Keeps the files under the package's top folder and ignores the rest of the archive. One
// forbidden path among them refuses the whole package, even under "tools" or "data", because the
// path is judged before those two are skipped.
std::expected<std::vector<SelectedEntry>, std::string> select_entries(const std::vector<ZipEntry>& entries) {
  const std::string top = std::string(kPackageTopFolder) + "/";
  std::vector<SelectedEntry> selected;
  for (const ZipEntry& e : entries) {
    // Folder entries are not needed: write_entry creates the parent folders of each file.
    if (e.name.ends_with('/')) continue;
    if (!e.name.starts_with(top)) continue;
    const std::string_view rest = std::string_view(e.name).substr(top.size());
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= rest.size();) {
      const std::size_t slash = std::min(rest.find('/', start), rest.size());
      // Empty pieces are dropped, so "ui//a.js" gives the parts "ui" and "a.js".
      if (slash > start) parts.emplace_back(rest.substr(start, slash - start));
      start = slash + 1;
    }
    // A second slash right after the top folder would make the remainder an absolute path. The
    // split above drops that empty piece, so it has to be tested on the text itself.
    bool refused = rest.starts_with('/');
    for (const std::string& part : parts) {
      if (part == "." || part == ".." || part.find(':') != std::string::npos || is_unsafe_windows_part(part))
        refused = true;
    }
    if (refused) return std::unexpected("ruta no permitida en el paquete: " + e.name);
    // front() is valid here because the name does not end in a slash, so its last piece, at least,
    // is not empty. Lower-casing makes "Data" and "DATA" count as the same folder.
    const std::string first = ascii_lower(parts.front());
    if (first == "tools" || first == "data") continue;
    selected.push_back({&e, std::move(parts)});
  }
  if (selected.empty()) return std::unexpected("el paquete no trae la carpeta " + std::string(kPackageTopFolder));
  return selected;
}

std::expected<void, std::string> write_entry(std::string_view zip, const SelectedEntry& sel,
                                             const fs::path& destination) {
  const ZipEntry& e = *sel.entry;
  fs::path target = destination;
  // The path is built only from the judged parts, not from the entry's full name, so the package's
  // top folder does not appear below the destination.
  for (const std::string& part : sel.parts) target /= path_from_utf8(part);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec));

  const std::uint64_t off = e.header_offset;
  // The directory only says where this header should be, so its signature is checked before
  // anything else in it is used.
  if (!fits(zip, off, 4) || le32(zip, off) != kLocalSig) return std::unexpected("Bad magic number for file header");
  if (e.flags & 0x1) return std::unexpected("File '" + e.name + "' is encrypted, password required for extraction");
  if (!fits(zip, off, kLocalFixed)) return std::unexpected(kNotZip);
  // The local header has its own name and extra lengths, which may differ from those in the
  // directory, so the data is located with these. A 10-byte name and 28 extra bytes put it 68
  // bytes after the header's start.
  const std::uint64_t data_start = off + kLocalFixed + le16(zip, off + 26) + le16(zip, off + 28);
  if (!fits(zip, data_start, e.compressed_size)) return std::unexpected(kNotZip);
  const std::string_view data = zip.substr(data_start, e.compressed_size);

  // Owns the unpacked bytes that `content` points to, so it has to live until the file is written.
  std::string inflated;
  std::string_view content;
  if (e.method == 0) {
    // A stored entry gives the bytes it declares, no more; fewer is an error.
    if (data.size() < e.uncompressed_size)
      return std::unexpected("Compressed file ended before the end-of-stream marker was reached");
    content = data.substr(0, static_cast<std::size_t>(e.uncompressed_size));
  } else if (e.method == 8) {
    auto out = zip_inflate(data, e.uncompressed_size);
    if (!out) return std::unexpected(out.error());
    inflated = std::move(*out);
    content = inflated;
  } else {
    return std::unexpected("compression type " + format_uint(e.method));
  }
  // Checked before the target is opened, so an entry with damaged content leaves no file of its
  // own behind and does not overwrite one.
  if (crc32(content) != e.crc32) return std::unexpected("Bad CRC-32 for file '" + e.name + "'");

  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, and an error such as a full disk may only show then, so the stream
  // is tested after it.
  out.close();
  if (!out) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace

// Replaces the destination with the package's files and gives their number. A damaged directory or
// a refused path leaves the old destination alone, but an entry that fails later leaves it partly
// filled; apply_update removes it in either case.
std::expected<std::size_t, std::string> zip_extract(const fs::path& package, const fs::path& destination) {
  const auto zip = read_package(package);
  if (!zip) return std::unexpected(zip.error());
  const auto entries = read_central_directory(*zip);
  if (!entries) return std::unexpected(entries.error());
  // Every path is judged before the destination is touched.
  const auto selected = select_entries(*entries);
  if (!selected) return std::unexpected(selected.error());

  std::error_code ignored;
  fs::remove_all(destination, ignored);
  for (const SelectedEntry& sel : *selected) {
    if (auto r = write_entry(*zip, sel, destination); !r) return std::unexpected(r.error());
  }
  return selected->size();
}

// Names written with backslashes then split into parts like any other, so "ui\..\x" is seen as
// three parts and refused for its "..".
std::string zip_entry_path(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// ---- Apply-update run ----

namespace {

constexpr std::string_view kProgramStem = "tervalune";
// An upper limit only: when it runs out the run carries on, and move_with_retry deals with files
// that are still held.
constexpr std::uint32_t kOldProcessWaitMs = 60000;
constexpr double kAfterOldProcessSecs = 1.5;
// With one second between attempts, an entry that stays held delays the run by about nine seconds
// before the move is given up.
constexpr int kMoveAttempts = 10;

// Where the run works, all derived from the program folder.
struct UpdatePlaces {
  // Members are initialised in the order declared here, and the later ones are built from
  // `update`, so it must stay ahead of them.
  fs::path program, update, installer, log, result, backup, extraction, executable;
  explicit UpdatePlaces(const fs::path& program_dir)
      : program(program_dir),
        update(program_dir / "data" / "actualizacion"),
        installer(update / executable_file_name(kProgramStem)),
        log(update / "actualizacion.log"),
        result(update / "resultado.json"),
        backup(update / "respaldo"),
        extraction(update / "nuevo"),
        executable(program_dir / executable_file_name(kProgramStem)) {}
};

// Names (lower-cased) an install never moves out of the program folder, nor in from the new
// version: the user's data, the tools the user put there, and the developer notes. A new
// version's own notes file would replace the one kept, and a failed install would delete it.
bool is_kept_name(const std::string& lower) {
  // The argument must already be lower-cased; both loops in install_new_version do that.
  return lower == "tools" || lower == "data" || lower == kDeveloperNotesName;
}

// What a failed install has to walk back: top-level names in the order they were moved.
struct InstallMoves {
  std::vector<std::string> moved;      // from the program folder into the backup folder
  std::vector<std::string> installed;  // from the new version into the program folder
};

// The installation's own entries of the program folder (lower-cased): the names the new version
// brings and the ones every version has. Anything else in that folder (the folder may be a
// shared one, such as Downloads) is the user's and stays where it is.
std::set<std::string> installation_names(const std::vector<std::string>& incoming) {
  // Names are lower-cased on both sides of the comparison, so "UI" in the program folder matches
  // "ui" from the new version.
  std::set<std::string> names = {uni_lower_text(executable_file_name(kProgramStem)), "config.json", "ui", "scripts",
                                 std::string(kUpdateKeyFileName)};
  for (const std::string& name : incoming) names.insert(uni_lower_text(name));
  return names;
}

// Steps 8 to 10 of the run: the files of the new version counted (or extracted), the old
// installation moved aside, the new one moved in. Gives the number of files.
std::expected<std::size_t, std::string> install_new_version(const UpdatePlaces& at, const fs::path& new_dir,
                                                            bool package, const fs::path& source,
                                                            InstallMoves& moves) {
  std::size_t files = 0;
  if (package) {
    auto extracted = zip_extract(new_dir, source);
    if (!extracted) return std::unexpected(extracted.error());
    files = *extracted;
  } else {
    std::error_code ec;
    if (!fs::is_directory(source, ec))
      return std::unexpected("no existe la carpeta de la versión nueva: " + path_to_utf8(source));
    // Counted now because the moves further down empty this folder.
    files = count_files_recursive(source);
  }
  // Both folders are listed before anything moves, so a folder that cannot be read ends the run
  // with the old installation untouched.
  auto incoming = sorted_entry_names(source);
  if (!incoming) return std::unexpected(incoming.error());
  auto present = sorted_entry_names(at.program);
  if (!present) return std::unexpected(present.error());

  const std::set<std::string> own = installation_names(*incoming);
  for (const std::string& name : *present) {
    const std::string lower = uni_lower_text(name);
    // Besides protecting the user's files, this keeps "data" in place, which holds the backup, the
    // extraction folder and the log of this very run.
    if (is_kept_name(lower)) continue;
    if (!own.contains(lower)) {
      update_log_timestamp(at.log, "  se conserva " + name + ": no es parte de Tervalune");
      continue;
    }
    auto moved = move_with_retry(at.program / path_from_utf8(name), at.backup / path_from_utf8(name));
    if (!moved) return std::unexpected(moved.error());
    // Recorded only after the move has succeeded, so on an early return `moves` lists exactly what
    // restore_old_version has to undo. The same holds for `installed` below.
    moves.moved.push_back(name);
  }
  // Starts only once the old entries are out of the way, so the new ones find their names free.
  for (const std::string& name : *incoming) {
    if (is_kept_name(uni_lower_text(name))) continue;
    auto moved = move_with_retry(source / path_from_utf8(name), at.program / path_from_utf8(name));
    if (!moved) return std::unexpected(moved.error());
    moves.installed.push_back(name);
  }
  return files;
}

// Step 12: what was installed goes, what was moved aside comes back.
void restore_old_version(const UpdatePlaces& at, const InstallMoves& moves) {
  // The new entries have to go first, since they occupy the names that the old ones return to. A
  // failure is logged and the loop goes on, so one stuck entry does not keep the others from
  // coming back.
  for (const std::string& name : moves.installed) {
    if (auto ec = file_mover().remove(at.program / path_from_utf8(name)))
      update_log_timestamp(at.log, "  no se pudo quitar " + name + ": " + os_error_text(ec));
  }
  for (const std::string& name : moves.moved) {
    auto back = move_with_retry(at.backup / path_from_utf8(name), at.program / path_from_utf8(name));
    if (!back) update_log_timestamp(at.log, "  no se pudo restaurar " + name + ": " + back.error());
  }
}

void write_update_result(const fs::path& file, const Json& result) {
  std::string text;
  // Nothing is signed here, so the members are written without sorting. A failure to save is
  // ignored, and the relaunch still follows.
  compact_append(result, text, false);
  (void)save_text_atomic(file, text, temp_path_for(file));
}

void relaunch_program(const UpdatePlaces& at, bool quiet) {
  std::string error;
  std::error_code ec;
  // Tested apart from the start so that the log can name the missing executable. Either failure is
  // only logged, since the result file has already been written.
  if (!fs::exists(at.executable, ec)) {
    error = "no se encontró " + executable_file_name(kProgramStem);
  } else {
    std::vector<std::string> args = {"--no-elevate"};
    if (quiet) args.push_back("--no-window");
    (void)make_executable(at.executable);  // a failure shows as the start's own error
    if (auto started = start_detached(at.executable, args, at.program)) error = os_error_text(started);
  }
  if (!error.empty())
    update_log_timestamp(at.log, "No se pudo volver a abrir " + std::string(kProductName) + ": " + error);
}

}  // namespace

// Runs the installation from start to end: wait for the old process, install or walk back, record
// the outcome, open the program again. It returns nothing; success or failure is found in the
// result file and the log.
void apply_update(const ApplyUpdateArgs& args) {
  const double started = now_unix_secs();
  const fs::path given = path_from_utf8(args.program_dir);
  const UpdatePlaces at(full_path_name(given).value_or(given));
  std::error_code ignored;
  // Must come before the first log line, because the log lives in this folder.
  fs::create_directories(at.update, ignored);

  Json result = Json::object();
  // Stays false until the install has fully succeeded, so each earlier way out is recorded as a
  // failure.
  result["ok"] = false;
  result["version"] = args.version;
  result["from"] = args.from_version;
  result["time"] = started;
  update_log_timestamp(at.log, "Instalando v" + args.version + " sobre v" + args.from_version + " en " +
                                   path_to_utf8(at.program));

  // A process id of 0 means there is nothing to wait for. The extra pause gives the system time to
  // let go of the files after the process has ended.
  if (args.wait_pid != 0) {
    wait_for_process_end(args.wait_pid, kOldProcessWaitMs);
    clock().sleep_secs(kAfterOldProcessSecs);
  }

  const fs::path new_dir = path_from_utf8(args.new_dir);
  // Anything that exists and is not a folder is taken for a package. A path that does not exist
  // counts as a folder, and install_new_version then reports it as missing.
  const bool package = fs::exists(new_dir, ignored) && !fs::is_directory(new_dir, ignored);
  const fs::path source = package ? at.extraction : new_dir;
  // Leftovers of an earlier run would occupy the names that the old installation is about to be
  // moved to.
  file_mover().remove(at.backup);

  InstallMoves moves;
  const auto files = install_new_version(at, new_dir, package, source, moves);
  if (files) {
    result["ok"] = true;
    result["files"] = *files;
    result["clean"] = true;
    update_log_timestamp(at.log, "Listo: instalación limpia, " + format_uint(*files) + " archivo(s); se quitaron " +
                                     format_uint(moves.moved.size()) + " elemento(s) de la versión anterior.");
    // The backup goes only after a complete install. After a failure it stays, with whatever could
    // not be put back, until the next run clears it.
    file_mover().remove(at.backup);
  } else {
    result["error"] = files.error();
    update_log_timestamp(at.log, "ERROR: " + files.error() + ". Restaurando la versión anterior…");
    restore_old_version(at, moves);
  }

  // Removes the extraction folder, or the new version's folder when one was given, whether the
  // install succeeded or not. A package file itself is left in place.
  file_mover().remove(source);
  // Written before the relaunch, so the outcome is on disk by the time the program starts again.
  write_update_result(at.result, result);
  if (!args.no_relaunch) relaunch_program(at, args.quiet);
}

namespace {

// The installer copy of `bytes` written into the update folder and started there. Elevated it
// starts only from a folder that no other account could change (the update folder and every folder
// above it, judged now) and only as a file of its own that none could change either, written new
// with its mode: nothing put at its name before, nor a copy's list, is ever started.
std::expected<void, std::string> start_installer_copy(std::string_view bytes, const fs::path& program_dir,
                                                      const fs::path& new_dir, std::string_view version,
                                                      std::string_view from_version, bool quiet,
                                                      std::optional<std::uint32_t> wait_pid) {
  const UpdatePlaces at(program_dir);
  std::error_code ec;
  fs::create_directories(at.update, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  // The strict folder checks matter only when this process has more rights than other accounts
  // that could have written there; otherwise judge_folder is not called.
  const bool elevated = process_is_elevated() && system_separates_accounts();
  const auto refused = [&](const fs::path& where) {
    return std::unexpected(fill_placeholders(
        "no se inicia el instalador: {} no está en una carpeta que solo los administradores pueden cambiar",
        {path_to_utf8(where)}));
  };
  if (!may_run_from_program_folder() || (elevated && !judge_folder(at.update).ok())) return refused(at.update);
  // The name itself goes (a link there is removed, never followed); the copy is then made new.
  if (auto removed = remove_file(at.installer); removed && removed != file_not_found_error())
    return std::unexpected(os_error_text(removed));
  if (auto written = write_install_file(at.installer, bytes, true); !written) return std::unexpected(written.error());
  // Judged after writing, because only then does the file exist with its final mode. A copy that
  // fails the test is deleted, so it does not stay behind under the installer's name.
  if (elevated && !judge_entries_below(at.update, at.installer).ok()) {
    (void)remove_file(at.installer);
    return refused(at.installer);
  }
  // Without a given process id the caller's own is passed, so that the copy can wait for this
  // process to end before it moves the program's files.
  std::vector<std::string> args = {"--apply-update",         path_to_utf8(new_dir), path_to_utf8(program_dir),
                                   format_uint(wait_pid.value_or(current_process_id())), "--version", std::string(version),
                                   "--from-version",         std::string(from_version)};
  if (quiet) args.push_back("--quiet");
  if (auto failed = start_detached(at.installer, args, at.update)) return std::unexpected(os_error_text(failed));
  return {};
}

}  // namespace

std::expected<void, std::string> start_update_helper(const fs::path& program_dir, const fs::path& new_dir,
                                                     std::string_view version, std::string_view from_version,
                                                     bool quiet) {
  // The running image itself, never the file at its name, which may have changed since it started.
  const auto own = read_own_executable();
  if (!own) return std::unexpected(own.error());
  // Passing no process id makes the copy wait for the running program itself.
  return start_installer_copy(*own, program_dir, new_dir, version, from_version, quiet, std::nullopt);
}

std::expected<void, std::string> start_update_helper_from(const fs::path& executable, const fs::path& program_dir,
                                                          const fs::path& new_dir, std::string_view version,
                                                          std::string_view from_version, bool quiet,
                                                          std::optional<std::uint32_t> wait_pid) {
  // The given executable is only read: what gets started is a copy of its bytes in the update
  // folder, under the same checks as in start_update_helper.
  const auto bytes = read_file_bytes(executable);
  if (!bytes) return std::unexpected(fill_placeholders("no se pudo leer {}", {path_to_utf8(executable)}));
  return start_installer_copy(*bytes, program_dir, new_dir, version, from_version, quiet, wait_pid);
}

void update_log_timestamp(const fs::path& log, std::string_view message) {
  const std::string line =
      format_local_time(now_unix_secs(), "%Y-%m-%d %H:%M:%S") + " " + log_escape(message) + "\n";
  append_to_file(log, line);
}

// Goes down through subfolders and counts what is not a folder. A folder that cannot be opened
// adds nothing, while an entry whose status cannot be read counts as a file.
std::size_t count_files_recursive(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_status st = it->status(status_ec);  // follows links
    if (!status_ec && fs::is_directory(st)) {
      count += count_files_recursive(it->path());
    } else {
      ++count;
    }
  }
  return count;
}

std::expected<std::vector<std::string>, std::string> sorted_entry_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A name the system cannot hand over as text is left out, as an unreadable entry.
    try {
      names.push_back(path_to_utf8(it->path().filename()));
    } catch (const std::exception&) {
    }
  }
  // The system lists entries in no promised order; sorting makes the moves and their log lines
  // come in the same order on each run.
  std::sort(names.begin(), names.end());
  return names;
}

// Tries up to kMoveAttempts times, but only for errors that may pass by themselves. A missing
// source or a full disk, for example, is reported at once.
std::expected<void, std::string> move_with_retry(const fs::path& from, const fs::path& to) {
  for (int attempt = 1;; ++attempt) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec));
    ec = file_mover().rename(from, to);
    if (!ec) return {};
    // The last attempt returns its error here, so there is no pause after it: ten attempts make
    // nine pauses.
    if ((!is_access_denied(ec) && !is_file_in_use(ec)) || attempt == kMoveAttempts)
      return std::unexpected(os_error_text(ec));
    // Another program (the old process on its way out, an antivirus) still holds the entry: a
    // denied move and a shared one are both such a hold.
    clock().sleep_secs(1.0);
  }
}

std::string os_error_text(const std::error_code& ec) {
  // System-category codes are the platform's own (Windows error numbers there); others are errno.
  std::string text = ec.category() == std::system_category() ? system_error_text(ec.value()) : ec.message();
  // System messages may end in a line break or spaces, which would separate the text from the code
  // added below. The result reads like "No such file or directory (os error 2)".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text + " (os error " + format_int(ec.value()) + ")";
}

}  // namespace norvane
