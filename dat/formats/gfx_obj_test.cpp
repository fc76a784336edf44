// Graphics objects: unpack and pack, pruning against hand-written payloads, field contexts and
// short input.
#include "dat/formats/gfx_obj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/payload_bytes.h"
#include "dat/formats/gfx_samples.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds payloads field by field.
class Buf {
 public:
  Buf& u8(std::uint8_t v) { w_.u8(v); return *this; }
  Buf& u16(std::uint16_t v) { w_.u16(v); return *this; }
  Buf& i16(std::int16_t v) { w_.i16(v); return *this; }
  Buf& u32(std::uint32_t v) { w_.u32(v); return *this; }
  Buf& i32(std::int32_t v) { w_.i32(v); return *this; }
  Buf& f32(float v) { w_.f32(v); return *this; }
  Buf& vec(float x, float y, float z) { return f32(x).f32(y).f32(z); }
  Buf& raw(std::initializer_list<std::uint8_t> b) { bytes_.insert(bytes_.end(), b); return *this; }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  ByteWriter w_{bytes_};
};

constexpr std::uint8_t kLeaf[] = {0x46, 0x41, 0x45, 0x4C};

// The fields up to the vertex records.
Buf& head(Buf& b, std::uint32_t flags) {
  return b.u32(0x01000123)                     // id
      .u32(flags)                              // flags
      .u8(2).u32(0x08000001).u32(0x08000002)   // surfaces: compressed count 2, two ids
      .u32(1);                                 // vertex_type
}

// Polygon 0x8001: a physics triangle whose third corner is -1 (no vertex), without UVs.
Buf& polygon_8001(Buf& b) {
  return b.u16(0x8001)                          // polygon id
      .u8(3).u8(0x04).i32(0).i16(0).i16(0)      // point_count, uv_flags (no pos UVs), sides, surfaces
      .i16(0).i16(1).i16(-1);                   // vertex_ids
}

// Polygon 0x0005: a two-sided physics edge with both UV lists.
Buf& polygon_0005(Buf& b) {
  return b.u16(0x0005)
      .u8(2).u8(0x00).i32(2).i16(1).i16(0)      // point_count, uv_flags, sides 2, surfaces
      .i16(1).i16(0)                            // vertex_ids
      .u8(0).u8(0)                              // pos_uv_indices
      .u8(0).u8(0);                             // neg_uv_indices
}

// Physics leaf holding both physics polygons.
Buf& physics_tree(Buf& b) {
  return b.raw({kLeaf[0], kLeaf[1], kLeaf[2], kLeaf[3]})
      .i32(0).i32(1)                            // leaf_index, solid
      .vec(0, 0, 0).f32(1.5f)                   // bounding_sphere
      .u32(2).u16(0x0005).u16(0x8001);          // polygons
}

// Records out of order, a repeated vertex id, a vertex only drawing uses, a vertex id 0xFFFF that
// only the -1 entry could name, every section present, other flag bits set, and trailing bytes.
Bytes messy_gfx_obj() {
  Buf b;
  head(b, 0x0000010F);
  b.u32(5);                                                          // vertex count
  b.u16(0xFFFF).u16(0).vec(9, 9, 9).vec(0, 0, 1);                    // unreferenced
  b.u16(0x0001).u16(1).vec(1, 0, 0).vec(0, 0, 1).f32(0.5f).f32(0.25f);  // replaced below
  b.u16(0x0000).u16(1).vec(0, 0, 0).vec(0, 1, 0).f32(0).f32(0);
  b.u16(0x0002).u16(2).vec(2, 0, 0).vec(0, 0, 1).f32(1).f32(1).f32(0).f32(1);  // drawing only
  b.u16(0x0001).u16(1).vec(1, 1, 0).vec(1, 0, 0).f32(1).f32(0);      // the later 0x0001 wins
  b.u8(2);                                                           // physics polygon count
  polygon_8001(b);
  polygon_0005(b);
  physics_tree(b);
  b.vec(1, 0.5f, 0);                                                 // sort_center
  b.u8(1)                                                            // drawing polygon count
      .u16(0x0000).u8(3).u8(0).i32(0).i16(1).i16(0)                  //   polygon 0
      .i16(0).i16(1).i16(2).u8(0).u8(0).u8(1);
  b.raw({kLeaf[0], kLeaf[1], kLeaf[2], kLeaf[3]}).i32(3);            // drawing tree: one leaf
  b.u32(0x11000123);                                                 // degrade_id
  b.raw({0xDE, 0xAD});                                               // trailing, not part of the object
  return b.bytes();
}

Bytes pack(const GfxObj& obj) {
  Bytes out;
  ByteWriter w(out);
  auto status = obj.pack(w);
  EXPECT_TRUE(status.has_value()) << status.error().to_string();
  return out;
}

