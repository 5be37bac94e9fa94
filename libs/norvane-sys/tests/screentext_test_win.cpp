// Windows screen capture and text recognition where the Windows Runtime cannot give them: the
// machine's own libraries (under Wine: combase.dll without the capture classes) and scripted
// libraries that lack an entry, a class or support. Each ends in "not supported", never a crash,
// with the reason logged once; every apartment joined and every text made is given back.
#include <gtest/gtest.h>

#include <windows.h>
#include <inspectable.h>

#include <map>
#include <set>
#include <string>

#include "datadir.h"
#include "dynlib.h"
#include "screentext.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

std::string read_log() { return read_file_bytes(data_dir() / "tervalune.log").value_or(""); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ScreenTextWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_dir_for_tests(dir.path());
    screen_text_reset_for_tests();
  }
  void TearDown() override {
    set_library_loader_for_tests(nullptr);
    screen_text_reset_for_tests();
  }
  testing::ScratchDir dir;
};

TEST_F(ScreenTextWindows, WithoutTheRuntimeClassesBothAreNotSupportedAndTheLogSaysWhy) {
  auto capture = open_monitor_capture();
  if (capture) {
    GTEST_SKIP() << "this Windows can capture the screen";
  }
  EXPECT_NE(read_log().find("Reconocimiento del mapa no disponible: no se pudo activar "
                            "Windows.Graphics.Capture.GraphicsCaptureSession (0x"),
            std::string::npos)
      << read_log();
  const std::size_t lines = count_of(read_log(), "\n");
  EXPECT_EQ(open_monitor_capture(), nullptr);
  EXPECT_EQ(count_of(read_log(), "\n"), lines);  // once per reason

  // The recogniser: Wine has no Windows.Media.Ocr, a real Windows may lack an OCR language.
  if (open_text_recognizer("en-US") == nullptr) {
    EXPECT_GT(count_of(read_log(), "\n"), lines);
  }
  EXPECT_FALSE(foreground_monitor_of_process(GetCurrentProcessId() + 4).has_value());
}

// A scripted combase.dll and d3d11.dll: which entries exist, what the activation answers.
struct FakeRuntime {
  // A factory that only counts its references and says whether capture is supported.
  struct Statics final : IInspectable {
    LONG refs = 0;
    boolean supported = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) {
      *result = supported;
      return S_OK;
    }
  };

  std::set<std::string> libraries{"combase.dll", "d3d11.dll"};
  std::set<std::string> missing;  // entries left out
  std::map<std::string, HRESULT> answers;  // class name → activation result (S_OK: the factory below)
  Statics session_statics;
  int joined = 0, left = 0, strings = 0, activations = 0;
  std::vector<std::string> asked;
};
FakeRuntime* g_fake = nullptr;

HRESULT WINAPI fake_ro_initialize(int type) {
  EXPECT_EQ(type, 1);  // multithreaded
  ++g_fake->joined;
  return S_OK;
}
void WINAPI fake_ro_uninitialize() { ++g_fake->left; }
HRESULT WINAPI fake_create_string(const wchar_t* text, UINT32 length, HSTRING* out) {
  ++g_fake->strings;
  *out = reinterpret_cast<HSTRING>(new std::wstring(text, length));
  return S_OK;
}
HRESULT WINAPI fake_delete_string(HSTRING s) {
  --g_fake->strings;
  delete reinterpret_cast<std::wstring*>(s);
  return S_OK;
}
const wchar_t* WINAPI fake_string_buffer(HSTRING s, UINT32* length) {
  const auto* w = reinterpret_cast<std::wstring*>(s);
  *length = static_cast<UINT32>(w->size());
  return w->c_str();
}
HRESULT WINAPI fake_mta_usage(CO_MTA_USAGE_COOKIE* cookie) {
  *cookie = reinterpret_cast<CO_MTA_USAGE_COOKIE>(1);
  return S_OK;
}
HRESULT WINAPI fake_activation_factory(HSTRING name, REFIID, void** out) {
  ++g_fake->activations;
  const auto* w = reinterpret_cast<std::wstring*>(name);
  const std::string n(w->begin(), w->end());
  g_fake->asked.push_back(n);
  *out = nullptr;
  const auto it = g_fake->answers.find(n);
  const HRESULT hr = it == g_fake->answers.end() ? REGDB_E_CLASSNOTREG : it->second;
  if (hr == S_OK && n == "Windows.Graphics.Capture.GraphicsCaptureSession") {
    g_fake->session_statics.AddRef();
    *out = &g_fake->session_statics;
  }
  return hr;
}
HRESULT WINAPI fake_not_called() {
  ADD_FAILURE() << "a Direct3D entry was called";
  return E_FAIL;
}

