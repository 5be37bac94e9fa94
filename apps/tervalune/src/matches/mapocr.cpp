/*
 * Finds out which map is being played by reading the game's screen on a detached thread and leaves
 * the name for a later query. A start request passes three gates in order (a recorded game, the
 * launch throttle, the running flag) before the thread is made. The run then loops over capture,
 * crop, text recognition and voting until one name has enough votes, the game ends or time runs
 * out. Throttle time and result each have their own mutex and the running flag is atomic, so
 * requests, the run and queries may come from different threads. System access goes through a
 * replaceable platform object.
 */
#include "matches/mapocr.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "base/engine.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/unicode.h"

namespace tervalune {

namespace {

// Keys must be in the form normalize_map_line produces, capitals and digits without spaces, or the
// exact comparison can't hit them. Two keys may share a display name, as REBIRTHISLAND and
// ISLAREBIRTH do, and their votes then add up. Row order decides ties in the approximate match:
// the earlier row wins.
constexpr std::array<MapRecognitionRow, 16> kRows = {{
    {"VERDANSK", "Verdansk", "verdansk", "grande"},
    {"AVALON", "Avalon", "avalon", "grande"},
    {"HAJIN", "Hajin", "hajin", "grande"},
    {"URZIKSTAN", "Urzikstan", "", "grande"},
    {"ALMAZRAH", "Al Mazrah", "", "grande"},
    {"HAVENSHOLLOW", "Haven's Hollow", "havens_hollow", "chico"},
    {"HAUNTEDHOLLOW", "Haunted Hollow", "", "chico"},
    {"REBIRTHISLAND", "Rebirth Island", "rebirth", "chico"},
    {"ISLAREBIRTH", "Rebirth Island", "rebirth", "chico"},
    {"FORTUNESKEEP", "Fortune's Keep", "fortunes_keep", "chico"},
    {"FORTALEZADEFORTUNE", "Fortune's Keep", "fortunes_keep", "chico"},
    {"ZODIAC", "Zodiac", "zodiac", "chico"},
    {"VONDEL", "Vondel", "vondel", "chico"},
    {"AREA99", "Area 99", "", "chico"},
    {"ASHIKAISLAND", "Ashika Island", "", "chico"},
    {"ISLAASHIKA", "Ashika Island", "", "chico"},
}};

// All five are seconds: the gap between starts, the length of a run, the pause before each
// capture, the pause between polls and the longest wait for a frame.
constexpr double kMinStartGap = 30, kLongestRun = 240, kCyclePause = 2, kFramePoll = 0.05, kFrameWait = 1.5;
// Longest picture side in pixels given to the recogniser. The first serves both as the fallback
// when the engine names no maximum and as a cap when it names a larger one.
constexpr int kDefaultLimit = 2000, kFullFrameLimit = 1600;

// Accented capitals and small letters that count as their plain letter.
char fold_accent(char32_t c) {
  switch (c) {
    case U'À': case U'Á': case U'Ä': case U'à': case U'á': case U'ä': return 'A';
    case U'È': case U'É': case U'Ë': case U'è': case U'é': case U'ë': return 'E';
    case U'Ì': case U'Í': case U'Ï': case U'ì': case U'í': case U'ï': return 'I';
    case U'Ñ': case U'ñ': return 'N';
    case U'Ò': case U'Ó': case U'Ö': case U'ò': case U'ó': case U'ö': return 'O';
    case U'Ù': case U'Ú': case U'Ü': case U'ù': case U'ú': case U'ü': return 'U';
    default: break;
  }
  if (c >= U'a' && c <= U'z') return static_cast<char>(c - U'a' + U'A');
  if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return static_cast<char>(c);
  // Zero tells the caller to drop the character. Spaces, apostrophes and punctuation end here,
  // which is how "Haven's Hollow" becomes HAVENSHOLLOW.
  return 0;
}

// Counts the changes from white space to anything else, so leading, trailing and doubled blanks
// add nothing: "  Al  Mazrah " has 2 words. The decoder moves `i` past each character.
std::size_t word_count(std::string_view line) {
  std::size_t words = 0, i = 0;
  bool in_word = false;
  while (i < line.size()) {
    const bool blank = norvane::uni_is_white_space(norvane::next_utf8_char(line, i));
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

// Keys searched inside a longer line, in this order (HAJIN is too short a word to trust there).
constexpr std::string_view kContainedOrder[] = {"VERDANSK",      "AVALON",        "URZIKSTAN",          "ALMAZRAH",
                                                "HAVENSHOLLOW",  "HAUNTEDHOLLOW", "REBIRTHISLAND",      "ISLAREBIRTH",
                                                "FORTUNESKEEP",  "FORTALEZADEFORTUNE", "ZODIAC",        "VONDEL",
                                                "AREA99",        "ASHIKAISLAND",  "ISLAASHIKA"};

// Exact comparison; nullptr when no row has the key. match_map_line uses the result for
// kContainedOrder unchecked, so each key listed there must also exist in kRows.
const MapRecognitionRow* row_of_key(std::string_view key) {
  for (const auto& r : kRows)
    if (r.key == key) return &r;
  return nullptr;
}

// Process-wide records.
std::mutex g_throttle_lock;
// Unix seconds of the last accepted start, guarded by g_throttle_lock. Zero lets the first request
// through.
double g_last_start = 0;
std::atomic<bool> g_running{false};
std::mutex g_result_lock;
// The last recognised name and its Unix time, guarded by g_result_lock. A run that finds nothing
// leaves the earlier value in place, which is why readers filter by time.
std::optional<std::pair<std::string, double>> g_result;
// Not owned: the installed object must outlive the runs that use it.
std::atomic<MapOcrPlatform*> g_test_platform{nullptr};

// The run's view of the platform layer's screen capture and text recognition.
struct SystemFrameSource final : FrameSource {
  explicit SystemFrameSource(std::unique_ptr<norvane::MonitorCapture> c) : capture(std::move(c)) {}
  std::optional<std::uintptr_t> game_monitor(unsigned long pid) override { return norvane::foreground_monitor_of_process(pid); }
  bool start_capture(std::uintptr_t monitor) override { return capture->start(monitor); }
  std::optional<BgraImage> try_next_frame() override { return capture->try_next_frame(); }
  void close() override { capture->close(); }
  std::unique_ptr<norvane::MonitorCapture> capture;
};
struct SystemOcrEngine final : OcrEngine {
  explicit SystemOcrEngine(std::unique_ptr<norvane::TextRecognizer> r) : reader(std::move(r)) {}
  std::optional<int> max_image_dimension() override { return reader->max_image_dimension(); }
  std::optional<std::vector<std::string>> recognize(const BgraImage& image) override { return reader->recognize(image); }
  std::unique_ptr<norvane::TextRecognizer> reader;
};
struct SystemPlatform final : MapOcrPlatform {
  std::unique_ptr<FrameSource> frame_source() override {
    auto capture = norvane::open_monitor_capture();
    if (!capture) return nullptr;
    return std::make_unique<SystemFrameSource>(std::move(capture));
  }
  std::unique_ptr<OcrEngine> ocr_engine() override {
    // Map names are read in English first; the user's languages are the fallback.
    auto reader = norvane::open_text_recognizer("en-US");
    if (!reader) return nullptr;
    return std::make_unique<SystemOcrEngine>(std::move(reader));
  }
};

// A run asks for the platform once at its beginning, so installing another one midway affects only
// later runs.
MapOcrPlatform& platform() {
  if (auto* p = g_test_platform.load()) return *p;
  static SystemPlatform system;
  return system;
}

}  // namespace

const std::array<MapRecognitionRow, 16>& map_recognition_rows() { return kRows; }

// Keeps two rows of the edit-distance table instead of the whole. `prev[j]` is the cost of turning
// the key's first i-1 bytes into the word's first j bytes; `cur` is the same for i bytes. AVAL0N
// against AVALON costs 1, and an empty word costs the key's full length.
std::pair<const MapRecognitionRow*, std::size_t> levenshtein_distance(std::string_view word, const MapRecognitionRow& row) {
  std::vector<std::size_t> prev(word.size() + 1), cur(word.size() + 1);
  for (std::size_t j = 0; j <= word.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= row.key.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 0; j < word.size(); ++j)
      cur[j + 1] = std::min({prev[j + 1] + 1, prev[j] + (row.key[i - 1] == word[j] ? 0 : 1), cur[j] + 1});
    std::swap(prev, cur);
  }
  // The last swap moved the finished row into `prev`; with `cur` the answer would be one row old.
  return {&row, prev[word.size()]};
}

std::string normalize_map_line(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size())
    if (const char c = fold_accent(norvane::next_utf8_char(line, i))) out.push_back(c);
  return out;
}

// Tries the strictest test first: an equal key gives 2 votes, then a near miss or a key inside the
// text gives 1. The word count comes from the raw line, because normalising removes the blanks.
std::optional<MapLineMatch> match_map_line(std::string_view line) {
  const std::size_t words = word_count(line);
  if (words < 1 || words > 6) return std::nullopt;
  const std::string text = normalize_map_line(line);
  if (text.size() < 4) return std::nullopt;
  if (const auto* row = row_of_key(text)) return MapLineMatch{row, 2};
  // Longer lines skip the approximate test and can match only by containing a key.
  if (words < 4) {
    std::pair<const MapRecognitionRow*, std::size_t> best{nullptr, 0};
    for (const auto& r : kRows) {
      const auto d = levenshtein_distance(text, r);
      if (!best.first || d.second < best.second) best = d;
    }
    // Allows one edit per four key characters: VERDANSK (8) tolerates 2, HAJIN (5) only 1.
    // `best.first` is set because the table isn't empty. A failed test falls through to the search
    // below, where "Rebirth Island Resurgence", 10 edits away from its key, still gets 1 vote.
    if (4 * best.second <= best.first->key.size() && best.first->key.size() >= 5) return MapLineMatch{best.first, 1};
  }
  for (const auto key : kContainedOrder)
    if (text.find(key) != std::string::npos) return MapLineMatch{row_of_key(key), 1};
  return std::nullopt;
}

std::optional<std::string> MapVotes::add_line(std::string_view line) {
  const auto match = match_map_line(line);
  if (!match) return std::nullopt;
  const std::string name(match->row->display_name);
  // Counting by display name rather than by key is what joins the English and Spanish spellings of
  // one map.
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == name; });
  if (it == counts_.end()) it = counts_.insert(counts_.end(), {name, 0});
  it->second += match->votes;
  // One exact line is enough; otherwise two weaker ones are needed, from the same picture or from
  // different ones.
  if (it->second >= 2) return name;
  return std::nullopt;
}

