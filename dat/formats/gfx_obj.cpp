// Graphics object codec and pruning.
#include "dat/formats/gfx_obj.h"

#include <bitset>
#include <utility>

#include "common/try.h"
#include "dat/encoding.h"

namespace qm {

namespace {

// Smallest records, to bound what a count read from the data may reserve.
constexpr std::size_t kMinVertexRecord = 2 + 2 + Vector3::kSize * 2;
constexpr std::size_t kMinPolygonRecord = 2 + Polygon::kMinSize;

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

void write_vertex(ByteWriter& w, const SWVertex& v) {
  w.u16(v.num_uvs);
  v.origin.write(w);
  v.normal.write(w);
  for (const Vec2Duv& uv : v.uvs) uv.write(w);
}

RecordResult<SortedMap<std::uint16_t, Polygon>> read_polygons(ByteReader& r) {
  std::uint32_t count = 0;
  QM_TRY(count, read_compressed_u32(r));
  std::vector<std::pair<std::uint16_t, Polygon>> entries;
  reserve_bounded(entries, count, r, kMinPolygonRecord);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t id = 0;
    QM_TRY(id, r.u16());
    Polygon polygon;
    QM_TRY(polygon, Polygon::read(r));
    entries.emplace_back(id, std::move(polygon));
  }
  return SortedMap<std::uint16_t, Polygon>::from_entries(std::move(entries));
}

RecordStatus write_polygons(ByteWriter& w, const SortedMap<std::uint16_t, Polygon>& polygons) {
  QM_CHECK(write_compressed_u32(w, static_cast<std::uint32_t>(polygons.size())));
  for (const auto& [id, polygon] : polygons) {
    w.u16(id);
    polygon.write(w);
  }
  return {};
}

}  // namespace

RecordResult<GfxObj> GfxObj::unpack(ByteReader& r) {
  GfxObj obj;
  QM_TRY(obj.id, r.u32());
  QM_TRY(obj.flags, r.u32());
  QM_TRY(obj.surfaces, read_smart_vec(r));
  QM_TRY(obj.vertex_type, r.u32());
  std::uint32_t vertex_count = 0;
  QM_TRY(vertex_count, r.u32());
  if (obj.vertex_type == kSoftwareVertices && vertex_count > 0) {
    std::vector<std::pair<std::uint16_t, SWVertex>> entries;
    reserve_bounded(entries, vertex_count, r, kMinVertexRecord);
    for (std::uint32_t i = 0; i < vertex_count; ++i) {
      std::uint16_t id = 0;
      QM_TRY(id, r.u16());
      SWVertex vertex;
      QM_TRY(vertex, read_vertex(r));
      entries.emplace_back(id, std::move(vertex));
    }
    obj.vertices = SortedMap<std::uint16_t, SWVertex>::from_entries(std::move(entries));
  }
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
    if (id >= used.size() || !used.test(id)) continue;
    vertex.num_uvs = 0;
    vertex.uvs = {};
    vertex.normal = Vector3{};
    kept.emplace_back(id, std::move(vertex));
  }
  vertices = SortedMap<std::uint16_t, SWVertex>::from_entries(std::move(kept));

  flags &= ~kHasDrawing;
  drawing_polygons.clear();
  drawing_bsp.reset();
}

RecordStatus GfxObj::pack(ByteWriter& w) const {
  w.u32(id);
  std::uint32_t out_flags = flags & ~(kHasPhysics | kHasDrawing | kHasDegradeId);
  if (physics_bsp) out_flags |= kHasPhysics;
  if (drawing_bsp) out_flags |= kHasDrawing;
  if (degrade_id) out_flags |= kHasDegradeId;
  w.u32(out_flags);

  if (surfaces.size() >= kCompressedU32Limit) {
    return std::unexpected(
        RecordError::custom("u32 value too large for compressed format (>30 bits)", w.position()));
  }
  QM_CHECK(write_compressed_u32(w, static_cast<std::uint32_t>(surfaces.size())));
  for (std::uint32_t surface : surfaces) w.u32(surface);

  w.u32(vertex_type);
  w.u32(static_cast<std::uint32_t>(vertices.size()));
  if (vertex_type == kSoftwareVertices) {
    for (const auto& [vid, vertex] : vertices) {
      w.u16(vid);
      write_vertex(w, vertex);
    }
  }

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
