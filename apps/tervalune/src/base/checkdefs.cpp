// Check rows and their actions.
#include "base/checkdefs.h"

#include <string>

namespace tervalune {

Json check_item(std::string_view id, std::string_view cat, std::string_view name, std::string_view status,
                const Json& value, const Json& rec, std::string_view detail, const Json& action) {
  // The views are copied into strings, so the row outlives the caller's buffers; a null `action`
  // still gets its key.
  return Json{{"id", std::string(id)},   {"cat", std::string(cat)},         {"name", std::string(name)},
              {"status", std::string(status)}, {"value", value}, {"rec", rec},
              {"detail", std::string(detail)}, {"action", action}};
}

// Only `reboot` is taken from the entry, and it is separate from `reply_restart`: `hags` gives
// true here, `mpo_off` gives false although its reply mentions a restart.
Json check_action_fix(const CheckFix& fix, std::string_view label, std::string_view confirm) {
  return Json{
      {"type", "fix"}, {"label", std::string(label)}, {"confirm", std::string(confirm)}, {"reboot", fix.reboot}};
}

Json check_action_info(std::string_view text) {
  return Json{{"type", "info"}, {"label", "Cómo"}, {"text", std::string(text)}};
}

// `target` is copied as given, with no check here that it can be opened.
Json check_action_open(std::string_view label, std::string_view target) {
  return Json{{"type", "open"}, {"label", std::string(label)}, {"target", std::string(target)}};
}

Json check_action_guide(std::string_view topic) {
  return Json{{"type", "guide"}, {"label", "Ver instrucciones"}, {"topic", std::string(topic)}};
}

}  // namespace tervalune
