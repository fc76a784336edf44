// Polygon and texture coordinate codecs.
#include "dat/formats/polygon.h"

#include "common/try.h"

namespace qm {

// Reads u then v, 8 bytes in all, which matches Vec2Duv::kSize.
RecordResult<Vec2Duv> Vec2Duv::read(ByteReader& r) {
  Vec2Duv uv;
  QM_TRY_FIELD(uv.u, r.f32(), "u", "Vec2Duv");
  QM_TRY_FIELD(uv.v, r.f32(), "v", "Vec2Duv");
  return uv;
}

void Vec2Duv::write(ByteWriter& w) const {
  w.f32(u);
  w.f32(v);
}

RecordResult<Polygon> Polygon::read(ByteReader& r) {
  Polygon p;
  QM_TRY(p.point_count, r.u8());
  QM_TRY(p.uv_flags, r.u8());
  QM_TRY(p.sides_type, r.i32());
  QM_TRY(p.pos_surface, r.i16());
  QM_TRY(p.neg_surface, r.i16());

  // The ids are taken as one 2n-byte view and assembled low byte first. The int16 cast turns 0xFF
  // 0xFF into -1, the value used for no vertex.
  const std::size_t n = p.point_count;
  std::span<const std::uint8_t> bytes;
  QM_TRY(bytes, r.take(2 * n));
  p.vertex_ids.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    p.vertex_ids[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  // Each UV list holds one byte per point. With n of 0 no take happens, so a zero-point polygon is
  // exactly the ten fixed bytes whatever its flags say.
  if (n > 0 && p.has_pos_uvs()) {
    QM_TRY(bytes, r.take(n));
    p.pos_uv_indices.assign(bytes.begin(), bytes.end());
  }
  if (n > 0 && p.has_neg_uvs()) {
    QM_TRY(bytes, r.take(n));
    p.neg_uv_indices.assign(bytes.begin(), bytes.end());
  }
  return p;
}

// point_count is written as stored and not taken from vertex_ids.size(), so the two must agree for
// the output to read back the same. An allowed UV list is written even when it is empty.
void Polygon::write(ByteWriter& w) const {
  w.u8(point_count);
  w.u8(uv_flags);
  w.i32(sides_type);
  w.i16(pos_surface);
  w.i16(neg_surface);
  for (std::int16_t id : vertex_ids) w.i16(id);
  if (has_pos_uvs()) w.bytes(pos_uv_indices);
  if (has_neg_uvs()) w.bytes(neg_uv_indices);
}

// Entries are read in file order as a u16 id followed by a polygon, and PolygonMap::from_entries
// builds the map from them. The reservation assumes at least 12 bytes per entry.
RecordResult<PolygonMap> read_polygon_map(ByteReader& r, std::uint32_t count) {
  std::vector<std::pair<std::uint16_t, Polygon>> entries;
  reserve_bounded(entries, count, r, 2 + Polygon::kMinSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t id = 0;
    QM_TRY(id, r.u16());
    Polygon polygon;
    QM_TRY(polygon, Polygon::read(r));
    entries.emplace_back(id, std::move(polygon));
  }
  return PolygonMap::from_entries(std::move(entries));
}

// No count is written. The caller stores it and must pass it back to read_polygon_map.
void write_polygon_map(ByteWriter& w, const PolygonMap& polygons) {
  for (const auto& [id, polygon] : polygons) {
    w.u16(id);
    polygon.write(w);
  }
}

}  // namespace qm
