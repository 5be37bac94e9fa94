// The DLSS advisor's state: one measurement per DLSS preset letter plus the advisor's bookkeeping,
// in one process-wide record behind its lock, kept in "dlss_analisis.json" of the data folder.
// The start fills it from that file; the advisor (analysis, recommendation) works on it later.
// Reading here never writes the file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "json.h"

namespace tervalune {

using norvane::Json;

struct DlssMeasurement {
  double cpu = 0, gpu = 0, ft = 0;  // median busy and frame times, ms
  std::uint64_t frames = 0;
  double ts = 0;
  bool assumed = false;
  double gshare = 0;
  double flat = 0, p99 = 0, spm = 0;
  double sp[3] = {0, 0, 0};
};

struct DlssAnalysisState {
  std::map<std::string, DlssMeasurement> meas;  // by preset letter (one character)
  std::optional<std::string> last;
  std::optional<std::string> umode;
  std::optional<std::string> manual;
  std::optional<std::string> notified;
  bool armed = false;
  bool verify = false;
  unsigned fails = 0;
  std::optional<double> vram_peak;
};

// The process-wide record and its lock.
struct DlssCell {
  std::mutex lock;
  DlssAnalysisState state;
};
DlssCell& dlss_cell();

// The advisor's state as the file describes it (anything unreadable takes the empty value).
DlssAnalysisState dlss_state_from_json(const std::optional<Json>& file);
// Start step: fills the process-wide record from "dlss_analisis.json".
void restore_dlss_state();

// Tests: the empty record again.
void dlss_reset_for_tests();

}  // namespace tervalune
