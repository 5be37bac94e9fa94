// The monitors behind the desktop's display outputs: each output's device name, primary flag,
// the monitor's description and its device interface path (where the system keeps the monitor's
// EDID) or, where the system hands it out directly, the EDID bytes; and whether the system's HDR
// (advanced colour) is on per output. Nothing is kept between calls; failures leave things out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

struct MonitorOutput {
  std::string device;  // such as \\.\DISPLAY1
  bool primary = false;
  std::string description;
  std::string interface_path;       // empty where there is none
  std::optional<std::string> edid;  // the EDID bytes when the system gives them without the registry
};

// The outputs attached to the desktop that have a monitor, in the system's order.
std::vector<MonitorOutput> monitor_outputs();
// Output device name → HDR on; empty when the display configuration cannot be read (always on
// Linux, which has no such facility).
std::map<std::string, bool> hdr_states();

}  // namespace norvane
