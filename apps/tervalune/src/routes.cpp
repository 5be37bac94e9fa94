// The route table: pages, GET views and POST actions, with the inline handlers and the printable
// manual page.
#include "routes.h"

#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "datadir.h"
#include "main.h"
#include "numtext.h"
#include "shellhooks.h"
#include "text.h"

namespace tervalune {

namespace {

// Shorthand for the one process-wide record of handler slots. A slot may be empty, so the handlers
// test a slot before they call through it.
RouteHandlers& H() { return route_handlers(); }

// The backend record; its absence is a start-order fault that the worker answers as a failure.
BackendState& be() {
  auto b = backend_state();
  if (!b) throw std::runtime_error(b.error());
  // Two dereferences: the first unwraps the result, which was just checked for an error, and the
  // second follows the pointer it holds to the record itself.
  return **b;
}

// The status is 200 even when the body says ok is false, so a client has to read the body to learn
// whether an action worked. Only the capture lookups below answer 404.
HttpReply json(const RouteCall& c, const Json& value) { return respond_json_status(c.request, value, 200); }
// An empty slot also answers with status 200. The body is built from the route's path, and it
// alone marks the reply as pending.
HttpReply pending(const RouteCall& c) { return json(c, respond_pending(c.path)); }
HttpReply html(std::string page) { return respond_bytes(std::move(page), "text/html; charset=utf-8", 200); }
// Asks the engine afresh on each call, so two calls within one handler can give different answers
// if the game starts or ends in between.
bool game(const RouteCall& c) { return game_running(c.ctx.engine_shared); }

Json ok_false() { return Json{{"ok", false}}; }

// Routes whose module keeps a cell: an empty cell (or a module not wired yet) gets `unset`.
template <class F, class... A>
HttpReply cell_json(const RouteCall& c, const F& slot, const Json& unset, A&&... args) {
  // Unlike the NEED routes, which send the pending reply, an empty slot here gives the page an
  // ordinary reply with the default value. The page therefore needs no special case for a module
  // that has nothing to show.
  if (!slot) return json(c, unset);
  std::optional<Json> r = slot(std::forward<A>(args)...);
  return json(c, r ? *r : unset);
}

// The consent gate's one call site: the need-consent reply, or the consent line and then `run`.
template <class Details, class Run>
HttpReply with_consent(const RouteCall& c, const std::string& topic, Details details, Run run) {
  // Details and run are passed as callables, so the work of gathering the log values is done only
  // once consent has been given, and the change itself comes last.
  auto& h = H();
  // All three hooks must be present. If one is missing, the request ends as pending and the change
  // does not run, so an action behind this gate cannot go ahead without a consent check and a log
  // line.
  if (!h.consent_accepted || !h.need_consent_reply || !h.log_consent) return pending(c);
  if (!h.consent_accepted(c.body)) return json(c, h.need_consent_reply());
  // The line is written before run, so it can record the values as they stood before the change.
  // It also stays in the log if run then fails or throws.
  h.log_consent(topic, details());
  return run();
}

// Returns a copy, and null for a missing key as well as for a value that is not an object. Lookups
// can therefore be chained without checks: a member of null is again null.
Json member_or_null(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// A missing language and an empty one both become Spanish, so the callers below hand a non-empty
// code to the modules.
std::string lang_or_es(std::optional<std::string> lang) { return lang && !lang->empty() ? *lang : "es"; }

// Takes what follows the first question mark, without the mark itself: "/report?print=1" gives
// "print=1", and a URL with no query gives an empty text.
std::string query_part(std::string_view url) {
  auto q = url.find('?');
  return q == std::string_view::npos ? std::string() : std::string(url.substr(q + 1));
}

// Looks for the pair at any position in the text, so the order of the parameters in the URL does
// not matter.
bool url_has(std::string_view text, std::string_view pair) { return text.find(pair) != std::string_view::npos; }

// This server's own base address, with the port of the running context and no trailing slash.
// Callers append a path that begins with one.
std::string local_base(const RouteCall& c) { return "http://127.0.0.1:" + norvane::format_int(c.ctx.port); }

// The copy is made under the lock and the lock ends with the function, so callers can read the
// result at leisure without holding up the engine. With no engine the result is an empty object,
// in which nested_bool finds only false.
Json snapshot_copy(const EngineHandle& e) {
  if (!e) return Json::object();
  std::lock_guard g(e->snapshot_lock);
  return e->snapshot;
}

// True only for a real boolean true at obj[outer][inner]. A missing level, a number or a text such
// as "true" counts as false. For {"game":{"running":true}}, the keys "game" and "running" give
// true.
bool nested_bool(const Json& obj, const char* outer, const char* inner) {
  const Json o = member_or_null(obj, outer);
  const Json v = member_or_null(o, inner);
  return v.is_boolean() && v.get<bool>();
}

// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  // Here i counts bytes and count counts characters. For "ñu" and n = 1, the first byte 0xC3
  // announces two bytes, so i becomes 2 and the result is the whole "ñ", not half of it.
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 110 means two bytes, 1110 three and 11110
    // four. Anything else counts as one byte, so the loop moves forward even on malformed text.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    i += len;
    ++count;
  }
  // A sequence cut off at the end of the text can push i past the size, hence the clamp.
  return text.substr(0, std::min(i, text.size()));
}

// The separator goes in front of each item but the first, so "a" and "b" with ", " give "a, b",
// and an empty list gives an empty text.
std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// ---- Pages -------------------------------------------------------------------------------------

HttpReply page_index(const RouteCall& c) { return html(c.ctx.index_page); }
HttpReply page_overlay(const RouteCall& c) { return html(c.ctx.overlay_page); }

// The page is put together from two slots: the manual in the chosen language, and the document
// data that does not depend on it. With print=1 the page also opens the print dialog by itself.
HttpReply page_manual(const RouteCall& c) {
  if (!H().manual_api || !H().manual_document) return pending(c);
  const std::string lang = lang_or_es(query_text(c.url, "lang"));
  const bool print = url_has(query_part(c.url), "print=1");
  return html(manual_print_page(H().manual_api(lang), H().manual_document(), lang, print));
}

HttpReply page_report(const RouteCall& c) {
  if (!H().report_page) return pending(c);
  const std::string lang = lang_or_es(query_text(c.url, "lang"));
  return html(H().report_page(lang, url_has(query_part(c.url), "print=1")));
}

// ---- GET views ---------------------------------------------------------------------------------

HttpReply get_metrics(const RouteCall& c) {
  // Done before the slot test, so the interface language follows the request's headers even when
  // the metrics themselves are still pending.
  set_ui_english(wants_english(c.request.headers));
  if (!H().api_metrics) return pending(c);
  return json(c, H().api_metrics(c.ctx.engine_shared, query_param(c.url, "tab")));
}

HttpReply get_version(const RouteCall& c) { return json(c, Json{{"version", kVersion}, {"engine", kEngineTag}}); }

// The window is shown from a detached thread, so the reply does not wait for it. The ok therefore
// means that the attempt was started, not that a window appeared.
HttpReply get_show(const RouteCall& c) {
  std::thread(shell_show_app_window).detach();
  return json(c, Json{{"ok", true}});
}

// Ends the calling handler with the pending reply when the slot is empty. It expects the parameter
// to be named c, and the semicolon comes from the place of use. The macro is undefined again after
// the last handler.
#define NEED(slot) \
  if (!H().slot) return pending(c)

// The slot test comes before be(), here and in the handlers like it. A module that is not
// connected thus gives the pending reply even if the backend record is absent, in which case be()
// would throw.
HttpReply get_home(const RouteCall& c) {
  NEED(home_page_json);
  return json(c, H().home_page_json(be()));
}
HttpReply get_guide(const RouteCall& c) {
  NEED(guide_page_json);
  return json(c, H().guide_page_json(be(), query_text(c.url, "topic").value_or("")));
}
HttpReply get_optimize_preview(const RouteCall& c) {
  NEED(build_optimize_plan);
  return json(c, H().build_optimize_plan(be(), query_flag(c.url, "keep_fg")));
}
HttpReply get_rwc_pick(const RouteCall& c) {
  NEED(rwc_pick_state);
  return json(c, H().rwc_pick_state(be()));
}
HttpReply get_checks(const RouteCall& c) {
  NEED(api_checks);
  return json(c, H().api_checks(be(), query_flag(c.url, "refresh")));
}
HttpReply get_history(const RouteCall& c) {
  NEED(api_history);
  return json(c, H().api_history(be()));
}
HttpReply get_sessions(const RouteCall& c) {
  NEED(api_sessions);
  return json(c, H().api_sessions());
}
HttpReply get_autostart(const RouteCall& c) {
  NEED(autostart_query);
  return json(c, H().autostart_query());
}
HttpReply get_devices(const RouteCall& c) {
  NEED(devices_info);
  return json(c, H().devices_info());
}
HttpReply get_pad(const RouteCall& c) {
  return cell_json(c, H().handle_pad_get, Json::object(), url_has(c.url, "scan=1"));
}
HttpReply get_asesor(const RouteCall& c) {
  NEED(advisor_summary);
  return json(c, H().advisor_summary());
}
HttpReply get_sysinfo(const RouteCall& c) {
  // The status query has a slot of its own and returns early, so it can be answered even when the
  // full system report is not connected, and it does not call the report at all.
  if (url_has(c.url, "status=1")) {
    NEED(api_sysinfo_status);
    return json(c, H().api_sysinfo_status());
  }
  NEED(api_sysinfo);
  return json(c, H().api_sysinfo(url_has(c.url, "refresh=1")));
}
// With no test to report, the page gets running = false, which it can read like any other state
// while polling.
HttpReply get_nettest(const RouteCall& c) { return cell_json(c, H().net_test_state, Json{{"running", false}}); }
HttpReply get_matches(const RouteCall& c) {
  NEED(handle_matches_get);
  // A parameter that is absent leaves its optional empty, so the handler can tell "not given" from
  // a given 0.
  std::optional<std::uint64_t> sel, vs;
  if (auto s = query_param(c.url, "sel")) sel = parse_u64_text(*s);
  if (auto v = query_param(c.url, "vs")) vs = parse_u64_text(*v);
  return json(c, H().handle_matches_get(be(), sel, vs, query_text(c.url, "cmap").value_or("all")));
}

// All three slots are tested before the capture is loaded, so the reply is either pending or
// complete, never a capture without its verdict or analysis.
HttpReply get_capture(const RouteCall& c) {
  NEED(load_capture);
  NEED(build_verdict);
  NEED(analyze_capture);
  auto cap = H().load_capture(be(), query_text(c.url, "id").value_or(""));
  // An unknown id is a real 404 here, unlike most failures in this table, which travel as ok =
  // false with status 200.
  if (!cap) return respond_json_status(c.request, Json{{"error", "no existe"}}, 404);
  Json obj = std::move(*cap);
  // The order matters to the analysis: build_verdict sees the capture as loaded, while
  // analyze_capture sees it with the verdict already added.
  obj["verdict"] = H().build_verdict(obj);
  obj["deep"] = H().analyze_capture(obj);
  return json(c, obj);
}
HttpReply get_captures(const RouteCall& c) {
  NEED(list_captures);
  return json(c, H().list_captures(be()));
}
// The id goes to the exporter unchanged. Only the download's file name is filtered.
HttpReply get_capture_csv(const RouteCall& c) {
  NEED(export_capture_csv);
  const std::string id = query_text(c.url, "id").value_or("");
  auto csv = H().export_capture_csv(be(), id);
  if (!csv) return respond_json_status(c.request, Json{{"error", "no existe"}}, 404);
  HttpReply r;
  // The file name stands between quotes inside a header, so the id passes through file_name_safe,
  // which drops quotes, slashes and line breaks. An id of a/b"c is offered as abc.csv.
  r.headers = {make_header("Content-Type", "text/csv; charset=utf-8"),
               make_header("Content-Disposition", "attachment; filename=\"" + file_name_safe(id) + ".csv\"")};
  r.body = std::move(*csv);
  return r;
}
HttpReply get_overlay(const RouteCall& c) { return cell_json(c, H().overlay_config_json, Json::object()); }
HttpReply get_obs(const RouteCall& c) {
  return cell_json(c, H().overlay_feed_json, Json::object(), query_text(c.url, "s").value_or(""));
}
// This route does not use the pending reply: with no handler or no frame it sends an empty body
// with status 200, so the reader has to check the length. A missing or unreadable n counts as 0.
HttpReply get_overlay_frame(const RouteCall& c) {
  std::uint32_t n = 0;
  if (auto raw = query_param(c.url, "n")) n = parse_u32_text(*raw).value_or(0);
  std::optional<std::string> bytes;
  if (H().handle_overlay_frame_get) bytes = H().handle_overlay_frame_get(n);
  return respond_bytes(bytes.value_or(""), "application/octet-stream", 200);
}
HttpReply get_crosshair(const RouteCall& c) { return cell_json(c, H().crosshair_state_json, Json::object()); }
HttpReply get_gpuoc(const RouteCall& c) {
  NEED(gpuoc_view);
  return json(c, H().gpuoc_view());
}
HttpReply get_gsession(const RouteCall& c) { return cell_json(c, H().background_apps_plan, Json::object()); }
HttpReply get_gsession_procs(const RouteCall& c) {
  return cell_json(c, H().handle_session_procs_api, Json{{"procs", Json::array()}});
}
HttpReply get_playapps(const RouteCall& c) {
  NEED(api_playapps_view);
  return json(c, H().api_playapps_view(query_flag(c.url, "refresh"), game(c)));
}
HttpReply get_liveboost(const RouteCall& c) {
  NEED(liveboost_state);
  return json(c, H().liveboost_state());
}
HttpReply get_slim(const RouteCall& c) {
  NEED(windows_slim_state_json);
  return json(c, H().windows_slim_state_json(query_flag(c.url, "refresh"), game(c)));
}
HttpReply get_shadercache(const RouteCall& c) {
  NEED(shader_cache_sizes);
  return json(c, H().shader_cache_sizes());
}
HttpReply get_restorepoint(const RouteCall& c) {
  NEED(restore_point_status);
  return json(c, H().restore_point_status());
}
HttpReply get_wintools_state(const RouteCall& c) {
  NEED(windows_options_state);
  return json(c, H().windows_options_state());
}
HttpReply get_wintools_bloat(const RouteCall& c) {
  NEED(list_store_apps);
  return json(c, H().list_store_apps());
}
HttpReply get_wintools_repair(const RouteCall& c) {
  NEED(repair_job_status);
  return json(c, H().repair_job_status());
}
HttpReply get_wintools_dns(const RouteCall& c) {
  NEED(dns_presets_json);
  // Index 0 doubles as "none chosen". A missing or unreadable idx gives the pair false and 0,
  // while idx=3 gives true and 3.
  std::uint32_t idx = 0;
  if (auto raw = query_param(c.url, "idx")) idx = parse_u32_text(*raw).value_or(0);
  return json(c, H().dns_presets_json(query_flag(c.url, "ping"), idx != 0, idx));
}
HttpReply get_profile_export(const RouteCall& c) {
  NEED(export_settings_profile);
  return respond_json(H().export_settings_profile());
}
HttpReply get_manual_api(const RouteCall& c) {
  NEED(manual_api);
  return respond_json(H().manual_api(lang_or_es(query_text(c.url, "lang"))));
}
HttpReply get_update(const RouteCall& c) { return cell_json(c, H().update_status_json, Json::object()); }

// ---- POST actions ------------------------------------------------------------------------------

HttpReply post_fix(const RouteCall& c) {
  NEED(find_check);
  NEED(apply_fix);
  const std::string id = body_text(c.body, "id").value_or("");
  return with_consent(
      c, "corrección",
      [&] {
        // The row is read before apply_fix runs, so valor_actual records the value that is about
        // to be replaced. If the lookup yields no object, the fields taken from it become null and
        // the fix call still goes ahead.
        const Json row = H().find_check(be(), id);
        return Json{{"id", member_or_null(c.body, "id")},
                    {"ajuste", member_or_null(row, "name")},
                    {"valor_actual", member_or_null(row, "value")},
                    {"nuevo", member_or_null(row, "rec")}};
      },
      [&] { return json(c, H().apply_fix(id)); });
}

// The plan built here serves only the consent log. The apply handler receives the request body,
// not this plan.
HttpReply post_optimize_apply(const RouteCall& c) {
  NEED(build_optimize_plan);
  NEED(handle_optimize_apply);
  return with_consent(
      c, "optimizar",
      [&] {
        // The plan is rebuilt with the same keep_fg choice as in the request, so that the logged
        // steps match what the user asked for.
        const Json plan = H().build_optimize_plan(be(), body_flag(c.body, "keep_fg"));
        // Turns a JSON value into display text. The connected formatter is preferred, and the
        // library's own one stands in when that slot is empty.
        auto py = [](const Json& v) { return H().py_str_plain ? H().py_str_plain(v) : norvane::json_value_py_text(v); };
        // Both lists start as arrays, so a plan without steps or game changes is logged with []
        // rather than null.
        Json steps = Json::array(), game_changes = Json::array();
        if (const Json s = member_or_null(plan, "steps"); s.is_array())
          for (const auto& step : s) steps.push_back(member_or_null(step, "name"));
        // Each change becomes one line of text. Values that print as Sombras, Alto and Bajo give
        // "Sombras: Alto → Bajo".
        if (const Json g = member_or_null(plan, "game_changes"); g.is_array())
          for (const auto& ch : g)
            game_changes.push_back(py(member_or_null(ch, "label")) + ": " + py(member_or_null(ch, "from")) + " → " +
                                   py(member_or_null(ch, "to")));
        return Json{{"perfil", member_or_null(c.body, "profile")}, {"windows_nvidia", steps}, {"juego", game_changes}};
      },
      [&] { return json(c, H().handle_optimize_apply(c.body)); });
}

// The body matters only to the consent check; the handler itself takes no arguments.
HttpReply post_reapply_changed(const RouteCall& c) {
  NEED(handle_reapply_changed);
  return with_consent(
      c, "reaplicar cambios", [] { return Json{{"accion", "reapply_changed"}}; },
      [&] { return json(c, H().handle_reapply_changed()); });
}

// Serves two routes and tells them apart by the end of the path. Adding a third route to this
// handler would make it run the clean action unless its path also ends in "apply".
HttpReply post_slim_apply_or_clean(const RouteCall& c) {
  // The size is compared first because substr throws when its start lies beyond the text, and
  // size() - 5 would wrap around for a shorter path.
  const bool apply = c.path.size() >= 5 && c.path.substr(c.path.size() - 5) == "apply";
  // A reference is enough, since the slot record lives as long as the program and both callables
  // run before this function returns.
  const BodyGameFn& slot = apply ? H().handle_slim_apply : H().handle_slim_clean;
  if (!slot) return pending(c);
  return with_consent(
      c, "windows ligero",
      [&] {
        Json detail = nullptr;
        // Only the first key found is logged, in this order: a body with both set and ids records
        // set. With none of them the detail stays null.
        for (const char* key : {"preset", "set", "ids"}) {
          // Reading a missing key from a const JSON object is not allowed, so contains() has to
          // come first.
          if (c.body.contains(key)) {
            detail = c.body[key];
            break;
          }
        }
        return Json{{"accion", apply ? "apply" : "clean"}, {"detalle", detail}};
      },
      [&] { return json(c, slot(c.body, game(c))); });
}

HttpReply post_rwc_apply(const RouteCall& c) {
  NEED(handle_rwc_apply);
  return with_consent(
      c, "hilos de render", [&] { return Json{{"value", member_or_null(c.body, "value")}}; },
      [&] { return json(c, H().handle_rwc_apply(c.body)); });
}

HttpReply post_gpuoc(const RouteCall& c) {
  NEED(gpuoc_post);
  return json(c, H().gpuoc_post(c.body));
}

HttpReply post_quit(const RouteCall& c) {
  // The reply is built before shutdown is arranged, and it says ok even if no quit callback is
  // set.
  HttpReply r = json(c, Json{{"ok", true}});
  if (c.ctx.on_quit) {
    // Quitting starts only after the reply has been sent, so the page still gets its answer. It
    // runs on its own thread so that the sending thread does not have to wait for it. The callback
    // is captured by copy because the call record may be gone by then.
    r.after_send = [quit = c.ctx.on_quit] { std::thread(quit).detach(); };
  }
  return r;
}

// Two request forms share this route: "what" names a known link, and "target" is handed to the
// backend. If both are present, "what" wins and the target is ignored.
HttpReply post_open(const RouteCall& c) {
  if (c.body.contains("what")) {
    const Json& what = c.body["what"];
    if (!what.is_string()) return json(c, ok_false());
    const std::string key = what.get<std::string>();
    std::optional<std::string> url;
    // The donation link comes from the manual module rather than the fixed table, so it needs its
    // own slot test, and an empty address is refused.
    if (key == "donate") {
      NEED(manual_donate_url);
      url = H().manual_donate_url();
      if (url->empty()) return json(c, ok_false());
    } else {
      // The body supplies only a key, and the address comes from the fixed table. An unknown key
      // ends with ok = false.
      url = open_link_for(key);
      if (!url) return json(c, ok_false());
    }
    // Tested after the key has been resolved, so a bad key is reported as a failure even when no
    // opener is connected.
    if (!shell_hooks().open_url_default) return pending(c);
    return json(c, Json{{"ok", shell_hooks().open_url_default(*url)}});
  }
  NEED(api_open);
  return json(c, H().api_open(be(), body_text(c.body, "target").value_or("")));
}

HttpReply post_prefs(const RouteCall& c) {
  NEED(api_prefs);
  return json(c, H().api_prefs(c.ctx.engine_shared, c.body));
}
HttpReply post_stream_suggest(const RouteCall& c) {
  NEED(api_stream_suggest);
  return json(c, H().api_stream_suggest(c.ctx.engine_shared, c.body));
}
HttpReply post_hotkey(const RouteCall& c) {
  NEED(api_hotkey);
  return json(c, H().api_hotkey(be(), c.body));
}
// Ignores the body and asks for point 0. The history route below uses the same slot but lets the
// body choose the point.
HttpReply post_revert(const RouteCall& c) {
  NEED(revert_history);
  return json(c, H().revert_history(Json{{"point", 0}}));
}
HttpReply post_history_revert(const RouteCall& c) {
  NEED(revert_history);
  return json(c, H().revert_history(c.body));
}
HttpReply post_launch(const RouteCall& c) {
  NEED(api_launch);
  return json(c, H().api_launch(be()));
}
HttpReply post_cfg_game(const RouteCall& c) {
  NEED(api_cfg_game);
  return json(c, H().api_cfg_game(be(), c.body));
}
HttpReply post_home_dismiss(const RouteCall& c) {
  NEED(api_home_dismiss);
  return json(c, H().api_home_dismiss(be(), c.body));
}
HttpReply post_sessions_delete(const RouteCall& c) {
  NEED(api_sessions_delete);
  return json(c, H().api_sessions_delete(c.body));
}
HttpReply post_checks_ignore(const RouteCall& c) {
  NEED(api_checks_ignore);
  return json(c, H().api_checks_ignore(c.body));
}
HttpReply post_rwc_pick(const RouteCall& c) {
  NEED(handle_rwc_pick);
  return json(c, H().handle_rwc_pick(be(), c.body));
}
HttpReply post_autostart(const RouteCall& c) {
  NEED(autostart_set);
  return json(c, H().autostart_set(body_flag(c.body, "on")));
}
// Both texts are cut by characters, to 40 and 800, so one client message cannot fill the log and
// an accented letter is not split. A missing field becomes an empty text and the line is still
// written.
HttpReply post_clientlog(const RouteCall& c) {
  const std::string where = first_chars(body_text(c.body, "where").value_or(""), 40);
  const std::string msg = first_chars(body_text(c.body, "msg").value_or(""), 800);
  norvane::log_line("[ventana] " + where + ": " + msg);
  return json(c, Json{{"ok", true}});
}
HttpReply post_overlay_window(const RouteCall& c) {
  if (!shell_hooks().launch_app_window) return pending(c);
  const bool ok = shell_hooks().launch_app_window(local_base(c) + "/overlay?win=1", true);
  return json(c, Json{{"ok", ok}});
}
// Replies ok whether or not the retrace hook is connected; the request is a hint, not an action
// with a result.
HttpReply post_route_refresh(const RouteCall& c) {
  if (H().request_route_retrace) H().request_route_retrace();
  return json(c, Json{{"ok", true}});
}
HttpReply post_pm_free(const RouteCall& c) {
  NEED(free_rival_etw_sessions);
  // The pair holds the names of the sessions that were stopped and of those that could not be.
  auto [stopped, failed] = H().free_rival_etw_sessions();
  std::string msg;
  // Success comes first: with A and B stopped and C refused, the message names A and B only. The
  // refusals are shown just when nothing was stopped, and two empty lists mean there was nothing
  // to free.
  if (!stopped.empty())
    msg = "Listo: se liberaron " + join(stopped, ", ") + ". Los FPS aparecen en unos segundos.";
  else if (!failed.empty())
    msg = "Windows no dejó cerrar: " + join(failed, ", ") + ". Tervalune intentará leer los FPS por otro camino.";
  else
    msg = "No había sesiones que liberar.";
  // Started as an array so that an empty result is sent as [] and not as null.
  Json done = Json::array();
  for (auto& s : stopped) done.push_back(s);
  return json(c, Json{{"ok", true}, {"done", done}, {"msg", msg}});
}
HttpReply post_record_start(const RouteCall& c) {
  NEED(api_record_start);
  return json(c, H().api_record_start(be(), c.body));
}
HttpReply post_record_stop(const RouteCall& c) {
  NEED(api_record_stop);
  return json(c, H().api_record_stop(be()));
}
HttpReply post_capture_delete(const RouteCall& c) {
  NEED(delete_capture);
  return json(c, H().delete_capture(be(), body_text(c.body, "id").value_or("")));
}
// The name is passed on as raw JSON, so the handler also sees a null or a value that is not a
// text. The id is always turned into text.
HttpReply post_capture_rename(const RouteCall& c) {
  NEED(rename_capture);
  return json(c, H().rename_capture(be(), body_text(c.body, "id").value_or(""), member_or_null(c.body, "name")));
}
HttpReply post_capture_delete_all(const RouteCall& c) {
  NEED(delete_all_captures);
  return json(c, H().delete_all_captures(be()));
}
HttpReply post_spiketest(const RouteCall& c) {
  NEED(spiketest_action);
  // One copy feeds both flags, so they describe the same moment of the engine.
  const Json snap = snapshot_copy(c.ctx.engine_shared);
  const bool running = nested_bool(snap, "game", "running");
  const bool limiter = nested_bool(snap, "fpslim", "active");
  // Without the overlay module the overlay counts as not shown, and the test can still run.
  const bool shown = H().overlay_shown && H().overlay_shown();
  return json(c, H().spiketest_action(c.body, running, limiter, shown));
}
HttpReply post_dlss_analyze(const RouteCall& c) {
  NEED(dlss_analyze_arm);
  return json(c, H().dlss_analyze_arm());
}
HttpReply post_matches(const RouteCall& c) {
  NEED(handle_matches_post);
  return json(c, H().handle_matches_post(be(), c.body));
}
// The default reply carries its own message, so the page can show a reason when the overlay module
// gives no answer.
HttpReply post_overlay(const RouteCall& c) {
  return cell_json(c, H().handle_overlay_post, Json{{"ok", false}, {"msg", "El overlay no está disponible."}}, c.body);
}
HttpReply post_crosshair(const RouteCall& c) {
  return cell_json(c, H().handle_crosshair_post,
                   Json{{"ok", false}, {"msg", "La mira en pantalla no está disponible."}}, c.body);
}
HttpReply post_gsession(const RouteCall& c) { return cell_json(c, H().handle_gsession_api, ok_false(), c.body, game(c)); }
HttpReply post_playapps(const RouteCall& c) {
  NEED(api_playapps_action);
  return json(c, H().api_playapps_action(c.body, game(c)));
}
HttpReply post_liveboost(const RouteCall& c) {
  NEED(liveboost_set);
  return json(c, H().liveboost_set(c.body));
}
HttpReply post_liveboost_purge(const RouteCall& c) {
  NEED(liveboost_purge);
  return json(c, H().liveboost_purge());
}
HttpReply post_slim_uses(const RouteCall& c) {
  NEED(handle_slim_uses);
  return json(c, H().handle_slim_uses(c.body, game(c)));
}
HttpReply post_slim_pause(const RouteCall& c) {
  NEED(handle_slim_pause);
  // The handler runs first, and the steps below act on its reply, not on the request. What they
  // read is therefore what the handler reports, and a key it leaves out triggers nothing.
  const Json r = H().handle_slim_pause(c.body);
  const Json pause_on = member_or_null(r, "pause_on");
  // Brings a changed pause setting into effect during a running game: true calls the same hook
  // name as a game start, false resumes. With no game running, only the handler's reply matters.
  if (pause_on.is_boolean() && game(c)) {
    if (pause_on.get<bool>()) {
      if (H().pause_on_game_start) H().pause_on_game_start(c.ctx.engine_shared);
    } else if (H().resume_after_game) {
      H().resume_after_game();
    }
  }
  // Independent of the pause step above, so one request can both pause and close apps.
  if (game(c)) {
    const Json mode = member_or_null(r, "pause_mode");
    const Json close_on = member_or_null(r, "close_on");
    // Closing wins over reopening: mode "aggressive" closes apps even when close_on is false.
    // Otherwise close_on decides, true to close and false to reopen. If it is missing and the mode
    // is not aggressive, nothing is done.
    if ((mode.is_string() && mode.get<std::string>() == "aggressive") ||
        (close_on.is_boolean() && close_on.get<bool>())) {
      if (H().close_apps_on_game_start) H().close_apps_on_game_start();
    } else if (close_on.is_boolean()) {
      if (H().reopen_closed_apps) H().reopen_closed_apps();
    }
  }
  return json(c, r);
}
HttpReply post_play_notif(const RouteCall& c) {
  NEED(handle_notif_quiet);
  // Takes the flag from a copy of the engine's snapshot instead of calling game(). A missing
  // engine or key counts as no game running.
  const bool running = nested_bool(snapshot_copy(c.ctx.engine_shared), "game", "running");
  return json(c, H().handle_notif_quiet(body_flag(c.body, "on"), running));
}
HttpReply post_shadercache(const RouteCall& c) {
  NEED(clear_shader_cache);
  return json(c, H().clear_shader_cache(nested_bool(snapshot_copy(c.ctx.engine_shared), "game", "running")));
}
HttpReply post_restorepoint(const RouteCall& c) {
  NEED(create_restore_point);
  return json(c, H().create_restore_point());
}
HttpReply post_wintools_apply(const RouteCall& c) {
  NEED(apply_windows_options);
  return json(c, H().apply_windows_options(c.body, game(c)));
}
HttpReply post_bloat_remove(const RouteCall& c) {
  NEED(remove_store_apps);
  return json(c, H().remove_store_apps(c.body, game(c)));
}
HttpReply post_wintools_dns(const RouteCall& c) {
  NEED(set_dns_servers);
  return json(c, H().set_dns_servers(c.body, game(c)));
}
HttpReply post_wintools_repair(const RouteCall& c) {
  NEED(start_repair_job);
  return json(c, H().start_repair_job(c.body, game(c)));
}
HttpReply post_profile_import(const RouteCall& c) {
  NEED(import_settings_profile);
  return json(c, H().import_settings_profile(c.body, game(c)));
}
HttpReply post_sysinfo_bench(const RouteCall& c) {
  NEED(api_disk_bench);
  return json(c, H().api_disk_bench(c.body, game(c)));
}
HttpReply post_panel(const RouteCall& c) { return cell_json(c, H().handle_panel_post, ok_false(), c.body); }
HttpReply post_pad_test(const RouteCall& c) { return cell_json(c, H().handle_pad_test_post, ok_false(), c.body); }
HttpReply post_pad_select(const RouteCall& c) { return cell_json(c, H().handle_pad_select_post, ok_false(), c.body); }
// The running game is tested before the slot, so the user is told to close it whether or not the
// test module is connected.
HttpReply post_nettest_start(const RouteCall& c) {
  if (game(c))
    return json(c, Json{{"ok", false}, {"msg", "Cierra el juego antes: la prueba llena tu conexión unos segundos."}});
  return cell_json(c, H().api_nettest_start, ok_false());
}
HttpReply post_manual_pdf(const RouteCall& c) {
  NEED(export_manual_pdf);
  return respond_json(H().export_manual_pdf(lang_or_es(body_text(c.body, "lang")), local_base(c)));
}
HttpReply post_report_pdf(const RouteCall& c) {
  NEED(export_report_pdf);
  return respond_json(H().export_report_pdf(lang_or_es(body_text(c.body, "lang")), local_base(c)));
}
HttpReply post_update(const RouteCall& c) { return cell_json(c, H().handle_update_api, ok_false(), c.body); }

#undef NEED

using Table = std::unordered_map<std::string_view, RouteFn>;

// Built on the first call, which the language makes thread-safe, and not changed afterwards, so
// lookups need no lock. The keys are views of string literals and stay valid. A path listed twice
// would silently keep its first handler.
const Table& get_table() {
  static const Table t = {
      {"/", page_index},
      {"/index.html", page_index},
      {"/overlay", page_overlay},
      {"/overlay.html", page_overlay},
      {"/manual", page_manual},
      {"/manual.html", page_manual},
      {"/report", page_report},
      {"/report.html", page_report},
      {"/api/metrics", get_metrics},
      {"/api/version", get_version},
      {"/api/show", get_show},
      {"/api/home", get_home},
      {"/api/guide", get_guide},
      {"/api/optimize/preview", get_optimize_preview},
      {"/api/rwc_pick", get_rwc_pick},
      {"/api/checks", get_checks},
      {"/api/history", get_history},
      {"/api/sessions", get_sessions},
      {"/api/autostart", get_autostart},
      {"/api/devices", get_devices},
      {"/api/pad", get_pad},
      {"/api/asesor", get_asesor},
      {"/api/sysinfo", get_sysinfo},
      {"/api/nettest", get_nettest},
      {"/api/matches", get_matches},
      {"/api/capture", get_capture},
      {"/api/captures", get_captures},
      {"/api/capture.csv", get_capture_csv},
      {"/api/overlay", get_overlay},
      {"/api/obs", get_obs},
      {"/api/overlay/frame", get_overlay_frame},
      {"/api/crosshair", get_crosshair},
      {"/api/gpuoc", get_gpuoc},
      {"/api/gsession", get_gsession},
      {"/api/gsession/procs", get_gsession_procs},
      {"/api/playapps", get_playapps},
      {"/api/liveboost", get_liveboost},
      {"/api/slim", get_slim},
      {"/api/shadercache", get_shadercache},
      {"/api/restorepoint", get_restorepoint},
      {"/api/wintools/state", get_wintools_state},
      {"/api/wintools/bloat", get_wintools_bloat},
      {"/api/wintools/repair", get_wintools_repair},
      {"/api/wintools/dns", get_wintools_dns},
      {"/api/wintools/profile/export", get_profile_export},
      {"/api/manual", get_manual_api},
      {"/api/update", get_update},
  };
  return t;
}

// Kept apart from the GET table because several paths, such as /api/matches, exist in both with
// different handlers. The two slim paths share one handler, which reads the path to choose its
// action.
const Table& post_table() {
  static const Table t = {
      {"/api/fix", post_fix},
      {"/api/optimize/apply", post_optimize_apply},
      {"/api/optimize/reapply_changed", post_reapply_changed},
      {"/api/slim/apply", post_slim_apply_or_clean},
      {"/api/slim/clean", post_slim_apply_or_clean},
      {"/api/rwc_apply", post_rwc_apply},
      {"/api/gpuoc", post_gpuoc},
      {"/api/quit", post_quit},
      {"/api/open", post_open},
      {"/api/prefs", post_prefs},
      {"/api/stream/suggest", post_stream_suggest},
      {"/api/hotkey", post_hotkey},
      {"/api/revert", post_revert},
      {"/api/history/revert", post_history_revert},
      {"/api/launch", post_launch},
      {"/api/cfg_game", post_cfg_game},
      {"/api/home/dismiss", post_home_dismiss},
      {"/api/sessions/delete", post_sessions_delete},
      {"/api/checks/ignore", post_checks_ignore},
      {"/api/rwc_pick", post_rwc_pick},
      {"/api/autostart", post_autostart},
      {"/api/clientlog", post_clientlog},
      {"/api/overlay/window", post_overlay_window},
      {"/api/route/refresh", post_route_refresh},
      {"/api/pm/free", post_pm_free},
      {"/api/record/start", post_record_start},
      {"/api/record/stop", post_record_stop},
      {"/api/capture/delete", post_capture_delete},
      {"/api/capture/rename", post_capture_rename},
      {"/api/capture/delete_all", post_capture_delete_all},
      {"/api/spiketest", post_spiketest},
      {"/api/dlss/analizar", post_dlss_analyze},
      {"/api/matches", post_matches},
      {"/api/overlay", post_overlay},
      {"/api/crosshair", post_crosshair},
      {"/api/gsession", post_gsession},
      {"/api/playapps", post_playapps},
      {"/api/liveboost", post_liveboost},
      {"/api/liveboost/purge", post_liveboost_purge},
      {"/api/slim/uses", post_slim_uses},
      {"/api/slim/pause", post_slim_pause},
      {"/api/play/notif", post_play_notif},
      {"/api/shadercache", post_shadercache},
      {"/api/restorepoint", post_restorepoint},
      {"/api/wintools/apply", post_wintools_apply},
      {"/api/wintools/bloat/remove", post_bloat_remove},
      {"/api/wintools/dns", post_wintools_dns},
      {"/api/wintools/repair", post_wintools_repair},
      {"/api/wintools/profile/import", post_profile_import},
      {"/api/sysinfo/bench", post_sysinfo_bench},
      {"/api/panel", post_panel},
      {"/api/pad/test", post_pad_test},
      {"/api/pad/select", post_pad_select},
      {"/api/nettest/start", post_nettest_start},
      {"/api/manual/pdf", post_manual_pdf},
      {"/api/report/pdf", post_report_pdf},
      {"/api/update", post_update},
  };
  return t;
}

// Matches the whole path exactly, so the query has to be removed beforehand. An unknown path gives
// a null pointer, which the caller must test before calling.
RouteFn lookup(const Table& t, std::string_view path) {
  auto it = t.find(path);
  return it == t.end() ? nullptr : it->second;
}

// Copies the keys into owned strings. Their order is that of the hash table, so callers that need
// a stable list have to sort it.
std::vector<std::string> paths_of(const Table& t) {
  std::vector<std::string> out;
  for (const auto& [path, fn] : t) out.emplace_back(path);
  return out;
}

// Table-of-contents titles are the only escaped texts of the manual page.
std::string escape_html(std::string_view text) {
  // Works in a single pass, so the ampersands it writes are not escaped again: a<b becomes a&lt;b.
  // Bytes outside ASCII are copied as they are, which keeps UTF-8 letters whole.
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Anything but a text, including a number or a missing key, becomes an empty text. The page
// builder relies on this to fill its gaps without checks.
std::string text_of(const Json& obj, const char* key) {
  const Json v = member_or_null(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Upper case for ASCII and the Latin-1 letters (á → Á, ñ → Ñ), which the manual's titles use.
std::string title_upper(std::string text) {
  // Works in place, since each supported letter keeps its byte length in upper case.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto& ch = text[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    const auto b = static_cast<unsigned char>(ch);
    // The letters À to ÿ are the byte 0xC3 plus a second byte, and the lower-case ones lie 0x20
    // above their capitals: á is C3 A1 and becomes C3 81, Á.
    if (b == 0xC3 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      // 0xB7 is the division sign, not a letter, and is skipped. ÿ at 0xBF is outside the range
      // because its capital is not in this block.
      if (n >= 0xA0 && n <= 0xBE && n != 0xB7) text[i + 1] = static_cast<char>(n - 0x20);
      ++i;
    }
  }
  return text;
}

// Decodes one code point; `len` gets its byte count (1 for a stray byte).
char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& len) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  // Gives the low six bits of the byte k places on, or 0 beyond the end of the text.
  auto cont = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3F : 0; };
  if (b < 0x80) { len = 1; return b; }
  // The lead byte gives the upper bits and the next byte the lower six. For ñ, C3 B1, that is 3 <<
  // 6 | 0x31 = 0xF1. The length test sends a sequence cut off at the end to the fallback below.
  if ((b >> 5) == 6 && i + 1 < s.size()) { len = 2; return ((b & 0x1F) << 6) | cont(1); }
  if ((b >> 4) == 14 && i + 2 < s.size()) { len = 3; return ((b & 0x0F) << 12) | (cont(1) << 6) | cont(2); }
  if ((b >> 3) == 30 && i + 3 < s.size()) {
    len = 4;
    return ((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  }
  // A stray or cut-off byte becomes the replacement character with length 1, so a caller's loop
  // still advances, and non_ascii_alnum then rejects it.
  len = 1;
  return 0xFFFD;
}

// Letters and digits outside ASCII: everything but the punctuation, symbol, space and private
// blocks (the Latin-1 letters and the ordinal/superscript digits are kept).
bool non_ascii_alnum(char32_t cp) {
  // Below 0xC0 only a few signs count: ª, º, µ, the superscripts ¹ ² ³ and the fractions ¼ ½ ¾.
  if (cp < 0xC0) return cp == 0xAA || cp == 0xB2 || cp == 0xB3 || cp == 0xB5 || cp == 0xB9 || cp == 0xBA ||
                        (cp >= 0xBC && cp <= 0xBE);
  // The signs × and ÷ sit among the Latin-1 letters and have to be taken out singly.
  if (cp == 0xD7 || cp == 0xF7 || cp == 0xFFFD) return false;
  // Both ends of each range are excluded too. The gaps between the 0xFF ranges are deliberate in
  // effect: they keep the full-width digits and letters. A character in no listed block counts as
  // a letter, so an en dash, 0x2013, is dropped while ñ, 0xF1, is kept.
  const std::pair<char32_t, char32_t> excluded[] = {
      {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0x2100, 0x214F}, {0x2190, 0x2BFF}, {0x3000, 0x303F},
      {0xD800, 0xF8FF}, {0xFE00, 0xFE4F}, {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40},
      {0xFF5B, 0xFF65}, {0x1F000, 0x1FAFF}};
  for (auto [lo, hi] : excluded)
    if (cp >= lo && cp <= hi) return false;
  return true;
}

}  // namespace

// Created on first use and shared by reference, so whatever is stored here is what the handlers
// call. No lock protects the slots; they have to be filled before other threads start serving
// requests.
RouteHandlers& route_handlers() {
  static RouteHandlers handlers;
  return handlers;
}

// Each method searches only its own table, so a path known to the other one still gives a null
// pointer.
RouteFn find_get_route(std::string_view path) { return lookup(get_table(), path); }
RouteFn find_post_route(std::string_view path) { return lookup(post_table(), path); }
std::vector<std::string> get_route_paths() { return paths_of(get_table()); }
std::vector<std::string> post_route_paths() { return paths_of(post_table()); }

// Four paths count as guarded whatever their body holds. The gpuoc path counts only when its
// action is the text "power_max"; another action, or a body that is not an object, gives false.
bool is_guarded_change(std::string_view path, const Json& body) {
  if (path == "/api/fix" || path == "/api/slim/apply" || path == "/api/optimize/apply" ||
      path == "/api/optimize/reapply_changed")
    return true;
  if (path != "/api/gpuoc") return false;
  const Json action = member_or_null(body, "action");
  return action.is_string() && action.get<std::string>() == "power_max";
}

// The only link keys that post_open accepts apart from "donate", which it handles itself. An
// unknown key gives an empty optional, not an error.
std::optional<std::string> open_link_for(const std::string& what) {
  static const std::unordered_map<std::string, std::string> links = {
      {"ai", "https://tervalune.app/ayuda/"},
      {"site", "https://tervalune.app/descargar.html"},
      {"news", "https://tervalune.app/changelog.html"},
      {"mail", "mailto:contacto@brantel.dev"},
      {"paypal", "https://www.paypal.com/donate/?business=donaciones%40brantel.dev"},
      {"brantel", "https://brantel.dev/"},
  };
  auto it = links.find(what);
  if (it == links.end()) return std::nullopt;
  return it->second;
}

// Drops unwanted characters rather than replacing them: "día 1/2" becomes "día 12". Different
// inputs can therefore give the same name, and a text made only of dropped characters gives an
// empty one.
std::string file_name_safe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t cp = next_code_point(text, i, len);
    // ASCII keeps digits, letters, hyphen, underscore, dot and space; other characters are judged
    // by non_ascii_alnum. The whole byte sequence is kept or dropped together, so the result has
    // no split letters.
    const bool keep = cp < 0x80 ? ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                                   cp == '-' || cp == '_' || cp == '.' || cp == ' ')
                                : non_ascii_alnum(cp);
    if (keep) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// Builds the complete page as one string. Here m holds the manual in one language, with its labels
