// HTTP and HTTPS requests on Linux through libcurl. Its failures are turned into the Windows
// network error codes (and secure-failure flags), so the user reads the same texts everywhere.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "norvane-core/net/web.h"
#include "norvane-core/net/web_curl.h"
#include "norvane-core/process/childsafe.h"
#include "norvane-core/text/text.h"

namespace norvane {

namespace {

thread_local std::int32_t t_last_error = 0;

struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  void add(const std::string& line) {
    if (auto* l = curl_slist_append(list, line.c_str())) list = l;
  }
  ~HeaderList() { curl_slist_free_all(list); }
};

struct Reader {
  HttpBodySink* sink;
  bool stopped = false;
};

size_t write_piece(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Reader*>(user);
  const size_t n = size * count;
  if (!r->sink->add(std::string_view(data, n))) {
    r->stopped = true;
    return 0;  // ends the transfer; not a failure
  }
  return n;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequals_ascii(h.first, name)) return true;
  return false;
}

HttpResult failure(std::int32_t code, std::uint32_t flags) {
  t_last_error = code;
  secure_failure_flags() = flags;
  return std::unexpected(winhttp_error_text());
}

}  // namespace

std::int32_t last_network_error_code() { return t_last_error; }

NetworkFailure map_curl_failure(int curl_code, long verify_result) {
  switch (curl_code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {kNetTimeout, 0};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_URL_MALFORMAT:  // a host no resolver could look up
      return {kNetNameNotResolved, 0};
    case CURLE_COULDNT_CONNECT:
      return {kNetCannotConnect, 0};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return {kNetConnectionError, 0};
    case CURLE_GOT_NOTHING:  // closed without an answer
    case CURLE_WEIRD_SERVER_REPLY:
      return {kNetInvalidServerResponse, 0};
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:  // a redirect from https:// to http://
      return {kNetRedirectFailed, 0};
    case CURLE_PEER_FAILED_VERIFICATION:
      switch (verify_result) {
        case 0:   // the chain was trusted: the name did not match
        case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
          return {kNetSecureFailure, kSecureCertCnInvalid};
        case 9:   // X509_V_ERR_CERT_NOT_YET_VALID
        case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
          return {kNetSecureFailure, kSecureCertDateInvalid};
        case 23:  // X509_V_ERR_CERT_REVOKED
          return {kNetSecureFailure, 0};
        default:
          return {kNetSecureFailure, kSecureInvalidCa};
      }
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {kNetSecureFailure, kSecureCertRevFailed};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return {kNetSecureFailure, kSecureChannelError};
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
      return {kNetSecureFailure, kSecureInvalidCa};
    case CURLE_OUT_OF_MEMORY:
      return {8, 0};  // ERROR_NOT_ENOUGH_MEMORY
    default:
      return {12004, 0};  // ERROR_WINHTTP_INTERNAL_ERROR
  }
}

// libcurl's sockets open close-on-exec too: a program started during a download gets none.
static curl_socket_t open_curl_socket(void*, curlsocktype, struct curl_sockaddr* address) {
  const auto fd = open_private_socket(address->family, address->socktype, address->protocol);
  return fd ? static_cast<curl_socket_t>(*fd) : CURL_SOCKET_BAD;
}

HttpResult native_http_request(const HttpCall& call, const ParsedUrl& url) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  secure_failure_flags() = 0;
  CurlHandle curl;
  if (!curl.h) return failure(8, 0);
  CURL* h = curl.h;

  // The address is rebuilt from the parsed parts; the path goes out exactly as given.
  const bool ipv6 = url.host.find(':') != std::string::npos && !url.host.starts_with("[");
  const std::string host = ipv6 ? "[" + url.host + "]" : url.host;
  const std::string address =
      std::string(url.secure ? "https://" : "http://") + host + ":" + std::to_string(url.port) + "/";
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, url.path.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_curl_socket);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  const std::string agent = http_user_agent(call.headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  // WinHTTP follows redirects, up to ten, but never from https:// to http://.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, url.secure ? "https" : "http,https");
  // Time-outs per phase: name resolution and connection, then any silence while sending or
  // receiving as long as the time-out.
  const long ms = static_cast<long>(call.timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms > 0 ? ms : 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (ms + 999) / 1000));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpReadPiece));

  HeaderList headers;
  for (const auto& [name, value] : call.headers)
    if (!iequals_ascii(name, "User-Agent")) headers.add(name + ": " + value);
  // Headers curl would add on its own and WinHTTP does not send.
  for (const char* name : {"Accept", "Expect", "Content-Type"})
    if (!has_header(call.headers, name)) headers.add(std::string(name) + ":");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  if (call.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
  }

  HttpBodySink sink(&call.on_piece);
  Reader reader{&sink};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_piece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && reader.stopped)) {
    long verify = 0;
    curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
    const NetworkFailure f = map_curl_failure(rc, verify);
    return failure(f.code, f.flags);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status & 0xFFFF);
  response.body = sink.take();
  return response;
}

}  // namespace norvane
