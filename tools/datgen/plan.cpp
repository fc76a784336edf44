// The sample plan: family counts scaled from a real pair, sparse ids, a landblock grid around 0xA9B4.
#include "tools/datgen/plan.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "common/splitmix64.h"
#include "tools/datgen/village.h"

namespace qm {

namespace {

struct FamilySize {
  SampleFamily family;
  std::string_view name;
  std::uint8_t prefix;
  std::uint32_t full;  // files at scale 1
  std::uint32_t min;   // files at any scale, so that small pairs still hold every family
};

// Counts close to a real portal database of about 80,000 files.
constexpr FamilySize kFamilies[] = {
    {SampleFamily::GfxObj, "GfxObj", 0x01, 26000, 32},
    {SampleFamily::Setup, "Setup", 0x02, 6000, 4},
    {SampleFamily::Animation, "Animation", 0x03, 8000, 8},
    {SampleFamily::Palette, "Palette", 0x04, 1800, 3},
    {SampleFamily::SurfaceTexture, "SurfaceTexture", 0x05, 4000, kShowcaseTextureCount + 3},
    {SampleFamily::Texture, "Texture", 0x06, 14000, kShowcaseTextureCount + 8},
    {SampleFamily::Surface, "Surface", 0x08, 5000, 30},
    {SampleFamily::MotionTable, "MotionTable", 0x09, 1000, 3},
    {SampleFamily::Wave, "Wave", 0x0A, 3500, 2},
    {SampleFamily::Environment, "Environment", 0x0D, 1200, 2},
    {SampleFamily::Table, "Table", 0x0E, 0, 0},
    {SampleFamily::PaletteSet, "PaletteSet", 0x0F, 1800, 2},
    {SampleFamily::Clothing, "Clothing", 0x10, 1500, 2},
    {SampleFamily::DegradeInfo, "DegradeInfo", 0x11, 2000, 2},
    {SampleFamily::Scene, "Scene", 0x12, 250, 4},
    {SampleFamily::Region, "Region", 0x13, 0, 0},
    {SampleFamily::SoundTable, "SoundTable", 0x20, 450, 1},
    {SampleFamily::CombatTable, "CombatTable", 0x30, 100, 1},
    {SampleFamily::ParticleEmitter, "ParticleEmitter", 0x32, 1800, 2},
    {SampleFamily::PhysicsScript, "PhysicsScript", 0x33, 2000, 2},
    {SampleFamily::PhysicsScriptTable, "PhysicsScriptTable", 0x34, 400, 1},
};

// The table ids the micro profile asks for are among these.
constexpr std::uint32_t kTableCount = 0x1F;

// Environment cells per populated landblock: many small towns, some dungeons of a few hundred cells.
std::uint32_t draw_cell_count(SplitMix64& rng) {
  static constexpr std::uint32_t kWeights[] = {15, 20, 20, 18, 14, 9, 4};  // octaves 2^1 .. 2^7
  std::uint32_t pick = rng.below(100);
  std::uint32_t octave = 1;
  for (std::uint32_t w : kWeights) {
    if (pick < w) break;
    pick -= w;
    ++octave;
  }
  return rng.between(1u << octave, (2u << octave) - 1);
}

std::vector<std::uint32_t> sparse_ids(std::uint8_t prefix, std::uint32_t count, SplitMix64& rng) {
  std::vector<std::uint32_t> ids;
  ids.reserve(count);
  std::uint32_t next = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    ids.push_back(std::uint32_t{prefix} << 24 | next);
    next += rng.chance(25) ? rng.between(2, 4) : 1;  // retired ids leave gaps
  }
  return ids;
}

// `n` positions spread evenly over [0, count).
std::vector<std::uint64_t> spread(std::uint64_t count, std::uint64_t n) {
  std::vector<std::uint64_t> at;
  if (count == 0) return at;
  n = std::min(n, count);
  for (std::uint64_t k = 0; k < n; ++k) at.push_back((2 * k + 1) * count / (2 * n));
  return at;
}

}  // namespace

