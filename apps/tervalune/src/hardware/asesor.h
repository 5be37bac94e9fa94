// The advisor: a short list of concrete hardware recommendations ranked by benefit and cost (BIOS
// settings, drivers, parts to buy, network changes), drawn from the last review's check list, the
// RAM size of the stored inventory and the last connection test. Served by GET /api/asesor and read
// by the technical report. Keeps no state and changes nothing on the system.
#pragma once

#include <string>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;

// {items: [AdvisorItem {id, title, why, impact, cost, kind}], analyzed}.
Json advisor_summary();
// The same from the inputs in hand: the check list, the RAM size in GB (null when unknown) and the
// connection-test state (null when there is none).
Json advisor_summary_from(const Json& checks, const Json& ram_gb, const Json& net_test);

// A row whose status is "red" or "yellow"; a missing row never needs attention.
bool check_needs_attention(const Json* row);
void add_advisor_item(Json& items, const std::string& id, const std::string& title, const std::string& why, int impact,
                      const std::string& cost, const std::string& kind);
// Higher impact first, then the cheaper; otherwise equal.
bool advisor_item_order(const Json& a, const Json& b);

void attach_asesor(AppContext& app);

}  // namespace tervalune
