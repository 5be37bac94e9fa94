/*
 * Collects what an encoder guide needs to know about the machine and the running game, and passes
 * it to the guide the caller supplies. The values come from the published status snapshot, the PC
 * inventory copied under its lock, and the request body. A key that is missing or of the wrong
 * type leaves its input empty instead of failing the request. A separate lookup turns a streaming
 * program's executable name into its display name.
 */
#include "engine/engine_stream.h"

#include <map>
#include <mutex>

#include "base/engine.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

const Json* member(const Json& obj, const char* a, const char* b) {
  if (!obj.is_object()) return nullptr;
  const auto outer = obj.find(a);
  if (outer == obj.end() || !outer->is_object()) return nullptr;
  const auto inner = outer->find(b);
  return inner == outer->end() ? nullptr : &*inner;
}

std::optional<std::string> text_at(const Json& obj, const char* a, const char* b) {
  const Json* v = member(obj, a, b);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<double> number_at(const Json* v) {
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

// Takes the speed as a JSON number or as text, so 12.5 and " 12.5 " both give 12.5; text that does
// not parse leaves it unknown.
std::optional<double> upload_speed(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find("upload_mbps");
  if (it == body.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  double v = 0;
  if (it->is_string() && norvane::parse_f64(norvane::uni_trim_space(it->get_ref<const std::string&>()), v)) return v;
  return std::nullopt;
}

}  // namespace

StreamGuideInputs stream_guide_inputs(const EngineHandle& engine, const Json& body) {
  const auto published = snapshot_handle(engine);
  const Json snap = published ? *published : Json::object();
  Json inventory;
  {
    // Held only for the copy, so the lookups below and the guide run without this lock.
    std::lock_guard lock(engine->inventory_lock);
    inventory = engine->inventory;
  }
  StreamGuideInputs in;
  in.upload_mbps = upload_speed(body);
  // The inventory's name wins, even an empty one; the snapshot's is used when the inventory has no
  // text there.
  in.gpu_name = text_at(inventory, "gpu", "name").value_or(text_at(snap, "gpu", "name").value_or(""));
  in.gpu_vendor = text_at(inventory, "gpu", "vendor").value_or("");
  in.cpu_name = text_at(inventory, "cpu", "name").value_or(text_at(snap, "cpu", "name").value_or(""));
  if (const Json* cores = member(inventory, "cpu", "cores"); cores && cores->is_number_unsigned())
    in.cpu_cores = cores->get<std::uint64_t>();
  // Load and frame rate are taken only while `fps.active` is true; otherwise both stay unset, so
  // idle figures are not passed on as a game's.
  const Json* active = member(snap, "fps", "active");
  if (active && active->is_boolean() && active->get<bool>()) {
    in.gpu_load = number_at(member(snap, "gpu", "util"));
    in.avg_fps = number_at(member(snap, "fps", "avg10"));
  }
  if (snap.is_object() && snap.contains("max_hz")) in.refresh_hz = number_at(&snap["max_hz"]);
  return in;
}

Json api_stream_suggest(const EngineHandle& engine, const Json& body, const StreamGuide& guide) {
  return guide(stream_guide_inputs(engine, body));
}

std::optional<std::string> streaming_app_names(std::string_view exe) {
  // Keys must be in lower case, because the name is lower-cased before the lookup: "OBS64.EXE"
  // finds "obs64.exe".
  static const std::map<std::string, std::string, std::less<>> kNames = {
      {"obs.exe", "OBS Studio"},
      {"obs64.exe", "OBS Studio"},
      {"obs32.exe", "OBS Studio"},
      {"streamlabs obs.exe", "Streamlabs"},
      {"streamlabs desktop.exe", "Streamlabs"},
      {"xsplit.core.exe", "XSplit"},
      {"xsplit.broadcaster.exe", "XSplit"},
      {"vmix.exe", "vMix"},
      {"vmix64.exe", "vMix"},
      {"meld studio.exe", "Meld Studio"},
      {"tiktok live studio.exe", "TikTok LIVE Studio"},
      {"tiktokstudio.exe", "TikTok LIVE Studio"},
      {"prismlivestudio.exe", "PRISM Live Studio"},
      {"twitch studio.exe", "Twitch Studio"},
  };
  const auto it = kNames.find(norvane::uni_lower_text(exe));
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

}  // namespace tervalune
