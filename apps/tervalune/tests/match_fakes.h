// A matches host for tests that answers "nothing" everywhere: no game, no review, no settings, no
// configuration analysis, no map. A test derives from it and overrides what it needs.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "matches/matchhost.h"

namespace tervalune::testing {

struct NullMatchHost : MatchHost {
  Json host_settings() override { return Json::object(); }
  void host_set_settings(Json) override {}
  Json host_overlay_items() override { return nullptr; }
  bool host_game_running() override { return false; }
  std::optional<Json> host_current_game() override { return std::nullopt; }
  Json host_review_info() override { return Json::object(); }
  Json host_config() override { return Json::object(); }
  std::optional<Json> host_game_config_context() override { return std::nullopt; }
  Json host_cpu_topology() override { return Json::object(); }
  Json host_analyze_game_config(const Json&, const Json&) override { return nullptr; }
  Json host_game_config_options() override { return Json::object(); }
  bool host_skip_config_analysis() override { return false; }
  std::expected<Json, std::string> host_write_game_config(const std::string&, const Json&) override {
    return std::unexpected(std::string("no"));
  }
  void host_record_game_config_change(const Json&) override {}
  bool host_flag() override { return true; }
  void start_map_ocr() override {}
  std::optional<std::string> current_ocr_map(double) override { return std::nullopt; }
};

}  // namespace tervalune::testing
