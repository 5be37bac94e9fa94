// The machine's inventory facts read from a Linux system's own files (/proc, /sys, /etc), in the
// shape of the inventory script's raw answer: processor, board and BIOS, TPM, virtualisation,
// operating system, disks, lettered volumes and the network adapters that are up. The PowerShell
// stand-in answers the inventory script with these; the system checks can reuse the readers.
// Everything is read below a root folder (tests use small trees); what a file does not say
// honestly (memory modules need root, the adapters' memory, disk health) stays null or empty.
// Never runs a program and never fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "norvane-core/text/json.h"

namespace norvane {

// The whole raw answer: {cpu, gpus, vram, mem, slots, board, tpm, virt, os, disks, vols, net}.
Json inventory_facts(const std::filesystem::path& root);

// The groups one by one.
Json cpu_facts(const std::filesystem::path& root);
Json board_facts(const std::filesystem::path& root);
Json tpm_facts(const std::filesystem::path& root);
Json virt_facts(const std::filesystem::path& root);
Json os_facts(const std::filesystem::path& root);
Json disk_facts(const std::filesystem::path& root);
Json net_facts(const std::filesystem::path& root);

// A mounted block file system under a drive letter: C for "/", then D, E … in mount order, one
// letter per device (its first mount); the disk test and the volume list share this table.
struct LetteredVolume {
  std::string letter;      // "C"
  std::string device;      // "nvme0n1p2", the block device's name
  std::string mount_point; // "/"
  std::string fs_type;     // "ext4"
};
std::vector<LetteredVolume> lettered_volumes(const std::filesystem::path& root);
// The raw `vols` list {L, Size, Free, Label, FS, Type} of those volumes (sizes from the file
// system at the mount point below the root, null when it cannot be asked).
Json volume_facts(const std::filesystem::path& root);

// The system checks' facts in the shape of their facts script's answer, as far as the files say
// them honestly: {secureboot, tpm, devguard, mem, cs, pf, board, bios, cpu, os, gpus, vram, net,
// disks, smbios, gpulink}. Secure Boot from the efivars variable ("unsupported" without it), the
// TPM's version, the memory modules from the SMBIOS table (readable by root only), the lowest-metric
// default route's adapter, and one `disks` entry per given drive letter that a volume has. What
// cannot be said takes the script's failure form (null, an empty array, or left out).
Json system_check_facts(const std::filesystem::path& root, const std::vector<std::string>& letters);
// The memory-device records (SMBIOS type 17) of a raw SMBIOS structure table, installed modules
// only, each {Capacity, Speed, ConfiguredClockSpeed, SMBIOSMemoryType, DeviceLocator, Manufacturer,
// PartNumber}.
Json smbios_memory_modules(std::string_view table);

}  // namespace norvane
