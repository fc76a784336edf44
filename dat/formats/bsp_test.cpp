// BSP trees: node sizes per flavour, child announcement by tag, exact round trips, short input and
// trees deeper than any thread stack would allow recursion over.
#include "dat/formats/bsp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds fixtures field by field; every call is one field of the node format.
class Buf {
 public:
  Buf& tag(const BspTag& t) { return raw({t[0], t[1], t[2], t[3]}); }
  Buf& u16(std::uint16_t v) { w_.u16(v); return *this; }
  Buf& u32(std::uint32_t v) { w_.u32(v); return *this; }
  Buf& i32(std::int32_t v) { w_.i32(v); return *this; }
  // A plane with normal (0, 0, 1) and the given d.
  Buf& plane(float d) { Plane{{0, 0, 1}, d}.write(w_); return *this; }
  // A sphere at the origin with the given radius.
  Buf& sphere(float r) { Sphere{{0, 0, 0}, r}.write(w_); return *this; }
  Buf& zeros(std::size_t n) { bytes_.resize(bytes_.size() + n); return *this; }
  Buf& raw(std::initializer_list<std::uint8_t> b) { bytes_.insert(bytes_.end(), b); return *this; }
  Buf& then(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); return *this; }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  // Declared after bytes_ so the vector exists when the writer is built over it. raw, zeros and
  // then append to the same vector, so writer calls and direct appends interleave in call order.
  ByteWriter w_{bytes_};
};

// A 4-byte tag and an i32 index: 8 bytes.
Bytes drawing_leaf(std::int32_t index) { return Buf().tag(kLeafTag).i32(index).bytes(); }

// Tag, index, solid 1, a sphere of radius 2 and a polygon count come to 4+4+4+16+4 = 32 bytes with
// no polygons, plus 2 per polygon.
Bytes physics_leaf(std::int32_t index, std::vector<std::uint16_t> polygons = {}) {
  Buf b;
  b.tag(kLeafTag).i32(index).i32(1).sphere(2.0f).u32(static_cast<std::uint32_t>(polygons.size()));
  for (std::uint16_t p : polygons) b.u16(p);
  return b.bytes();
}

Bytes write_tree(const BspNode& node, BspTreeType type) {
  Bytes out;
  ByteWriter w(out);
  auto status = node.write(w, type);
  EXPECT_TRUE(status.has_value()) << status.error().to_string();
  return out;
}

struct TreeCase {
  const char* name;
  BspTreeType type;
  Bytes bytes;
};

std::vector<TreeCase> tree_cases() {
  // Round trip and truncation both run over every case. PhysicsInternalNoChildren uses a tag that
  // announces no child, so its sphere directly follows its plane. SplitOnlyUnknownTag reads as a
  // childless internal node with no tail. DrawingNested puts a portal and one-sided nodes
  // together, so tails are read after climbing several levels.
  return {
      {"DrawingLeaf", BspTreeType::Drawing, drawing_leaf(7)},
      {"SplitOnlyLeaf", BspTreeType::SplitOnly, drawing_leaf(7)},
      {"PhysicsLeafEmpty", BspTreeType::Physics, physics_leaf(7)},
      {"PhysicsLeafWithPolygons", BspTreeType::Physics, physics_leaf(7, {0x0003, 0x8001})},
      {"PhysicsPortal", BspTreeType::Physics,
       Buf().tag(kPortalTag).plane(1.0f).then(physics_leaf(1)).then(physics_leaf(2)).bytes()},
      {"DrawingPortalEmpty", BspTreeType::Drawing,
       Buf().tag(kPortalTag).plane(1.0f).then(drawing_leaf(1)).then(drawing_leaf(2))
           .sphere(3.0f).u32(0).u32(0).bytes()},
      {"DrawingPortalFull", BspTreeType::Drawing,
       Buf().tag(kPortalTag).plane(1.0f).then(drawing_leaf(1)).then(drawing_leaf(2))
           .sphere(3.0f)
           .u32(2).u32(1)             // polygon count, portal count
           .u16(0x0010).u16(0x0011)   // polygons
           .u16(0x0002).u16(0x0010)   // portal_index, poly_id
           .bytes()},
      {"DrawingInternal", BspTreeType::Drawing,
       Buf().tag(kTagBPIN).plane(0.5f).then(drawing_leaf(1)).then(drawing_leaf(2))
           .sphere(4.0f).u32(1).u16(0x0020).bytes()},
      {"PhysicsInternalNoChildren", BspTreeType::Physics,
       Buf().raw({0x6E, 0x49, 0x70, 0x42}).plane(0.5f).sphere(4.0f).bytes()},  // BpIn announces none
      {"SplitOnlyUnknownTag", BspTreeType::SplitOnly, Buf().raw({'A', 'B', 'C', 'D'}).plane(0.5f).bytes()},
      {"DrawingNested", BspTreeType::Drawing,
       Buf().tag(kTagBPnN).plane(0.0f)
           .tag(kPortalTag).plane(1.0f)                                  // pos: a portal
               .tag(kTagBPIn).plane(2.0f).then(drawing_leaf(1))          //   its pos: one child
                   .sphere(1.0f).u32(0)
               .then(drawing_leaf(2))                                    //   its neg: a leaf
               .sphere(1.0f).u32(1).u32(0).u16(0x0005)
           .tag(kTagBpIN).plane(3.0f).then(drawing_leaf(3))              // neg: negative child only
               .sphere(1.0f).u32(0)
           .sphere(9.0f).u32(0).bytes()},
  };
}

