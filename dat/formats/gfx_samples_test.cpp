// Sample graphics objects: reproducible, valid in every option combination, and shaped like real
// meshes (portal nodes, every internal tag, vertices that only drawing uses).
#include "dat/formats/gfx_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tallies that walk gathers over one tree: the internal tags seen, the counts of portal and leaf
// nodes, and the distinct polygon ids the leaves name (an id that is in two leaves counts once).
struct TreeStats {
  std::set<std::string> tags;
  int portals = 0;
  int leaves = 0;
  std::set<std::uint16_t> leaf_polygons;
};

// Walks depth first. A leaf adds its polygon ids, a portal is counted and both its children are
// followed, and an internal node records its tag and follows whichever children it has.
void walk(const BspNode& node, TreeStats& stats) {
  if (const auto* leaf = std::get_if<BspLeaf>(&node.kind)) {
    ++stats.leaves;
    stats.leaf_polygons.insert(leaf->polygons.begin(), leaf->polygons.end());
  } else if (const auto* portal = std::get_if<BspPortal>(&node.kind)) {
    ++stats.portals;
    walk(*portal->pos_node, stats);
    walk(*portal->neg_node, stats);
  } else {
    const auto& internal = std::get<InternalNode>(node.kind);
    // The tag's bytes are taken back to front, so the set holds the spelling the tests compare
    // against, such as "BPIN".
    stats.tags.insert(std::string(internal.tag.rbegin(), internal.tag.rend()));
    if (internal.pos_node) walk(*internal.pos_node, stats);
    if (internal.neg_node) walk(*internal.neg_node, stats);
  }
}

// Passes only if the reader used up every byte, so trailing data fails the check too. On a failed
// read it returns an empty object, so the test's later checks still run; gtest builds the streamed
// message only when the check fails.
GfxObj unpack(const Bytes& in) {
  ByteReader r(in);
  auto obj = GfxObj::unpack(r);
  EXPECT_TRUE(obj.has_value()) << obj.error().to_string();
  EXPECT_EQ(r.position(), in.size());
  return obj ? std::move(*obj) : GfxObj{};
}

Bytes pack(const GfxObj& obj) {
  Bytes out;
  ByteWriter w(out);
  EXPECT_TRUE(obj.pack(w).has_value());
  return out;
}

// Each seed must give a fixed byte stream, and a change of one in the seed must change it.
TEST(GfxSamples, SameSeedSameBytesOtherSeedOtherBytes) {
  EXPECT_EQ(sample_gfx_obj(42), sample_gfx_obj(42));
  EXPECT_NE(sample_gfx_obj(42), sample_gfx_obj(43));
}

struct OptionCase {
  std::string name;
  GfxSampleOptions options;
};

// Each case is reset to the defaults first (o = {}), so no setting leaks from one case into the
// next.
std::vector<OptionCase> option_cases() {
  std::vector<OptionCase> cases;
  cases.push_back({"Default", {}});
  GfxSampleOptions o;
  o.physics = false;
  cases.push_back({"NoPhysics", o});
  o = {};
  o.drawing = false;
  o.degrade = false;
  // The extra flag bits must come back unchanged even with both sections and the degrade id
  // switched off.
  o.extra_flags = 0x104;
  cases.push_back({"NoDrawingOtherFlags", o});
  o = {};
  o.max_uvs = 0;
  o.surface_count = 0;
  cases.push_back({"NoUvsNoSurfaces", o});
  o = {};
  o.vertex_count = 1;  // raised to the three a polygon needs
  o.physics_polygon_count = 0;
  o.drawing_polygon_count = 5;
  cases.push_back({"Tiny", o});
  o = {};
  o.vertex_count = 70000;  // ids are u16: clamped
  o.physics_polygon_count = 100;
  o.drawing_polygon_count = 100;
  o.max_uvs = 1;
  cases.push_back({"ClampedVertices", o});
  return cases;
}

class GfxSampleOptionsTest : public testing::TestWithParam<OptionCase> {};

// A byte-exact repack shows that unpacking neither drops nor normalises any field the builder
// writes.
TEST_P(GfxSampleOptionsTest, PayloadUnpacksAndRepacksToTheSameBytes) {
  const Bytes bytes = sample_gfx_obj(7, GetParam().options);
  EXPECT_EQ(pack(unpack(bytes)), bytes);
}

