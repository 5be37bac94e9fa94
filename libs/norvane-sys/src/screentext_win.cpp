// Windows: the game's monitor through Windows.Graphics.Capture on a Direct3D 11 device, and text
// through Windows.Media.Ocr. Both are Windows Runtime classes, reached through activation factories
// from combase.dll; combase.dll and d3d11.dll are loaded from the system folder at first use, so the
// program starts where they are missing (where a library, an entry or a class is missing, the log
// says so once and the caller is told "not supported"). The factories are asked for once and kept
// for the process, together with the process's multithreaded apartment, so a later run on another
// thread finds them still valid.
#include <windows.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/dynlib.h"
#include "norvane-core/text/text.h"
#include "norvane-core/text/widetext_win.h"
#include "norvane-sys/screentext.h"
#include "norvane-sys/screentext_abi_win.h"

namespace norvane {

namespace {

using namespace winrt_abi;

// One held interface pointer, released when dropped.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // The source is left null, so the reference changes hands without AddRef and is released once.
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com&& o) noexcept {
    // Without this test, moving an object onto itself would release the pointer and lose it.
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Com() { reset(); }
  // Holds its own reference to `p`.
  static Com share(T* p) {
    // Used for the kept factories: Runtime keeps its reference in the map and the caller gets one
    // of its own.
    Com c;
    if (p) p->AddRef();
    c.p_ = p;
    return c;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: drops what is held, then takes over the reference the callee writes,
  // without another AddRef. Calling it merely to look at the pointer would release the object.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    // The member is cleared before Release runs, so code reached from Release cannot find the
    // dying pointer here.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Empty when nothing is held or the object lacks the interface; otherwise the result owns the
  // reference QueryInterface added. `iid` has to be the id of U, since the compiler cannot check
  // the pair.
  template <class U>
  Com<U> as(REFIID iid) const {
    Com<U> u;
    if (p_ && FAILED(p_->QueryInterface(iid, u.put_void()))) u.reset();
    return u;
  }

 private:
  T* p_ = nullptr;
};

// Closes a Windows Runtime object (frees its resources at once rather than at the last release) and
// drops the pointer.
template <class T>
void close_object(Com<T>& p) {
  if (!p) return;
  // Closing affects every holder of the object, not just this pointer. An object that does not
  // offer IClosable is simply released.
  if (auto c = p.template as<IClosable>(kIidClosable)) c->Close();
  p.reset();
}

using RoInitializeFn = HRESULT(WINAPI*)(int);
using RoUninitializeFn = void(WINAPI*)();
using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
using WindowsCreateStringFn = HRESULT(WINAPI*)(const wchar_t*, UINT32, HSTRING*);
using WindowsDeleteStringFn = HRESULT(WINAPI*)(HSTRING);
using WindowsGetStringRawBufferFn = const wchar_t*(WINAPI*)(HSTRING, UINT32*);
using CoIncrementMTAUsageFn = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE*);
using CreateDirect3D11DeviceFromDXGIDeviceFn = HRESULT(WINAPI*)(IDXGIDevice*, IInspectable**);

constexpr int kRoInitMultithreaded = 1;  // RO_INIT_MULTITHREADED
// A recognition that never completes must not hold the recognition run past its own time limit.
constexpr ULONGLONG kRecognitionWaitMs = 30000;
// With the limit above this makes at most about 3,000 polls for one recognition.
constexpr DWORD kRecognitionPollMs = 10;
// The capture session delivers at most two frames a second (in 100 ns units).
constexpr std::int64_t kMinUpdateInterval = 5000000;
// The capture's Direct3D device runs at the lowest GPU thread priority, so the game loses little.
constexpr INT kGpuThreadPriority = -7;

// Copied by value into RtString, Apartment and WinTextRecognizer, so those go on working after
// screen_text_reset_for_tests has emptied Runtime's own table.
struct Combase {
  RoInitializeFn ro_initialize;
  RoUninitializeFn ro_uninitialize;
  RoGetActivationFactoryFn get_activation_factory;
  WindowsCreateStringFn create_string;
  WindowsDeleteStringFn delete_string;
  WindowsGetStringRawBufferFn string_buffer;
  CoIncrementMTAUsageFn increment_mta_usage;
};
// Needed for capturing only; text recognition runs without it.
struct D3d {
  PFN_D3D11_CREATE_DEVICE create_device;
  CreateDirect3D11DeviceFromDXGIDeviceFn create_winrt_device;
};

// What is loaded and asked for once per process, behind one lock.
struct Runtime {
  // Guards all the fields below. The open functions take it and the helpers that receive a
  // Runtime& rely on that; the mutex is not recursive, so a helper locking it again would hang.
  std::mutex lock;
  // The two "tried" flags make a failed load final: later calls get null at once instead of
  // searching again.
  bool combase_tried = false, d3d_tried = false, mta_held = false;
  std::optional<Combase> combase;
  std::optional<D3d> d3d;
  std::map<std::string, IUnknown*, std::less<>> factories;  // by class name; nullptr: activation failed
  std::set<std::string, std::less<>> logged;
};

// Never destroyed: the kept factories must not be released while the process ends.
Runtime& runtime() {
  static Runtime* r = new Runtime;
  return *r;
}

// The whole sentence is the key, so a repeated reason is logged once, while the same class failing
// with a different HRESULT is logged again.
void log_unavailable(Runtime& r, const std::string& reason) {
  if (r.logged.insert(reason).second) log_line("Reconocimiento del mapa no disponible: " + reason + ".");
}

std::string hresult_text(HRESULT hr) {
  std::array<char, 16> digits{};
  // The cast to unsigned matters: failing HRESULTs are negative and would otherwise be written
  // with a minus sign.
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::uint32_t>(hr), 16).ptr;
  std::string text(digits.data(), end);
  for (auto& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  // Pads to eight digits: 1 becomes 0x00000001, and 8007000e, put in capitals above, becomes
  // 0x8007000E.
  return "0x" + std::string(8 - std::min<std::size_t>(text.size(), 8), '0') + text;
}

template <typename Fn>
bool find_entry(Runtime& r, void* library, const char* library_name, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(library_loader().library_symbol(library, name));
  if (!out) log_unavailable(r, std::string(library_name) + " no tiene " + name);
  return out != nullptr;
}

// The pointer leads into `r`, is valid while the lock is held and is emptied by the reset for
// tests; objects that live longer copy the table.
const Combase* load_combase(Runtime& r) {
  if (std::exchange(r.combase_tried, true)) return r.combase ? &*r.combase : nullptr;
  void* m = library_loader().load_system_library("combase.dll");
  if (!m) {
    log_unavailable(r, "no se encontró combase.dll");
    return nullptr;
  }
  Combase c{};
  const char* n = "combase.dll";
  // Every entry is looked for, so the log names each one that is missing.
  bool ok = find_entry(r, m, n, "RoInitialize", c.ro_initialize);
  // find_entry stands to the left of && on purpose: with `ok` first, one miss would skip the
  // remaining lookups and their log lines.
  ok = find_entry(r, m, n, "RoUninitialize", c.ro_uninitialize) && ok;
  ok = find_entry(r, m, n, "RoGetActivationFactory", c.get_activation_factory) && ok;
  ok = find_entry(r, m, n, "WindowsCreateString", c.create_string) && ok;
  ok = find_entry(r, m, n, "WindowsDeleteString", c.delete_string) && ok;
  ok = find_entry(r, m, n, "WindowsGetStringRawBuffer", c.string_buffer) && ok;
  ok = find_entry(r, m, n, "CoIncrementMTAUsage", c.increment_mta_usage) && ok;
  // The table is stored only when complete, so whoever gets it can call each entry without a test.
  if (ok) r.combase = c;
  return r.combase ? &*r.combase : nullptr;
}

// Called from WinMonitorCapture::attach alone, after the capture class has reported support, so
// d3d11.dll is not loaded on systems that cannot capture.
const D3d* load_d3d(Runtime& r) {
  if (std::exchange(r.d3d_tried, true)) return r.d3d ? &*r.d3d : nullptr;
  void* m = library_loader().load_system_library("d3d11.dll");
  if (!m) {
    log_unavailable(r, "no se encontró d3d11.dll");
    return nullptr;
  }
  D3d d{};
  bool ok = find_entry(r, m, "d3d11.dll", "D3D11CreateDevice", d.create_device);
  ok = find_entry(r, m, "d3d11.dll", "CreateDirect3D11DeviceFromDXGIDevice", d.create_winrt_device) && ok;
  if (ok) r.d3d = d;
  return r.d3d ? &*r.d3d : nullptr;
}

// A Windows Runtime text (an HSTRING) made from UTF-8 and deleted when dropped.
class RtString {
 public:
  // Windows copies the characters, so the wide text may go away when the constructor ends. An
  // empty text is a null HSTRING by definition, so get() returns null both for that and for a
  // failure.
  RtString(const Combase& c, std::string_view text) : c_(c) {
    const std::wstring w = wide_string(text);
    if (FAILED(c_.create_string(w.c_str(), static_cast<UINT32>(w.size()), &s_))) s_ = nullptr;
  }
  // Copying is barred because two objects would delete the same HSTRING.
  RtString(const RtString&) = delete;
  RtString& operator=(const RtString&) = delete;
  ~RtString() {
    if (s_) c_.delete_string(s_);
  }
  HSTRING get() const { return s_; }

