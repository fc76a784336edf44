// Render surfaces of the sample pair, drawn once per picture, format and size and then reused.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "dat/formats/render_surface.h"
#include "tools/datgen/plan.h"

namespace qm {

// Drawing and DXT-encoding a picture costs far more than writing it, so pictures are made at most
// kTileSide on a side, once for each (format, size, picture, colours), and larger textures repeat
// them with grain of their own (see repeat_render_surface).
class TexturePool {
 public:
  static constexpr std::uint32_t kTileSide = 64;

  explicit TexturePool(std::uint64_t seed) : seed_(seed) {}

  // The packed RenderSurface `id` of the plan; `seed` is the file's own, for its grain. A `whole`
  // picture is drawn at its full size, however large.
  std::vector<std::uint8_t> make(std::uint32_t id, const RenderSurfacePlan& plan, std::uint64_t seed, bool whole = false);

 private:
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, TexturePicture, std::uint32_t>;
  const RenderSurface& tile(const Key& key);

  std::uint64_t seed_;
  std::map<Key, RenderSurface> tiles_;
};

}  // namespace qm
