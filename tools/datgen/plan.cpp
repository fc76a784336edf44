// The sample plan: family counts scaled from a real pair, sparse ids, a landblock grid around 0xA9B4.
#include "tools/datgen/plan.h"

#include <algorithm>
#include <cmath>

#include "common/splitmix64.h"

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
    {SampleFamily::GfxObj, "GfxObj", 0x01, 26000, 6},
    {SampleFamily::Setup, "Setup", 0x02, 6000, 4},
    {SampleFamily::Animation, "Animation", 0x03, 8000, 8},
    {SampleFamily::Palette, "Palette", 0x04, 1800, 2},
    {SampleFamily::SurfaceTexture, "SurfaceTexture", 0x05, 4000, 2},
    {SampleFamily::Texture, "Texture", 0x06, 14000, 6},
    {SampleFamily::Surface, "Surface", 0x08, 5000, 2},
    {SampleFamily::MotionTable, "MotionTable", 0x09, 1000, 3},
    {SampleFamily::Wave, "Wave", 0x0A, 3500, 2},
    {SampleFamily::Environment, "Environment", 0x0D, 1200, 2},
    {SampleFamily::Table, "Table", 0x0E, 0, 0},
    {SampleFamily::PaletteSet, "PaletteSet", 0x0F, 1800, 2},
    {SampleFamily::Clothing, "Clothing", 0x10, 1500, 2},
    {SampleFamily::DegradeInfo, "DegradeInfo", 0x11, 2000, 2},
    {SampleFamily::Scene, "Scene", 0x12, 250, 1},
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

  // A square of landblocks centred on 0xA9B4 (within 0..0xFE on both axes), its area proportional
  // to the scale; about a quarter of them hold buildings or dungeons, and so environment cells.
  const auto side = static_cast<int>(std::clamp<long>(std::lround(255.0 * std::sqrt(scale)), 3, 255));
  const int x0 = std::clamp(0xA9 - side / 2, 0, 255 - side);
  const int y0 = std::clamp(0xB4 - side / 2, 0, 255 - side);
  for (int x = x0; x < x0 + side; ++x) {
    for (int y = y0; y < y0 + side; ++y) {
      LandblockPlan lb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0};
      const bool boot_area = std::abs(x - 0xA9) <= 1 && std::abs(y - 0xB4) <= 1;
      if (boot_area) {
        lb.cell_count = rng.between(8, 40);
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
  std::uint64_t cells = 0;
  for (const auto& lb : plan.landblocks) cells += lb.cell_count;
  auto at = spread(cells, std::max<std::uint64_t>(2, cells / 100000));
  std::uint64_t seen = 0;
  std::size_t next = 0;
  for (const auto& lb : plan.landblocks) {
    while (next < at.size() && at[next] < seen + lb.cell_count) {
      plan.damaged_cells.push_back(lb.base() | static_cast<std::uint32_t>(0x0100 + (at[next] - seen)));
      ++next;
    }
    seen += lb.cell_count;
  }
  return plan;
}

}  // namespace qm
