// Landblock info codec.
#include "dat/formats/landblock_info.h"

#include <limits>

#include "common/try.h"

namespace qm {

namespace {

// The smallest size a building can take: model id, frame, leaf count and portal count, with no
// portals. It is given to reserve_bounded as the per-entry size.
constexpr std::size_t kMinBuildingSize = 4 + Frame::kSize + 4 + 4;
// The smallest portal: four u16 fields and an empty cell list, which is already aligned when the
// portal starts aligned.
constexpr std::size_t kMinPortalSize = 8;

// Pad bytes up to the next multiple of 4 from the reader's position: at 10 it takes 2, at 12 it
// takes 0. This matches pack's count from the record start only when the reader begins at the
// record.
RecordStatus skip_to_alignment(ByteReader& r) {
  const std::size_t pad = (4 - r.position() % 4) % 4;
  std::span<const std::uint8_t> skipped;
  QM_TRY_FIELD(skipped, r.take(pad), "padding", "BuildingPortal");
  return {};
}

// Fills `p` in place: returning the portal by value sets off a false GCC 12 warning about freeing its list.
RecordStatus read_portal(ByteReader& r, BuildingPortal& p) {
  QM_TRY_FIELD(p.flags, r.u16(), "flags", "BuildingPortal");
  QM_TRY_FIELD(p.other_cell_id, r.u16(), "other_cell_id", "BuildingPortal");
  QM_TRY_FIELD(p.other_portal_id, r.u16(), "other_portal_id", "BuildingPortal");
  std::uint16_t count = 0;
  QM_TRY_FIELD(count, r.u16(), "stab_list", "BuildingPortal");
  // Each stab cell takes 2 bytes.
  reserve_bounded(p.stab_list, count, r, 2);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t cell = 0;
    QM_TRY_FIELD(cell, r.u16(), "stab_list", "BuildingPortal");
    p.stab_list.push_back(cell);
  }
  // Every portal, even one with an empty list, ends with its alignment padding.
  return skip_to_alignment(r);
}

RecordResult<BuildingInfo> read_building(ByteReader& r) {
  BuildingInfo b;
  QM_TRY_FIELD(b.model_id, r.u32(), "model_id", "BuildingInfo");
  QM_TRY_FIELD(b.frame, Frame::read(r), "frame", "BuildingInfo");
  QM_TRY_FIELD(b.num_leaves, r.u32(), "num_leaves", "BuildingInfo");
  std::uint32_t count = 0;
  QM_TRY_FIELD(count, r.u32(), "portals", "BuildingInfo");
  reserve_bounded(b.portals, count, r, kMinPortalSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The portal is added first and then filled in place. On failure the error gains the portals
    // context and the partly filled building is discarded.
    if (auto st = read_portal(r, b.portals.emplace_back()); !st) {
      st.error().add_context("portals", "BuildingInfo");
      return std::unexpected(std::move(st.error()));
    }
  }
  return b;
}

}  // namespace

RecordResult<LandblockInfo> LandblockInfo::unpack(ByteReader& r) {
  LandblockInfo info;
  // The id is read without field context, unlike every later field.
  QM_TRY(info.id, r.u32());
  QM_TRY_FIELD(info.num_cells, r.u32(), "num_cells", "LandblockInfo");
  std::uint32_t object_count = 0;
  QM_TRY_FIELD(object_count, r.u32(), "objects", "LandblockInfo");
  reserve_bounded(info.objects, object_count, r, Stab::kSize);
  for (std::uint32_t i = 0; i < object_count; ++i) {
    Stab s;
    QM_TRY_FIELD(s, Stab::read(r), "objects", "LandblockInfo");
    info.objects.push_back(s);
  }
  std::uint16_t building_count = 0;
  // Both u16 fields come before any building, so the building count is known before pack_mask is
  // read.
  QM_TRY_FIELD(building_count, r.u16(), "buildings", "LandblockInfo");
  QM_TRY_FIELD(info.pack_mask, r.u16(), "pack_mask", "LandblockInfo");
  reserve_bounded(info.buildings, building_count, r, kMinBuildingSize);
  for (std::uint16_t i = 0; i < building_count; ++i) {
    BuildingInfo b;
    QM_TRY_FIELD(b, read_building(r), "buildings", "LandblockInfo");
    info.buildings.push_back(std::move(b));
  }
  // The restriction section exists only when bit 0x1 of pack_mask is set; otherwise the list stays
  // empty.
  if (info.pack_mask & kHasRestrictions) {
    std::uint16_t count = 0;
    QM_TRY_FIELD(count, r.u16(), "restrictions", "LandblockInfo");
    QM_TRY_FIELD(info.restriction_buckets, r.u16(), "restriction_buckets", "LandblockInfo");
    // Each restriction is two u32 values, so 8 bytes.
    reserve_bounded(info.restrictions, count, r, 8);
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint32_t cell = 0, object = 0;
      QM_TRY_FIELD(cell, r.u32(), "restrictions", "LandblockInfo");
      QM_TRY_FIELD(object, r.u32(), "restrictions", "LandblockInfo");
      info.restrictions.emplace_back(cell, object);
    }
  }
  return info;
}

RecordStatus LandblockInfo::pack(ByteWriter& w) const {
  constexpr std::size_t kU16 = std::numeric_limits<std::uint16_t>::max();
  // These lists are checked before anything is written, so a failure here leaves the writer
  // untouched. The stab list check further down fails only after part of the record has gone out.
  if (buildings.size() > kU16 || restrictions.size() > kU16) {
    return std::unexpected(RecordError::custom("list too long for its u16 count", w.position()));
  }
  // Portal padding counts from here, not from the buffer's start, so a record written after other
  // data still aligns the way unpack expects.
  const std::size_t start = w.position();
  w.u32(id);
  w.u32(num_cells);
  w.u32(static_cast<std::uint32_t>(objects.size()));
  for (const Stab& s : objects) s.write(w);
  w.u16(static_cast<std::uint16_t>(buildings.size()));
  w.u16(pack_mask);
  for (const BuildingInfo& b : buildings) {
    w.u32(b.model_id);
    b.frame.write(w);
    w.u32(b.num_leaves);
    // The portal count goes out as u32, so it needs no size check.
    w.u32(static_cast<std::uint32_t>(b.portals.size()));
    for (const BuildingPortal& p : b.portals) {
      if (p.stab_list.size() > kU16) return std::unexpected(RecordError::custom("list too long for its u16 count", w.position()));
      w.u16(p.flags);
      w.u16(p.other_cell_id);
      w.u16(p.other_portal_id);
      w.u16(static_cast<std::uint16_t>(p.stab_list.size()));
      for (std::uint16_t c : p.stab_list) w.u16(c);
      // Alignment counts from the record's start, which is where this writer began.
      while ((w.position() - start) % 4 != 0) w.u8(0);
    }
  }
  // Restrictions are written only when the mask bit is set; a non-empty list under a clear bit is
  // dropped without notice.
  if (pack_mask & kHasRestrictions) {
    w.u16(static_cast<std::uint16_t>(restrictions.size()));
    w.u16(restriction_buckets);
    for (const auto& [cell, object] : restrictions) {
      w.u32(cell);
      w.u32(object);
    }
  }
  return {};
}

}  // namespace qm
