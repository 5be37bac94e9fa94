// Outgoing HTTP and HTTPS requests: one blocking call per request, nothing kept between calls.
// Used by the updater, the network monitor and the hardware inventory. A failure is a text telling
// the user what to check, in the application's words for each kind of failure; the kinds follow
// the Windows network error codes on every target, so the same failure reads the same everywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

// A request that reached the server. `status` is 0 when the status line could not be read;
// `body` stays empty when the caller took the body through a piece callback.
struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};
using HttpResult = std::expected<HttpResponse, std::string>;
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// Receives each piece of the body as it arrives; false stops reading.
using HttpPieceCallback = std::function<bool(std::string_view piece)>;

// `url` begins with "https://" or "http://"; the first "User-Agent" header (any letter case)
// becomes the agent (the product's display name without one) and is not sent as a header. Without a piece
// callback the body is kept up to a little over 64 MiB (more is dropped without an error).
HttpResult http_request(std::string_view method, std::string_view url, const HttpHeaders& headers,
                        const std::optional<std::string>& body, std::uint32_t timeout_ms,
                        const HttpPieceCallback& on_piece = {});
// GET with a 5 s time-out; the body parsed as one JSON value. Nothing on any failure, on a
// status of 400 or more, or when the body is not exactly one JSON value.
std::optional<Json> http_get_json(std::string_view url, const HttpHeaders& headers);
// The text for the calling thread's last network error code, with the detail of a secure
// failure (network_error_text).
std::string winhttp_error_text();

// What the player can do about a failed request: the kind of its network error code and, for a
// refused secure connection, the kind of what was wrong with it (the first of the flags in the
// order below).
enum class NetworkFaultKind { Other, TimedOut, NameNotResolved, CannotConnect, SecureRefused, AutoProxyFailed };
enum class SecureFaultKind { None, WrongClock, UntrustedCertificate, OtherServer, RevocationUnchecked, OldChannel, Other };
struct NetworkFault {
  std::int32_t code = 0;
  NetworkFaultKind kind = NetworkFaultKind::Other;
  SecureFaultKind secure = SecureFaultKind::None;  // None unless kind is SecureRefused
};
NetworkFault network_fault(std::int32_t code, std::uint32_t secure_flags);
// The words in which the player reads a failure: the application's, given once at its start
// (nullptr: the plain text again). Until then a failure reads "network error <code>".
using NetworkFaultWords = std::string (*)(const NetworkFault& fault);
void set_network_fault_words(NetworkFaultWords words);

// One request as the client seam sees it.
struct HttpCall {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  std::uint32_t timeout_ms = 0;
  HttpPieceCallback on_piece;
};
// The client that tests replace; the default one talks to the network.
struct HttpClient {
  virtual ~HttpClient() = default;
  virtual HttpResult request(const HttpCall& call);
};
HttpClient& http_client();
void set_http_client_for_tests(HttpClient* fake);  // nullptr restores the real one

// Pieces shared by the targets.

inline constexpr const char* kUrlInvalid = "URL no válida";
inline constexpr std::size_t kHttpReadPiece = 65536;
inline constexpr std::size_t kHttpBodyCap = 64u * 1024 * 1024;

struct ParsedUrl {
  bool secure = false;
  std::string host;
  std::uint16_t port = 0;
  std::string path;  // from the first "/" on, query and fragment unchanged; "/" when missing
};
std::expected<ParsedUrl, std::string> parse_http_url(std::string_view url);
std::string http_user_agent(const HttpHeaders& headers);
// "Name: value\r\n" for every header but the agent, in order.
std::string http_header_block(const HttpHeaders& headers);
// The failure of `code` in the words set_network_fault_words gave.
std::string network_error_text(std::int32_t code, std::uint32_t secure_flags);

// Takes the body piece by piece: hands it to the callback (which must outlive the sink), or,
// without one, keeps it up to the cap. `add` answers whether to read on.
class HttpBodySink {
 public:
  explicit HttpBodySink(const HttpPieceCallback* on_piece) : on_piece_(on_piece) {}
  bool add(std::string_view piece);
  std::string take() { return std::move(body_); }

 private:
  const HttpPieceCallback* on_piece_;
  std::string body_;
};

// The calling thread's secure-failure flags, cleared at the start of every request and set when
// a TLS handshake fails (the Windows status-callback flag values).
std::uint32_t& secure_failure_flags();
inline constexpr std::uint32_t kSecureCertRevFailed = 0x01;
inline constexpr std::uint32_t kSecureInvalidCa = 0x08;
inline constexpr std::uint32_t kSecureCertCnInvalid = 0x10;
inline constexpr std::uint32_t kSecureCertDateInvalid = 0x20;
inline constexpr std::uint32_t kSecureChannelError = 0x80000000u;

// The Windows network error codes the texts know.
inline constexpr std::int32_t kNetTimeout = 12002;
inline constexpr std::int32_t kNetInvalidUrl = 12005;
inline constexpr std::int32_t kNetNameNotResolved = 12007;
inline constexpr std::int32_t kNetInvalidServerResponse = 12152;
inline constexpr std::int32_t kNetRedirectFailed = 12156;
inline constexpr std::int32_t kNetCannotConnect = 12029;
inline constexpr std::int32_t kNetConnectionError = 12030;
inline constexpr std::int32_t kNetSecureFailure = 12175;
inline constexpr std::int32_t kNetAutoProxyFailed = 12180;

// Platform pieces (one implementation per target): the request after the address was parsed,
// and the calling thread's last network error code.
HttpResult native_http_request(const HttpCall& call, const ParsedUrl& url);
std::int32_t last_network_error_code();

}  // namespace norvane
