// Render surface pool: small pictures drawn once, large ones repeated from them with grain.
#include "tools/datgen/texture_pool.h"

#include <algorithm>

#include "common/byte_writer.h"

namespace qm {

const RenderSurface& TexturePool::tile(const Key& key) {
  auto it = tiles_.find(key);
  if (it != tiles_.end()) return it->second;
  const auto& [format, width, height, picture, variant] = key;
  TextureSampleOptions o;
  o.pixel_format = format;
  o.width = width;
  o.height = height;
  o.picture = picture;
  const std::uint64_t what = std::uint64_t{format} << 32 ^ std::uint64_t{width} << 16 ^ height;
  const std::uint64_t s = item_seed(seed_, what, static_cast<std::uint64_t>(picture) << 8 | variant);
  return tiles_.emplace(key, build_sample_render_surface(s, o)).first->second;
}

std::vector<std::uint8_t> TexturePool::make(std::uint32_t id, const RenderSurfacePlan& plan, std::uint64_t seed,
                                            bool whole) {
  // JPEG cannot be repeated block by block, so it is drawn whole (the plan keeps it small).
  whole = whole || plan.format == PixelFormat::Jpeg;
  const std::uint32_t tw = whole ? plan.width : std::min(plan.width, kTileSide);
  const std::uint32_t th = whole ? plan.height : std::min(plan.height, kTileSide);
  const RenderSurface& small = tile({plan.format, tw, th, plan.picture, plan.variant});
  RenderSurface surface = tw == plan.width && th == plan.height ? small : repeat_render_surface(small, plan.width, plan.height, seed);
  surface.id = id;
  if (PixelFormat::has_palette(plan.format)) surface.default_palette = plan.default_palette;
  std::vector<std::uint8_t> out;
  out.reserve(surface.data.size() + 32);
  ByteWriter w(out);
  surface.pack(w);
  return out;
}

}  // namespace qm
