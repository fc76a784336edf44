// Reading and writing BSP trees, with the depth of the recursion bounded.
#include "dat/formats/bsp.h"

#include <string>

#include "common/try.h"

namespace qm {

namespace {

RecordError too_deep(std::size_t position) {
  return RecordError::custom("BSP tree deeper than " + std::to_string(kMaxBspDepth) + " levels", position);
}

RecordResult<std::vector<std::uint16_t>> read_u16_list(ByteReader& r, std::uint32_t count) {
  std::span<const std::uint8_t> bytes;
  QM_TRY(bytes, r.take(std::size_t{count} * 2));
  std::vector<std::uint16_t> out(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

RecordResult<std::vector<std::uint16_t>> read_counted_u16_list(ByteReader& r) {
  std::uint32_t count = 0;
  QM_TRY(count, r.u32());
  return read_u16_list(r, count);
}

void write_u16_list(ByteWriter& w, const std::vector<std::uint16_t>& list) {
  for (std::uint16_t v : list) w.u16(v);
}

void write_sphere(ByteWriter& w, const std::optional<Sphere>& sphere) {
  (sphere ? *sphere : Sphere{}).write(w);
}

RecordResult<BspNode> read_node(ByteReader& r, BspTreeType type, int depth);
RecordResult<BspPortal> read_portal_body(ByteReader& r, BspTreeType type, int depth);

RecordResult<BspChild> read_child(ByteReader& r, BspTreeType type, int depth) {
  auto node = read_node(r, type, depth);
  if (!node) return std::unexpected(std::move(node.error()));
  return std::make_unique<BspNode>(std::move(*node));
}

RecordResult<BspLeaf> read_leaf_body(ByteReader& r, BspTreeType type) {
  BspLeaf leaf;
  QM_TRY(leaf.leaf_index, r.i32());
  if (type != BspTreeType::Physics) return leaf;
  QM_TRY(leaf.solid, r.i32());
  QM_TRY(leaf.bounding_sphere, Sphere::read(r));
  QM_TRY(leaf.polygons, read_counted_u16_list(r));
  return leaf;
}

RecordResult<BspPortal> read_portal_body(ByteReader& r, BspTreeType type, int depth) {
  BspPortal portal;
  QM_TRY(portal.splitting_plane, Plane::read(r));
  QM_TRY(portal.pos_node, read_child(r, type, depth + 1));
  QM_TRY(portal.neg_node, read_child(r, type, depth + 1));
  if (type != BspTreeType::Drawing) return portal;
  QM_TRY(portal.bounding_sphere, Sphere::read(r));
  std::uint32_t polygon_count = 0;
  std::uint32_t portal_count = 0;
  QM_TRY(polygon_count, r.u32());
  QM_TRY(portal_count, r.u32());
  QM_TRY(portal.polygons, read_u16_list(r, polygon_count));
  reserve_bounded(portal.portals, portal_count, r, PortalPoly::kSize);
  for (std::uint32_t i = 0; i < portal_count; ++i) {
    PortalPoly poly;
    QM_TRY(poly, PortalPoly::read(r));
    portal.portals.push_back(poly);
  }
  return portal;
}

RecordResult<InternalNode> read_internal_body(ByteReader& r, BspTreeType type, const BspTag& tag, int depth) {
  InternalNode node;
  node.tag = tag;
  QM_TRY(node.splitting_plane, Plane::read(r));
  const BspChildren children = bsp_tag_children(tag);
  if (children.pos) QM_TRY(node.pos_node, read_child(r, type, depth + 1));
  if (children.neg) QM_TRY(node.neg_node, read_child(r, type, depth + 1));
  if (type == BspTreeType::SplitOnly) return node;
  QM_TRY(node.bounding_sphere, Sphere::read(r));
  if (type == BspTreeType::Drawing) QM_TRY(node.polygons, read_counted_u16_list(r));
  return node;
}

RecordResult<BspNode> read_node(ByteReader& r, BspTreeType type, int depth) {
  if (depth > kMaxBspDepth) return std::unexpected(too_deep(r.position()));
  std::span<const std::uint8_t> bytes;
  QM_TRY(bytes, r.take(4));
  const BspTag tag = {bytes[0], bytes[1], bytes[2], bytes[3]};
  if (tag == kLeafTag) {
    auto leaf = read_leaf_body(r, type);
    if (!leaf) return std::unexpected(std::move(leaf.error()));
    return BspNode(std::move(*leaf));
  }
  if (tag == kPortalTag) {
    auto portal = read_portal_body(r, type, depth);
    if (!portal) return std::unexpected(std::move(portal.error()));
    return BspNode(std::move(*portal));
  }
  auto internal = read_internal_body(r, type, tag, depth);
  if (!internal) return std::unexpected(std::move(internal.error()));
  return BspNode(std::move(*internal));
}

RecordStatus write_node(const BspNode& node, ByteWriter& w, BspTreeType type, int depth);

RecordStatus write_child(const BspChild& child, ByteWriter& w, BspTreeType type, int depth) {
  if (!child) return std::unexpected(RecordError::custom("BSP portal node lacks a child", w.position()));
  return write_node(*child, w, type, depth);
}

RecordStatus write_node(const BspNode& node, ByteWriter& w, BspTreeType type, int depth) {
  if (depth > kMaxBspDepth) return std::unexpected(too_deep(w.position()));
  if (const auto* leaf = std::get_if<BspLeaf>(&node.kind)) {
    w.bytes(kLeafTag);
    w.i32(leaf->leaf_index);
    if (type == BspTreeType::Physics) {
      w.i32(leaf->solid);
      write_sphere(w, leaf->bounding_sphere);
      w.u32(static_cast<std::uint32_t>(leaf->polygons.size()));
      write_u16_list(w, leaf->polygons);
    }
    return {};
  }
  if (const auto* portal = std::get_if<BspPortal>(&node.kind)) {
    w.bytes(kPortalTag);
    portal->splitting_plane.write(w);
    QM_CHECK(write_child(portal->pos_node, w, type, depth + 1));
    QM_CHECK(write_child(portal->neg_node, w, type, depth + 1));
    if (type == BspTreeType::Drawing) {
      write_sphere(w, portal->bounding_sphere);
      w.u32(static_cast<std::uint32_t>(portal->polygons.size()));
      w.u32(static_cast<std::uint32_t>(portal->portals.size()));
      write_u16_list(w, portal->polygons);
      for (const PortalPoly& p : portal->portals) p.write(w);
    }
    return {};
  }
  const auto& internal = std::get<InternalNode>(node.kind);
  w.bytes(internal.tag);
  internal.splitting_plane.write(w);
  if (internal.pos_node) QM_CHECK(write_node(*internal.pos_node, w, type, depth + 1));
  if (internal.neg_node) QM_CHECK(write_node(*internal.neg_node, w, type, depth + 1));
  if (type != BspTreeType::SplitOnly) write_sphere(w, internal.bounding_sphere);
  if (type == BspTreeType::Drawing) {
    w.u32(static_cast<std::uint32_t>(internal.polygons.size()));
    write_u16_list(w, internal.polygons);
  }
  return {};
}

// Moves the node's children out, leaving it childless.
void detach_children(BspNode& node, std::vector<BspChild>& out) {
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
  QM_TRY_FIELD(p.portal_index, r.u16(), "portal_index", "PortalPoly");
  QM_TRY_FIELD(p.poly_id, r.u16(), "poly_id", "PortalPoly");
  return p;
}

void PortalPoly::write(ByteWriter& w) const {
  w.u16(portal_index);
  w.u16(poly_id);
}

RecordResult<BspPortal> BspPortal::read(ByteReader& r, BspTreeType type) { return read_portal_body(r, type, 1); }

RecordResult<BspNode> BspNode::read(ByteReader& r, BspTreeType type) { return read_node(r, type, 1); }

RecordStatus BspNode::write(ByteWriter& w, BspTreeType type) const { return write_node(*this, w, type, 1); }

BspNode::~BspNode() {
  std::vector<BspChild> pending;
  detach_children(*this, pending);
  while (!pending.empty()) {
    BspChild node = std::move(pending.back());
    pending.pop_back();
    detach_children(*node, pending);
  }
}

}  // namespace qm