// An unknown name gives empty bytes, which fails the size checks below rather than crashing.
Bytes tree_case(const std::string& name) {
  for (auto& c : tree_cases()) {
    if (c.name == name) return c.bytes;
  }
  return {};
}

class BspRoundTrip : public testing::TestWithParam<TreeCase> {};

TEST_P(BspRoundTrip, ReadsTheWholeNodeAndWritesTheSameBytes) {
  const auto& c = GetParam();
  Bytes in = c.bytes;
  // With the extra byte present, position must still equal the case's length, proving the reader
  // stops at the tree's end.
  in.push_back(0xEE);  // whatever follows the tree is not read
  ByteReader r(in);
  auto node = BspNode::read(r, c.type);
  ASSERT_TRUE(node.has_value()) << node.error().to_string();
  EXPECT_EQ(r.position(), c.bytes.size());
  EXPECT_EQ(write_tree(*node, c.type), c.bytes);
}

// Every proper prefix, the empty one included, must fail with end of data rather than misparse.
// This covers heads, bodies, children and tails cut at every byte.
TEST_P(BspRoundTrip, EveryTruncationFailsWithEndOfData) {
  const auto& c = GetParam();
  for (std::size_t n = 0; n < c.bytes.size(); ++n) {
    ByteReader r(std::span<const std::uint8_t>(c.bytes).first(n));
    auto node = BspNode::read(r, c.type);
    ASSERT_FALSE(node.has_value()) << "length " << n;
    EXPECT_TRUE(node.error().is_end_of_data()) << node.error().to_string();
  }
}

// The case name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Trees, BspRoundTrip, testing::ValuesIn(tree_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BspNode, NodeSizesFollowTheFlavour) {
  EXPECT_EQ(tree_case("DrawingLeaf").size(), 8u);
  EXPECT_EQ(tree_case("PhysicsLeafEmpty").size(), 32u);
  // A portal is its tag, plane and children, plus the sphere and two counts under Drawing.
  EXPECT_EQ(tree_case("PhysicsPortal").size(), 4u + 16 + 2 * 32);
  EXPECT_EQ(tree_case("DrawingPortalEmpty").size(), 4u + 16 + 2 * 8 + 24);
}

struct TagCase {
  BspTag tag;
  bool pos;
  bool neg;
};

class BspTags : public testing::TestWithParam<TagCase> {};

