// Surface texture codec.
#include "dat/formats/surface_texture.h"

#include "common/try.h"

namespace qm {

// Stored order: id, category, a one-byte kind, then a u32 count followed by that many u32
// RenderSurface ids.
RecordResult<SurfaceTexture> SurfaceTexture::unpack(ByteReader& r) {
  SurfaceTexture t;
  QM_TRY(t.id, r.u32());
  QM_TRY_FIELD(t.category, r.u32(), "category", "SurfaceTexture");
  QM_TRY_FIELD(t.texture_kind, r.u8(), "texture_kind", "SurfaceTexture");
  std::uint32_t count = 0;
  QM_TRY_FIELD(count, r.u32(), "count", "SurfaceTexture");
  // The count comes straight from the data; the loop below still reads each id in turn and stops
  // at the first failed read.
  reserve_bounded(t.render_surfaces, count, r, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t id = 0;
    QM_TRY_FIELD(id, r.u32(), "render_surfaces", "SurfaceTexture");
    t.render_surfaces.push_back(id);
  }
  return t;
}

void SurfaceTexture::pack(ByteWriter& w) const {
  w.u32(id);
  w.u32(category);
  w.u8(texture_kind);
  // The count is written from the vector's size, which is what unpack reads back before the ids.
  w.u32(static_cast<std::uint32_t>(render_surfaces.size()));
  for (std::uint32_t id : render_surfaces) w.u32(id);
}

}  // namespace qm
