// LibreHardwareMonitor's sensor tree: walk, card pick, answer checks and the loopback fetch.
#include "norvane-sys/lhm.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "norvane-core/process/childsafe.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace norvane {

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The view points into the node's own string, so the node must outlive it. A missing or non-string
// member reads as empty.
std::string_view string_member(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

// Text such as "45,3 °C" goes through lhm_parse_number and numbers are taken as they are; other
// types give no reading.
std::optional<double> reading_of(const Json& value) {
  if (value.is_string()) return lhm_parse_number(value.get_ref<const std::string&>());
  if (value.is_number()) return value.get<double>();
  return std::nullopt;
}

// Says what happens when a second sensor supplies a key that the card already has.
enum class Keep { Larger, Replace, First };

// The first value for a key is stored whatever the mode; the mode matters only from the second one
// on.
void write_reading(Json& readings, const char* key, double value, Keep keep) {
  auto it = readings.find(key);
  if (it == readings.end()) {
    readings[key] = finite_or_null(value);
    return;
  }
  switch (keep) {
    // A stored null also counts as present, so a later finite value does not replace it.
    case Keep::First:
      return;
    case Keep::Replace:
      *it = finite_or_null(value);
      return;
    case Keep::Larger: {
      // A stored null counts as 0 here, so any value above 0 takes its place.
      const double stored = it->is_number() ? it->get<double>() : 0.0;
      if (value > stored) *it = finite_or_null(value);
      return;
    }
  }
}

bool label_is(std::string_view label, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), label) != names.end();
}

// Splits the id at its slashes: "/gpu-nvidia/0/load/0" gives an empty piece, "gpu-nvidia", "0",
// "load" and "0". The first three form the card's key "/gpu-nvidia/0" and the fourth selects the
// kind of sensor.
void gpu_sensor(std::string_view id, std::string_view label, double value, std::uint32_t rank, LhmWalk& walk) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = id.find('/', start);
    pieces.push_back(id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() < 4) return;
  const std::string key = std::string(pieces[0]) + "/" + std::string(pieces[1]) + "/" + std::string(pieces[2]);
  const std::string_view type = pieces[3];
  auto gpu = std::find_if(walk.gpus.begin(), walk.gpus.end(), [&](const LhmGpu& g) { return g.key == key; });
  if (gpu == walk.gpus.end()) {
    LhmGpu fresh;
    fresh.key = key;
    fresh.vendor_rank = rank;
    // The name comes from the hardware node that lhm_parse_tree passed last, and is taken only at
    // the card's first sensor.
    fresh.readings["name"] = walk.hardware;
    walk.gpus.push_back(std::move(fresh));
    // Adding to the vector may move its elements, so the iterator has to be taken again.
    gpu = walk.gpus.end() - 1;
  }
  Json& r = gpu->readings;
  // Used only for the partial matches on fan, hot spot and core. The exact label tests use the
  // original spelling and are case-sensitive.
  const std::string lower = uni_lower_text(label);
  if (type == "load") {
    // Several labels can describe the same card's load, and the highest is kept: 12 for "GPU Core"
    // and 30 for "D3D 3D" give 30.
    if (label_is(label, {"GPU Core", "D3D 3D", "GPU"})) write_reading(r, "util", value, Keep::Larger);
  } else if (type == "clock") {
    if (label == "GPU Core")
      write_reading(r, "clock", value, Keep::Replace);
    else if (label == "GPU Memory")
      write_reading(r, "mem_clock", value, Keep::Replace);
  } else if (type == "power") {
    // The first matching label in tree order wins; later ones neither replace it nor add to it.
    if (label_is(label, {"GPU Core", "GPU PPT", "GPU SoC", "GPU Power", "GPU Package"}))
      write_reading(r, "power", value, Keep::First);
  } else if (type == "control") {
    if (has(lower, "fan")) write_reading(r, "fan", value, Keep::Replace);
  } else if (type == "data" || type == "smalldata") {
    if (label_is(label, {"GPU Memory Used", "D3D Dedicated Memory Used"}))
      write_reading(r, "vram_used_mb", value, Keep::First);
    else if (label_is(label, {"GPU Memory Total", "D3D Dedicated Memory Total"}))
      write_reading(r, "vram_total_mb", value, Keep::First);
  } else if (type == "temperature") {
    // Tested before "core", so a label containing both words counts as the hot spot.
    if (has(lower, "hot spot"))
      write_reading(r, "hotspot", value, Keep::Replace);
    else if (has(lower, "core") || label == "GPU")
      write_reading(r, "temp", value, Keep::First);
  }
}

