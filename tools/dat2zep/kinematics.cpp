// Motion kinematics derivation (not yet derived: the archive gets no asset).
#include "tools/dat2zep/kinematics.h"

namespace qm {

ToolStatus derive_motion_kinematics(std::span<const LoadedDatInput> /*inputs*/, ZepStreamWriter& /*writer*/,
                                    const std::filesystem::path& /*output*/) {
  return {};
}

}  // namespace qm
