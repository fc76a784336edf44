// Vertex array codec.
#include "dat/formats/vertex_array.h"

#include <utility>

#include "common/try.h"

namespace qm {

namespace {

// Smallest vertex record with its key, to bound what a count read from the data may reserve.
constexpr std::size_t kMinVertexRecord = 2 + 2 + Vector3::kSize * 2;

// Reads one record after its u16 key: num_uvs, origin, normal, then exactly num_uvs uv pairs. A
// failing read returns at once, naming the field and "SWVertex". The uv reservation goes through
// reserve_bounded with each pair's size, so the count alone does not set it.
RecordResult<SWVertex> read_vertex(ByteReader& r) {
  SWVertex v;
  QM_TRY_FIELD(v.num_uvs, r.u16(), "num_uvs", "SWVertex");
  QM_TRY_FIELD(v.origin, Vector3::read(r), "origin", "SWVertex");
  QM_TRY_FIELD(v.normal, Vector3::read(r), "normal", "SWVertex");
  reserve_bounded(v.uvs, v.num_uvs, r, Vec2Duv::kSize);
  for (std::uint16_t i = 0; i < v.num_uvs; ++i) {
    Vec2Duv uv;
    QM_TRY_FIELD(uv, Vec2Duv::read(r), "uvs", "SWVertex");
    v.uvs.push_back(uv);
  }
  return v;
}

}  // namespace

RecordResult<VertexArray> VertexArray::read(ByteReader& r) {
  VertexArray array;
  QM_TRY(array.vertex_type, r.u32());
  std::uint32_t count = 0;
  QM_TRY(count, r.u32());
  // For any other vertex type the count is read but no records follow, so the array returns with
  // vertices empty. A zero count also stops here.
  if (array.vertex_type != kSoftwareVertices || count == 0) return array;
  std::vector<std::pair<std::uint16_t, SWVertex>> entries;
  reserve_bounded(entries, count, r, kMinVertexRecord);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t id = 0;
    QM_TRY(id, r.u16());
    SWVertex vertex;
    QM_TRY(vertex, read_vertex(r));
    entries.emplace_back(id, std::move(vertex));
  }
  // from_entries builds the map from the (id, vertex) pairs in the order they were read.
  array.vertices = SortedMap<std::uint16_t, SWVertex>::from_entries(std::move(entries));
  return array;
}

void VertexArray::write(ByteWriter& w) const { write_vertex_array(w, vertex_type, vertices); }

// The count is the map's size. Only software vertices write records, each with its stored num_uvs
// and then every uv in uvs.
void write_vertex_array(ByteWriter& w, std::uint32_t vertex_type, const SortedMap<std::uint16_t, SWVertex>& vertices) {
  w.u32(vertex_type);
  w.u32(static_cast<std::uint32_t>(vertices.size()));
  if (vertex_type != VertexArray::kSoftwareVertices) return;
  for (const auto& [id, v] : vertices) {
    w.u16(id);
    w.u16(v.num_uvs);
    v.origin.write(w);
    v.normal.write(w);
    for (const Vec2Duv& uv : v.uvs) uv.write(w);
  }
}

}  // namespace qm