// under "txt", and d holds the document data such as style sheet, author and contact. Missing
// texts leave a blank in the page instead of failing.
std::string manual_print_page(const Json& m, const Json& d, const std::string& lang, bool print) {
  const Json txt = member_or_null(m, "txt");
  auto T = [&](const char* k) { return text_of(txt, k); };
  auto M = [&](const char* k) { return text_of(m, k); };
  auto D = [&](const char* k) { return text_of(d, k); };
  const std::string version = M("version");
  // The signature image is needed twice, in the running head and at the end. The cover has its own
  // tag without the class.
  const std::string firma = "<img class=\"f\" src=\"/img/firma_print.png\" alt=\"" + D("author") + "\">";

  // Prepared before the page because it is inserted in the middle of it. The links lead to ids
  // that the manual's own HTML has to define.
  std::string toc;
  if (const Json entries = member_or_null(m, "toc"); entries.is_array()) {
    for (const auto& e : entries) {
      toc += "<li><a href=\"#" + text_of(e, "id") + "\">" + escape_html(text_of(e, "title")) + "</a>";
      // The inner list is written only when there are sub-entries, which avoids empty list tags.
      // Deeper levels are not followed.
      if (const Json sub = member_or_null(e, "sub"); sub.is_array() && !sub.empty()) {
        toc += "<ol>";
        for (const auto& s : sub)
          toc += "<li><a href=\"#" + text_of(s, "id") + "\">" + escape_html(text_of(s, "title")) + "</a></li>";
        toc += "</ol>";
      }
      toc += "</li>";
    }
  }

  std::string p;
  p += "<!doctype html><html lang=\"" + M("lang") + "\"><head><meta charset=\"utf-8\">";
  p += "<title>" + T("app") + " · " + T("title") + " v" + version + "</title>";
  p += "<link rel=\"icon\" href=\"/img/favicon.png?v=2\"><style>" + D("print_css") + "</style></head><body>";
  // The button label is Spanish for "es" and English for any other language code.
  p += "<div class=\"screen-bar\"><b>" + T("title") + "</b><span style=\"opacity:.7\">" + T("ver") + " " + version +
       "</span><span style=\"flex:1\"></span><button onclick=\"print()\">PDF / " +
       (lang == "es" ? "Imprimir" : "Print") + "</button></div>";
  p += "<section class=\"cover\"><div class=\"band\"></div><img class=\"logo\" src=\"/img/logo_360.webp\" "
       "alt=\"Tervalune\"><h1>" +
       title_upper(T("title")) + "</h1><div class=\"sub\">" + T("sub") + "</div><div class=\"ver\">" + T("ver") + " " +
       version + " · " + T("date") + ": " + M("date") + "</div><div class=\"sign\"><img src=\"/img/firma_print.png\" alt=\"" +
       D("author") + "\">" + T("by") + " " + D("author") + " · " + T("contact") + ": " + D("contact") +
       "</div></section>";
  // Head and foot hold only spacer blocks. Browsers repeat them on each printed sheet, which keeps
  // room at the top and bottom of every page. The rest of the document goes into the single body
  // cell opened here.
  p += "<table class=\"pg\"><thead><tr><td><div class=\"hdsp\"></div></td></tr></thead>"
       "<tfoot><tr><td><div class=\"ftsp\"></div></td></tr></tfoot><tbody><tr><td>";
  p += "<div class=\"runhead\"><img src=\"/img/emblema_96.webp\" alt=\"\"><b>TERVALUNE</b><span>" + T("title") +
       " · v" + version + "</span><span class=\"r\"><span>" + T("by") + " " + D("author") + "</span><small>" +
       D("contact") + "</small>" + firma + "</span></div>";
  p += "<nav class=\"toc\"><h2 style=\"font:700 15pt Bahnschrift,'Segoe UI',sans-serif;border-bottom:2px solid "
       "#FF8A1F;padding-bottom:1.5mm\">" +
       T("toc") + "</h2><ol>" + toc + "</ol></nav>";
  // The manual's HTML goes in as it is, so it must already be finished markup with its elements
  // closed; otherwise the signature and donation blocks after it would end up inside them.
  p += "<article class=\"doc\">" + M("html") + "<div class=\"endsign\"><img class=\"e\" src=\"/img/emblema_96.webp\" "
       "alt=\"\">" + firma + T("by") + " " + D("author") + "<br>" + T("contact") + ": <a href=\"mailto:" +
       D("contact") + "\">" + D("contact") + "</a><br>Tervalune v" + version + "</div><div class=\"pdon\"><b>" +
       T("don_t") + "</b><br>" + T("don") + "<br><a href=\"" + D("donate") + "\">☕ Donar / Donate</a></div></article>";
  // Closes the cell, row and table opened before the running head, so it has to stay after the
  // article.
  p += "</td></tr></tbody></table>";
  // Waits for the load event, so the images are there, and then another 400 ms before the print
  // dialog opens. Without print=1 the reader uses the button in the bar.
  if (print) p += "<script>addEventListener('load',()=>setTimeout(()=>print(),400))</script>";
  p += "</body></html>";
  return p;
}

}  // namespace tervalune
