// The consent gate's decisions and the exact lines of "aceptaciones.log".
#include "api/disclaimer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "norvane-core/files/datadir.h"
#include "test_support.h"

using namespace tervalune;
using norvane::Json;

namespace TVN_TEST_NS {

using norvane::testing::set_env;

// Splits the file at its line breaks, parses the pieces in file order and checks along the way
// that dumping a parsed line gives back the same bytes. A missing file gives an empty list, so
// callers check the count before they index. A last piece without a line break fails the test and
// is left out.
std::vector<Json> log_lines(const norvane::fs::path& file) {
  std::vector<Json> out;
  const auto bytes = norvane::read_file_bytes(file);
  if (!bytes) return out;
  size_t start = 0;
  while (start < bytes->size()) {
    const size_t end = bytes->find('\n', start);
    EXPECT_NE(end, std::string::npos) << "every line ends with a line break";
    if (end == std::string::npos) break;
    const std::string line = bytes->substr(start, end - start);
    EXPECT_EQ(norvane::dump_compact(Json::parse(line)), line) << "compact JSON";
    out.push_back(Json::parse(line));
    start = end + 1;
  }
  return out;
}

// The body must be an object whose "accept" is a string equal to a known version, byte for byte.
// An earlier version still counts, but 20261203 as a number does not.
TEST(Consent, AcceptedVersions) {
  struct Case {
    const char* name;
    Json body;
    bool want;
  };
  const Case cases[] = {
      {"current", Json{{"accept", "2026-12-03"}}, true},
      {"earlier", Json{{"accept", "2026-10-15"}}, true},
      {"no leading zero", Json{{"accept", "2026-12-3"}}, false},
      {"blank in front", Json{{"accept", " 2026-12-03"}}, false},
      {"number", Json{{"accept", 20261203}}, false},
      {"missing", Json::object(), false},
      {"not an object", Json::array({"2026-12-03"}), false},
      {"null body", Json(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(consent_accepted(c.body), c.want) << c.name;
}

TEST(Consent, RefusalReplyIsExact) {
  EXPECT_EQ(norvane::dump_compact(need_consent_reply()),
            R"({"ok":false,"need_accept":true,"done":[],"errors":[],"manual":[],"msg":"Confirma los cambios antes de aplicarlos."})");
}

TEST(Consent, LogLinesCarryTheTermsTheTopicAndTheDetails) {
  norvane::testing::ScratchDir dir;
  norvane::set_app_dir_for_tests(dir.path());
  norvane::testing::ScopedFakeClock clock;
  clock->set_unix(1'800'000'000.0);
  // With the variable removed, the log line must hold "equipo":null and not an empty string.
  set_env("COMPUTERNAME", nullptr);
  set_env("USERNAME", "jugador");
  const auto log = norvane::data_dir() / "aceptaciones.log";

  log_consent("corrección", Json{{"id", "power_plan"}});
  log_consent("reaplicar cambios", Json{{"accion", "reapply_changed"}});
  const auto lines = log_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  // Built with the program's own local-time formatter from the fake clock's instant, so the
  // expected text holds in whatever time zone the test runs.
  const std::string fecha = norvane::format_local_time(1'800'000'000.0, "%Y-%m-%d %H:%M:%S");
  EXPECT_EQ(lines[0], Json::parse(R"({"fecha":")" + fecha +
                                  R"(","aviso_version":"2026-12-03","accion":"corrección","equipo":null,"usuario":"jugador","detalles":{"id":"power_plan"}})"));
  EXPECT_EQ(lines[1]["accion"], "reaplicar cambios");
  EXPECT_EQ(lines[1]["aviso_version"], "2026-12-03");
  set_env("USERNAME", nullptr);
}

}  // namespace TVN_TEST_NS
