// DNS servers of the PowerShell stand-in's interfaces.
#include "norvane-standins/dnsstandin.h"

#include <algorithm>

#include "norvane-core/files/datadir.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

// Answers PowerShell's DNS cmdlets and netsh's dnsservers commands from the "adapters" array of a
// state object that the caller loads and saves. Both answer functions first decide whether the
// command is theirs and return nothing, with the state untouched, when it is not. They then run
// seed_adapters, which must come before any lookup: the listing and the resets read fields that it
// fills in. Changes are made in place through a pointer to the adapter found, so they reach the
// caller's state without being returned.
std::string read_text(const fs::path& p) {
  auto bytes = read_file_bytes(p);
  return bytes ? *bytes : std::string();
}

// An empty list still becomes [], never null, so the is_array tests on the server fields hold
// after a write.
Json texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// Every interface gets its index, default-route flag and server lists once; what a test or an
// earlier run wrote stays, and becomes what a reset goes back to.
void seed_adapters(Json& state) {
  if (!state["adapters"].is_array()) state["adapters"] = Json::array();
  Json& adapters = state["adapters"];
  // The system files are read at the first adapter that still needs seeding and reused for the
  // others; a fully seeded state reads none of them.
  bool system_read = false;
  std::string default_iface;
  std::vector<std::string> v4, v6;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    Json& a = adapters[i];
    // An array in dns_seed_v4 marks an adapter as done. The contains test comes first because []
    // on a mutable object would insert an empty entry for a missing key.
    if (!a.is_object() || (a.contains("dns_seed_v4") && a["dns_seed_v4"].is_array())) continue;
    if (!system_read) {
      default_iface = default_route_interface(read_text("/proc/net/route"));
      resolv_conf_servers(read_text("/etc/resolv.conf"), v4, v6);
      system_read = true;
    }
    const std::string name = json_str(a, "name");
    if (!a.contains("ifindex") || !a["ifindex"].is_number_unsigned()) {
      unsigned long long idx = 0;
      const std::string text = trim_space(read_text(fs::path("/sys/class/net") / name / "ifindex"));
      // Without a positive number from the system the position decides: the adapter at position 0
      // gets 2, the next one 3. Index 1 is not given out, as loopback usually has it on Linux.
      a["ifindex"] = parse_u64(text, idx) && idx > 0 ? idx : static_cast<unsigned long long>(i + 2);
    }
    // The test for an empty name matters when there is no default route: default_iface is then
    // empty too, and a nameless adapter would otherwise be taken for the default one.
    if (!a.contains("default_route") || !a["default_route"].is_boolean()) a["default_route"] = !name.empty() && name == default_iface;
    // The system's resolver list is not kept per interface, so every adapter without its own list
    // starts with the same servers.
    if (!a["dns_v4"].is_array()) a["dns_v4"] = texts(v4);
    if (!a["dns_v6"].is_array()) a["dns_v6"] = texts(v6);
    // Copied before the current command is applied, so a set in the same call cannot slip into the
    // values a reset restores.
    a["dns_seed_v4"] = a["dns_v4"];
    a["dns_seed_v6"] = a["dns_v6"];
  }
}

// The pointer leads into the state itself and holds only while the adapters array is not resized.
// The first match wins; nullptr means no adapter has the index.
Json* adapter_by_index(Json& state, unsigned long long idx) {
  for (Json& a : state["adapters"])
    if (a.is_object() && a.value("ifindex", Json(0)) == Json(idx)) return &a;
  return nullptr;
}

Json* adapter_by_name(Json& state, std::string_view name) {
  for (Json& a : state["adapters"])
    if (a.is_object() && iequals_ascii(json_str(a, "name"), name)) return &a;
  return nullptr;
}

// The adapter script: the up interfaces, the default route first, one object alone when there is
// only one (as ConvertTo-Json prints a one-element list), nothing without any.
CommandOutput adapter_list(Json& state) {
  Json list = Json::array();
  // Pass 0 takes the adapters with the default-route flag and pass 1 the rest; inside each pass
  // the order of the state is kept.
  for (int pass = 0; pass < 2; ++pass)
    for (const Json& a : state["adapters"]) {
      if (!a.is_object() || json_bool(a, "default_route") != (pass == 0)) continue;
      list.push_back(Json{{"idx", a["ifindex"]},
                          {"name", json_str(a, "name")},
                          {"desc", json_str(a, "desc", json_str(a, "name"))},
                          {"def", json_bool(a, "default_route")},
                          {"phys", true},
                          {"speed", 0},
                          {"dns_v4", a["dns_v4"]},
                          {"dns_v6", a["dns_v6"]}});
    }
  if (list.empty()) return CommandOutput{0, ""};
  return CommandOutput{0, dump_compact(list.size() == 1 ? list[0] : list) + "\r\n"};
}