 private:
  Combase c_;
  HSTRING s_ = nullptr;
};

// The class's activation factory as the interface `iid`, asked for once per process.
template <class T>
Com<T> factory(Runtime& r, const Combase& c, std::string_view name, REFIID iid) {
  // A stored nullptr gives an empty Com, so a failed activation is not repeated. The key is the
  // class name without `iid`: each class has to be requested with the same interface everywhere,
  // or this cast would yield a pointer of the wrong type.
  if (auto it = r.factories.find(name); it != r.factories.end()) return Com<T>::share(static_cast<T*>(it->second));
  if (!r.mta_held) {
    // Keeps the process's multithreaded apartment alive for good, and the kept factories with it,
    // however the threads that use them come and go.
    CO_MTA_USAGE_COOKIE cookie{};
    // The cookie is dropped because the usage is never given back. A failure here is not stored
    // among the factories, so the next call tries again.
    const HRESULT hr = c.increment_mta_usage(&cookie);
    if (FAILED(hr)) {
      log_unavailable(r, "el apartamento multihilo de Windows no se pudo abrir (" + hresult_text(hr) + ")");
      return {};
    }
    r.mta_held = true;
  }
  const RtString class_name(c, name);
  void* f = nullptr;
  // No string means that making it failed, as the class names are not empty; it is reported as
  // lack of memory.
  const HRESULT hr = class_name.get() ? c.get_activation_factory(class_name.get(), iid, &f) : E_OUTOFMEMORY;
  if (FAILED(hr) || !f) {
    // A call that succeeds but delivers no pointer is logged as E_NOINTERFACE rather than as a
    // success code.
    log_unavailable(r, "no se pudo activar " + std::string(name) + " (" + hresult_text(FAILED(hr) ? hr : E_NOINTERFACE) + ")");
    f = nullptr;
  }
  // The map takes over the reference that activation returned, or remembers the failure as
  // nullptr; the line below adds a separate reference for the caller.
  r.factories.emplace(std::string(name), static_cast<IUnknown*>(f));
  return Com<T>::share(static_cast<T*>(f));
}

// The calling thread's membership of the multithreaded apartment, for as long as one object lives.
class Apartment {
 public:
  explicit Apartment(const Combase& c) : c_(c) {
    const HRESULT hr = c_.ro_initialize(kRoInitMultithreaded);
    // S_FALSE means the thread had already joined, and it counts as well: both results need one
    // matching uninitialize. Any other result, such as a thread already in a single-threaded
    // apartment, must not be undone.
    joined_ = hr == S_OK || hr == S_FALSE;
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  // Membership belongs to a thread, so the object has to be destroyed on the thread that created
  // it.
  ~Apartment() {
    if (joined_) c_.ro_uninitialize();
  }

 private:
  Combase c_;
  bool joined_ = false;
};

// attach runs once, under the Runtime lock, and collects the factories. After that start,
// try_next_frame and close use the object's own members without the lock, and start may be called
// again, for another monitor too.
class WinMonitorCapture final : public MonitorCapture {
 public:
  explicit WinMonitorCapture(const Combase& c) : apartment_(c) {}
  // Closes the session and the pool explicitly while the apartment still exists; releasing the
  // members alone would not close them.
  ~WinMonitorCapture() override { close(); }

