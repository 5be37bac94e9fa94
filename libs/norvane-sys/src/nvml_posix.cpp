// NVIDIA's management library on Linux: the driver's shared library from the system's folders.
#include "norvane-sys/nvml.h"

namespace norvane {

std::vector<std::string> nvml_library_candidates() { return {"libnvidia-ml.so.1"}; }

}  // namespace norvane
