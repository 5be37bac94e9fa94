// The router's fixed rules, the reply and query helpers, image serving and the request workers.
#include "api/http.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <thread>

#include "api/disclaimer.h"
#include "api/routes.h"
#include "base/engine.h"
#include "base/foldergate.h"
#include "base/i18n.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"
#include "norvane-core/text/text.h"

namespace tervalune {

using norvane::gzip_compress;

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// The router sends this with status 404; serve_image sends the same body with status 200.
Json not_found() { return Json{{"error", "no encontrado"}}; }

// The Host header must name this machine's loopback address as the pages use it; anything else
// is a page of another site reaching us through a name that resolves to 127.0.0.1.
bool host_allowed(const std::vector<HttpHeader>& headers, std::uint16_t port) {
  // Each Host header is checked, not just the first, so a second one with a foreign name still
  // refuses the request. A request with no Host at all ends with seen false and is refused too.
  bool seen = false;
  for (const auto& h : headers) {
    if (!norvane::iequals_ascii(h.name, "host")) continue;
    seen = true;
    std::string_view value = h.value;
    std::string_view name = value;
    std::optional<std::string_view> port_text;
    if (auto colon = value.find(':'); colon != std::string_view::npos) {
      name = value.substr(0, colon);
      port_text = value.substr(colon + 1);
    }
    if (name != "127.0.0.1" && !norvane::iequals_ascii(name, "localhost")) return false;
    // A Host without a port passes on its name alone. With a colon, the port must be our own in
    // plain digits: "localhost:" is refused, and so is "+8080", which parse_u32_text by itself
    // would accept.
    if (port_text) {
      auto p = parse_u32_text(*port_text);
      if (port_text->empty() || !p || *p != port || (*port_text)[0] == '+') return false;
    }
  }
  return seen;
}

// A page of another site can make the browser send GET requests here (an image, a script, a
// link) with a valid Host; the browser says where they come from. Requests without these headers
// (tools, the program's own second start) are not affected.
bool sent_by_another_site(const std::vector<HttpHeader>& headers, std::uint16_t port) {
  // The port as text, to build the two origins our own pages can have.
  const std::string p = norvane::format_int(port);
  for (const auto& h : headers) {
    if (norvane::iequals_ascii(h.name, "sec-fetch-site")) {
      // "same-site" is refused as well because a site ignores the port: a page on another
      // localhost port counts as the same site without being ours. "same-origin" and "none" go on
      // to the Origin check.
      if (norvane::iequals_ascii(h.value, "cross-site") || norvane::iequals_ascii(h.value, "same-site")) return true;
    } else if (norvane::iequals_ascii(h.name, "origin")) {
      const std::string origin = norvane::ascii_lower(h.value);
      // Browsers leave the default port out of Origin, so on port 80 the bare forms are ours too.
      // Anything else is foreign, including the "null" that browsers send for opaque origins.
      const bool own = origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p ||
                       (port == 80 && (origin == "http://127.0.0.1" || origin == "http://localhost"));
      if (!own) return true;
    }
  }
  return false;
}

// The header name matches in any letter case, the value only byte for byte. One matching header is
// enough, and a request without the header is refused.
bool token_ok(const std::vector<HttpHeader>& headers, const std::string& token) {
  for (const auto& h : headers)
    if (h.name.size() == 7 && norvane::iequals_ascii(h.name, "x-token") && h.value == token) return true;
  return false;
}

// Gives -1 for a character that is not a hex digit; percent_decode tests for that before it
// combines two digits.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Cuts spaces and tabs at both ends. The result is a view into the given text, so that text must
// outlive it; a text of blanks only gives an empty view.
std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Valid text comes back untouched. Only invalid text takes the round trip through wide characters,
// whose conversion decides what the bad bytes become.
std::string replace_invalid_utf8(std::string bytes) {
  if (norvane::is_valid_utf8(bytes)) return bytes;
  return norvane::from_wide(norvane::to_wide(bytes));
}

}  // namespace

// ---- Replies -----------------------------------------------------------------------------------

HttpHeader make_header(std::string name, std::string value) { return HttpHeader{std::move(name), std::move(value)}; }

