// A small stand-in for LibreHardwareMonitor's web server where the real program does not run:
// GET /data.json on 127.0.0.1 at the configured `listenerPort` (8085 without one) answers with a
// sensor tree shaped like LibreHardwareMonitor's, values as localized texts ("40,0 °C").
// The tree is the data.json beside the executable when there is one; otherwise, on Linux, it is
// read afresh for every request from /sys: processor temperatures of the coretemp or k10temp
// hwmon chip, per-core clocks from cpufreq, and each amdgpu card as "/gpu-amd/N".
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "norvane-core/text/json.h"

namespace fs = std::filesystem;
using norvane::Json;

namespace {

// A file that cannot be opened comes back as an empty string, the same as an empty file. Callers
// lean on this: a missing label falls through to a default, and a missing data.json leads to the
// live tree.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes the leading number and ignores what follows it, such as the newline. A missing or
// non-numeric file gives nullopt, which callers treat as a sensor that is not there.
std::optional<double> read_number(const fs::path& p) {
  std::ifstream in(p);
  double v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

// Cuts only at the end. The kernel ends these texts with a newline, so without this the
// comparisons with names such as "coretemp" would fail.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// "40,0 °C": one decimal, a comma as the separator, then the unit.
std::string value_text(double v, const char* unit) {
  char buf[64];
  // to_chars ignores the locale and always writes a dot, which the loop below turns into the
  // comma: 40.0 becomes "40.0", then "40,0".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  std::string s(buf, ec == std::errc() ? end : buf);
  for (char& c : s)
    if (c == '.') c = ',';
  return s + " " + unit;
}

// Shared by every node() call and restarted by tree_text. A plain int is enough because requests
// are answered one after another on the main thread.
int next_id = 0;

// Children exist before their parent, so ids rise from the leaves to the root. With a single
// temperature and nothing else, the sensor gets 0, "Temperatures" 1, the processor 2, "COMPUTER" 3
// and "Sensor" 4.
Json node(const std::string& text, Json children = Json::array()) {
  Json n = Json::object();
  n["id"] = next_id++;
  n["Text"] = text;
  n["Min"] = "";
  n["Value"] = "";
  n["Max"] = "";
  n["Children"] = std::move(children);
  return n;
}

Json sensor(const std::string& id, const std::string& text, double v, const char* unit, const char* type) {
  Json n = node(text);
  // No history is kept between requests, so the one reading serves as minimum, value and maximum.
  n["Min"] = n["Value"] = n["Max"] = value_text(v, unit);
  n["SensorId"] = id;
  n["Type"] = type;
  return n;
}

// The processor: temperatures under the labels the program prefers, then per-core clocks.
std::optional<Json> processor() {
  std::error_code ec;
  // With the error code, a missing folder yields an empty loop instead of an exception, and the
  // result is nullopt.
  for (const auto& e : fs::directory_iterator("/sys/class/hwmon", ec)) {
    const std::string chip = trimmed(read_text(e.path() / "name"));
    if (chip != "coretemp" && chip != "k10temp") continue;
    const std::string kind = chip == "coretemp" ? "intelcpu" : "amdcpu";
    Json temps = Json::array();
    for (int i = 1; i < 64; ++i) {
      const auto v = read_number(e.path() / ("temp" + std::to_string(i) + "_input"));
      // Temperature numbers may have gaps, so a missing one is skipped; the clock loop below ends
      // at its first missing file instead.
      if (!v) continue;
      std::string label = trimmed(read_text(e.path() / ("temp" + std::to_string(i) + "_label")));
      // The kernel's labels become the names the tree uses; cores count from 1 there, so "Core 0"
      // turns into "CPU Core #1".
      if (label.starts_with("Package id")) label = "CPU Package";
      else if (label == "Tctl" || label == "Tdie") label = "Core (Tctl/Tdie)";
      else if (label.starts_with("Core ")) label = "CPU Core #" + std::to_string(std::stoi(label.substr(5)) + 1);
      else if (label.empty()) label = "CPU";
      // hwmon reports thousandths of a degree: 40000 gives 40,0 °C. The id keeps the kernel's
      // number, so sensors sharing a label stay distinct.
      temps.push_back(sensor("/" + kind + "/0/temperature/" + std::to_string(i), label, *v / 1000.0, "°C", "Temperature"));
    }
    Json clocks = Json::array();
    for (int c = 0; c < 1024; ++c) {
      const auto khz = read_number("/sys/devices/system/cpu/cpu" + std::to_string(c) + "/cpufreq/scaling_cur_freq");
      if (!khz) break;
      // cpufreq reports kHz, so 3600000 gives 3600,0 MHz. cpu0 becomes clock 1.
      clocks.push_back(sensor("/" + kind + "/0/clock/" + std::to_string(c + 1), "Core #" + std::to_string(c + 1), *khz / 1000.0,
                              "MHz", "Clock"));
    }
    std::string name = "CPU";
    static const std::regex kModel(R"(model name\s*:\s*(.+))");
    std::smatch m;
    // Needs its own variable: the match holds iterators into this string, and m[1] is read after
    // the search.
    const std::string cpuinfo = read_text("/proc/cpuinfo");
    if (std::regex_search(cpuinfo, m, kModel)) name = trimmed(m[1].str());
    Json groups = Json::array();
    if (!clocks.empty()) groups.push_back(node("Clocks", std::move(clocks)));
    if (!temps.empty()) groups.push_back(node("Temperatures", std::move(temps)));
    // Returns from inside the loop, so only the first matching chip is reported, in keeping with
    // the fixed 0 in its sensor ids.
    return node(name, std::move(groups));
  }
  return std::nullopt;
}

// One amdgpu card as "/gpu-amd/N".
Json amd_cards() {
  Json cards = Json::array();
  std::error_code ec;
  static const std::regex kCard("card([0-9]+)");
  for (const auto& e : fs::directory_iterator("/sys/class/drm", ec)) {
    std::smatch m;
    const std::string fname = e.path().filename().string();
    // The whole name must match, which leaves out connector entries such as "card0-DP-1".
    if (!std::regex_match(fname, m, kCard)) continue;
    const fs::path dev = e.path() / "device";
    // The link's last component is the driver's name. If it cannot be read, the path is empty and
    // the card is skipped.
    if (fs::read_symlink(dev / "driver", ec).filename() != "amdgpu") continue;
    const std::string base = "/gpu-amd/" + m[1].str();
    Json loads = Json::array(), data = Json::array(), temps = Json::array(), powers = Json::array(), clocks = Json::array();
    if (auto v = read_number(dev / "gpu_busy_percent")) loads.push_back(sensor(base + "/load/0", "GPU Core", *v, "%", "Load"));
    // The driver counts bytes: 8589934592 / 1048576 gives 8192,0 MB.
    if (auto v = read_number(dev / "mem_info_vram_used"))
      data.push_back(sensor(base + "/smalldata/1", "GPU Memory Used", *v / 1048576.0, "MB", "SmallData"));
    if (auto v = read_number(dev / "mem_info_vram_total"))
      data.push_back(sensor(base + "/smalldata/2", "GPU Memory Total", *v / 1048576.0, "MB", "SmallData"));
    for (const auto& h : fs::directory_iterator(dev / "hwmon", ec)) {
      for (int i = 1; i < 8; ++i) {
        const auto v = read_number(h.path() / ("temp" + std::to_string(i) + "_input"));
        if (!v) continue;
        const std::string label = trimmed(read_text(h.path() / ("temp" + std::to_string(i) + "_label")));
        temps.push_back(sensor(base + "/temperature/" + std::to_string(i), label == "junction" ? "GPU Hot Spot" : "GPU Core",
                               *v / 1000.0, "°C", "Temperature"));
      }
      // Power comes in microwatts and the frequency below in hertz, so both are divided by 1e6:
      // 45000000 gives 45,0 W.
      if (auto v = read_number(h.path() / "power1_average"))
        powers.push_back(sensor(base + "/power/0", "GPU Package", *v / 1e6, "W", "Power"));
      if (auto v = read_number(h.path() / "freq1_input")) clocks.push_back(sensor(base + "/clock/0", "GPU Core", *v / 1e6, "MHz", "Clock"));
    }
    Json groups = Json::array();
    // Loops over pointers so that each array can be moved out; the elements of an initializer list
    // are const. The list's order is the order of the groups in the tree.
    for (auto* g : {&clocks, &temps, &loads, &powers, &data})
      if (!g->empty()) groups.push_back(node("Sensors", std::move(*g)));
    cards.push_back(node("AMD Radeon " + m[1].str(), std::move(groups)));
  }
  return cards;
}

std::string tree_text(const fs::path& folder) {
  // Read again for each request, so an edited file shows in the next reply. It is sent as it
  // stands, without parsing.
  if (const auto fixed = read_text(folder / "data.json"); !fixed.empty()) return fixed;
  // Restarting here gives unchanged hardware the same ids in every reply.
  next_id = 0;
  Json hardware = Json::array();
  if (auto cpu = processor()) hardware.push_back(std::move(*cpu));
  for (auto& card : amd_cards()) hardware.push_back(std::move(card));
  Json computer = node("COMPUTER", std::move(hardware));
  Json root = node("Sensor", Json::array({std::move(computer)}));
  return root.dump(2);
}

std::uint16_t configured_port(const fs::path& folder) {
  // The "re" delimiter is needed because the pattern itself contains )" and would end a plain raw
  // string.
  static const std::regex kPort(R"re(key="listenerPort"\s+value="([0-9]+)")re");
  std::smatch m;
  const std::string config = read_text(folder / "LibreHardwareMonitor.config");
  if (std::regex_search(config, m, kPort)) {
    const unsigned long v = std::stoul(m[1].str());
    // Port 0 and numbers beyond 16 bits fall back to the default: 70000 gives 8085.
    if (v > 0 && v < 65536) return static_cast<std::uint16_t>(v);
  }
  return 8085;
}

// The stand-in lives as long as a Tervalune runs on this machine (Linux only: /proc); a program
// that was stopped without its quit sequence leaves no stand-in behind for long.
bool tervalune_runs() {
  std::error_code ec;
  if (!fs::exists("/proc/self/comm", ec)) return true;
  for (const auto& e : fs::directory_iterator("/proc", ec))
    if (trimmed(read_text(e.path() / "comm")) == "tervalune") return true;
  return false;
}

}  // namespace

int main(int, char** argv) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  const fs::path folder = fs::absolute(argv[0]).parent_path();
  const std::uint16_t port = configured_port(folder);
  try {
    net::io_context io;
    // Opens, binds and listens at once, and throws if the port is taken; the handler at the end
    // then reports it and exits with 1.
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    std::cout << "LibreHardwareMonitor stand-in on 127.0.0.1:" << port << std::endl;
    // The main thread blocks in accept, so the check needs a thread of its own. _Exit ends the
    // process from there without running destructors. Sleeping first leaves 15 seconds for
    // Tervalune to appear.
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(15));
        if (!tervalune_runs()) std::_Exit(0);
      }
    }).detach();
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      // The error-code forms here and below keep one failed connection from throwing out of the
      // loop and ending the server.
      acceptor.accept(socket, ec);
      if (ec) continue;
      net::streambuf request;
      net::read_until(socket, request, "\r\n\r\n", ec);
      if (ec) continue;
      std::string line;
      std::istream in(&request);
      std::getline(in, line);
      std::string reply;
      // The trailing space makes the path match exactly: "/data.json?x=1" gets a 404. The "\r"
      // that getline leaves at the end of the line does not matter to a prefix test.
      if (line.starts_with("GET /data.json ")) {
        const std::string body = tree_text(folder);
        // size() counts bytes, as Content-Length requires; the degree sign takes two in UTF-8.
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
      } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      net::write(socket, net::buffer(reply), ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  } catch (const std::exception& e) {
    std::cerr << "LibreHardwareMonitor stand-in: " << e.what() << std::endl;
    return 1;
  }
}
