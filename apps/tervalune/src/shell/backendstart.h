// Backend start: `backend_start` fills the backend record's set-once members, migrates and
// registers the recording hotkey and starts the background threads, last the engine's; POST
// /api/hotkey changes, pauses and resumes the recording hotkey, whose press starts or stops a
// recording. Everything here runs once at start or on a request worker; the backend's share of
// each snapshot is the engine's (engine/backendstatus.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/handles.h"
#include "shell/startup.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

struct BackendState;
struct AppContext;

// Start step 16: takes the start record and returns once the background threads are started.
void backend_start(EngineStartRecord record);
// Its steps 2–12 (configuration copy, recording request, the "grabar" binding, the F11 migration
// and the registration), on their own for tests.
// Steps 3–6 of the start: the recorder with its beep, its frame sink first among the frame
// listeners, and its cell.
void start_recorder(BackendState& state, const Json& config);
void start_recording_hotkey(BackendState& state);

// POST /api/hotkey: {"action": "pause" | "resume"} or a new {"hotkey"}.
Json api_hotkey(BackendState& state, const Json& body);
// The settings' `record_hotkey` when the key is there, else the configuration's; "" unless a text.
std::string effective_record_hotkey(const EngineHandle& engine, const Json& config);
// The callback of the "grabar" hotkey: starts a recording with the last request, or stops it.
void toggle_recording();
// Its outcome: the error text when the recorder is missing.
std::optional<std::string> toggle_recording_outcome();
// The recorder's start/end tones on a thread of their own; nothing when beeps are off.
void spawn_record_beep(bool enabled, std::string_view event);
void record_beep_tones(bool is_start);

// POST /api/hotkey.
void attach_backendstart(AppContext& app);

}  // namespace tervalune
