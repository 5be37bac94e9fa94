// DNS servers of the stand-ins: the adapter script's list, both Set-DnsClientServerAddress forms,
// netsh's dnsservers forms through the repair programs' stand-in on the same state, and the
// system's default route and name servers read from their files' text.
#include "norvane-standins/dnsstandin.h"

#include <gtest/gtest.h>

#include "norvane-core/files/datadir.h"
#include "norvane-standins/psstandin.h"
#include "norvane-standins/repairstandin.h"
#include "scripted_runner.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

using Lines = std::vector<std::string>;

class DnsStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_app_dir_for_tests(scratch_.path());
    // The adapter with the default route stands second, so a list that begins with it proves
    // sorting and not table order. Wi-Fi 2 has no IPv6 servers, which covers the empty list.
    set_powershell_stand_in_state(Json{{"devices", Json::array()},
        {"adapters", Json::array({Json{{"name", "Wi-Fi 2"}, {"guid", "{1}"}, {"ifindex", 4}, {"default_route", false},
                                       {"dns_v4", Json::array({"10.0.0.1"})}, {"dns_v6", Json::array()}},
                                  Json{{"name", "Ethernet"}, {"guid", "{2}"}, {"ifindex", 12}, {"default_route", true},
                                       {"dns_v4", Json::array({"192.168.1.1"})}, {"dns_v6", Json::array({"fe80::1"})}}})}});
  }
  CommandOutput ps(const std::string& script) {
    PowerShellStandIn s(&next_);
    return s.run({system_tool("powershell"), {"-NoProfile", "-Command", script}, 10, true});
  }
  CommandOutput netsh(Lines args) {
    RepairStandIn s(&next_);
    return s.run({system_tool("netsh"), std::move(args), 10, true});
  }
  // The servers of one adapter as the adapter script reports them: "v4 list | v6 list".
  std::string servers(unsigned idx) {
    const auto list = extract_json_answer(ps("Get-NetRoute; Get-NetAdapter; Get-DnsClientServerAddress").text);
    // A single adapter prints an object rather than an array, so this helper would answer "none"
    // for it; it suits the two-adapter table of SetUp.
    if (!list || !list->is_array()) return "none";
    for (const Json& a : *list)
      if (a["idx"] == idx) return dump_compact(a["dns_v4"]) + " | " + dump_compact(a["dns_v6"]);
    return "missing";
  }
  testing::ScratchDir scratch_;
  testing::ScriptedRunner next_;
};

TEST_F(DnsStandInTest, TheAdapterScriptListsTheDefaultRouteFirst) {
  const auto list = extract_json_answer(ps("Get-NetAdapter | Get-DnsClientServerAddress").text);
  // The lines below dereference the list, so the test must stop here if there is none.
  ASSERT_TRUE(list && list->is_array());
  ASSERT_EQ(list->size(), 2u);
  // Comparing the compact text pins the order of the members as well as their values. The table
  // gives no desc, phys or speed: the description falls back to the name, and the others come out
  // as true and 0.
  EXPECT_EQ(dump_compact((*list)[0]),
            R"({"idx":12,"name":"Ethernet","desc":"Ethernet","def":true,"phys":true,"speed":0,"dns_v4":["192.168.1.1"],"dns_v6":["fe80::1"]})");
  EXPECT_EQ((*list)[1]["name"], "Wi-Fi 2");
  EXPECT_TRUE(next_.seen.empty());

  // One interface prints one object, as ConvertTo-Json does.
  set_powershell_stand_in_state(Json{{"devices", Json::array()}, {"adapters", Json::array({Json{{"name", "eth0"}, {"ifindex", 2}}})}});
  const auto one = extract_json_answer(ps("Get-DnsClientServerAddress").text);
  ASSERT_TRUE(one && one->is_object());
  EXPECT_EQ((*one)["idx"], 2);
}

