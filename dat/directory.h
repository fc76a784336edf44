// The DAT directory: its node and entry layouts, and the walk that flattens the tree into entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dat/block_chain.h"
#include "dat/error.h"

namespace qm {

struct DatFileEntry {
  static constexpr std::size_t kSize = 24;

  std::uint32_t bit_flags = 0;
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  bool compressed() const { return (bit_flags & 1) != 0; }
};

// Layout of one directory node.
struct DatNode {
  static constexpr std::size_t kBranches = 62;
  // Some writers fill unused branch slots with this instead of 0; in the first slot it marks a leaf.
  static constexpr std::uint32_t kUnusedBranchFiller = 0xCDCDCDCD;
  static constexpr std::size_t kEntrySlots = 61;
  static constexpr std::size_t kEntriesOffset = 4 * kBranches + 4;  // 252
  static constexpr std::uint32_t kSize = kEntriesOffset + kEntrySlots * DatFileEntry::kSize;  // 1716
};

struct DatDirectory {
  std::vector<DatFileEntry> entries;  // one per distinct id, ascending by id
  // Whether the tree was read as a sound B-tree, in key order, rather than walked node by node and
  // sorted (for tests and diagnostics).
  bool in_key_order = false;
};

// Loads the directory whose root node is at `root_offset` (0: an empty directory). Of ids met more
// than once, the one met last in a depth-first walk in branch order wins. A cyclic or implausibly
// large tree fails instead of looping or growing without end.
DatResult<DatDirectory> read_directory(const BlockChains& chains, std::uint32_t root_offset);

}  // namespace qm
