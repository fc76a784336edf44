// Environment cell codec.
#include "dat/formats/env_cell.h"

#include <limits>

#include "common/try.h"

namespace qm {

namespace {

// Takes all 2 * count bytes in one step, so short input fails before anything is decoded. Each
// pair is little-endian, so bytes 05 01 give 0x0105.
RecordResult<std::vector<std::uint16_t>> read_u16_list(ByteReader& r, std::size_t count) {
  std::span<const std::uint8_t> bytes;
  QM_TRY(bytes, r.take(count * 2));
  std::vector<std::uint16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

// A count is checked against its width where it would be written; what went before stays written.
template <class Count>
RecordResult<Count> narrow_count(std::size_t size, const ByteWriter& w) {
  // The error position is the writer's position, where the count would go. For 256 surfaces that
  // is 12, after the three u32 words.
  if (size > std::numeric_limits<Count>::max()) {
    return std::unexpected(RecordError::custom("out of range integral type conversion attempted", w.position()));
  }
  return static_cast<Count>(size);
}

}  // namespace

RecordResult<CellPortal> CellPortal::read(ByteReader& r) {
  CellPortal p;
  QM_TRY_FIELD(p.flags, r.u16(), "flags", "CellPortal");
  QM_TRY_FIELD(p.polygon_id, r.u16(), "polygon_id", "CellPortal");
  QM_TRY_FIELD(p.other_cell_id, r.u16(), "other_cell_id", "CellPortal");
  QM_TRY_FIELD(p.other_portal_id, r.u16(), "other_portal_id", "CellPortal");
  return p;
}

void CellPortal::write(ByteWriter& w) const {
  w.u16(flags);
  w.u16(polygon_id);
  w.u16(other_cell_id);
  w.u16(other_portal_id);
}

RecordResult<Stab> Stab::read(ByteReader& r) {
  Stab s;
  QM_TRY_FIELD(s.stab_id, r.u32(), "stab_id", "Stab");
  QM_TRY_FIELD(s.position, Frame::read(r), "position", "Stab");
  return s;
}

void Stab::write(ByteWriter& w) const {
  w.u32(stab_id);
  position.write(w);
}

// Reads in a fixed order: id, flags, second_id, the u8 surface and portal counts and the u16
// visible count, then the lists. Stabs and restriction_id follow only when their flag bits are
// set, and bytes after them are left unread.
RecordResult<EnvCell> EnvCell::unpack(ByteReader& r) {
  EnvCell cell;
  QM_TRY(cell.id, r.u32());
  QM_TRY(cell.flags, r.u32());
  QM_TRY(cell.second_id, r.u32());
  std::uint8_t surface_count = 0;
  std::uint8_t portal_count = 0;
  std::uint16_t visible_count = 0;
  QM_TRY(surface_count, r.u8());
  QM_TRY(portal_count, r.u8());
  QM_TRY(visible_count, r.u16());
  QM_TRY(cell.surfaces, read_u16_list(r, surface_count));
  QM_TRY(cell.environment_id, r.u16());
  QM_TRY(cell.cell_structure, r.u16());
  QM_TRY(cell.cell_position, Frame::read(r));
  // A u8 count caps this at 255 portals, so reserving it directly stays small.
  cell.cell_portals.reserve(portal_count);
  for (unsigned i = 0; i < portal_count; ++i) {
    CellPortal portal;
    QM_TRY(portal, CellPortal::read(r));
    cell.cell_portals.push_back(portal);
  }
  QM_TRY(cell.visible_cells, read_u16_list(r, visible_count));
  if (cell.flags & kHasStabs) {
    std::uint32_t stab_count = 0;
    QM_TRY(stab_count, r.u32());
    // The u32 stab count comes straight from the input, so the reservation goes through
    // reserve_bounded with the fixed stab size instead of a plain reserve.
    reserve_bounded(cell.stabs, stab_count, r, Stab::kSize);
    for (std::uint32_t i = 0; i < stab_count; ++i) {
      Stab stab;
      QM_TRY(stab, Stab::read(r));
      cell.stabs.push_back(stab);
    }
  }
  if (cell.flags & kHasRestriction) QM_TRY(cell.restriction_id, r.u32());
  return cell;
}

RecordStatus EnvCell::pack(ByteWriter& w) const {
  w.u32(id);
  w.u32(flags);
  w.u32(second_id);
  std::uint8_t surface_count = 0;
  // Each count is narrowed before its byte is written, so on failure the output ends exactly where
  // that count would start.
  QM_TRY(surface_count, narrow_count<std::uint8_t>(surfaces.size(), w));
  w.u8(surface_count);
  std::uint8_t portal_count = 0;
  QM_TRY(portal_count, narrow_count<std::uint8_t>(cell_portals.size(), w));
  w.u8(portal_count);
  std::uint16_t visible_count = 0;
  QM_TRY(visible_count, narrow_count<std::uint16_t>(visible_cells.size(), w));
  w.u16(visible_count);

  for (std::uint16_t s : surfaces) w.u16(s);
  w.u16(environment_id);
  w.u16(cell_structure);
  cell_position.write(w);
  for (const CellPortal& p : cell_portals) p.write(w);
  for (std::uint16_t c : visible_cells) w.u16(c);
  // Stabs are written only when the stored flags say so; a filled stabs list under a clear bit
  // packs nothing.
  if (flags & kHasStabs) {
    std::uint32_t stab_count = 0;
    QM_TRY(stab_count, narrow_count<std::uint32_t>(stabs.size(), w));
    w.u32(stab_count);
    for (const Stab& s : stabs) s.write(w);
  }
  // A set restriction bit with no value writes nothing for it, while the bit itself was already
  // written with flags.
  if ((flags & kHasRestriction) && restriction_id) w.u32(*restriction_id);
  return {};
}

}  // namespace qm
