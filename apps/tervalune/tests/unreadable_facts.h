// The administrators' place of the system on Linux, in a state folder of the test's own, and the
// ways a review found to leave what it keeps of an installation unreadable: the file truncated or
// garbage, a link, open to others (0644), the state folder open (0755) or a link. With any of
// them no record is vouched for or saved, and a route asked for a change must say it was not made.
#pragma once

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin_facts_fake.h"
#include "base/records.h"
#include "norvane-core/files/adminfacts.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/text/text.h"
#include "test_support.h"

namespace tervalune::testing {

class SystemFactsPlace {
 public:
  SystemFactsPlace() {
    norvane::testing::set_env(kVariable, norvane::path_to_utf8(folder()).c_str());
    place_ = norvane::open_admin_facts({"Tervalune", kVariable});
    norvane::set_admin_facts_for_tests(place_.get());
    records_reset_for_tests();
  }
  ~SystemFactsPlace() {
    norvane::set_admin_facts_for_tests(&norvane::testing::test_admin_facts());
    norvane::testing::set_env(kVariable, nullptr);
    records_reset_for_tests();
  }
  SystemFactsPlace(const SystemFactsPlace&) = delete;
  SystemFactsPlace& operator=(const SystemFactsPlace&) = delete;
  std::filesystem::path folder() const { return dir_.path() / "estado"; }
  // Everything the place keeps forgotten, and the state folder as good as new.
  void clear() const {
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    std::filesystem::remove_all(dir_.path() / "elsewhere", ec);
    std::filesystem::remove(std::filesystem::path(folder().string() + ".real"), ec);
    records_reset_for_tests();
  }

 private:
  static constexpr const char* kVariable = "TVN_TEST_FACTS_DIR";
  norvane::testing::ScratchDir dir_;
  std::unique_ptr<norvane::AdminFacts> place_;
};

struct FactsFault {
  const char* name;
  std::function<void(const std::filesystem::path& folder)> make;
};

// Each fault, made to the installation files of a state folder that holds them.
inline std::vector<FactsFault> facts_faults() {
  namespace fs = std::filesystem;
  const auto each_file = [](const fs::path& folder, const std::function<void(const fs::path&)>& f) {
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".json") f(e.path());
  };
  return {
      {"the file truncated",
       [each_file](const fs::path& folder) {
         each_file(folder, [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); });
       }},
      {"garbage in the file",
       [each_file](const fs::path& folder) {
         each_file(folder, [](const fs::path& p) { norvane::testing::write_file(p, "\x01\x02 not facts"); });
       }},
      {"the file a link",
       [each_file](const fs::path& folder) {
         each_file(folder, [&](const fs::path& p) {
           const fs::path elsewhere = folder.parent_path() / "elsewhere" / p.filename();
           fs::create_directories(elsewhere.parent_path());
           fs::copy_file(p, elsewhere);
           fs::remove(p);
           fs::create_symlink(elsewhere, p);
         });
       }},
      {"the file readable by others (0644)",
       [each_file](const fs::path& folder) {
         each_file(folder, [](const fs::path& p) { ::chmod(p.c_str(), 0644); });
       }},
      {"the state folder open (0755)", [](const fs::path& folder) { ::chmod(folder.c_str(), 0755); }},
      {"the state folder a link",
       [](const fs::path& folder) {
         const fs::path real = fs::path(folder.string() + ".real");
         fs::rename(folder, real);
         fs::create_directory_symlink(real, folder);
       }},
  };
}

}  // namespace tervalune::testing

#endif
