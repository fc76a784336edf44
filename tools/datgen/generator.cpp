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
#include "dat/formats/setup_model.h"
#include "dat/formats/surface_texture.h"
#include "dat/formats/village_samples.h"
#include "tools/datgen/gfx_pool.h"
#include "tools/datgen/payloads.h"
#include "tools/datgen/texture_pool.h"
#include "tools/datgen/village.h"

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
static_assert(std::size(kShowcaseModels) == kShowcaseModelCount);

// The village's surfaces among the showcase ones (indices into the Surface family).
VillageSurfaces village_surfaces(const SamplePlan& plan) {
  const auto& ids = plan.family(SampleFamily::Surface).ids;
  VillageSurfaces v;
  v.bark = ids[0];
  v.bricks = ids[1];
  v.doorway = ids[2];  // a grate
  v.leaves = ids[3];
  v.planks = ids[5];
  v.needles = ids[6];
  v.roof_tiles = ids[26];
  v.hide = ids[16];  // stripes
  v.lamp = ids[19];
  v.glass = ids[20];
  v.rock = ids[21];
  v.floor = ids[5];
  v.water = ids[24];
  return v;
}

// A motion table's creature: how many spines run along its back, so how many parts it has.
std::uint32_t creature_spines(std::uint32_t table) {
  SplitMix64 rng(table * 0x9E3779B97F4A7C15ull);
  return 2 * rng.below(8);
}
constexpr std::uint32_t kIdleFrames = 16;
constexpr float kIdleFramerate = 8.0f;

// Motion table k idles its creatures with animation k; the other animations play everything else.
struct MotionNames {
  std::vector<std::uint32_t> tables;
  std::vector<std::uint32_t> idles;   // by table
  std::vector<std::uint32_t> others;  // animations no table idles with, or all when there are none

