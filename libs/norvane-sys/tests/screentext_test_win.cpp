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
#include <vector>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/dynlib.h"
#include "norvane-sys/screentext.h"
#include "norvane-sys/screentext_abi_win.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

// A log that cannot be read counts as empty text, so a test can compare with "" whether or not
// anything has been logged.
std::string read_log() { return read_file_bytes(log_path()).value_or(""); }

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa". Given "\n" it counts the finished lines of the log.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own scratch folder as
// application directory. The facility keeps factories and remembers logged reasons for the whole
// process, which is why its state is reset both before and after a test.
class ScreenTextWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_dir_for_tests(dir.path());
    screen_text_reset_for_tests();
  }
  void TearDown() override {
    // The loader is uninstalled here because a derived fixture owns it as a member, and the
    // installed pointer must not outlive that object.
    set_library_loader_for_tests(nullptr);
    screen_text_reset_for_tests();
  }
  testing::ScratchDir dir;
};

TEST_F(ScreenTextWindows, WithoutTheRuntimeClassesBothAreNotSupportedAndTheLogSaysWhy) {
  auto capture = open_monitor_capture();
  if (capture) {
    // The log expectations below hold just where the capture classes are absent, so a machine that
    // can capture skips the test instead of failing it.
    GTEST_SKIP() << "this Windows can capture the screen";
  }
  // The match stops at "(0x" because the error code after it depends on the machine.
  EXPECT_NE(read_log().find("Reconocimiento del mapa no disponible: no se pudo activar "
                            "Windows.Graphics.Capture.GraphicsCaptureSession (0x"),
            std::string::npos)
      << read_log();
  // This count is the baseline for two checks: a second failing capture must leave it unchanged,
  // and a failing recogniser must raise it, since that is a different reason.
  const std::size_t lines = count_of(read_log(), "\n");
  EXPECT_EQ(open_monitor_capture(), nullptr);
  EXPECT_EQ(count_of(read_log(), "\n"), lines);  // once per reason

  // The recogniser: Wine has no Windows.Media.Ocr, a real Windows may lack an OCR language.
  if (open_text_recognizer("en-US") == nullptr) {
    EXPECT_GT(count_of(read_log(), "\n"), lines);
  }
  EXPECT_FALSE(foreground_monitor_of_process(GetCurrentProcessId() + 4).has_value());
}

using namespace winrt_abi;

// A scripted Windows Runtime object: counts its references; `query` names what else it answers to.
template <class I>
struct Obj : I {
  // Starts at 0 because the test owns the object itself and holds no counted reference. A count of
  // 0 at the end therefore means that the code under test returned each reference it took.
  LONG refs = 0;
  // Override this to expose a further interface. The default knows none, so QueryInterface answers
  // E_NOINTERFACE and sets the output to null.
  virtual IUnknown* query(REFIID) { return nullptr; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    IUnknown* found = query(iid);
    *out = found;
    if (!found) return E_NOINTERFACE;
    // The reference is counted on the object found, which may be a separate one: asking a Bitmap
    // for IClosable raises the count of its Closer, not its own.
    found->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Nothing is deleted at 0, as these objects are members of the fakes or elements of a vector.
  // One that is released too often shows up as a negative count.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
};
// Returns an object the COM way, with a reference the caller must release. A null object still
// gives S_OK, which is how the engine factories below say that no engine exists. Callers passing a
// derived fake name T explicitly, since deduction would find two different types in the arguments.
template <class T>
HRESULT hand_out(T* object, T** out) {
  if (object) object->AddRef();
  *out = object;
  return S_OK;
}

// A scripted combase.dll and d3d11.dll: which entries exist, what the activation answers.
struct FakeRuntime {
  struct SessionStatics final : Obj<IGraphicsCaptureSessionStatics> {
    boolean supported = 0;
    HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) override {
      *result = supported;
      return S_OK;
    }
  };

