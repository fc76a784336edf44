// Vertex arrays, as graphics objects and environments store them: a vertex type, a count and, for
// software vertices, the records keyed by u16 id.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/math.h"
#include "dat/formats/polygon.h"
#include "dat/formats/sorted_map.h"

namespace qm {

struct SWVertex {
  std::uint16_t num_uvs = 0;  // stored; the writer does not recompute it from uvs
  Vector3 origin;
  Vector3 normal;
  std::vector<Vec2Duv> uvs;
  friend bool operator==(const SWVertex&, const SWVertex&) = default;
};

struct VertexArray {
  // The only vertex_type whose vertex records are stored; other types keep their count unread.
  static constexpr std::uint32_t kSoftwareVertices = 1;

  std::uint32_t vertex_type = 0;
  // Keyed by u16 id in unsigned order, which is the order write uses.
  SortedMap<std::uint16_t, SWVertex> vertices;

  static RecordResult<VertexArray> read(ByteReader& r);
  void write(ByteWriter& w) const;
};

// The same layout from a record that keeps the two fields apart.
void write_vertex_array(ByteWriter& w, std::uint32_t vertex_type, const SortedMap<std::uint16_t, SWVertex>& vertices);

}  // namespace qm