  explicit MotionNames(const SamplePlan& plan) : tables(plan.family(SampleFamily::MotionTable).ids) {
    const auto& animations = plan.family(SampleFamily::Animation).ids;
    for (std::size_t k = 0; k < tables.size(); ++k) idles.push_back(animations[k % animations.size()]);
    others.assign(animations.begin() + static_cast<std::ptrdiff_t>(std::min(tables.size(), animations.size())), animations.end());
    if (others.empty()) others = animations;
  }
  std::optional<std::size_t> idle_of(std::uint32_t animation) const {
    const auto at = std::find(idles.begin(), idles.end(), animation);
    if (at == idles.end()) return std::nullopt;
    return static_cast<std::size_t>(at - idles.begin());
  }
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

// A creature of the motion table's body plan, resting in the pose its idle animation moves around.
std::vector<std::uint8_t> creature_setup_payload(std::uint32_t id, std::uint32_t table, std::uint64_t seed,
                                                 const SamplePlan& plan) {
  SplitMix64 rng(seed);
  const auto model = [&](VillageModel m) { return plan.village_models[static_cast<std::size_t>(m)]; };
  SetupModel s;
  s.id = id;
  s.flags = SetupModel::kHasParentIndices | SetupModel::kHasDefaultScales;
  const std::vector<Frame> rest = creature_rest_pose(creature_spines(table));
  for (std::size_t p = 0; p < rest.size(); ++p) {
    const VillageModel part = p == 0 ? VillageModel::CreatureBody
                              : p == 1 ? VillageModel::CreatureHead
                              : p < 6  ? VillageModel::CreatureLeg
                                       : VillageModel::CreatureSpine;
    s.part_ids.push_back(model(part));
    s.parent_indices.push_back(0xFFFFFFFFu);  // every part frame is in the creature's own space
    s.default_scales.push_back({1, 1, 1});
  }
  // Default (0) and resting (0x65) placements: the rest pose.
  for (std::int32_t key : {0, 0x65}) s.placement_frames.insert_or_assign(key, PlacementType{AnimationFrame{rest, {}}});
  s.cyl_spheres.push_back({{0, 0, 0}, 0.6f, 1.1f});
  s.spheres.push_back({{0, 0, 0.7f}, 0.7f});
  s.height = 1.1f;
  s.radius = 0.6f;
  s.step_up_height = rng.real(0.2f, 0.5f);
  s.step_down_height = rng.real(0.2f, 0.5f);
  s.sorting_sphere = {{0, 0, 0.6f}, 1.0f};
  s.selection_sphere = {{0, 0, 0.6f}, 1.0f};
  s.default_motion_table = table;
  const auto& sounds = plan.family(SampleFamily::SoundTable).ids;
  if (rng.chance(50)) s.default_sound_table = pick_id(rng, sounds);
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  (void)s.pack(w);  // cannot fail into memory
  return out;
}

// Most setups are creatures that a motion table moves; the others are assemblies of parts. `seed` is
// the setup's own.
std::optional<std::uint32_t> creature_table(std::uint64_t seed, const SamplePlan& plan) {
  SplitMix64 rng(seed ^ 0x6372656Eull);
  if (!rng.chance(80)) return std::nullopt;
  return pick_id(rng, plan.family(SampleFamily::MotionTable).ids);
}

std::vector<std::uint8_t> setup_payload(std::uint32_t id, std::uint64_t seed, const SamplePlan& plan,
                                        const References& refs) {
  if (const auto table = creature_table(seed, plan)) return creature_setup_payload(id, *table, seed, plan);
  SplitMix64 rng(seed);
  SetupSampleOptions o;
  o.part_count = draw_part_count(rng);
  o.placement_count = rng.between(1, 4);
  o.light_count = rng.chance(30) ? rng.between(1, 3) : 0;
  o.part_pool = refs.gfx_objs;
  o.animation_pool = plan.family(SampleFamily::Animation).ids;
  o.script_pool = plan.family(SampleFamily::PhysicsScript).ids;
  o.sound_table_pool = plan.family(SampleFamily::SoundTable).ids;
  o.script_table_pool = plan.family(SampleFamily::PhysicsScriptTable).ids;
  return sample_setup_model(rng.next(), id, o);
}

// A loop of small motions around the creature's rest pose, in place.
std::vector<std::uint8_t> idle_animation_payload(std::uint32_t id, std::uint32_t table) {
  Animation a;
  a.id = id;
  const auto frames = creature_idle_frames(creature_rest_pose(creature_spines(table)), kIdleFrames);
  a.num_parts = static_cast<std::uint32_t>(frames.front().size());
  a.num_frames = kIdleFrames;
  for (const auto& pose : frames) a.part_frames.push_back({pose, {}});
  return pack_animation(a);
}

std::vector<std::uint8_t> animation_payload(std::uint32_t id, std::uint64_t seed, const References& refs,
                                            const MotionNames& motions) {
  if (const auto table = motions.idle_of(id)) return idle_animation_payload(id, motions.tables[*table]);
  SplitMix64 rng(seed);
  AnimationSampleOptions o;
  o.num_parts = draw_part_count(rng);
  o.num_frames = rng.chance(70) ? rng.between(2, 30) : rng.between(31, 90);
  o.position_frames = rng.chance(55);
  o.replacement_pool = refs.gfx_objs;
  return sample_animation(rng.next(), id, o);
}

std::vector<std::uint8_t> motion_table_payload(std::uint32_t id, std::size_t index, std::uint64_t seed,
                                               const MotionNames& motions) {
  SplitMix64 rng(seed);
  MotionTableSampleOptions o;
  // Derived cycles play only animations of the plan, with and without position frames.
  for (std::uint32_t i = rng.between(2, 10); i > 0; --i) o.animation_ids.push_back(pick_id(rng, motions.others));
  o.default_style = 0x8000003Du + rng.below(12);
  o.idle = MotionAnim{motions.idles[index], 0, -1, kIdleFramerate};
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

// The first two Environments: a house's room and a dungeon's vault.
std::vector<std::uint8_t> room_environment_payload(std::uint32_t id, std::size_t index, std::uint64_t seed) {
  const Environment env = index == 0 ? build_house_room_environment(id, seed) : build_dungeon_room_environment(id, seed);
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  (void)env.pack(w);  // the trees give portals both children, so packing cannot fail
  return out;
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

// Cut short past the id, flags and second id.
void damage_cell(std::vector<std::uint8_t>& payload, std::uint64_t seed) {
  SplitMix64 rng(seed ^ 0xDA4A6E);
  payload.resize(12 + rng.below(static_cast<std::uint32_t>(payload.size() - 12)));
}

DatStatus add_village_landblock(DatWriter& dat, SampleDatSummary& summary, const LandblockPlan& lb,
                                const SamplePlan& plan, std::uint64_t seed, const VillageNames& names) {
  const VillageLandblock v = village_landblock(lb, seed, names);
  for (const EnvCell& cell : v.cells) {
    std::vector<std::uint8_t> payload;
    ByteWriter w(payload);
    (void)cell.pack(w);  // a few portals and stabs: the counts fit
    const std::uint64_t s = item_seed(seed, 0xCE11, cell.id);
    if (std::binary_search(plan.damaged_cells.begin(), plan.damaged_cells.end(), cell.id)) {
      damage_cell(payload, s);
      ++summary.damaged;
    }
    QM_CHECK(add(dat, summary, cell.id, payload, false, s));
  }
  std::vector<std::uint8_t> info;
  ByteWriter w(info);
  (void)v.info.pack(w);  // six buildings at most
  QM_CHECK(add(dat, summary, lb.base() | 0xFFFE, info, false, 0));
  const bool has_objects = !v.info.objects.empty() || !v.info.buildings.empty();
  QM_CHECK(add(dat, summary, lb.base() | 0xFFFF, landblock_payload(lb, has_objects, seed), false, 0));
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
  const VillageSurfaces village = village_surfaces(plan);
  const MotionNames motions(plan);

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
          } else if (const auto v = std::find(plan.village_models.begin(), plan.village_models.end(), id);
                     v != plan.village_models.end()) {
            payload = village_model(static_cast<VillageModel>(v - plan.village_models.begin()), id, village, s);
          } else {
            payload = pool.make(id, s, gfx_names);
          }
          break;
        case SampleFamily::Setup: payload = setup_payload(id, s, plan, refs); break;
        case SampleFamily::Environment:
          payload = index < 2 ? room_environment_payload(id, index, s) : environment_payload(id, s, plan.environments[index]);
          break;
        case SampleFamily::Animation: payload = animation_payload(id, s, refs, motions); break;
        case SampleFamily::MotionTable: payload = motion_table_payload(id, index, s, motions); break;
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
  VillageNames village{plan.village_models, plan.family(SampleFamily::Environment).ids[0],
                       plan.family(SampleFamily::Environment).ids[1], {}, village_surfaces(plan)};
  for (std::uint32_t id : plan.family(SampleFamily::Setup).ids) {
    if (creature_table(item_seed(seed, 0x02, id), plan)) village.creatures.push_back(id);
  }
  for (const LandblockPlan& lb : plan.landblocks) {
    if (in_village(lb.x, lb.y)) {
      QM_CHECK(add_village_landblock(dat, summary, lb, plan, seed, village));
      continue;
    }
    for (std::uint32_t k = 0; k < lb.cell_count; ++k) {
      const std::uint32_t id = lb.base() | (0x0100 + k);
      const std::uint64_t s = item_seed(seed, 0xCE11, id);
      std::vector<std::uint8_t> payload = env_cell_payload(id, lb.cell_count, s, plan, refs);
      if (std::binary_search(plan.damaged_cells.begin(), plan.damaged_cells.end(), id)) {
        damage_cell(payload, s);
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
