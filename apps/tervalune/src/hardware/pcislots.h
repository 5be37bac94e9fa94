// The graphics card's PCI Express link: its facts from the system's device chain and NVIDIA's
// library (`GpuLink`), the PCIe slots of the firmware's SMBIOS table, and the check-list row
// "pcie" that says whether the card runs at the width and generation its card and slot allow.
// Pure over the check run's information object; keeps nothing.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The integer a width or generation value reads as: integers as they are, other numbers truncated
// (limited to 64 bits, none for infinite or NaN), true/false as 1/0, trimmed text with an optional
// sign and digits with single underscores between them; none for anything else.
std::optional<long long> json_lenient_int(const Json& value);
// The four vendor digits after "VEN_" of a PnP id (upper case), none without them; an empty
// value reads as empty text, any other value that is not text is an error.
std::expected<std::optional<std::string>, std::string> pci_vendor_of_id(const Json& id);

// The `GpuLink` {cur, win_cur, gpu_max, port_max, gpu_gen, port_gen, bus, internal, nv_cur, nv_max
// [, nvml_only]} of the widest adapter of `info`.`gpulink`, merged with the NVIDIA facts; none
// when no width is known or an id or location is not text.
std::optional<Json> gpu_pcie_link(const Json& nvidia, const Json& info);

// The PCIe slots {name, gen, width, usage, bus} of a Base64 SMBIOS block (an 8-byte header, then
// the structure table); empty when unreadable.
Json smbios_pcie_slots(const Json& smbios);

// "x16 PCIe 4.0", "x16", "PCIe 4.0" or "".
std::string width_gen_text(std::optional<long long> width, std::optional<long long> gen);
// The slots that would give the card a faster link, in list order; `current` is the index of the
// card's slot in `slots`, if found.
Json faster_slot_filter(const Json& slots, std::optional<std::size_t> current, long long width, long long gen);
// " Lectura: Windows x8/x16 · NVIDIA x16 · slot x16." or "" when there is nothing to read.
std::string pcie_reading_text(const Json& link, bool slot_known, long long slot_width);

// One outcome of the check: status, value, recommendation and detail texts.
struct PcieOutcome {
  std::string status, value, rec, detail;
};
PcieOutcome pcie_green_result(std::string value, std::string rec, std::string detail);

// Appends the row "pcie" to `rows` (an array), or nothing without link facts.
void pcie_link_check(const Json& info, Json& rows, const Json& nvidia);

}  // namespace tervalune
