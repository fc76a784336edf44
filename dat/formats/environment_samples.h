// Deterministic sample Environments for tests, demo data, fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "dat/formats/environment.h"

namespace qm {

struct EnvironmentSampleOptions {
  std::uint32_t id = 0x0D000001;
  // One cell structure is the common case, and such a record also reads as an environment cell.
  std::uint32_t cell_structs = 1;
  std::uint32_t vertex_count = 48;
  std::uint32_t polygon_count = 40;
  std::uint32_t physics_polygon_count = 12;
  std::uint32_t portal_count = 2;
  // Polygons name surfaces 0 .. surface_count - 1 of the list each cell built on the record holds.
  std::uint32_t surface_count = 3;
  bool drawing_tree = true;  // on every other cell structure, starting with the first
};

// Each cell structure is a box-shaped mesh (a room's walls) with drawing polygons and their split-only and drawing trees, and
// physics polygons with their tree; keys count from 0. Same seed and options, same record.
Environment build_sample_environment(std::uint64_t seed, const EnvironmentSampleOptions& options = {});
std::vector<std::uint8_t> sample_environment(std::uint64_t seed, const EnvironmentSampleOptions& options = {});

}  // namespace qm
