// Windows-only: the Windows Runtime interfaces the screen capture and text recognition call, declared
// from their documented layouts (interface ids, and the methods in their metadata order after
// IInspectable's six). Only what the calls need is declared: an interface whose later methods are
// never called ends at the last one used; unused slots before it keep their place with plain types.
// mingw-w64's own headers give IUnknown, IInspectable, HSTRING and Direct3D 11 / DXGI.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <d3d11.h>
#include <dxgi.h>

#include <cstdint>

namespace norvane::winrt_abi {

// Windows.Graphics.SizeInt32, Windows.Foundation.TimeSpan (100 ns units).
struct SizeInt32 {
  // Both size-taking frame pool calls below pass this struct by value, so the order and width of
  // these two fields are part of the call's binary layout.
  std::int32_t width, height;
};
// The count is signed and in 100 ns units: 1 ms is 10,000 and one second is 10,000,000.
struct TimeSpan {
  std::int64_t duration;
};
using EventToken = std::int64_t;

// Enumeration values used.
constexpr std::int32_t kPixelFormatB8G8R8A8UIntNormalized = 87;  // DirectXPixelFormat
// Equal to the DirectXPixelFormat value above, but a different enumeration: this one belongs to
// the software bitmap calls, the other to the frame pool.
constexpr std::int32_t kBitmapPixelFormatBgra8 = 87;             // BitmapPixelFormat
// Zero is a real choice here, not "unset"; CreateWithAlpha takes it as its last input argument.
constexpr std::int32_t kBitmapAlphaPremultiplied = 0;           // BitmapAlphaMode
// AsyncStatus also has 2 (cancelled) and 3 (error), so a status that is neither of these two means
// the operation ended without a result.
constexpr std::int32_t kAsyncStarted = 0, kAsyncCompleted = 1;  // AsyncStatus

// QueryInterface and the factory lookups compare these ids bit for bit; one wrong digit gives
// E_NOINTERFACE at run time, not a build error. An id must also stay paired with the struct of the
// same name, since the returned pointer is cast with no further check.
constexpr GUID kIidClosable = {0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
constexpr GUID kIidAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidGraphicsCaptureSessionStatics = {0x2224a540, 0x5974, 0x49aa, {0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5}};
// The numbered session interfaces are optional extras of the same session object, reached by
// QueryInterface. Older Windows releases lack some of them, so a refusal means that one setting is
// unavailable, not that capture is.
constexpr GUID kIidGraphicsCaptureSession2 = {0x2c39ae40, 0x7d2e, 0x5044, {0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e}};
constexpr GUID kIidGraphicsCaptureSession3 = {0xf2cdd966, 0x22ae, 0x5ea1, {0x95, 0x96, 0x3a, 0x28, 0x93, 0x44, 0xc3, 0xbe}};
constexpr GUID kIidGraphicsCaptureSession5 = {0x67c0ea62, 0x1f85, 0x5061, {0x92, 0x5a, 0x23, 0x9b, 0xe0, 0xac, 0x09, 0xcb}};
constexpr GUID kIidGraphicsCaptureItemInterop = {0x3628e81b, 0x3cac, 0x4c60, {0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56}};
constexpr GUID kIidGraphicsCaptureItem = {0x79c3f95b, 0x31f7, 0x4ec2, {0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60}};
constexpr GUID kIidDirect3D11CaptureFramePoolStatics2 = {0x589b103f, 0x6bbc, 0x5df5, {0xa9, 0x91, 0x02, 0xe2, 0x8b, 0x3b, 0x66, 0xd5}};
constexpr GUID kIidDirect3DDevice = {0xa37624ab, 0x8d5f, 0x4650, {0x9d, 0x3e, 0x9e, 0xae, 0x3d, 0x9b, 0xc6, 0x70}};
constexpr GUID kIidDirect3DDxgiInterfaceAccess = {0xa9b3d012, 0x3df2, 0x4ee3, {0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1}};
constexpr GUID kIidLanguageFactory = {0x9b0252ac, 0x0c27, 0x44f8, {0xb7, 0x92, 0x97, 0x93, 0xfb, 0x66, 0xc6, 0x3e}};
constexpr GUID kIidOcrEngineStatics = {0x5bffa85a, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xd4, 0x28, 0xa8}};
constexpr GUID kIidSoftwareBitmapFactory = {0xc99feb69, 0x2d62, 0x4d47, {0xa6, 0xb3, 0x4f, 0xdb, 0x6a, 0x07, 0xfd, 0xf8}};
constexpr GUID kIidCryptographicBufferStatics = {0x320b7e22, 0x3cb0, 0x4cdf, {0x86, 0x63, 0x1d, 0x28, 0x91, 0x00, 0x65, 0xeb}};

// Windows.Foundation.IClosable
struct IClosable : IInspectable {
  // Frees what the object holds at once, without waiting for the last reference to go; the
  // caller's own reference must still be released.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Foundation.IAsyncInfo (an IInspectable, though its id has the classic form)
struct IAsyncInfo : IInspectable {
  // Unused, but it holds the first slot after IInspectable's six; removing it would make
  // get_Status call the wrong function.
  virtual HRESULT STDMETHODCALLTYPE get_Id(std::uint32_t* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(std::int32_t* status) = 0;
  // Two results come back: the return value says whether the question could be asked, and `code`
  // says why the operation itself failed.
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Foundation.IAsyncOperation<T>, T an interface pointer; reached only as RecognizeAsync's
// result, so its (derived) id is never asked for.
template <class T>
struct IAsyncOperation : IInspectable {
  // The handler is typed as a plain IUnknown because only the slot matters. With both Completed
  // accessors in place, GetResults lands at slot 8, counting from 0 (6 + 2).
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  // Valid once the status is completed; asking while the operation is still running returns an
  // error. The caller owns the returned reference.
  virtual HRESULT STDMETHODCALLTYPE GetResults(T** results) = 0;
};

// Windows.Foundation.Collections.IVectorView<T>, T an interface pointer; reached only as a
// property's value.
template <class T>
struct IVectorView : IInspectable {
  // The index runs from 0 to get_Size - 1, and a larger one fails with an error code. Each item
  // comes with its own reference to release.
  virtual HRESULT STDMETHODCALLTYPE GetAt(std::uint32_t index, T** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(std::uint32_t* size) = 0;
};

// Windows.Storage.Streams.IBuffer
struct IBuffer : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(std::uint32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(std::uint32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Length(std::uint32_t value) = 0;
};

// Windows.Security.Cryptography.ICryptographicBufferStatics
struct ICryptographicBufferStatics : IInspectable {
  // `boolean` is the one-byte Windows type, as the Windows Runtime uses; the four-byte BOOL would
  // make the callee fill only part of the variable.
  virtual HRESULT STDMETHODCALLTYPE Compare(IBuffer* a, IBuffer* b, boolean* equal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandom(std::uint32_t length, IBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber(std::uint32_t* value) = 0;
  // The array is passed in the Windows Runtime manner, element count first and then the pointer.
  // The three methods above put it at slot 9.
  virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(std::uint32_t size, BYTE* bytes, IBuffer** buffer) = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice (only passed on) and the interop access of
// a Direct3D surface (an IUnknown).
struct IDirect3DDevice : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};
// Derives from IUnknown, so GetInterface sits at slot 3. Basing it on IInspectable like its
// neighbours would shift it to slot 6 and call past the real table.
struct IDirect3DDxgiInterfaceAccess : IUnknown {
  // Asked with a Direct3D or DXGI interface id, this leads from a captured frame's surface to the
  // texture behind it.
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) = 0;
};

// Windows.Graphics.Capture
struct IGraphicsCaptureItem : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  // Gives the item's size in pixels, in the same struct the frame pool takes for its buffers.
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
};
// A classic COM interface of the capture item's activation factory, again without IInspectable's
// three extra methods: CreateForMonitor is slot 4. `iid` names the interface wanted back in
// `item`, so it must match the pointer type passed.
struct IGraphicsCaptureItemInterop : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid, void** item) = 0;
};
// Frames start only with StartCapture, so session options are best set between
// CreateCaptureSession and this call.
struct IGraphicsCaptureSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};
struct IGraphicsCaptureSession2 : IInspectable {
  // The getters in the three option interfaces keep their setters at slot 7.
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};
struct IGraphicsCaptureSession3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};
struct IGraphicsCaptureSession5 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(TimeSpan* value) = 0;
  // The struct goes by value, not by pointer; 10,000 would ask for at least 1 ms between updates.
  virtual HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(TimeSpan value) = 0;
};
struct IGraphicsCaptureSessionStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};
struct IDirect3D11CaptureFrame : IInspectable {
  // The surface is handed out as IInspectable; its texture is reached by querying it for
  // IDirect3DDxgiInterfaceAccess.
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** value) = 0;  // an IDirect3DSurface
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
  // Can differ from the surface's size after the captured item has changed size, because the
  // pool's buffers keep the size they were created with until Recreate.
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};
struct IDirect3D11CaptureFramePool : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, std::int32_t format, std::int32_t buffers,
                                             SizeInt32 size) = 0;
  // Having no frame ready is not a failure: the call succeeds and leaves a null pointer, so both
  // the result and the pointer need a check. A frame occupies one of the pool's buffers until it
  // is closed or released.
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** frame) = 0;
  // The token written here is what remove_FrameArrived needs to unregister the same handler.
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item, IGraphicsCaptureSession** session) = 0;
};
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
  // Unlike the plain Create of the older statics, this needs no dispatcher queue on the calling
  // thread, so a worker thread without a message loop can own the pool.
  virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, std::int32_t format, std::int32_t buffers,
                                                       SizeInt32 size, IDirect3D11CaptureFramePool** pool) = 0;
};

