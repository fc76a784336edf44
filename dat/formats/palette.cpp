// Palette codec.
#include "dat/formats/palette.h"

#include "common/try.h"

namespace qm {

// Reads the id, a u32 count, then count u32 colours. The reservation is capped at 4 bytes per
// colour, so an oversized count fails inside the loop instead of allocating up front.
RecordResult<Palette> Palette::unpack(ByteReader& r) {
  Palette p;
  QM_TRY(p.id, r.u32());
  std::uint32_t count = 0;
  QM_TRY_FIELD(count, r.u32(), "count", "Palette");
  reserve_bounded(p.colours, count, r, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t colour = 0;
    QM_TRY_FIELD(colour, r.u32(), "colours", "Palette");
    p.colours.push_back(colour);
  }
  return p;
}

void Palette::pack(ByteWriter& w) const {
  w.u32(id);
  // The count is taken from the vector's size, so it always matches the colours written after it.
  w.u32(static_cast<std::uint32_t>(colours.size()));
  for (std::uint32_t c : colours) w.u32(c);
}

}  // namespace qm