struct FakeLoader final : LibraryLoader {
  void* load_system_library(std::string_view name) override {
    return g_fake->libraries.contains(std::string(name)) ? this : nullptr;
  }
  void* library_symbol(void*, std::string_view name) override {
    static const std::map<std::string, void*> table = {
        {"RoInitialize", (void*)&fake_ro_initialize},
        {"RoUninitialize", (void*)&fake_ro_uninitialize},
        {"RoGetActivationFactory", (void*)&fake_activation_factory},
        {"WindowsCreateString", (void*)&fake_create_string},
        {"WindowsDeleteString", (void*)&fake_delete_string},
        {"WindowsGetStringRawBuffer", (void*)&fake_string_buffer},
        {"CoIncrementMTAUsage", (void*)&fake_mta_usage},
        {"D3D11CreateDevice", (void*)&fake_not_called},
        {"CreateDirect3D11DeviceFromDXGIDevice", (void*)&fake_not_called},
    };
    const std::string n(name);
    if (g_fake->missing.contains(n)) return nullptr;
    const auto it = table.find(n);
    return it == table.end() ? nullptr : it->second;
  }
};

class ScriptedRuntime : public ScreenTextWindows {
 protected:
  void SetUp() override {
    ScreenTextWindows::SetUp();
    g_fake = &fake;
    set_library_loader_for_tests(&loader);
  }
  void TearDown() override {
    ScreenTextWindows::TearDown();  // releases the kept factories
    EXPECT_EQ(fake.session_statics.refs, 0);
    g_fake = nullptr;
  }
  FakeRuntime fake;
  FakeLoader loader;
};

TEST_F(ScriptedRuntime, WhatIsMissingIsLoggedOnceAndNothingCrashes) {
  struct Case {
    const char* what;
    std::set<std::string> libraries, missing;
    bool capture_class;  // the session class answers and says capture is supported
    const char* logged;
  };
  const Case cases[] = {
      {"no combase", {"d3d11.dll"}, {}, true, "no se encontró combase.dll"},
      {"no activation entry", {"combase.dll", "d3d11.dll"}, {"RoGetActivationFactory"}, true,
       "combase.dll no tiene RoGetActivationFactory"},
      {"no apartment usage entry", {"combase.dll", "d3d11.dll"}, {"CoIncrementMTAUsage"}, true,
       "combase.dll no tiene CoIncrementMTAUsage"},
      {"no capture class", {"combase.dll", "d3d11.dll"}, {}, false,
       "no se pudo activar Windows.Graphics.Capture.GraphicsCaptureSession (0x80040154)"},
      {"no Direct3D", {"combase.dll"}, {}, true, "no se encontró d3d11.dll"},
      {"no device wrapper (Wine's d3d11.dll)", {"combase.dll", "d3d11.dll"}, {"CreateDirect3D11DeviceFromDXGIDevice"}, true,
       "d3d11.dll no tiene CreateDirect3D11DeviceFromDXGIDevice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_text_reset_for_tests();
    fake.libraries = c.libraries;
    fake.missing = c.missing;
    fake.answers.clear();
    if (c.capture_class) fake.answers["Windows.Graphics.Capture.GraphicsCaptureSession"] = S_OK;
    fake.session_statics.supported = c.capture_class;
    std::filesystem::remove(data_dir() / "tervalune.log");
    EXPECT_EQ(open_monitor_capture(), nullptr);
    EXPECT_EQ(open_monitor_capture(), nullptr);
    EXPECT_EQ(count_of(read_log(), "Reconocimiento del mapa no disponible: " + std::string(c.logged) + ".\n"), 1u) << read_log();
    EXPECT_EQ(fake.joined, fake.left);
    EXPECT_EQ(fake.strings, 0);
  }
}

TEST_F(ScriptedRuntime, FactoriesAreAskedOnceAndAnUnsupportedCaptureIsNotLogged) {
  // The session class answers and says capture is not supported: nothing to log, as on a Windows
  // whose policy turns screen capture off.
  fake.answers["Windows.Graphics.Capture.GraphicsCaptureSession"] = S_OK;
  EXPECT_EQ(open_monitor_capture(), nullptr);
  EXPECT_EQ(open_monitor_capture(), nullptr);
  EXPECT_EQ(fake.asked, std::vector<std::string>{"Windows.Graphics.Capture.GraphicsCaptureSession"});
  EXPECT_EQ(read_log(), "");
  EXPECT_EQ(fake.session_statics.refs, 1);  // kept for the process, the calls' own references given back
  EXPECT_EQ(fake.joined, 2);
  EXPECT_EQ(fake.left, 2);

  // Supported, but the item class is missing: the capture cannot be made, and that is logged.
  screen_text_reset_for_tests();
  fake.asked.clear();
  fake.session_statics.supported = 1;
  EXPECT_EQ(open_monitor_capture(), nullptr);
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"Windows.Graphics.Capture.GraphicsCaptureSession",
                                                  "Windows.Graphics.Capture.GraphicsCaptureItem",
                                                  "Windows.Graphics.Capture.Direct3D11CaptureFramePool"}));
  EXPECT_NE(read_log().find("no se pudo activar Windows.Graphics.Capture.GraphicsCaptureItem (0x80040154)."), std::string::npos);

  // A factory that answers S_OK without an object counts as missing.
  screen_text_reset_for_tests();
  fake.answers["Windows.Media.Ocr.OcrEngine"] = S_OK;
  EXPECT_EQ(open_text_recognizer("en-US"), nullptr);
  EXPECT_NE(read_log().find("no se pudo activar Windows.Media.Ocr.OcrEngine (0x80004002)."), std::string::npos);
  EXPECT_EQ(fake.joined, fake.left);
  EXPECT_EQ(fake.strings, 0);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
