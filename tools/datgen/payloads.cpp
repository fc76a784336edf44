// Byte builders of the files the converter stores as they are: cheap to make, shaped like the real thing.
#include "tools/datgen/payloads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "common/byte_writer.h"
#include "common/math.h"
#include "common/splitmix64.h"
#include "dat/formats/region.h"
#include "dat/formats/scene.h"
#include "tools/datgen/village.h"

namespace qm {

// Value noise: corner values 0 to 255 on a lattice of `cell`-sized squares, blended bilinearly in
// integers; the four weights sum to cell squared, so the result stays within 0 to 255. E.g. cell
// 16 and gx 20 give cx 1 and fx 4, so the top row is 12 parts of corner 1 and 4 parts of corner 2.
int smooth_field(std::uint64_t seed, std::uint64_t what, std::uint32_t gx, std::uint32_t gy, std::uint32_t cell) {
  auto lattice = [&](std::uint32_t cx, std::uint32_t cy) {
    // Corners depend only on seed, `what` and their lattice coordinates, so neighbouring squares
    // share edge values and the field is continuous.
    return static_cast<int>(item_seed(seed, what, std::uint64_t{cx} << 32 | cy) & 0xFF);
  };
  const std::uint32_t cx = gx / cell;
  const std::uint32_t cy = gy / cell;
  const int c = static_cast<int>(cell);
  const int fx = static_cast<int>(gx % cell);
  const int fy = static_cast<int>(gy % cell);
  const int top = lattice(cx, cy) * (c - fx) + lattice(cx + 1, cy) * fx;
  const int bottom = lattice(cx, cy + 1) * (c - fx) + lattice(cx + 1, cy + 1) * fx;
  return (top * (c - fy) + bottom * fy) / (c * c);
}

namespace {

// Skewed towards `lo`: most files are small, a few reach `hi`.
std::uint32_t skewed(SplitMix64& rng, std::uint32_t lo, std::uint32_t hi) {
  // Cubing a uniform value pulls sizes towards `lo`: half the draws land in the lowest eighth of
  // the range, since 0.5 cubed is 0.125.
  const double u = rng.real(0.0f, 1.0f);
  return lo + static_cast<std::uint32_t>(static_cast<double>(hi - lo) * u * u * u);
}

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void put_u16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// sin(2 pi p / 65536) scaled to about +-16384, from a parabola: integer only, the same everywhere.
int tone(std::uint32_t phase) {
  // x runs from -32768 to 32767; x times (32768 - |x|) peaks at 2^28 when |x| is 16384, so it fits
  // an int and the shift brings the peak to 16384. It is zero at phases 0 and 32768.
  const int x = static_cast<int>(phase & 0xFFFF) - 32768;
  return x * (32768 - std::abs(x)) >> 14;
}

Frame placement(SplitMix64& rng, float extent) {
  Frame f;
  // The origin lies within the square of side `extent`, at a height from -20 to 80.
  f.origin = {rng.real(0.0f, extent), rng.real(0.0f, extent), rng.real(-20.0f, 80.0f)};
  const float a = rng.real(-1.0f, 1.0f);
  const float b = rng.real(-1.0f, 1.0f);
  const float len = std::sqrt(a * a + b * b);
  // Normalising (a, b) gives a unit quaternion with only the first and last components set; a zero
  // vector falls back to the identity.
  f.orientation = len == 0.0f ? Quaternion{1, 0, 0, 0} : Quaternion{a / len, 0, 0, b / len};
  return f;
}

struct RecordShape {
  SampleFamily family;
  std::uint32_t min_size;
  std::uint32_t max_size;
  std::array<std::uint8_t, 3> refs;  // prefixes of the files the records point at
};

// Families absent here use record_payload's fallback shape of 64 to 1024 bytes.
constexpr RecordShape kShapes[] = {
    {SampleFamily::Table, 256, 40960, {0x01, 0x02, 0x08}},
    {SampleFamily::PaletteSet, 40, 400, {0x04, 0x04, 0x04}},
    {SampleFamily::Clothing, 300, 6000, {0x01, 0x05, 0x0F}},
    {SampleFamily::DegradeInfo, 40, 300, {0x01, 0x01, 0x01}},
    {SampleFamily::SoundTable, 100, 3000, {0x0A, 0x0A, 0x0A}},
    {SampleFamily::CombatTable, 200, 4000, {0x30, 0x01, 0x02}},
    {SampleFamily::ParticleEmitter, 100, 220, {0x01, 0x01, 0x08}},
    {SampleFamily::PhysicsScript, 40, 1200, {0x32, 0x0A, 0x33}},
    {SampleFamily::PhysicsScriptTable, 40, 800, {0x33, 0x33, 0x33}},
};

// Terrain heights over the whole world: a coarse field with a little ripple, and the village's hills.
std::uint8_t height_at(std::uint64_t seed, std::uint32_t gx, std::uint32_t gy) {
  // The coarse field at 16-vertex squares is scaled to three quarters (0 to 191) and gets a ripple
  // of 0 to 7 before the village changes it; the clamp keeps the result a byte.
  const int h = smooth_field(seed, 0x6865696768, gx, gy, 16);
  const int ripple = static_cast<int>(item_seed(seed, 0x726970706C65, std::uint64_t{gx} << 32 | gy) & 0x7);
  return clamp_byte(village_height(seed, gx, gy, h * 3 / 4 + ripple));
}

// Roads run roughly north-south every 64 vertices and east-west every 80, wandering a little.
bool on_road(std::uint64_t seed, std::uint32_t gx, std::uint32_t gy) {
  // Each road's position comes from a field sampled along the other axis, so a north-south road
  // shifts as gy changes; the offset is 20 to 35 within its 64-vertex period (field 128 puts it at
  // gx % 64 == 28), and 30 to 45 within 80 for east-west roads.
  const std::uint32_t along_x = 20 + static_cast<std::uint32_t>(smooth_field(seed, 0x726F616478, 0, gy, 12)) / 16;
  const std::uint32_t along_y = 30 + static_cast<std::uint32_t>(smooth_field(seed, 0x726F616479, gx, 0, 12)) / 16;
  return gx % 64 == along_x || gy % 80 == along_y;
}

// The terrain word of a vertex: the type follows height (water, shore, heights) and, between, a
// second smooth field (dry to wet: dirt, grass, lush grass, forest, marsh); roads cross dry land.
std::uint16_t terrain_word(std::uint64_t seed, std::uint32_t gx, std::uint32_t gy, SplitMix64& rng) {
  // Village vertices take their word from the village and draw nothing from `rng`.
  if (const auto word = village_terrain_word(seed, gx, gy)) return *word;
  // The smooth height, without the ripple, so that borders between regions do not fray.
  const int height = village_height(seed, gx, gy, smooth_field(seed, 0x6865696768, gx, gy, 16) * 3 / 4);
  const int wet = smooth_field(seed, 0x776574, gx, gy, 24);
  std::uint32_t type = kGrass;
  // Height rules come first, so water, sand, snow and rock ignore wetness; e.g. height 100 with
  // wet 160 gives forest, and with wet 100 stays grass.
  if (height < 28) {
    type = kDeepWater;
  } else if (height < 40) {
    type = kShallowWater;
  } else if (height < 48) {
    type = kSand;
  } else if (height > 165) {
    type = kSnow;
  } else if (height > 140) {
    type = kRock;
  } else if (wet > 185) {
    type = kMarsh;
  } else if (wet > 150) {
    type = kForest;
  } else if (wet > 120) {
    type = kLushGrass;
  } else if (wet < 70) {
    type = kDirt;
  }
  const bool water = type == kDeepWater || type == kShallowWater;
  const std::uint32_t road = !water && on_road(seed, gx, gy) ? 1 : 0;
  const std::uint32_t scenery_chance = type == kForest ? 80 : type == kGrass || type == kLushGrass ? 20 : 5;
  // Scenery is drawn only off roads and water, and rng.chance is only called there, so the number
  // of draws per vertex depends on the terrain.
  const std::uint32_t scenery = road == 0 && !water && rng.chance(scenery_chance) ? rng.between(1, 31) : 0;
  // Bit 0 is the road flag, the type starts at bit 2 and the scenery index at bit 11; e.g. type 5
  // with scenery 3 packs to 20 + 6144 = 6164.
  return static_cast<std::uint16_t>(road | type << 2 | scenery << 11);
}

// Scenery: trees, bushes and rocks scattered around a vertex with their odds. The first scenes are
// an oak wood, a pine wood, a meadow and a rocky slope; the others mix the same models at random.
std::vector<std::uint8_t> scene_payload(std::uint32_t id, std::uint64_t seed, const SamplePlan& plan) {
  // `plan.village_models` is indexed by the VillageModel enum value.
  const auto model = [&](VillageModel m) { return plan.village_models[static_cast<std::size_t>(m)]; };
  using M = VillageModel;
  struct Kind {
    M model;
    float min_scale, max_scale, min_slope;  // trees stand only on gentle slopes
    std::uint32_t align;                    // boulders turn to face down the slope
  };
  // Item.kind indexes this array, so random items draw below(4) to match its four entries.
  static constexpr Kind kKinds[] = {{M::Oak, 0.8f, 1.3f, 0.85f, 0}, {M::Pine, 0.8f, 1.4f, 0.8f, 0},
                                    {M::Bush, 0.7f, 1.3f, 0.7f, 0},  {M::Rock, 0.5f, 1.6f, 0.0f, 1}};
  // Kind, base x, y, frequency, displacement.
  struct Item {
    std::size_t kind;
    float x, y, frequency, displace;
  };
  static const std::vector<Item> kScenes[] = {
      {{0, 2, 2, 0.95f, 8}, {0, 12, 4, 0.8f, 8}, {0, 4, 13, 0.7f, 8}, {1, 14, 14, 0.5f, 8}, {2, 8, 8, 0.6f, 6}},
      {{1, 2, 2, 0.95f, 8}, {1, 12, 4, 0.85f, 8}, {1, 4, 13, 0.75f, 8}, {1, 14, 14, 0.6f, 8}, {3, 8, 8, 0.2f, 6}},
      {{2, 0, 0, 0.5f, 12}, {0, 4, -3, 0.3f, 10}, {3, -4, 4, 0.12f, 10}, {1, 6, 6, 0.1f, 8}},
      {{3, 0, 0, 0.7f, 10}, {3, 5, 5, 0.4f, 6}, {2, -5, -3, 0.3f, 6}, {1, 6, -6, 0.2f, 5}},
  };
  const auto& scenes = plan.family(SampleFamily::Scene).ids;
  // The position of `id` among the sorted scene ids decides the scene: the first four take the
  // hand-made layouts, the rest are random.
  const auto at = static_cast<std::size_t>(std::lower_bound(scenes.begin(), scenes.end(), id) - scenes.begin());
  std::vector<Item> items;
  SplitMix64 rng(seed);
  if (at < std::size(kScenes)) {
    items = kScenes[at];
  } else {
    // One to five random items, each of any kind, placed within 6 units of the vertex.
    for (std::uint32_t n = rng.between(1, 5); n > 0; --n) {
      items.push_back({rng.below(4), rng.real(-6.0f, 6.0f), rng.real(-6.0f, 6.0f), rng.real(0.1f, 0.9f), rng.real(0.0f, 10.0f)});
    }
  }
  Scene scene{id, {}};
  for (const Item& item : items) {
    const Kind& k = kKinds[item.kind];
    SceneObject o;
    o.object_id = model(k.model);
    o.base_location.origin = {item.x, item.y, 0};
    o.base_location.orientation = {1, 0, 0, 0};
    o.frequency = item.frequency;
    o.displace_x = item.displace;
    o.displace_y = item.displace;
    o.min_scale = k.min_scale;
    o.max_scale = k.max_scale;
    o.max_rotation = 360;
    o.min_slope = k.min_slope;
    o.max_slope = 1;
    o.align = k.align;
    // Only random scenes draw these extra choices; the hand-made scenes use no randomness at all
    // and stay fixed.
    if (at >= std::size(kScenes)) {
      // The other placements too: along one axis only, turned by the base orientation alone.
      if (rng.chance(20)) (rng.chance(50) ? o.displace_x : o.displace_y) = 0;
      if (rng.chance(25)) {
        o.max_rotation = 0;
        const float half = rng.real(0.0f, 3.14159f);
        o.base_location.orientation = {std::cos(half), 0, 0, std::sin(half)};
      }
    }
    scene.objects.push_back(o);
  }
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  scene.pack(w);
  return out;
}

// The world's one region: land heights by height byte, a calendar, a sky, the scene types of the
// scenery and the terrain types with their textures.
std::vector<std::uint8_t> region_payload(std::uint32_t id, const SamplePlan& plan) {
  Region g;
  g.id = id;
  g.region_number = 1;
  g.version = 1;
  g.name = "Quillmarsh";
  LandDefs& d = g.land_defs;
  d.num_block_length = 255;
  d.num_block_width = 255;
  d.square_length = 24;
  d.lblock_length = 192;
  d.vertex_per_cell = 1;
  d.max_obj_height = 200;
  d.sky_height = 1000;
  d.road_width = 5;
  // One entry per possible height byte, so every byte in a landblock's height list has a height.
  for (std::size_t i = 0; i < d.land_height_table.size(); ++i) {
    d.land_height_table[i] = sample_land_height(static_cast<std::uint8_t>(i));
  }
  GameTime& t = g.game_time;
  t.zero_time_of_year = 0;
  t.day_length = 7620;
  t.days_per_year = 360;
  t.year_spec = "Year";
  t.times_of_day = {{0.0f, 1, "Night"}, {0.25f, 0, "Dawn"}, {0.5f, 0, "Noon"}, {0.75f, 0, "Dusk"}};
  t.day_names = {"Firstday", "Midday", "Lastday"};
  t.seasons = {{0, "Spring"}, {90, "Summer"}, {180, "Autumn"}, {270, "Winter"}};
  g.parts_mask = Region::kHasSky | Region::kHasScene;
  SkyTimeOfDay noon;
  noon.begin = 0.5f;
  noon.dir_bright = 1;
  noon.dir_pitch = 60;
  noon.dir_colour = 0xFFFFF4E0;
  noon.ambient_bright = 0.4f;
  noon.ambient_colour = 0xFF8090A0;
  noon.min_fog = 400;
  noon.max_fog = 1200;
  noon.fog_colour = 0xFFB0C0D0;
  // Night copies noon's colours and fog, then moves its start and dims both lights.
  SkyTimeOfDay night = noon;
  night.begin = 0;
  night.dir_bright = 0.1f;
  night.ambient_bright = 0.1f;
  g.sky = SkyDesc{5, 5, {{1.0f, "Clear", {}, {night, noon}}}};
  // Scene type 0 grows nothing; woods, meadows and rocky ground each start with their own scene,
  // then share out the others.
  const auto& scenes = plan.family(SampleFamily::Scene).ids;
  // Needs at least four scene ids for these four lists.
  std::vector<SceneType> scene_types{{kNoScenery, {}}, {kWoodScenery, {scenes[0], scenes[1]}},
                                     {kMeadowScenery, {scenes[2]}}, {kRockScenery, {scenes[3]}}};
  // Ids 4 to 15 are dealt in turn by 1 + i % 3: id 4 goes to meadows, 5 to rocky ground and 6 to
  // woods.
  for (std::size_t i = 4; i < scenes.size() && i < 16; ++i) scene_types[1 + i % 3].scenes.push_back(scenes[i]);
  g.scene_types = std::move(scene_types);
  // Every terrain type a terrain word can carry, so that none names a missing entry, each drawn with
  // the ground picture it names; the scenery bits pick woods on forest, bushes and the odd tree on
  // grass, boulders on rock, and elsewhere any of them, more often nothing.
  enum Ground : std::size_t { kGrassPicture = 11, kRockPicture = 17, kDirtPicture, kSandPicture, kWaterPicture, kSnowPicture };
  struct TypeLook {
    std::string_view name;
    std::size_t picture;  // index of the SurfaceTexture among the showcase
  };
  // A type's position in this array is its terrain type number, the value terrain words carry from
  // bit 2 up.
  static constexpr std::array<TypeLook, 32> kTypes = {{
      {"Rock", kRockPicture},       {"Grass", kGrassPicture},    {"Ice", kSnowPicture},        {"Lush grass", kGrassPicture},
      {"Marsh", kGrassPicture},     {"Dirt", kDirtPicture},      {"Mud", kDirtPicture},        {"Clay", kDirtPicture},
      {"Gravel", kRockPicture},     {"Stone", kRockPicture},     {"Sand", kSandPicture},       {"Beach", kSandPicture},
      {"Heath", kGrassPicture},     {"Meadow", kGrassPicture},   {"Moor", kGrassPicture},      {"Snow", kSnowPicture},
      {"Tundra", kSnowPicture},     {"Shallows", kWaterPicture}, {"Reeds", kGrassPicture},     {"Shore", kSandPicture},
      {"Deep water", kWaterPicture}, {"Forest", kGrassPicture},  {"Road", kDirtPicture},       {"Pavement", kRockPicture},
      {"Ash", kRockPicture},        {"Lava", kDirtPicture},      {"Salt", kSnowPicture},       {"Silt", kSandPicture},
      {"Scrub", kGrassPicture},     {"Thicket", kGrassPicture},  {"Glade", kGrassPicture},     {"Cliff", kRockPicture},
  }};
  const auto& textures = plan.family(SampleFamily::SurfaceTexture).ids;
  for (std::uint32_t type = 0; type < kTypes.size(); ++type) {
    // A map colour of the type's ground; forest a darker green than the open grass.
    std::uint32_t colour = 0xFF4A8A2Cu;
    switch (kTypes[type].picture) {
      case kRockPicture: colour = 0xFF7E7C78u; break;
      case kDirtPicture: colour = 0xFF80603Cu; break;
      case kSandPicture: colour = 0xFFDAC492u; break;
      case kWaterPicture: colour = 0xFF28608Fu; break;
      case kSnowPicture: colour = 0xFFECF0F8u; break;
      // Grass-pictured types share one green; only the forest type gets the darker one.
      default: colour = type == kForest ? 0xFF2E5E22u : 0xFF4A8A2Cu; break;
    }
    TerrainType tt{std::string(kTypes[type].name), colour, {}};
    // One scene type per scenery value 0 to 31 of a terrain word: by default every fourth value
    // grows nothing and the rest rotate through 1 to 3 by (s + type) % 3; forest, the grasses and
    // rock keep value 0 empty and fix all the others.
    for (std::uint32_t s = 0; s < 32; ++s) {
      std::uint32_t scenery = s % 4 == 0 ? kNoScenery : 1 + (s + type) % 3;
      if (s != 0 && type == kForest) scenery = kWoodScenery;
      if (s != 0 && (type == kGrass || type == kLushGrass || type == kMeadow)) scenery = kMeadowScenery;
      if (s != 0 && type == kRock) scenery = kRockScenery;
      // Roads and water grow nothing for any scenery value.
      if (type == kRoad || type == kDeepWater || type == kShallowWater) scenery = kNoScenery;
      tt.scene_types.push_back(scenery);
    }
    g.terrain.terrain_types.push_back(std::move(tt));
    TerrainTexture tex;
    tex.terrain_type = type;
    tex.texture_id = textures[kTypes[type].picture];
    tex.tex_tiling = 4;
    tex.max_vert_bright = 255;
    tex.max_vert_saturate = 255;
    tex.max_vert_hue = 255;
    tex.detail_tex_tiling = 2;
    tex.detail_texture_id = tex.texture_id;
    g.terrain.textures.push_back(tex);
  }
  // Blends between types and along roads: the landscape alpha picture.
  const std::uint32_t alpha = textures[12];
  g.terrain.base_texture_size = 512;
  g.terrain.corner_alpha_maps = {{8, alpha}};
  g.terrain.side_alpha_maps = {{4, alpha}};
  g.terrain.road_alpha_maps = {{1, alpha}};
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  (void)g.pack(w);  // the mask and the parts agree by construction
  return out;
}

}  // namespace

std::vector<std::uint8_t> wave_payload(std::uint32_t id, std::uint64_t seed) {
  SplitMix64 rng(seed);
  constexpr std::uint32_t kRate = 22050;
  // From 2205 samples (0.1 s) to 55125 (2.5 s), most of them short.
  const std::uint32_t samples = skewed(rng, kRate / 10, kRate * 5 / 2);
  std::vector<std::uint8_t> out;
  // Reserves exactly: 8 header bytes, the 18-byte format, the 4-byte length and 2 bytes per
  // sample.
  out.reserve(8 + 18 + 4 + std::size_t{samples} * 2);
  ByteWriter w(out);
  // The id and the format block size come first, then the 18-byte PCM format (mono, 22050 Hz,
  // 16-bit, no extra bytes), then the data length and the samples.
  w.u32(id);
  w.u32(18);  // size of the format block
  w.u16(1);   // PCM
  w.u16(1);   // mono
  w.u32(kRate);
  // Byte rate, then block alignment, bits per sample and extra format bytes: 2 bytes per mono
  // 16-bit sample give 44100 bytes per second.
  w.u32(kRate * 2);
  w.u16(2);
  w.u16(16);
  w.u16(0);
  w.u32(samples * 2);
  // Phase steps of a 65536-step cycle: at 22050 Hz a step of 1000 gives about 336 Hz.
  const std::uint32_t step1 = rng.between(200, 3000);
  const std::uint32_t step2 = rng.between(1000, 9000);
  const int noise = static_cast<int>(rng.between(256, 4096));
  std::uint32_t p1 = 0;
  std::uint32_t p2 = 0;
  const std::size_t at = out.size();
  out.resize(at + std::size_t{samples} * 2);
  std::uint8_t* pcm = out.data() + at;
  for (std::uint32_t i = 0; i < samples; ++i) {
    p1 += step1;
    p2 += step2;
    // A triangle envelope rising from 0 at both ends to about 4096 in the middle: with 1000
    // samples, i = 250 gives 250 * 4096 / 501 = 2043, about half.
    const int fade = static_cast<int>(std::min<std::uint32_t>(i, samples - i) * 4096 / (samples / 2 + 1));
    // The second tone adds at a third of the first; the product with the fade stays in int range,
    // and >> 12 applies the 0 to 4096 scale.
    int s = (tone(p1) + tone(p2) / 3) * fade >> 12;
    // Uniform noise from -noise to noise - 1.
    s += static_cast<int>(rng.below(static_cast<std::uint32_t>(2 * noise))) - noise;
    // Clamped to 16 bits and stored as signed samples in host byte order.
    put_u16(pcm + 2 * std::size_t{i}, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(s, -32768, 32767))));
  }
  return out;
}