std::uint64_t item_seed(std::uint64_t seed, std::uint64_t what, std::uint64_t index) {
  SplitMix64 a(seed ^ (what * 0xD6E8FEB86659FD93ull));
  SplitMix64 b(a.next() ^ (index * 0xA0761D6478BD642Full));
  return b.next();
}

namespace {

std::size_t pick_weighted(SplitMix64& rng, std::span<const std::uint32_t> weights) {
  std::uint32_t total = 0;
  for (std::uint32_t w : weights) total += w;
  std::uint32_t pick = rng.below(total);
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (pick < weights[i]) return i;
    pick -= weights[i];
  }
  return weights.size() - 1;
}

bool indexed(std::uint32_t format) { return PixelFormat::has_palette(format); }

// Formats by share of a real portal database's textures; bytes a pixel from 0.5 (DXT1) to 4.
constexpr std::uint32_t kFormats[] = {PixelFormat::Dxt1,    PixelFormat::Dxt5,     PixelFormat::Dxt3,
                                      PixelFormat::R8G8B8,  PixelFormat::A8R8G8B8, PixelFormat::P8,
                                      PixelFormat::Index16, PixelFormat::R5G6B5,   PixelFormat::A4R4G4B4,
                                      PixelFormat::A8,      PixelFormat::LandscapeR8G8B8, PixelFormat::LandscapeAlpha,
                                      PixelFormat::Jpeg};
constexpr std::uint32_t kFormatWeights[] = {35, 15, 4, 14, 10, 10, 3, 3, 2, 1, 1, 1, 1};

// A picture that the format can hold: holes need an alpha channel or palette index 0, a soft alpha
// needs an alpha channel of more than one bit.
TexturePicture pick_picture(SplitMix64& rng, std::uint32_t format) {
  namespace pf = PixelFormat;
  const bool soft_alpha = format == pf::Dxt3 || format == pf::Dxt5 || format == pf::A8R8G8B8 || format == pf::A4R4G4B4 ||
                          format == pf::A8 || format == pf::LandscapeAlpha;
  const bool holes = soft_alpha || format == pf::Dxt1 || indexed(format);
  if (soft_alpha && rng.chance(30)) return rng.chance(50) ? TexturePicture::Glow : TexturePicture::Leaves;
  if (holes && rng.chance(15)) return rng.chance(50) ? TexturePicture::Grate : TexturePicture::Leaves;
  return static_cast<TexturePicture>(rng.below(7));  // the opaque ones
}

