// Sample DAT writing: each file's payload from its own seed, streamed to disk in id order.
#include "tools/datgen/generator.h"

#include <algorithm>
#include <system_error>

#include "common/try.h"
#include "dat/datwriter/dat_writer.h"
#include "dat/formats/cell_samples.h"
#include "dat/formats/environment_samples.h"
#include "dat/formats/gfx_samples.h"
#include "dat/formats/motion_samples.h"
#include "dat/formats/surface_texture.h"
#include "tools/datgen/gfx_pool.h"
#include "tools/datgen/payloads.h"
#include "tools/datgen/texture_pool.h"

namespace qm {

namespace {

// Enough distinct meshes that a compressor looking back a few MB rarely meets the same one twice.
constexpr std::size_t kGfxPoolSize = 1536;
// LRS is slow to decode and gains little on large payloads, so only smaller ones carry it.
constexpr std::size_t kLrsMaxSize = 64 * 1024;
constexpr std::uint32_t kLrsPercent = 10;

std::uint32_t pick_id(SplitMix64& rng, const std::vector<std::uint32_t>& ids) {
  return ids[rng.below(static_cast<std::uint32_t>(ids.size()))];
}

// Parts by octave: most setups are a handful of parts, creatures a few dozen.
std::uint32_t draw_part_count(SplitMix64& rng) {
  static constexpr std::uint32_t kCeilings[] = {1, 3, 7, 15, 40};
  static constexpr std::uint32_t kWeights[] = {30, 25, 20, 15, 10};
  std::uint32_t pick = rng.below(100);
  std::size_t i = 0;
  while (pick >= kWeights[i]) pick -= kWeights[i++];
  return rng.between(i == 0 ? 1 : kCeilings[i - 1] + 1, kCeilings[i]);
}

// The ids that records of the pair name, by what names them: each one is a file of the pair.
struct References {
  std::vector<std::uint32_t> gfx_objs;  // graphics objects that parse
  std::vector<std::uint32_t> models;    // those and the setups: what cells and landblocks place
  // What models and rooms are made of: mostly opaque images and solid colours, some of every kind.
  std::vector<std::uint32_t> surfaces;

