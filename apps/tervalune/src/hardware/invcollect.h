// PC inventory collection: one snapshot of the machine as the `PcInventory` object (pc, os, cpu,
// gpu, ram, board, disks, monitors, net, cod, time). One PowerShell script reads the processor,
// adapters, memory, board, TPM, system, disks, volumes and network adapters; the registry gives
// Secure Boot and the microcode revision; NVIDIA's facts, the score tables, the memory grade, the
// device lists and the game folders fill the rest. Holds no state and no lock; never fails (what
// cannot be read is null or empty). Called by the inventory cache (sysinfo).
#pragma once

#include <optional>
#include <string>

#include "norvane-core/system/registry.h"
#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// The script: one object of raw groups {cpu, gpus, vram, mem, slots, board, tpm, virt, os, disks,
// vols, net} printed as compact JSON.
const std::string& inventory_script();

// Runs the script (90 s at most) and builds the inventory from its answer, the registry, the
// firmware type, the GPU facts (`gpu_info_or_empty`), the disk test results, the displays and the
// game folders of the configuration.
Json collect_pc_inventory(const Json& config, const Json& gpu_facts, const Json& bench_results);
// The same from a raw answer already in hand (nothing or a non-object: the empty raw inventory).
Json pc_inventory_from_raw(const std::optional<Json>& raw, const Json& config, const Json& gpu_facts,
                           const Json& bench_results);

// A text trimmed of white space; nothing for a non-text, an empty text or "default string".
std::optional<std::string> clean_smbios_text(const Json& value);
// "0x12B" from the "Update Revision" value; null for other types, short values or revision 0.
Json microcode_text(const std::optional<norvane::RegValue>& value);
// Secure Boot from "UEFISecureBootEnabled": a DWORD/QWORD 1 is true, other numbers false; else null.
Json secure_boot_state(const std::optional<norvane::RegValue>& value);

}  // namespace tervalune
