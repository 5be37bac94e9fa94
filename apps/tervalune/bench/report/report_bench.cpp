// The technical report's renderer over a full-size data object: 400 check rows over every domain
// and status, 150 slimming items in 12 groups, 60 matches, 40 sessions, 30 history events, 8
// drives with their partitions and 300 configuration keys.
#include <benchmark/benchmark.h>

#include <string>

#include "report/report.h"

#include "norvane-core/system/gcc_warning.h"

namespace {

using tervalune::Json;

// Builds the whole input by hand, with values derived from loop indexes rather than random
// numbers, so each call returns the same data and the output size changes only with the renderer
// or this function.
Json full_report_data() {
  const char* cats[] = {"Red", "Windows y modo juego", "Gráficos y pantalla", "Panel de control de NVIDIA (configuración 3D)",
                        "KQ: hilos de render y archivo de configuración", "CPU, memoria y almacenamiento", "Otra"};
  const char* statuses[] = {"green", "yellow", "red", "ignored", "manual", "gray", "info"};
  Json checks = Json::array();
  // Both indexes wrap at 7, the length of the two arrays, and must follow them if entries are
  // added. As 3 and 7 share no factor, seven rows in a row visit all the statuses; each category
  // keeps one status, for example category 1 gets index 3, "ignored". The values hold <, > and &,
  // which HTML text has to escape.
  for (int i = 0; i < 400; ++i)
    checks.push_back({{"id", "check_" + std::to_string(i)},
                      {"cat", cats[i % 7]},
                      {"name", "Parámetro número " + std::to_string(i)},
                      {"status", statuses[(i * 3) % 7]},
                      {"value", "Valor <actual> " + std::to_string(i)},
                      {"rec", "Recomendado & más"},
                      {"detail", "Detalle técnico del parámetro con algo de texto para que pese como uno real."}});
  Json gamecfg_entries = Json::array();
  // Only multiples of 3 get a uid ("uid0", "uid3" and so on), so 100 entries have one and 200 have
  // an empty string.
  for (int i = 0; i < 300; ++i)
    gamecfg_entries.push_back({{"uid", i % 3 ? "" : "uid" + std::to_string(i)},
                               {"key", "Config.Key" + std::to_string(i)},
                               {"value", std::to_string(i * 7)},
                               {"desc", "Descripción de la clave"}});
  // Items refer to groups by id: i % 12 must stay within the 12 groups made here. 150 items give
  // g0 to g5 13 each and the other groups 12.
  Json groups = Json::array(), items = Json::array();
  for (int g = 0; g < 12; ++g) groups.push_back({{"id", "g" + std::to_string(g)}, {"name", "Grupo " + std::to_string(g)}});
  // GCC 12 false positive inside std::string (a text put before or over a string).
  NORVANE_GCC_WARNING_OFF("-Wrestrict")
  for (int i = 0; i < 150; ++i)
    items.push_back({{"group", "g" + std::to_string(i % 12)},
                     {"state", i % 2 ? "on" : "off"},
                     {"changed", i % 5 == 0},
                     {"used", i % 7 == 0},
                     {"name", "Servicio " + std::to_string(i)},
                     {"tech", "svc" + std::to_string(i)},
                     {"level", "safe"},
                     {"desc", "Qué hace este servicio"}});
  NORVANE_GCC_WARNING_ON
  Json matches = Json::array();
  // Only the average FPS differs between matches, rising from 143.2 to 202.2.
  for (int i = 0; i < 60; ++i)
    matches.push_back({{"when", "2026-12-01 20:00"}, {"game", "Warzone"}, {"map", "mapa"}, {"fps_avg", 143.2 + i},
                       {"low1", 98.5}, {"stab", 71.5}, {"e2e", 28.4}, {"ping", 31.0}, {"cpu_t", 70}, {"gpu_t", 65}, {"rwc", 6}});
  Json sessions = Json::array();
  for (int i = 0; i < 40; ++i)
    sessions.push_back({{"start", "2026-12-01 20:00"}, {"minutes", 45}, {"avg_fps", 140.5}, {"low1", 90}, {"ping_avg", 30.2},
                        {"cpu_t_max", 80}, {"gpu_t_max", 75}});
  Json events = Json::array();
  // Events are one hour apart. The largest sum, 1,790,104,400, still fits a 32-bit int. Every
  // fourth event, 8 of the 30, is marked as reverted.
  for (int i = 0; i < 30; ++i)
    events.push_back({{"time", 1'790'000'000 + i * 3600}, {"title", "Optimizar PC"}, {"source", "ui"},
                      {"labels", Json::array({"Plan de energía", "Game Mode", "HAGS"})}, {"reverted", i % 4 == 0 ? 1 : 0}});
  Json disks = Json::array();
  // The byte sizes are beyond the 32-bit range, hence the LL suffix. Each drive holds a list with
  // one partition.
  for (int i = 0; i < 8; ++i)
    disks.push_back({{"name", "Disco " + std::to_string(i)}, {"bus", "NVMe"}, {"media", "SSD"}, {"size", 2000398934016LL},
                     {"health", "Healthy"}, {"temp", 41}, {"hours", 12345.6},
                     {"vols", Json::array({{{"letter", "C"}, {"Size", 1000204886016LL}, {"Free", 500000000000LL}}})},
                     {"bench", {{"seq_read", 7000.5}, {"seq_write", 6500}, {"rand4k", 55.5}, {"iops", 14000}}}});
  Json apps = Json::array();
  // Odd entries are "closeable" with close set, even ones are "companion" without it; every third
  // app is running, 14 of the 40.
  for (int i = 0; i < 40; ++i)
    apps.push_back({{"category", i % 2 ? "closeable" : "companion"}, {"name", "App " + std::to_string(i)},
                    {"exes", Json::array({"a.exe", "b.exe"})}, {"running", i % 3 == 0}, {"close", i % 2 == 1}});
  // The sections differ in shape: most lists sit under a key of their own object, while `sessions`
  // is the bare array. The score's total of 400 is written by hand to match the number of check
  // rows and is not computed from them.
  return Json{{"generated_ts", 1'790'000'000.5},
              {"version", "2.3.114"},
              {"checks", {{"checks", checks}, {"info", {{"gamecfg", {{"path", "C:\\x.cfg"}, {"entries", gamecfg_entries}}}}}}},
              {"sysinfo", {{"pc", {{"name", "SALA-PC"}}}, {"disks", disks}}},
              {"slim", {{"items", items}, {"groups", groups}}},
              {"playapps", {{"apps", apps}}},
              {"history", {{"events", events}}},
              {"matches", {{"list", matches}}},
              {"sessions", sessions},
              {"home", {{"score", {{"score", 87}, {"ready", 300}, {"total", 400}}}}}};
}

void BM_RenderFullReport(benchmark::State& state) {
  // Built outside the loop, so only rendering is timed; the data is const and each pass renders
  // the same object.
  const Json data = full_report_data();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string html = tervalune::render_report_html(data, "es", false);
    // Keeps the size of the latest page for the counter below, because `html` is destroyed at the
    // end of each pass. That release is part of the measured time.
    bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
// Each of the 9 repetitions runs the function again and rebuilds the data untimed. Only aggregates
// such as mean and median are printed, not the single runs.
BENCHMARK(BM_RenderFullReport)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
