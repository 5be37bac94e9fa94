/*
 * Runs sample_sensors against an EngineState whose sources are all under the test's control, and
 * checks which source wins and how the JSON blocks look. Processor counters, GPU counters, the
 * LibreHardwareMonitor reading and the NVML function table are set on the state, while processor
 * times, memory and processes come from FakeMachine. The needs argument decides what is read, so
 * several tests prove that a source was left alone. Exact dumps also fix the order of the keys.
 */
#include "engine/engine_sensors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine_fakes.h"
#include "test_support.h"

namespace tervalune {
namespace TVN_TEST_NS {

using testing::FakeMachine;

// Counts its calls, so a test can tell a source that was not read from one that gave nothing.
struct FakeCounters final : CounterSet {
  std::vector<std::pair<std::string, double>> values;
  int collects = 0;
  std::vector<std::pair<std::string, double>> collect() override {
    ++collects;
    return values;
  }
};

struct FakeGpuCounters final : GpuCounters {
  std::optional<GpuCounterSample> next;
  std::string adapter;
  // Keeps the last adapter id it was given, so a test can see which card the sampler asked for.
  void set_preferred_adapter(const std::string& luid) override { adapter = luid; }
  std::optional<GpuCounterSample> sample() override { return next; }
};

class SensorSample : public ::testing::Test {
 protected:
  norvane::testing::ScratchDir dir;
  FakeMachine machine;
  EngineState s = testing::test_engine_state(dir.path());
  EngineNeeds cpu_only{.cpu = true};

