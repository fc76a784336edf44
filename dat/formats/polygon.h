// Polygons and texture coordinates of graphics objects, with their readers and writers.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "dat/formats/sorted_map.h"

namespace qm {

struct Vec2Duv {
  static constexpr std::size_t kSize = 8;
  float u = 0, v = 0;

  static RecordResult<Vec2Duv> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const Vec2Duv&, const Vec2Duv&) = default;
};

struct Polygon {
  // uv_flags bits that drop a UV index list from the record.
  static constexpr std::uint8_t kNoPosUvs = 0x04;
  static constexpr std::uint8_t kNoNegUvs = 0x08;
  // sides_type of a two-sided polygon: only these may carry negative-side UV indices.
  static constexpr std::int32_t kBothSides = 2;
  // The fixed fields ahead of the lists.
  static constexpr std::size_t kMinSize = 10;

  std::uint8_t point_count = 0;  // stored; the writer does not recompute it from vertex_ids
  std::uint8_t uv_flags = 0;
  std::int32_t sides_type = 0;
  std::int16_t pos_surface = 0;
  std::int16_t neg_surface = 0;
  std::vector<std::int16_t> vertex_ids;  // negative entries reference no vertex
  std::vector<std::uint8_t> pos_uv_indices;
  std::vector<std::uint8_t> neg_uv_indices;

  bool has_pos_uvs() const { return (uv_flags & kNoPosUvs) == 0; }
  bool has_neg_uvs() const { return sides_type == kBothSides && (uv_flags & kNoNegUvs) == 0; }

  static RecordResult<Polygon> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const Polygon&, const Polygon&) = default;
};

// Polygons keyed by u16 id, `count` of them (the count is stored by the caller, in its own form).
using PolygonMap = SortedMap<std::uint16_t, Polygon>;
RecordResult<PolygonMap> read_polygon_map(ByteReader& r, std::uint32_t count);
// The entries only, in key order.
void write_polygon_map(ByteWriter& w, const PolygonMap& polygons);

}  // namespace qm
