// What the sample pair holds at one scale: file families, ids, landblocks and damaged entries, before any byte is made.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "dat/formats/surface.h"
#include "dat/formats/texture_samples.h"
#include "dat/formats/village_samples.h"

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

// One RenderSurface (0x06): its picture, format and size. Textures of one SurfaceTexture share a
// picture and format, largest first, each half the size of the one before.
struct RenderSurfacePlan {
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TexturePicture picture = TexturePicture::Checker;
  std::uint32_t variant = 0;          // the picture's colours: two per picture, format and size
  std::uint32_t default_palette = 0;  // indexed formats only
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
  std::vector<RenderSurfacePlan> render_surfaces;             // one per Texture id
  std::vector<std::vector<std::uint32_t>> surface_textures;  // RenderSurface ids, per SurfaceTexture id
  std::vector<Surface> surfaces;                              // one per Surface id
  // Surfaces that models and rooms are mostly made of: opaque images and solid colours.
  std::vector<std::uint32_t> wall_surfaces;
  // The graphics objects that follow the showcase models (the first kShowcaseModelCount that parse),
  // by VillageModel.
  std::array<std::uint32_t, kVillageModelCount> village_models{};

  const FamilyPlan& family(SampleFamily f) const;
  std::uint64_t portal_file_count() const;
  std::uint64_t cell_file_count() const;
};

// The first graphics objects that parse show the showcase surfaces on simple shapes.
inline constexpr std::size_t kShowcaseModelCount = 8;

// Deterministic from (scale, seed). Whatever the scale, the portal side holds the ids
// 0x0E000001 to 0x0E00001F, the first textures and surfaces are one of each pixel format and edge
// case and one of each kind of surface (see kShowcaseTextures), the graphics objects lead with the
// showcase and village models, the first two Environments are a house's room and a dungeon's vault,
// and the cell grid holds the 3 x 3 landblocks around 0xA9B4, laid out as a village (see village.h).
SamplePlan make_sample_plan(double scale, std::uint64_t seed, CellMix cell_mix = CellMix::Standard);

// Leads the Texture family at every scale; SurfaceTexture i holds RenderSurface i of these.
struct ShowcaseTexture {
  std::uint32_t format;
  std::uint32_t width;
  std::uint32_t height;
  TexturePicture picture;
};
inline constexpr ShowcaseTexture kShowcaseTextures[] = {
    {PixelFormat::Dxt1, 256, 256, TexturePicture::Bricks},
    {PixelFormat::Dxt1, 30, 22, TexturePicture::Grate},  // odd size, three-colour blocks with holes
    {PixelFormat::Dxt3, 128, 128, TexturePicture::Leaves},
    {PixelFormat::Dxt5, 128, 128, TexturePicture::Glow},
    {PixelFormat::R8G8B8, 128, 128, TexturePicture::Planks},
    {PixelFormat::A8R8G8B8, 64, 64, TexturePicture::Leaves},
    {PixelFormat::R5G6B5, 64, 64, TexturePicture::Tiles},
    {PixelFormat::A4R4G4B4, 64, 64, TexturePicture::Emblem},
    {PixelFormat::A8, 64, 64, TexturePicture::Glow},
    {PixelFormat::P8, 128, 128, TexturePicture::Checker},
    {PixelFormat::Index16, 128, 128, TexturePicture::Stripes},
    {PixelFormat::LandscapeR8G8B8, 128, 128, TexturePicture::Grass},
    {PixelFormat::LandscapeAlpha, 128, 128, TexturePicture::Grass},
    {PixelFormat::Jpeg, 192, 128, TexturePicture::Emblem},
    {PixelFormat::Dxt5, 20, 13, TexturePicture::Emblem},   // odd size
    {PixelFormat::R8G8B8, 17, 9, TexturePicture::Stripes},  // odd size
    {PixelFormat::P8, 33, 17, TexturePicture::Grate},       // odd size, holes at index 0
    // The ground the region's terrain types draw, beside the grass above.
    {PixelFormat::LandscapeR8G8B8, 128, 128, TexturePicture::Rock},
    {PixelFormat::LandscapeR8G8B8, 128, 128, TexturePicture::Dirt},
    {PixelFormat::LandscapeR8G8B8, 128, 128, TexturePicture::Sand},
    {PixelFormat::LandscapeR8G8B8, 128, 128, TexturePicture::Water},
    {PixelFormat::LandscapeR8G8B8, 128, 128, TexturePicture::Snow},
    {PixelFormat::Dxt1, 128, 128, TexturePicture::Shingles},  // roofs
};
inline constexpr std::uint32_t kShowcaseTextureCount = std::size(kShowcaseTextures);

// A seed for one item, independent of the order in which items are made.
std::uint64_t item_seed(std::uint64_t seed, std::uint64_t what, std::uint64_t index);

}  // namespace qm
