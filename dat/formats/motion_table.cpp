// Reading of motion tables.
#include "dat/formats/motion_table.h"

#include "common/try.h"

namespace qm {
namespace {

// Key, anim count, bitfield and flags: the least an entry of a motion data map consumes.
constexpr std::size_t kMinMotionEntry = 7;

// Reads one record after its key: three header bytes, the alignment step, anim_count anims of 16
// bytes, then one vector for each flag bit set.
RecordResult<MotionData> read_motion_data(ByteReader& r) {
  MotionData d;
  std::uint8_t anim_count = 0;
  std::uint8_t flags = 0;
  QM_TRY(anim_count, r.u8());
  QM_TRY(d.bitfield, r.u8());
  QM_TRY(flags, r.u8());
  // Aligned from the start of the payload; the bytes passed over are not read, and the position
  // may pass the end (the next read then fails).
  r.seek((r.position() + 3) & ~std::size_t{3});
  // anim_count is a single byte, so a record holds at most 255 anims.
  reserve_bounded(d.anims, anim_count, r, MotionAnim::kSize);
  for (std::uint8_t i = 0; i < anim_count; ++i) {
    MotionAnim anim;
    QM_TRY(anim.anim_id, r.u32());
    QM_TRY(anim.low_frame, r.i32());
    QM_TRY(anim.high_frame, r.i32());
    QM_TRY(anim.framerate, r.f32());
    d.anims.push_back(anim);
  }
  // Velocity is read before omega, so when both bits are set the velocity vector comes first in
  // the bytes.
  if ((flags & MotionData::kHasVelocity) != 0) QM_TRY(d.velocity, Vector3::read(r));
  if ((flags & MotionData::kHasOmega) != 0) QM_TRY(d.omega, Vector3::read(r));
  // Only bits 0 and 1 survive: a stored 0xFF keeps 3 and 0xFC keeps 0, whatever else the byte
  // held.
  d.flags = flags & (MotionData::kHasVelocity | MotionData::kHasOmega);
  return d;
}

}  // namespace

// Entries are gathered in file order and handed to from_entries; as the tests show, a repeated key
// keeps its last entry and keys sort as unsigned values.
RecordResult<MotionDataMap> parse_motion_data_map(ByteReader& r) {
  std::uint32_t count = 0;
  QM_TRY(count, r.u32());
  std::vector<MotionDataMap::value_type> entries;
  // The count is reserved against 7 bytes per entry, the least each entry consumes.
  reserve_bounded(entries, count, r, kMinMotionEntry);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t key = 0;
    QM_TRY(key, r.u32());
    MotionData data;
    QM_TRY(data, read_motion_data(r));
    entries.emplace_back(key, std::move(data));
  }
  return MotionDataMap::from_entries(std::move(entries));
}

// Sections come in fixed order: id, default style, style defaults as 8-byte key and value pairs,
// cycles, modifiers, then links, each a key followed by a whole motion data map.
RecordResult<MotionTable> MotionTable::read(ByteReader& r) {
  MotionTable t;
  QM_TRY(t.id, r.u32());
  QM_TRY(t.default_style, r.u32());

  std::uint32_t count = 0;
  QM_TRY(count, r.u32());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> style_defaults;
  reserve_bounded(style_defaults, count, r, 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t key = 0;
    std::uint32_t value = 0;
    QM_TRY(key, r.u32());
    QM_TRY(value, r.u32());
    style_defaults.emplace_back(key, value);
  }
  t.style_defaults = SortedMap<std::uint32_t, std::uint32_t>::from_entries(std::move(style_defaults));

  QM_TRY(t.cycles, parse_motion_data_map(r));
  QM_TRY(t.modifiers, parse_motion_data_map(r));

  // count is reused here for the number of links.
  QM_TRY(count, r.u32());
  std::vector<std::pair<std::uint32_t, MotionDataMap>> links;
  reserve_bounded(links, count, r, 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t key = 0;
    QM_TRY(key, r.u32());
    MotionDataMap map;
    QM_TRY(map, parse_motion_data_map(r));
    links.emplace_back(key, std::move(map));
  }
  t.links = SortedMap<std::uint32_t, MotionDataMap>::from_entries(std::move(links));
  return t;
}

}  // namespace qm
