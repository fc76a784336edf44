// The payload pruning step: graphics objects, setups and environment cells rewritten into smaller forms.
#pragma once

#include <cstdint>
#include <vector>

namespace qm {

struct PruneResult {
  std::vector<std::uint8_t> bytes;
  bool rewritten = false;
};

// Never fails: a payload that does not parse or re-serialise comes back as it was, not rewritten.
PruneResult prune_payload(std::uint32_t file_type, std::vector<std::uint8_t> payload);

}  // namespace qm
