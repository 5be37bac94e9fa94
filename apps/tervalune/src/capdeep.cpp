// Deep capture analysis.
#include "capdeep.h"

namespace tervalune {

Json analyze_capture(const Json& capture) {
  (void)capture;
  // The deep analysis and the limiter arrive with the deep-analysis issue; until then a capture
  // has none, and the capture route shows "deep" as null.
  return nullptr;
}

}  // namespace tervalune