  explicit References(const SamplePlan& plan) {
    for (std::uint32_t id : plan.family(SampleFamily::GfxObj).ids) {
      if (!std::binary_search(plan.damaged_gfx_objs.begin(), plan.damaged_gfx_objs.end(), id)) gfx_objs.push_back(id);
    }
    models = gfx_objs;
    const auto& setups = plan.family(SampleFamily::Setup).ids;
    models.insert(models.end(), setups.begin(), setups.end());
    for (int i = 0; i < 6; ++i) surfaces.insert(surfaces.end(), plan.wall_surfaces.begin(), plan.wall_surfaces.end());
    const auto& all = plan.family(SampleFamily::Surface).ids;
    surfaces.insert(surfaces.end(), all.begin(), all.end());
  }
};

// The first graphics objects that parse show the showcase surfaces on recognisable shapes: a brick
// and plank box, a tiled tower, wooden stairs, a meadow, a grate, recoloured indexed pictures,
// a glowing column, an emblem on a box. Indices into the Surface family.
struct ShowcaseModel {
  GfxShape shape;
  std::uint32_t vertices;
  std::vector<std::size_t> surfaces;
};
const ShowcaseModel kShowcaseModels[] = {
    {GfxShape::Box, 45, {1, 5}},      {GfxShape::Cylinder, 121, {7, 8}}, {GfxShape::Stairs, 70, {5}},
    {GfxShape::HeightField, 81, {12}}, {GfxShape::Box, 81, {2, 17}},     {GfxShape::Box, 81, {10, 11}},
    {GfxShape::Cylinder, 81, {4, 9}}, {GfxShape::Box, 81, {14, 0, 16}},
};

std::vector<std::uint8_t> showcase_model(std::uint32_t id, const ShowcaseModel& m, const SamplePlan& plan,
                                         std::uint64_t seed) {
  GfxSampleOptions o;
  o.id = id;
  o.shape = m.shape;
  o.vertex_count = m.vertices;
  o.drawing_polygon_count = 2 * m.vertices;
  o.physics_polygon_count = m.vertices / 4;
  o.degrade = false;
  for (std::size_t k : m.surfaces) o.surface_ids.push_back(plan.family(SampleFamily::Surface).ids[k]);
  return sample_gfx_obj(seed, o);
}

std::vector<std::uint8_t> setup_payload(std::uint32_t id, std::uint64_t seed, const SamplePlan& plan,
                                        const References& refs) {
  SplitMix64 rng(seed);
  SetupSampleOptions o;
  o.part_count = draw_part_count(rng);
  o.placement_count = rng.between(1, 4);
  o.light_count = rng.chance(30) ? rng.between(1, 3) : 0;
  if (rng.chance(80)) o.default_motion_table = pick_id(rng, plan.family(SampleFamily::MotionTable).ids);
  o.part_pool = refs.gfx_objs;
  o.animation_pool = plan.family(SampleFamily::Animation).ids;
  o.script_pool = plan.family(SampleFamily::PhysicsScript).ids;
  o.sound_table_pool = plan.family(SampleFamily::SoundTable).ids;
  o.script_table_pool = plan.family(SampleFamily::PhysicsScriptTable).ids;
  return sample_setup_model(rng.next(), id, o);
}

std::vector<std::uint8_t> animation_payload(std::uint32_t id, std::uint64_t seed, const References& refs) {
  SplitMix64 rng(seed);
  AnimationSampleOptions o;
  o.num_parts = draw_part_count(rng);
  o.num_frames = rng.chance(70) ? rng.between(2, 30) : rng.between(31, 90);
  o.position_frames = rng.chance(55);
  o.replacement_pool = refs.gfx_objs;
  return sample_animation(rng.next(), id, o);
}

std::vector<std::uint8_t> motion_table_payload(std::uint32_t id, std::uint64_t seed, const SamplePlan& plan) {
  SplitMix64 rng(seed);
  MotionTableSampleOptions o;
  // Derived cycles play only animations of the plan, with and without position frames.
  const auto& animations = plan.family(SampleFamily::Animation).ids;
  for (std::uint32_t i = rng.between(2, 10); i > 0; --i) o.animation_ids.push_back(pick_id(rng, animations));
  o.stated_cycles = rng.between(2, 16);
  o.derived_cycles = rng.between(1, 8);
  o.plain_cycles = rng.between(1, 16);
  o.style_defaults = rng.between(1, 6);
  o.modifiers = rng.between(0, 12);
  o.links = rng.between(4, 40);
  return sample_motion_table(rng.next(), id, o);
}

std::vector<std::uint8_t> environment_payload(std::uint32_t id, std::uint64_t seed, const EnvironmentPlan& e) {
  SplitMix64 rng(seed);
  EnvironmentSampleOptions o;
  o.id = id;
  o.cell_structs = e.cell_structs;
  o.surface_count = e.surfaces;
  o.polygon_count = e.polygons;
  o.vertex_count = rng.between(8, 160);
  o.physics_polygon_count = rng.between(4, 40);
  o.portal_count = rng.between(0, 5);
  o.drawing_tree = rng.chance(80);
  return sample_environment(rng.next(), o);
}

std::vector<std::uint8_t> env_cell_payload(std::uint32_t id, std::uint32_t cells_in_landblock, std::uint64_t seed,
                                           const SamplePlan& plan, const References& refs) {
  SplitMix64 rng(seed);
  CellSampleOptions o;
  o.id = id;
  // Built on one Environment: its surfaces, one of its cell structures, portals on its polygons.
  const auto& environments = plan.family(SampleFamily::Environment).ids;
  const std::uint32_t env = rng.below(static_cast<std::uint32_t>(environments.size()));
  const EnvironmentPlan& shape = plan.environments[env];
  o.environment = static_cast<std::uint16_t>(environments[env] & 0xFFFF);
  o.cell_structure = static_cast<std::uint16_t>(rng.below(shape.cell_structs));
  o.portal_polygons = shape.polygons;
  for (std::uint32_t i = 0; i < shape.surfaces; ++i) o.surfaces.push_back(static_cast<std::uint16_t>(pick_id(rng, refs.surfaces) & 0xFFFF));
  o.landblock_cells = cells_in_landblock;
  o.stab_models = refs.models;
  o.portal_count = rng.between(0, 6);
  o.visible_cell_count = std::min(cells_in_landblock - 1, rng.chance(60) ? rng.between(0, 80) : rng.between(81, 400));
  o.stabs = rng.chance(85);
  o.stab_count = rng.chance(60) ? rng.between(0, 16) : rng.between(17, 64);
  o.restriction = rng.chance(5);
  if (plan.cell_mix == CellMix::SmallCells) {  // few neighbours and objects: 100 to 400 bytes
    o.portal_count = std::min(o.portal_count, 3u);
    o.visible_cell_count = std::min(o.visible_cell_count, 24u);
    o.stab_count = std::min(o.stab_count, 5u);
  }
  return sample_env_cell(rng.next(), o);
}

// Adds the file, LRS-compressed when its seed says so.
DatStatus add(DatWriter& dat, SampleDatSummary& summary, std::uint32_t id, const std::vector<std::uint8_t>& payload,
              bool lrs_allowed, std::uint64_t seed) {
  SplitMix64 rng(seed ^ 0x4C5253);
  const bool lrs = lrs_allowed && payload.size() <= kLrsMaxSize && rng.chance(kLrsPercent);
  QM_CHECK(dat.add_file(id, payload, lrs));
  ++summary.files;
  summary.payload_bytes += payload.size();
  if (lrs) ++summary.lrs_files;
  return {};
}

}  // namespace

DatResult<SampleDatSummary> write_sample_portal(const std::filesystem::path& path, const SamplePlan& plan,
                                                std::uint64_t seed) {
  auto created = DatWriter::create(path, DatWriterOptions::portal());
  if (!created) return std::unexpected(std::move(created.error()));
  DatWriter& dat = *created;
  SampleDatSummary summary{path, 0, 0, 0, 0, 0, {}};
  const auto& gfx_ids = plan.family(SampleFamily::GfxObj).ids;
  const GfxObjPool pool(std::min(kGfxPoolSize, gfx_ids.size()), item_seed(seed, 0x706F6F6C, 0));
  const References refs(plan);
  const GfxObjNames gfx_names{refs.surfaces, plan.family(SampleFamily::DegradeInfo).ids};
  TexturePool textures(item_seed(seed, 0x74657874, 0));
  std::size_t showcase_models = 0;

  for (const FamilyPlan& family : plan.portal) {
    const std::uint64_t bytes_before = summary.payload_bytes;
    for (std::size_t index = 0; index < family.ids.size(); ++index) {
      const std::uint32_t id = family.ids[index];
      const std::uint64_t s = item_seed(seed, family.prefix, id);
      std::vector<std::uint8_t> payload;
      bool lrs_allowed = true;
      switch (family.family) {
        case SampleFamily::GfxObj:
          if (std::binary_search(plan.damaged_gfx_objs.begin(), plan.damaged_gfx_objs.end(), id)) {
            payload = pool.make_damaged(id, s, gfx_names);
            lrs_allowed = false;
            ++summary.damaged;
          } else if (showcase_models < std::size(kShowcaseModels)) {
            payload = showcase_model(id, kShowcaseModels[showcase_models++], plan, s);
          } else {
            payload = pool.make(id, s, gfx_names);
          }
          break;
        case SampleFamily::Setup: payload = setup_payload(id, s, plan, refs); break;
        case SampleFamily::Environment: payload = environment_payload(id, s, plan.environments[index]); break;
        case SampleFamily::Animation: payload = animation_payload(id, s, refs); break;
        case SampleFamily::MotionTable: payload = motion_table_payload(id, s, plan); break;
        case SampleFamily::Palette: payload = sample_palette(s, id); break;
        case SampleFamily::SurfaceTexture: {
          ByteWriter w(payload);
          SurfaceTexture{id, 0, SurfaceTexture::kTwoDimensional, plan.surface_textures[index]}.pack(w);
          break;
        }
        case SampleFamily::Texture:
          payload = textures.make(id, plan.render_surfaces[index], s, index < kShowcaseTextureCount);
          lrs_allowed = false;
          break;
        case SampleFamily::Surface: {
          ByteWriter w(payload);
          plan.surfaces[index].pack(w);
          break;
        }
        case SampleFamily::Wave:
          payload = wave_payload(id, s);
          lrs_allowed = false;
          break;
        default: payload = record_payload(family.family, id, s, plan); break;
      }
      QM_CHECK(add(dat, summary, id, payload, lrs_allowed, s));
    }
    summary.family_bytes.emplace_back(family.name, summary.payload_bytes - bytes_before);
  }
  DatLayout layout;
  QM_TRY(layout, dat.finish());
  summary.file_bytes = layout.file_length;
  return summary;
}

DatResult<SampleDatSummary> write_sample_cell(const std::filesystem::path& path, const SamplePlan& plan,
                                              std::uint64_t seed) {
  // Unused branch slots carry the filler that some writers of real cell files leave there.
  DatWriterOptions options = DatWriterOptions::cell();
  options.unused_branch = DatNode::kUnusedBranchFiller;
  auto created = DatWriter::create(path, options);
  if (!created) return std::unexpected(std::move(created.error()));
  DatWriter& dat = *created;
  SampleDatSummary summary{path, 0, 0, 0, 0, 0, {}};
  const References refs(plan);
  for (const LandblockPlan& lb : plan.landblocks) {
    for (std::uint32_t k = 0; k < lb.cell_count; ++k) {
      const std::uint32_t id = lb.base() | (0x0100 + k);
      const std::uint64_t s = item_seed(seed, 0xCE11, id);
      std::vector<std::uint8_t> payload = env_cell_payload(id, lb.cell_count, s, plan, refs);
      if (std::binary_search(plan.damaged_cells.begin(), plan.damaged_cells.end(), id)) {
        // Cut short past the id, flags and second id.
        SplitMix64 rng(s ^ 0xDA4A6E);
        payload.resize(12 + rng.below(static_cast<std::uint32_t>(payload.size() - 12)));
        ++summary.damaged;
      }
      QM_CHECK(add(dat, summary, id, payload, false, s));
    }
    const auto info = landblock_info_payload(lb, item_seed(seed, 0xFFFE, lb.base()), refs.models, refs.gfx_objs);
    QM_CHECK(add(dat, summary, lb.base() | 0xFFFE, info, false, 0));
    // An info record longer than its fixed fields places objects or buildings.
    const auto terrain = landblock_payload(lb, info.size() > 16, seed);
    QM_CHECK(add(dat, summary, lb.base() | 0xFFFF, terrain, false, 0));
  }
  DatLayout layout;
  QM_TRY(layout, dat.finish());
  summary.file_bytes = layout.file_length;
  return summary;
}

DatResult<SamplePairSummary> write_sample_pair(const std::filesystem::path& dir, double scale, std::uint64_t seed,
                                               CellMix cell_mix) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(DatError::path_error(dir.string(), IoError::from_errno(ec.value())));
  const SamplePlan plan = make_sample_plan(scale, seed, cell_mix);
  SamplePairSummary pair;
  QM_TRY(pair.portal, write_sample_portal(dir / kSamplePortalName, plan, seed));
  QM_TRY(pair.cell, write_sample_cell(dir / kSampleCellName, plan, seed));
  return pair;
}

}  // namespace qm
