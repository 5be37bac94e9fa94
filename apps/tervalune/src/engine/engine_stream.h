// The streaming guide's request (POST /api/stream/suggest) and the table of streaming programs by
// executable name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/handles.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// What the machine and the game give the encoder guide.
struct StreamGuideInputs {
  std::string gpu_name, gpu_vendor, cpu_name;  // empty when unknown
  std::optional<std::uint64_t> cpu_cores;
  std::optional<double> upload_mbps, gpu_load, avg_fps, refresh_hz;
  bool operator==(const StreamGuideInputs&) const = default;
};

using StreamGuide = std::function<Json(const StreamGuideInputs&)>;

// The inputs gathered from the published snapshot, the PC inventory and the request body.
StreamGuideInputs stream_guide_inputs(const EngineHandle& engine, const Json& body);

// Gathers the inputs and answers what the guide says.
Json api_stream_suggest(const EngineHandle& engine, const Json& body, const StreamGuide& guide);

// The display name of a streaming program by its executable name (any letter case).
std::optional<std::string> streaming_app_names(std::string_view exe);

}  // namespace tervalune
