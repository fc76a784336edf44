// What the sample pair holds at one scale: file families, ids, landblocks and damaged entries, before any byte is made.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qm {

// Scale 1 is the size of a real pair: about 80,000 portal files, 600,000 cell files, 2 GB.
inline constexpr double kDemoScale = 0.002;
// DAT block offsets are 32-bit, so a DAT must stay below 4 GiB.
inline constexpr double kMaxScale = 2.0;

enum class SampleFamily : std::uint8_t {
  GfxObj,
  Setup,
  Animation,
  Palette,
  SurfaceTexture,
  Texture,
  Surface,
  MotionTable,
  Wave,
  Environment,
  Table,
  PaletteSet,
  Clothing,
  DegradeInfo,
  Scene,
  Region,
  SoundTable,
  CombatTable,
  ParticleEmitter,
  PhysicsScript,
  PhysicsScriptTable,
};

struct FamilyPlan {
  SampleFamily family;
  std::string_view name;
  std::uint8_t prefix;
  std::vector<std::uint32_t> ids;  // ascending, all with the family's prefix
};

struct LandblockPlan {
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  std::uint32_t cell_count = 0;  // environment cells 0xXXYY0100 onwards

  std::uint32_t base() const { return std::uint32_t{x} << 24 | std::uint32_t{y} << 16; }
};

// One Environment's make-up, which every cell built on it agrees with.
struct EnvironmentPlan {
  std::uint32_t cell_structs = 1;
  std::uint32_t surfaces = 1;  // its polygons name entries 0 .. surfaces - 1 of a cell's surface list
  std::uint32_t polygons = 6;  // drawing polygons of each cell structure
};

// How the pair is made up. Standard follows a real pair; SmallCells packs about 300,000
// environment cells of 100 to 400 bytes into the grid at scale 1, beside a portal side a fifth of
// the standard one: the mix in which the cost of each entry, not of its bytes, dominates a conversion.
enum class CellMix : std::uint8_t { Standard, SmallCells };

struct SamplePlan {
  CellMix cell_mix = CellMix::Standard;
  std::vector<FamilyPlan> portal;         // ascending by prefix
  std::vector<LandblockPlan> landblocks;  // ascending by id
  std::vector<std::uint32_t> damaged_gfx_objs;  // ascending; their payloads do not parse
  std::vector<std::uint32_t> damaged_cells;     // ascending; their payloads do not parse
  std::vector<EnvironmentPlan> environments;    // one per Environment id, in the same order

  const FamilyPlan& family(SampleFamily f) const;
  std::uint64_t portal_file_count() const;
  std::uint64_t cell_file_count() const;
};

// Deterministic from (scale, seed). Whatever the scale, the portal side holds the ids
// 0x0E000001 to 0x0E00001F and the cell grid holds the 3 x 3 landblocks around 0xA9B4, each with cells.
SamplePlan make_sample_plan(double scale, std::uint64_t seed, CellMix cell_mix = CellMix::Standard);

// A seed for one item, independent of the order in which items are made.
std::uint64_t item_seed(std::uint64_t seed, std::uint64_t what, std::uint64_t index);

}  // namespace qm