// The other reply helpers end here, so "no-store" is on each of their replies. Headers a single
// reply needs are appended afterwards, as ServedPage::reply does.
HttpReply respond_bytes(std::string body, std::string content_type, unsigned status) {
  HttpReply r;
  r.status = status;
  r.headers = {make_header("Content-Type", std::move(content_type)), make_header("Cache-Control", "no-store")};
  r.body = std::move(body);
  return r;
}

// The own body stays empty and the bytes travel in shared_body, which reply_bytes prefers. Only
// the pointer is handed on, so a large page is not duplicated for each request.
HttpReply respond_shared(std::shared_ptr<const std::string> body, std::string content_type, unsigned status) {
  HttpReply r = respond_bytes({}, std::move(content_type), status);
  r.shared_body = std::move(body);
  return r;
}

// The translation makes a new value and leaves the given one as it was. The verbatim paths matter
// only on the English branch; in Spanish the value goes out as it is.
HttpReply respond_json_status(const HttpRequest& request, const Json& value, unsigned status,
                              std::span<const std::string_view> verbatim) {
  if (wants_english(request.headers))
    return respond_bytes(norvane::dump_compact(translate_json_value(value, std::nullopt, verbatim)), kJsonType, status);
  return respond_bytes(norvane::dump_compact(value), kJsonType, status);
}

// No request is taken here, so no translation can happen: the caller must pass text already
// written in the language of the client, as get_metrics does.
HttpReply respond_json_shared(std::shared_ptr<const std::string> text) {
  return respond_shared(std::move(text), kJsonType, 200);
}

HttpReply respond_json(const Json& value) { return respond_bytes(norvane::dump_compact(value), kJsonType, 200); }

// Callers send this with status 200, so a page tells a route that is not available from a failure
// by the "pending" member, not by the status.
Json respond_pending(std::string_view path) {
  return Json{{"ok", false},
              {"pending", true},
              {"msg", "Todavía no está en Tervalune 2 (versión de prueba)."},
              {"path", std::string(path)}};
}

// The value must be the two letters alone: "EN" counts, "en-US" does not. Without the header the
// reply stays in Spanish.
bool wants_english(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers)
    if (h.name.size() == 6 && norvane::iequals_ascii(h.name, "x-lang") && h.value.size() == 2 &&
        norvane::iequals_ascii(h.value, "en"))
      return true;
  return false;
}


// ---- Pages ---------------------------------------------------------------------------------------

ServedPage::ServedPage(std::string text) : plain_(std::make_shared<const std::string>(std::move(text))) {
  // Returning here leaves gzip_ null, and reply then sends the plain form without a Vary header.
  if (plain_->size() < 1024) return;  // a header's worth: nothing to gain
  auto packed = gzip_compress(*plain_);
  if (packed.size() < plain_->size()) gzip_ = std::make_shared<const std::string>(std::move(packed));
}

// The compressed form goes out only if it exists and this client accepts it. Vary depends on the
// first condition alone, so the plain reply of a page that has both forms carries it too.
HttpReply ServedPage::reply(const std::vector<HttpHeader>& request_headers) const {
  const bool packed = gzip_ && accepts_gzip(request_headers);
  HttpReply r = respond_shared(packed ? gzip_ : plain_, "text/html; charset=utf-8", 200);
  if (packed) r.headers.push_back(make_header("Content-Encoding", "gzip"));
  // A cache between the page and the browser must not hand one form to a client of the other.
  if (gzip_) r.headers.push_back(make_header("Vary", "Accept-Encoding"));
  return r;
}