  // The defaults describe a machine where both libraries load and have their entries but no class
  // is registered; a test adds factories or takes entries away.
  std::set<std::string> libraries{"combase.dll", "d3d11.dll"};
  std::set<std::string> missing;  // entries left out
  std::map<std::string, IInspectable*> objects;  // class name → its factory
  std::map<std::string, HRESULT> answers;        // class name → activation result when it has no factory
  SessionStatics session_statics;
  // joined and left are running totals that must end up equal. strings is a balance, raised on
  // creation and lowered on deletion, so anything other than 0 at the end is a leaked or doubly
  // deleted string.
  int joined = 0, left = 0, strings = 0, activations = 0;
  // Class names in the order they were requested, including requests that failed.
  std::vector<std::string> asked;
};
// The scripted entries are plain functions without a context argument, so they reach the current
// script through this pointer. It must be set before the loader is installed and stay set until
// the last entry has been called.
FakeRuntime* g_fake = nullptr;

HRESULT WINAPI fake_ro_initialize(int type) {
  EXPECT_EQ(type, 1);  // multithreaded
  ++g_fake->joined;
  return S_OK;
}
void WINAPI fake_ro_uninitialize() { ++g_fake->left; }
// The handle is really a heap-allocated std::wstring, cast to the opaque type. It works as long as
// the code under test treats HSTRING as opaque and passes it back to the two functions below.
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
// The returned pointer belongs to the string and is valid until fake_delete_string is called on
// it.
const wchar_t* WINAPI fake_string_buffer(HSTRING s, UINT32* length) {
  const auto* w = reinterpret_cast<std::wstring*>(s);
  *length = static_cast<UINT32>(w->size());
  return w->c_str();
}
// Hands out a non-null cookie and counts nothing, so holding the apartment open this way does not
// disturb the joined and left totals.
HRESULT WINAPI fake_mta_usage(CO_MTA_USAGE_COOKIE* cookie) {
  *cookie = reinterpret_cast<CO_MTA_USAGE_COOKIE>(1);
  return S_OK;
}
// Records the name first and then looks for an answer: a factory in objects wins, next comes a
// result set in answers, and otherwise the class is not registered (0x80040154). The output is
// cleared beforehand, so an answer of S_OK without a factory leaves the caller with success and a
// null pointer.
HRESULT WINAPI fake_activation_factory(HSTRING name, REFIID, void** out) {
  ++g_fake->activations;
  const auto* w = reinterpret_cast<std::wstring*>(name);
  // Narrowing character by character is enough because the class names are plain ASCII.
  const std::string n(w->begin(), w->end());
  g_fake->asked.push_back(n);
  *out = nullptr;
  if (const auto o = g_fake->objects.find(n); o != g_fake->objects.end()) return hand_out(o->second, reinterpret_cast<IInspectable**>(out));
  const auto it = g_fake->answers.find(n);
  return it == g_fake->answers.end() ? REGDB_E_CLASSNOTREG : it->second;
}
// Stands in for the Direct3D entries. Their presence is looked up, but in these tests the capture
// has to fail before one is needed, so a call is reported as a failure.
HRESULT WINAPI fake_not_called() {
  ADD_FAILURE() << "a Direct3D entry was called";
  return E_FAIL;
}

struct FakeLoader final : LibraryLoader {
  void* load_system_library(std::string_view name) override {
    // The loader's own address serves as a non-null handle. library_symbol ignores the handle, so
    // the two libraries share one table of entries.
    return g_fake->libraries.contains(std::string(name)) ? this : nullptr;
  }
  void* library_symbol(void*, std::string_view name) override {
    // Built on first use and shared by the tests, as the function addresses do not change. What
    // varies per test is the missing set, which is consulted before the table.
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
    // The base goes first, so the old state is cleared before the script is in place. g_fake
    // precedes the loader because the loader dereferences it on its first call.
    ScreenTextWindows::SetUp();
    g_fake = &fake;
    set_library_loader_for_tests(&loader);
  }
  void TearDown() override {
    // This must run while fake is alive and g_fake is set, since releasing the kept factories
    // touches both. Only afterwards can the reference count be expected at 0.
    ScreenTextWindows::TearDown();  // releases the kept factories
    EXPECT_EQ(fake.session_statics.refs, 0);
    g_fake = nullptr;
  }
  FakeRuntime fake;
  FakeLoader loader;
};

