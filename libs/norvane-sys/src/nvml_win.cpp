// NVIDIA's management library on Windows: "nvml.dll" from the system folder, else the driver's
// NVSMI folder under Program Files by its full path (never the program's or the working folder).
#include "norvane-core/process/command.h"
#include "norvane-sys/nvml.h"

namespace norvane {

std::vector<std::string> nvml_library_candidates() {
  const std::string program_files = env_var("ProgramFiles").value_or("C:\\Program Files");
  return {"nvml.dll", program_files + "\\NVIDIA Corporation\\NVSMI\\nvml.dll"};
}

}  // namespace norvane
