// Region codec: a long record of nested lists, each count bounded by what the payload still holds.
#include "dat/formats/region.h"

#include <bit>
#include <limits>

#include "common/try.h"

namespace qm {

namespace {

// The record name attached to field failures through QM_FIELD and the Reader helpers.
constexpr const char* kRecord = "Region";

// Names and padding count from the record's start, which is where each cursor begins.
class Reader {
 public:
  // Keeps a reference to the caller's reader, so the helpers and every raw() user advance one
  // shared cursor.
  explicit Reader(ByteReader& r) : r_(r) {}

  // Reads a u16 length, that many bytes, then padding. For example, a 5-byte name at offset 16
  // spans 18 to 22 and one pad byte brings the cursor to 24. Every other field here is 4 or 8
  // bytes, so names always start aligned and even an empty name takes 4 bytes.
  RecordResult<std::string> name(const char* field) {
    std::uint16_t length = 0;
    QM_TRY_FIELD(length, r_.u16(), field, kRecord);
    std::span<const std::uint8_t> bytes;
    QM_TRY_FIELD(bytes, r_.take(length), field, kRecord);
    QM_CHECK(align(field));
    return std::string(bytes.begin(), bytes.end());
  }

  // Takes (4 - position % 4) % 4 bytes: 3 at offset 9, 0 at offset 12. The outer % 4 stops an
  // aligned cursor from skipping 4. Running out inside the padding fails under the field's name.
  RecordStatus align(const char* field) {
    std::span<const std::uint8_t> pad;
    QM_TRY_FIELD(pad, r_.take((4 - r_.position() % 4) % 4), field, kRecord);
    return {};
  }

  // The eight bytes are read as a u64 and bit_cast, so the double keeps the exact stored bit
  // pattern. Writer::f64 does the reverse.
  RecordResult<double> f64(const char* field) {
    std::uint64_t bits = 0;
    QM_TRY_FIELD(bits, r_.u64(), field, kRecord);
    return std::bit_cast<double>(bits);
  }

  // A u32 count, bounded by the smallest size one item can take.
  template <class T, class ReadOne>
  RecordResult<std::vector<T>> list(const char* field, std::size_t min_size, ReadOne read_one) {
    std::uint32_t count = 0;
    QM_TRY_FIELD(count, r_.u32(), field, kRecord);
    std::vector<T> out;
    reserve_bounded(out, count, r_, min_size);
    for (std::uint32_t i = 0; i < count; ++i) {
      T item;
      QM_TRY(item, read_one());
      out.push_back(std::move(item));
    }
    return out;
  }

  ByteReader& raw() { return r_; }