// Render surfaces, grouped into surface textures, then the surfaces that draw them.
void plan_textures(SamplePlan& plan, std::uint64_t seed) {
  const auto& textures = plan.family(SampleFamily::Texture).ids;
  const auto& surface_textures = plan.family(SampleFamily::SurfaceTexture).ids;
  const auto& palettes = plan.family(SampleFamily::Palette).ids;
  const auto& surfaces = plan.family(SampleFamily::Surface).ids;
  const std::uint32_t k = kShowcaseTextureCount;

  plan.render_surfaces.resize(textures.size());
  plan.surface_textures.resize(surface_textures.size());
  for (std::uint32_t i = 0; i < k; ++i) {
    const ShowcaseTexture& t = kShowcaseTextures[i];
    plan.render_surfaces[i] = {t.format, t.width, t.height, t.picture, 0, indexed(t.format) ? palettes[0] : 0};
    plan.surface_textures[i] = {textures[i]};
  }
  // The other textures in runs, one run per surface texture, each run one picture at halving sizes.
  const std::size_t runs = surface_textures.size() - k;
  const std::size_t rest = textures.size() - k;
  for (std::size_t j = 0; j < runs; ++j) {
    const std::size_t first = k + j * rest / runs;
    const std::size_t last = k + (j + 1) * rest / runs;
    if (first == last) {  // more surface textures than textures: share a showcase one
      plan.surface_textures[k + j] = {textures[j % k]};
      continue;
    }
    SplitMix64 rng(item_seed(seed, 0x05, surface_textures[k + j]));
    static constexpr std::uint32_t kSideWeights[] = {5, 13, 26, 32, 20, 4};  // 32 .. 1024
    const std::uint32_t format = kFormats[pick_weighted(rng, kFormatWeights)];
    std::uint32_t side = 32u << pick_weighted(rng, kSideWeights);
    if (format == PixelFormat::Jpeg) side = std::min(side, 256u);  // drawn whole, so kept small
    const std::uint32_t width = side;
    const std::uint32_t height = rng.chance(30) ? side / 2 : side;
    const TexturePicture picture = pick_picture(rng, format);
    const std::uint32_t variant = rng.below(2);
    const std::uint32_t palette = indexed(format) ? palettes[rng.below(static_cast<std::uint32_t>(palettes.size()))] : 0;
    for (std::size_t i = first; i < last; ++i) {
      const auto level = static_cast<std::uint32_t>(i - first);
      plan.render_surfaces[i] = {format, std::max(width >> level, 1u), std::max(height >> level, 1u), picture, variant, palette};
      plan.surface_textures[k + j].push_back(textures[i]);
    }
  }

  // One surface of each kind and of each showcase texture first: index of the surface texture (or
  // none), flags, the palette that overrides the texture's own (an index into the palettes), colour.
  struct ShowcaseSurface {
    int texture;
    std::uint32_t flags;
    int palette;
    std::uint32_t colour;
    float translucency;
    float luminosity;
  };
  using S = Surface;
  static constexpr ShowcaseSurface kShowcaseSurfaces[] = {
      {-1, S::kSolidColour, -1, 0xFF8A6B45, 0, 0},
      {0, S::kImage, -1, 0, 0, 0},
      {1, S::kClipMap, -1, 0, 0, 0},
      {2, S::kClipMap, -1, 0, 0, 0},
      {3, S::kImage | S::kTranslucent | S::kAlpha, -1, 0, 0.5f, 0},
      {4, S::kImage, -1, 0, 0, 0},
      {5, S::kClipMap, -1, 0, 0, 0},
      {6, S::kImage, -1, 0, 0, 0},
      {7, S::kImage, -1, 0, 0, 0},
      {8, S::kImage | S::kTranslucent | S::kAdditive, -1, 0, 0.3f, 0},
      {9, S::kImage, 1, 0, 0, 0},   // P8 under another palette than its own
      {10, S::kImage, 1, 0, 0, 0},  // INDEX16 under another palette than its own
      {11, S::kImage, -1, 0, 0, 0},
      {12, S::kImage | S::kAlpha, -1, 0, 0, 0},
      {13, S::kImage, -1, 0, 0, 0},
      {14, S::kImage, -1, 0, 0, 0},
      {15, S::kImage, -1, 0, 0, 0},
      {16, S::kClipMap, -1, 0, 0, 0},
      {9, S::kImage, -1, 0, 0, 0},  // P8 under its own palette
      {-1, S::kSolidColour | S::kLuminous, -1, 0xFFFFE080, 0, 1.0f},
      {-1, S::kSolidColour | S::kTranslucent, -1, 0x804080FF, 0.5f, 0},
      {17, S::kImage, -1, 0, 0, 0},  // rock
      {18, S::kImage, -1, 0, 0, 0},  // dirt
      {19, S::kImage, -1, 0, 0, 0},  // sand
      {20, S::kImage, -1, 0, 0, 0},  // water
      {21, S::kImage, -1, 0, 0, 0},  // snow
      {22, S::kImage, -1, 0, 0, 0},  // roof shingles
  };
  constexpr std::size_t kShowcaseSurfaceCount = std::size(kShowcaseSurfaces);
  plan.surfaces.resize(surfaces.size());
  for (std::size_t i = 0; i < kShowcaseSurfaceCount; ++i) {
    const ShowcaseSurface& c = kShowcaseSurfaces[i];
    Surface& s = plan.surfaces[i];
    s.type_flags = c.flags;
    s.texture_id = c.texture < 0 ? 0 : surface_textures[static_cast<std::size_t>(c.texture)];
    s.palette_id = c.palette < 0 ? 0 : palettes[static_cast<std::size_t>(c.palette)];
    s.colour = c.colour;
    s.translucency = c.translucency;
    s.luminosity = c.luminosity;
    s.diffuse = 1.0f;
  }
  // Then every other surface texture in turn: a clip map when its picture has holes, a translucent
  // surface when it glows, now and then a solid colour, else an opaque image.
  const std::size_t others = surface_textures.size() > k ? surface_textures.size() - k : surface_textures.size();
  for (std::size_t i = kShowcaseSurfaceCount; i < surfaces.size(); ++i) {
    SplitMix64 rng(item_seed(seed, 0x08, surfaces[i]));
    const std::size_t t = (surface_textures.size() > k ? k : 0) + (i - kShowcaseSurfaceCount) % others;
    const std::uint32_t first_texture = plan.surface_textures[t].front();
    const auto at = static_cast<std::size_t>(
        std::lower_bound(textures.begin(), textures.end(), first_texture) - textures.begin());
    const RenderSurfacePlan& look = plan.render_surfaces[at];
    Surface& s = plan.surfaces[i];
    s.diffuse = rng.real(0.6f, 1.0f);
    if (picture_has_holes(look.picture)) {
      s.type_flags = Surface::kClipMap;
    } else if (look.picture == TexturePicture::Glow) {
      s.type_flags = Surface::kImage | Surface::kTranslucent | (rng.chance(50) ? Surface::kAdditive : Surface::kAlpha);
      s.translucency = rng.real(0.2f, 0.7f);
    } else if (rng.chance(12)) {
      s.type_flags = Surface::kSolidColour;
      s.colour = 0xFF000000u | rng.u32() >> 8;
      continue;
    } else {
      s.type_flags = Surface::kImage;
    }
    s.texture_id = surface_textures[t];
    if (indexed(look.format) && rng.chance(30)) s.palette_id = palettes[rng.below(static_cast<std::uint32_t>(palettes.size()))];
  }
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const std::uint32_t flags = plan.surfaces[i].type_flags;
    if (flags == Surface::kImage || flags == Surface::kSolidColour) plan.wall_surfaces.push_back(surfaces[i]);
  }
}

}  // namespace

