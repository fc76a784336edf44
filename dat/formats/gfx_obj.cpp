// Graphics object codec and pruning.
#include "dat/formats/gfx_obj.h"

#include <bitset>
#include <utility>

#include "common/try.h"
#include "dat/encoding.h"

namespace qm {

namespace {

// Graphics objects store the polygon count as a compressed u32.
RecordResult<PolygonMap> read_polygons(ByteReader& r) {
  // The count is a compressed u32, unlike the fixed u32 counts of CellStruct, and read_polygon_map
  // then reads that many polygons.
  std::uint32_t count = 0;
  QM_TRY(count, read_compressed_u32(r));
  return read_polygon_map(r, count);
}

RecordStatus write_polygons(ByteWriter& w, const PolygonMap& polygons) {
  // A count that the compressed form rejects stops the write before any polygon is written.
  QM_CHECK(write_compressed_u32(w, static_cast<std::uint32_t>(polygons.size())));
  write_polygon_map(w, polygons);
  return {};
}

}  // namespace

// Reads id, flags, surfaces and the vertex array, then the physics polygons and tree only under
// kHasPhysics. The sort center is always read, the drawing part only under kHasDrawing and
// degrade_id only under kHasDegradeId.
RecordResult<GfxObj> GfxObj::unpack(ByteReader& r) {
  GfxObj obj;
  QM_TRY(obj.id, r.u32());
  QM_TRY(obj.flags, r.u32());
  QM_TRY(obj.surfaces, read_smart_vec(r));
  VertexArray vertex_array;
  QM_TRY(vertex_array, VertexArray::read(r));
  obj.vertex_type = vertex_array.vertex_type;
  obj.vertices = std::move(vertex_array.vertices);
  if (obj.flags & kHasPhysics) {
    QM_TRY(obj.physics_polygons, read_polygons(r));
    QM_TRY(obj.physics_bsp, BspNode::read(r, BspTreeType::Physics));
  }
  QM_TRY(obj.sort_center, Vector3::read(r));
  if (obj.flags & kHasDrawing) {
    QM_TRY(obj.drawing_polygons, read_polygons(r));
    QM_TRY(obj.drawing_bsp, BspNode::read(r, BspTreeType::Drawing));
  }
  if (obj.flags & kHasDegradeId) QM_TRY(obj.degrade_id, r.u32());
  return obj;
}

void GfxObj::prune() {
  // Only non-negative entries reference vertices, so ids from 0x8000 up are never kept.
  std::bitset<0x8000> used;
  for (const auto& [id, polygon] : physics_polygons) {
    for (std::int16_t v : polygon.vertex_ids) {
      if (v >= 0) used.set(static_cast<std::size_t>(v));
    }
  }
  std::vector<std::pair<std::uint16_t, SWVertex>> kept;
  kept.reserve(vertices.size());
  for (auto& [id, vertex] : vertices) {
    // The size check runs first because std::bitset::test throws for positions at or past 0x8000.
    if (id >= used.size() || !used.test(id)) continue;
    // Kept vertices have their uv count, uvs and normal reset.
    vertex.num_uvs = 0;
    vertex.uvs = {};
    vertex.normal = Vector3{};
    kept.emplace_back(id, std::move(vertex));
  }
  // kept is built in the old map's order and replaces the vertices in one step.
  vertices = SortedMap<std::uint16_t, SWVertex>::from_entries(std::move(kept));

  flags &= ~kHasDrawing;
  drawing_polygons.clear();
  drawing_bsp.reset();
}

RecordStatus GfxObj::pack(ByteWriter& w) const {
  w.u32(id);
  // Pack recomputes the three presence bits from what exists and keeps the other bits as stored.
  // Flags with kHasDrawing but no drawing_bsp therefore pack without that bit, matching what is
  // then written.
  std::uint32_t out_flags = flags & ~(kHasPhysics | kHasDrawing | kHasDegradeId);
  if (physics_bsp) out_flags |= kHasPhysics;
  if (drawing_bsp) out_flags |= kHasDrawing;
  if (degrade_id) out_flags |= kHasDegradeId;
  w.u32(out_flags);

  // Checked after id and flags are written, so this error carries position 8.
  if (surfaces.size() >= kCompressedU32Limit) {
    return std::unexpected(
        RecordError::custom("u32 value too large for compressed format (>30 bits)", w.position()));
  }
  QM_CHECK(write_compressed_u32(w, static_cast<std::uint32_t>(surfaces.size())));
  for (std::uint32_t surface : surfaces) w.u32(surface);

  write_vertex_array(w, vertex_type, vertices);

  // Physics polygons are written only alongside their tree, mirroring the kHasPhysics branch in
  // unpack.
  if (physics_bsp) {
    QM_CHECK(write_polygons(w, physics_polygons));
    QM_CHECK(physics_bsp->write(w, BspTreeType::Physics));
  }
  sort_center.write(w);
  if (drawing_bsp) {
    QM_CHECK(write_polygons(w, drawing_polygons));
    QM_CHECK(drawing_bsp->write(w, BspTreeType::Drawing));
  }
  if (degrade_id) w.u32(*degrade_id);
  return {};
}

}  // namespace qm
