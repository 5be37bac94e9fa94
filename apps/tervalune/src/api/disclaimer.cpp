// Consent gate and consent log.
#include "api/disclaimer.h"

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"

namespace tervalune {

// The match is exact: a missing key, a non-string such as true, or a version with an extra space
// all give false. The type checks come first because get_ref throws on a value that is not a
// string.
bool consent_accepted(const Json& body) {
  if (!body.is_object()) return false;
  const auto it = body.find("accept");
  if (it == body.end() || !it->is_string()) return false;
  const std::string& v = it->get_ref<const std::string&>();
  return v == kTermsVersion || v == kEarlierTermsVersion;
}

// The three lists are present but empty, so a reader can walk them as arrays although nothing was
// applied.
Json need_consent_reply() {
  return Json{{"ok", false},
              {"need_accept", true},
              {"done", Json::array()},
              {"errors", Json::array()},
              {"manual", Json::array()},
              {"msg", "Confirma los cambios antes de aplicarlos."}};
}

void log_consent(std::string_view topic, const Json& details) {
  // An unset variable becomes JSON null, which keeps the same keys in each record.
  auto env_or_null = [](std::string_view name) -> Json {
    auto v = norvane::env_var(name);
    return v ? Json(*v) : Json(nullptr);
  };
  const Json record{{"fecha", norvane::format_local_time(norvane::now_unix_secs(), "%Y-%m-%d %H:%M:%S")},
                    {"aviso_version", kTermsVersion},
                    {"accion", topic},
                    {"equipo", env_or_null("COMPUTERNAME")},
                    {"usuario", env_or_null("USERNAME")},
                    {"detalles", details}};
  const auto dir = norvane::data_dir();
  // With an error_code, a folder that cannot be created raises no filesystem exception; ec goes
  // unread and the append is still tried.
  std::error_code ec;
  norvane::fs::create_directories(dir, ec);
  (void)norvane::append_to_file(dir / "aceptaciones.log", norvane::dump_compact(record) + "\n");
}

}  // namespace tervalune
