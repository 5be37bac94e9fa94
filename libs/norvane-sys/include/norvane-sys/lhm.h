// The LibreHardwareMonitor sensor tree: its web server's "/data.json" fetched from this machine,
// the HTTP answer checked and de-chunked, the tree walked into processor readings and one
// readings object per graphics card, and the card the engine reports picked.
// The walk and the answer checks are pure; only lhm_fetch_document touches the network, and only
// 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

// The default address of LibreHardwareMonitor's web server; only its port is ever used.
inline constexpr const char* kLhmDefaultUrl = "http://127.0.0.1:8085/data.json";
inline constexpr std::uint16_t kLhmDefaultPort = 8085;
inline constexpr std::size_t kLhmMaxBody = 16u * 1024u * 1024u;

// One graphics card of the tree: key "/gpu-nvidia/0", vendor rank (3 NVIDIA, 2 AMD, 1 Intel)
// and its readings {name, util, clock, mem_clock, power, fan, vram_used_mb, vram_total_mb,
// hotspot, temp} in the order their first sensor was met.
struct LhmGpu {
  std::string key;
  std::uint32_t vendor_rank = 0;
  Json readings = Json::object();
};

// What one walk gathers, in document order.
struct LhmWalk {
  std::string hardware;  // label of the hardware item the walk is inside
  std::vector<std::pair<std::string, double>> cpu_temps;
  std::vector<double> core_clocks;
  std::optional<double> cpu_power;
  std::vector<LhmGpu> gpus;
};

// The number in a sensor's value text ("1.234,5 MHz" → 1234.5, "1,234.5" → 1234.5, "12,5 °C" →
// 12.5); nothing when it holds none.
std::optional<double> lhm_parse_number(std::string_view text);

// Walks a node and its whole subtree into `walk`. Never fails: unknown shapes are skipped.
void lhm_parse_tree(const Json& node, LhmWalk& walk);

// The card the engine reports: NVIDIA before AMD before Intel, then discrete before integrated,
// then more memory, then more load; on equal keys the later card. Nothing for an empty list.
const LhmGpu* lhm_pick_gpu(const std::vector<LhmGpu>& gpus);

// The processor temperature shown: the first of "CPU Package", "Core (Tctl/Tdie)", "Tctl/Tdie",
// "Core Max", "Package" by label, else the hottest sensor; nothing for an empty list or a
// non-finite result.
std::optional<double> lhm_pick_cpu_temp(const std::vector<std::pair<std::string, double>>& temps);

// The reading the engine caches from one tree: {cpu_temps, core_clocks, cpu_power, gpu_hotspot,
// gpu, cpu_temp}.
Json lhm_reading_of(const Json& root);

// The port of the configured address (`lhm_url`): the digits after the authority's last ":" of
// the text after "://"; 8085 when the text is missing, not a text or has no valid port.
std::uint16_t lhm_port(const Json& lhm_url);

// The JSON document of a raw HTTP answer: a "HTTP/1.x 200" status, the body after the header
// block, de-chunked when the answer is chunked, one JSON value of at most 128 levels. Nothing when
// any of that fails.
std::optional<Json> lhm_parse_response(std::string_view bytes);

// GET /data.json from 127.0.0.1:port: 500 ms to connect, 500 ms for each wait for data, 2 s for
// the whole exchange and at most 16 MiB; what arrived by then is read as if the peer had closed.
// Nothing when the connection or the request fails. `whole` replaces the 2 s (tests that move
// the full 16 MiB on a loaded machine).
std::optional<std::string> lhm_fetch_bytes(std::uint16_t port,
                                           std::chrono::milliseconds whole = std::chrono::milliseconds(2000));

// Fetch, check and walk: the reading of the tree LibreHardwareMonitor serves now, or nothing.
std::optional<Json> lhm_fetch_reading(const Json& lhm_url);

}  // namespace norvane