  bool attach(Runtime& r, const Combase& c) {
    auto statics = factory<IGraphicsCaptureSessionStatics>(r, c, "Windows.Graphics.Capture.GraphicsCaptureSession",
                                                           kIidGraphicsCaptureSessionStatics);
    if (!statics) return false;
    boolean supported = 0;
    if (FAILED(statics->IsSupported(&supported)) || !supported) return false;
    const D3d* d = load_d3d(r);
    if (!d) return false;
    d3d_ = *d;
    interop_ = factory<IGraphicsCaptureItemInterop>(r, c, "Windows.Graphics.Capture.GraphicsCaptureItem",
                                                    kIidGraphicsCaptureItemInterop);
    pool_statics_ = factory<IDirect3D11CaptureFramePoolStatics2>(r, c, "Windows.Graphics.Capture.Direct3D11CaptureFramePool",
                                                                 kIidDirect3D11CaptureFramePoolStatics2);
    // The factories and the Direct3D entries outlive close(), which is what lets start build
    // everything anew.
    return interop_ && pool_statics_;
  }

  // Ends a running capture first. If make stops halfway, the second close removes what it had
  // built, so after false there is no pool and try_next_frame finds nothing.
  bool start(std::uintptr_t monitor) override {
    close();
    if (make(reinterpret_cast<HMONITOR>(monitor))) return true;
    close();
    return false;
  }