// Sorts one sensor by the hardware part of its id. CPU temperatures and clocks are collected in
// lists, while a later package power replaces an earlier one.
void classify(std::string_view id, std::string_view label, double value, LhmWalk& walk) {
  if (has(id, "/amdcpu/") || has(id, "/intelcpu/")) {
    if (has(id, "/temperature/"))
      walk.cpu_temps.emplace_back(std::string(label), value);
    else if (has(id, "/power/") && (label == "Package" || label == "CPU Package"))
      walk.cpu_power = value;
    else if (has(id, "/clock/") && label.starts_with("Core #"))
      walk.core_clocks.push_back(value);
    // Ends here for every CPU sensor, including the kinds that are not used.
    return;
  }
  // The numbers 3, 2 and 1 become the vendor rank, the first thing lhm_pick_gpu compares.
  if (has(id, "/gpu-nvidia/"))
    gpu_sensor(id, label, value, 3, walk);
  else if (has(id, "/gpu-amd/"))
    gpu_sensor(id, label, value, 2, walk);
  else if (has(id, "/gpu-intel/"))
    gpu_sensor(id, label, value, 1, walk);
}

// A missing or null reading counts as 0. Whole numbers keep the comparison in lhm_pick_gpu free of
// NaN, and tenths keep one decimal place significant.
std::int64_t saturating_tenths(const Json& readings, const char* key) {
  auto it = readings.find(key);
  return it != readings.end() && it->is_number() ? saturate_i64(it->get<double>() * 10.0) : 0;
}

// Both Vega parts are needed: "AMD Radeon Vega 8 Graphics" counts as integrated, "Radeon RX Vega
// 64" does not.
bool is_integrated(const Json& readings) {
  auto it = readings.find("name");
  const std::string name = it != readings.end() && it->is_string() ? uni_lower_text(it->get_ref<const std::string&>()) : "";
  return has(name, "radeon(tm) graphics") || has(name, "radeon graphics") || has(name, "uhd") || has(name, "iris") ||
         (has(name, "vega ") && has(name, " graphics"));
}

// Parses an unsigned number in the given base: optional "+", at least one digit, nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The conversion stops at the first foreign character without an error, so the end must be
  // checked to refuse "80a". A number too large for the type, such as 65536 in 16 bits, is
  // reported through the error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Joins the chunks of an HTTP body. In "5\r\nhello\r\n0\r\n\r\n" the size is 5, the data starts at
// offset 3 and the next size line at 3 + 5 + 2 = 10, where the 0 ends the loop with "hello".
std::optional<std::string> dechunk(std::string_view body) {
  std::string out;
  std::size_t p = 0;
  for (;;) {
    const std::size_t crlf = body.find("\r\n", p);
    if (crlf == std::string_view::npos) return std::nullopt;
    std::string line = decode_utf8_lossy(body.substr(p, crlf - p));
    // A chunk size may be followed by extensions after a semicolon; they are dropped.
    if (const auto semi = line.find(';'); semi != std::string::npos) line.resize(semi);
    const auto size = parse_unsigned<std::uint64_t>(uni_trim_space(line), 16);
    if (!size) return std::nullopt;
    if (*size == 0) return out;
    const std::size_t data = crlf + 2;
    // Compares with what is left instead of adding to the offset, because a huge size could wrap
    // around in the addition.
    if (data > body.size() || *size > body.size() - data) return std::nullopt;
    out.append(body.substr(data, static_cast<std::size_t>(*size)));
    p = data + static_cast<std::size_t>(*size) + 2;
    // A body that ends after a chunk, with no closing zero-size chunk, still returns what was
    // gathered.
    if (p >= body.size()) return out;
  }
}

// True when arrays and objects nest at most `limit` levels (brackets inside strings do not count).
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" inside a string does not end it.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // Pairing of brackets is not checked here; the JSON parser does that afterwards.
      --depth;
    }
  }
  return true;
}

}  // namespace