// The name generator turns each case name into the test's suffix, so a failure names its option
// set.
INSTANTIATE_TEST_SUITE_P(Options, GfxSampleOptionsTest, testing::ValuesIn(option_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(GfxSamples, TreesLookLikeRealOnes) {
  GfxSampleOptions o;
  o.vertex_count = 600;
  o.physics_polygon_count = 150;
  o.drawing_polygon_count = 1200;
  const GfxObj obj = unpack(sample_gfx_obj(3, o));
  ASSERT_TRUE(obj.physics_bsp && obj.drawing_bsp);

  TreeStats drawing;
  walk(*obj.drawing_bsp, drawing);
  EXPECT_GT(drawing.portals, 0);
  // The drawing tree must use exactly these six internal tags: no more and no fewer.
  EXPECT_EQ(drawing.tags, (std::set<std::string>{"BPIN", "BPnN", "BPIn", "BPnn", "BpIN", "BpnN"}));

  // Physics leaves hold every physics polygon between them.
  TreeStats physics;
  walk(*obj.physics_bsp, physics);
  // Since leaf_polygons is a set, the sizes match when the leaves between them name as many
  // distinct ids as there are physics polygons.
  EXPECT_EQ(physics.leaf_polygons.size(), obj.physics_polygons.size());
  EXPECT_GT(physics.leaves, 1);
}

// After prune, the kept vertices carry no texture coordinates or normals, fewer than 400 are left,
// and the repacked object is under half its size.
TEST(GfxSamples, PruningDropsVerticesOnlyDrawingUses) {
  GfxSampleOptions o;
  o.vertex_count = 400;
  o.physics_polygon_count = 60;
  o.drawing_polygon_count = 700;
  const Bytes bytes = sample_gfx_obj(5, o);
  GfxObj obj = unpack(bytes);
  obj.prune();
  EXPECT_GT(obj.vertices.size(), 0u);
  EXPECT_LT(obj.vertices.size(), 400u);
  for (const auto& [id, vertex] : obj.vertices) {
    EXPECT_TRUE(vertex.uvs.empty());
    EXPECT_EQ(vertex.normal, (Vector3{0, 0, 0}));
  }
  EXPECT_LT(pack(obj).size(), bytes.size() / 2);
}

// The small options give well under a kilobyte, and the large ones give more than 300 KiB.
TEST(GfxSamples, SizesRangeFromHundredsOfBytesToHundredsOfKilobytes) {
  GfxSampleOptions small;
  small.vertex_count = 8;
  small.physics_polygon_count = 2;
  small.drawing_polygon_count = 6;
  EXPECT_LT(sample_gfx_obj(1, small).size(), 1024u);
  GfxSampleOptions large;
  large.vertex_count = 6000;
  large.physics_polygon_count = 3000;
  large.drawing_polygon_count = 12000;
  EXPECT_GT(sample_gfx_obj(1, large).size(), 300u * 1024);
}

// Seeds 0 to 19: each cut payload is shorter than the full one for the same seed, and each must
// fail to unpack.
TEST(GfxSamples, TruncatedPayloadsFailToUnpack) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const Bytes bytes = truncated_gfx_obj(seed);
    EXPECT_LT(bytes.size(), sample_gfx_obj(seed).size());
    ByteReader r(bytes);
    EXPECT_FALSE(GfxObj::unpack(r).has_value()) << seed;
  }
}

// Solids: every vertex lies on the solid's side, and the object still reads and writes back.
TEST(GfxSamples, SolidShapesPutEveryVertexOnTheirSide) {
  const struct {
    GfxShape shape;
    const char* name;
  } cases[] = {{GfxShape::Cylinder, "cylinder"}, {GfxShape::Box, "box"}, {GfxShape::Stairs, "stairs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GfxSampleOptions o;
    o.shape = c.shape;
    o.vertex_count = 100;  // a 10 x 10 grid
    const Bytes bytes = sample_gfx_obj(7, o);
    const GfxObj obj = unpack(bytes);
    EXPECT_EQ(pack(obj), bytes);
    ASSERT_EQ(obj.vertices.size(), 100u);
    // The first vertex sets the reference radius or half-width that every other vertex is checked
    // against.
    const Vector3 first = obj.vertices.begin()->second.origin;
    // It starts at -1, so the first row's check only asks for a z of at least -1.
    float previous_z = -1;
    for (const auto& [id, v] : obj.vertices) {
      const Vector3& p = v.origin;
      switch (c.shape) {
        case GfxShape::Cylinder:
          // Every vertex lies at the same distance from the z axis as the first one.
          EXPECT_NEAR(std::hypot(p.x, p.y), std::hypot(first.x, first.y), 1e-3) << id;
          break;
        case GfxShape::Box:
          // The larger of |x| and |y| must equal the first vertex's |x|, so every vertex sits on
          // the square outline that the first one's x gives.
          EXPECT_NEAR(std::max(std::abs(p.x), std::abs(p.y)), std::abs(first.x), 1e-3) << id;
          break;
        default:
          if (id % 10 == 0) {  // the first vertex of each row: the profile climbs
            EXPECT_GE(p.z, previous_z) << id;
            previous_z = p.z;
          }
          break;
      }
    }
  }
}

}  // namespace
}  // namespace qm
