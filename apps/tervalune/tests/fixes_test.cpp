/*
 * Checks how the outcome of a fix becomes the reply shown to the player, first with no catalogue
 * set and then with one that returns each kind of outcome.
 */
#include "fixes.h"
#include "seam_reset.h"

#include <gtest/gtest.h>

namespace tervalune {
namespace {

TEST(FixEntryPoint, EveryIdIsUnknownWithoutTheCatalogue) {
  for (const char* id : {"mpo_off", "hags", ""})
    EXPECT_EQ(apply_fix_checked(id, "CPU"), (Json{{"ok", false}, {"msg", "Corrección desconocida."}})) << id;
}

TEST(FixEntryPoint, OutcomesOfTheCatalogue) {
  std::string seen_cpu;
  // An object is passed on as it is, even when its "ok" is false. The error "PERM" becomes the
  // advice on administrator rights, other errors get the prefix "Error: ", and no value means an
  // unknown fix.
  set_fix_catalogue([&](std::string_view id, std::string_view cpu) -> std::optional<FixOutcome> {
    seen_cpu = cpu;
    if (id == "ok") return Json{{"ok", true}, {"reboot", true}, {"msg", "Listo."}};
    if (id == "soft") return Json{{"ok", false}, {"msg", "Cierra Discord."}};
    if (id == "perm") return std::unexpected(std::string("PERM"));
    if (id == "err") return std::unexpected(std::string("error 5"));
    return std::nullopt;
  });
  struct Case {
    const char* id;
    Json reply;
  };
  const Case cases[] = {
      {"ok", {{"ok", true}, {"reboot", true}, {"msg", "Listo."}}},
      {"soft", {{"ok", false}, {"msg", "Cierra Discord."}}},
      {"perm", {{"ok", false}, {"msg", "Sin permisos: abre Tervalune como administrador."}}},
      {"err", {{"ok", false}, {"msg", "Error: error 5"}}},
      {"OK", {{"ok", false}, {"msg", "Corrección desconocida."}}},
  };
  // Comparing the dumps also fixes the order of the keys.
  for (const auto& c : cases) EXPECT_EQ(norvane::dump_compact(apply_fix_checked(c.id, "Ryzen")), norvane::dump_compact(c.reply)) << c.id;
  EXPECT_EQ(seen_cpu, "Ryzen");
}

}  // namespace
}  // namespace tervalune

// What this module keeps for the whole process is forgotten after every test of the program.
namespace {
// The catalogue set above refers to a local variable of its test, so it must not outlive it.
const bool kModuleReset = norvane::testing::register_test_reset([] {
  tervalune::set_fix_catalogue(nullptr);
});
}  // namespace
