// Inventory facts from a Linux system's files, shaped as the inventory script's raw answer.
#include "norvane-core/system/pcfacts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "norvane-core/files/datadir.h"
#include "norvane-core/process/command.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/text/numtext.h"
#include "norvane-core/text/text.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// A small file's text with white space trimmed; empty when it cannot be read.
std::string small_text(const fs::path& p) {
  const std::optional<std::string> bytes = read_file_bytes(p);
  return bytes ? trim_space(*bytes) : std::string();
}

// The text, or null when it is empty.
Json text_or_null(std::string text) { return text.empty() ? Json(nullptr) : Json(std::move(text)); }

// A missing file, empty text and text that is no number all give nullopt, so a real 0 stays
// distinct from "not known".
std::optional<long long> small_integer(const fs::path& p) {
  long long v = 0;
  const std::string text = small_text(p);
  if (text.empty() || !parse_i64(text, v)) return std::nullopt;
  return v;
}

// The error_code form turns a failed lookup into false instead of an exception.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Sorted so that results do not depend on directory order. The order is by character, so "cpu10"
// comes before "cpu2". A directory that cannot be opened gives an empty list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text that ends in a newline yields a final empty line, and empty text yields one empty line,
  // so callers must cope with blanks.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> fields;
  std::string current;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!current.empty()) fields.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before the next field is
      // built.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) fields.push_back(std::move(current));
  return fields;
}

// /proc/cpuinfo as one map per processor block.
std::vector<std::map<std::string, std::string>> cpuinfo_blocks(const fs::path& root) {
  // Starts with one open block so that back() is valid from the first line on.
  std::vector<std::map<std::string, std::string>> blocks(1);
  const std::optional<std::string> text = read_file_bytes(root / "proc/cpuinfo");
  if (!text) return {};
  for (const std::string& line : lines_of(*text)) {
    const std::size_t colon = line.find(':');
    if (trim_space(line).empty()) {
      // A new block is opened only after a filled one, so several blank lines in a row do not
      // produce empty blocks.
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    if (colon == std::string::npos) continue;
    // emplace keeps the first value when a key occurs twice in one block.
    blocks.back().emplace(trim_space(line.substr(0, colon)), trim_space(line.substr(colon + 1)));
  }
  // The blank line after the last processor has opened a block that nothing filled.
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

// A cache size such as "1024K" or "32M" in kilobytes.
std::optional<long long> cache_kb(const std::string& text) {
  if (text.empty()) return std::nullopt;
  long long v = 0;
  const char unit = text.back();
  // A number without a suffix is taken as kilobytes already; "32M" gives 32 * 1024 = 32768.
  const std::string digits = (unit == 'K' || unit == 'M' || unit == 'G') ? text.substr(0, text.size() - 1) : text;
  if (!parse_i64(digits, v)) return std::nullopt;
  return unit == 'M' ? v * 1024 : unit == 'G' ? v * 1024 * 1024 : v;
}

// The total of each cache level over the processors: every cache counted once (by its level, type
// and the processors that share it), as Windows sums them.
std::map<long long, long long> cache_totals(const fs::path& root) {
  // The type belongs in the key because data and instruction caches of one level can have the same
  // sharers, and one of them would otherwise be lost. Eight cores with 1024K of their own at level
  // 2 total 8192, while a 32M cache shared by all of them counts once as 32768.
  std::set<std::tuple<long long, std::string, std::string>> seen;
  std::map<long long, long long> totals;
  const fs::path cpus = root / "sys/devices/system/cpu";
  for (const std::string& cpu : names_in(cpus)) {
    // The digit test drops neighbours such as "cpufreq" and "cpuidle".
    if (!cpu.starts_with("cpu") || cpu.size() < 4 || !std::isdigit(static_cast<unsigned char>(cpu[3]))) continue;
    for (const std::string& index : names_in(cpus / cpu / "cache")) {
      const fs::path dir = cpus / cpu / "cache" / index;
      const std::optional<long long> level = small_integer(dir / "level");
      const std::optional<long long> kb = cache_kb(small_text(dir / "size"));
      if (!level || !kb) continue;
      // insertion succeeds only for a cache not met before, so the later sharers add nothing to
      // the total.
      if (seen.emplace(*level, small_text(dir / "type"), small_text(dir / "shared_cpu_list")).second) totals[*level] += *kb;
    }
  }
  return totals;
}

// "09/27/2023" as "2023-09-27"; any other shape as it stands.
std::string iso_date(const std::string& mdy) {
  if (mdy.size() == 10 && mdy[2] == '/' && mdy[5] == '/') return mdy.substr(6, 4) + "-" + mdy.substr(0, 2) + "-" + mdy.substr(3, 2);
  return mdy;
}

// /etc/os-release's value of a key, quotes removed.
std::string os_release_value(const std::string& text, std::string_view key) {
  for (const std::string& line : lines_of(text)) {
    // The equals sign must follow the key directly, or "VERSION" would also match "VERSION_ID".
    // The length test comes first so that the index stays inside the line.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string v = trim_space(line.substr(key.size() + 1));
    // Quotes are removed only as a matching pair; a lone quote remains part of the value.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// The octal escapes of /proc/mounts (a blank is written \040).
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    // All three digits must be present. For \040 the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank.
    // Anything less than a full escape is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      // Together with the loop's own step this passes the four characters of the escape.
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

// The "\x20" escapes of /dev/disk/by-label names.
std::string unescape_label(std::string_view name) {
  std::string out;
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // Setting bit 0x20 folds capital letters to small ones, so both cases work. The caller must have
  // checked the digit: "20" becomes 2 * 16 + 0 = 32.
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) && hex(name[i + 3])) {
      out += static_cast<char>(value(name[i + 2]) * 16 + value(name[i + 3]));
      i += 3;
      continue;
    }
    out += name[i];
  }
  return out;
}

// The block device's name of a "/dev/…" path ("nvme0n1p2").
std::string device_name(const std::string& dev) {
  const std::size_t slash = dev.rfind('/');
  return slash == std::string::npos ? dev : dev.substr(slash + 1);
}

// Joining an absolute path with "/" would replace the root altogether, so its leading slash is
// removed first. This keeps every lookup below the given root.
fs::path below_root(const fs::path& root, const std::string& absolute) {
  return root / fs::path(absolute).relative_path();
}

// The disk's bus from where its device sits: "NVMe", "USB", "SATA", "SD", else null.
Json disk_bus(const fs::path& root, const std::string& name) {
  if (name.starts_with("nvme")) return "NVMe";
  std::error_code ec;
  // Entries in sys/block are links into the device tree, and only the resolved path names the
  // buses the disk hangs on.
  const std::string where = fs::canonical(root / "sys/block" / name, ec).generic_string();
  if (ec) return nullptr;
  if (where.find("/usb") != std::string::npos) return "USB";
  if (where.find("/ata") != std::string::npos) return "SATA";
  if (where.find("/mmc") != std::string::npos) return "SD";
  return nullptr;
}

}  // namespace