// Only the announced children are written between the plane and a Drawing tail. Reading must
// consume exactly those bytes, put leaf 1 in pos and leaf 2 in neg, keep the tag, and write back
// identically.
TEST_P(BspTags, TagAnnouncesTheChildrenThatFollowThePlane) {
  const auto& c = GetParam();
  Buf b;
  b.tag(c.tag).plane(1.0f);
  if (c.pos) b.then(drawing_leaf(1));
  if (c.neg) b.then(drawing_leaf(2));
  b.sphere(5.0f).u32(1).u16(0x0042);
  const Bytes in = b.bytes();

  ByteReader r(in);
  auto node = BspNode::read(r, BspTreeType::Drawing);
  ASSERT_TRUE(node.has_value()) << node.error().to_string();
  EXPECT_EQ(r.position(), in.size());
  const auto* internal = std::get_if<InternalNode>(&node->kind);
  ASSERT_NE(internal, nullptr);
  EXPECT_EQ(internal->tag, c.tag);
  EXPECT_EQ(internal->polygons, std::vector<std::uint16_t>{0x0042});
  ASSERT_EQ(internal->pos_node != nullptr, c.pos);
  ASSERT_EQ(internal->neg_node != nullptr, c.neg);
  if (c.pos) {
    EXPECT_EQ(std::get<BspLeaf>(internal->pos_node->kind).leaf_index, 1);
  }
  if (c.neg) {
    EXPECT_EQ(std::get<BspLeaf>(internal->neg_node->kind).leaf_index, 2);
  }
  EXPECT_EQ(write_tree(*node, BspTreeType::Drawing), in);
}

// The last six tags each differ by one letter from a pattern that has meaning. They must read as
// childless internal nodes, and the LEAF and PORT look-alikes must not read as leaves or portals.
INSTANTIATE_TEST_SUITE_P(
    Tags, BspTags,
    testing::Values(TagCase{kTagBPIN, true, true}, TagCase{kTagBPnN, true, true}, TagCase{kTagBPIn, true, false},
                    TagCase{kTagBPnn, true, false}, TagCase{kTagBpIN, false, true}, TagCase{kTagBpnN, false, true},
                    TagCase{{0x6E, 0x49, 0x70, 0x42}, false, false},  // BpIn
                    TagCase{{0x78, 0x49, 0x50, 0x42}, false, false},  // BPIx
                    TagCase{{0x4E, 0x61, 0x50, 0x42}, false, false},  // BPaN
                    TagCase{{0x4E, 0x49, 0x50, 0x62}, false, false},  // bPIN
                    TagCase{{0x46, 0x41, 0x45, 0x4D}, false, false},  // three bytes of LEAF
                    TagCase{{0x54, 0x52, 0x4F, 0x51}, false, false}   // three bytes of PORT
                    ));

// A SplitOnly read leaves every sphere unset and solid 0. Written as Physics, each leaf gains
// solid 0, a zero sphere and a zero count. The root's Physics tail is only its zero sphere, with
// no polygon list.
TEST(BspNode, SplitOnlyTreeWrittenAsPhysicsGetsZeroSpheres) {
  const Bytes split_only = Buf().tag(kTagBPIN).plane(1.0f).then(drawing_leaf(1)).then(drawing_leaf(2)).bytes();
  ByteReader r(split_only);
  auto node = BspNode::read(r, BspTreeType::SplitOnly);
  ASSERT_TRUE(node.has_value());

  const Bytes expected = Buf()
                             .tag(kTagBPIN).plane(1.0f)
                             .tag(kLeafTag).i32(1).i32(0).zeros(16).u32(0)  // solid 0, zero sphere, no polygons
                             .tag(kLeafTag).i32(2).i32(0).zeros(16).u32(0)
                             .zeros(16)                                     // the node's own sphere
                             .bytes();
  EXPECT_EQ(write_tree(*node, BspTreeType::Physics), expected);
}

// Cutting 3 bytes leaves one byte of portal_index. Cutting 1 leaves portal_index whole and one
// byte of poly_id. The contexts must hold only the innermost field, with nothing added by the
// enclosing nodes.
TEST(BspNode, ShortPortalPolyAndSphereNameTheirField) {
  const Bytes full = tree_case("DrawingPortalFull");  // its last 4 bytes are the PortalPoly
  const struct {
    std::size_t cut_from_end;
    std::vector<std::string> contexts;
  } cases[] = {
      {3, {"While parsing field 'portal_index' in PortalPoly"}},
      {1, {"While parsing field 'poly_id' in PortalPoly"}},
      // 4 (portal) + 4 (polygons) + 8 (counts) + 2: inside the sphere's radius.
      {18, {"While parsing field 'radius' in Sphere"}},
  };
  for (const auto& c : cases) {
    ByteReader r(std::span<const std::uint8_t>(full).first(full.size() - c.cut_from_end));
    auto node = BspNode::read(r, BspTreeType::Drawing);
    ASSERT_FALSE(node.has_value());
    EXPECT_TRUE(node.error().is_end_of_data());
    EXPECT_EQ(node.error().contexts(), c.contexts);
  }
}