TEST_F(DnsStandInTest, SetServerAddressesAndResetRestoresTheSeed) {
  const std::string head = "$ErrorActionPreference='Stop'; Set-DnsClientServerAddress -InterfaceIndex ";
  EXPECT_EQ(ps(head + "12 -ServerAddresses ('1.1.1.1','1.0.0.1','2606:4700:4700::1111','2606:4700:4700::1001')").code, 0);
  EXPECT_EQ(servers(12), R"(["1.1.1.1","1.0.0.1"] | ["2606:4700:4700::1111","2606:4700:4700::1001"])");
  // IPv4 addresses alone leave the IPv6 servers as they are.
  EXPECT_EQ(ps(head + "12 -ServerAddresses ('8.8.8.8','8.8.4.4')").code, 0);
  EXPECT_EQ(servers(12), R"(["8.8.8.8","8.8.4.4"] | ["2606:4700:4700::1111","2606:4700:4700::1001"])");
  EXPECT_EQ(ps(head + "12 -ResetServerAddresses").code, 0);
  EXPECT_EQ(servers(12), R"(["192.168.1.1"] | ["fe80::1"])");
  // Adapter 4 shows that changes to interface 12 did not spill over.
  EXPECT_EQ(servers(4), R"(["10.0.0.1"] | [])");
  const auto unknown = ps(head + "77 -ResetServerAddresses");
  EXPECT_NE(unknown.code, 0);
  EXPECT_NE(unknown.text.find("77"), std::string::npos);
}

TEST_F(DnsStandInTest, NetshFormsWorkOnTheSameInterfaces) {
  const std::string name = "name=Wi-Fi 2";
  EXPECT_EQ(netsh({"interface", "ipv4", "set", "dnsservers", name, "source=static", "address=9.9.9.9", "register=primary", "validate=no"}).code, 0);
  EXPECT_EQ(netsh({"interface", "ipv4", "add", "dnsservers", name, "address=149.112.112.112", "index=2", "validate=no"}).code, 0);
  EXPECT_EQ(netsh({"interface", "ipv6", "set", "dnsservers", name, "source=static", "address=2620:fe::fe", "register=primary", "validate=no"}).code, 0);
  EXPECT_EQ(servers(4), R"(["9.9.9.9","149.112.112.112"] | ["2620:fe::fe"])");
  // Each netsh line covers one family, so going back to the seed takes two calls.
  EXPECT_EQ(netsh({"interface", "ipv4", "set", "dnsservers", name, "source=dhcp"}).code, 0);
  EXPECT_EQ(netsh({"interface", "ipv6", "set", "dnsservers", name, "source=dhcp"}).code, 0);
  EXPECT_EQ(servers(4), R"(["10.0.0.1"] | [])");
  EXPECT_NE(netsh({"interface", "ipv4", "set", "dnsservers", "name=Nada", "source=dhcp"}).code, 0);
  // Other netsh lines keep their usual answers, and every call is recorded.
  EXPECT_EQ(netsh({"winsock", "reset"}).code, 0);
  // Seven counts the refused call for the unknown interface too: three that set or add, two back
  // to DHCP, the refusal and winsock.
  EXPECT_EQ(repair_stand_in_state()["calls"].size(), 7u);
  EXPECT_TRUE(next_.seen.empty());
}

TEST(DnsStandInSystem, DefaultRouteAndNameServersFromTheirFiles) {
  const char* route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  // Two rows have destination 00000000: wlan0 with metric 600 and eth1 with metric 100. The lower
  // metric wins, although wlan0 comes first; eth0 also has 100 but is not a default route.
  EXPECT_EQ(default_route_interface(route), "eth1");
  EXPECT_EQ(default_route_interface(""), "");
  Lines v4, v6;
  // Leading spaces, a tab separator and a trailing space are accepted, and the zone after % is
  // dropped, so fe80::1%eth0 gives fe80::1. The keyword must match whole: "nameservers" adds
  // nothing.
  resolv_conf_servers("# generated\nsearch home\nnameserver 192.168.1.1\nnameserver fe80::1%eth0\n  nameserver\t8.8.8.8 \nnameservers 1.2.3.4\n", v4, v6);
  EXPECT_EQ(v4, (Lines{"192.168.1.1", "8.8.8.8"}));
  EXPECT_EQ(v6, (Lines{"fe80::1"}));
}

}  // namespace
}  // namespace norvane