GfxObj unpack(const Bytes& in) {
  ByteReader r(in);
  auto obj = GfxObj::unpack(r);
  EXPECT_TRUE(obj.has_value()) << obj.error().to_string();
  return obj ? std::move(*obj) : GfxObj{};
}

TEST(GfxObj, PrunedPayloadKeepsPhysicsAndThePositionsItReferences) {
  GfxObj obj = unpack(messy_gfx_obj());
  obj.prune();

  Buf expected;
  head(expected, 0x0000010D);                       // drawing bit cleared, 0x04 and 0x100 kept
  expected.u32(2)                                   // vertices 0 and 1 only
      .u16(0x0000).u16(0).vec(0, 0, 0).vec(0, 0, 0)  //   no UVs, zero normal
      .u16(0x0001).u16(0).vec(1, 1, 0).vec(0, 0, 0)  //   the later record's origin
      .u8(2);                                       // physics polygons, ascending ids
  polygon_0005(expected);
  polygon_8001(expected);
  physics_tree(expected);
  expected.vec(1, 0.5f, 0)                          // sort_center
      .u32(0x11000123);                             // degrade_id
  EXPECT_EQ(pack(obj), expected.bytes());
}

TEST(GfxObj, RepackWithoutPruningSortsIdsAndDropsRepeatsAndTrailingBytes) {
  const GfxObj obj = unpack(messy_gfx_obj());
  ASSERT_EQ(obj.vertices.size(), 4u);
  EXPECT_EQ(obj.vertices.find(1)->origin, (Vector3{1, 1, 0}));

  Buf expected;
  head(expected, 0x0000010F);
  expected.u32(4)
      .u16(0x0000).u16(1).vec(0, 0, 0).vec(0, 1, 0).f32(0).f32(0)
      .u16(0x0001).u16(1).vec(1, 1, 0).vec(1, 0, 0).f32(1).f32(0)
      .u16(0x0002).u16(2).vec(2, 0, 0).vec(0, 0, 1).f32(1).f32(1).f32(0).f32(1)
      .u16(0xFFFF).u16(0).vec(9, 9, 9).vec(0, 0, 1)  // 0xFFFF sorts last
      .u8(2);
  polygon_0005(expected);
  polygon_8001(expected);
  physics_tree(expected);
  expected.vec(1, 0.5f, 0)
      .u8(1).u16(0x0000).u8(3).u8(0).i32(0).i16(1).i16(0).i16(0).i16(1).i16(2).u8(0).u8(0).u8(1)
      .raw({kLeaf[0], kLeaf[1], kLeaf[2], kLeaf[3]}).i32(3)
      .u32(0x11000123);
  EXPECT_EQ(pack(obj), expected.bytes());
}

TEST(GfxObj, WithoutPhysicsPrunesToHeaderSortCenterAndDegradeId) {
  Buf in;
  in.u32(0x01000200).u32(0x0000000A)                    // id; flags: drawing, degrade id
      .u8(1).u32(0x08000009)                            // one surface
      .u32(1).u32(1)                                    // vertex_type 1, one vertex
      .u16(0x0000).u16(1).vec(1, 2, 3).vec(0, 0, 1).f32(0).f32(0)
      .vec(4, 5, 6)                                     // sort_center
      .u8(1).u16(0x0000).u8(1).u8(0).i32(0).i16(0).i16(0).i16(0).u8(0)  // one drawing polygon
      .raw({kLeaf[0], kLeaf[1], kLeaf[2], kLeaf[3]}).i32(0)
      .u32(0x11000200);
  GfxObj obj = unpack(in.bytes());
  obj.prune();

  const Bytes expected = Buf()
                             .u32(0x01000200).u32(0x00000008)  // 0x01 and 0x02 clear
                             .u8(1).u32(0x08000009)            // surfaces kept though only drawing used them
                             .u32(1).u32(0)                    // vertex_type, no vertices
                             .vec(4, 5, 6)                     // sort_center
                             .u32(0x11000200)                  // degrade_id
                             .bytes();
  EXPECT_EQ(pack(obj), expected);
}

TEST(GfxObj, OtherVertexTypesStoreNoVertexRecords) {
  const Bytes in = Buf()
                       .u32(0x01000300).u32(0)  // id, flags: no sections
                       .u8(0)                   // no surfaces
                       .u32(2).u32(7)           // vertex_type 2, a count of 7 and no records
                       .vec(1, 1, 1)            // sort_center
                       .bytes();
  ByteReader r(in);
  auto obj = GfxObj::unpack(r);
  ASSERT_TRUE(obj.has_value()) << obj.error().to_string();
  EXPECT_EQ(r.position(), in.size());
  EXPECT_TRUE(obj->vertices.empty());
  EXPECT_EQ(pack(*obj), Buf().u32(0x01000300).u32(0).u8(0).u32(2).u32(0).vec(1, 1, 1).bytes());
}

