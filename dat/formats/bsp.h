// BSP trees of graphics objects: the node kinds and their recursive byte format.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/math.h"

namespace qm {

// Not stored in the data: the caller knows which tree it reads, and the flavour decides which optional
// fields every node carries.
enum class BspTreeType : std::uint8_t { Drawing = 0, Physics = 1, SplitOnly = 2 };

struct BspNode;
using BspChild = std::unique_ptr<BspNode>;

struct PortalPoly {
  static constexpr std::size_t kSize = 4;
  std::uint16_t portal_index = 0;
  std::uint16_t poly_id = 0;

  static RecordResult<PortalPoly> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const PortalPoly&, const PortalPoly&) = default;
};

using BspTag = std::array<std::uint8_t, 4>;

// Tags as they stand in the payload: the name read backwards ("LEAF" is stored as "FAEL").
inline constexpr BspTag kLeafTag = {0x46, 0x41, 0x45, 0x4C};
inline constexpr BspTag kPortalTag = {0x54, 0x52, 0x4F, 0x50};
inline constexpr BspTag kTagBPIN = {0x4E, 0x49, 0x50, 0x42};  // both children
inline constexpr BspTag kTagBPnN = {0x4E, 0x6E, 0x50, 0x42};  // both children
inline constexpr BspTag kTagBPIn = {0x6E, 0x49, 0x50, 0x42};  // positive child only
inline constexpr BspTag kTagBPnn = {0x6E, 0x6E, 0x50, 0x42};  // positive child only
inline constexpr BspTag kTagBpIN = {0x4E, 0x49, 0x70, 0x42};  // negative child only
inline constexpr BspTag kTagBpnN = {0x4E, 0x6E, 0x70, 0x42};  // negative child only

struct BspChildren {
  bool pos = false;
  bool neg = false;
};
// Which children follow the plane of an internal node with this tag; unknown tags announce none.
BspChildren bsp_tag_children(const BspTag& tag);

struct InternalNode {
  BspTag tag{};  // kept as read so that writing reproduces it; not consulted when writing
  Plane splitting_plane;
  BspChild pos_node;
  BspChild neg_node;
  std::optional<Sphere> bounding_sphere;
  std::vector<std::uint16_t> polygons;  // Drawing trees only
};

struct BspLeaf {
  std::int32_t leaf_index = 0;
  std::int32_t solid = 0;                 // Physics trees only
  std::optional<Sphere> bounding_sphere;  // Physics trees only
  std::vector<std::uint16_t> polygons;    // Physics trees only
};

struct BspPortal {
  Plane splitting_plane;
  BspChild pos_node;  // both children are always present
  BspChild neg_node;
  std::optional<Sphere> bounding_sphere;  // Drawing trees only
  std::vector<std::uint16_t> polygons;    // Drawing trees only
  std::vector<PortalPoly> portals;        // Drawing trees only

  // The body after the PORT tag.
  static RecordResult<BspPortal> read(ByteReader& r, BspTreeType type);
};

struct BspNode {
  std::variant<InternalNode, BspLeaf, BspPortal> kind;

  BspNode() = default;
  BspNode(InternalNode n) : kind(std::move(n)) {}
  BspNode(BspLeaf n) : kind(std::move(n)) {}
  BspNode(BspPortal n) : kind(std::move(n)) {}
  BspNode(BspNode&&) noexcept = default;
  BspNode& operator=(BspNode&&) noexcept = default;
  ~BspNode();

  // Neither reading, writing nor destroying recurses: a tree as deep as its payload allows is safe on
  // any thread's stack.
  static RecordResult<BspNode> read(ByteReader& r, BspTreeType type);
  RecordStatus write(ByteWriter& w, BspTreeType type) const;
};

}  // namespace qm