// Windows.Globalization.ILanguage (only passed on) and its factory.
struct ILanguage : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_LanguageTag(HSTRING* value) = 0;
};
struct ILanguageFactory : IInspectable {
  // The HSTRING stays the caller's to delete after the call.
  virtual HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING tag, ILanguage** language) = 0;
};

// Windows.Graphics.Imaging
struct ISoftwareBitmap : IInspectable {
  // The accessors from here to CopyTo serve as place holders: eleven methods precede
  // CopyFromBuffer, which puts it at slot 17 (6 + 11).
  virtual HRESULT STDMETHODCALLTYPE get_BitmapPixelFormat(std::int32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BitmapAlphaMode(std::int32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PixelWidth(std::int32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PixelHeight(std::int32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DpiX(double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DpiX(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DpiY(double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DpiY(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockBuffer(std::int32_t mode, IInspectable** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(ISoftwareBitmap* bitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyFromBuffer(IBuffer* buffer) = 0;
};
struct ISoftwareBitmapFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Create(std::int32_t format, std::int32_t width, std::int32_t height,
                                           ISoftwareBitmap** bitmap) = 0;
  // Slot 7, after Create; it differs by stating the alpha mode explicitly.
  virtual HRESULT STDMETHODCALLTYPE CreateWithAlpha(std::int32_t format, std::int32_t width, std::int32_t height,
                                                    std::int32_t alpha, ISoftwareBitmap** bitmap) = 0;
};

// Windows.Media.Ocr
struct IOcrLine : IInspectable {
  // The word list is typed loosely as it is only a place holder for get_Text, the whole line's
  // text.
  virtual HRESULT STDMETHODCALLTYPE get_Words(IInspectable** words) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* text) = 0;
};
struct IOcrResult : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Lines(IVectorView<IOcrLine>** lines) = 0;
};
struct IOcrEngine : IInspectable {
  // Returns before recognition is done. Query the operation for IAsyncInfo to follow its status,
  // then take the result with GetResults.
  virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmap* bitmap, IAsyncOperation<IOcrResult>** operation) = 0;
};
struct IOcrEngineStatics : IInspectable {
  // The limit applies to width and height alike; a larger bitmap is refused by RecognizeAsync.
  virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(std::uint32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IInspectable** languages) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLanguageSupported(ILanguage* language, boolean* supported) = 0;
  // Both TryCreate calls can succeed with a null engine when no recogniser fits, so the pointer
  // must be checked besides the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(ILanguage* language, IOcrEngine** engine) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngine** engine) = 0;
};

}  // namespace norvane::winrt_abi