std::vector<std::uint8_t> record_payload(SampleFamily family, std::uint32_t id, std::uint64_t seed, const SamplePlan& plan) {
  // Region and scene have their own layouts; every other family gets a generic list of 16-byte
  // records.
  if (family == SampleFamily::Region) return region_payload(id, plan);
  if (family == SampleFamily::Scene) return scene_payload(id, seed, plan);
  SplitMix64 rng(seed);
  const auto* shape = std::find_if(std::begin(kShapes), std::end(kShapes),
                                   [family](const RecordShape& s) { return s.family == family; });
  const RecordShape fallback{family, 64, 1024, {0x01, 0x02, 0x08}};
  const RecordShape& s = shape == std::end(kShapes) ? fallback : *shape;
  const std::uint32_t size = skewed(rng, s.min_size, s.max_size);
  // Records fill the drawn size after the 8-byte header: size 256 gives (256 - 8) / 16 = 15
  // records, 248 bytes; any size under 24 still gives one.
  const std::uint32_t records = (std::max<std::uint32_t>(size, 24) - 8) / 16;
  std::array<const std::vector<std::uint32_t>*, 3> targets{};
  for (std::size_t k = 0; k < 3; ++k) {
    // Each reference prefix uses the first family with that prefix and some ids; without one, its
    // target stays null and made-up ids are written.
    const auto f = std::find_if(plan.portal.begin(), plan.portal.end(),
                                [&](const FamilyPlan& p) { return p.prefix == s.refs[k] && !p.ids.empty(); });
    targets[k] = f == plan.portal.end() ? nullptr : &f->ids;
  }
  std::vector<std::uint8_t> out;
  out.reserve(8 + std::size_t{records} * 16);
  ByteWriter w(out);
  w.u32(id);
  w.u32(records);
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::uint32_t k = rng.below(3);
    // The made-up id is drawn every time, even when a real id is written, so the generator
    // advances at this step whether or not a target exists.
    const std::uint32_t made_up = std::uint32_t{s.refs[k]} << 24 | rng.between(1, 0x3FFF);
    w.u32(targets[k] == nullptr ? made_up : (*targets[k])[rng.below(static_cast<std::uint32_t>(targets[k]->size()))]);
    // A value from -128 to 127.9375 in steps of 1/16.
    w.f32(static_cast<float>(static_cast<int>(rng.below(4096)) - 2048) / 16.0f);
    w.f32(rng.real(-1.0f, 1.0f));
    w.u32(rng.below(16));
  }
  return out;
}