const FamilyPlan& SamplePlan::family(SampleFamily f) const {
  return *std::find_if(portal.begin(), portal.end(), [f](const FamilyPlan& p) { return p.family == f; });
}

std::uint64_t SamplePlan::portal_file_count() const {
  std::uint64_t n = 0;
  for (const auto& f : portal) n += f.ids.size();
  return n;
}

std::uint64_t SamplePlan::cell_file_count() const {
  std::uint64_t n = 0;
  for (const auto& lb : landblocks) n += 2 + lb.cell_count;
  return n;
}

SamplePlan make_sample_plan(double scale, std::uint64_t seed, CellMix cell_mix) {
  SamplePlan plan;
  plan.cell_mix = cell_mix;
  SplitMix64 rng(item_seed(seed, 0x706C616E, 0));
  // Beside many small cells, a portal side of about 300 MB at scale 1, as in the pair they mimic.
  const double portal_scale = cell_mix == CellMix::SmallCells ? scale / 5 : scale;
  for (const FamilySize& f : kFamilies) {
    FamilyPlan family{f.family, f.name, f.prefix, {}};
    if (f.family == SampleFamily::Table) {
      for (std::uint32_t i = 1; i <= kTableCount; ++i) family.ids.push_back(0x0E000000u | i);
    } else if (f.family == SampleFamily::Region) {
      family.ids.push_back(0x13000000u);
    } else {
      const auto count = std::max<std::uint32_t>(f.min, static_cast<std::uint32_t>(std::lround(f.full * portal_scale)));
      family.ids = sparse_ids(f.prefix, count, rng);
    }
    plan.portal.push_back(std::move(family));
  }

  // Most Environments hold one cell structure (the first always does, so that it also reads as an
  // environment cell), dungeon pieces a few.
  const auto& environments = plan.family(SampleFamily::Environment).ids;
  for (std::uint32_t id : environments) {
    SplitMix64 env_rng(item_seed(seed, 0x456E76, id));
    EnvironmentPlan e;
    e.cell_structs = id == environments.front() || env_rng.chance(70) ? 1 : env_rng.between(2, 6);
    e.surfaces = env_rng.between(1, 4);
    e.polygons = env_rng.between(6, 120);
    plan.environments.push_back(e);
  }
  // The village's rooms.
  plan.environments[0] = {1, kRoomSurfaceCount, house_room_polygons().count};
  plan.environments[1] = {1, kRoomSurfaceCount, dungeon_room_polygons().count};

  plan_textures(plan, seed);

  // A square of landblocks centred on 0xA9B4 (within 0..0xFE on both axes), its area proportional
  // to the scale; about a quarter of them hold buildings or dungeons, and so environment cells.
  const auto side = static_cast<int>(std::clamp<long>(std::lround(255.0 * std::sqrt(scale)), 3, 255));
  const int x0 = std::clamp(0xA9 - side / 2, 0, 255 - side);
  const int y0 = std::clamp(0xB4 - side / 2, 0, 255 - side);
  for (int x = x0; x < x0 + side; ++x) {
    for (int y = y0; y < y0 + side; ++y) {
      LandblockPlan lb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0};
      if (in_village(lb.x, lb.y)) {
        lb.cell_count = village_cell_count(lb.x, lb.y);
      } else if (cell_mix == CellMix::SmallCells) {
        lb.cell_count = rng.chance(50) ? rng.between(1, 17) : 0;  // 4.5 cells per landblock on average
      } else if (rng.chance(23)) {
        lb.cell_count = draw_cell_count(rng);
      }
      plan.landblocks.push_back(lb);
    }
  }

  const auto& gfx = plan.family(SampleFamily::GfxObj).ids;
  for (std::uint64_t i : spread(gfx.size(), std::max<std::uint64_t>(2, gfx.size() / 4000))) {
    plan.damaged_gfx_objs.push_back(gfx[i]);
  }
  std::size_t next_model = 0;
  for (std::uint32_t id : gfx) {
    if (std::binary_search(plan.damaged_gfx_objs.begin(), plan.damaged_gfx_objs.end(), id)) continue;
    if (next_model >= kShowcaseModelCount + kVillageModelCount) break;
    if (next_model >= kShowcaseModelCount) plan.village_models[next_model - kShowcaseModelCount] = id;
    ++next_model;
  }
  // Damage spares the village while there are cells elsewhere.
  const bool spare_village = std::any_of(plan.landblocks.begin(), plan.landblocks.end(), [](const LandblockPlan& lb) {
    return lb.cell_count > 0 && !in_village(lb.x, lb.y);
  });
  const auto damageable = [&](const LandblockPlan& lb) { return !spare_village || !in_village(lb.x, lb.y); };
  std::uint64_t cells = 0;
  for (const auto& lb : plan.landblocks) cells += damageable(lb) ? lb.cell_count : 0;
  auto at = spread(cells, std::max<std::uint64_t>(2, cells / 100000));
  std::uint64_t seen = 0;
  std::size_t next = 0;
  for (const auto& lb : plan.landblocks) {
    if (!damageable(lb)) continue;
    while (next < at.size() && at[next] < seen + lb.cell_count) {
      plan.damaged_cells.push_back(lb.base() | static_cast<std::uint32_t>(0x0100 + (at[next] - seen)));
      ++next;
    }
    seen += lb.cell_count;
  }
  return plan;
}

}  // namespace qm
