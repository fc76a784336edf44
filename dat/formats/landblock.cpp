// Landblock terrain record codec.
#include "dat/formats/landblock.h"

#include <algorithm>

#include "common/try.h"

namespace qm {

namespace {
// The record is 252 bytes: 252 - (4 + 4 + 3 * 81) = 252 - 251 leaves 1 byte of padding.
constexpr std::size_t kPadding = Landblock::kSize - (4 + 4 + 3 * Landblock::kPoints);
}  // namespace

RecordResult<Landblock> Landblock::read(ByteReader& r) {
  Landblock lb;
  QM_TRY(lb.id, r.u32());
  QM_TRY(lb.has_objects, r.u32());
  std::span<const std::uint8_t> bytes;
  QM_TRY_FIELD(bytes, r.take(2 * kPoints), "terrain", "Landblock");
  for (std::size_t i = 0; i < kPoints; ++i) {
    // Each terrain word is stored low byte first.
    lb.terrain[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  QM_TRY_FIELD(bytes, r.take(kPoints), "heights", "Landblock");
  std::copy(bytes.begin(), bytes.end(), lb.heights.begin());
  // The padding must be present, so a record that ends inside it fails; its bytes are dropped.
  QM_TRY_FIELD(bytes, r.take(kPadding), "padding", "Landblock");
  return lb;
}

void Landblock::write(ByteWriter& w) const {
  w.u32(id);
  w.u32(has_objects);
  for (std::uint16_t t : terrain) w.u16(t);
  w.bytes(heights);
  // Padding always goes out as zeros, whatever was read.
  for (std::size_t i = 0; i < kPadding; ++i) w.u8(0);
}

}  // namespace qm
