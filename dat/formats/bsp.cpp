// Reading and writing BSP trees without recursion: their depth comes from the data.
#include "dat/formats/bsp.h"

#include "common/try.h"

namespace qm {

namespace {

// Takes all count*2 bytes in one call before sizing the vector, so a count larger than what
// remains fails at take. Widening to size_t first keeps count*2 from wrapping in 32 bits.
RecordResult<std::vector<std::uint16_t>> read_u16_list(ByteReader& r, std::uint32_t count) {
  std::span<const std::uint8_t> bytes;
  QM_TRY(bytes, r.take(std::size_t{count} * 2));
  std::vector<std::uint16_t> out(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Low byte first: the bytes 01 80 give 0x8001.
    out[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

// A u32 count followed by that many values. The writers pair it with w.u32(size) followed by
// write_u16_list.
RecordResult<std::vector<std::uint16_t>> read_counted_u16_list(ByteReader& r) {
  std::uint32_t count = 0;
  QM_TRY(count, r.u32());
  return read_u16_list(r, count);
}

// Writes only the values. Callers write any count themselves, because a portal puts both of its
// counts before either list.
void write_u16_list(ByteWriter& w, const std::vector<std::uint16_t>& list) {
  for (std::uint16_t v : list) w.u16(v);
}

// An absent sphere is written as a default Sphere, so the field keeps its size. The
// SplitOnly-to-Physics test expects 16 zero bytes in its place.
void write_sphere(ByteWriter& w, const std::optional<Sphere>& sphere) {
  (sphere ? *sphere : Sphere{}).write(w);
}

// Reads the body after a leaf tag. Drawing and SplitOnly leaves hold only the index. Physics adds
// solid, a sphere and a counted polygon list, which gives the 8- and 32-byte leaves the tests
// measure.
RecordResult<BspLeaf> read_leaf_body(ByteReader& r, BspTreeType type) {
  BspLeaf leaf;
  QM_TRY(leaf.leaf_index, r.i32());
  if (type != BspTreeType::Physics) return leaf;
  QM_TRY(leaf.solid, r.i32());
  QM_TRY(leaf.bounding_sphere, Sphere::read(r));
  QM_TRY(leaf.polygons, read_counted_u16_list(r));
  return leaf;
}

// The fields of a portal or internal node that follow its children.
RecordStatus read_tail(ByteReader& r, BspTreeType type, BspNode& node) {
  // A portal has a tail only in Drawing trees: a sphere, then both counts, then the polygon list
  // and the PortalPoly list.
  if (auto* portal = std::get_if<BspPortal>(&node.kind)) {
    if (type != BspTreeType::Drawing) return {};
    QM_TRY(portal->bounding_sphere, Sphere::read(r));
    std::uint32_t polygon_count = 0;
    std::uint32_t portal_count = 0;
    QM_TRY(polygon_count, r.u32());
    QM_TRY(portal_count, r.u32());
    QM_TRY(portal->polygons, read_u16_list(r, polygon_count));
    reserve_bounded(portal->portals, portal_count, r, PortalPoly::kSize);
    for (std::uint32_t i = 0; i < portal_count; ++i) {
      PortalPoly poly;
      QM_TRY(poly, PortalPoly::read(r));
      portal->portals.push_back(poly);
    }
    return {};
  }
  // read_tree calls this only on open nodes, which are portals or internal nodes. So anything that
  // is not a portal here holds InternalNode.
  auto& internal = std::get<InternalNode>(node.kind);
  // SplitOnly internal nodes end with their children. Physics adds a sphere. Drawing adds a sphere
  // and a counted polygon list.
  if (type == BspTreeType::SplitOnly) return {};
  QM_TRY(internal.bounding_sphere, Sphere::read(r));
  if (type == BspTreeType::Drawing) QM_TRY(internal.polygons, read_counted_u16_list(r));
  return {};
}

// The mirror of read_tail: the fields must go out in the same order, per flavour, for a round trip
// to give the same bytes.
void write_tail(ByteWriter& w, BspTreeType type, const BspNode& node) {
  if (const auto* portal = std::get_if<BspPortal>(&node.kind)) {
    if (type != BspTreeType::Drawing) return;
    write_sphere(w, portal->bounding_sphere);
    w.u32(static_cast<std::uint32_t>(portal->polygons.size()));
    w.u32(static_cast<std::uint32_t>(portal->portals.size()));
    write_u16_list(w, portal->polygons);
    for (const PortalPoly& p : portal->portals) p.write(w);
    return;
  }
  const auto& internal = std::get<InternalNode>(node.kind);
  // Physics and Drawing both carry the sphere. An unset one is written as zeros.
  if (type != BspTreeType::SplitOnly) write_sphere(w, internal.bounding_sphere);
  if (type == BspTreeType::Drawing) {
    w.u32(static_cast<std::uint32_t>(internal.polygons.size()));
    write_u16_list(w, internal.polygons);
  }
}

// A portal or internal node whose head has been read, waiting for the children it announced.
struct OpenNode {
  BspNode node;
  // Set from what the tag announces and cleared as each child arrives. Portals always start with
  // both set.
  bool want_pos = false;
  bool want_neg = false;

  bool complete() const { return !want_pos && !want_neg; }
  // Children arrive in payload order: positive first.
  void attach(BspNode child) {
    // The positive slot is filled while it is still wanted, otherwise the negative one. For a tag
    // that announces only a negative child, want_pos starts false, so the first child lands in
    // neg_node.
    auto slot = std::make_unique<BspNode>(std::move(child));
    BspChild* target = nullptr;
    if (auto* portal = std::get_if<BspPortal>(&node.kind)) {
      target = want_pos ? &portal->pos_node : &portal->neg_node;
    } else {
      auto& internal = std::get<InternalNode>(node.kind);
      target = want_pos ? &internal.pos_node : &internal.neg_node;
    }
    *target = std::move(slot);
    (want_pos ? want_pos : want_neg) = false;
  }
};

// Depth-first with an explicit stack, so that the depth of a tree, which the data decides, costs heap
// rather than thread stack.
RecordResult<BspNode> read_tree(ByteReader& r, BspTreeType type, std::optional<BspPortal> root_portal) {
  // Holds nodes whose head is read but whose children or tail are not. The back is always the
  // parent of the next finished node.
  std::vector<OpenNode> open;
  // BspPortal::read has already consumed the tag and plane. Seeding the portal as root lets this
  // loop read its two children and tail, and return it.
  if (root_portal) open.push_back({BspNode(std::move(*root_portal)), true, true});
  for (;;) {
    // The head of the next node in payload order.
    BspNode node;
    std::span<const std::uint8_t> bytes;
    // Every node begins with a 4-byte tag. If data ends here while nodes are still open, the read
    // fails with end of data.
    QM_TRY(bytes, r.take(4));
    const BspTag tag = {bytes[0], bytes[1], bytes[2], bytes[3]};
    if (tag == kLeafTag) {
      BspLeaf leaf;
      QM_TRY(leaf, read_leaf_body(r, type));
      node = BspNode(std::move(leaf));
    } else if (tag == kPortalTag) {
      BspPortal portal;
      QM_TRY(portal.splitting_plane, Plane::read(r));
      open.push_back({BspNode(std::move(portal)), true, true});
      continue;
    } else {
      InternalNode internal;
      internal.tag = tag;
      QM_TRY(internal.splitting_plane, Plane::read(r));
      const BspChildren children = bsp_tag_children(tag);
      open.push_back({BspNode(std::move(internal)), children.pos, children.neg});
      // A node that announces children waits on the stack. One that announces none is finished at
      // once, its tail following its plane.
      if (!open.back().complete()) continue;
      QM_CHECK(read_tail(r, type, open.back().node));
      node = std::move(open.back().node);
      open.pop_back();
    }
    // Hand the finished node to its parent, closing every parent it completes.
    for (;;) {
      // An empty stack means node is the root. It is returned, and any bytes after the tree stay
      // unread.
      if (open.empty()) return node;
      OpenNode& parent = open.back();
      parent.attach(std::move(node));
      // The parent still waits for its negative child, so the next head is read.
      if (!parent.complete()) break;
      // A parent's tail follows its last child in the payload, so it is read as soon as the parent
      // completes. The loop then climbs on. In a chain of single-child nodes, the final leaf
      // closes every level in turn, innermost tail first.
      QM_CHECK(read_tail(r, type, parent.node));
      node = std::move(parent.node);
      open.pop_back();
    }
  }
}

// Each portal or internal node pushes its tail, then the negative child, then the positive child.
// Pops therefore give head, positive subtree, negative subtree, tail: the payload order that
// read_tree expects.
RecordStatus write_tree(const BspNode& root, ByteWriter& w, BspTreeType type) {
  struct Step {
    const BspNode* node;
    bool tail;  // the head and children are written: the fields after the children remain
  };
  std::vector<Step> steps{{&root, false}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    if (step.tail) {
      write_tail(w, type, *step.node);
      continue;
    }
    if (const auto* leaf = std::get_if<BspLeaf>(&step.node->kind)) {
      w.bytes(kLeafTag);
      w.i32(leaf->leaf_index);
      if (type == BspTreeType::Physics) {
        w.i32(leaf->solid);
        write_sphere(w, leaf->bounding_sphere);
        w.u32(static_cast<std::uint32_t>(leaf->polygons.size()));
        write_u16_list(w, leaf->polygons);
      }
      continue;
    }
    // Pushed in reverse: positive child, then negative child, then the tail.
    steps.push_back({step.node, true});
    if (const auto* portal = std::get_if<BspPortal>(&step.node->kind)) {
      // The reader always takes two children after a portal's plane. A portal lacking one is
      // refused before its tag is written, and the error carries the writer's position.
      if (!portal->pos_node || !portal->neg_node) {
        return std::unexpected(RecordError::custom("BSP portal node lacks a child", w.position()));
      }
      w.bytes(kPortalTag);
      portal->splitting_plane.write(w);
      steps.push_back({portal->neg_node.get(), false});
      steps.push_back({portal->pos_node.get(), false});
    } else {
      const auto& internal = std::get<InternalNode>(step.node->kind);
      // The stored tag is written unchanged. Which children follow depends only on which pointers
      // are set.
      w.bytes(internal.tag);
      internal.splitting_plane.write(w);
      // Negative is pushed before positive so the positive subtree pops and is written first.
      if (internal.neg_node) steps.push_back({internal.neg_node.get(), false});
      if (internal.pos_node) steps.push_back({internal.pos_node.get(), false});
    }
  }
  return {};
}

// Moves the node's children out, leaving it childless.
void detach_children(BspNode& node, std::vector<BspChild>& out) {
  // Empty children are skipped, so the pending list holds only live nodes.
  auto take = [&](BspChild& child) {
    if (child) out.push_back(std::move(child));
  };
  if (auto* internal = std::get_if<InternalNode>(&node.kind)) {
    take(internal->pos_node);
    take(internal->neg_node);
  } else if (auto* portal = std::get_if<BspPortal>(&node.kind)) {
    take(portal->pos_node);
    take(portal->neg_node);
  }
}

}  // namespace

// c0 to c3 spell the name in reading order. It needs 'B' first and 'I' or 'n' third. A second
// letter 'P' gives a positive child, plus a negative one if the fourth is 'N'. 'p' with 'N' gives
// only the negative child. Everything else gives none: BPnN has both, BPnn positive only, BpIn
// none.
BspChildren bsp_tag_children(const BspTag& tag) {
  // The name is the payload bytes reversed: c0 is the last byte.
  const char c0 = static_cast<char>(tag[3]);
  const char c1 = static_cast<char>(tag[2]);
  const char c2 = static_cast<char>(tag[1]);
  const char c3 = static_cast<char>(tag[0]);
  if (c0 != 'B' || (c2 != 'I' && c2 != 'n')) return {};
  if (c1 == 'P') {
    if (c3 == 'N') return {true, true};
    if (c3 == 'n') return {true, false};
    return {};
  }
  if (c1 == 'p' && c3 == 'N') return {false, true};
  return {};
}

RecordResult<PortalPoly> PortalPoly::read(ByteReader& r) {
  PortalPoly p;
  // QM_TRY_FIELD attaches the field and type names as context. The short-input test expects
  // exactly "While parsing field 'portal_index' in PortalPoly".
  QM_TRY_FIELD(p.portal_index, r.u16(), "portal_index", "PortalPoly");
  QM_TRY_FIELD(p.poly_id, r.u16(), "poly_id", "PortalPoly");
  return p;
}

void PortalPoly::write(ByteWriter& w) const {
  w.u16(portal_index);
  w.u16(poly_id);
}

RecordResult<BspPortal> BspPortal::read(ByteReader& r, BspTreeType type) {
  BspPortal portal;
  QM_TRY(portal.splitting_plane, Plane::read(r));
  BspNode node;
  // read_tree returns its seeded root, so on success the variant holds BspPortal.
  QM_TRY(node, read_tree(r, type, std::move(portal)));
  return std::move(std::get<BspPortal>(node.kind));
}

// Unseeded, the first tag read decides the root's kind.
RecordResult<BspNode> BspNode::read(ByteReader& r, BspTreeType type) { return read_tree(r, type, std::nullopt); }

RecordStatus BspNode::write(ByteWriter& w, BspTreeType type) const { return write_tree(*this, w, type); }

// Each node's children are moved into a heap list before the node is destroyed. Every node
// therefore dies childless, and member destruction never descends the tree whatever its depth.
BspNode::~BspNode() {
  std::vector<BspChild> pending;
  detach_children(*this, pending);
  while (!pending.empty()) {
    // node is destroyed at the end of this iteration, after its own children have joined pending.
    BspChild node = std::move(pending.back());
    pending.pop_back();
    detach_children(*node, pending);
  }
}

}  // namespace qm