// Collects the verdict for "gzip" and for "*" separately and decides at the end, so their order in
// the header does not matter. For "gzip;q=0, *" gzip is false and any is true, and the answer is
// false. With neither named, or no header at all, it is false as well.
bool accepts_gzip(const std::vector<HttpHeader>& headers) {
  // Each listed coding with its weight (RFC 9110 12.5.3); "gzip" named outright wins over "*".
  std::optional<bool> gzip, any;
  for (const auto& h : headers) {
    if (!norvane::iequals_ascii(h.name, "accept-encoding")) continue;
    std::string_view rest = h.value;
    // Takes one comma-separated item per pass. Without a further comma rest becomes empty, which
    // ends the loop after this item.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const auto semi = item.find(';');
      const std::string_view coding = trim_blanks(item.substr(0, semi));
      // A coding without a q parameter is accepted, so the weight starts as true.
      bool weighted = true;
      if (semi != std::string_view::npos) {
        std::string_view params = item.substr(semi + 1);
        while (!params.empty()) {
          const auto next = params.find(';');
          const std::string_view param = trim_blanks(params.substr(0, next));
          params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
          // Parameters other than q are skipped. The "=" must follow the letter directly; "q =0"
          // is not read as a weight and leaves the coding accepted.
          if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
          // q=0, q=0.0, q=0.000: refused; any other weight (malformed ones included) accepts.
          const std::string_view q = trim_blanks(param.substr(2));
          // Zero is recognised by its characters, without parsing a number: "0.000" holds only
          // zeros and dots and refuses, while in "0.5" the 5 is found and the coding is accepted.
          weighted = !(q.starts_with('0') && q.find_first_not_of("0.") == std::string_view::npos);
        }
      }
      // "x-gzip" is the old name of the same coding. If a coding is listed twice, the later entry
      // replaces the earlier one.
      if (norvane::iequals_ascii(coding, "gzip") || norvane::iequals_ascii(coding, "x-gzip")) gzip = weighted;
      else if (coding == "*") any = weighted;
    }
  }
  return gzip ? *gzip : any.value_or(false);
}

// ---- Query and body helpers --------------------------------------------------------------------

std::optional<std::string> query_param(std::string_view url, std::string_view key) {
  // Returns the raw value, still percent-encoded; query_text is the decoding form. The key is
  // compared undecoded as well, and the first match wins. In "/api/metrics?tab=a&tab=b" the key
  // "tab" gives "a".
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(q + 1);
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    const std::string_view k = pair.substr(0, eq);
    // A key without "=" is present with an empty value, which callers can tell from an absent key,
    // answered with nothing.
    if (k == key) return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

// Decodes byte by byte and repairs the UTF-8 only at the end, because one character may span
// several escapes: "%C3%B1" yields the bytes C3 and B1, which are a valid "ñ" only together.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // Both digits must lie inside the text. A "%" nearer the end, as in "100%" or "%4", is kept as
    // it is.
    if (ch == '%' && i + 2 < text.size()) {
      const char a = text[i + 1], b = text[i + 2];
      int value = -1;
      // A plus sign in the first place is taken as a sign before a single digit, so "%+A" decodes
      // to the byte 10.
      if (a == '+' && hex_value(b) >= 0) value = hex_value(b);
      else if (hex_value(a) >= 0 && hex_value(b) >= 0) value = hex_value(a) * 16 + hex_value(b);
      if (value >= 0) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
      // Only the "%" is consumed when its escape is malformed; the next characters are handled in
      // their own passes, so "%zz" comes out unchanged.
      out += '%';
    } else if (ch == '+') {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return replace_invalid_utf8(std::move(out));
}

// A name without a dot is taken as the extension itself, so "png" gives image/png too. Replies
// carry nosniff, so a browser does not guess past the fallback type: a new image format needs its
// own line. add_safety_headers matches the SVG type by its text.
std::string mime_for_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string ext = norvane::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "js") return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::string> query_text(std::string_view url, std::string_view key) {
  auto raw = query_param(url, key);
  if (!raw) return std::nullopt;
  return percent_decode(*raw);
}

// The raw value is compared, so "%31" or "true" does not count as set.
bool query_flag(std::string_view url, std::string_view key) {
  auto raw = query_param(url, key);
  return raw && *raw == "1";
}

