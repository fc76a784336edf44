// Surfaces (0x08): how a polygon is drawn, as a solid colour or through a texture and palette.
#pragma once

#include <cstdint>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {

struct Surface {
  static constexpr std::uint32_t kSolidColour = 0x1;
  static constexpr std::uint32_t kImage = 0x2;
  static constexpr std::uint32_t kClipMap = 0x4;  // alpha-tested
  static constexpr std::uint32_t kTranslucent = 0x10;
  static constexpr std::uint32_t kDiffuse = 0x20;
  static constexpr std::uint32_t kLuminous = 0x40;
  static constexpr std::uint32_t kAlpha = 0x100;
  static constexpr std::uint32_t kInvertedAlpha = 0x200;
  static constexpr std::uint32_t kAdditive = 0x10000;
  static constexpr std::uint32_t kDetail = 0x20000;

  std::uint32_t type_flags = 0;
  // With kImage or kClipMap: a SurfaceTexture (0x05) and a palette (0x04, 0 = the texture's own).
  std::uint32_t texture_id = 0;
  std::uint32_t palette_id = 0;
  // Otherwise: 0xAARRGGBB.
  std::uint32_t colour = 0;
  float translucency = 0;
  float luminosity = 0;
  float diffuse = 0;

  bool has_texture() const { return (type_flags & (kImage | kClipMap)) != 0; }

  static RecordResult<Surface> unpack(ByteReader& r);
  void pack(ByteWriter& w) const;

  friend bool operator==(const Surface&, const Surface&) = default;
};

}  // namespace qm
