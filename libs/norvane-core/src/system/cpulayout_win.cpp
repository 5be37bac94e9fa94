// Windows: the logical-processor block of GetLogicalProcessorInformationEx for every relationship.
#include <windows.h>

#include "norvane-core/system/cpulayout.h"

namespace norvane {

std::optional<ProcessorInfoBlock> platform_logical_processor_info() {
  DWORD length = 0;
  (void)GetLogicalProcessorInformationEx(RelationAll, nullptr, &length);
  // The first call has no buffer and is expected to fail; it serves to report the number of bytes
  // needed.
  if (length == 0) return std::nullopt;
  ProcessorInfoBlock block(length, 0);
  if (!GetLogicalProcessorInformationEx(RelationAll,
                                        reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(block.data()), &length))
    return std::nullopt;
  // The second call reports the bytes written, so the unused tail is cut off and cannot be read as
  // records.
  block.resize(std::min<std::size_t>(length, block.size()));
  return block;
}

}  // namespace norvane
