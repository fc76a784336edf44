// The region record (0x13000000): the world's land definitions, calendar, sky, sounds, scenery and terrain.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {

// Every field is fixed width: eight 4-byte values then 256 floats, 1056 bytes with no count.
struct LandDefs {
  std::int32_t num_block_length = 0;
  std::int32_t num_block_width = 0;
  float square_length = 0;
  std::int32_t lblock_length = 0;
  std::int32_t vertex_per_cell = 0;
  float max_obj_height = 0;
  float sky_height = 0;
  float road_width = 0;
  std::array<float, 256> land_height_table{};  // metres, by a landblock's height byte

  friend bool operator==(const LandDefs&, const LandDefs&) = default;
};

// The record holds an f32, then is_night as a raw u32 rather than a bool, then a padded name.
struct TimeOfDay {
  float start = 0;
  std::uint32_t is_night = 0;
  std::string name;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// A u32 then a padded name, at least 8 bytes in the record.
struct Season {
  std::uint32_t start_date = 0;
  std::string name;
  friend bool operator==(const Season&, const Season&) = default;
};

// The only 8-byte field is zero_time_of_year, stored by its exact bits. The three lists follow
// year_spec, each with its own u32 count.
struct GameTime {
  double zero_time_of_year = 0;
  std::uint32_t zero_year = 0;
  float day_length = 0;
  std::uint32_t days_per_year = 0;
  std::string year_spec;
  std::vector<TimeOfDay> times_of_day;
  std::vector<std::string> day_names;
  std::vector<Season> seasons;
  friend bool operator==(const GameTime&, const GameTime&) = default;
};

struct SkyObject {  // 36 bytes
  std::array<float, 6> values{};  // begin/end time, begin/end angle, texture velocity x/y
  std::array<std::uint32_t, 3> ids{};  // default graphics object, default physics script, properties
  friend bool operator==(const SkyObject&, const SkyObject&) = default;
};

struct SkyReplacement {  // 24 bytes
  std::array<std::uint32_t, 2> ids{};
  std::array<float, 4> values{};
  friend bool operator==(const SkyReplacement&, const SkyReplacement&) = default;
};

// The eleven fixed fields, 44 bytes, come before the replacements count. The colours and fog_mode
// are raw u32 values.
struct SkyTimeOfDay {
  float begin = 0;
  float dir_bright = 0;
  float dir_heading = 0;
  float dir_pitch = 0;
  std::uint32_t dir_colour = 0;
  float ambient_bright = 0;
  std::uint32_t ambient_colour = 0;
  float min_fog = 0;
  float max_fog = 0;
  std::uint32_t fog_colour = 0;
  std::uint32_t fog_mode = 0;
  std::vector<SkyReplacement> replacements;
  friend bool operator==(const SkyTimeOfDay&, const SkyTimeOfDay&) = default;
};

// chance and name come before the two lists, and sky objects come before sky times.
struct DayGroup {
  float chance = 0;
  std::string name;
  std::vector<SkyObject> sky_objects;
  std::vector<SkyTimeOfDay> sky_times;
  friend bool operator==(const DayGroup&, const DayGroup&) = default;
};

// Present only when Region::kHasSky is set. Its two f64 tick sizes come before the day groups.
struct SkyDesc {
  double tick_size = 0;
  double light_tick_size = 0;
  std::vector<DayGroup> day_groups;
  friend bool operator==(const SkyDesc&, const SkyDesc&) = default;
};

// table_id, then a u32 count, then that many sounds.
struct AmbientSoundTable {
  std::uint32_t table_id = 0;
  std::vector<std::array<std::uint32_t, 5>> sounds;  // 20-byte ambient sounds, kept as stored
  friend bool operator==(const AmbientSoundTable&, const AmbientSoundTable&) = default;
};

struct SceneType {
  std::uint32_t table_index = 0;
  std::vector<std::uint32_t> scenes;  // Scene ids (0x12)
  friend bool operator==(const SceneType&, const SceneType&) = default;
};

// The name's padding falls between the name and the colour, and the scene_types count follows the
// colour.
struct TerrainType {
  std::string name;
  std::uint32_t colour = 0;
  std::vector<std::uint32_t> scene_types;  // indices into the scene types
  friend bool operator==(const TerrainType&, const TerrainType&) = default;
};

struct AlphaMap {
  std::uint32_t code = 0;
  std::uint32_t texture_id = 0;
  friend bool operator==(const AlphaMap&, const AlphaMap&) = default;
};

// Both codec loops name these eleven fields in this order, so the record's byte order is set by
// those loops and not by the member order here.
struct TerrainTexture {
  std::uint32_t terrain_type = 0;
  std::uint32_t texture_id = 0;  // a SurfaceTexture (0x05)
  std::uint32_t tex_tiling = 0;
  std::uint32_t max_vert_bright = 0;
  std::uint32_t min_vert_bright = 0;
  std::uint32_t max_vert_saturate = 0;
  std::uint32_t min_vert_saturate = 0;
  std::uint32_t max_vert_hue = 0;
  std::uint32_t min_vert_hue = 0;
  std::uint32_t detail_tex_tiling = 0;
  std::uint32_t detail_texture_id = 0;
  friend bool operator==(const TerrainTexture&, const TerrainTexture&) = default;
};

// Always present. It sits after the optional scene types and before misc.
struct TerrainDesc {
  std::vector<TerrainType> terrain_types;
  std::uint32_t land_surface_type = 0;  // 0 is the only kind known
  std::uint32_t base_texture_size = 0;
  std::vector<AlphaMap> corner_alpha_maps;
  std::vector<AlphaMap> side_alpha_maps;
  std::vector<AlphaMap> road_alpha_maps;
  std::vector<TerrainTexture> textures;
  friend bool operator==(const TerrainDesc&, const TerrainDesc&) = default;
};

// Only these four bits gate parts. Any other bit is kept in parts_mask and written back unchanged.
struct Region {
  static constexpr std::uint32_t kHasSound = 0x01;
  static constexpr std::uint32_t kHasScene = 0x02;
  static constexpr std::uint32_t kHasSky = 0x10;
  static constexpr std::uint32_t kHasMisc = 0x200;

  std::uint32_t id = 0;
  std::uint32_t region_number = 0;
  std::uint32_t version = 0;
  std::string name;
  LandDefs land_defs;
  GameTime game_time;
  // Each optional member below must be set exactly when its bit is set. unpack fills them that
  // way, and pack fails otherwise.
  std::uint32_t parts_mask = 0;
  std::optional<SkyDesc> sky;
  std::optional<std::vector<AmbientSoundTable>> sound;
  std::optional<std::vector<SceneType>> scene_types;
  TerrainDesc terrain;
  std::optional<std::array<std::uint32_t, 6>> misc;

  // Names are a u16 length and bytes, padded to 4 from the record's start; the padding is not kept.
  static RecordResult<Region> unpack(ByteReader& r);
  // Fails when the parts mask and the parts present disagree.
  RecordStatus pack(ByteWriter& w) const;

  // Compares every member, parts_mask included, so regions that differ only in a bit that gates
  // nothing still compare unequal.
  friend bool operator==(const Region&, const Region&) = default;
};

}  // namespace qm