  // No value means that no new frame is waiting or capture is not running. An empty picture means
  // that a frame came but could not be read.
  std::optional<BgraPicture> try_next_frame() override {
    if (!pool_) return std::nullopt;
    Com<IDirect3D11CaptureFrame> frame;
    if (FAILED(pool_->TryGetNextFrame(frame.put())) || !frame) return std::nullopt;
    BgraPicture picture;
    if (!read(frame, picture)) picture = BgraPicture{};
    // Matters when read gave up early; after a successful copy the frame is already closed and
    // this does nothing. The pool has a single buffer, so a frame left open would hold back the
    // next one.
    close_object(frame);
    return picture;
  }

  // The session goes before the pool that feeds it, and the device goes last. May be called at any
  // time, also twice, since empty pointers are skipped.
  void close() override {
    close_object(session_);
    close_object(pool_);
    item_.reset();
    device_winrt_.reset();
    context_.reset();
    device_.reset();
  }

 private:
  bool make(HMONITOR monitor) {
    // Hardware at feature level 11.0 is the only choice offered, so on a machine without it start
    // returns false instead of capturing with the slower software renderer.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
    if (FAILED(d3d_.create_device(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 1,
                                  D3D11_SDK_VERSION, device_.put(), nullptr, context_.put())) ||
        !device_ || !context_)
      return false;
    auto dxgi = device_.as<IDXGIDevice>(__uuidof(IDXGIDevice));
    if (!dxgi) return false;
    dxgi->SetGPUThreadPriority(kGpuThreadPriority);  // a refusal only costs the game a little more
    Com<IInspectable> wrapped;
    // The frame pool takes a Windows Runtime device, so the Direct3D device is wrapped through its
    // DXGI side. The wrapper arrives as a plain IInspectable and is then queried for the interface
    // the pool wants.
    if (FAILED(d3d_.create_winrt_device(dxgi.get(), wrapped.put())) || !wrapped) return false;
    device_winrt_ = wrapped.as<IDirect3DDevice>(kIidDirect3DDevice);
    if (!device_winrt_) return false;
    if (FAILED(interop_->CreateForMonitor(monitor, kIidGraphicsCaptureItem, item_.put_void())) || !item_) return false;
    SizeInt32 size{};
    if (FAILED(item_->get_Size(&size))) return false;
    // Free-threaded, so frames can be fetched from a thread without a message loop or dispatcher
    // queue. The pool keeps one buffer, sized to the monitor as it is now; read copes with later
    // size changes.
    if (FAILED(pool_statics_->CreateFreeThreaded(device_winrt_.get(), kPixelFormatB8G8R8A8UIntNormalized, 1, size, pool_.put())) ||
        !pool_)
      return false;
    if (FAILED(pool_->CreateCaptureSession(item_.get(), session_.put())) || !session_) return false;
    // Properties of later systems, each set where the system offers it.
    if (auto s = session_.as<IGraphicsCaptureSession2>(kIidGraphicsCaptureSession2)) s->put_IsCursorCaptureEnabled(0);
    if (auto s = session_.as<IGraphicsCaptureSession3>(kIidGraphicsCaptureSession3)) s->put_IsBorderRequired(0);
    if (auto s = session_.as<IGraphicsCaptureSession5>(kIidGraphicsCaptureSession5)) s->put_MinUpdateInterval(TimeSpan{kMinUpdateInterval});
    // Started last, so the options above already apply to the first frame.
    return SUCCEEDED(session_->StartCapture());
  }

