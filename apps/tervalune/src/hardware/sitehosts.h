// The outside web sites the program links to or asks: the four motherboard makers, the web search
// engine and the processor maker. One table serves the links the pages may open (their domains)
// and the addresses built for BIOS downloads, manuals and release lookups (their hosts).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tervalune {

struct WebSite {
  std::string_view key;     // the board maker key, "search" or "amd"
  std::string_view domain;  // registered domain: links to it and its subdomains may be opened
  std::string_view host;    // the web host addresses are built on
};

inline constexpr std::array<WebSite, 6> kWebSites{{
    {"asus", "asus.com", "www.asus.com"},
    {"msi", "msi.com", "www.msi.com"},
    {"gigabyte", "gigabyte.com", "www.gigabyte.com"},
    {"asrock", "asrock.com", "www.asrock.com"},
    {"search", "bing.com", "www.bing.com"},
    {"amd", "amd.com", "www.amd.com"},
}};

// The row of a key; every key used in code is in the table.
constexpr const WebSite& web_site(std::string_view key) {
  for (const WebSite& s : kWebSites)
    if (s.key == key) return s;
  return kWebSites.back();
}

inline std::string web_site_base(std::string_view key) { return "https://" + std::string(web_site(key).host); }

}  // namespace tervalune