// Finds the first number in a text and accepts either decimal mark: "1.234,5 MB" and "1,234.5 MB"
// both give 1234.5.
std::optional<double> lhm_parse_number(std::string_view text) {
  const std::size_t start = text.find_first_of("-0123456789");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start + 1;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' || text[end] == ','))
    ++end;
  std::string token(text.substr(start, end - start));
  const std::size_t last_comma = token.rfind(',');
  const std::size_t last_dot = token.rfind('.');
  // With both marks present, the one further right is the decimal mark and the other is removed as
  // grouping. A comma alone is read as a decimal mark, so "1,234" gives 1.234.
  if (last_comma != std::string::npos) {
    if (last_dot == std::string::npos) {
      std::replace(token.begin(), token.end(), ',', '.');
    } else if (last_dot > last_comma) {
      std::erase(token, ',');
    } else {
      std::erase(token, '.');
      std::replace(token.begin(), token.end(), ',', '.');
    }
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The whole token must be used up, which refuses leftovers such as "1.2.3" as well as a lone
  // minus sign.
  if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
  return value;
}

// Visits a node before its children, carrying the current hardware name in the walk so that
// sensors further down can use it.
void lhm_parse_tree(const Json& node, LhmWalk& walk) {
  if (!node.is_object()) return;
  const std::string_view id = string_member(node, "SensorId");
  const std::string_view label = string_member(node, "Text");
  const auto children = node.find("Children");
  const bool has_children = children != node.end() && children->is_array();
  // A node without an id is taken as hardware if at least one child lacks an id too. A group that
  // holds nothing but sensors therefore leaves the name unchanged, and so does an empty one.
  if (id.empty() && has_children) {
    const bool hardware = std::any_of(children->begin(), children->end(), [](const Json& c) {
      if (!c.is_object()) return true;
      auto s = c.find("SensorId");
      return s == c.end() || s->is_null();
    });
    if (hardware) walk.hardware = std::string(label);
  }
  if (!id.empty()) {
    if (auto value = node.find("Value"); value != node.end())
      if (auto reading = reading_of(*value)) classify(id, label, *reading, walk);
  }
  if (has_children)
    for (const Json& child : *children) lhm_parse_tree(child, walk);
}

// Compares vendor rank, then discrete over integrated, then total memory, then load. A rank 3 card
// with 4096 MB thus beats a rank 2 card with 16384 MB. The result points into the vector, and is
// null if that is empty.
const LhmGpu* lhm_pick_gpu(const std::vector<LhmGpu>& gpus) {
  const LhmGpu* best = nullptr;
  std::tuple<std::uint32_t, int, std::int64_t, std::int64_t> best_key{};
  for (const LhmGpu& g : gpus) {
    const auto key = std::tuple{g.vendor_rank, is_integrated(g.readings) ? 0 : 1, saturating_tenths(g.readings, "vram_total_mb"),
                                saturating_tenths(g.readings, "util")};
    // Greater or equal, so the last of several fully equal cards is chosen.
    if (!best || key >= best_key) {
      best = &g;
      best_key = key;
    }
  }
  return best;
}

// The order of the wanted labels decides, not the order of the sensors. If none is present, the
// highest temperature that is not NaN is used.
std::optional<double> lhm_pick_cpu_temp(const std::vector<std::pair<std::string, double>>& temps) {
  if (temps.empty()) return std::nullopt;
  std::optional<double> picked;
  for (const char* want : {"CPU Package", "Core (Tctl/Tdie)", "Tctl/Tdie", "Core Max", "Package"}) {
    auto it = std::find_if(temps.begin(), temps.end(), [&](const auto& t) { return t.first == want; });
    if (it != temps.end()) {
      picked = it->second;
      break;
    }
  }
  if (!picked) {
    for (const auto& [label, v] : temps)
      if (!std::isnan(v) && (!picked || v > *picked)) picked = v;
    if (!picked) picked = temps.front().second;  // all NaN
  }
  // Applies to a preferred label too: if its value is not finite there is no result, and the other
  // sensors are not tried.
  if (!std::isfinite(*picked)) return std::nullopt;
  return picked;
}

// Builds the reading with the same keys whatever the tree holds: without sensors the lists are
// empty, the single values null and "gpu" an empty object.
Json lhm_reading_of(const Json& root) {
  LhmWalk walk;
  lhm_parse_tree(root, walk);
  Json reading = Json::object();
  Json temps = Json::object();
  // A label that occurs twice keeps its last value here, while lhm_pick_cpu_temp works on the full
  // list and takes the first match.
  for (const auto& [label, v] : walk.cpu_temps) temps[label] = finite_or_null(v);
  reading["cpu_temps"] = std::move(temps);
  Json clocks = Json::array();
  for (double c : walk.core_clocks) clocks.push_back(finite_or_null(c));
  reading["core_clocks"] = std::move(clocks);
  reading["cpu_power"] = walk.cpu_power ? finite_or_null(*walk.cpu_power) : Json(nullptr);
  reading["gpu_hotspot"] = nullptr;
  reading["gpu"] = Json::object();
  if (const LhmGpu* card = lhm_pick_gpu(walk.gpus)) {
    auto hot = card->readings.find("hotspot");
    reading["gpu_hotspot"] = hot != card->readings.end() ? *hot : Json(nullptr);
    reading["gpu"] = card->readings;
  }
  const auto cpu_temp = lhm_pick_cpu_temp(walk.cpu_temps);
  reading["cpu_temp"] = cpu_temp ? Json(*cpu_temp) : Json(nullptr);
  return reading;
}

// Takes nothing but the port from the setting, since lhm_fetch_bytes connects to the loopback
// address regardless of the host. An authority of "localhost:8090" gives 8090.
std::uint16_t lhm_port(const Json& lhm_url) {
  const std::string_view url = lhm_url.is_string() ? std::string_view(lhm_url.get_ref<const std::string&>()) : kLhmDefaultUrl;
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return kLhmDefaultPort;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find("://"));
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::size_t colon = authority.rfind(':');
  // Without a colon the whole authority is tried as a port; a host name fails that and leads to
  // the default.
  const std::string_view port = colon == std::string_view::npos ? authority : authority.substr(colon + 1);
  return parse_unsigned<std::uint16_t>(port, 10).value_or(kLhmDefaultPort);
}

