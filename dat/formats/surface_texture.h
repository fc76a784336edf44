// Surface textures (0x05): a texture as the list of its RenderSurfaces, largest first.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {

struct SurfaceTexture {
  static constexpr std::uint8_t kTwoDimensional = 2;

  std::uint32_t id = 0;
  std::uint32_t category = 0;  // kept as stored
  std::uint8_t texture_kind = kTwoDimensional;
  std::vector<std::uint32_t> render_surfaces;  // ids of RenderSurfaces (0x06)

  static RecordResult<SurfaceTexture> unpack(ByteReader& r);
  void pack(ByteWriter& w) const;

  friend bool operator==(const SurfaceTexture&, const SurfaceTexture&) = default;
};

}  // namespace qm
