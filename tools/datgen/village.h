// The sample world's village: landblock 0xA9B4 and its eight neighbours, laid out by hand rather
// than drawn at random: hills, a level green with houses along a crossroads, farmsteads, woods and,
// under one neighbour, a dungeon.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "dat/formats/env_cell.h"
#include "dat/formats/landblock_info.h"
#include "dat/formats/village_samples.h"
#include "tools/datgen/plan.h"

namespace qm {

inline constexpr std::uint8_t kVillageX = 0xA9;
inline constexpr std::uint8_t kVillageY = 0xB4;
// The neighbour with rooms under ground instead of a farmstead.
inline constexpr std::uint8_t kDungeonX = 0xAA;
inline constexpr std::uint8_t kDungeonY = 0xB5;
inline constexpr std::uint32_t kDungeonColumns = 4;
inline constexpr std::uint32_t kDungeonRows = 3;

// Terrain types (bits 2-6 of a terrain word) the sample region names.
enum SampleTerrain : std::uint32_t {
  kRock = 0,
  kGrass = 1,
  kLushGrass = 3,
  kMarsh = 4,
  kDirt = 5,
  kSand = 10,
  kMeadow = 13,
  kSnow = 15,
  kShallowWater = 17,
  kDeepWater = 20,
  kForest = 21,
  kRoad = 22,
};

// Scene types of the sample region: what scenery bits may grow.
enum SampleSceneType : std::uint32_t { kNoScenery = 0, kWoodScenery = 1, kMeadowScenery = 2, kRockScenery = 3 };

bool in_village(std::uint8_t x, std::uint8_t y);  // one of the nine landblocks
std::uint32_t village_cell_count(std::uint8_t x, std::uint8_t y);

// The sample region's land height table: half a metre a step, two above 160.
float sample_land_height(std::uint8_t h);

// Heights and terrain words over the world's vertex grid. Inside the nine landblocks the village
// decides alone; for some way around them its hills fade into `world` (the height, or the smooth
// height that picks terrain types, the world would have there); elsewhere `world` is returned.
int village_height(std::uint64_t seed, std::uint32_t gx, std::uint32_t gy, int world);
std::optional<std::uint16_t> village_terrain_word(std::uint64_t seed, std::uint32_t gx, std::uint32_t gy);

// What the village's records name: graphics objects by VillageModel, the two room Environments,
// setups that idle, and the surfaces of rooms.
struct VillageNames {
  std::array<std::uint32_t, kVillageModelCount> models{};
  std::uint32_t house_room = 0;    // Environment
  std::uint32_t dungeon_room = 0;  // Environment
  std::vector<std::uint32_t> creatures;  // setups whose motion table idles them
  VillageSurfaces surfaces;
};

struct VillageLandblock {
  LandblockInfo info;
  std::vector<EnvCell> cells;  // 0xXXYY0100 onwards, as many as info.num_cells
};
// REQUIRES: in_village(lb.x, lb.y).
VillageLandblock village_landblock(const LandblockPlan& lb, std::uint64_t seed, const VillageNames& names);

}  // namespace qm
