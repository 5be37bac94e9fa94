// Screen capture of one monitor and the system's text recognition, for the map recognition.
// Called by the matches' map recognition on its own thread; a capture or recogniser is used and
// dropped on the thread that opened it. Windows: Windows.Graphics.Capture with Direct3D 11 and
// Windows.Media.Ocr through the Windows Runtime, whose libraries are loaded at run time so the
// program starts where they are missing. Linux has neither: both answer "not supported".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// A tightly packed 32-bit BGRA picture (rows of width × 4 bytes, top row first).
struct BgraPicture {
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
};

// The monitor (an opaque id) of the foreground window when that window belongs to the process.
std::optional<std::uintptr_t> foreground_monitor_of_process(unsigned long pid);

class MonitorCapture {
 public:
  virtual ~MonitorCapture() = default;
  // Captures one monitor from now on, closing the capture made before; false when it cannot be
  // set up (nothing is left open then).
  virtual bool start(std::uintptr_t monitor) = 0;
  // One poll: nothing while no frame has arrived; an arrived frame that is empty or could not be
  // read comes as an empty picture.
  virtual std::optional<BgraPicture> try_next_frame() = 0;
  virtual void close() = 0;
};
// Nullptr where the system cannot capture the screen. When the capture facility itself cannot be
// reached (library, entry or class missing) the log says so, once per reason.
std::unique_ptr<MonitorCapture> open_monitor_capture();

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // The largest picture side the recogniser takes, when it tells.
  virtual std::optional<int> max_image_dimension() = 0;
  // The recognised lines in reading order; nothing when recognition fails.
  virtual std::optional<std::vector<std::string>> recognize(const BgraPicture& picture) = 0;
};
// The recogniser for `language` (a tag such as "en-US") when the system has it, else for the
// user's languages; nullptr when there is none. Logs as `open_monitor_capture` does.
std::unique_ptr<TextRecognizer> open_text_recognizer(std::string_view language);

// Forgets the loaded libraries, the kept factories and which failures were logged.
void screen_text_reset_for_tests();

}  // namespace norvane
