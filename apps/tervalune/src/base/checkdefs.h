// Check rows and their actions: the one shape every row of the check list has, and the builders
// of the four kinds of action a row may offer (fix, info, open, guide).
// Used by the system review's check run, the review builder (render-worker help), the Battlefield 6
// rows and every subsystem that adds rows of its own. Pure builders: no state, no system calls.
#pragma once

#include <string_view>

#include "base/checkfix.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// {id, cat, name, status, value, rec, detail, action}, always these keys in this order; the row
// holds its own copies of `value`, `rec` and `action` (null when there is none).
Json check_item(std::string_view id, std::string_view cat, std::string_view name, std::string_view status,
                const Json& value, const Json& rec, std::string_view detail, const Json& action = nullptr);

// {type "fix", label, confirm, reboot}: the button of the fix of a check-table entry (the row's id
// is the entry's, or for a family one of its table's), which says whether it needs a restart.
Json check_action_fix(const CheckFix& fix, std::string_view label, std::string_view confirm);
// {type "info", label "Cómo", text}
Json check_action_info(std::string_view text);
// {type "open", label, target}
Json check_action_open(std::string_view label, std::string_view target);
// {type "guide", label "Ver instrucciones", topic}
Json check_action_guide(std::string_view topic);

}  // namespace tervalune
