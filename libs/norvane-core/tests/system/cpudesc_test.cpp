/*
 * Checks how a processor's name is tidied and how name and clock are read from the kernel's text,
 * then that the running machine's own name is tidy.
 */
#include "norvane-core/system/cpudesc.h"

#include <gtest/gtest.h>

namespace norvane {
namespace TVN_TEST_NS {

TEST(ProcessorDescription, WhiteSpaceRunsBecomeOneBlank) {
  // The no-break, ideographic and em spaces count as white space like tabs and line ends.
  const std::pair<const char*, const char*> cases[] = {
      {"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz   ", "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz"},
      {"  AMD Ryzen 7 7800X3D 8-Core Processor          ", "AMD Ryzen 7 7800X3D 8-Core Processor"},
      {"a\t\tb\r\nc", "a b c"},
      {"a\u00a0\u3000b\u2003", "a b"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(collapse_white_space(raw), clean) << raw;
}

TEST(ProcessorDescription, FirstProcessorOfTheKernelDescription) {
  const char* text =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM)  i5-12600K\n"
      "cpu MHz\t\t: 3686.404\n\nprocessor\t: 1\nmodel name\t: other\ncpu MHz\t\t: 800.000\n";
  // The first processor's values win over the second's, and 3686.404 becomes 3686.
  const auto d = parse_cpuinfo_text(text);
  EXPECT_EQ(d.name, "Intel(R) Core(TM) i5-12600K");
  EXPECT_EQ(d.mhz, 3686u);
  const auto none = parse_cpuinfo_text("processor\t: 0\nBogoMIPS\t: 50.00\n");
  EXPECT_EQ(none.name, "");
  EXPECT_EQ(none.mhz, 0u);
}

TEST(ProcessorDescription, TheMachinesOwnIsTidy) {
  const auto d = processor_description();
  // The machine's name is unknown here, so the test only asks that collapsing it again changes
  // nothing.
  EXPECT_EQ(d.name, collapse_white_space(d.name));
}

}  // namespace
}  // namespace norvane
