// Linux has neither the Windows screen capture nor its text recognition: both answer "not
// supported", and the log says so once.
#include <atomic>

#include "norvane-core/files/datadir.h"
#include "norvane-sys/screentext.h"

namespace norvane {

namespace {
std::atomic<bool> g_said{false};

void say_not_supported() {
  if (!g_said.exchange(true))
    log_line("Reconocimiento del mapa no disponible: este sistema no tiene la captura de pantalla ni el OCR de Windows.");
}
}  // namespace

std::optional<std::uintptr_t> foreground_monitor_of_process(unsigned long) { return std::nullopt; }

std::unique_ptr<MonitorCapture> open_monitor_capture() {
  say_not_supported();
  return nullptr;
}

std::unique_ptr<TextRecognizer> open_text_recognizer(std::string_view) {
  say_not_supported();
  return nullptr;
}

void screen_text_reset_for_tests() { g_said = false; }

}  // namespace norvane
