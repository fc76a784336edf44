// Environments (id prefix 0x0D of the portal database): the shared room geometry that environment
// cells refer to by the low 16 bits of the id, one cell structure per key.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "dat/formats/bsp.h"
#include "dat/formats/polygon.h"
#include "dat/formats/sorted_map.h"
#include "dat/formats/vertex_array.h"

namespace qm {

struct CellStruct {
  VertexArray vertex_array;
  SortedMap<std::uint16_t, Polygon> polygons;
  std::vector<std::uint16_t> portals;  // ids of the polygons that open onto other cells
  BspNode cell_bsp;                    // split planes only
  SortedMap<std::uint16_t, Polygon> physics_polygons;
  BspNode physics_bsp;
  std::optional<BspNode> drawing_bsp;

  // Padding counts from the start of the payload, so the reader must stand at the payload's offset 0
  // plus its own position.
  static RecordResult<CellStruct> read(ByteReader& r);
  RecordStatus write(ByteWriter& w) const;
};

struct Environment {
  std::uint32_t id = 0;
  SortedMap<std::uint32_t, CellStruct> cells;

  static RecordResult<Environment> unpack(ByteReader& r);
  RecordStatus pack(ByteWriter& w) const;
};

}  // namespace qm
