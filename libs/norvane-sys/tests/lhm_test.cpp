/*
 * Tests how a JSON tree of hardware sensors becomes one flat reading, and how that tree is fetched
 * over HTTP from the loopback address. The tree tests load fixture files or build small trees with
 * the helpers below, hand them to lhm_reading_of and compare the result; the number, temperature
 * and GPU rules are also tested alone. The fetch tests start with the port and the raw response
 * bytes, then run whole exchanges against OneShotServer, which serves a single connection from its
 * own thread.
 */
#include "norvane-sys/lhm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace norvane {
namespace TVN_TEST_NS {

// A tree that does not parse fails the test under the file's name but does not stop it: the caller
// goes on with a default Json. Binary mode keeps the bytes as they are stored.
Json fixture(const char* name) {
  std::ifstream in(std::string(TERVALUNE_TEST_DATA) + "/lhm/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto tree = parse_json_text(ss.str());
  EXPECT_TRUE(tree) << name;
  return tree.value_or(Json());
}

// A sensor leaf with a numeric or text value.
Json sensor(const std::string& id, const std::string& text, Json value) {
  // The value keeps the JSON type it is given, so a case can pass a number, a boolean or null as
  // well as text.
  return Json{{"SensorId", id}, {"Text", text}, {"Value", std::move(value)}, {"Children", Json::array()}};
}
Json hardware(const std::string& text, Json children) {
  // The sensors sit one level further down, in a group node, so the reader must descend to find
  // them and still take the device name from the node above the group.
  return Json{{"Text", text}, {"Children", Json{Json{{"Text", "group"}, {"Children", std::move(children)}}}}};
}
Json root(Json items) { return Json{{"Text", "Sensor"}, {"Children", std::move(items)}}; }

TEST(LhmTree, ValueTexts) {
  struct Case { const char* text; std::optional<double> want; };
  // Of two different marks the later one is the decimal mark, so 1.234,5 and 1,234.5 are both
  // 1234.5. A mark that repeats before it only groups digits, as in 1.234.567,8, but 1.2.3 alone
  // gives no number. Text before the number is skipped.
  const Case cases[] = {
      {"1.234,5 MHz", 1234.5}, {"1,234.5 MHz", 1234.5}, {"12,5 °C", 12.5}, {"45", 45.0},
      {"-3,5 W", -3.5},        {"NaN MHz", {}},          {"", {}},         {"- W", {}},
      {"1.2.3", {}},           {"abc 7 %", 7.0},         {"1.234.567,8", 1234567.8},
  };
  for (const auto& c : cases) EXPECT_EQ(lhm_parse_number(c.text), c.want) << c.text;
}

TEST(LhmTree, FixtureTreesGiveTheSameReading) {
  for (const char* name : {"data-0.9.7.json", "data-0.9.x-localized.json"}) {
    const Json r = lhm_reading_of(fixture(name));
    EXPECT_EQ(r["cpu_temp"], 40.0) << name;
    EXPECT_EQ(r["cpu_power"], 25.6) << name;
    // Seven cores with a clock; the "NaN MHz" one has no number and is skipped.
    EXPECT_EQ(r["core_clocks"].size(), 7u) << name;
    // Package is 39.4 while cpu_temp is 40.0, so in these trees the chosen temperature comes from
    // a different sensor.
    EXPECT_EQ(r["cpu_temps"]["Package"], 39.4) << name;
    const Json& g = r["gpu"];
    EXPECT_EQ(g["name"], "NVIDIA GeForce RTX 4080 SUPER") << name;
    EXPECT_EQ(g["util"], 0.1) << name;
    EXPECT_EQ(g["vram_used_mb"], 577.0) << name;
    EXPECT_EQ(g["vram_total_mb"], 16376.0) << name;
    EXPECT_EQ(g["hotspot"], 35.3) << name;
    EXPECT_EQ(g["temp"], 27.0) << name;
    EXPECT_EQ(g["power"], 10.9) << name;
    EXPECT_EQ(r["gpu_hotspot"], 35.3) << name;
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // The order of the keys counts here too: sorted keys would put core_clocks first and fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"cpu_temps", "core_clocks", "cpu_power", "gpu_hotspot", "gpu", "cpu_temp"}));
  }
}

TEST(LhmTree, NumericValuesAndGpuRules) {
  const Json tree = root(Json{
      hardware("Intel Core", Json{sensor("/intelcpu/0/temperature/0", "CPU Core #1", 61),
                                  sensor("/intelcpu/0/temperature/1", "Core Max", 70),
                                  sensor("/intelcpu/0/temperature/2", "CPU Package", 64),
                                  sensor("/intelcpu/0/power/0", "Package", 30.5),
                                  sensor("/intelcpu/0/power/1", "CPU Package", 41.0),
                                  sensor("/intelcpu/0/clock/1", "Core #1", 4800), sensor("/intelcpu/0/load/0", "CPU Total", true)}),
      hardware("Radeon RX", Json{sensor("/gpu-amd/0/load/0", "GPU Core", 40), sensor("/gpu-amd/0/load/1", "D3D 3D", 65),
                                 sensor("/gpu-amd/0/power/0", "GPU Package", 100), sensor("/gpu-amd/0/power/1", "GPU Power", 90),
                                 sensor("/gpu-amd/0/clock/0", "GPU Core", 1000), sensor("/gpu-amd/0/clock/1", "GPU Core", 2100),
                                 sensor("/gpu-amd/0/temperature/0", "GPU Hot Spot", 80),
                                 sensor("/gpu-amd/0/temperature/1", "GPU Core", 60), sensor("/gpu-amd/0", "short", 1),
                                 sensor("/gpu-amd/0/control/0", "GPU Fan", nullptr)}),
  });
  const Json r = lhm_reading_of(tree);
  // The package sensor wins with 64 although Core Max is hotter at 70.
  EXPECT_EQ(r["cpu_temp"], 64.0);
  EXPECT_EQ(r["cpu_power"], 41.0);
  EXPECT_EQ(r["core_clocks"], Json{4800.0});
  const Json& g = r["gpu"];
  EXPECT_EQ(g["name"], "Radeon RX");
  // The D3D load of 65 is taken because it is above the core load of 40.
  EXPECT_EQ(g["util"], 65.0);
  // GPU Package keeps its 100 although GPU Power follows it with 90.
  EXPECT_EQ(g["power"], 100.0);
  EXPECT_EQ(g["clock"], 2100.0);
  EXPECT_EQ(g["hotspot"], 80.0);
  EXPECT_EQ(g["temp"], 60.0);
  // A null sensor value leaves the key out instead of storing null or zero.
  EXPECT_FALSE(g.contains("fan"));
}

TEST(LhmTree, CpuTemperatureChoice) {
  using Temps = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(lhm_pick_cpu_temp(Temps{{"Core #1", 61}, {"Core Max", 70}, {"CPU Package", 64}}), 64.0);
  EXPECT_EQ(lhm_pick_cpu_temp(Temps{{"Core #1", 61}, {"Core #2", 66}}), 66.0);
  // NaN compares false with everything, so as a first maximum it would never be replaced; it has
  // to be skipped for 50 to win.
  EXPECT_EQ(lhm_pick_cpu_temp(Temps{{"Core #1", std::nan("")}, {"Core #2", 50}}), 50.0);
  EXPECT_EQ(lhm_pick_cpu_temp(Temps{}), std::nullopt);
}

TEST(LhmTree, GpuPick) {
  const auto gpu = [](const char* key, std::uint32_t rank, const char* name, Json vram = nullptr) {
    LhmGpu g{key, rank, Json{{"name", name}}};
    // Without a memory size the key stays absent, so an unknown size is not mistaken for zero.
    if (!vram.is_null()) g.readings["vram_total_mb"] = vram;
    return g;
  };
  struct Case { std::vector<LhmGpu> gpus; const char* want; };
  // The higher rank wins first, even against an Arc card with 16000 MB. At equal rank the RX 6600
  // beats the plain Radeon Graphics in either order, then the larger memory wins, 12000 over 8000,
  // and a full tie goes to the later entry.
  const Case cases[] = {
      {{gpu("/gpu-intel/0", 1, "Intel UHD Graphics 770"), gpu("/gpu-amd/0", 2, "AMD Radeon RX 7800")}, "/gpu-amd/0"},
      {{gpu("/gpu-amd/0", 2, "AMD Radeon(TM) Graphics"), gpu("/gpu-nvidia/0", 3, "NVIDIA RTX")}, "/gpu-nvidia/0"},
      {{gpu("/gpu-intel/0", 1, "Intel Arc A770", 16000), gpu("/gpu-amd/0", 2, "AMD Radeon(TM) Graphics")}, "/gpu-amd/0"},
      {{gpu("/gpu-amd/0", 2, "AMD Radeon Graphics"), gpu("/gpu-amd/1", 2, "AMD Radeon RX 6600")}, "/gpu-amd/1"},
      {{gpu("/gpu-amd/1", 2, "AMD Radeon RX 6600"), gpu("/gpu-amd/0", 2, "AMD Radeon Graphics")}, "/gpu-amd/1"},
      {{gpu("/gpu-nvidia/0", 3, "A", 8000), gpu("/gpu-nvidia/1", 3, "B", 12000)}, "/gpu-nvidia/1"},
      {{gpu("/gpu-nvidia/0", 3, "A"), gpu("/gpu-nvidia/1", 3, "A")}, "/gpu-nvidia/1"},
  };
  for (const auto& c : cases) {
    const LhmGpu* g = lhm_pick_gpu(c.gpus);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->key, c.want);
  }
  EXPECT_EQ(lhm_pick_gpu({}), nullptr);
  // A tree without hardware still has to carry both keys, gpu as an empty object and cpu_temp as
  // null.
  const Json empty = lhm_reading_of(root(Json::array()));
  EXPECT_EQ(empty["gpu"], Json::object());
  EXPECT_TRUE(empty["cpu_temp"].is_null());
}

TEST(LhmFetch, PortOfTheConfiguredAddress) {
  struct Case { Json url; std::uint16_t want; };
  // 8085 is the fallback for a setting that is not text, has no scheme or port, or has a port
  // above 65535 or with a letter in it. Port 0 is passed on as it stands, not replaced.
  const Case cases[] = {
      {nullptr, 8085},
      {42, 8085},
      {"http://127.0.0.1:9090/data.json", 9090},
      {"http://localhost/data.json", 8085},
      {"127.0.0.1:9090", 8085},
      {"http://[::1]:8086/x", 8086},
      {"http://127.0.0.1:+8087/data.json", 8087},
      {"+8087", 8085},
      {"http://127.0.0.1:70000/data.json", 8085},
      {"http://127.0.0.1:0/", 0},
      {"http://h:1x/", 8085},
  };
  for (const auto& c : cases) EXPECT_EQ(lhm_port(c.url), c.want) << c.url.dump();
}

TEST(LhmFetch, AnswerChecks) {
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  // Chunk sizes may carry an extension, as in 5;ext=1 for the five bytes of [1,2]. Chunks of 3 and
  // 2 bytes join to [1,2] even without the closing zero chunk, but a size of 9 with only five
  // bytes left gives nothing.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case { std::string bytes; std::optional<Json> want; };
  const Case cases[] = {
      {ok_head + "{\"a\":1}", Json{{"a", 1}}},
      {"HTTP/1.0 200 OK\r\n\r\n[1]", Json{1}},
      {"HTTP/1.1 204 No Content\r\n\r\n[1]", {}},
      {"HTTP/2 200\r\n\r\n[1]", {}},
      {"HTTP/1.1 200 OK\r\n[1]", {}},
      {ok_head + "[1]\r\n", Json{1}},
      {ok_head + " [1]x", {}},
      {chunked + "5;ext=1\r\n[1,2]\r\n0\r\n\r\n", Json{1, 2}},
      {chunked + "3\r\n[1,\r\n2\r\n2]\r\n", Json{1, 2}},
      {chunked + "3", {}},
      {chunked + "3g\r\n[1]\r\n0\r\n\r\n", {}},
      {chunked + "9\r\n[1]\r\n", {}},
      {chunked + "\r\n[1]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lhm_parse_response(c.bytes), c.want) << c.bytes;

  std::string deep = ok_head;
  // Each level is one pair of brackets: 128 nested arrays must still parse and 129 must be
  // refused.
  for (int depth : {128, 129}) {
    std::string body(static_cast<std::size_t>(depth), '[');
    body += std::string(static_cast<std::size_t>(depth), ']');
    EXPECT_EQ(lhm_parse_response(ok_head + body).has_value(), depth < 129) << depth;
  }
}

// A one-shot server on a free loopback port that answers with `reply` in pieces, pausing
// `pause_ms` between them.
class OneShotServer {
 public:
  OneShotServer(std::vector<std::string> pieces, int pause_ms)
      : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
    // Port 0 let the system choose, and the real number is stored before the thread starts. The
    // acceptor already listens by then, so a client may connect before the thread reaches accept.
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, pieces = std::move(pieces), pause_ms] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      char buf[1024];
      (void)s.read_some(boost::asio::buffer(buf), ec);
      request_.assign(buf, ec ? 0 : 1024);
      for (const auto& p : pieces) {
        boost::asio::write(s, boost::asio::buffer(p), ec);
        // A client that has hung up makes the write fail; leaving the loop spares the join the
        // remaining pauses.
        if (ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      }
      s.close(ec);
    });
  }
  // Waits until the connection has been served. A test that never connects would hang here,
  // because accept would not return.
  ~OneShotServer() { thread_.join(); }
  std::uint16_t port() const { return port_; }

 private:
  // Declared before the acceptor, which is built on it and has to be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(LhmFetch, ReadsTheServedTree) {
  // This sensor hangs directly under the hardware node, with no group between, and its value is
  // text with a decimal comma.
  const std::string body = R"J({"Text":"Sensor","Children":[{"Text":"AMD Ryzen","Children":[{"SensorId":"/amdcpu/0/temperature/0","Text":"Core (Tctl/Tdie)","Value":"55,5 °C"}]}]})J";
  OneShotServer server({"HTTP/1.1 200 OK\r\n\r\n", body}, 10);
  const auto reading = lhm_fetch_reading("http://127.0.0.1:" + std::to_string(server.port()) + "/data.json");
  ASSERT_TRUE(reading);
  EXPECT_EQ((*reading)["cpu_temp"], 55.5);
}

TEST(LhmFetch, TricklingPeerIsCutAfterTwoSeconds) {
  // A byte every 300 ms would hold a reader with only a per-wait limit for as long as the peer
  // likes; the exchange ends two seconds after the connect and reads what arrived: not the bytes
  // the peer sends after 3.6 s.
  std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\n\r\n"};
  for (int i = 0; i < 12; ++i) pieces.push_back(" ");
  OneShotServer server(pieces, 300);
  const auto bytes = lhm_fetch_bytes(server.port());
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->starts_with("HTTP/1.1 200"));
  // The head is 19 bytes and all twelve blanks would make 31. With one blank every 300 ms, about
  // six have arrived after two seconds.
  EXPECT_LT(bytes->size(), 19u + 12u);
}

TEST(LhmFetch, BodyOverTheCapIsCutAndRefused) {
  std::string big = "HTTP/1.1 200 OK\r\n\r\n[";
  big += std::string(kLhmMaxBody, ' ');
  big += "1]";
  OneShotServer server({big}, 0);
  // Time enough for the whole 16 MiB on a loaded machine: the cap, not the clock, cuts here.
  const auto bytes = lhm_fetch_bytes(server.port(), std::chrono::seconds(60));
  ASSERT_TRUE(bytes);
  // The reply is 22 bytes longer than the cap. The cap covers the head as well, so the cut falls
  // among the blanks and the array is never closed.
  EXPECT_EQ(bytes->size(), kLhmMaxBody);
  EXPECT_FALSE(lhm_parse_response(*bytes));
}

TEST(LhmFetch, NobodyListening) {
  std::uint16_t port = 0;
  {
    // The acceptor only borrows a free port number; leaving the block closes it, so nothing
    // listens there when the fetch connects.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  EXPECT_FALSE(lhm_fetch_bytes(port));
}

}  // namespace
}  // namespace norvane