// Takes away one thing per case and leaves the rest working, so the logged reason can come from
// that one gap. Its text is checked as the end of a line, including the full stop.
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
    // Without this reset the factory kept from the previous case, and the memory of what was
    // already logged, would carry over into this one.
    screen_text_reset_for_tests();
    fake.libraries = c.libraries;
    fake.missing = c.missing;
    fake.objects.clear();
    // Without a factory the fake answers 0x80040154, the code that the "no capture class" case
    // expects in its message.
    if (c.capture_class) fake.objects["Windows.Graphics.Capture.GraphicsCaptureSession"] = &fake.session_statics;
    fake.session_statics.supported = c.capture_class;
    // Starts the log afresh, so the count of 1 below belongs to this case alone. Removing a file
    // that does not exist is not an error.
    std::filesystem::remove(log_path());
    EXPECT_EQ(open_monitor_capture(), nullptr);
    // The repeated call is what tests the "logged once" rule; it must fail again without adding a
    // second line.
    EXPECT_EQ(open_monitor_capture(), nullptr);
    EXPECT_EQ(count_of(read_log(), "Reconocimiento del mapa no disponible: " + std::string(c.logged) + ".\n"), 1u) << read_log();
    // The totals keep growing over the cases, so an apartment left joined in one of them also
    // fails the later ones.
    EXPECT_EQ(fake.joined, fake.left);
    EXPECT_EQ(fake.strings, 0);
  }
}

TEST_F(ScriptedRuntime, FactoriesAreAskedOnceAndAnUnsupportedCaptureIsNotLogged) {
  // The session class answers and says capture is not supported: nothing to log, as on a Windows
  // whose policy turns screen capture off.
  fake.objects["Windows.Graphics.Capture.GraphicsCaptureSession"] = &fake.session_statics;
  // supported is still 0 here, so the class activates and then declines.
  EXPECT_EQ(open_monitor_capture(), nullptr);
  EXPECT_EQ(open_monitor_capture(), nullptr);
  // Two calls but one request: the second call reuses the factory kept by the first.
  EXPECT_EQ(fake.asked, std::vector<std::string>{"Windows.Graphics.Capture.GraphicsCaptureSession"});
  EXPECT_EQ(read_log(), "");
  EXPECT_EQ(fake.session_statics.refs, 1);  // kept for the process, the calls' own references given back
  // Unlike the factory, the apartment is not kept: it is joined and left once per call.
  EXPECT_EQ(fake.joined, 2);
  EXPECT_EQ(fake.left, 2);

  // Supported, but the item class is missing: the capture cannot be made, and that is logged.
  screen_text_reset_for_tests();
  fake.asked.clear();
  fake.session_statics.supported = 1;
  EXPECT_EQ(open_monitor_capture(), nullptr);
  // The session class is asked for again because the reset dropped its factory. The frame pool is
  // requested even though the item class has already failed, so the factories are looked up
  // together and not one by one until the first failure.
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"Windows.Graphics.Capture.GraphicsCaptureSession",
                                                  "Windows.Graphics.Capture.GraphicsCaptureItem",
                                                  "Windows.Graphics.Capture.Direct3D11CaptureFramePool"}));
  EXPECT_NE(read_log().find("no se pudo activar Windows.Graphics.Capture.GraphicsCaptureItem (0x80040154)."), std::string::npos);

  // A factory that answers S_OK without an object counts as missing.
  screen_text_reset_for_tests();
  fake.answers["Windows.Media.Ocr.OcrEngine"] = S_OK;
  EXPECT_EQ(open_text_recognizer("en-US"), nullptr);
  // The activation itself reported success, so the code in the message is E_NOINTERFACE,
  // 0x80004002, put in its place because no object came with it.
  EXPECT_NE(read_log().find("no se pudo activar Windows.Media.Ocr.OcrEngine (0x80004002)."), std::string::npos);
  EXPECT_EQ(fake.joined, fake.left);
  EXPECT_EQ(fake.strings, 0);
}


