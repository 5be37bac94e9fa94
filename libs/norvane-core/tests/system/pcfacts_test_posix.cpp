/*
 * Checks the readers of hardware and system facts against small folder trees laid out like /proc,
 * /sys, /etc and /dev. A test writes the files a reader looks for under a scratch folder, passes
 * that folder as the root, and compares the JSON that comes back. The LinuxTree fixture holds a
 * fairly full machine for the inventory readers; the other tests build a smaller tree or leave it
 * empty to fix what missing data looks like. The SMBIOS test needs no tree, as its reader takes
 * the table's bytes directly.
 */
#include "norvane-core/system/pcfacts.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cmath>

#include "norvane-core/system/clock.h"
#include "test_support.h"

namespace norvane {
namespace TVN_TEST_NS {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

// A small Linux tree: two processors of one core with a shared L3, a board, a TPM, an NVMe disk
// with two partitions, a SATA disk behind a device, a loop device, and two adapters up.
class LinuxTree : public ::testing::Test {
 protected:
  // The expected values in the fixture's tests are worked out from these files, so a change here
  // has to be followed there. The files end in line breaks as the kernel's do, and the facts must
  // come out without them.
  void SetUp() override {
    const fs::path r = dir_.path();
    write_file(r / "proc/cpuinfo",
               "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 7800X3D 8-Core Processor\n"
               "physical id\t: 0\ncore id\t: 0\nflags\t\t: fpu svm hypervisor\n\n"
               "processor\t: 1\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 7800X3D 8-Core Processor\n"
               "physical id\t: 0\ncore id\t: 0\nflags\t\t: fpu svm hypervisor\n\n"
               "processor\t: 2\nmodel name\t: AMD Ryzen 7 7800X3D 8-Core Processor\nphysical id\t: 0\ncore id\t: 1\n\n");
    const fs::path cpus = r / "sys/devices/system/cpu";
    // The kernel gives this figure in kHz: 5050000 is the 5050 expected as MaxMHz.
    write_file(cpus / "cpu0/cpufreq/cpuinfo_max_freq", "5050000\n");
    for (const char* cpu : {"cpu0", "cpu1", "cpu2"}) {
      // cpu0 and cpu1 list the same level-2 cache, which must count once: two caches of 1024K make
      // 2048. The level-3 cache is listed by all three processors and also counts once: 96M is
      // 98304K.
      const bool first_core = std::string(cpu) != "cpu2";
      write_file(cpus / cpu / "cache/index2/level", "2\n");
      write_file(cpus / cpu / "cache/index2/type", "Unified\n");
      write_file(cpus / cpu / "cache/index2/size", "1024K\n");
      write_file(cpus / cpu / "cache/index2/shared_cpu_list", first_core ? "0-1\n" : "2\n");
      write_file(cpus / cpu / "cache/index3/level", "3\n");
      write_file(cpus / cpu / "cache/index3/type", "Unified\n");
      write_file(cpus / cpu / "cache/index3/size", "96M\n");
      write_file(cpus / cpu / "cache/index3/shared_cpu_list", "0-2\n");
    }
    const fs::path dmi = r / "sys/class/dmi/id";
    write_file(dmi / "board_vendor", "ASUSTeK COMPUTER INC.\n");
    write_file(dmi / "board_name", "ROG STRIX B650-A GAMING WIFI\n");
    write_file(dmi / "board_version", "Rev 1.xx\n");
    write_file(dmi / "bios_version", "3024\n");
    write_file(dmi / "bios_date", "08/02/2024\n");
    write_file(dmi / "bios_vendor", "American Megatrends Inc.\n");
    write_file(dmi / "sys_vendor", "ASUS\n");
    write_file(dmi / "product_name", "System Product Name\n");
    write_file(r / "sys/class/tpm/tpm0/tpm_version_major", "2\n");
    write_file(r / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    write_file(r / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    write_file(r / "proc/sys/kernel/hostname", "sala\n");
    write_file(r / "proc/stat", "cpu  1 2 3\nbtime 1700000000\n");
    write_file(r / "proc/meminfo", "MemTotal:       32768000 kB\nMemFree: 1 kB\n");

    const fs::path block = r / "sys/block";
    // Sizes in sys/block are in sectors of 512 bytes whatever the disk uses: 3907029168 * 512 =
    // 2000398934016.
    write_file(block / "nvme0n1/size", "3907029168\n");
    // The model is padded with blanks, and the expected name has none at its end.
    write_file(block / "nvme0n1/device/model", "Samsung SSD 990 PRO 2TB                 \n");
    write_file(block / "nvme0n1/device/firmware_rev", "4B2QJXD7\n");
    write_file(block / "nvme0n1/queue/rotational", "0\n");
    write_file(block / "nvme0n1/nvme0n1p1/partition", "1\n");
    write_file(block / "nvme0n1/nvme0n1p2/partition", "2\n");
    write_file(block / "sdb/size", "1953525168\n");
    write_file(block / "sdb/device/model", "ST1000DM010\n");
    write_file(block / "sdb/device/rev", "CC43\n");
    write_file(block / "sdb/queue/rotational", "1\n");
    write_file(block / "sdb/sdb1/partition", "1\n");
    write_file(block / "loop0/size", "1000\n");
    // The mount table writes a blank as \040, which has to be decoded in the mount point. The
    // second mount of nvme0n1p2 must not make a second volume, and sysfs, with no disk behind it,
    // makes none.
    write_file(r / "proc/mounts",
               "sysfs /sys sysfs rw 0 0\n"
               "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
               "/dev/sdb1 /mnt/Mis\\040juegos ext4 rw 0 0\n"
               "/dev/nvme0n1p2 / ext4 rw 0 0\n"
               "/dev/nvme0n1p2 /var/lib/docker ext4 rw 0 0\n");
    fs::create_directories(r / "dev/disk/by-label");
    // In link names a blank is written \x20. The link's target, sdb1, is what ties the label to
    // its volume.
    fs::create_symlink("../../sdb1", r / "dev/disk/by-label/Mis\\x20juegos");

    const fs::path net = r / "sys/class/net";
    write_file(net / "enp5s0/operstate", "up\n");
    write_file(net / "enp5s0/speed", "2500\n");
    write_file(net / "enp5s0/device/uevent", "DRIVER=r8169\nPCI_ID=10EC:8125\n");
    write_file(net / "wlp6s0/operstate", "up\n");
    // The kernel's -1 stands for an unknown speed and must become null, not a negative number.
    write_file(net / "wlp6s0/speed", "-1\n");
    write_file(net / "wlp6s0/device/uevent", "DRIVER=iwlwifi\n");
    fs::create_directories(net / "wlp6s0/wireless");
    // eno1 is down and lo reports "unknown", so neither may appear among the adapters.
    write_file(net / "eno1/operstate", "down\n");
    write_file(net / "eno1/device/uevent", "DRIVER=e1000e\n");
    write_file(net / "lo/operstate", "unknown\n");
  }
  // The test framework builds a new fixture for each test, so every test has its own tree and may
  // change it.
  ScratchDir dir_;
};

TEST_F(LinuxTree, ProcessorBoardAndSystem) {
  const Json cpu = cpu_facts(dir_.path());
  // Cores counts the distinct pairs of physical id and core id, here (0,0) and (0,1), while
  // Threads counts the three processor entries.
  EXPECT_EQ(cpu, Json::parse(R"({"Name":"AMD Ryzen 7 7800X3D 8-Core Processor","Cores":2,"Threads":3,"MaxMHz":5050,
                                 "L2":2048,"L3":98304,"Socket":null,"Maker":"AuthenticAMD"})"));
  // The firmware date is written month/day/year, so 08/02/2024 is 2 August.
  EXPECT_EQ(board_facts(dir_.path()), Json::parse(R"({"Maker":"ASUSTeK COMPUTER INC.","Product":"ROG STRIX B650-A GAMING WIFI",
      "Bios":"3024","BiosDate":"2024-08-02","BiosMaker":"American Megatrends Inc.","BoardVer":"Rev 1.xx"})"));
  EXPECT_EQ(tpm_facts(dir_.path()), (Json{{"Spec", "2.0"}, {"On", true}}));
  EXPECT_EQ(virt_facts(dir_.path()), (Json{{"Fw", true}, {"Hv", true}}));
  const Json os = os_facts(dir_.path());
  EXPECT_EQ(os["Caption"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os["Version"], "6.1.0-18-amd64");
  EXPECT_EQ(os["PC"], "sala");
  // The boot time is shown in the machine's zone, so the expected text is made by the same
  // conversion rather than written out.
  EXPECT_EQ(os["Boot"], format_local_time(1700000000, "%Y-%m-%d %H:%M"));
  // MemTotal is in units of 1024 bytes.
  EXPECT_EQ(os["Ram"], 32768000LL * 1024);
  EXPECT_EQ(os["Maker"], "ASUS");
}

TEST_F(LinuxTree, DisksVolumesAndAdapters) {
  const std::vector<LetteredVolume> vols = lettered_volumes(dir_.path());
  ASSERT_EQ(vols.size(), 3u);
  // Letter, device and mount point are joined so that one comparison covers all three. The root
  // volume gets C although the mount table lists it after the others.
  EXPECT_EQ(vols[0].letter + vols[0].device + vols[0].mount_point, "Cnvme0n1p2/");
  EXPECT_EQ(vols[1].letter + vols[1].device + vols[1].mount_point, "Dnvme0n1p1/boot/efi");
  EXPECT_EQ(vols[2].letter + vols[2].device + vols[2].mount_point, "Esdb1/mnt/Mis juegos");
  const Json raw_vols = volume_facts(dir_.path());
  EXPECT_EQ(raw_vols[2]["Label"], "Mis juegos");
  EXPECT_EQ(raw_vols[2]["FS"], "ext4");

  const Json disks = disk_facts(dir_.path());
  ASSERT_EQ(disks.size(), 2u);  // the loop device has no device behind it
  // Letters gathers the volumes of all the disk's partitions, C and D here. Health, temperature,
  // wear and hours have no source in the tree and must be null, not 0.
  EXPECT_EQ(disks[0], Json::parse(R"({"Id":"0","Name":"Samsung SSD 990 PRO 2TB","Media":"SSD","Bus":"NVMe","Size":2000398934016,
      "Health":null,"Fw":"4B2QJXD7","Temp":null,"Wear":null,"Hours":null,"Letters":["C","D"]})"));
  EXPECT_EQ(disks[1]["Media"], "HDD");
  EXPECT_EQ(disks[1]["Fw"], "CC43");
  EXPECT_EQ(disks[1]["Letters"], Json::array({"E"}));

  // The wireless folder is what sets wlp6s0 apart from the wired adapter, and Desc is the driver's
  // name from the uevent file.
  EXPECT_EQ(net_facts(dir_.path()), Json::parse(R"([{"Name":"enp5s0","Desc":"r8169","Speed":"2.5 Gbps","Ndis":"802.3","Media":"802.3"},
      {"Name":"wlp6s0","Desc":"iwlwifi","Speed":null,"Ndis":"Native 802.11","Media":"Native 802.11"}])"));
}

// The free space of a volume is what a user may use (what df shows), not the blocks the file
// system keeps for root as well.
TEST_F(LinuxTree, FreeSpaceIsWhatTheUserMayUse) {
  // The word struct is needed because a function has the same name.
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &st), 0);
  const double user = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
  const double all = static_cast<double>(st.f_bfree) * static_cast<double>(st.f_frsize);
  // The tolerance below is half of the space kept back, so a small gap would let other programs'
  // writes decide the result. From 64 MiB on, the tolerance is at least 32 MiB.
  if (all - user < 64.0 * 1024 * 1024) GTEST_SKIP() << "this file system keeps no blocks back";
  const Json vols = volume_facts(dir_.path());
  // Volume C is mounted at /, which in this tree is dir_.path(), the folder the reference figures
  // were taken from.
  ASSERT_EQ(vols[0]["L"], "C");
  ASSERT_TRUE(vols[0]["Free"].is_number()) << vols[0];
  // Other programs write meanwhile: the figure is nearer the user's space than the whole free.
  const double free = vols[0]["Free"].get<double>();
  // With 100 GiB for the user and 110 GiB free in all, a figure less than 5 GiB away from 100
  // passes, and one that counts the reserved blocks is 10 GiB off and fails.
  EXPECT_LT(std::abs(free - user), (all - user) / 2) << free << " user " << user << " all " << all;
}

TEST(LinuxFacts, AnEmptyTreeGivesEmptyGroups) {
  ScratchDir dir;
  const Json facts = inventory_facts(dir.path());
  std::vector<std::string> keys;
  for (const auto& [k, v] : facts.items()) keys.push_back(k);
  // The order is part of the check, and it is not alphabetical, so Json has to keep keys as they
  // were inserted. Groups without data still have their key, with null, an empty list or null
  // fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "gpus", "vram", "mem", "slots", "board", "tpm", "virt", "os", "disks", "vols", "net"}));
  EXPECT_EQ(facts["cpu"]["Name"], nullptr);
  EXPECT_EQ(facts["tpm"], nullptr);
  EXPECT_EQ(facts["disks"], Json::array());
  EXPECT_EQ(facts["vols"], Json::array());
  EXPECT_EQ(facts["net"], Json::array());
}

// One memory-device record of an SMBIOS table: formatted part of 0x28 bytes and its strings.
std::string memory_record(std::uint16_t size_mb, std::uint8_t type, std::uint16_t speed, std::uint16_t configured,
                          const std::string& strings) {
  std::string r(0x28, '\0');
  // The record opens with its type, 17 for a memory device, and the length of its formatted part;
  // the strings start right after that length.
  r[0] = 17;
  r[1] = 0x28;
  // Words are stored low byte first: 16384 is 0x4000 and becomes 00 40.
  auto word = [&](std::size_t at, std::uint16_t v) {
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>(v >> 8);
  };
  word(0x0C, size_mb);
  // Text fields hold the number of a string counted from 1, so `strings` has to give locator,
  // maker and part number in that order.
  r[0x10] = 1;
  r[0x12] = static_cast<char>(type);
  word(0x15, speed);
  r[0x17] = 2;
  r[0x1A] = 3;
  word(0x20, configured);
  // Each string brings its own zero byte, and this extra one closes the set.
  return r + strings + std::string(1, '\0');
}

TEST(LinuxCheckFacts, MemoryModulesOfTheSmbiosTable) {
  // The lengths are given because a literal with zero bytes inside would otherwise end at the
  // first one. A short record of another type comes first, so the reader has to step over its
  // strings to reach the modules. The empty slot keeps only its formatted part, followed by the
  // two zero bytes of a record without strings.
  const std::string table = std::string("\x01\x04\x00\x00", 4) + "Maker" + std::string(2, '\0') +
                            memory_record(16384, 34, 4800, 6000, std::string("DIMM_A1\0G.Skill\0F5-6000J3038F16G  \0", 35)) +
                            memory_record(0, 2, 0, 0, std::string("DIMM_A2\0\0", 9)).substr(0, 0x28) + std::string(2, '\0') +
                            memory_record(0x8000 | 512, 26, 0xFFFF, 3200, std::string("B\0M\0P\0", 6)) +
                            std::string("\x7F\x04\x00\x00\x00\x00", 6);
  const Json mods = smbios_memory_modules(table);
  ASSERT_EQ(mods.size(), 2u);  // the empty slot is left out
  EXPECT_EQ(mods[0], (Json{{"Capacity", 17179869184ULL},
                           {"Speed", 4800},
                           {"ConfiguredClockSpeed", 6000},
                           {"SMBIOSMemoryType", 34},
                           {"DeviceLocator", "DIMM_A1"},
                           {"Manufacturer", "G.Skill"},
                           {"PartNumber", "F5-6000J3038F16G"}}));
  // The top bit of the size word changes the unit from MiB to KiB: 0x8000 | 512 is 512 * 1024 =
  // 524288 bytes, while the first module's plain 16384 is in MiB.
  EXPECT_EQ(mods[1]["Capacity"], 524288u);  // 512 KiB
  // 0xFFFF in the speed field is no speed in MT/s and must become null.
  EXPECT_EQ(mods[1]["Speed"], nullptr);
  // The first record takes 4 + 5 + 2 = 11 bytes, so 30 bytes leave only 19 of the memory record's
  // 40 formatted ones.
  EXPECT_EQ(smbios_memory_modules(table.substr(0, 30)), Json::array());  // cut short: nothing read past the end
}

TEST(LinuxCheckFacts, FirmwareRouteAndDisksOfATree) {
  ScratchDir dir;
  const fs::path r = dir.path();
  // An efivars file starts with four bytes of attributes; the variable's value is the fifth byte,
  // and 1 means on.
  write_file(r / "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::string("\x06\0\0\0\x01", 5));
  write_file(r / "sys/class/tpm/tpm0/tpm_version_major", "2\n");
  write_file(r / "sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
  write_file(r / "sys/class/dmi/id/board_name", "ROG STRIX B650E-F GAMING WIFI\n");
  write_file(r / "sys/class/dmi/id/bios_version", "1813\n");
  write_file(r / "sys/class/dmi/id/bios_date", "09/27/2023\n");
  write_file(r / "proc/meminfo", "MemTotal:       32768000 kB\n");
  write_file(r / "etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  // Both first rows are default routes, and the lower metric wins: wlan0 with 100 over eth0 with
  // 600, although eth0 comes first. Addresses are in hex with the bytes reversed, so 0101A8C0
  // reads C0 A8 01 01.
  write_file(r / "proc/net/route",
             "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
             "eth0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
             "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
  // The file is there only to make the wireless folder exist, which marks the adapter as 802.11.
  write_file(r / "sys/class/net/wlan0/wireless/.keep", "");
  write_file(r / "sys/class/net/wlan0/speed", "300\n");
  const Json f = system_check_facts(r, {"C"});
  std::vector<std::string> keys;
  for (const auto& [k, v] : f.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"secureboot", "tpm", "devguard", "mem", "cs", "pf", "board", "bios", "cpu", "os",
                                            "gpus", "vram", "net", "disks", "gpulink"}));
  EXPECT_EQ(f["secureboot"], true);
  EXPECT_EQ(f["tpm"]["SpecVersion"], "2.0");
  EXPECT_EQ(f["board"]["Manufacturer"], "ASUSTeK COMPUTER INC.");
  // The tree has no bios_vendor file, so the maker is null while the other fields are still
  // filled.
  EXPECT_EQ(f["bios"], (Json{{"Manufacturer", nullptr}, {"SMBIOSBIOSVersion", "1813"}, {"Date", "2023-09-27"}}));
  EXPECT_EQ(f["cs"]["TotalPhysicalMemory"], 32768000LL * 1024);
  EXPECT_EQ(f["os"]["Caption"], "Debian GNU/Linux 12 (bookworm)");
  // Desc is null because this adapter has no uevent file to name its driver.
  EXPECT_EQ(f["net"], (Json{{"Name", "wlan0"}, {"Desc", nullptr}, {"Media", "802.11"}, {"Ndis", "Native 802.11"},
                            {"Speed", "300 Mbps"}, {"Gateway", "192.168.1.1"}}));
  EXPECT_EQ(f["disks"], Json::array());  // no volume holds C in this tree
}

TEST(LinuxCheckFacts, AnEmptyTreeTakesTheFailureForms) {
  ScratchDir dir;
  const Json f = system_check_facts(dir.path(), {});
  // With no SecureBoot variable the answer is the text "unsupported" rather than false, so a
  // caller must expect either a boolean or a text.
  EXPECT_EQ(f["secureboot"], "unsupported");
  EXPECT_EQ(f["tpm"], nullptr);
  EXPECT_EQ(f["mem"], Json::array());
  // Without a default route the net key is left out altogether, unlike tpm, which stays with null.
  EXPECT_FALSE(f.contains("net"));
  EXPECT_FALSE(f.contains("smbios"));
  EXPECT_FALSE(f.contains("sysstyle"));
}

}  // namespace
}  // namespace norvane