  // Copies the frame's content through a staging texture the processor can read; closes the frame
  // as soon as its texture is copied.
  bool read(Com<IDirect3D11CaptureFrame>& frame, BgraPicture& out) {
    SizeInt32 content{};
    if (FAILED(frame->get_ContentSize(&content))) return false;
    Com<IInspectable> surface;
    if (FAILED(frame->get_Surface(surface.put())) || !surface) return false;
    auto access = surface.as<IDirect3DDxgiInterfaceAccess>(kIidDirect3DDxgiInterfaceAccess);
    if (!access) return false;
    Com<ID3D11Texture2D> texture;
    if (FAILED(access->GetInterface(__uuidof(ID3D11Texture2D), texture.put_void())) || !texture) return false;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // The texture keeps the pool's size while the content may differ. If the monitor went from
    // 2560x1440 to 1920x1080, the smaller values win and 1920x1080 is copied. Negative sizes
    // become 0 before the cast, which would otherwise turn -1 into 4294967295.
    const UINT w = std::min<UINT>(desc.Width, static_cast<UINT>(std::max(content.width, 0)));
    const UINT h = std::min<UINT>(desc.Height, static_cast<UINT>(std::max(content.height, 0)));
    if (w == 0 || h == 0) return false;
    D3D11_TEXTURE2D_DESC staging_desc{};
    staging_desc.Width = w;
    staging_desc.Height = h;
    staging_desc.MipLevels = 1;
    staging_desc.ArraySize = 1;
    // A region copy needs matching formats, so the staging texture takes over the frame's.
    staging_desc.Format = desc.Format;
    staging_desc.SampleDesc.Count = 1;
    staging_desc.Usage = D3D11_USAGE_STAGING;
    staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> staging;
    if (FAILED(device_->CreateTexture2D(&staging_desc, nullptr, staging.put())) || !staging) return false;
    // Limits the copy to the part that fits the staging texture. Right, bottom and back are
    // exclusive, hence the 1 for a depth of one.
    const D3D11_BOX box{0, 0, 0, w, h, 1};
    context_->CopySubresourceRegion(staging.get(), 0, 0, 0, 0, texture.get(), 0, &box);
    // The copy is already queued, so the frame's references are dropped and its buffer returns to
    // the pool before Map waits.
    texture.reset();
    access.reset();
    surface.reset();
    close_object(frame);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without a do-not-wait flag, Map blocks until the graphics processor has finished the copy.
    if (FAILED(context_->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped)) || !mapped.pData) return false;
    // The driver may pad rows: 1366 pixels take 5464 bytes, while RowPitch may be larger. Rows are
    // therefore copied one by one, and the result holds width * height * 4 bytes without gaps,
    // which recognize insists on.
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const bool fits = mapped.RowPitch >= row;
    if (fits) {
      out.width = static_cast<int>(w);
      out.height = static_cast<int>(h);
      out.pixels.resize(row * h);
      for (UINT y = 0; y < h; ++y)
        std::memcpy(out.pixels.data() + row * y, static_cast<const std::uint8_t*>(mapped.pData) + std::size_t{mapped.RowPitch} * y, row);
    }
    // Runs whether or not the rows fitted, which is why a pitch that is too small sets a flag
    // instead of returning.
    context_->Unmap(staging.get(), 0);
    return fits;
  }

  Apartment apartment_;  // first in, last out: every pointer below is released inside the apartment
  D3d d3d_{};
  Com<IGraphicsCaptureItemInterop> interop_;
  Com<IDirect3D11CaptureFramePoolStatics2> pool_statics_;
  Com<ID3D11Device> device_;
  Com<ID3D11DeviceContext> context_;
  Com<IDirect3DDevice> device_winrt_;
  Com<IGraphicsCaptureItem> item_;
  Com<IDirect3D11CaptureFramePool> pool_;
  Com<IGraphicsCaptureSession> session_;
};

// attach picks the engine once, under the Runtime lock; recognize then works from the object's
// members and its own copy of the combase table.
class WinTextRecognizer final : public TextRecognizer {
 public:
  explicit WinTextRecognizer(const Combase& c) : apartment_(c), combase_(c) {}

