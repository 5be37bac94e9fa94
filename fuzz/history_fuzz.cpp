// A hand-edited or damaged change history on disk: the store loads it, the history view reads it,
// and one event is recorded on top. Nothing may fail, and the ids stay whole numbers.
// (Reverting is left out on purpose: it would copy files named by the input.)
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "norvane-core/files/datadir.h"
#include "optimize/fixes.h"
#include "fuzz_support.h"
#include "base/history.h"

using tervalune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tervalune::fuzz::ScratchRoot scratch("history");
  static const bool ready = [] {
    norvane::set_app_dir_for_tests(scratch.dir());
    std::filesystem::create_directories(norvane::data_dir());
    return true;
  }();
  (void)ready;
  {
    std::ofstream out(norvane::data_dir() / "historial_cambios.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tervalune::history_reset_for_tests();
  const norvane::Json view = tervalune::api_history(false);
  check(view.is_object() && view["events"].is_array(), "the history view lost its shape");
  // The owners' describers name whatever items the file holds, as the route asks them.
  static const tervalune::ChangeKinds kinds = [] {
    tervalune::ChangeKinds k;
    tervalune::add_fix_change_checks(k);
    return k;
  }();
  const norvane::Json named = tervalune::api_history(false, &kinds);
  check(named["events"].size() == view["events"].size(), "the named view lost events");
  for (const auto& e : named["events"]) check(e["changes"].is_array(), "an event has no list of changes");

  tervalune::history_begin_event("Prueba", "correccion");
  tervalune::history_add_item(norvane::Json{{"k", "demo"}});
  tervalune::history_end_event();
  const norvane::Json doc = tervalune::history_document();
  const norvane::Json& last = doc["events"].back();
  check(last["title"] == "Prueba", "the recorded event is not the last one");
  check(last["id"].is_number_integer(), "the new event has no whole id");
  check(doc["next"].is_number_integer(), "the next id is not a whole number");
  const auto saved = norvane::read_json_file(norvane::data_dir() / "historial_cambios.json");
  check(saved && *saved == doc, "the file is not the document");
  return 0;
}