// Accepts one leading plus sign, then digits only; leading zeros are fine. Empty text, a lone "+"
// and a minus sign give nothing.
std::optional<std::uint32_t> parse_u32_text(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(ch - '0');
    // Checked after every digit, so v never exceeds ten times the 32-bit limit plus nine and the
    // 64-bit sum cannot wrap. "4294967295" passes and "4294967296" gives nothing.
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Digits only: unlike parse_u32_text, this form takes no plus sign.
std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(ch - '0');
    // No wider type is at hand, so the test comes before the multiplication. With v at
    // 1844674407370955161 a final 5 passes and gives exactly UINT64_MAX, while a final 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A member that is null, a number or any other type counts as absent; an empty text is returned as
// an empty text.
std::optional<std::string> body_text(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The text "true" and the number 1 do not count as true; only a real JSON boolean does.
bool body_flag(const Json& body, std::string_view key) {
  if (!body.is_object()) return false;
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

std::optional<Json> parse_body(const std::string& body) {
  // This test must come before the parser, for which a blank text is not valid JSON: actions that
  // need no arguments may be posted without a body.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  if (!norvane::is_valid_utf8(body)) return std::nullopt;
  auto parsed = norvane::parse_json_text(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// ---- Images ------------------------------------------------------------------------------------

bool image_name_allowed(std::string_view name) {
  // Two dots in a row are refused anywhere, so "a..png" fails as well as "..".
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  if (name.find_first_not_of('.') == std::string_view::npos) return false;  // "." is the folder itself
  for (char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '_' || ch == '-';
    if (!ok) return false;  // "/", "\", ":", "%" and every other byte
  }
  return !norvane::is_reserved_file_name(name);
}

// All refusals give the same reply, whether the name is not allowed, the file is missing or
// unreadable, or its content is refused.
HttpReply serve_image(std::string_view name) {
  auto refuse = [] { return respond_bytes(norvane::dump_compact(not_found()), kJsonType, 200); };
  if (!image_name_allowed(name)) return refuse();
  // The name is joined to the folder only after image_name_allowed has ruled out separators and
  // drive colons, so the path stays directly inside ui/img.
  const auto file = norvane::app_dir() / "ui" / "img" / norvane::path_from_utf8(name);
  // The overload with an error code does not throw: a file system error reads as "not a regular
  // file" and ends in the same refusal.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return refuse();
  auto bytes = norvane::read_file_bytes(file);
  if (!bytes) return refuse();
  // The check runs on the very bytes that are sent below. Reading the file again after it could
  // send content that was not checked.
  if (program_page_refusal("ui/img/" + std::string(name), *bytes)) return refuse();
  return respond_bytes(std::move(*bytes), mime_for_extension(name), 200);
}

// ---- The router --------------------------------------------------------------------------------

namespace {

Json game_running_refusal() {
  return Json{{"ok", false},
              {"game_running", true},
              {"done", Json::array()},
              {"errors", Json::array()},
              {"manual", Json::array()},
              {"msg", "El juego está abierto: ciérralo antes de optimizar. Con el juego en ejecución Tervalune no "
                      "cambia nada (el juego lee su configuración al abrir y la sobrescribe al salir)."}};
}

// Decides first whether the guard applies at all and asks the engine only then. body.find needs an
// object, which parse_body guarantees for a POST.
bool refused_while_running(const RouteRow& row, const Json& body, const HttpContext& ctx) {
  switch (row.guard) {
    case GameGuard::None: return false;
    case GameGuard::WhileRunning: break;
    case GameGuard::PowerMax: {
      // Only the action "power_max" of such a route is held back; its other actions, or a missing
      // or non-text action, run while the game is open.
      auto it = body.find("action");
      if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>() != "power_max") return false;
      break;
    }
  }
  return game_running(ctx.engine_shared);
}

// The length of a body member as the route would store it: a text's characters, any other value's
// compact JSON text.
std::size_t stored_length(const Json& value) {
  // For text, UTF-8 continuation bytes are skipped, so "ñ" counts as one character although it
  // takes two bytes. A number such as 12345 counts as the five characters of its JSON text.
  if (!value.is_string()) return norvane::dump_compact(value).size();
  std::size_t chars = 0;
  for (const unsigned char b : value.get_ref<const std::string&>())
    if ((b & 0xC0) != 0x80) ++chars;
  return chars;
}

// The message in dispatch spells out the 200 as fixed text, so a new limit stops the build until
// this line and that text are changed with it.
static_assert(kMaxStoredTextChars == 200, "the refusal below names the limit");

// The first member the route stores as an id or a name whose text is too long, if any.
std::optional<std::string_view> too_long_stored_text(const RouteRow& row, const Json& body) {
  // Exactly 200 characters still pass. The returned key is a view into the route table, not into
  // the body, so it stays valid after the call.
  if (!body.is_object()) return std::nullopt;
  for (const std::string_view key : row.stored_texts)
    if (const auto it = body.find(key); it != body.end() && stored_length(*it) > kMaxStoredTextChars) return key;
  return std::nullopt;
}

// One route of the table: guards, then the handler (or the route's Unset or pending reply).
HttpReply dispatch(const RouteRegistry::Entry& entry, const RouteCall& call) {
  // The order of the steps matters: a request refused for its length or for the running game, or
  // sent to a route without a handler, returns before the consent step and leaves no consent line.
  const RouteRow& row = *entry.row;
  if (const auto key = too_long_stored_text(row, call.body))
    return respond_json_status(
        call.request,
        Json{{"ok", false},
             {"msg", norvane::fill_placeholders(
                         "El texto de «{}» es demasiado largo (más de 200 caracteres): no se ha cambiado nada.",
                         {std::string(*key)})}},
        400);
  if (row.method == Method::Post && refused_while_running(row, call.body, call.ctx))
    return call.json(game_running_refusal());
  if (!entry.handler) return call.unset();
  if (!row.consent.empty()) {
    // The consent line is written before the change runs, so a change that then fails still
    // leaves its line.
    if (!consent_accepted(call.body)) return call.json(need_consent_reply());
    // RouteRegistry::attach refuses a consent route without its details function, so calling it
    // here needs no test.
    log_consent(row.consent, entry.consent_details(call));
  }
  return entry.handler(call);
}

// Declared ahead because handle_request, outside this unnamed namespace, wraps it and stands
// before its definition.
HttpReply route_request(const HttpRequest& request, const HttpContext& ctx);

// A page of another site that frames one of ours would act inside it with the session token the
// page carries (clickjacking): no page is shown in a frame, not even by one of our own pages,
// which never frame each other. The overlay page is loaded as a page of its own by the streaming
// programs' browser sources, never framed.
void add_safety_headers(HttpReply& reply) {
  // At most four headers are added below, so one reservation covers them.
  reply.headers.reserve(reply.headers.size() + 4);
  std::string_view type;
  for (const auto& h : reply.headers)
    if (norvane::iequals_ascii(h.name, "content-type")) type = h.value;
  if (type.starts_with("text/html") || type.starts_with("image/svg+xml")) {
    reply.headers.push_back(make_header("X-Frame-Options", "DENY"));
    reply.headers.push_back(make_header("Content-Security-Policy", "frame-ancestors 'none'"));
  }
  reply.headers.push_back(make_header("X-Content-Type-Options", "nosniff"));
  reply.headers.push_back(make_header("Referrer-Policy", "no-referrer"));
}

}  // namespace

HttpReply handle_request(const HttpRequest& request, const HttpContext& ctx) {
  // The headers are added outside route_request, so its early refusals and its error replies get
  // them too, not just the replies of handlers.
  HttpReply reply = route_request(request, ctx);
  add_safety_headers(reply);
  return reply;
}

namespace {

HttpReply route_request(const HttpRequest& request, const HttpContext& ctx) {
  const std::string_view url = request.target;
  // The path is matched as it arrived, without percent-decoding; with no "?" it is the whole
  // target.
  const std::string_view path = url.substr(0, url.find('?'));

  // The Host check comes before all else, so it also covers pages and images. The origin check
  // below covers only /api/, so a link on another site can still open a page.
  if (!host_allowed(request.headers, ctx.port))
    return respond_json_status(request, Json{{"ok", false}, {"msg", "host no permitido"}}, 403);
  if (path.starts_with("/api/") && sent_by_another_site(request.headers, ctx.port))
    return respond_json_status(request, Json{{"ok", false}, {"msg", "origen no permitido"}}, 403);

  const bool is_get = request.method == "GET";
  // Methods are compared exactly; HEAD, OPTIONS and the rest end here with an empty 405.
  if (!is_get && request.method != "POST") return respond_bytes("", "text/plain", 405);

  try {
    // Stands in when the context has no registry. It still holds an entry for each row of the
    // table, so known paths answer with their unset reply.
    static const RouteRegistry kNothingAttached;
    const RouteRegistry& routes = ctx.routes ? *ctx.routes : kNothingAttached;
    if (!is_get) {
      // The token is checked before the body is parsed and before the route is looked up, so a
      // POST without it gets 403 even for an unknown path. A GET needs none; that is how a browser
      // first gets the page carrying it.
      if (!token_ok(request.headers, ctx.token))
        return respond_json_status(request, Json{{"ok", false}, {"msg", "token inválido"}}, 403);
      // A cut or unreadable body never runs the route with its defaults: for a revert that
      // would mean "back to the start".
      if (request.body_cut)
        return respond_json_status(
            request,
            Json{{"ok", false}, {"msg", "La petición es demasiado grande (más de 4 MB): no se ha cambiado nada."}}, 413);
      const std::optional<Json> parsed = parse_body(request.body);
      if (!parsed)
        return respond_json_status(
            request, Json{{"ok", false}, {"msg", "La petición llegó con datos no válidos: no se ha cambiado nada."}},
            400);
      if (const auto* entry = routes.find(Method::Post, path))
        return dispatch(*entry, RouteCall{request, ctx, path, url, *parsed, *entry->row});
      return respond_json_status(request, respond_pending(path), 200);
    }

    // A GET has no body to read, so its routes see an empty object and look-ups of members find
    // nothing.
    static const Json kNoBody = Json::object();
    if (const auto* entry = routes.find(Method::Get, path))
      return dispatch(*entry, RouteCall{request, ctx, path, url, kNoBody, *entry->row});
    // Both prefixes tested below are five characters long, so a shorter path can match neither of
    // them.
    if (path.size() < 5) return respond_json_status(request, not_found(), 404);
    if (path.starts_with("/img/")) return serve_image(path.substr(5));
    if (path.starts_with("/api/")) return respond_json_status(request, respond_pending(path), 200);
    return respond_json_status(request, not_found(), 404);
  } catch (const std::exception& e) {
    // A handler that fails answers its own request; the worker serves on.
    norvane::log_line(std::string("Error en ") + std::string(path) + ": " + e.what());
    // Written without translation, so the text of the exception reaches an English client as it
    // is.
    return respond_bytes(norvane::dump_compact(Json{{"ok", false}, {"msg", std::string("Error interno: ") + e.what()}}),
                         kJsonType, 500);
  } catch (...) {
    return respond_bytes(norvane::dump_compact(Json{{"ok", false}, {"msg", "Error interno"}}), kJsonType, 500);
  }
}

}  // namespace

// ---- Server and workers ------------------------------------------------------------------------

std::shared_ptr<norvane::HttpServer> bind_http_server(std::uint16_t first) {
  // The last port tried is first + 19, so 65515 ends at 65534 and the cast to 16 bits below loses
  // nothing.
  if (first > 65515) return nullptr;
  for (unsigned p = first; p <= first + 19u; ++p) {
    norvane::HttpServerLimits limits;
    limits.max_body = kMaxBodyBytes;
    // The first port that can be bound wins and the rest are not tried; null after the loop means
    // that all twenty failed.
    if (auto server = norvane::http_listen_loopback(static_cast<std::uint16_t>(p), limits)) return *server;
  }
  return nullptr;
}

// Takes both pointers by value: the worker is detached, and its own references keep the server and
// the context alive for as long as it runs.
void http_worker_thread(std::shared_ptr<norvane::HttpServer> server, HttpContextHandle ctx) {
  while (auto pending = server->receive()) {
    try {
      HttpReply reply = handle_request(pending->request(), *ctx);
      // Headers and bodies are moved out of the reply, but after_send stays in it and is used
      // below.
      norvane::HttpReplyData data{reply.status, std::move(reply.headers), std::move(reply.body),
                                  std::move(reply.shared_body)};
      pending->respond(std::move(data));
      // Runs only once respond has returned. If sending throws, the catch below skips it, so a
      // quit whose answer could not be sent does not happen.
      if (reply.after_send) reply.after_send();
    } catch (...) {
      // Sending failed (client gone) or the reply could not be built: the next request comes.
    }
  }
}

void start_http_workers(const std::shared_ptr<norvane::HttpServer>& server, const HttpContextHandle& ctx) {
  // Nobody joins these threads; each ends when receive gives nothing more. A handler that blocks
  // holds one of the eight for as long as it takes.
  for (int i = 0; i < kWorkerCount; ++i) std::thread(http_worker_thread, server, ctx).detach();
}

}  // namespace tervalune