  // The engine, bitmap and buffer classes are required, while the language class is not: without
  // it the user's profile languages are tried.
  bool attach(Runtime& r, std::string_view language) {
    auto statics = factory<IOcrEngineStatics>(r, combase_, "Windows.Media.Ocr.OcrEngine", kIidOcrEngineStatics);
    if (!statics) return false;
    bitmaps_ = factory<ISoftwareBitmapFactory>(r, combase_, "Windows.Graphics.Imaging.SoftwareBitmap", kIidSoftwareBitmapFactory);
    buffers_ = factory<ICryptographicBufferStatics>(r, combase_, "Windows.Security.Cryptography.CryptographicBuffer",
                                                    kIidCryptographicBufferStatics);
    if (!bitmaps_ || !buffers_) return false;
    // Each step has to succeed for the requested language to be used. An empty text, an unknown
    // tag or a language without installed recognition leaves engine_ empty, and the code goes on
    // below without an error.
    if (auto languages = factory<ILanguageFactory>(r, combase_, "Windows.Globalization.Language", kIidLanguageFactory)) {
      const RtString tag(combase_, language);
      Com<ILanguage> lang;
      boolean supported = 0;
      if (tag.get() && SUCCEEDED(languages->CreateLanguage(tag.get(), lang.put())) && lang &&
          SUCCEEDED(statics->IsLanguageSupported(lang.get(), &supported)) && supported &&
          FAILED(statics->TryCreateFromLanguage(lang.get(), engine_.put())))
        engine_.reset();
    }
    // A fallback, so the engine in use may read another language than the one requested. The call
    // can also succeed without delivering an engine, hence the separate test after it.
    if (!engine_ && FAILED(statics->TryCreateFromUserProfileLanguages(engine_.put()))) engine_.reset();
    if (!engine_) return false;
    std::uint32_t largest = 0;
    if (SUCCEEDED(statics->get_MaxImageDimension(&largest)) && largest > 0)
      max_dimension_ = static_cast<int>(std::min<std::uint32_t>(largest, INT_MAX));
    return true;
  }

  // Longest side the engine accepts, in pixels, or no value if it did not say. recognize does not
  // compare the picture with it, so that is up to the caller.
  std::optional<int> max_image_dimension() override { return max_dimension_; }

  std::optional<std::vector<std::string>> recognize(const BgraPicture& picture) override {
    // A 1920x1080 picture has to bring exactly 8,294,400 bytes. Negative sides count as 0, so they
    // are turned away together with the empty picture try_next_frame gives for an unreadable
    // frame. The upper limit exists because the buffer call takes a 32-bit length.
    const std::size_t size = static_cast<std::size_t>(std::max(picture.width, 0)) * std::max(picture.height, 0) * 4;
    if (size == 0 || picture.pixels.size() != size || size > UINT32_MAX) return std::nullopt;
    Com<ISoftwareBitmap> bitmap;
    if (FAILED(bitmaps_->CreateWithAlpha(kBitmapPixelFormatBgra8, picture.width, picture.height, kBitmapAlphaPremultiplied,
                                         bitmap.put())) ||
        !bitmap)
      return std::nullopt;
    // The work sits in its own function so that the bitmap is closed here whichever way that
    // function returns.
    auto lines = recognize_bitmap(bitmap, picture);
    close_object(bitmap);
    return lines;
  }

