// LandblockInfo, Scene and Region: field order, the padding that counts from the record's start,
// optional parts, round trips and short input.
#include <gtest/gtest.h>

#include "common/testing/payload_bytes.h"
#include "dat/formats/landblock_info.h"
#include "dat/formats/region.h"
#include "dat/formats/scene.h"

namespace qm {
namespace {

using testing::Bytes;
using testing::concat;
using testing::words;


// Writes each value as a 16-bit field, so a test can spell out the two-byte counts, flags and cell
// ids of a record between the 32-bit words that words() produces.
Bytes u16s(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  ByteWriter w(out);
  for (std::uint16_t v : values) w.u16(v);
  return out;
}

constexpr std::uint32_t kOne = 0x3F800000;  // 1.0f
// origin (1, 2, 3), orientation w = 1
Bytes frame_bytes() { return words({kOne, 0x40000000, 0x40400000, kOne, 0, 0, 0}); }

// Builds the record field by field: the portal stab lists are what need padding, since a list of
// one cell id leaves the portal at 10 bytes and a list of two fills 12.
TEST(LandblockInfo, ReadsStabsBuildingsPortalsAndRestrictions) {
  const Bytes bytes = concat({
      words({0xA9B4FFFE, 3}),                  // id, cells
      words({1, 0x01000123}), frame_bytes(),   // one stab
      u16s({1, LandblockInfo::kHasRestrictions}),  // one building, restrictions follow
      words({0x01000456}), frame_bytes(), words({4, 2}),  // model, frame, leaves, two portals
      u16s({0x2, 0x0100, 7, 1, 0x0101}), Bytes{0, 0},  // one cell id, then padding to 4
      u16s({0x4, 0x0102, 8, 2, 0x0100, 0x0102}),      // two cell ids: already aligned
      u16s({1, 8}), words({0xA9B40100, 0x7000001}),   // restriction table
  });
  // position receives how many bytes were read; matching the input size shows the two padding
  // bytes were consumed and nothing was left over.
  std::size_t position = 0;
  auto info = testing::unpack_all<LandblockInfo>(bytes, &position);
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(position, bytes.size());
  EXPECT_EQ(info->num_cells, 3u);
  ASSERT_EQ(info->objects.size(), 1u);
  EXPECT_EQ(info->objects[0].stab_id, 0x01000123u);
  EXPECT_EQ(info->objects[0].position.origin.y, 2.0f);
  ASSERT_EQ(info->buildings.size(), 1u);
  const BuildingInfo& b = info->buildings[0];
  EXPECT_EQ(b.model_id, 0x01000456u);
  EXPECT_EQ(b.num_leaves, 4u);
  ASSERT_EQ(b.portals.size(), 2u);
  EXPECT_EQ(b.portals[0].other_cell_id, 0x0100);
  EXPECT_EQ(b.portals[0].stab_list, (std::vector<std::uint16_t>{0x0101}));
  EXPECT_EQ(b.portals[1].stab_list, (std::vector<std::uint16_t>{0x0100, 0x0102}));
  EXPECT_EQ(info->restriction_buckets, 8);
  EXPECT_EQ(info->restrictions, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0xA9B40100, 0x7000001}}));

  // Packing must give back the same bytes, padding zeros included; then every shorter prefix must
  // fail rather than read past its end.
  Bytes packed;
  ByteWriter w(packed);
  ASSERT_TRUE(info->pack(w));
  EXPECT_EQ(packed, bytes);
  testing::expect_every_prefix_ends_early(bytes, [](auto cut) { return testing::unpack_all<LandblockInfo>(cut); });
}

TEST(Scene, ReadsObjectDescriptionsOf76Bytes) {
  const Bytes object = concat({words({0x02000010}), frame_bytes(),
                               words({0x3E800000, 0x40A00000, 0, kOne, 0x40000000, 0x43B40000, 0, kOne, 1, 0, 0})});
  // One word of id, seven of frame and eleven more come to 19 words, so the size check holds only
  // if the frame is 28 bytes and SceneObject::kSize is 76.
  ASSERT_EQ(object.size(), SceneObject::kSize);
  const Bytes bytes = concat({words({0x12000001, 2}), object, object});
  std::size_t position = 0;
  auto scene = testing::unpack_all<Scene>(bytes, &position);
  ASSERT_TRUE(scene) << scene.error().to_string();
  EXPECT_EQ(position, bytes.size());
  ASSERT_EQ(scene->objects.size(), 2u);
  // The second object is checked so that a first entry read at the wrong length would shift it and
  // show up here.
  const SceneObject& o = scene->objects[1];
  EXPECT_EQ(o.object_id, 0x02000010u);
  EXPECT_EQ(o.frequency, 0.25f);
  EXPECT_EQ(o.displace_x, 5.0f);
  EXPECT_EQ(o.max_scale, 2.0f);
  EXPECT_EQ(o.max_rotation, 360.0f);
  EXPECT_EQ(o.max_slope, 1.0f);
  EXPECT_EQ(o.align, 1u);
  Bytes packed;
  ByteWriter w(packed);
  scene->pack(w);
  EXPECT_EQ(packed, bytes);
}

