// Process, GPU and streaming views.
#include "engine/engine_views.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "engine/engine_stream.h"
#include "network/netgame.h"
#include "network/netserver.h"
#include "network/netview.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

using norvane::sample_process_cpu;

namespace {

// A missing, null or non-number member counts as 0. The sums in `build_streaming_view` rely on
// that, because `finite_or_null` may have left a null in a row they add to.
double number_or_zero(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The card's load comes from the last sensor sample, which may not exist yet or may lack a `gpu`
// object. Each level is checked, and the empty result makes `refresh_process_views` keep the rows
// unscaled.
std::optional<double> sample_gpu_util(const EngineState& s) {
  if (!s.cached_sample || !s.cached_sample->is_object()) return std::nullopt;
  auto g = s.cached_sample->find("gpu");
  if (g == s.cached_sample->end() || !g->is_object()) return std::nullopt;
  auto u = g->find("util");
  if (u == g->end() || !u->is_number()) return std::nullopt;
  return u->get<double>();
}

}  // namespace

// Rows of 30 and 10 with a `util` of 20 have the sum 40 and become 15 and 5. Each row is rounded
// on its own, so the total can differ from `util` by a few tenths.
void normalise_gpu_shares(std::vector<norvane::GpuProcessRow>& rows, double util) {
  double sum = 0;
  for (const auto& r : rows) sum += r.gpu;
  // Written as a negation so that a NaN sum leaves the rows alone too, not just a zero one that
  // could not be divided by.
  if (!(sum > 0)) return;
  for (auto& r : rows) r.gpu = norvane::round_half_away(std::min(r.gpu * util / sum, 100.0) * 10.0) / 10.0;
}

// Works from the process list already held in the state and must run before
// `build_streaming_view`, which reads the `background_rows` and `gpu_rows` filled here. Both of
// those lists are complete; `top` and `gpu_top` are the cut versions for display.
void refresh_process_views(EngineState& s) {
  // 1–3. CPU and memory rows from the second sampler, ranked by cpu × 4 + MiB / 500.
  const auto cpu = sample_process_cpu(s.diag_sampler, s.processes.list);
  // The background rows are copied before the ranking below, so they keep the order of
  // `top_processes_by_ram`. They still contain the watched game.
  auto rows = top_processes_by_ram(s.processes.list, cpu);
  s.background_rows.clear();
  for (const auto& r : rows) s.background_rows.push_back(r.row);
  // A process at 10 % with 500 MiB scores 41 and goes before one at 2 % with 4000 MiB, which
  // scores 16. `strong_order` gives even NaN a fixed place; a plain `>` would break the ordering
  // that the sort requires.
  std::stable_sort(rows.begin(), rows.end(), [](const TopRow& a, const TopRow& b) {
    return std::strong_order(a.cpu * 4 + a.ram_mb / 500, b.cpu * 4 + b.ram_mb / 500) > 0;
  });
  // The watched game is what runs in front: it is not one of the background programs.
  const auto is_game = [&](const TopRow& r) {
    // A row without an unsigned `pid` cannot be matched and is treated as not being the game.
    const auto pid = r.row.find("pid");
    return s.game && pid != r.row.end() && pid->is_number_unsigned() && pid->get<std::uint64_t>() == s.game->pid;
  };
  s.top.clear();
  // The limit looks at the rows kept, not the rows visited, so leaving out the game still yields
  // eight when there are enough.
  for (std::size_t i = 0; i < rows.size() && s.top.size() < 8; ++i)
    if (!is_game(rows[i])) s.top.push_back(rows[i].row);
  // 4.
  s.diag_time = norvane::now_unix_secs();

  // 5–7. GPU rows: shares of the card's load, busiest first.
  const auto nvml = s.nvml.usable ? norvane::nvml_process_utilization(s.nvml) : norvane::NvmlProcessUseMap{};
  std::vector<norvane::GpuProcessRow> gpu;
  // Without a query the list stays empty, and the two GPU lists are then cleared further down
  // instead of keeping old rows.
  if (s.gpu_processes.query) gpu = norvane::gpu_process_usage(s.gpu_processes, nvml, s.processes.names);
  // Scaling comes before the cut to six, so the shares are relative to all processes on the card.
  if (const auto util = sample_gpu_util(s)) normalise_gpu_shares(gpu, *util);
  // Processes with the same share, such as several idle ones at 0, are ordered by their video
  // memory.
  std::stable_sort(gpu.begin(), gpu.end(), [](const auto& a, const auto& b) {
    if (a.gpu != b.gpu) return a.gpu > b.gpu;
    return a.vram_mb > b.vram_mb;
  });
  // These are copies: the renaming below changes `gpu_top` but leaves the names in `gpu_rows` as
  // they were.
  std::vector<norvane::GpuProcessRow> top(gpu.begin(), gpu.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(gpu.size(), 6)));
  // 8. The watched game stays listed, under its exe name.
  if (s.game) {
    auto game_row = std::find_if(gpu.begin(), gpu.end(), [&](const auto& r) { return r.pid == s.game->pid; });
    if (game_row != gpu.end()) {
      auto in_top = std::find_if(top.begin(), top.end(), [&](const auto& r) { return r.pid == s.game->pid; });
      if (in_top != top.end()) {
        in_top->name = s.game->exe;
      } else {
        // A game ranked ninth takes the place of the sixth row and stands last. With fewer than
        // six rows it would already be in the list.
        if (top.size() == 6) top.pop_back();
        top.push_back(*game_row);
        top.back().name = s.game->exe;
      }
    }
  }
  // 9.
  s.gpu_top.clear();
  for (const auto& r : top) s.gpu_top.push_back(norvane::gpu_process_rows(r));
  s.gpu_rows.clear();
  for (const auto& r : gpu) s.gpu_rows.push_back(norvane::gpu_process_rows(r));
}

void build_streaming_view(EngineState& s) {
  Json apps = Json::array();
  // The pointer goes into the `apps` array and is valid until the next `push_back`, so each loop
  // turn looks it up again.
  const auto app_of = [&](const std::string& name) -> Json* {
    for (auto& a : apps)
      if (a["app"] == name) return &a;
    return nullptr;
  };
  for (const auto& row : s.background_rows) {
    const std::string exe = row.contains("name") && row["name"].is_string() ? row["name"].get<std::string>() : "";
    const auto name = streaming_app_names(exe);
    if (!name) continue;
    Json* app = app_of(*name);
    if (!app) {
      // The processes of one program fold into a single entry whose `exe` is the first one met;
      // CPU and memory are added up below.
      apps.push_back(Json{{"app", *name}, {"exe", exe}, {"cpu", 0.0}, {"ram_mb", 0.0}, {"gpu", 0.0}, {"engine", nullptr}, {"encoding", false}});
      app = &apps.back();
    }
    (*app)["cpu"] = tervalune::finite_or_null(number_or_zero(*app, "cpu") + number_or_zero(row, "cpu"));
    (*app)["ram_mb"] = tervalune::finite_or_null(number_or_zero(*app, "ram_mb") + number_or_zero(row, "ram_mb"));
  }
  // GPU rows can only add to a program found among the background rows; they never create an
  // entry.
  if (!apps.empty()) {
    for (const auto& row : s.gpu_rows) {
      const std::string exe = row.contains("name") && row["name"].is_string() ? row["name"].get<std::string>() : "";
      const auto name = streaming_app_names(exe);
      Json* app = name ? app_of(*name) : nullptr;
      if (!app) continue;
      // The share is that of the busiest single row, not a sum: rows of 6 and 9 give 9, with the
      // engine of the second. While no row is above 0, `engine` stays null.
      if (number_or_zero(row, "gpu") > number_or_zero(*app, "gpu")) {
        (*app)["gpu"] = row["gpu"];
        (*app)["engine"] = row["engine"];
      }
      const std::string engine = row.contains("engine") && row["engine"].is_string() ? row["engine"].get<std::string>() : "";
      if (norvane::uni_lower_text(engine).find("codificación") != std::string::npos) (*app)["encoding"] = true;
    }
  }
  Json view = Json::object();
  view["apps"] = std::move(apps);
  view["t"] = tervalune::finite_or_null(norvane::now_unix_secs());
  s.streaming = std::move(view);
}

void add_view_keys(EngineState& s, Json& snapshot, bool detail) {
  Json top = Json::array();
  for (const auto& r : s.top) top.push_back(r);
  snapshot["top"] = std::move(top);
  Json gpu_top = Json::array();
  for (const auto& r : s.gpu_top) gpu_top.push_back(r);
  snapshot["gpu_top"] = std::move(gpu_top);
  snapshot["streaming"] = detail ? s.streaming : Json(nullptr);
  const NetStateHandle net = net_state();
  // This call is made even when `server_watch` is off; an empty id means that no game is being
  // watched.
  if (net) net_trace_control(net, s.game ? std::optional<std::uint32_t>(s.game->pid) : std::nullopt);
  const auto watch = s.config.find("server_watch");
  // Just an explicit boolean false switches the view off. A missing key or a value of another type
  // leaves it on.
  const bool off = watch != s.config.end() && watch->is_boolean() && !watch->get<bool>();
  snapshot["server"] = off || !net ? Json(nullptr) : server_view_json(*net, true);
}

}  // namespace tervalune