 private:
  ByteReader& r_;
};

#define QM_FIELD(out, expr, field) QM_TRY_FIELD(out, expr, field, kRecord)

// Fields are read in declaration order and no count appears anywhere. Region::pack writes them in
// the same order, so a change must be made in both places.
RecordResult<LandDefs> read_land_defs(Reader& in) {
  ByteReader& r = in.raw();
  LandDefs d;
  QM_FIELD(d.num_block_length, r.i32(), "num_block_length");
  QM_FIELD(d.num_block_width, r.i32(), "num_block_width");
  QM_FIELD(d.square_length, r.f32(), "square_length");
  QM_FIELD(d.lblock_length, r.i32(), "lblock_length");
  QM_FIELD(d.vertex_per_cell, r.i32(), "vertex_per_cell");
  QM_FIELD(d.max_obj_height, r.f32(), "max_obj_height");
  QM_FIELD(d.sky_height, r.f32(), "sky_height");
  QM_FIELD(d.road_width, r.f32(), "road_width");
  for (float& h : d.land_height_table) QM_FIELD(h, r.f32(), "land_height_table");
  return d;
}

// Minimum item sizes: a time of day is an f32, a u32 and an empty 4-byte name, so 12 bytes. A day
// name is 4, and a season is a u32 plus a name, so 8.
RecordResult<GameTime> read_game_time(Reader& in) {
  ByteReader& r = in.raw();
  GameTime t;
  QM_TRY(t.zero_time_of_year, in.f64("zero_time_of_year"));
  QM_FIELD(t.zero_year, r.u32(), "zero_year");
  QM_FIELD(t.day_length, r.f32(), "day_length");
  QM_FIELD(t.days_per_year, r.u32(), "days_per_year");
  QM_TRY(t.year_spec, in.name("year_spec"));
  QM_TRY(t.times_of_day, in.list<TimeOfDay>("times_of_day", 12, [&]() -> RecordResult<TimeOfDay> {
    TimeOfDay d;
    QM_FIELD(d.start, r.f32(), "times_of_day");
    QM_FIELD(d.is_night, r.u32(), "times_of_day");
    QM_TRY(d.name, in.name("times_of_day"));
    return d;
  }));
  QM_TRY(t.day_names, in.list<std::string>("day_names", 4, [&] { return in.name("day_names"); }));
  QM_TRY(t.seasons, in.list<Season>("seasons", 8, [&]() -> RecordResult<Season> {
    Season s;
    QM_FIELD(s.start_date, r.u32(), "seasons");
    QM_TRY(s.name, in.name("seasons"));
    return s;
  }));
  return t;
}

// Two f64 tick sizes come first, then day groups, each holding two more lists. Replacements sit
// one level further down, inside each sky time. A day group is at least 16 bytes: an f32, an empty
// name and two list counts.
RecordResult<SkyDesc> read_sky(Reader& in) {
  ByteReader& r = in.raw();
  SkyDesc sky;
  QM_TRY(sky.tick_size, in.f64("tick_size"));
  QM_TRY(sky.light_tick_size, in.f64("light_tick_size"));
  QM_TRY(sky.day_groups, in.list<DayGroup>("day_groups", 16, [&]() -> RecordResult<DayGroup> {
    DayGroup g;
    QM_FIELD(g.chance, r.f32(), "day_groups");
    QM_TRY(g.name, in.name("day_groups"));
    // Six floats then three u32 ids, 36 bytes, each array read in index order.
    QM_TRY(g.sky_objects, in.list<SkyObject>("sky_objects", 36, [&]() -> RecordResult<SkyObject> {
      SkyObject o;
      for (float& v : o.values) QM_FIELD(v, r.f32(), "sky_objects");
      for (std::uint32_t& v : o.ids) QM_FIELD(v, r.u32(), "sky_objects");
      return o;
    }));
    // The eleven 4-byte fields and the replacements count make 48 bytes at least.
    QM_TRY(g.sky_times, in.list<SkyTimeOfDay>("sky_times", 48, [&]() -> RecordResult<SkyTimeOfDay> {
      SkyTimeOfDay t;
      QM_FIELD(t.begin, r.f32(), "sky_times");
      QM_FIELD(t.dir_bright, r.f32(), "sky_times");
      QM_FIELD(t.dir_heading, r.f32(), "sky_times");
      QM_FIELD(t.dir_pitch, r.f32(), "sky_times");
      QM_FIELD(t.dir_colour, r.u32(), "sky_times");
      QM_FIELD(t.ambient_bright, r.f32(), "sky_times");
      QM_FIELD(t.ambient_colour, r.u32(), "sky_times");
      QM_FIELD(t.min_fog, r.f32(), "sky_times");
      QM_FIELD(t.max_fog, r.f32(), "sky_times");
      QM_FIELD(t.fog_colour, r.u32(), "sky_times");
      QM_FIELD(t.fog_mode, r.u32(), "sky_times");
      // Two u32 ids then four floats, the reverse of SkyObject's float-then-id order.
      QM_TRY(t.replacements, in.list<SkyReplacement>("replacements", 24, [&]() -> RecordResult<SkyReplacement> {
        SkyReplacement p;
        for (std::uint32_t& v : p.ids) QM_FIELD(v, r.u32(), "replacements");
        for (float& v : p.values) QM_FIELD(v, r.f32(), "replacements");
        return p;
      }));
      return t;
    }));
    return g;
  }));
  return sky;
}

// Shared by the corner, side and road lists, which differ only in the field name attached to
// failures.
RecordResult<std::vector<AlphaMap>> read_alpha_maps(Reader& in, const char* field) {
  ByteReader& r = in.raw();
  return in.list<AlphaMap>(field, 8, [&]() -> RecordResult<AlphaMap> {
    AlphaMap m;
    QM_FIELD(m.code, r.u32(), field);
    QM_FIELD(m.texture_id, r.u32(), field);
    return m;
  });
}

RecordResult<TerrainDesc> read_terrain(Reader& in) {
  ByteReader& r = in.raw();
  TerrainDesc t;
  // A terrain type takes at least 12 bytes: an empty name, the colour and the scene_types count.
  QM_TRY(t.terrain_types, in.list<TerrainType>("terrain_types", 12, [&]() -> RecordResult<TerrainType> {
    TerrainType type;
    QM_TRY(type.name, in.name("terrain_types"));
    QM_FIELD(type.colour, r.u32(), "terrain_types");
    QM_TRY(type.scene_types, in.list<std::uint32_t>("scene_types", 4, [&] { return r.u32(); }));
    return type;
  }));
  QM_FIELD(t.land_surface_type, r.u32(), "land_surface_type");
  // Any value other than 0 stops the read. The offset is moved back 4 bytes to where the u32
  // began, so a value read from 200 to 203 reports 200.
  if (t.land_surface_type != 0) {
    return std::unexpected(RecordError::custom(
        "unsupported region: land surface type " + std::to_string(t.land_surface_type), r.position() - 4));
  }
  QM_FIELD(t.base_texture_size, r.u32(), "base_texture_size");
  QM_TRY(t.corner_alpha_maps, read_alpha_maps(in, "corner_alpha_maps"));
  QM_TRY(t.side_alpha_maps, read_alpha_maps(in, "side_alpha_maps"));
  QM_TRY(t.road_alpha_maps, read_alpha_maps(in, "road_alpha_maps"));
  QM_TRY(t.textures, in.list<TerrainTexture>("terrain_textures", 44, [&]() -> RecordResult<TerrainTexture> {
    TerrainTexture x;
    // Pointers to the eleven fields in a fixed order, 44 bytes of u32. pack lists the same fields
    // in the same order.
    for (std::uint32_t* v : {&x.terrain_type, &x.texture_id, &x.tex_tiling, &x.max_vert_bright, &x.min_vert_bright,
                             &x.max_vert_saturate, &x.min_vert_saturate, &x.max_vert_hue, &x.min_vert_hue,
                             &x.detail_tex_tiling, &x.detail_texture_id}) {
      QM_FIELD(*v, r.u32(), "terrain_textures");
    }
    return x;
  }));
  return t;
}

// The writer's side: names and padding measured from where the record began.
class Writer {
 public:
  // Takes the writer's position at construction as the record start, because the ByteWriter may
  // already hold earlier output.
  explicit Writer(ByteWriter& w) : w_(w), start_(w.position()) {}

