// Map recognition from the game's screen text: while the game's window is in front, a run
// captures the game's monitor every two seconds, reads the text of the top-left part of the
// picture (every third time the whole picture) and votes the lines against a fixed table of map
// names; the first name with two votes is kept, with its time, for the match tracker.
// Used by the match tracker (`current_ocr_map` when it closes a match). A run lives on its own
// thread; the result, the launch throttle and the running flag are process-wide.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles.h"
#include "norvane-sys/screentext.h"

namespace tervalune {

// One row of the recognition table: the upper-case key a read line is compared with, the name
// recognition yields, the map id ("" for maps in no game list) and the size class.
struct MapRecognitionRow {
  std::string_view key, display_name, map_id, size;
};
const std::array<MapRecognitionRow, 16>& map_recognition_rows();

// The row and the edit distance between a word and the row's key, counted over bytes.
std::pair<const MapRecognitionRow*, std::size_t> levenshtein_distance(std::string_view word, const MapRecognitionRow& row);

// A read line as compared with the keys: accents folded, upper case, only A–Z and 0–9 kept.
std::string normalize_map_line(std::string_view line);

struct MapLineMatch {
  const MapRecognitionRow* row = nullptr;
  int votes = 0;  // 2 exact, 1 approximate or contained
};
// The row a read line stands for, if any.
std::optional<MapLineMatch> match_map_line(std::string_view line);

// The votes of one run: both rows of one map count together.
class MapVotes {
 public:
  // Adds the line's votes; the display name once it has two or more.
  std::optional<std::string> add_line(std::string_view line);

 private:
  std::vector<std::pair<std::string, int>> counts_;
};

// A tightly packed 32-bit BGRA picture.
using BgraImage = norvane::BgraPicture;
// The top-left `width` × `height` region of a frame `frame_width` pixels wide, halved (averaging
// 2 × 2 blocks, an odd last row or column dropped) until neither side exceeds `limit`.
BgraImage crop_bgra_region(std::span<const std::uint8_t> frame, int frame_width, int width, int height, int limit);

// What a run needs of the system, behind two seams.
struct FrameSource {
  virtual ~FrameSource() = default;
  // The monitor of the foreground window when that window belongs to the process.
  virtual std::optional<std::uintptr_t> game_monitor(unsigned long pid) = 0;
  // (Re)makes the capture of one monitor; false when it cannot be set up.
  virtual bool start_capture(std::uintptr_t monitor) = 0;
  // One poll of the capture: nothing while no frame has arrived; an arrived frame that is empty
  // or could not be read comes as an empty picture.
  virtual std::optional<BgraImage> try_next_frame() = 0;
  virtual void close() = 0;
};
struct OcrEngine {
  virtual ~OcrEngine() = default;
  // The engine's largest image side, when it tells.
  virtual std::optional<int> max_image_dimension() = 0;
  // The recognised lines in order; nothing when recognition fails.
  virtual std::optional<std::vector<std::string>> recognize(const BgraImage& image) = 0;
};
// Screen capture and text recognition of this system (the platform layer's unless a test
// installed others); nullptr where either is not supported.
struct MapOcrPlatform {
  virtual ~MapOcrPlatform() = default;
  virtual std::unique_ptr<FrameSource> frame_source() = 0;
  virtual std::unique_ptr<OcrEngine> ocr_engine() = 0;
};
void set_map_ocr_platform_for_tests(MapOcrPlatform* platform);  // nullptr: the system's

// One recognition run for the game's process (at most 240 s); the display name or nothing.
std::optional<std::string> recognize_map(const EngineHandle& engine, unsigned long pid);
// The thread body: runs `recognize_map`, stores and logs a recognised name, clears the running flag.
void map_ocr_thread(const EngineHandle& engine, unsigned long pid);
// Starts a run on its own thread for the recorded game, at most once per 30 s and one at a time.
void start_map_ocr(const EngineHandle& engine);
// The stored name when it was recognised at `since` (Unix seconds) or later.
std::optional<std::string> current_ocr_map(double since);
bool map_ocr_running();

void mapocr_reset_for_tests();

}  // namespace tervalune