BgraImage crop_bgra_region(std::span<const std::uint8_t> frame, int frame_width, int width, int height, int limit) {
  BgraImage img;
  img.width = std::max(width, 0);
  img.height = std::max(height, 0);
  const std::size_t row_bytes = static_cast<std::size_t>(img.width) * 4;
  const std::size_t stride = static_cast<std::size_t>(std::max(frame_width, 0)) * 4;
  // Checked before any copying, since the rows are read at `frame_width` * 4 byte steps without
  // further bounds tests.
  if (row_bytes > stride || stride * static_cast<std::size_t>(img.height) > frame.size()) {
    // A region outside the frame has nothing to copy.
    return BgraImage{};
  }
  img.pixels.resize(row_bytes * static_cast<std::size_t>(img.height));
  for (int y = 0; y < img.height; ++y)
    std::copy_n(frame.data() + stride * y, row_bytes, img.pixels.data() + row_bytes * y);
  // The floor of 1 keeps the loop finite: a side of 0 halves to 0 and would exceed a negative
  // limit forever.
  const int lim = std::max(limit, 1);
  // A whole 3440 × 1440 frame with limit 1600 becomes 1720 × 720, then 860 × 360. Both sides are
  // halved together, even if only one is too long.
  while (img.width > lim || img.height > lim) {
    const int w2 = img.width / 2, h2 = img.height / 2;
    std::vector<std::uint8_t> half(static_cast<std::size_t>(w2) * h2 * 4);
    const std::size_t src_row = static_cast<std::size_t>(img.width) * 4;
    for (int y = 0; y < h2; ++y)
      for (int x = 0; x < w2; ++x)
        for (int b = 0; b < 4; ++b) {
          // `src_row` uses the undivided width, so an odd last column is stepped over instead of
          // shifting the rows below. The four bytes averaged belong to the same colour channel.
          const std::size_t top = src_row * (2 * y) + (2 * x) * 4 + b, bottom = top + src_row;
          const unsigned sum = img.pixels[top] + img.pixels[top + 4] + img.pixels[bottom] + img.pixels[bottom + 4];
          half[(static_cast<std::size_t>(y) * w2 + x) * 4 + b] = static_cast<std::uint8_t>(sum >> 2);
        }
    img.pixels = std::move(half);
    img.width = w2;
    img.height = h2;
  }
  return img;
}