// The single-quoted literals inside the parentheses after "-ServerAddresses".
std::vector<std::string> server_literals(std::string_view script) {
  // For -ServerAddresses ('a', 'b') the result is a and b; whatever stands between the literals is
  // skipped. A missing option or parenthesis gives an empty list, and an unclosed quote ends the
  // scan with what was found so far.
  std::vector<std::string> out;
  const auto at = script.find("-ServerAddresses");
  if (at == std::string_view::npos) return out;
  const auto open = script.find('(', at), close = script.find(')', at);
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return out;
  std::string_view inside = script.substr(open + 1, close - open - 1);
  while (true) {
    const auto q1 = inside.find('\'');
    if (q1 == std::string_view::npos) break;
    const auto q2 = inside.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) break;
    out.emplace_back(inside.substr(q1 + 1, q2 - q1 - 1));
    inside.remove_prefix(q2 + 1);
  }
  return out;
}

CommandOutput set_servers(Json& state, std::string_view script) {
  const auto at = script.find("-InterfaceIndex ");
  // Stays 0 when the script names no index. seed_adapters hands out indexes from 1 up, so such a
  // script normally ends in the not-found answer below.
  unsigned long long idx = 0;
  if (at != std::string_view::npos) {
    // 16 is the length of "-InterfaceIndex " with its blank; from "-InterfaceIndex 12 -Reset…" the
    // loop takes just the digits 12.
    std::size_t end = at + 16;
    while (end < script.size() && script[end] >= '0' && script[end] <= '9') ++end;
    (void)parse_u64(script.substr(at + 16, end - at - 16), idx, false);
  }
  Json* a = adapter_by_index(state, idx);
  if (!a)
    return CommandOutput{1, "Set-DnsClientServerAddress : No se encontró ningún adaptador con InterfaceIndex " +
                                std::to_string(idx) + ".\r\n"};
  // Tested before the address list, so a reset wins if a script holds both. It restores both
  // families at once.
  if (script.find("-ResetServerAddresses") != std::string_view::npos) {
    (*a)["dns_v4"] = (*a)["dns_seed_v4"];
    (*a)["dns_v6"] = (*a)["dns_seed_v6"];
    return CommandOutput{0, ""};
  }
  // A family without an address in the list keeps its servers, as Windows does.
  std::vector<std::string> v4, v6;
  // A colon occurs only in IPv6 addresses, which is enough to sort the literals into the two
  // families.
  for (auto& s : server_literals(script)) (s.find(':') != std::string::npos ? v6 : v4).push_back(std::move(s));
  if (v4.empty() && v6.empty()) return CommandOutput{1, "Set-DnsClientServerAddress : Falta la lista de direcciones.\r\n"};
  if (!v4.empty()) (*a)["dns_v4"] = texts(v4);
  if (!v6.empty()) (*a)["dns_v6"] = texts(v6);
  return CommandOutput{0, ""};
}

// For the key "name=" the argument "NAME=Wi-Fi" gives "Wi-Fi": the key ignores case, the value
// keeps it. A missing key and an empty value both give "".
std::string value_after(const std::vector<std::string>& args, std::string_view key) {
  for (const auto& a : args)
    if (a.size() >= key.size() && iequals_ascii(std::string_view(a).substr(0, key.size()), key)) return a.substr(key.size());
  return "";
}

}  // namespace

// Picks the interface of the default route with the lowest metric from the text of Linux's route
// table; of two equal metrics the first line wins. Empty when there is no default route.
std::string default_route_interface(std::string_view proc_net_route) {
  std::string best;
  long long best_metric = 0;
  std::size_t start = 0;
  bool header = true;
  while (start < proc_net_route.size()) {
    std::size_t end = proc_net_route.find('\n', start);
    if (end == std::string_view::npos) end = proc_net_route.size();
    const std::string_view line = proc_net_route.substr(start, end - start);
    start = end + 1;
    // The first line holds the column titles, not a route.
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> f;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const std::size_t b = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > b) f.emplace_back(line.substr(b, i - b));
    }
    long long metric = 0;
    // Field 1 is the destination, 6 the metric and 7 the mask. Only a destination and a mask of
    // all zeros together make a default route; short lines and unreadable metrics are passed over.
    if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000" || !parse_i64(f[6], metric)) continue;
    if (best.empty() || metric < best_metric) {
      best = f[0];
      best_metric = metric;
    }
  }
  return best;
}

