// The names of the product the core works for: its log file, its display name, its removal script,
// its processor-sampling session and the sibling tools of its suite. The application fills them
// once at its start, before any module runs; the log, the removal script, the event-tracing stop,
// the HTTP client and the own-process list read them. The core never names a product itself.
#pragma once

#include <string>
#include <vector>

namespace norvane {

// One program of the suite: its executable's stem in lower case (without ".exe") and the name it
// is shown by.
struct SuiteTool {
  std::string stem;
  std::string display;
};

struct ProductNames {
  std::string display = "norvane";  // the agent of a request without one; the owner shown for the
                                    // program's own processes; the log lines that name the program
  std::string stem = "norvane";     // the program's own executable, as a suite tool
  std::string log_file = "norvane.log";            // in the data folder
  std::string removal_script = "norvane_remove";   // ".cmd" on Windows, ".sh" elsewhere is added
  std::string private_folder_prefix = "norvane-";  // the removal script's own folder
  std::string cpu_trace_session = "NorvaneCPU";    // the processor-sampling event-tracing session
  std::vector<SuiteTool> siblings;                 // the suite's other programs
};

// Replaces the names (the start calls it once, before any thread runs; a test program at its
// start). Until then the neutral names above hold.
void set_product_names(ProductNames names);
const ProductNames& product_names();

}  // namespace norvane
