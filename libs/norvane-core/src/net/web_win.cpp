// HTTP and HTTPS requests on Windows through WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>

#include "norvane-core/net/web.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// Performs one HTTP request with blocking WinHTTP calls: session, connection and request are
// opened in that order, each from the one before, then the body is read piece by piece into the
// sink. The wrappers close the handles in reverse order on every return. A failure text joins the
// thread's last error code with the certificate flags that the callback left in the same thread's
// slot.
struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

LPCWSTR wide_ptr(const std::u16string& w) { return reinterpret_cast<LPCWSTR>(w.c_str()); }

// The failure text taken right after the failing call, while its error code is still current.
HttpResult failure() { return std::unexpected(winhttp_error_text()); }

}  // namespace

// Runs on the calling thread during the blocking WinHTTP calls: the flags go to that thread's slot.
void CALLBACK winhttp_secure_failure_cb(HINTERNET, DWORD_PTR, DWORD status, LPVOID info, DWORD info_len) {
  // The notification's data is a 32-bit set of flags; anything shorter is ignored rather than read
  // past its end.
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || !info || info_len < 4) return;
  std::uint32_t flags = 0;
  std::memcpy(&flags, info, 4);
  secure_failure_flags() = flags;
}

// Any later API call may overwrite this value. In "return failure()" the text is built before the
// handle destructors run, so closing them can't change the reported code.
std::int32_t last_network_error_code() { return static_cast<std::int32_t>(GetLastError()); }

HttpResult native_http_request(const HttpCall& call, const ParsedUrl& url) {
  const std::u16string agent = to_wide(http_user_agent(call.headers));
  InternetHandle session(WinHttpOpen(wide_ptr(agent), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    // Windows before 8.1 does not know the automatic proxy type.
    session.h = WinHttpOpen(wide_ptr(agent), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return failure();
  }
  // WinHTTP takes signed values: 4294967295 would become -1, which means no time-out, so it is
  // capped at 2147483647. The limit applies separately to resolving, connecting, sending and
  // receiving, so a whole request may take longer.
  const int t = static_cast<int>(std::min<std::uint32_t>(call.timeout_ms, INT32_MAX));
  WinHttpSetTimeouts(session.h, t, t, t, t);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // A system that doesn't know the TLS 1.3 flag rejects the whole set, so TLS 1.2 is then asked
  // for alone.
  if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  secure_failure_flags() = 0;
  // Set before the connection and request are opened, because handles inherit the callback from
  // their parent when they are created.
  WinHttpSetStatusCallback(session.h, winhttp_secure_failure_cb, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  const std::u16string host = to_wide(url.host);
  InternetHandle connection(WinHttpConnect(session.h, wide_ptr(host), url.port, 0));
  if (!connection) return failure();
  const std::u16string method = to_wide(call.method);
  const std::u16string path = to_wide(url.path);
  InternetHandle request(WinHttpOpenRequest(connection.h, wide_ptr(method), wide_ptr(path), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            url.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return failure();

  const std::u16string block = to_wide(http_header_block(call.headers));
  const bool has_headers = block.size() > 1;  // the terminating 0 alone means no headers
  // WinHTTP's parameter is not const, hence the cast. The body belongs to the call, which outlives
  // the blocking send.
  void* data = call.body ? const_cast<char*>(call.body->data()) : WINHTTP_NO_REQUEST_DATA;
  const DWORD len = call.body ? static_cast<DWORD>(call.body->size()) : 0;
  // The length -1 lets WinHTTP measure the zero-terminated header text. The body length is given
  // twice, as the part sent now and as the total, since nothing is written afterwards.
  if (!WinHttpSendRequest(request.h, has_headers ? wide_ptr(block) : WINHTTP_NO_ADDITIONAL_HEADERS,
                          has_headers ? static_cast<DWORD>(-1) : 0, data, len, len, 0))
    return failure();
  if (!WinHttpReceiveResponse(request.h, nullptr)) return failure();

  HttpResponse response;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &status_size, WINHTTP_NO_HEADER_INDEX);
  // An HTTP error such as 404 is still a successful result here; callers have to look at the
  // status.
  response.status = static_cast<std::uint16_t>(status & 0xFFFF);

  HttpBodySink sink(&call.on_piece);
  std::string buffer(kHttpReadPiece, '\0');
  for (;;) {
    DWORD got = 0;
    // A read error partway discards the pieces already gathered and returns only the failure.
    if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) return failure();
    if (got == 0) break;
    // A refusal by the sink is not a failure: the response keeps its status and whatever the sink
    // stored.
    if (!sink.add(std::string_view(buffer.data(), got))) break;
  }
  response.body = sink.take();
  return response;
}

}  // namespace norvane
