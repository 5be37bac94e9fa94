// The game sessions list.
#include "session/sessions.h"

#include <mutex>

#include "api/routes.h"
#include "base/app.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/pyfmt.h"

namespace tervalune {

using norvane::py_str_plain;

namespace {

// The list behind both routes: api_sessions reads this file and api_sessions_delete replaces it.
constexpr const char* kSessionsFile = "sesiones.json";

std::filesystem::path sessions_path() { return norvane::data_dir() / kSessionsFile; }

// A missing key reads as null, which the id text shows as None: a session with minutes 42 and no
// start gets the id "None|42".
Json member_or_none(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

}  // namespace

Json api_sessions() {
  std::optional<Json> doc = norvane::read_json_file(sessions_path());
  if (!doc || !doc->is_array()) return Json::array();
  for (Json& s : *doc) {
    // A null has to become an object first, because the id is stored as a member.
    if (s.is_null()) s = Json::object();
    if (!s.is_object() || s.contains("id")) continue;
    s["id"] = py_str_plain(member_or_none(s, "start")) + "|" + py_str_plain(member_or_none(s, "minutes"));
  }
  return std::move(*doc);
}

Json api_sessions_delete(const Json& body) {
  // Two deletes at once each read and rewrite the whole list: one at a time, so neither brings
  // back what the other removed.
  static std::mutex delete_lock;
  std::lock_guard hold(delete_lock);
  const Json sessions = api_sessions();
  Json kept = Json::array();
  // Just the JSON boolean true clears the list; 1 or "true" falls through to the id comparison.
  const bool all = body.is_object() && body.contains("all") && body["all"].is_boolean() && body["all"].get<bool>();
  if (!all) {
    // Without a usable id array nothing matches, so each session is kept and the count in the
    // answer is 0.
    const Json ids = body.is_object() && body.contains("ids") && body["ids"].is_array() ? body["ids"] : Json::array();
    for (const Json& s : sessions) {
      bool removed = false;
      // An entry that is not an object has no id to match, so it goes only with "all". Sessions
      // sharing one id go together.
      if (s.is_object() && s.contains("id"))
        for (const Json& id : ids)
          if (id == s["id"]) removed = true;
      if (!removed) kept.push_back(s);
    }
  }
  // Text that is not valid UTF-8 gets replacement characters; the default handler would throw
  // here.
  const std::string text = kept.dump(2, ' ', false, Json::error_handler_t::replace);
  const auto path = sessions_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto saved = norvane::save_text_atomic(path, text, norvane::temp_path_for(path)); !saved)
    return Json{{"ok", false}, {"msg", saved.error()}};
  if (kept.empty()) return Json{{"ok", true}, {"msg", "Historial de sesiones vacío."}};
  // The count comes from the two lengths: 5 sessions read and 3 kept report 2 removed.
  return Json{{"ok", true},
              {"msg", norvane::counted(sessions.size() - kept.size(), "Se eliminó {} sesión.",
                                       "Se eliminaron {} sesiones.")}};
}

void attach_sessions(AppContext& app) {
  app.routes->attach(Method::Get, "/api/sessions", [](const RouteCall& c) { return c.json(api_sessions()); });
  app.routes->attach(Method::Post, "/api/sessions/delete",
                     [](const RouteCall& c) { return c.json(api_sessions_delete(c.body)); });
}

}  // namespace tervalune