  // The state takes ownership of the new counters and drops the earlier ones. The returned
  // reference is valid only until s.cpu_counters is reset or replaced by another call.
  FakeCounters& counters(std::vector<std::pair<std::string, double>> values) {
    auto c = std::make_unique<FakeCounters>();
    c->values = std::move(values);
    auto& ref = *c;
    s.cpu_counters = std::move(c);
    return ref;
  }
  Json cpu(bool detail = false, EngineNeeds needs = {.cpu = true}) { return sample_sensors(s, detail, needs)["cpu"]; }
};

TEST_F(SensorSample, ProcessorLoadFromTheCounterElseThePerCoreMean) {
  // A counter may report more than 100; the block caps it.
  counters({{"util", 117.3}});
  EXPECT_EQ(cpu()["util"], 100.0);

  s.cpu_counters.reset();
  // With zero as the previous reading, the new times are the whole difference. Core 0 has (900 +
  // 100 - 875) / 1000 = 12.5 % busy, as the first number is idle time already counted in the
  // second. Core 1 gives 375 / 1000, and the mean of both is 25.
  s.previous_cpu_times = {{0, 0, 0}, {0, 0, 0}};
  machine.times = {{875, 900, 100}, {625, 700, 300}};  // busy 12.5 % and 37.5 %
  const Json c = cpu(true);
  EXPECT_EQ(c["util"], 25.0);
  EXPECT_EQ(c["per_core"].dump(), "[12.5,37.5]");
  // The first reading after a change of processor count gives 0 everywhere.
  machine.times.push_back({0, 0, 0});
  EXPECT_EQ(cpu(true)["per_core"].dump(), "[0.0,0.0,0.0]");
}

TEST_F(SensorSample, WithoutCpuOrTemperatureNothingIsRead) {
  auto& c = counters({{"util", 50.0}});
  // Times are available here, so the empty previous_cpu_times at the end shows that they were not
  // read, not that there were none.
  machine.times = {{1, 2, 3}};
  const Json detail = cpu(true, {.gpu = true});
  EXPECT_EQ(c.collects, 0);
  EXPECT_TRUE(detail["util"].is_null());
  // The detailed view gives an empty list, the short one null.
  EXPECT_EQ(detail["per_core"], Json::array());
  EXPECT_TRUE(cpu(false, {})["per_core"].is_null());
  EXPECT_TRUE(s.previous_cpu_times.empty());
}

TEST_F(SensorSample, ProcessorClockSources) {
  struct Case {
    const char* what;
    std::optional<Json> reading;
    std::vector<std::pair<std::string, double>> counters;
    std::optional<double> nominal;
    std::optional<double> clock;
  };
  // The highest core clock wins and NaN is passed over. Without core clocks, the nominal clock is
  // scaled by the perf percentage: 3200 * 112.5 / 100 = 3600. If neither way gives a number, the
  // key is absent rather than null.
  const Case cases[] = {
      {"highest core clock", Json{{"core_clocks", {3600.0, std::nan(""), 4700.0}}}, {{"perf", 112.5}}, 3200.0, 4700.0},
      {"nominal scaled by perf", std::nullopt, {{"perf", 112.5}}, 3200.0, 3600.0},
      {"perf without nominal", std::nullopt, {{"perf", 112.5}}, std::nullopt, std::nullopt},
      {"core clocks without numbers", Json{{"core_clocks", {"x"}}}, {}, 3200.0, std::nullopt},
  };
  for (const auto& c : cases) {
    // All three inputs are set again for every case, so nothing carries over from the one before.
    s.lhm_reading = c.reading;
    counters(c.counters);
    s.cpu_nominal_mhz = c.nominal;
    const Json block = cpu();
    if (c.clock)
      EXPECT_EQ(block["clock"], *c.clock) << c.what;
    else
      EXPECT_FALSE(block.contains("clock")) << c.what;
  }
}

TEST_F(SensorSample, TemperatureSources) {
  s.acpi_cpu_temp->set(48.35);
  Json c = cpu();
  EXPECT_EQ(c["temp"], 48.35);
  EXPECT_EQ(c["temp_src"], "ACPI (aproximado)");
  EXPECT_FALSE(c.contains("power"));

  // The ACPI value is still set, so this shows that LibreHardwareMonitor goes first. cpu() does
  // not ask for temp, so no fetch replaces the reading placed here by hand.
  s.lhm_reading = Json{{"cpu_temp", 61.0}, {"cpu_power", 88.5}};
  c = cpu();
  EXPECT_EQ(c["temp_src"], "LibreHardwareMonitor");
  EXPECT_EQ(c["power"], 88.5);

  s.lhm_reading.reset();
  s.acpi_cpu_temp->set(std::nullopt);
  c = cpu();
  EXPECT_TRUE(c["temp"].is_null());
  EXPECT_EQ(c["temp_src"], "Sin sensor: abre LibreHardwareMonitor");
}

// An NVIDIA card answering through a table of stand-in entry points.
namespace fake_nvml {
// Shared by the whole namespace, so the test sets it before each sample that depends on it.
unsigned power_mw = 0;
norvane::NvmlReturn utilization(norvane::NvmlDevice, norvane::NvmlUtilization* u) {
  *u = {77, 31};
  return 0;
}
norvane::NvmlReturn memory(norvane::NvmlDevice, norvane::NvmlMemory* m) {
  *m = {8ull << 30, 6ull << 30, 2ull << 30};
  return 0;
}
norvane::NvmlReturn temperature(norvane::NvmlDevice, int, unsigned* v) {
  *v = 65;
  return 0;
}
norvane::NvmlReturn clock(norvane::NvmlDevice, int type, unsigned* v) {
  *v = type == norvane::kNvmlClockGraphics ? 2505 : 10501;
  return 0;
}
norvane::NvmlReturn power(norvane::NvmlDevice, unsigned* v) {
  *v = power_mw;
  return 0;
}
// Reports an error and leaves the output untouched, which must become null in the block.
norvane::NvmlReturn failing(norvane::NvmlDevice, unsigned*) { return 999; }
// 0x24 has bits 0x04 and 0x20 set, which give the power limit and the software thermal entries, in
// that order.
norvane::NvmlReturn reasons(norvane::NvmlDevice, unsigned long long* mask) {
  *mask = 0x24;
  return 0;
}
}  // namespace fake_nvml

TEST_F(SensorSample, NvmlCard) {
  s.nvml.usable = true;
  s.nvml.error.clear();
  s.nvml.name = "GeForce RTX 4070";
  s.nvml.fn.utilization = fake_nvml::utilization;
  s.nvml.fn.memory_info = fake_nvml::memory;
  s.nvml.fn.temperature = fake_nvml::temperature;
  s.nvml.fn.clock_info = fake_nvml::clock;
  s.nvml.fn.power_usage = fake_nvml::power;
  s.nvml.fn.fan_speed = fake_nvml::failing;
  s.nvml.fn.clock_reasons = fake_nvml::reasons;
  // A power of 0 is shown as null, as are the fan that fails and the entry points left unset:
  // power limit, nvenc and nvdec.
  fake_nvml::power_mw = 0;
  const Json g = sample_sensors(s, false, {.gpu = true})["gpu"];
  EXPECT_EQ(g.dump(),
            R"({"available":true,"name":"GeForce RTX 4070","util":77,"mem_ctrl":31,"temp":65,"clock":2505,)"
            R"("mem_clock":10501,"power":null,"power_limit":null,"fan":null,"vram_used":2147483648,)"
            R"("vram_total":8589934592,"nvenc":null,"nvdec":null,"throttle":[{"label":"Límite de potencia",)"
            R"j("level":"info"},{"label":"Térmico (software)","level":"yellow"}]})j");
  // NVML reports milliwatts; the block holds watts, so 215500 becomes 215.5.
  fake_nvml::power_mw = 215500;
  EXPECT_EQ(sample_sensors(s, false, {.gpu = true})["gpu"]["power"], 215.5);
}

TEST_F(SensorSample, CardFromLibreHardwareMonitorCompletedByTheCounters) {
  // The empty name becomes "GPU" and the null load is filled by the counters' 55.0. Memory stays
  // with this reading: 2048 MB is 2147483648 bytes, not the counters' 1e9.
  s.lhm_reading = Json{{"gpu", {{"name", ""}, {"util", nullptr}, {"vram_used_mb", 2048}, {"temp", 70}}}, {"gpu_hotspot", 81.5}};
  auto counters = std::make_unique<FakeGpuCounters>();
  counters->next = GpuCounterSample{55.0, 1e9, Json{{"3d", 50.0}, {"encode", 3.0}, {"decode", 0.0}}};
  // Taken before the move below; the object itself stays alive inside the state.
  auto& fake = *counters;
  s.gpu_counters = {GpuCounterCell::Stage::Open, std::move(counters)};
  s.game_gpu = Json{{"luid", "0x0000C2A1"}};
  const Json g = sample_sensors(s, false, {.gpu = true})["gpu"];
  EXPECT_EQ(g.dump(),
            R"({"available":true,"name":"GPU","util":55.0,"temp":70,"clock":null,"mem_clock":null,"power":null,)"
            R"("power_limit":null,"fan":null,"nvenc":null,"vram_used":2147483648.0,"vram_total":null,"throttle":[],)"
            R"("source":"LibreHardwareMonitor","eng":{"3d":50.0,"encode":3.0,"decode":0.0},"hotspot":81.5})");
  EXPECT_EQ(fake.adapter, "0x0000C2A1");
}

TEST_F(SensorSample, NoCardAnywhereKeepsTheErrorWithoutRetrying) {
  s.lhm_reading = Json{{"gpu_hotspot", 70.0}};
  // The second pass finds the stage already at Unavailable and must give the same block, error
  // text included.
  for (int i = 0; i < 2; ++i) {
    const Json g = sample_sensors(s, false, {.gpu = true})["gpu"];
    EXPECT_EQ(g.dump(), R"j({"available":false,"error":"NVML no disponible (no hay tarjeta NVIDIA o falta el driver)","hotspot":70.0})j");
    EXPECT_EQ(s.gpu_counters.stage, GpuCounterCell::Stage::Unavailable);
  }
  // When the GPU is not needed there is no error text, but the hotspot is still passed on.
  EXPECT_EQ(sample_sensors(s, false, {})["gpu"].dump(), R"({"available":false,"hotspot":70.0})");
}

TEST_F(SensorSample, GameMemoryAndNetwork) {
  auto& p = machine.add(4242, "BF6.EXE", 900);
  p.private_bytes = 5000;
  p.thread_count = 96;
  // The sample reads s.processes, so the list has to be refreshed after each change to the
  // machine.
  refresh_process_list(s.processes, std::nullopt);
  s.cpu_map = {{4242, 12.5}};
  // The start lies 30 s before the real clock's time, hence the tolerance on uptime below.
  s.game = WatchedGame{"BF6.EXE", std::nullopt, Json{{"title", "Battlefield 6"}, {"main", false}}, 0, norvane::now_unix_secs() - 30, 4242};
  machine.memory = norvane::MemoryStatus{16000, 4000};
  const Json sample = sample_sensors(s, false, {});
  std::vector<std::string> keys;
  for (const auto& [k, v] : sample.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "gpu", "game", "ram", "net", "sensor_hint"}));
  const Json& game = sample["game"];
  EXPECT_EQ(game["cpu"], 12.5);
  EXPECT_EQ(game["threads"], 96);
  EXPECT_EQ(game["no_fps"], true);
  EXPECT_TRUE(game["path"].is_null());
  EXPECT_NEAR(game["uptime"].get<double>(), 30.0, 2.0);
  // Used memory is total minus available, 16000 - 4000, which is 75 % of the total.
  EXPECT_EQ(sample["ram"].dump(), R"({"used":12000,"total":16000,"pct":75.0,"game":5000})");
  EXPECT_EQ(sample["net"].dump(), R"({"inet":null})");
  EXPECT_EQ(sample["sensor_hint"], "Instala LibreHardwareMonitor (Instalar.bat) para temperatura real del CPU");

  // s.game stays set; only its process goes away, which is enough to report it as not running and
  // to drop its memory.
  machine.remove(4242);
  refresh_process_list(s.processes, std::nullopt);
  const Json gone = sample_sensors(s, false, {});
  EXPECT_EQ(gone["game"].dump(), R"({"running":false})");
  EXPECT_FALSE(gone["ram"].contains("game"));
}

TEST(Bf6Exe, ExactNameInAnyCase) {
  EXPECT_TRUE(is_bf6_exe("BF6.EXE"));
  EXPECT_TRUE(is_bf6_exe("bf6.exe"));
  EXPECT_FALSE(is_bf6_exe("bf6.exe.old"));
  EXPECT_FALSE(is_bf6_exe("bf6.ex"));
}

TEST(ThrottleReasons, EveryBitInOrder) {
  EXPECT_EQ(throttle_reasons(0).dump(), "[]");
  const Json all = throttle_reasons(0xFF);
  // Eight bits are set but five entries come out, so not every bit has one.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].dump(), R"({"label":"Ralentización por hardware","level":"red"})");
  EXPECT_EQ(all[4].dump(), R"j({"label":"Freno de potencia (PSU)","level":"red"})j");
}

}  // namespace
}  // namespace tervalune