std::vector<std::uint8_t> landblock_payload(const LandblockPlan& lb, bool has_objects, std::uint64_t seed) {
  std::vector<std::uint8_t> out;
  // The record is 252 bytes: id and object flag (8), 81 terrain words (162), 81 heights and a pad
  // byte.
  out.reserve(252);
  ByteWriter w(out);
  w.u32(lb.base() | 0xFFFF);
  w.u32(has_objects ? 1 : 0);
  // Scenery draws come from a generator of the seed and landblock alone, so a landblock's bytes do
  // not depend on the others.
  SplitMix64 rng(item_seed(seed, 0x7465727261696E, lb.base()));
  std::array<std::uint8_t, 81> heights{};
  for (std::uint32_t i = 0; i < 9; ++i) {
    // Vertices are 9 by 9 at global coordinates lb.x * 8 + i, so neighbouring landblocks compute
    // their shared edge from the same coordinates and their heights meet.
    for (std::uint32_t j = 0; j < 9; ++j) heights[i * 9 + j] = height_at(seed, lb.x * 8u + i, lb.y * 8u + j);
  }
  for (std::uint32_t i = 0; i < 9; ++i) {
    // Words are written with x outer and y inner, and consume `rng` in that order.
    for (std::uint32_t j = 0; j < 9; ++j) w.u16(terrain_word(seed, lb.x * 8u + i, lb.y * 8u + j, rng));
  }
  for (std::uint8_t h : heights) w.u8(h);
  w.u8(0);  // pads the record to a multiple of four
  return out;
}

