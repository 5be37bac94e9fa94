// The desktop facilities' tests on Windows need a desktop. Under Wine that is an X display (the
// Windows test step runs them under Xvfb); without one they are skipped, so the plain Windows
// test run works where no display exists. Linux runs the stand-ins and needs none. The tests that
// read back what was drawn on a layered window skip where the surface keeps pixels only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "norvane-core/desktop/hotkey.h"
#include "norvane-core/desktop/win.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace norvane::testing {

// Why the desktop tests cannot run here, or empty when they can.
inline const char* no_desktop_reason() {
#ifdef _WIN32
  const bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (under_wine && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
    return "Wine without an X display: the desktop tests run in the Xvfb step";
#endif
  return "";
}

// Hotkey registrations in these programs wait up to 20 s for their thread: under Wine on a busy
// machine the 2 s a caller normally waits is not always enough to start it.
inline const bool kSlowDesktopHotkeys = (set_hotkey_register_wait_for_tests(std::chrono::seconds(20)), true);

// Whether the layered-window surface keeps the calls drawn on it: the Linux stand-in does; the
// Windows surface keeps pixels only and puts them on a real window.
inline bool surface_records_drawing() {
  auto ctx = offscreen_paint_context();
  const auto g = layered_frame_begin(ctx, 2, 2);
  gdip_draw_lines(g, {{0, 0}, {1, 1}}, 0xFFFFFFFFu, 1);
  return !layered_recorded_calls(g).empty();
}

}  // namespace norvane::testing

#define SKIP_WITHOUT_DESKTOP()                                                       \
  do {                                                                               \
    if (*::norvane::testing::no_desktop_reason()) GTEST_SKIP() << ::norvane::testing::no_desktop_reason(); \
  } while (0)

#define SKIP_WITHOUT_RECORDING()                                                         \
  do {                                                                                   \
    if (!::norvane::testing::surface_records_drawing())                                  \
      GTEST_SKIP() << "this surface records no drawing";                                 \
  } while (0)