// Appends to both lists without clearing them, in file order, which is the order the resolver
// tries the servers in.
void resolv_conf_servers(std::string_view resolv_conf, std::vector<std::string>& v4, std::vector<std::string>& v6) {
  std::size_t start = 0;
  while (start < resolv_conf.size()) {
    std::size_t end = resolv_conf.find('\n', start);
    if (end == std::string_view::npos) end = resolv_conf.size();
    const std::string line = trim_space(resolv_conf.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("nameserver")) continue;
    std::string server = trim_space(std::string_view(line).substr(10));
    // Trimming must have removed a blank after the 10-letter keyword: "nameserver x" has 12
    // characters and leaves 1, not 2, so it counts; "nameserverx" has 11 and leaves 1, so it is
    // skipped.
    if (server.empty() || server.size() == line.size() - 10) continue;  // "nameserver" directly followed by text
    // The zone, such as "%eth0", names an interface of this machine and is not part of the address
    // that gets listed.
    if (const auto zone = server.find('%'); zone != std::string::npos) server.erase(zone);
    (server.find(':') != std::string::npos ? v6 : v4).push_back(server);
  }
}

std::optional<CommandOutput> dns_stand_in_script_answer(Json& state, std::string_view script) {
  const bool set = script.find("Set-DnsClientServerAddress") != std::string_view::npos;
  if (!set && script.find("Get-DnsClientServerAddress") == std::string_view::npos) return std::nullopt;
  seed_adapters(state);
  return set ? set_servers(state, script) : adapter_list(state);
}

std::optional<CommandOutput> dns_stand_in_netsh_answer(Json& state, const std::vector<std::string>& args) {
  // The expected form is interface ipv4|ipv6 add|set dnsservers name=…, so five arguments are the
  // minimum; testing the size first keeps the indexing below within bounds.
  if (args.size() < 5 || !iequals_ascii(args[0], "interface") || !iequals_ascii(args[3], "dnsservers")) return std::nullopt;
  const bool v6 = iequals_ascii(args[1], "ipv6");
  if (!v6 && !iequals_ascii(args[1], "ipv4")) return std::nullopt;
  const bool add = iequals_ascii(args[2], "add");
  if (!add && !iequals_ascii(args[2], "set")) return std::nullopt;
  seed_adapters(state);
  Json* a = adapter_by_name(state, value_after(args, "name="));
  if (!a) return CommandOutput{1, "No se encuentra el elemento.\r\n"};
  const char* family = v6 ? "dns_v6" : "dns_v4";
  // Unlike the PowerShell reset, this restores only the family named in the command.
  if (!add && iequals_ascii(value_after(args, "source="), "dhcp")) {
    (*a)[family] = (*a)[v6 ? "dns_seed_v6" : "dns_seed_v4"];
    return CommandOutput{0, ""};
  }
  const std::string address = value_after(args, "address=");
  if (address.empty()) return CommandOutput{1, "El parámetro especificado no es válido.\r\n"};
  if (!add) {
    (*a)[family] = Json::array({address});
    return CommandOutput{0, ""};
  }
  // The address is taken out of its old place first, so adding it again moves it instead of
  // doubling it: [a, b, c] with b at index=1 becomes [b, a, c].
  std::vector<std::string> list;
  for (const Json& s : (*a)[family])
    if (s.is_string() && s.get<std::string>() != address) list.push_back(s.get<std::string>());
  unsigned long long index = 0;
  if (!parse_u64(value_after(args, "index="), index, false) || index == 0) index = list.size() + 1;
  // index counts from 1 and is held to the end of the list: index=9 with two servers gives min(8,
  // 2) = 2, an append. A missing, unreadable or zero index was already turned into the end
  // position.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min<unsigned long long>(index - 1, list.size())), address);
  (*a)[family] = texts(list);
  return CommandOutput{0, ""};
}

}  // namespace norvane
