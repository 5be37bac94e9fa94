// DNS servers of the PowerShell stand-in's network interfaces, for systems without Windows' DNS
// client: each interface that is up gets an interface index and IPv4/IPv6 server lists, seeded
// once from the system (/proc/net/route for the default route, /etc/resolv.conf for the servers).
// Answers the DNS adapter script, both Set-DnsClientServerAddress forms (a reset restores the
// seeded servers) and netsh's "interface ipv4|ipv6 set|add dnsservers". Works on the stand-in's
// state document only; the system's resolver is never touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/process/command.h"
#include "norvane-core/text/json.h"

namespace norvane {

// The answer to a script naming Get-DnsClientServerAddress or Set-DnsClientServerAddress, or
// nothing for any other script. Seeds the state's "adapters" first.
std::optional<CommandOutput> dns_stand_in_script_answer(Json& state, std::string_view script);
// The answer to netsh's dnsservers forms, or nothing for other netsh lines.
std::optional<CommandOutput> dns_stand_in_netsh_answer(Json& state, const std::vector<std::string>& args);

// What the system says (read from text, so tests give their own): the interface of the default
// route with the lowest metric in a /proc/net/route text, and the name servers of a resolv.conf
// text split by family.
std::string default_route_interface(std::string_view proc_net_route);
void resolv_conf_servers(std::string_view resolv_conf, std::vector<std::string>& v4, std::vector<std::string>& v6);

}  // namespace norvane