Json cpu_facts(const fs::path& root) {
  const auto blocks = cpuinfo_blocks(root);
  std::string name, maker;
  std::set<std::pair<std::string, std::string>> cores;
  long long threads = 0;
  bool core_ids = false;
  for (const auto& b : blocks) {
    // A block without this key describes no processor and would distort the thread count.
    if (!b.contains("processor")) continue;
    ++threads;
    if (name.empty() && b.contains("model name")) name = b.at("model name");
    if (maker.empty() && b.contains("vendor_id")) maker = b.at("vendor_id");
    if (b.contains("core id")) {
      core_ids = true;
      // The set counts distinct pairs of package and core, so two threads of one core count once:
      // 16 threads can give 8 cores. Without a package number, package 0 is assumed.
      cores.emplace(b.contains("physical id") ? b.at("physical id") : "0", b.at("core id"));
    }
  }
  const std::map<long long, long long> caches = cache_totals(root);
  const std::optional<long long> max_khz = small_integer(root / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  auto cache = [&](long long level) { return caches.contains(level) ? Json(caches.at(level)) : Json(nullptr); };
  return Json{{"Name", text_or_null(name)},
              {"Cores", core_ids ? Json(static_cast<long long>(cores.size())) : Json(nullptr)},
              {"Threads", threads > 0 ? Json(threads) : Json(nullptr)},
              {"MaxMHz", max_khz && *max_khz > 0 ? Json(*max_khz / 1000) : Json(nullptr)},
              {"L2", cache(2)},
              {"L3", cache(3)},
              {"Socket", nullptr},
              {"Maker", text_or_null(maker)}};
}

Json board_facts(const fs::path& root) {
  const fs::path dmi = root / "sys/class/dmi/id";
  const std::string date = small_text(dmi / "bios_date");
  return Json{{"Maker", text_or_null(small_text(dmi / "board_vendor"))},
              {"Product", text_or_null(small_text(dmi / "board_name"))},
              {"Bios", text_or_null(small_text(dmi / "bios_version"))},
              {"BiosDate", text_or_null(iso_date(date))},
              {"BiosMaker", text_or_null(small_text(dmi / "bios_vendor"))},
              {"BoardVer", text_or_null(small_text(dmi / "board_version"))}};
}

Json tpm_facts(const fs::path& root) {
  const fs::path tpm = root / "sys/class/tpm/tpm0";
  // Null means that no TPM is present, as opposed to a TPM whose version is unknown.
  if (!path_exists(tpm)) return nullptr;
  // A TPM the kernel drives is switched on; older kernels do not say its version.
  const std::optional<long long> major = small_integer(tpm / "tpm_version_major");
  return Json{{"Spec", major ? Json(std::to_string(*major) + ".0") : Json(nullptr)}, {"On", true}};
}

Json virt_facts(const fs::path& root) {
  bool hw = false, hv = false;
  const auto blocks = cpuinfo_blocks(root);
  // Null means that nothing could be read, while false below means the flag was looked for and not
  // found.
  if (blocks.empty()) return Json{{"Fw", nullptr}, {"Hv", nullptr}};
  for (const auto& b : blocks) {
    if (!b.contains("flags")) continue;
    for (const std::string& f : fields_of(b.at("flags"))) {
      // "vmx" is Intel's flag for hardware virtualization and "svm" is AMD's. The "hypervisor"
      // flag is set when the system itself runs as a guest.
      hw = hw || f == "vmx" || f == "svm";
      hv = hv || f == "hypervisor";
    }
    // The first block with flags speaks for all processors.
    break;
  }
  return Json{{"Fw", hw}, {"Hv", hv}};
}

Json os_facts(const fs::path& root) {
  const std::string release = read_file_bytes(root / "etc/os-release").value_or("");
  Json boot = nullptr;
  if (const std::optional<std::string> stat = read_file_bytes(root / "proc/stat")) {
    for (const std::string& line : lines_of(*stat)) {
      long long secs = 0;
      const auto f = fields_of(line);
      // The btime line holds the boot moment in seconds since 1970, which is turned into local
      // time here.
      if (f.size() == 2 && f[0] == "btime" && parse_i64(f[1], secs)) boot = format_local_time(static_cast<double>(secs), "%Y-%m-%d %H:%M");
    }
  }
  Json ram = nullptr;
  if (const std::optional<std::string> mem = read_file_bytes(root / "proc/meminfo")) {
    for (const std::string& line : lines_of(*mem)) {
      long long kb = 0;
      const auto f = fields_of(line);
      // The colon is part of the first field because the line is split at blanks only. The amount
      // is in units of 1024 bytes, so 16384 gives 16777216.
      if (f.size() >= 2 && f[0] == "MemTotal:" && parse_i64(f[1], kb)) ram = kb * 1024;
    }
  }
  const fs::path dmi = root / "sys/class/dmi/id";
  return Json{{"Caption", text_or_null(os_release_value(release, "PRETTY_NAME"))},
              {"Version", text_or_null(small_text(root / "proc/sys/kernel/osrelease"))},
              {"Build", nullptr},
              {"Display", nullptr},
              {"Boot", boot},
              {"PC", text_or_null(small_text(root / "proc/sys/kernel/hostname"))},
              {"Model", text_or_null(small_text(dmi / "product_name"))},
              {"Maker", text_or_null(small_text(dmi / "sys_vendor"))},
              {"Ram", ram}};
}

// Gives mounted devices letters from C on, in mount order but with the root file system first.
// volume_facts and disk_facts both call this, and their letters agree only as long as the mount
// table stays the same between the calls.
std::vector<LetteredVolume> lettered_volumes(const fs::path& root) {
  struct Mount {
    std::string device, point, fs;
  };
  std::vector<Mount> mounts;
  const std::optional<std::string> text = read_file_bytes(root / "proc/mounts");
  if (!text) return {};
  for (const std::string& line : lines_of(*text)) {
    const auto f = fields_of(line);
    // Virtual file systems such as proc and tmpfs have no /dev/ path and are dropped here.
    if (f.size() < 3 || !f[0].starts_with("/dev/")) continue;
    mounts.push_back({device_name(f[0]), unescape_mount_field(f[1]), f[2]});
  }
  std::vector<LetteredVolume> out;
  std::set<std::string> lettered;
  auto add = [&](const Mount& m) {
    // The limit of 24 matches the letters C to Z. A device mounted in several places keeps its
    // first mount only, since the set refuses it the second time.
    if (out.size() >= 24 || !lettered.insert(m.device).second) return;
    out.push_back({std::string(1, static_cast<char>('C' + out.size())), m.device, m.point, m.fs});
  };
  // The root goes first so that it gets C. With /boot listed before /, the root is still C and
  // /boot becomes D; the second loop meets the root again, and add ignores it.
  for (const Mount& m : mounts) {
    if (m.point == "/") {
      add(m);
      break;
    }
  }
  for (const Mount& m : mounts) add(m);
  return out;
}

Json volume_facts(const fs::path& root) {
  std::map<std::string, std::string> labels;  // device → label
  const fs::path by_label = root / "dev/disk/by-label";
  for (const std::string& name : names_in(by_label)) {
    std::error_code ec;
    // The link points to a relative path such as "../../nvme0n1p2". Its last part is the device
    // name under which lettered_volumes lists the volume.
    const fs::path target = fs::read_symlink(by_label / name, ec);
    if (!ec) labels.emplace(target.filename().string(), unescape_label(name));
  }
  Json out = Json::array();
  for (const LetteredVolume& v : lettered_volumes(root)) {
    std::error_code ec;
    const fs::space_info space = fs::space(below_root(root, v.mount_point), ec);
    // A size that cannot be determined is reported as the largest integer value, which must not
    // pass for a real capacity.
    const bool known = !ec && space.capacity != static_cast<std::uintmax_t>(-1);
    out.push_back(Json{{"L", v.letter},
                       {"Size", known ? Json(static_cast<unsigned long long>(space.capacity)) : Json(nullptr)},
                       {"Free", known ? Json(static_cast<unsigned long long>(space.available)) : Json(nullptr)},
                       {"Label", labels.contains(v.device) ? Json(labels.at(v.device)) : Json(nullptr)},
                       {"FS", v.fs_type},
                       {"Type", "Fixed"}});
  }
  return out;
}

Json disk_facts(const fs::path& root) {
  const std::vector<LetteredVolume> volumes = lettered_volumes(root);
  Json out = Json::array();
  const fs::path block = root / "sys/block";
  for (const std::string& name : names_in(block)) {
    const fs::path dir = block / name;
    const std::optional<long long> sectors = small_integer(dir / "size");
    // Only disks behind a real device (no loop, RAM or mapper devices), and none without media.
    if (!path_exists(dir / "device") || !sectors || *sectors <= 0) continue;
    // The disk itself is in the set, since a file system can sit on it without a partition table.
    std::set<std::string> parts{name};
    for (const std::string& sub : names_in(dir))
      if (sub.starts_with(name) && path_exists(dir / sub / "partition")) parts.insert(sub);
    Json letters = Json::array();
    for (const LetteredVolume& v : volumes)
      if (parts.contains(v.device)) letters.push_back(v.letter);
    const std::optional<long long> rotational = small_integer(dir / "queue/rotational");
    // NVMe and SCSI-style disks keep their firmware revision under different names, so the second
    // is tried when the first is empty.
    std::string fw = small_text(dir / "device/firmware_rev");
    if (fw.empty()) fw = small_text(dir / "device/rev");
    // The id is the position in the output, so skipped devices leave no gaps: the first listed
    // disk is "0".
    out.push_back(Json{{"Id", std::to_string(out.size())},
                       {"Name", text_or_null(small_text(dir / "device/model"))},
                       {"Media", rotational ? Json(*rotational ? "HDD" : "SSD") : Json(nullptr)},
                       {"Bus", disk_bus(root, name)},
                       {"Size", *sectors * 512},
                       {"Health", nullptr},
                       {"Fw", text_or_null(std::move(fw))},
                       {"Temp", nullptr},
                       {"Wear", nullptr},
                       {"Hours", nullptr},
                       {"Letters", std::move(letters)}});
  }
  return out;
}

Json net_facts(const fs::path& root) {
  Json out = Json::array();
  const fs::path net = root / "sys/class/net";
  for (const std::string& name : names_in(net)) {
    const fs::path dir = net / name;
    // Physical adapters only (they have a device), and only those whose link is up.
    if (!path_exists(dir / "device") || small_text(dir / "operstate") != "up") continue;
    std::string driver;
    if (const std::optional<std::string> uevent = read_file_bytes(dir / "device/uevent")) {
      for (const std::string& line : lines_of(*uevent))
        if (line.starts_with("DRIVER=")) driver = trim_space(line.substr(7));
    }
    Json speed = nullptr;
    // The kernel can report -1 or refuse the read when the speed is unknown; both leave null.
    if (const std::optional<long long> mbps = small_integer(dir / "speed"); mbps && *mbps > 0) {
      // From 1000 up the value is shown in gigabits, so 2500 becomes "2.5 Gbps" while 100 stays
      // "100 Mbps".
      speed = *mbps >= 1000 ? format_shortest(static_cast<double>(*mbps) / 1000) + " Gbps" : std::to_string(*mbps) + " Mbps";
    }
    const bool wireless = path_exists(dir / "wireless") || path_exists(dir / "phy80211");
    const char* medium = wireless ? "Native 802.11" : "802.3";
    out.push_back(Json{{"Name", name},
                       {"Desc", text_or_null(std::move(driver))},
                       {"Speed", speed},
                       {"Ndis", medium},
                       {"Media", medium}});
  }
  return out;
}

Json inventory_facts(const fs::path& root) {
  // Parts that are not gathered here still get their key, with an empty list or null, so the
  // answer keeps its shape.
  return Json{{"cpu", cpu_facts(root)},
              {"gpus", Json::array()},
              {"vram", Json::array()},
              {"mem", Json::array()},
              {"slots", nullptr},
              {"board", board_facts(root)},
              {"tpm", tpm_facts(root)},
              {"virt", virt_facts(root)},
              {"os", os_facts(root)},
              {"disks", disk_facts(root)},
              {"vols", volume_facts(root)},
              {"net", net_facts(root)}};
}

namespace {

constexpr const char* kSecureBootVar = "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// The bytes pass through an unsigned type because char may be signed, and 0xFF would then spread
// into the upper bits. Bytes 34 12 give 0x1234. The caller must make sure that both bytes exist.
std::uint32_t le_word(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t le_dword(std::string_view b, std::size_t at) { return le_word(b, at) | le_word(b, at + 2) << 16; }

// Secure Boot's state byte follows the variable's four attribute bytes.
Json secure_boot_state(const fs::path& root) {
  const std::optional<std::string> bytes = read_file_bytes(root / kSecureBootVar);
  // A file without a fifth byte gives the text "unsupported", while a readable state gives a
  // boolean, so the result has two types.
  if (!bytes || bytes->size() < 5) return "unsupported";
  return (*bytes)[4] == 1;
}

Json tpm_check_facts(const fs::path& root) {
  const fs::path tpm = root / "sys/class/tpm/tpm0";
  if (!path_exists(tpm)) return nullptr;
  const std::optional<long long> major = small_integer(tpm / "tpm_version_major");
  Json spec = nullptr;
  // An empty optional equals neither number, so an unknown version leaves null.
  if (major == 2) spec = "2.0";
  else if (major == 1) spec = "1.2";
  return Json{{"IsEnabled_InitialValue", true}, {"IsActivated_InitialValue", true}, {"SpecVersion", spec}};
}

// The adapter of the IPv4 default route with the lowest metric (/proc/net/route, addresses in
// the kernel's byte order).
Json default_route_facts(const fs::path& root) {
  const std::optional<std::string> table = read_file_bytes(root / "proc/net/route");
  if (!table) return nullptr;
  std::optional<std::pair<long long, std::pair<std::string, std::uint32_t>>> best;
  for (const std::string& line : lines_of(*table)) {
    const auto f = fields_of(line);
    // A default route has both destination and mask zero. The table's heading line fails the same
    // test.
    if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
    long long metric = 0;
    std::uint32_t gateway = 0;
    if (!parse_i64(f[6], metric)) continue;
    const auto [end, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), gateway, 16);
    // The whole field must be hexadecimal; a line with trailing characters in its gateway is
    // skipped.
    if (ec != std::errc() || end != f[2].data() + f[2].size()) continue;
    // Only a strictly lower metric replaces the choice, so the earlier line wins a tie.
    if (!best || metric < best->first) best = {metric, {f[0], gateway}};
  }
  if (!best) return nullptr;
  const auto& [name, gw] = best->second;
  const fs::path dir = root / "sys/class/net" / name;
  const bool wireless = path_exists(dir / "wireless") || path_exists(dir / "phy80211");
  std::string driver;
  if (const std::optional<std::string> uevent = read_file_bytes(dir / "device/uevent"))
    for (const std::string& l : lines_of(*uevent))
      if (l.starts_with("DRIVER=")) driver = trim_space(l.substr(7));
  Json speed = nullptr;
  if (const std::optional<long long> mbps = small_integer(dir / "speed"); mbps && *mbps > 0) speed = std::to_string(*mbps) + " Mbps";
  // On a little-endian machine the lowest byte is the first number of the address: a value ending
  // in C0 starts with 192.
  const std::string gateway = std::to_string(gw & 0xFF) + "." + std::to_string(gw >> 8 & 0xFF) + "." +
                              std::to_string(gw >> 16 & 0xFF) + "." + std::to_string(gw >> 24 & 0xFF);
  return Json{{"Name", name},
              {"Desc", text_or_null(std::move(driver))},
              {"Media", wireless ? "802.11" : "802.3"},
              {"Ndis", wireless ? "Native 802.11" : "802.3"},
              {"Speed", speed},
              {"Gateway", gateway}};
}

}  // namespace

// Walks the raw firmware table one structure at a time and returns the filled memory slots. A
// malformed structure ends the walk, and the modules found up to then are still returned.
Json smbios_memory_modules(std::string_view table) {
  Json out = Json::array();
  std::size_t at = 0;
  while (at + 4 <= table.size()) {
    const std::uint8_t type = static_cast<std::uint8_t>(table[at]);
    const std::size_t length = static_cast<std::uint8_t>(table[at + 1]);
    // The length includes the four header bytes, so a smaller one is invalid, as is a structure
    // that runs past the table.
    if (length < 4 || at + length > table.size()) break;
    const std::string_view formatted = table.substr(at, length);
    // The strings follow the formatted part, each ended by NUL, the set by a second NUL.
    std::vector<std::string> strings;
    std::size_t p = at + length;
    // A structure without strings still ends in two NULs, which the loop below would not step over
    // correctly.
    if (p + 1 < table.size() && table[p] == '\0' && table[p + 1] == '\0') {
      p += 2;
    } else {
      while (p < table.size() && table[p] != '\0') {
        const std::size_t end = table.find('\0', p);
        // The last string has no end, so the structure is incomplete and is not evaluated.
        if (end == std::string_view::npos) return out;
        strings.push_back(trim_space(table.substr(p, end - p)));
        p = end + 1;
      }
      ++p;
    }
    auto text = [&](std::size_t off) -> Json {
      // Older tables have shorter structures, so a field beyond the formatted part counts as
      // absent.
      if (off >= formatted.size()) return nullptr;
      const std::size_t index = static_cast<std::uint8_t>(formatted[off]);
      // String numbers start at 1, and 0 means that none was given.
      return index >= 1 && index <= strings.size() ? Json(strings[index - 1]) : Json(nullptr);
    };
    auto word = [&](std::size_t off) -> std::optional<std::uint32_t> {
      if (off + 2 > formatted.size()) return std::nullopt;
      return le_word(formatted, off);
    };
    // Type 127 marks the end of the table.
    if (type == 127) break;
    // Type 17 describes one memory slot. The minimum length covers the size word and the type
    // byte, which are read below without a check of their own.
    if (type == 17 && length >= 0x15) {
      const std::uint32_t size = *word(0x0C);
      std::optional<unsigned long long> bytes;
      // 0x7FFF says that the size does not fit the word; the real one follows as a 32-bit count of
      // megabytes, when the structure is long enough to hold it.
      if (size == 0x7FFF && formatted.size() >= 0x20) bytes = static_cast<unsigned long long>(le_dword(formatted, 0x1C)) << 20;
      else if (size != 0 && size != 0xFFFF)
        bytes = size & 0x8000 ? static_cast<unsigned long long>(size & 0x7FFF) << 10 : static_cast<unsigned long long>(size) << 20;
      if (bytes && *bytes > 0) {
        auto speed = [&](std::size_t off) -> Json {
          const auto w = word(off);
          // Both 0 and 0xFFFF mean that the speed is not known.
          return w && *w != 0 && *w != 0xFFFF ? Json(*w) : Json(nullptr);
        };
        out.push_back(Json{{"Capacity", *bytes},
                           {"Speed", speed(0x15)},
                           {"ConfiguredClockSpeed", speed(0x20)},
                           {"SMBIOSMemoryType", static_cast<std::uint8_t>(formatted[0x12])},
                           {"DeviceLocator", text(0x10)},
                           {"Manufacturer", text(0x17)},
                           {"PartNumber", text(0x1A)}});
      }
    }
    at = p;
  }
  return out;
}

// Collects the results of the functions above and renames their fields for the system check. Only
// the memory table, Secure Boot, TPM and default route are read specially for it.
Json system_check_facts(const fs::path& root, const std::vector<std::string>& letters) {
  const std::optional<std::string> smbios = read_file_bytes(root / "sys/firmware/dmi/tables/DMI");
  const Json cpu = cpu_facts(root), os = os_facts(root), board = board_facts(root), virt = virt_facts(root);
  Json disks = Json::array();
  const Json all_disks = disk_facts(root);
  for (const std::string& letter : letters) {
    for (const Json& d : all_disks) {
      bool holds = false;
      for (const Json& l : d["Letters"]) holds = holds || l == letter;
      // A letter that no disk holds adds nothing to the list, so there can be fewer entries than
      // letters. The first disk that holds it wins.
      if (!holds) continue;
      // Unknown values become empty strings in this list, where disk_facts has null.
      auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
      disks.push_back(Json{{"Letter", letter}, {"Media", text(d["Media"])}, {"Bus", text(d["Bus"])}, {"Model", text(d["Name"])}});
      break;
    }
  }
  Json out{{"secureboot", secure_boot_state(root)},
           {"tpm", tpm_check_facts(root)},
           {"devguard", nullptr},
           {"mem", smbios ? smbios_memory_modules(*smbios) : Json::array()},
           {"cs", Json{{"AutomaticManagedPagefile", nullptr}, {"TotalPhysicalMemory", os["Ram"]}, {"HypervisorPresent", virt["Hv"]}}},
           {"pf", Json::array()},
           {"board", Json{{"Manufacturer", board["Maker"]}, {"Product", board["Product"]}, {"Version", board["BoardVer"]}}},
           {"bios", Json{{"Manufacturer", board["BiosMaker"]}, {"SMBIOSBIOSVersion", board["Bios"]}, {"Date", board["BiosDate"]}}},
           {"cpu", Json{{"Name", cpu["Name"]},
                        {"NumberOfCores", cpu["Cores"]},
                        {"NumberOfLogicalProcessors", cpu["Threads"]},
                        {"MaxClockSpeed", cpu["MaxMHz"]}}},
           {"os", Json{{"Caption", os["Caption"]}, {"BuildNumber", nullptr}, {"Version", os["Version"]}}},
           {"gpus", Json::array()},
           {"vram", Json::array()}};
  // The key is added only when a default route exists, so readers must expect it to be absent.
  if (Json net = default_route_facts(root); !net.is_null()) out["net"] = std::move(net);
  out["disks"] = std::move(disks);
  // Sends the raw table along in text form. Without read access to it the key is missing and "mem"
  // is an empty list.
  if (smbios) out["smbios"] = base64_encode(*smbios);
  out["gpulink"] = Json::array();
  return out;
}

}  // namespace norvane