// Every part present, names of lengths that need 0 to 3 bytes of padding.
Region full_region() {
  // Fills every optional part, so that the round trip below covers each of them.
  Region g;
  g.id = 0x13000000;
  g.region_number = 1;
  g.version = 2;
  g.name = "abc";
  g.land_defs.num_block_length = 255;
  g.land_defs.square_length = 24;
  // Each height is twice its index, so entry 255 must read back as 510.
  for (std::size_t i = 0; i < 256; ++i) g.land_defs.land_height_table[i] = static_cast<float>(i) * 2;
  g.game_time.zero_time_of_year = 3600.5;
  g.game_time.year_spec = "PY";
  g.game_time.times_of_day = {{0.0f, 1, "Darktide"}, {0.25f, 0, "Dawnsong"}};
  g.game_time.day_names = {"Snowreap", "Coldeve", "Wintersebb"};
  g.game_time.seasons = {{0, "Winter"}, {90, "Spring"}};
  // Each flag set here has a matching engaged optional below; the mask and the data must agree for
  // pack to succeed.
  g.parts_mask = Region::kHasSky | Region::kHasSound | Region::kHasScene | Region::kHasMisc;
  SkyTimeOfDay st;
  st.begin = 0.5f;
  st.fog_colour = 0xFF808080;
  st.replacements = {{{1, 2}, {0.5f, 1, 2, 3}}};
  g.sky = SkyDesc{1.5, 2.5, {{0.75f, "Sunny", {{{1, 2, 3, 4, 5, 6}, {0x01000001, 0, 7}}}, {st}}}};
  g.sound = std::vector<AmbientSoundTable>{{0x20000001, {{1, 2, 3, 4, 5}}}};
  g.scene_types = std::vector<SceneType>{{0, {0x12000001, 0x12000002}}, {1, {}}};
  g.terrain.terrain_types = {{"Grassland", 0xFF00A000, {0, 1}}, {"Water", 0xFF0000FF, {}}};
  g.terrain.base_texture_size = 512;
  g.terrain.corner_alpha_maps = {{8, 0x05003000}};
  g.terrain.road_alpha_maps = {{1, 0x05003100}};
  g.terrain.textures = {{0, 0x05003200, 4, 255, 0, 255, 0, 255, 0, 2, 0x05003300}};
  g.misc = std::array<std::uint32_t, 6>{1, 2, 3, 4, 5, 6};
  return g;
}

// EXPECT rather than ASSERT, so a failed pack is recorded and the test still gets the bytes
// written so far.
Bytes packed(const Region& g) {
  Bytes out;
  ByteWriter w(out);
  EXPECT_TRUE(g.pack(w));
  return out;
}

TEST(Region, RoundTripsWithNamesPaddedFromTheRecordStart) {
  const Region g = full_region();
  const Bytes bytes = packed(g);
  // "abc" takes 2 + 3 bytes after the 12-byte head, then 3 of padding: the land definitions start at 20.
  EXPECT_EQ(bytes[17], 0);
  // The first byte of num_block_length being 255 at offset 20 shows that the land definitions
  // start on a boundary counted from byte 0 of the record.
  EXPECT_EQ(bytes[20], 255);
  std::size_t position = 0;
  auto back = testing::unpack_all<Region>(bytes, &position);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(position, bytes.size());
  // Whole-record equality also compares the optional parts, so each one has to come back engaged
  // and equal.
  EXPECT_TRUE(*back == g);
  EXPECT_EQ(back->land_defs.land_height_table[255], 510.0f);
  // The same prefix check as for LandblockInfo, this time through every variable-length name and
  // list.
  testing::expect_every_prefix_ends_early(bytes, [](auto cut) { return testing::unpack_all<Region>(cut); });
}

TEST(Region, OptionalPartsFollowTheMask) {
  Region g = full_region();
  // With the mask cleared and each optional reset, none of the optional parts is written, and
  // reading must leave all of them empty.
  g.parts_mask = 0;
  g.sky.reset();
  g.sound.reset();
  g.scene_types.reset();
  g.misc.reset();
  const Bytes bytes = packed(g);
  auto back = testing::unpack_all<Region>(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_FALSE(back->sky || back->sound || back->scene_types || back->misc);
  EXPECT_TRUE(*back == g);
  // The mask claims scene types while scene_types is empty, and pack must refuse that.
  g.parts_mask = Region::kHasScene;  // says scenes follow, but none are there
  Bytes out;
  ByteWriter w(out);
  EXPECT_FALSE(g.pack(w));
}

TEST(Region, AnotherLandSurfaceKindIsAnUnsupportedRegion) {
  Region g = full_region();
  // Packing still succeeds with this value; only the reader rejects it, with an error that names
  // the type it found.
  g.terrain.land_surface_type = 1;
  auto back = testing::unpack_all<Region>(packed(g));
  ASSERT_FALSE(back);
  EXPECT_NE(back.error().to_string().find("unsupported region: land surface type 1"), std::string::npos)
      << back.error().to_string();
}

}  // namespace
}  // namespace qm
