// Graphics objects (meshes): vertices, physics and drawing polygons with their BSP trees, and pruning.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/math.h"
#include "dat/formats/bsp.h"
#include "dat/formats/polygon.h"
#include "dat/formats/sorted_map.h"
#include "dat/formats/vertex_array.h"

namespace qm {

struct GfxObj {
  static constexpr std::uint32_t kHasPhysics = 0x01;
  static constexpr std::uint32_t kHasDrawing = 0x02;
  static constexpr std::uint32_t kHasDegradeId = 0x08;
  static constexpr std::uint32_t kSoftwareVertices = VertexArray::kSoftwareVertices;

  std::uint32_t id = 0;
  std::uint32_t flags = 0;  // as read; pack recomputes the section bits from what is present
  std::vector<std::uint32_t> surfaces;
  std::uint32_t vertex_type = 0;
  // Keyed by u16 id in unsigned order, which is the order pack writes.
  SortedMap<std::uint16_t, SWVertex> vertices;
  SortedMap<std::uint16_t, Polygon> physics_polygons;
  std::optional<BspNode> physics_bsp;
  Vector3 sort_center;
  SortedMap<std::uint16_t, Polygon> drawing_polygons;
  std::optional<BspNode> drawing_bsp;
  std::optional<std::uint32_t> degrade_id;

  static RecordResult<GfxObj> unpack(ByteReader& r);
  // Keeps what collision needs: the physics polygons, their tree, and the positions of the vertices
  // they reference. Drawing polygons, the drawing tree, texture coordinates and normals go.
  void prune();
  RecordStatus pack(ByteWriter& w) const;
};

}  // namespace qm