TEST(GfxObj, PackRecomputesSectionFlagsFromWhatIsPresent) {
  GfxObj obj;
  obj.flags = 0xFFFFFFFF;
  const Bytes none = pack(obj);
  EXPECT_EQ(Bytes(none.begin() + 4, none.begin() + 8), (Bytes{0xF4, 0xFF, 0xFF, 0xFF}));

  obj.flags = 0;
  obj.physics_bsp = BspNode(BspLeaf{});
  obj.degrade_id = 7;
  const Bytes some = pack(obj);
  EXPECT_EQ(Bytes(some.begin() + 4, some.begin() + 8), (Bytes{0x09, 0x00, 0x00, 0x00}));
}

struct VertexCut {
  std::size_t length;  // payload bytes present
  std::vector<std::string> contexts;
};

class GfxObjVertexContexts : public ::testing::TestWithParam<VertexCut> {};

TEST_P(GfxObjVertexContexts, NameTheVertexFieldThatRanOut) {
  // Header 17 bytes, then id (2), num_uvs (2), origin (12), normal (12), one uv (8).
  const Bytes full = Buf()
                         .u32(0x01000400).u32(0).u8(0).u32(1).u32(1)
                         .u16(0x0007).u16(1).vec(1, 2, 3).vec(0, 0, 1).f32(0.5f).f32(0.5f)
                         .vec(0, 0, 0)
                         .bytes();
  ByteReader r(std::span<const std::uint8_t>(full).first(GetParam().length));
  auto obj = GfxObj::unpack(r);
  ASSERT_FALSE(obj.has_value());
  EXPECT_TRUE(obj.error().is_end_of_data());
  EXPECT_EQ(obj.error().contexts(), GetParam().contexts);
}

std::string ctx(const char* field, const char* record) {
  return std::string("While parsing field '") + field + "' in " + record;
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, GfxObjVertexContexts,
    ::testing::Values(VertexCut{18, {}},  // inside the vertex id
                    VertexCut{20, {ctx("num_uvs", "SWVertex")}},
                    VertexCut{26, {ctx("y", "Vector3"), ctx("origin", "SWVertex")}},
                    VertexCut{33, {ctx("x", "Vector3"), ctx("normal", "SWVertex")}},
                    VertexCut{46, {ctx("u", "Vec2Duv"), ctx("uvs", "SWVertex")}},
                    VertexCut{52, {ctx("v", "Vec2Duv"), ctx("uvs", "SWVertex")}},
                    VertexCut{62, {ctx("z", "Vector3")}}));  // sort_center

TEST(GfxObj, VeryDeepPhysicsTreeRoundTrips) {
  const Bytes in = deep_bsp_gfx_obj(0x01000500, 50000);
  EXPECT_EQ(pack(unpack(in)), in);
}

struct Fixture {
  std::string name;
  Bytes bytes;
};

std::vector<Fixture> valid_fixtures() {
  Bytes messy = messy_gfx_obj();
  messy.resize(messy.size() - 2);  // without the trailing bytes
  GfxSampleOptions small;
  small.vertex_count = 12;
  small.physics_polygon_count = 4;
  small.drawing_polygon_count = 16;
  GfxSampleOptions bare = small;
  bare.physics = false;
  bare.drawing = false;
  bare.degrade = false;
  bare.max_uvs = 0;
  GfxSampleOptions physics_only = small;
  physics_only.drawing = false;
  physics_only.extra_flags = 0x04;
  return {{"Messy", messy},
          {"Sample", sample_gfx_obj(1, small)},
          {"Bare", sample_gfx_obj(2, bare)},
          {"PhysicsOnly", sample_gfx_obj(3, physics_only)},
          {"DeepTree", deep_bsp_gfx_obj(0x01000600, 40)}};
}

class GfxObjTruncation : public ::testing::TestWithParam<Fixture> {};

TEST_P(GfxObjTruncation, EveryPrefixFailsCleanlyAndTheWholeParses) {
  const Bytes& full = GetParam().bytes;
  qm::testing::expect_every_prefix_ends_early(full, [](std::span<const std::uint8_t> cut) {
    ByteReader r(cut);
    return GfxObj::unpack(r);
  });
  ByteReader r(full);
  auto obj = GfxObj::unpack(r);
  ASSERT_TRUE(obj.has_value()) << obj.error().to_string();
  EXPECT_EQ(r.position(), full.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GfxObjTruncation, ::testing::ValuesIn(valid_fixtures()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm
