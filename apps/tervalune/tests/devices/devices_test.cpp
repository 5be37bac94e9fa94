// The monitors view over built EDIDs (128 bytes, and 256 with a CTA-861 block) and fake outputs.
#include "devices/devices.h"

#include <gtest/gtest.h>

#include <fstream>

#include "norvane-core/system/registry.h"
#include "seam_reset.h"

namespace tervalune {
namespace TVN_TEST_NS {

using norvane::MonitorOutput;

// A base block with the EDID header, an optional range-limits and name descriptor, the extension
// count and a correct checksum.
struct Edid {
  std::string bytes = std::string(128, '\0');
  // Starts from a valid but empty monitor description; the chained calls then overwrite single
  // descriptors, and done() adds the checksum at the end.
  Edid() {
    const unsigned char header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(header[i]);
    // Three letters of five bits each, A being 1: G, S and M are 7, 19 and 13, which pack to
    // 0x1E6D, high byte first.
    bytes[8] = 0x1E;  // maker "GSM"
    bytes[9] = 0x6D;
    bytes[18] = 1;  // version 1.4
    bytes[19] = 4;
    for (int d = 0; d < 4; ++d) descriptor(d, 0x10);  // dummy descriptors
  }
  // The base block has four descriptors of 18 bytes from byte 54, so d runs from 0 to 3 and they
  // start at 54, 72, 90 and 108.
  std::size_t at(int d) const { return 54u + 18u * static_cast<unsigned>(d); }
  // Clears the whole slot first, so nothing of an earlier descriptor remains. The leading zeros
  // mark it as a display descriptor and not a timing, with the tag in byte 3.
  Edid& descriptor(int d, unsigned tag) {
    for (int i = 0; i < 18; ++i) bytes[at(d) + i] = 0;
    bytes[at(d) + 3] = static_cast<char>(tag);
    return *this;
  }
  Edid& range(int d, unsigned flags, unsigned lo, unsigned hi) {
    descriptor(d, 0xFD);
    bytes[at(d) + 4] = static_cast<char>(flags);
    bytes[at(d) + 5] = static_cast<char>(lo);
    bytes[at(d) + 6] = static_cast<char>(hi);
    bytes[at(d) + 7] = 30;
    bytes[at(d) + 8] = static_cast<char>(160);
    bytes[at(d) + 9] = 60;
    return *this;
  }
  Edid& name(int d, const std::string& text) {
    descriptor(d, 0xFC);
    // The field is 13 bytes, ended by a newline and padded with spaces. "LG ULTRAGEAR" has 12
    // characters and fills it exactly with the newline.
    std::string field = text + "\n";
    field.resize(13, ' ');
    for (int i = 0; i < 13; ++i) bytes[at(d) + 5 + i] = field[i];
    return *this;
  }
  // A CTA-861 extension holding the given data blocks.
  Edid& cta(const std::vector<std::vector<unsigned char>>& blocks) {
    std::string ext(128, '\0');
    ext[0] = 0x02;
    ext[1] = 0x03;
    std::size_t p = 4;
    for (const auto& b : blocks)
      for (unsigned char c : b) ext[p++] = static_cast<char>(c);
    // Byte 2 says where the data blocks end. They start at 4, so the 8 bytes of kHdmiForum alone
    // give 12.
    ext[2] = static_cast<char>(p);
    seal(ext);
    // Drops an extension from an earlier call, so at most one follows the base block and the count
    // of 1 below stays true.
    bytes.resize(128);
    bytes += ext;
    bytes[126] = 1;
    return *this;
  }
  static void seal(std::string& block) {
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += static_cast<unsigned char>(block[i]);
    // Makes the 128 bytes add up to a multiple of 256. The outer remainder covers a sum that is
    // already one, where 256 would not fit in the byte.
    block[127] = static_cast<char>((256 - sum % 256) % 256);
  }
  std::string done() {
    std::string base = bytes.substr(0, 128);
    // The base block is sealed only here, because cta() changes the extension count after the
    // descriptors are written.
    seal(base);
    return base + bytes.substr(128);
  }
};

// The low five bits of a block's first byte give the number of bytes after it: 0x68 announces 8,
// 0x67 announces 7 and 0xE3 announces 3. A changed block needs its first byte changed too.
const std::vector<unsigned char> kFreeSync48to144 = {0x68, 0x1A, 0x00, 0x00, 0x01, 0x01, 48, 144, 0x00};
const std::vector<unsigned char> kHdmiForum = {0x67, 0xD8, 0x5D, 0xC4, 0x01, 0x78, 0x80, 0x03};
const std::vector<unsigned char> kHdrStatic = {0xE3, 0x06, 0x05, 0x01};

TEST(EdidParse, RangesNamesAndBlocks) {
  struct Case {
    const char* what;
    std::string edid;
    Json want;
  };
  // The flags 0x03 add 255 to both limits, so 0 and 0x5A (90) become 255 and 345. A FreeSync range
  // is reported beside the base limits and does not replace them here. The byte 0xC9 in a name
  // becomes the UTF-8 replacement character, which keeps the JSON text valid.
  const std::vector<Case> cases = {
      {"limits and name", Edid().range(0, 0, 48, 165).name(1, "LG ULTRAGEAR").done(),
       {{"vmin", 48}, {"vmax", 165}, {"name", "LG ULTRAGEAR"}}},
      {"offset flags", Edid().range(0, 0x03, 0, 0x5A).done(), {{"vmin", 255}, {"vmax", 345}}},
      {"freesync and hdr", Edid().range(0, 0, 56, 144).cta({kFreeSync48to144, kHdrStatic}).done(),
       {{"vmin", 56}, {"vmax", 144}, {"freesync", {48, 144}}, {"hdr", true}}},
      {"hdmi forum", Edid().range(0, 0, 24, 60).cta({kHdmiForum}).done(),
       {{"vmin", 24}, {"vmax", 60}, {"hdmi_vrr", true}}},
      {"non-ascii name byte", Edid().name(0, "AB\xC9").done(), {{"name", "AB\xEF\xBF\xBD"}}},
      {"too short", std::string(127, '\0'), Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_edid(c.edid), c.want) << c.what;

  // 128 bytes announcing an extension: the base block only.
  std::string cut = Edid().range(0, 0, 48, 144).cta({kHdmiForum}).done().substr(0, 128);
  EXPECT_EQ(parse_edid(cut), (Json{{"vmin", 48}, {"vmax", 144}}));
  // A block of 3 bytes or fewer is skipped; one cut later is read as far as it goes.
  const std::string full = Edid().cta({kHdmiForum}).done();
  EXPECT_EQ(parse_edid(full.substr(0, 131)), Json::object());
  // 140 bytes leave 12 of the extension, the 4 header bytes and the whole 8-byte block, while 131
  // leave only 3.
  EXPECT_EQ(parse_edid(full.substr(0, 140)), (Json{{"hdmi_vrr", true}}));
}

MonitorOutput output(const std::string& device, const std::string& edid, bool primary = false) {
  MonitorOutput o;
  o.device = device;
  o.primary = primary;
  o.description = "Monitor PnP genérico";
  o.edid = edid;
  return o;
}

TEST(DeviceItems, VrrRulesRangesAndTips) {
  struct Case {
    std::string edid;
    bool vrr;
    Json range;
  };
  // Variable refresh needs a lower limit of at most 60 and a span of at least 30: 48–165 spans
  // 117, but 56–75 only 19. When a FreeSync block is present its range is the one shown, so 56–144
  // becomes 48–144.
  const std::vector<Case> cases = {
      {Edid().range(0, 0, 48, 165).done(), true, "48–165 Hz"},
      {Edid().range(0, 0, 56, 75).done(), false, "56–75 Hz"},
      {Edid().range(0, 0, 45, 75).done(), true, "45–75 Hz"},    // a span of exactly 30
      {Edid().range(0, 0, 48, 75).done(), false, "48–75 Hz"},   // 27
      {Edid().range(0, 0, 61, 144).done(), false, "61–144 Hz"},  // the lowest above 60
      {Edid().range(0, 0, 56, 144).cta({kFreeSync48to144}).done(), true, "48–144 Hz"},
      {Edid().range(0, 0, 24, 60).cta({kHdmiForum}).done(), true, "24–60 Hz"},
      {Edid().done(), false, nullptr},
  };
  for (const auto& c : cases) {
    const auto o = output("\\\\.\\DISPLAY1", c.edid);
    // The second argument maps a device name to its HDR state. It is empty here, so hdr_on is
    // null, meaning unknown, and not false.
    const Json items = device_items({{o, edid_of(o)}}, {});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["vrr"], c.vrr) << c.range;
    EXPECT_EQ(items[0]["vrr_range"], c.range);
    EXPECT_EQ(items[0]["tips"].size(), 1u);
    EXPECT_TRUE(items[0]["hdr_on"].is_null());
  }
}

TEST(DeviceItems, KeyOrderNameFallbackAndHdrTip) {
  const auto named = output("\\\\.\\DISPLAY1", Edid().range(0, 0, 48, 165).name(1, "LG ULTRAGEAR").done(), true);
  const auto blank = output("\\\\.\\DISPLAY2", Edid().name(0, "   ").done());
  const Json items = device_items({{named, edid_of(named)}, {blank, edid_of(blank)}}, {{"\\\\.\\DISPLAY1", true}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : items[0].items()) keys.push_back(k);
  // The order of the keys is compared too, with the parsed EDID values placed between the name and
  // the HDR state.
  EXPECT_EQ(keys, (std::vector<std::string>{"device", "primary", "name", "vmin", "vmax", "hdr_on", "vrr", "vrr_range",
                                            "tips"}));
  EXPECT_EQ(items[0]["name"], "LG ULTRAGEAR");
  EXPECT_EQ(items[0]["hdr_on"], true);
  ASSERT_EQ(items[0]["tips"].size(), 2u);
  EXPECT_EQ(items[0]["tips"][1].get<std::string>().rfind("El HDR de Windows está activado.", 0), 0u);
  EXPECT_NE(items[0]["tips"][0].get<std::string>().find("(48–165 Hz)"), std::string::npos);
  EXPECT_EQ(items[1]["name"], "Monitor PnP genérico");  // an empty EDID name keeps the description
  EXPECT_TRUE(items[1]["hdr_on"].is_null());
}

TEST(DevicesRegistry, EdidThroughTheInterfacePathAndWindowsVrr) {
  const std::string edid = Edid().range(0, 0, 48, 144).done();
  // The key mirrors the interface path used below: the parts between the # signs become DISPLAY,
  // the model and the instance under Enum.
  const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\GSM5B7F\\5&2c03a83e&0&UID4352\\Device Parameters";
  const char* kMonitorKey = "SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\GSM5B7F";
  // Removes what an interrupted earlier run may have left; the same call near the end cleans up
  // after this one.
  norvane::reg_delete_key_tree("HKLM", kMonitorKey);
  ASSERT_TRUE(norvane::reg_set_value("HKLM", key, "EDID", norvane::RegBinary{{edid.begin(), edid.end()}}));
  MonitorOutput o;
  o.device = "\\\\.\\DISPLAY1";
  o.interface_path = "\\\\?\\DISPLAY#GSM5B7F#5&2c03a83e&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
  EXPECT_EQ(edid_of(o), (Json{{"vmin", 48}, {"vmax", 144}}));
  o.interface_path = "\\\\?\\DISPLAY#GSM5B7F";
  // Without the instance part no key can be formed, and the result is an empty object.
  EXPECT_EQ(edid_of(o), Json::object());
  norvane::reg_delete_key_tree("HKLM", kMonitorKey);

  // The setting is found inside a list of name=value pairs, here after another one. A missing
  // registry value arrives as null and counts as off.
  EXPECT_TRUE(windows_vrr_enabled("SwapEffectUpgradeEnable=1;VRROptimizeEnable=1;"));
  EXPECT_FALSE(windows_vrr_enabled("VRROptimizeEnable=0;"));
  EXPECT_FALSE(windows_vrr_enabled(nullptr));
}

}  // namespace
}  // namespace tervalune
