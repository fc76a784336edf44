// Byte builders for the sample files the converter stores without parsing: sounds, assorted
// tables, and the landblock records of the cell database.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/datgen/plan.h"

namespace qm {

// A smooth field over the world's vertex grid, 0..255: seeded values on a lattice every `cell`
// vertices, interpolated, so that neighbouring landblocks agree along their edges.
int smooth_field(std::uint64_t seed, std::uint64_t what, std::uint32_t gx, std::uint32_t gy, std::uint32_t cell);

// A 16-bit mono PCM sound of 0.1 to 2.5 seconds: tones under noise.
std::vector<std::uint8_t> wave_payload(std::uint32_t id, std::uint64_t seed);
// The other families: an id, then records of references to related files of the plan, small
// numbers and coordinates, sized by family (tens of bytes to hundreds of KB for the region).
std::vector<std::uint8_t> record_payload(SampleFamily family, std::uint32_t id, std::uint64_t seed, const SamplePlan& plan);

// The 252-byte terrain record 0xXXYYFFFF; heights agree along the edges of neighbouring landblocks,
// and terrain types form regions over the world: water in the hollows, shores, meadows and forests,
// rock and snow on the heights, and roads across them.
std::vector<std::uint8_t> landblock_payload(const LandblockPlan& lb, bool has_objects, std::uint64_t seed);
// The 0xXXYYFFFE record: cell count, placed objects (drawn from `models`) and buildings (from
// `building_models`) with their portals.
std::vector<std::uint8_t> landblock_info_payload(const LandblockPlan& lb, std::uint64_t seed,
                                                 std::span<const std::uint32_t> models,
                                                 std::span<const std::uint32_t> building_models);

}  // namespace qm