 private:
  // Copies the pixels into a buffer and from there into the bitmap, runs the recognition and waits
  // for it on the calling thread. No value means failure; an empty list means that no text was
  // found.
  std::optional<std::vector<std::string>> recognize_bitmap(const Com<ISoftwareBitmap>& bitmap, const BgraPicture& picture) {
    Com<IBuffer> buffer;
    // The bytes are only read: the call's parameter is not const in the interface's C form.
    if (FAILED(buffers_->CreateFromByteArray(static_cast<std::uint32_t>(picture.pixels.size()),
                                             const_cast<BYTE*>(picture.pixels.data()), buffer.put())) ||
        !buffer || FAILED(bitmap->CopyFromBuffer(buffer.get())))
      return std::nullopt;
    Com<IAsyncOperation<IOcrResult>> operation;
    if (FAILED(engine_->RecognizeAsync(bitmap.get(), operation.put())) || !operation) return std::nullopt;
    // The operation itself only delivers results; status, cancelling and closing go through this
    // second interface.
    auto info = operation.as<IAsyncInfo>(kIidAsyncInfo);
    if (!info) return std::nullopt;
    // Starts as "started", so if the very first status query fails, the loop ends and the
    // operation is cancelled like one that timed out.
    std::int32_t status = kAsyncStarted;
    const ULONGLONG begun = GetTickCount64();
    while (SUCCEEDED(info->get_Status(&status)) && status == kAsyncStarted && GetTickCount64() - begun < kRecognitionWaitMs)
      Sleep(kRecognitionPollMs);
    if (status == kAsyncStarted) info->Cancel();
    Com<IOcrResult> result;
    // Results may be fetched only from a completed operation. A failure merely empties `result`,
    // so that Close still runs before the return.
    if (status != kAsyncCompleted || FAILED(operation->GetResults(result.put())) || !result) result.reset();
    info->Close();
    if (!result) return std::nullopt;
    Com<IVectorView<IOcrLine>> lines;
    std::uint32_t count = 0;
    if (FAILED(result->get_Lines(lines.put())) || !lines || FAILED(lines->get_Size(&count))) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      Com<IOcrLine> line;
      HSTRING text = nullptr;
      // One unreadable line discards the whole answer, so the caller does not mistake part of the
      // text for all of it.
      if (FAILED(lines->GetAt(i, line.put())) || !line || FAILED(line->get_Text(&text))) return std::nullopt;
      UINT32 length = 0;
      const wchar_t* raw = combase_.string_buffer(text, &length);
      // `raw` points into the HSTRING, so the text is converted before the string is deleted
      // below.
      texts.push_back(raw ? from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(raw), length)) : std::string());
      if (text) combase_.delete_string(text);
    }
    return texts;
  }

  Apartment apartment_;  // first in, last out
  Combase combase_;
  Com<ISoftwareBitmapFactory> bitmaps_;
  Com<ICryptographicBufferStatics> buffers_;
  Com<IOcrEngine> engine_;
  std::optional<int> max_dimension_;
};

}  // namespace

// Answers only while the process owns the window in front, so there is no value once the user
// switches to another program. It uses nothing from Runtime and takes no lock.
std::optional<std::uintptr_t> foreground_monitor_of_process(unsigned long pid) {
  HWND window = GetForegroundWindow();
  if (!window) return std::nullopt;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != pid) return std::nullopt;
  // A window across two monitors gives the one holding most of it, and one outside them all still
  // gives the nearest.
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (!monitor) return std::nullopt;
  // This number is the form in which WinMonitorCapture::start expects the monitor.
  return reinterpret_cast<std::uintptr_t>(monitor);
}

// Null means "not supported". The lock is held throughout, as loading and activation both write to
// Runtime.
std::unique_ptr<MonitorCapture> open_monitor_capture() {
  auto& r = runtime();
  std::lock_guard lock(r.lock);
  const Combase* c = load_combase(r);
  if (!c) return nullptr;
  // Built before attach because its constructor joins this thread to the multithreaded apartment,
  // where the factories are then requested. If attach fails, dropping the object leaves the
  // apartment again.
  auto capture = std::make_unique<WinMonitorCapture>(*c);
  if (!capture->attach(r, *c)) return nullptr;
  return capture;
}

// Follows the same steps as open_monitor_capture but does not touch d3d11.dll. An unavailable
// `language` alone does not make it fail.
std::unique_ptr<TextRecognizer> open_text_recognizer(std::string_view language) {
  auto& r = runtime();
  std::lock_guard lock(r.lock);
  const Combase* c = load_combase(r);
  if (!c) return nullptr;
  auto recognizer = std::make_unique<WinTextRecognizer>(*c);
  if (!recognizer->attach(r, language)) return nullptr;
  return recognizer;
}

// Brings Runtime back to its first-use state, so the next open call loads, activates and logs
// anew. Captures and recognizers already open hold their own references and table copies and are
// not affected.
void screen_text_reset_for_tests() {
  auto& r = runtime();
  std::lock_guard lock(r.lock);
  // Gives back the map's references before clear() forgets the pointers; entries for failed
  // activations are null.
  for (auto& [name, f] : r.factories)
    if (f) f->Release();
  r.factories.clear();
  r.logged.clear();
  r.combase.reset();
  r.d3d.reset();
  r.combase_tried = r.d3d_tried = false;
  // The apartment once held stays held: it is the process's, not the tests'.
}

}  // namespace norvane