  // Checks the length against the u16 limit before writing anything for the name. For example, a
  // 3-byte name at record offset 12 ends at 17 and gets 3 zero bytes to reach 20. Padding that was
  // not zero in the input is written back as zeros.
  RecordStatus name(const std::string& s) {
    if (s.size() > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected(RecordError::custom("name too long for its u16 length", w_.position()));
    }
    w_.u16(static_cast<std::uint16_t>(s.size()));
    w_.bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    while ((w_.position() - start_) % 4 != 0) w_.u8(0);
    return {};
  }
  void f64(double v) { w_.u64(std::bit_cast<std::uint64_t>(v)); }
  template <class T, class WriteOne>
  RecordStatus list(const std::vector<T>& items, WriteOne write_one) {
    w_.u32(static_cast<std::uint32_t>(items.size()));
    for (const T& item : items) QM_CHECK(write_one(item));
    return {};
  }
  ByteWriter& raw() { return w_; }

 private:
  ByteWriter& w_;
  std::size_t start_;
};

RecordStatus write_alpha_maps(Writer& out, const std::vector<AlphaMap>& maps) {
  return out.list(maps, [&](const AlphaMap& m) -> RecordStatus {
    out.raw().u32(m.code);
    out.raw().u32(m.texture_id);
    return {};
  });
}

}  // namespace

// The id alone is read without a field name. Parts follow in file order: sky, sound, scene types,
// terrain (always present), then misc, which differs from the order of their bit values. Mask bits
// other than the four constants read nothing but stay in parts_mask.
RecordResult<Region> Region::unpack(ByteReader& r) {
  Reader in(r);
  Region region;
  QM_TRY(region.id, r.u32());
  QM_FIELD(region.region_number, r.u32(), "region_number");
  QM_FIELD(region.version, r.u32(), "version");
  QM_TRY(region.name, in.name("name"));
  QM_TRY(region.land_defs, read_land_defs(in));
  QM_TRY(region.game_time, read_game_time(in));
  QM_FIELD(region.parts_mask, r.u32(), "parts_mask");
  if (region.parts_mask & kHasSky) QM_TRY(region.sky, read_sky(in));
  if (region.parts_mask & kHasSound) {
    // A sound table is at least 8 bytes, its id and a count. Each ambient sound is five u32 held
    // as one 20-byte array.
    QM_TRY(region.sound, in.list<AmbientSoundTable>("sound", 8, [&]() -> RecordResult<AmbientSoundTable> {
      AmbientSoundTable t;
      QM_FIELD(t.table_id, r.u32(), "sound");
      using Sound = std::array<std::uint32_t, 5>;
      QM_TRY(t.sounds, in.list<Sound>("ambient_sounds", 20, [&]() -> RecordResult<Sound> {
        Sound s{};
        for (auto& v : s) QM_FIELD(v, r.u32(), "ambient_sounds");
        return s;
      }));
      return t;
    }));
  }
  if (region.parts_mask & kHasScene) {
    QM_TRY(region.scene_types, in.list<SceneType>("scene_types", 8, [&]() -> RecordResult<SceneType> {
      SceneType t;
      QM_FIELD(t.table_index, r.u32(), "scene_types");
      QM_TRY(t.scenes, in.list<std::uint32_t>("scenes", 4, [&] { return r.u32(); }));
      return t;
    }));
  }
  QM_TRY(region.terrain, read_terrain(in));
  if (region.parts_mask & kHasMisc) {
    std::array<std::uint32_t, 6> misc{};
    for (auto& v : misc) QM_FIELD(v, r.u32(), "misc");
    region.misc = misc;
  }
  return region;
}

RecordStatus Region::pack(ByteWriter& w) const {
  // This check runs before any byte is written. For example, mask 0x11 requires sky and sound,
  // with no scene types or misc. A later failure from an overlong name leaves the bytes written so
  // far in w.
  if (bool(parts_mask & kHasSky) != sky.has_value() || bool(parts_mask & kHasSound) != sound.has_value() ||
      bool(parts_mask & kHasScene) != scene_types.has_value() || bool(parts_mask & kHasMisc) != misc.has_value()) {
    return std::unexpected(RecordError::custom("the parts mask and the parts present disagree", w.position()));
  }
  // Built before the id is written so that its start is the record's first byte. Built any later,
  // every name's padding would be measured from the wrong offset.
  Writer out(w);
  w.u32(id);
  w.u32(region_number);
  w.u32(version);
  QM_CHECK(out.name(name));
  const LandDefs& d = land_defs;
  w.i32(d.num_block_length);
  w.i32(d.num_block_width);
  w.f32(d.square_length);
  w.i32(d.lblock_length);
  w.i32(d.vertex_per_cell);
  w.f32(d.max_obj_height);
  w.f32(d.sky_height);
  w.f32(d.road_width);
  for (float h : d.land_height_table) w.f32(h);
  const GameTime& t = game_time;
  out.f64(t.zero_time_of_year);
  w.u32(t.zero_year);
  w.f32(t.day_length);
  w.u32(t.days_per_year);
  QM_CHECK(out.name(t.year_spec));
  QM_CHECK(out.list(t.times_of_day, [&](const TimeOfDay& x) {
    w.f32(x.start);
    w.u32(x.is_night);
    return out.name(x.name);
  }));
  QM_CHECK(out.list(t.day_names, [&](const std::string& x) { return out.name(x); }));
  QM_CHECK(out.list(t.seasons, [&](const Season& x) {
    w.u32(x.start_date);
    return out.name(x.name);
  }));
  // The whole mask is written back, including bits with no part. The parts then follow in the
  // order unpack reads them.
  w.u32(parts_mask);
  if (sky) {
    out.f64(sky->tick_size);
    out.f64(sky->light_tick_size);
    QM_CHECK(out.list(sky->day_groups, [&](const DayGroup& g) -> RecordStatus {
      w.f32(g.chance);
      QM_CHECK(out.name(g.name));
      QM_CHECK(out.list(g.sky_objects, [&](const SkyObject& o) -> RecordStatus {
        for (float v : o.values) w.f32(v);
        for (std::uint32_t v : o.ids) w.u32(v);
        return {};
      }));
      return out.list(g.sky_times, [&](const SkyTimeOfDay& s) {
        for (float v : {s.begin, s.dir_bright, s.dir_heading, s.dir_pitch}) w.f32(v);
        w.u32(s.dir_colour);
        w.f32(s.ambient_bright);
        w.u32(s.ambient_colour);
        w.f32(s.min_fog);
        w.f32(s.max_fog);
        w.u32(s.fog_colour);
        w.u32(s.fog_mode);
        return out.list(s.replacements, [&](const SkyReplacement& p) -> RecordStatus {
          for (std::uint32_t v : p.ids) w.u32(v);
          for (float v : p.values) w.f32(v);
          return {};
        });
      });
    }));
  }
  if (sound) {
    QM_CHECK(out.list(*sound, [&](const AmbientSoundTable& s) {
      w.u32(s.table_id);
      return out.list(s.sounds, [&](const std::array<std::uint32_t, 5>& a) -> RecordStatus {
        for (std::uint32_t v : a) w.u32(v);
        return {};
      });
    }));
  }
  if (scene_types) {
    QM_CHECK(out.list(*scene_types, [&](const SceneType& s) {
      w.u32(s.table_index);
      return out.list(s.scenes, [&](std::uint32_t v) -> RecordStatus {
        w.u32(v);
        return {};
      });
    }));
  }
  QM_CHECK(out.list(terrain.terrain_types, [&](const TerrainType& x) -> RecordStatus {
    QM_CHECK(out.name(x.name));
    w.u32(x.colour);
    return out.list(x.scene_types, [&](std::uint32_t v) -> RecordStatus {
      w.u32(v);
      return {};
    });
  }));
  // Written as stored, with no check, although unpack accepts only 0 here.
  w.u32(terrain.land_surface_type);
  w.u32(terrain.base_texture_size);
  QM_CHECK(write_alpha_maps(out, terrain.corner_alpha_maps));
  QM_CHECK(write_alpha_maps(out, terrain.side_alpha_maps));
  QM_CHECK(write_alpha_maps(out, terrain.road_alpha_maps));
  QM_CHECK(out.list(terrain.textures, [&](const TerrainTexture& x) -> RecordStatus {
    for (std::uint32_t v : {x.terrain_type, x.texture_id, x.tex_tiling, x.max_vert_bright, x.min_vert_bright,
                            x.max_vert_saturate, x.min_vert_saturate, x.max_vert_hue, x.min_vert_hue, x.detail_tex_tiling,
                            x.detail_texture_id}) {
      w.u32(v);
    }
    return {};
  }));
  if (misc) {
    for (std::uint32_t v : *misc) w.u32(v);
  }
  return {};
}

}  // namespace qm
