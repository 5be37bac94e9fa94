// The helpers from elsewhere that the program accepts, pinned by their digest. On Windows the
// program folder's script downloads PresentMon and LibreHardwareMonitor from their projects; the
// release's own list cannot name what a later download brings, so an elevated program starts (and
// its install copies) only a file of tools/ whose path and SHA-256 stand here. A release pins the
// files it was tested with: every file the helper's download puts into tools/ that runs as code (the
// program, and for LibreHardwareMonitor its libraries), each a row {"tools/…", "<64 hex digits>"},
// the digest as `sha256sum` prints it. Empty until a release pins them: then no downloaded helper
// runs elevated, and the settings page says so.
#include "base/release.h"

namespace tervalune {

std::vector<HelperPin> compiled_helper_pins() {
  return {
      // {"tools/PresentMon-2.3.0-x64.exe", "…"},
      // {"tools/LibreHardwareMonitor/LibreHardwareMonitor.exe", "…"},
  };
}

}  // namespace tervalune
