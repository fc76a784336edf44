// Dispatch of the pruning step by file type.
#include "tools/dat2zep/prune.h"

namespace qm {

PruneResult prune_payload(std::uint32_t /*file_type*/, std::vector<std::uint8_t> payload) {
  return {std::move(payload), false};
}

}  // namespace qm
