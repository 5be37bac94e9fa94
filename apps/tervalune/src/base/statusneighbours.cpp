#include "base/statusneighbours.h"

namespace tervalune {

BackendStatusNeighbours& backend_status_neighbours() {
  static BackendStatusNeighbours* n = new BackendStatusNeighbours;  // read by the engine thread at exit
  return *n;
}

}  // namespace tervalune
