// Linked into every Windows test program: the program's registry reads and writes go to a tree of
// its own, made at start and deleted at exit. The parts of one program run side by side under one
// Wine prefix, and a test that clears a shared key (a device class, a service) would otherwise
// pull it from under a test in another part.
#include <string>

#include "norvane-core/process/processes.h"
#include "norvane-core/system/registry.h"

namespace TVN_TEST_NS {

struct PrivateRegistry {
  PrivateRegistry() {
    norvane::reg_use_private_tree_for_tests("Software\\TervaluneTests\\" +
                                            std::to_string(norvane::current_process_id()));
  }
  ~PrivateRegistry() { norvane::reg_use_private_tree_for_tests(""); }
};

const PrivateRegistry g_private_registry;

}  // namespace