void set_map_ocr_platform_for_tests(MapOcrPlatform* p) { g_test_platform = p; }

std::optional<std::string> recognize_map(const EngineHandle& engine, unsigned long pid) {
  auto& sys = platform();
  auto source = sys.frame_source();
  if (!source) return std::nullopt;
  auto ocr = sys.ocr_engine();
  if (!ocr) return std::nullopt;
  const int limit = std::min(ocr->max_image_dimension().value_or(kDefaultLimit), kDefaultLimit);
  const int full_limit = std::min(limit, kFullFrameLimit);

  auto& clock = norvane::clock();
  // Run length is measured on the monotonic clock, so a change of the system time doesn't stretch
  // or cut it.
  const double start = clock.monotonic_secs();
  MapVotes votes;
  long frames = 0;
  bool capturing = false;  // a capture set exists, made for `capture_monitor`
  std::uintptr_t capture_monitor = 0;
  bool capture_failed = false;
  // Closes an open capture on every way out, exceptions included. It refers to `capturing` itself,
  // so it sees the value at exit, and being declared after `source` it is destroyed first.
  struct Closer {
    FrameSource& s;
    const bool& open;
    ~Closer() {
      if (open) s.close();
    }
  } closer{*source, capturing};

  while (clock.monotonic_secs() - start < kLongestRun) {
    // Pausing at the top means that each `continue` below also waits before the next try.
    clock.sleep_secs(kCyclePause);
    if (!game_running(engine)) return std::nullopt;
    const auto monitor = source->game_monitor(pid);
    // With another window in front, the capture and the votes so far are kept.
    if (!monitor) continue;
    if (!capturing || capture_monitor != *monitor) {
      if (capturing) source->close();
      capturing = false;
      if (!source->start_capture(*monitor)) {
        // The first failed start is forgiven, the second ends the run. A success in between
        // doesn't clear the flag.
        if (capture_failed) return std::nullopt;
        capture_failed = true;
        continue;
      }
      capturing = true;
      capture_monitor = *monitor;
    }
    std::optional<BgraImage> frame;
    const double wait_start = clock.monotonic_secs();
    while (!(frame = source->try_next_frame())) {
      // Polling gives up after the wait limit and the cycle starts over, so the game's end is
      // still noticed when no frames arrive.
      if (clock.monotonic_secs() - wait_start >= kFrameWait) break;
      clock.sleep_secs(kFramePoll);
    }
    if (!frame || frame->width <= 0 || frame->height <= 0) continue;
    ++frames;
    // Only usable frames are counted, so the 3rd, 6th and 9th are read whole. The others are cut
    // to 55 % by 40 %: 2560 × 1440 gives 1408 × 576.
    const bool whole = frames % 3 == 0;
    const int w = whole ? frame->width : frame->width * 55 / 100;
    const int h = whole ? frame->height : frame->height * 40 / 100;
    const auto region = crop_bgra_region(frame->pixels, frame->width, w, h, whole ? full_limit : limit);
    const auto lines = ocr->recognize(region);
    if (!lines) continue;
    for (const auto& line : *lines)
      if (auto name = votes.add_line(line)) return name;
  }
  return std::nullopt;
}