// The text recogniser's classes, scripted: which language the engine is made for, how long the
// recognition takes, what it reads.
struct FakeOcr {
  struct Language final : Obj<ILanguage> {
    HRESULT STDMETHODCALLTYPE get_LanguageTag(HSTRING*) override { return E_NOTIMPL; }
  };
  // Notes the language tag as text in the shared call list, so a test can check both the tag and
  // its place in the sequence. The string still belongs to the caller and is not deleted here.
  struct Languages final : Obj<ILanguageFactory> {
    FakeOcr& ocr;
    explicit Languages(FakeOcr& o) : ocr(o) {}
    HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING tag, ILanguage** out) override {
      UINT32 n = 0;
      const wchar_t* w = fake_string_buffer(tag, &n);
      ocr.calls.push_back("language " + std::string(w, w + n));
      return hand_out<ILanguage>(&ocr.language, out);
    }
  };
  // Closing is recorded apart from releasing, because a bitmap can have its references returned
  // without its memory having been given up early through Close.
  struct Closer final : Obj<IClosable> {
    bool closed = false;
    HRESULT STDMETHODCALLTYPE Close() override {
      closed = true;
      return S_OK;
    }
  };
  struct Buffer final : Obj<IBuffer> {
    std::vector<BYTE> bytes;
    HRESULT STDMETHODCALLTYPE get_Capacity(std::uint32_t* v) override { return get_Length(v); }
    HRESULT STDMETHODCALLTYPE get_Length(std::uint32_t* v) override {
      *v = static_cast<std::uint32_t>(bytes.size());
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Length(std::uint32_t) override { return E_NOTIMPL; }
  };
  struct Buffers final : Obj<ICryptographicBufferStatics> {
    Buffer buffer;
    HRESULT STDMETHODCALLTYPE Compare(IBuffer*, IBuffer*, boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GenerateRandom(std::uint32_t, IBuffer**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GenerateRandomNumber(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateFromByteArray(std::uint32_t size, BYTE* bytes, IBuffer** out) override {
      // Copies the bytes, so the buffer does not depend on the picture staying alive. There is a
      // single buffer, and a later call overwrites its content.
      buffer.bytes.assign(bytes, bytes + size);
      return hand_out<IBuffer>(&buffer, out);
    }
  };
  struct Bitmap final : Obj<ISoftwareBitmap> {
    Closer closer;
    std::vector<BYTE> pixels;
    // IClosable is the one further interface a bitmap offers; the code under test has to query for
    // it before it can close the bitmap.
    IUnknown* query(REFIID iid) override { return iid == kIidClosable ? &closer : nullptr; }
    HRESULT STDMETHODCALLTYPE get_BitmapPixelFormat(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BitmapAlphaMode(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PixelWidth(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PixelHeight(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DpiX(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DpiX(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DpiY(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DpiY(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockBuffer(std::int32_t, IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(ISoftwareBitmap*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyFromBuffer(IBuffer* b) override {
      // The downcast holds because Buffers hands out the script's only IBuffer type. The bytes are
      // kept so the test can compare them with the picture.
      pixels = static_cast<Buffer*>(b)->bytes;
      return S_OK;
    }
  };
  struct Bitmaps final : Obj<ISoftwareBitmapFactory> {
    FakeOcr& ocr;
    explicit Bitmaps(FakeOcr& o) : ocr(o) {}
    HRESULT STDMETHODCALLTYPE Create(std::int32_t, std::int32_t, std::int32_t, ISoftwareBitmap**) override { return E_NOTIMPL; }
    // Logs pixel format, size and alpha mode in one entry, for example "bitmap 87 2x1 0" for a
    // picture 2 wide and 1 high. Create above is not implemented, so a bitmap has to be made with
    // an explicit alpha mode.
    HRESULT STDMETHODCALLTYPE CreateWithAlpha(std::int32_t format, std::int32_t w, std::int32_t h, std::int32_t alpha,
                                              ISoftwareBitmap** out) override {
      ocr.calls.push_back("bitmap " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                          std::to_string(alpha));
      return hand_out<ISoftwareBitmap>(&ocr.bitmap, out);
    }
  };
  struct Line final : Obj<IOcrLine> {
    std::wstring text;
    HRESULT STDMETHODCALLTYPE get_Words(IInspectable**) override { return E_NOTIMPL; }
    // Makes a new string on each call, which the caller must delete; the strings balance reveals
    // one that was forgotten.
    HRESULT STDMETHODCALLTYPE get_Text(HSTRING* out) override {
      return fake_create_string(text.c_str(), static_cast<UINT32>(text.size()), out);
    }
  };
  struct Lines final : Obj<IVectorView<IOcrLine>> {
    // A reference to the vector, so lines added by a test after construction are seen by GetAt and
    // get_Size.
    std::vector<Line>& lines;
    explicit Lines(std::vector<Line>& l) : lines(l) {}
    HRESULT STDMETHODCALLTYPE GetAt(std::uint32_t i, IOcrLine** out) override {
      return i < lines.size() ? hand_out<IOcrLine>(&lines[i], out) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_Size(std::uint32_t* n) override {
      *n = static_cast<std::uint32_t>(lines.size());
      return S_OK;
    }
  };
  struct Result final : Obj<IOcrResult> {
    Lines& lines;
    explicit Result(Lines& l) : lines(l) {}
    HRESULT STDMETHODCALLTYPE get_Lines(IVectorView<IOcrLine>** out) override { return hand_out<IVectorView<IOcrLine>>(&lines, out); }
  };
  struct Info final : Obj<IAsyncInfo> {
    int polls_left = 0;  // answers "started" this many times first
    std::int32_t final_status = kAsyncCompleted;
    bool closed = false;
    HRESULT STDMETHODCALLTYPE get_Id(std::uint32_t*) override { return E_NOTIMPL; }
    // The counter drops on each poll, even past 0. With polls_left at 3 the first three polls
    // answer "started", the fourth gives final_status and leaves -1, and from then on the
    // operation counts as finished at once.
    HRESULT STDMETHODCALLTYPE get_Status(std::int32_t* status) override {
      *status = polls_left-- > 0 ? kAsyncStarted : final_status;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
      closed = true;
      return S_OK;
    }
  };
  struct Operation final : Obj<IAsyncOperation<IOcrResult>> {
    Info info;
    Result& result;
    explicit Operation(Result& r) : result(r) {}
    // The status is on a separate object reached through QueryInterface, as on a real asynchronous
    // operation, so Info has its own reference count to check.
    IUnknown* query(REFIID iid) override { return iid == kIidAsyncInfo ? &info : nullptr; }
    HRESULT STDMETHODCALLTYPE put_Completed(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Completed(IUnknown**) override { return E_NOTIMPL; }
    // Gives the result whether or not the operation has finished. Reading too early is therefore
    // noticed through polls_left, not here.
    HRESULT STDMETHODCALLTYPE GetResults(IOcrResult** out) override { return hand_out<IOcrResult>(&result, out); }
  };
  struct Engine final : Obj<IOcrEngine> {
    FakeOcr& ocr;
    explicit Engine(FakeOcr& o) : ocr(o) {}
    HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmap*, IAsyncOperation<IOcrResult>** out) override {
      ocr.calls.push_back("recognize");
      return hand_out<IAsyncOperation<IOcrResult>>(&ocr.operation, out);
    }
  };
  struct Statics final : Obj<IOcrEngineStatics> {
    FakeOcr& ocr;
    explicit Statics(FakeOcr& o) : ocr(o) {}
    // A max_dimension of 0 doubles as the failure case: the call then returns E_FAIL. It is the
    // default, so the engine tests run without a known limit.
    HRESULT STDMETHODCALLTYPE get_MaxImageDimension(std::uint32_t* v) override {
      *v = ocr.max_dimension;
      return ocr.max_dimension ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsLanguageSupported(ILanguage*, boolean* ok) override {
      ocr.calls.push_back("supported?");
      *ok = ocr.language_supported;
      return S_OK;
    }
    // When no engine is available this succeeds with a null pointer, so the caller has to check
    // the pointer as well as the result.
    HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(ILanguage*, IOcrEngine** out) override {
      ocr.calls.push_back("engine for the language");
      return hand_out<IOcrEngine>(ocr.language_engine ? &ocr.engine : nullptr, out);
    }
    HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngine** out) override {
      ocr.calls.push_back("engine for the user's languages");
      return hand_out<IOcrEngine>(ocr.profile_engine ? &ocr.engine : nullptr, out);
    }
  };

  // Registers pointers into this object. Before it is destroyed, screen_text_reset_for_tests must
  // release the kept factories, and rt.objects must not be used for further activations.
  explicit FakeOcr(FakeRuntime& rt) {
    rt.objects["Windows.Media.Ocr.OcrEngine"] = &statics;
    rt.objects["Windows.Globalization.Language"] = &languages;
    rt.objects["Windows.Graphics.Imaging.SoftwareBitmap"] = &bitmaps;
    rt.objects["Windows.Security.Cryptography.CryptographicBuffer"] = &buffers;
  }
  // Every reference handed out has been given back.
  std::vector<LONG> references() const {
    std::vector<LONG> r = {statics.refs, languages.refs, bitmaps.refs, buffers.refs, language.refs,
                           engine.refs, bitmap.refs, bitmap.closer.refs, buffers.buffer.refs, operation.refs,
                           operation.info.refs, result.refs, lines.refs};
    // The lines are in a vector and not in the fixed list above, so their counts are appended; a
    // test compares the whole list with zeros of the same length.
    for (const auto& l : line_objects) r.push_back(l.refs);
    return r;
  }

  bool language_supported = true, language_engine = true, profile_engine = true;
  std::uint32_t max_dimension = 0;
  std::vector<std::string> calls;
  Language language;
  Languages languages{*this};
  Bitmaps bitmaps{*this};
  Buffers buffers;
  Bitmap bitmap;
  // Size this before recognition starts: growing the vector moves its elements, and pointers
  // already handed out by GetAt would dangle.
  std::vector<Line> line_objects;
  Lines lines{line_objects};
  Result result{lines};
  Operation operation{result};
  Engine engine{*this};
  Statics statics{*this};
};

// The call list pins the order of attempts: make the language, ask whether it is supported, try an
// engine for it, then fall back to the user's languages. An unsupported language skips the third
// step even where an engine could be made, as the second case shows.
TEST_F(ScriptedRuntime, TheEngineIsForTheLanguageWhenItCanBeElseForTheUsersLanguages) {
  struct Case {
    const char* what;
    bool supported, language_engine, profile_engine;
    std::vector<std::string> calls;
    bool engine;
  };
  const Case cases[] = {
      {"the language", true, true, true, {"language en-US", "supported?", "engine for the language"}, true},
      {"language not supported", false, true, true, {"language en-US", "supported?", "engine for the user's languages"}, true},
      {"no engine for the language",
       true, false, true,
       {"language en-US", "supported?", "engine for the language", "engine for the user's languages"},
       true},
      {"no engine at all", false, false, false, {"language en-US", "supported?", "engine for the user's languages"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_text_reset_for_tests();
    // A new fake per case, so the reference counts and the call list start empty.
    FakeOcr ocr(fake);
    ocr.language_supported = c.supported;
    ocr.language_engine = c.language_engine;
    ocr.profile_engine = c.profile_engine;
    EXPECT_EQ(open_text_recognizer("en-US") != nullptr, c.engine);
    EXPECT_EQ(ocr.calls, c.calls);
    // The recogniser from the line above is already gone, but the factories are still kept; this
    // second reset releases them so the counts can reach 0.
    screen_text_reset_for_tests();
    EXPECT_EQ(ocr.references(), std::vector<LONG>(ocr.references().size(), 0));
    // The map still points into the FakeOcr that ends with this iteration.
    fake.objects.clear();
  }
  EXPECT_EQ(read_log(), "");  // no engine for the languages is not a missing facility
  EXPECT_EQ(fake.joined, fake.left);
  EXPECT_EQ(fake.strings, 0);
}

// Follows one picture through the whole chain: pixels into a buffer, buffer into a bitmap, bitmap
// to the engine, polling until done, then the lines as UTF-8.
TEST_F(ScriptedRuntime, RecognitionWaitsForTheResultAndGivesItsLinesInOrder) {
  FakeOcr ocr(fake);
  ocr.max_dimension = 2600;
  ocr.line_objects.resize(3);
  ocr.line_objects[0].text = L"SQUAD 1";
  // U+00C1 takes two bytes in UTF-8, C3 81, which is what the expected text below spells out.
  ocr.line_objects[1].text = L"\u00c1rea 99";  // with its accent
  ocr.line_objects[2].text = L"";
  // Three polls answer "started", so a reader that took the result without waiting would leave the
  // counter at 0 or above.
  ocr.operation.info.polls_left = 3;
  {
    auto reader = open_text_recognizer("en-US");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->max_image_dimension(), 2600);
    BgraPicture picture;
    picture.width = 2;
    picture.height = 1;
    picture.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    // Drops the entries made while opening the engine, leaving those of the recognition.
    ocr.calls.clear();
    // The empty third line is kept as an empty string, so positions in the answer match the
    // recogniser's own lines.
    EXPECT_EQ(reader->recognize(picture), (std::vector<std::string>{"SQUAD 1", "\xc3\x81rea 99", ""}));
    EXPECT_EQ(ocr.calls, (std::vector<std::string>{"bitmap 87 2x1 0", "recognize"}));
    EXPECT_EQ(ocr.bitmap.pixels, picture.pixels);
    EXPECT_TRUE(ocr.bitmap.closer.closed);
    EXPECT_TRUE(ocr.operation.info.closed);
    // Below 0 means that the status was polled until it was final, a fourth time at least.
    EXPECT_LT(ocr.operation.info.polls_left, 0);

    // A recognition that ends in an error, and a picture that does not hold its size, read nothing.
    ocr.operation.info.final_status = 3;  // AsyncStatus.Error
    EXPECT_EQ(reader->recognize(picture), std::nullopt);
    // 2 x 1 pixels at 4 bytes need 8 bytes and 7 remain, so the size check must reject the
    // picture.
    picture.pixels.pop_back();
    EXPECT_EQ(reader->recognize(picture), std::nullopt);
    EXPECT_EQ(reader->recognize(BgraPicture{}), std::nullopt);
  }
  EXPECT_EQ(fake.strings, 0);
  // The reader's own references ended with the block above; this releases the factories, after
  // which each count must be 0.
  screen_text_reset_for_tests();
  EXPECT_EQ(ocr.references(), std::vector<LONG>(ocr.references().size(), 0));
  EXPECT_EQ(fake.joined, fake.left);
}

}  // namespace TVN_TEST_NS
}  // namespace norvane
