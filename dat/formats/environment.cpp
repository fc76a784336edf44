// Environment codec.
#include "dat/formats/environment.h"

#include <utility>

#include "common/try.h"

namespace qm {

namespace {

// Three counts, an empty vertex array, two one-leaf trees and the drawing-tree word.
constexpr std::size_t kMinCellStruct = 12 + 8 + 8 + 4;

// The padding after `field` that brings the position to a multiple of 4.
RecordStatus skip_to_word(ByteReader& r, std::string_view field) {
  // Padding is (4 - position % 4) % 4 bytes: at position 34 it takes 2, and at 36 the outer % 4
  // turns 4 into 0. The position is counted from the reader's start.
  auto padding = r.take((4 - r.position() % 4) % 4);
  // Running out of input here reports the field before the padding, in CellStruct.
  if (!padding) return std::unexpected(std::move(padding.error().add_context(field, "CellStruct")));
  return {};
}

// Writes zero bytes, so padding read from input with other values comes back as zeros.
void pad_to_word(ByteWriter& w) {
  while (w.position() % 4 != 0) w.u8(0);
}

}  // namespace

RecordResult<CellStruct> CellStruct::read(ByteReader& r) {
  CellStruct cell;
  std::uint32_t polygon_count = 0;
  std::uint32_t physics_polygon_count = 0;
  std::uint32_t portal_count = 0;
  QM_TRY_FIELD(polygon_count, r.u32(), "polygon_count", "CellStruct");
  QM_TRY_FIELD(physics_polygon_count, r.u32(), "physics_polygon_count", "CellStruct");
  QM_TRY_FIELD(portal_count, r.u32(), "portal_count", "CellStruct");
  QM_TRY_FIELD(cell.vertex_array, VertexArray::read(r), "vertex_array", "CellStruct");
  QM_TRY_FIELD(cell.polygons, read_polygon_map(r, polygon_count), "polygons", "CellStruct");
  // The u32 portal count comes from input, so the reservation goes through reserve_bounded with
  // two bytes per portal.
  reserve_bounded(cell.portals, portal_count, r, 2);
  for (std::uint32_t i = 0; i < portal_count; ++i) {
    std::uint16_t portal = 0;
    QM_TRY_FIELD(portal, r.u16(), "portals", "CellStruct");
    cell.portals.push_back(portal);
  }
  // u16 portals can leave the position off a multiple of 4, so this aligns it before the trees;
  // for example, one portal ending at 34 skips to 36.
  QM_CHECK(skip_to_word(r, "portals"));
  QM_TRY_FIELD(cell.cell_bsp, BspNode::read(r, BspTreeType::SplitOnly), "cell_bsp", "CellStruct");
  QM_TRY_FIELD(cell.physics_polygons, read_polygon_map(r, physics_polygon_count), "physics_polygons", "CellStruct");
  QM_TRY_FIELD(cell.physics_bsp, BspNode::read(r, BspTreeType::Physics), "physics_bsp", "CellStruct");
  std::uint32_t has_drawing_bsp = 0;
  QM_TRY_FIELD(has_drawing_bsp, r.u32(), "has_drawing_bsp", "CellStruct");
  // Any non-zero word marks a drawing tree; write stores it as 1.
  if (has_drawing_bsp != 0) {
    QM_TRY_FIELD(cell.drawing_bsp, BspNode::read(r, BspTreeType::Drawing), "drawing_bsp", "CellStruct");
  }
  // The structure is aligned again after the drawing word or tree, so the next key starts on a
  // multiple of 4.
  QM_CHECK(skip_to_word(r, "drawing_bsp"));
  return cell;
}

RecordStatus CellStruct::write(ByteWriter& w) const {
  w.u32(static_cast<std::uint32_t>(polygons.size()));
  w.u32(static_cast<std::uint32_t>(physics_polygons.size()));
  w.u32(static_cast<std::uint32_t>(portals.size()));
  vertex_array.write(w);
  write_polygon_map(w, polygons);
  for (std::uint16_t portal : portals) w.u16(portal);
  pad_to_word(w);
  QM_CHECK(cell_bsp.write(w, BspTreeType::SplitOnly));
  write_polygon_map(w, physics_polygons);
  QM_CHECK(physics_bsp.write(w, BspTreeType::Physics));
  w.u32(drawing_bsp ? 1 : 0);
  if (drawing_bsp) QM_CHECK(drawing_bsp->write(w, BspTreeType::Drawing));
  pad_to_word(w);
  return {};
}

RecordResult<Environment> Environment::unpack(ByteReader& r) {
  Environment env;
  QM_TRY_FIELD(env.id, r.u32(), "id", "Environment");
  std::uint32_t count = 0;
  QM_TRY_FIELD(count, r.u32(), "cell_count", "Environment");
  std::vector<std::pair<std::uint32_t, CellStruct>> entries;
  // Each entry is at least a 4-byte key plus kMinCellStruct (12 + 8 + 8 + 4 = 32), so 36 bytes per
  // declared entry bound the reservation.
  reserve_bounded(entries, count, r, 4 + kMinCellStruct);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t key = 0;
    QM_TRY_FIELD(key, r.u32(), "cells", "Environment");
    CellStruct cell;
    QM_TRY_FIELD(cell, CellStruct::read(r), "cells", "Environment");
    entries.emplace_back(key, std::move(cell));
  }
  // Entries are gathered in input order and only then turned into the map.
  env.cells = SortedMap<std::uint32_t, CellStruct>::from_entries(std::move(entries));
  return env;
}

RecordStatus Environment::pack(ByteWriter& w) const {
  w.u32(id);
  w.u32(static_cast<std::uint32_t>(cells.size()));
  for (const auto& [key, cell] : cells) {
    w.u32(key);
    // A failing tree write stops the pack with the earlier structures already written.
    QM_CHECK(cell.write(w));
  }
  return {};
}

}  // namespace qm