void map_ocr_thread(const EngineHandle& engine, unsigned long pid) {
  std::optional<std::string> name;
  // An exception leaving a thread's function would terminate the program; catching it here also
  // lets the flag below be cleared.
  try {
    name = recognize_map(engine, pid);
  } catch (const std::exception&) {
    norvane::log_line("Reconocimiento del mapa: error inesperado");
  }
  if (name) {
    norvane::log_line("Mapa reconocido: " + *name);
    std::lock_guard lock(g_result_lock);
    g_result = std::make_pair(*name, norvane::now_unix_secs());
  }
  // Cleared after the result is stored, so whoever sees the run finished can already read its
  // name.
  g_running = false;
}

void start_map_ocr(const EngineHandle& engine) {
  if (!engine) return;
  unsigned long pid = 0;
  {
    // The lock is held just long enough to copy the process id; the thread works with the copy.
    std::lock_guard lock(engine->game_lock);
    if (!engine->current_game) return;
    pid = engine->current_game->pid;
  }
  {
    std::lock_guard lock(g_throttle_lock);
    const double now = norvane::now_unix_secs();
    if (now - g_last_start < kMinStartGap) return;
    // Recorded before the running flag is tested, so a request turned away by a run in progress
    // also restarts the 30 seconds.
    g_last_start = now;
  }
  // The exchange tests and sets in one step, so of two simultaneous callers only one goes on.
  if (g_running.exchange(true)) return;
  try {
    // Captures by copy, because this function returns while the thread is still working.
    std::thread([engine, pid] { map_ocr_thread(engine, pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread nobody else would clear the flag, and later starts would be refused.
    g_running = false;
  }
}

std::optional<std::string> current_ocr_map(double since) {
  std::lock_guard lock(g_result_lock);
  // The bound is inclusive: a name stored at 1000 answers for `since` 1000 but not for 1001.
  // Asking doesn't use the result up.
  if (g_result && g_result->second >= since) return g_result->first;
  return std::nullopt;
}

bool map_ocr_running() { return g_running.load(); }

// Call this with no run in progress: it neither stops the thread nor touches the running flag, and
// a run ending later would store its name again.
void mapocr_reset_for_tests() {
  g_test_platform = nullptr;
  norvane::screen_text_reset_for_tests();
  {
    std::lock_guard lock(g_throttle_lock);
    g_last_start = 0;
  }
  std::lock_guard lock(g_result_lock);
  g_result.reset();
}

}  // namespace tervalune
