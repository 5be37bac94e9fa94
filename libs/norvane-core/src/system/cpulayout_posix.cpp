// Linux: the Windows record layout built from the kernel's sysfs view of the processors.
#include "norvane-core/system/cpulayout.h"

namespace norvane {

std::optional<ProcessorInfoBlock> platform_logical_processor_info() {
  ProcessorInfoBlock block = processor_info_from_sysfs("/sys");
  if (block.empty()) return std::nullopt;
  return block;
}

}  // namespace norvane
