// What the HTTP client shares on every target: the seam, address parsing, the agent and header
// block, the body cap and the kinds of a failure.
#include "norvane-core/net/web.h"

#include <algorithm>
#include <atomic>

#include "norvane-core/system/productnames.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

// Carries a request from its URL text to the platform's native call and turns failures into words.
// A call goes through the current client, real or fake, which parses the URL before any network
// work and hands the parts on. The native side comes back here for the agent, the sink that
// gathers the body and the failure text. The fake client and the wording function are process-wide
// atomics, while the secure-failure flags belong to each thread.
std::atomic<HttpClient*> g_fake{nullptr};

std::atomic<NetworkFaultWords> g_fault_words{nullptr};

// Several bits may be set at once and the first test that matches wins: an expired certificate
// from an unknown issuer is reported as WrongClock, not UntrustedCertificate.
SecureFaultKind secure_fault_kind(std::uint32_t flags) {
  if (flags & kSecureCertDateInvalid) return SecureFaultKind::WrongClock;
  if (flags & kSecureInvalidCa) return SecureFaultKind::UntrustedCertificate;
  if (flags & kSecureCertCnInvalid) return SecureFaultKind::OtherServer;
  if (flags & kSecureCertRevFailed) return SecureFaultKind::RevocationUnchecked;
  if (flags & kSecureChannelError) return SecureFaultKind::OldChannel;
  return SecureFaultKind::Other;
}

}  // namespace

HttpClient& http_client() {
  static HttpClient real;
  HttpClient* fake = g_fake.load();
  return fake ? *fake : real;
}

// The pointer is stored, not owned: the fake has to outlive the requests made through it. Null
// brings the real client back.
void set_http_client_for_tests(HttpClient* fake) { g_fake.store(fake); }

HttpResult HttpClient::request(const HttpCall& call) {
  auto url = parse_http_url(call.url);
  if (!url) return std::unexpected(url.error());
  return native_http_request(call, *url);
}

HttpResult http_request(std::string_view method, std::string_view url, const HttpHeaders& headers,
                        const std::optional<std::string>& body, std::uint32_t timeout_ms,
                        const HttpPieceCallback& on_piece) {
  HttpCall call{std::string(method), std::string(url), headers, body, timeout_ms, on_piece};
  return http_client().request(call);
}

std::optional<Json> http_get_json(std::string_view url, const HttpHeaders& headers) {
  auto r = http_request("GET", url, headers, std::nullopt, 5000);
  // Only transport failures and statuses from 400 up are dropped here; any other status goes on to
  // the parser with its body.
  if (!r || r->status >= 400) return std::nullopt;
  return parse_json_text(r->body);
}

std::string winhttp_error_text() { return network_error_text(last_network_error_code(), secure_failure_flags()); }

// Returned by reference because the native code both clears and fills it. It is cleared when a
// native request starts, so an earlier failure on the same thread can't colour a later one.
std::uint32_t& secure_failure_flags() {
  thread_local std::uint32_t flags = 0;
  return flags;
}

std::expected<ParsedUrl, std::string> parse_http_url(std::string_view url) {
  ParsedUrl out;
  std::string_view rest;
  if (url.starts_with("https://")) {
    out.secure = true;
    out.port = 443;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    out.port = 80;
    rest = url.substr(7);
  } else {
    return std::unexpected(kUrlInvalid);
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(authority);
    return out;
  }
  const std::string_view port = authority.substr(colon + 1);
  const bool all_digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) {
    // Not a port (a bracketed IPv6 address, or garbage): the whole authority is the host.
    out.host = std::string(authority);
    return out;
  }
  unsigned long long value = 0;
  if (port.empty() || !parse_u64(port, value, false) || value > 65535) return std::unexpected(kUrlInvalid);
  out.host = std::string(authority.substr(0, colon));
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

std::string http_user_agent(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers)
    if (iequals_ascii(name, "User-Agent")) return value;
  return product_names().display;
}

std::string http_header_block(const HttpHeaders& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    // The agent is handed over separately through http_user_agent, so repeating it here would send
    // it twice.
    if (iequals_ascii(name, "User-Agent")) continue;
    block += name;
    block += ": ";
    block += value;
    block += "\r\n";
  }
  return block;
}

NetworkFault network_fault(std::int32_t code, std::uint32_t secure_flags) {
  // A code without a case below keeps the default kind but still carries its number, so the
  // wording function can show it.
  NetworkFault out{code};
  switch (code) {
    case kNetTimeout:
      out.kind = NetworkFaultKind::TimedOut;
      break;
    case kNetNameNotResolved:
      out.kind = NetworkFaultKind::NameNotResolved;
      break;
    case kNetCannotConnect:
    case kNetConnectionError:
      out.kind = NetworkFaultKind::CannotConnect;
      break;
    case kNetSecureFailure:
      out.kind = NetworkFaultKind::SecureRefused;
      out.secure = secure_fault_kind(secure_flags);
      break;
    case kNetAutoProxyFailed:
      out.kind = NetworkFaultKind::AutoProxyFailed;
      break;
    default:
      break;
  }
  return out;
}

void set_network_fault_words(NetworkFaultWords words) { g_fault_words.store(words); }

std::string network_error_text(std::int32_t code, std::uint32_t secure_flags) {
  const NetworkFault fault = network_fault(code, secure_flags);
  // Loaded once into a local, so another thread resetting the words between the test and the call
  // can't cause a call through null.
  if (const NetworkFaultWords words = g_fault_words.load()) return words(fault);
  return "network error " + format_int(code);
}

bool HttpBodySink::add(std::string_view piece) {
  // With a callback nothing is stored and the cap does not apply; the callback's false stops the
  // transfer.
  if (on_piece_ && *on_piece_) return (*on_piece_)(piece);
  // The piece is appended before the size is checked, so the stored body can pass the cap by up to
  // one piece.
  body_.append(piece);
  return body_.size() <= kHttpBodyCap;
}

}  // namespace norvane