std::optional<Json> lhm_parse_response(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // Lower case makes the header checks independent of spelling; the body is taken from the
  // original bytes.
  const std::string header = ascii_lower(decode_utf8_lossy(bytes.substr(0, end)));
  if (!header.starts_with("http/1.")) return std::nullopt;
  // The second whitespace-separated word is the status code.
  std::size_t p = header.find_first_of(" \t\r\n");
  if (p == std::string::npos) return std::nullopt;
  p = header.find_first_not_of(" \t\r\n", p);
  if (p == std::string::npos) return std::nullopt;
  const std::size_t q = header.find_first_of(" \t\r\n", p);
  if (header.substr(p, q == std::string::npos ? std::string::npos : q - p) != "200") return std::nullopt;
  std::string_view body = bytes.substr(end + 4);
  // Declared outside the branch because the body view may point into it until parsing is done.
  std::string dechunked;
  if (has(header, "transfer-encoding: chunked")) {
    auto d = dechunk(body);
    if (!d) return std::nullopt;
    dechunked = std::move(*d);
    body = dechunked;
  }
  // The tree may nest 128 levels; white space may surround it. A key given twice keeps its first
  // position and its last value.
  if (!nesting_within(body, 128)) return std::nullopt;
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Sends one request and collects the raw answer, headers included. A failed connection or write
// gives no result; a read that stops early returns the bytes received so far, and
// lhm_parse_response judges them.
std::optional<std::string> lhm_fetch_bytes(std::uint16_t port, std::chrono::milliseconds whole) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  using std::chrono::milliseconds;
  try {
    net::io_context io;
    tcp::socket socket(io);
    if (!open_private(socket, tcp::v4())) return std::nullopt;
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + whole;
    // Serves as the "not finished" mark: the handler overwrites it, so finding it after the wait
    // means that the connect timed out.
    boost::system::error_code ec = net::error::would_block;
    socket.async_connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port),
                         [&](boost::system::error_code e) { ec = e; });
    io.run_for(milliseconds(500));
    if (ec == net::error::would_block) {
      boost::system::error_code ignored;
      // Closing aborts the connect, but its handler still has to run. The second run lets it
      // finish while the error code it refers to exists.
      socket.close(ignored);
      io.restart();
      io.run();
      return std::nullopt;
    }
    if (ec) return std::nullopt;
    // Asking the server to close the connection lets the end of the stream mark the end of the
    // answer, so no length has to be read.
    const std::string request = "GET /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    net::write(socket, net::buffer(request), ec);
    if (ec) return std::nullopt;

    std::string out;
    std::vector<char> buf(64 * 1024);
    while (out.size() < kLhmMaxBody) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Each read waits at most 500 ms, or less near the deadline: with 120 ms left it waits 120.
      const auto wait = std::min(milliseconds(500), std::chrono::duration_cast<milliseconds>(deadline - now));
      bool done = false;
      boost::system::error_code read_ec;
      std::size_t got = 0;
      // Limits each read to the space left, so the total cannot exceed the maximum.
      const std::size_t room = std::min(buf.size(), kLhmMaxBody - out.size());
      socket.async_read_some(net::buffer(buf.data(), room), [&](boost::system::error_code e, std::size_t n) {
        read_ec = e;
        got = n;
        done = true;
      });
      // The context stops once it runs out of work; without a restart the next run would return at
      // once and the read would look timed out.
      io.restart();
      io.run_for(wait);
      if (!done) {
        // The pending handler refers to this iteration's variables and the buffer, so it is
        // cancelled and run to its end before they go away.
        socket.cancel(ec);
        io.restart();
        io.run();
        out.append(buf.data(), got);
        break;
      }
      out.append(buf.data(), got);
      // The server's normal close also arrives as an error, so this is the usual way out; the
      // bytes were appended before.
      if (read_ec) break;
    }
    socket.close(ec);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

// Chains port, fetch, parse and walk, and a failure in the fetch or the parse gives no result.
// Valid JSON without sensors still yields a reading, with empty fields.
std::optional<Json> lhm_fetch_reading(const Json& lhm_url) {
  const auto bytes = lhm_fetch_bytes(lhm_port(lhm_url));
  if (!bytes) return std::nullopt;
  const auto tree = lhm_parse_response(*bytes);
  if (!tree) return std::nullopt;
  return lhm_reading_of(*tree);
}

}  // namespace norvane
