// After every test the process-wide seams go back to the real facilities (clock, command runner,
// process and window systems, browser window, tray, HTTP client, file mover, program folder and
// its verdict, registry refusals), and the tray forgets what a test started, so a fake or a
// scratch folder one test installed cannot reach the next one. The Windows test programs run
// whole in one process under Wine, where such a leak would make tests depend on their order.
// Each test folder registers it once through its seam_reset.cpp.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "norvane-core/desktop/appwin.h"
#include "norvane-core/desktop/keyinput.h"
#include "norvane-core/desktop/tray.h"
#include "norvane-core/desktop/win.h"
#include "norvane-core/files/datadir.h"
#include "norvane-core/files/files.h"
#include "norvane-core/files/folderjudge.h"
#include "norvane-core/net/loopback.h"
#include "norvane-core/net/web.h"
#include "norvane-core/process/command.h"
#include "norvane-core/process/processes.h"
#include "norvane-core/system/clock.h"
#include "norvane-core/system/productnames.h"
#include "norvane-core/system/registry.h"

namespace norvane::testing {

// A test program run as root on Linux is elevated: the program folder counts as one that only the
// administrators may change, as the start finds a scratch folder, unless a test says otherwise, so
// that no test's outcome depends on the account that runs it.
inline void trust_program_folder_for_tests() {
  set_program_folder_verdict(FolderVerdict{FolderTrust::Protected, {}, {}});
}

inline void reset_platform_seams() {
  set_clock_for_tests(nullptr);
  set_command_runner_for_tests(nullptr);
  set_process_system_for_tests(nullptr);
  set_window_system_for_tests(nullptr);
  set_input_system_for_tests(nullptr);
  set_app_window_system_for_tests(nullptr);
  set_tray_host_for_tests(nullptr);
  tray_reset_for_tests();
  set_http_client_for_tests(nullptr);
  set_file_mover_for_tests(nullptr);
  set_loopback_listeners_for_tests({});
  set_app_dir_for_tests({});
  for (const char* root : {"HKLM", "HKCU", "HKU", "HKCR"}) reg_deny_root_for_tests(root, false);
  reg_clear_denied_keys_for_tests();
  set_folder_facts_reader_for_tests(nullptr);
  trust_program_folder_for_tests();
}

class SeamReset final : public ::testing::EmptyTestEventListener {
 public:
  explicit SeamReset(std::function<void()> more = {}) : more_(std::move(more)) {}
  void OnTestEnd(const ::testing::TestInfo&) override {
    reset_platform_seams();
    if (more_) more_();
  }

 private:
  std::function<void()> more_;
};

// The libraries' tests work for a product of their own, so that none of them leans on the names
// the program gives the core (its start gives them; productnames.h).
inline ProductNames test_product_names() {
  ProductNames n;
  n.display = "Ensayo";
  n.stem = "ensayo";
  n.log_file = "ensayo.log";
  n.removal_script = "ensayo_quitar";
  n.private_folder_prefix = "ensayo-";
  n.cpu_trace_session = "EnsayoCPU";
  n.siblings = {{"primo", "Primo"}, {"vecino", "Vecino"}};
  return n;
}

// Other names for one test: `change` edits the tests' own; they come back at the end.
class ScopedProductNames {
 public:
  template <class Change>
  explicit ScopedProductNames(Change change) {
    ProductNames n = test_product_names();
    change(n);
    set_product_names(std::move(n));
  }
  ~ScopedProductNames() { set_product_names(test_product_names()); }
  ScopedProductNames(const ScopedProductNames&) = delete;
  ScopedProductNames& operator=(const ScopedProductNames&) = delete;
};

// Registers the reset with the test program; `more` resets what the folder's own modules keep.
inline bool register_seam_reset(std::function<void()> more = {}) {
  trust_program_folder_for_tests();
  ::testing::UnitTest::GetInstance()->listeners().Append(new SeamReset(std::move(more)));
  return true;
}

// A module's own reset after every test of the program, registered from the module's test file
// (`const bool kReset = register_test_reset(...)` at namespace scope), so a module that keeps
// process-wide state adds its reset without touching a shared list.
inline bool register_test_reset(std::function<void()> reset) {
  struct Listener final : ::testing::EmptyTestEventListener {
    explicit Listener(std::function<void()> f) : f_(std::move(f)) {}
    void OnTestEnd(const ::testing::TestInfo&) override { f_(); }
    std::function<void()> f_;
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new Listener(std::move(reset)));
  return true;
}

}  // namespace norvane::testing
