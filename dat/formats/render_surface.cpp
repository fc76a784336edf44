// Render surface codec.
#include "dat/formats/render_surface.h"

#include "common/try.h"

namespace qm {

// Returns an empty view for any value outside the listed formats, so callers can test the result
// for empty.
std::string_view PixelFormat::name(std::uint32_t format) {
  switch (format) {
    case R8G8B8: return "R8G8B8";
    case A8R8G8B8: return "A8R8G8B8";
    case R5G6B5: return "R5G6B5";
    case A4R4G4B4: return "A4R4G4B4";
    case A8: return "A8";
    case P8: return "P8";
    case Index16: return "INDEX16";
    case LandscapeR8G8B8: return "LSCAPE_R8G8B8";
    case LandscapeAlpha: return "LSCAPE_ALPHA";
    case Jpeg: return "JPEG";
    case Dxt1: return "DXT1";
    case Dxt3: return "DXT3";
    case Dxt5: return "DXT5";
    default: return {};
  }
}

RecordResult<RenderSurface> RenderSurface::unpack(ByteReader& r) {
  RenderSurface s;
  QM_TRY(s.id, r.u32());
  QM_TRY_FIELD(s.category, r.u32(), "category", "RenderSurface");
  QM_TRY_FIELD(s.width, r.u32(), "width", "RenderSurface");
  QM_TRY_FIELD(s.height, r.u32(), "height", "RenderSurface");
  QM_TRY_FIELD(s.pixel_format, r.u32(), "pixel_format", "RenderSurface");
  std::uint32_t length = 0;
  QM_TRY_FIELD(length, r.u32(), "data_length", "RenderSurface");
  // A view first: nothing of the claimed length is allocated before the bytes are known to be there.
  std::span<const std::uint8_t> bytes;
  QM_TRY_FIELD(bytes, r.take(length), "data", "RenderSurface");
  s.data.assign(bytes.begin(), bytes.end());
  // Read only for formats where has_palette holds. Otherwise default_palette stays unset.
  if (PixelFormat::has_palette(s.pixel_format)) QM_TRY_FIELD(s.default_palette, r.u32(), "default_palette", "RenderSurface");
  return s;
}

void RenderSurface::pack(ByteWriter& w) const {
  w.u32(id);
  w.u32(category);
  w.u32(width);
  w.u32(height);
  w.u32(pixel_format);
  // The length comes from data.size(), so it always matches the bytes that follow.
  w.u32(static_cast<std::uint32_t>(data.size()));
  w.bytes(data);
  // An unset palette on a palette format is written as 0. Unpacking that output yields a palette
  // of 0 rather than none.
  if (PixelFormat::has_palette(pixel_format)) w.u32(default_palette.value_or(0));
}

}  // namespace qm