// A chain of `depth` physics nodes: BPIn nodes with a positive child only, closed by a leaf.
Bytes chain(std::size_t depth, bool with_tail = true) {
  // depth-1 heads announcing only a positive child, each nesting the next, then a leaf. Then comes
  // one sphere per node, consumed innermost first as the reader climbs. Without the tail, data
  // ends right where the leaf should begin.
  Buf b;
  for (std::size_t i = 1; i < depth; ++i) b.tag(kTagBPIn).plane(static_cast<float>(i));
  if (!with_tail) return b.bytes();
  b.then(physics_leaf(0));
  for (std::size_t i = 1; i < depth; ++i) b.sphere(static_cast<float>(i));
  return b.bytes();
}

// Far deeper than any recursion over nodes could go on a thread's stack (a few hundred bytes per level
// in an optimised build, kilobytes under sanitizers).
constexpr std::size_t kDeep = 50000;

// Reading, writing and the destruction of node at scope end all cover the full 50,000 levels.
TEST(BspNode, VeryDeepTreesReadWriteAndDestroyWithoutRecursion) {
  const Bytes in = chain(kDeep);
  ByteReader r(in);
  auto node = BspNode::read(r, BspTreeType::Physics);
  ASSERT_TRUE(node.has_value()) << node.error().to_string();
  EXPECT_EQ(r.position(), in.size());
  EXPECT_EQ(write_tree(*node, BspTreeType::Physics), in);
}

TEST(BspNode, VeryDeepTreeEndingEarlyFailsCleanly) {
  // Ending where the innermost node should start, and inside the root's sphere, after everything else.
  Bytes short_of_root = chain(kDeep);
  // Dropping the last byte cuts into the root's sphere, the final tail read after climbing every
  // other level.
  short_of_root.pop_back();
  // On both error paths the partly built nodes on the open stack are discarded by the same
  // non-recursive destructor.
  for (const Bytes& in : {chain(kDeep, false), short_of_root}) {
    ByteReader r(in);
    auto node = BspNode::read(r, BspTreeType::Physics);
    ASSERT_FALSE(node.has_value());
    EXPECT_TRUE(node.error().is_end_of_data());
  }
}

// Only the positive child is set, so the writer refuses the portal and reports the message checked
// below.
TEST(BspNode, PortalWithoutBothChildrenIsNotWritten) {
  BspPortal portal;
  portal.pos_node = std::make_unique<BspNode>(BspLeaf{});
  Bytes out;
  ByteWriter w(out);
  auto status = BspNode(std::move(portal)).write(w, BspTreeType::Drawing);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "BSP portal node lacks a child");
}

TEST(BspPortal, ReadsTheBodyAfterTheTag) {
  const Bytes full = tree_case("DrawingPortalFull");
  // Skipping the 4-byte tag, since BspPortal::read begins at the plane. The reader must end 4
  // bytes short of the case's full length.
  ByteReader r(std::span<const std::uint8_t>(full).subspan(4));
  auto portal = BspPortal::read(r, BspTreeType::Drawing);
  ASSERT_TRUE(portal.has_value()) << portal.error().to_string();
  EXPECT_EQ(r.position(), full.size() - 4);
  EXPECT_EQ(portal->polygons, (std::vector<std::uint16_t>{0x0010, 0x0011}));
  ASSERT_EQ(portal->portals.size(), 1u);
  EXPECT_EQ(portal->portals[0], (PortalPoly{0x0002, 0x0010}));
  EXPECT_EQ(std::get<BspLeaf>(portal->neg_node->kind).leaf_index, 2);
}

}  // namespace
}  // namespace qm
