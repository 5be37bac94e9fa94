#include "base/checkdefs.h"

#include <gtest/gtest.h>

namespace tervalune {
namespace TVN_TEST_NS {

TEST(CheckRows, KeysInTheirOrderWithCopiesAndNullAction) {
  Json value = "8 GB";
  const Json row = check_item("ram_total", "CPU, memoria y almacenamiento", "Memoria", "yellow", value, "16 GB", "Poca.");
  value = "cambiado";
  EXPECT_EQ(norvane::dump_compact(row),
            R"({"id":"ram_total","cat":"CPU, memoria y almacenamiento","name":"Memoria","status":"yellow",)"
            R"("value":"8 GB","rec":"16 GB","detail":"Poca.","action":null})");
}

TEST(CheckRows, Actions) {
  struct Case {
    Json action;
    const char* text;
  };
  const Case cases[] = {
      {check_action_fix(check_fix("hags"), "Activar", "¿Activar HAGS?"),
       R"({"type":"fix","label":"Activar","confirm":"¿Activar HAGS?","reboot":true})"},
      {check_action_fix(check_fix("game_mode"), "Activar", "¿Activar?"),
       R"({"type":"fix","label":"Activar","confirm":"¿Activar?","reboot":false})"},
      {check_action_info("Haz esto."), R"({"type":"info","label":"Cómo","text":"Haz esto."})"},
      {check_action_open("Abrir msconfig", "msconfig"),
       R"({"type":"open","label":"Abrir msconfig","target":"msconfig"})"},
      {check_action_guide("tpm"), R"({"type":"guide","label":"Ver instrucciones","topic":"tpm"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(norvane::dump_compact(c.action), c.text);
  const Json row = check_item("tpm", "Requisitos", "TPM", "red", "—", "2.0", "", check_action_guide("tpm"));
  EXPECT_EQ(row["action"]["topic"], "tpm");
}

}  // namespace
}  // namespace tervalune
