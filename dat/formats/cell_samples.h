// Deterministic sample environment cells for tests, demo data, fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dat/formats/env_cell.h"

namespace qm {

struct CellSampleOptions {
  std::uint32_t id = 0xA9B40100;  // landblock in the high half, cell index (from 0x0100) in the low
  // Clamped to what the counts can hold: 255, 255 and 65,535.
  std::uint32_t surface_count = 4;
  std::uint32_t portal_count = 2;
  std::uint32_t visible_cell_count = 8;
  bool stabs = true;  // flag 0x02, with stab_count stabs (possibly none)
  std::uint32_t stab_count = 3;
  bool restriction = false;       // flag 0x08 and a restriction id
  std::uint32_t extra_flags = 0;  // other flag bits, carried through

  // What the cell names, when the caller knows what exists; unset or empty, seeded values.
  std::vector<std::uint16_t> surfaces;        // low halves of Surface ids (0x08); replaces surface_count
  std::optional<std::uint16_t> environment;   // low half of the Environment id (0x0D)
  std::optional<std::uint16_t> cell_structure;
  std::uint32_t portal_polygons = 64;         // portals name polygons below this
  // Cells of the landblock (0x0100 onwards); when set, portals and visible cells name only those.
  std::uint32_t landblock_cells = 0;
  std::span<const std::uint32_t> stab_models;  // placed objects are drawn from these
};

// A cell placed in its landblock, with portals and visible cells naming neighbouring cells, and
// placed objects. Same seed and options, same cell.
EnvCell build_sample_env_cell(std::uint64_t seed, const CellSampleOptions& options = {});
std::vector<std::uint8_t> sample_env_cell(std::uint64_t seed, CellSampleOptions options = {});

// The sample payload cut short at a seeded point past its header, for demos and fuzz seeds.
std::vector<std::uint8_t> truncated_env_cell(std::uint64_t seed, CellSampleOptions options = {});

}  // namespace qm
