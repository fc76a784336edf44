// Surface codec: 20 bytes with a colour, 24 with a texture and palette.
#include "dat/formats/surface.h"

#include "common/try.h"

namespace qm {

// The flags are read first because they choose the layout. With kImage or kClipMap set, a texture
// id and a palette id follow (24 bytes in all); otherwise one colour word follows (20 bytes).
// Fields of the branch not taken stay at their zero defaults.
RecordResult<Surface> Surface::unpack(ByteReader& r) {
  Surface s;
  QM_TRY(s.type_flags, r.u32());
  if (s.has_texture()) {
    QM_TRY_FIELD(s.texture_id, r.u32(), "texture_id", "Surface");
    QM_TRY_FIELD(s.palette_id, r.u32(), "palette_id", "Surface");
  } else {
    QM_TRY_FIELD(s.colour, r.u32(), "colour", "Surface");
  }
  QM_TRY_FIELD(s.translucency, r.f32(), "translucency", "Surface");
  QM_TRY_FIELD(s.luminosity, r.f32(), "luminosity", "Surface");
  QM_TRY_FIELD(s.diffuse, r.f32(), "diffuse", "Surface");
  return s;
}

// Writes the same fields in the same order, on the same has_texture test as unpack, so its output
// reads back through unpack.
void Surface::pack(ByteWriter& w) const {
  w.u32(type_flags);
  if (has_texture()) {
    w.u32(texture_id);
    w.u32(palette_id);
  } else {
    w.u32(colour);
  }
  w.f32(translucency);
  w.f32(luminosity);
  w.f32(diffuse);
}

}  // namespace qm
