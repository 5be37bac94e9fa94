/*
 * Checks the display helpers on fixed values: the best refresh rate for a size, adapter
 * identifiers as text, the primary display's rate and the modes read from EDID bytes.
 */
#include "norvane-sys/display.h"

#include <gtest/gtest.h>

namespace norvane {
namespace TVN_TEST_NS {

TEST(Displays, HighestRateAtTheCurrentSize) {
  const DisplayMode current{1920, 1080, 60};
  EXPECT_EQ(max_hz_at(current, {{1920, 1080, 60}, {1920, 1080, 144}, {2560, 1440, 165}, {1280, 720, 240}}), 144u);
  // The current rate is a floor: the list offers only 30 Hz at this size, so the answer stays 60.
  EXPECT_EQ(max_hz_at(current, {{1920, 1080, 30}}), 60u);
}

TEST(Displays, AdapterText) {
  // The upper 32 bits come first, and each half is padded to eight lower-case hex digits.
  EXPECT_EQ(adapter_text((1ull << 32) | 0x2A3F), "0x00000001_0x00002a3f");
  EXPECT_EQ(adapter_text(0x2A3F), "0x00000000_0x00002a3f");
}

TEST(Displays, PrimaryMaxHz) {
  EXPECT_EQ(primary_max_hz(Json::array()), std::nullopt);
  EXPECT_EQ(primary_max_hz(Json::parse(R"([{"primary":false,"max_hz":75},{"primary":true,"max_hz":165}])")), 165.0);
  // With no display marked primary, the first entry's 75 is expected, not the higher 165.
  EXPECT_EQ(primary_max_hz(Json::parse(R"([{"primary":false,"max_hz":75},{"primary":false,"max_hz":165}])")), 75.0);
}

// An 18-byte detailed timing.
std::string timing(std::uint32_t clock_10khz, std::uint32_t ha, std::uint32_t hb, std::uint32_t va, std::uint32_t vb) {
  std::string d(18, '\0');
  d[0] = static_cast<char>(clock_10khz & 0xFF);
  d[1] = static_cast<char>(clock_10khz >> 8);
  d[2] = static_cast<char>(ha & 0xFF);
  d[3] = static_cast<char>(hb & 0xFF);
  // Each size has more than eight bits, so two upper parts share a byte: 1920 is 0x780 and 280 is
  // 0x118, which gives 0x71 here.
  d[4] = static_cast<char>(((ha >> 8) << 4) | (hb >> 8));
  d[5] = static_cast<char>(va & 0xFF);
  d[6] = static_cast<char>(vb & 0xFF);
  d[7] = static_cast<char>(((va >> 8) << 4) | (vb >> 8));
  return d;
}

TEST(Displays, EdidTimings) {
  std::string edid(256, '\0');
  // The rate is the pixel clock over the total pixels, blanking included: 148500000 / (2200 *
  // 1125) = 60.
  edid.replace(54, 18, timing(14850, 1920, 280, 1080, 45));   // 1080p at 60 Hz
  edid.replace(72, 18, timing(32500, 2560, 160, 1440, 41));   // 2560x1440 at about 81 Hz
  edid[128] = 0x02;
  // Offset of the first timing within the extension block, which starts at 128; hence the write at
  // 132.
  edid[130] = 4;
  edid.replace(132, 18, timing(35640, 1920, 280, 1080, 45));  // 1080p at 144 Hz
  const auto modes = edid_modes(edid);
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0].hz, 60u);
  EXPECT_EQ(modes[2].width, 1920u);
  EXPECT_EQ(modes[2].hz, 144u);
  EXPECT_TRUE(edid_modes("short").empty());
}

}  // namespace
}  // namespace norvane