std::vector<std::uint8_t> landblock_info_payload(const LandblockPlan& lb, std::uint64_t seed,
                                                 std::span<const std::uint32_t> models,
                                                 std::span<const std::uint32_t> building_models) {
  // `models` and `building_models` must be non-empty whenever a draw uses them, since the index
  // comes from below(size).
  const auto pick = [](SplitMix64& r, std::span<const std::uint32_t> ids) {
    return ids[r.below(static_cast<std::uint32_t>(ids.size()))];
  };
  SplitMix64 rng(seed);
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  w.u32(lb.base() | 0xFFFE);
  w.u32(lb.cell_count);
  // Six in ten landblocks get no objects; the rest get a skewed count starting at 1.
  const std::uint32_t objects = rng.chance(40) ? skewed(rng, 1, 60) : 0;
  w.u32(objects);
  for (std::uint32_t i = 0; i < objects; ++i) {
    w.u32(pick(rng, models));
    placement(rng, 192.0f).write(w);
  }
  // One building per four cells plus one, at most 12, and none without cells: 20 cells give 6
  // buildings.
  const std::uint32_t buildings = lb.cell_count == 0 ? 0 : std::min<std::uint32_t>(lb.cell_count / 4 + 1, 12);
  // Restrictions only exist with buildings, hence with cells, which keeps below(lb.cell_count)
  // here and in the stab loop away from zero.
  const bool restrictions = buildings > 0 && rng.chance(10);
  w.u16(static_cast<std::uint16_t>(buildings));
  w.u16(restrictions ? 1 : 0);
  std::uint32_t next_cell = 0x0100;
  for (std::uint32_t b = 0; b < buildings; ++b) {
    w.u32(pick(rng, building_models));
    placement(rng, 192.0f).write(w);
    w.u32(rng.between(1, 8));  // leaves
    const std::uint32_t portals = rng.between(1, 4);
    w.u32(portals);
    for (std::uint32_t p = 0; p < portals; ++p) {
      w.u16(static_cast<std::uint16_t>(rng.below(4)));
      // Portals point at cells from 0x0100 onward, one more per portal, and stop at the last cell,
      // 0x0100 + cell_count - 1.
      w.u16(static_cast<std::uint16_t>(next_cell));
      w.u16(static_cast<std::uint16_t>(rng.below(4)));
      const std::uint32_t stabs = rng.below(6);
      w.u16(static_cast<std::uint16_t>(stabs));
      for (std::uint32_t k = 0; k < stabs; ++k) w.u16(static_cast<std::uint16_t>(0x0100 + rng.below(lb.cell_count)));
      // An odd stab count gets a zero pad so the portal ends on a four-byte boundary.
      if (stabs % 2 == 1) w.u16(0);
      next_cell = std::min<std::uint32_t>(next_cell + 1, 0x0100 + lb.cell_count - 1);
    }
  }
  if (restrictions) {
    const std::uint32_t count = rng.between(1, 8);
    w.u16(static_cast<std::uint16_t>(count));
    w.u16(8);  // buckets
    for (std::uint32_t i = 0; i < count; ++i) {
      // Each entry names a cell of this landblock by its full id: the landblock base with 0x0100
      // plus the cell index.
      w.u32(lb.base() | (0x0100 + rng.below(lb.cell_count)));
      w.u32(0x7F000000u | rng.below(0x10000));
    }
  }
  return out;
}

}  // namespace qm
