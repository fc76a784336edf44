// Deterministic sample palettes and render surfaces, in every pixel format, for tests, demo data,
// fuzz seeds and benchmarks: pictures a person recognises (bricks, planks, a grate...), not noise.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dat/formats/palette.h"
#include "dat/formats/render_surface.h"

namespace qm {

// The ground's pictures (rock to snow) and roof shingles follow the others, so that older kinds keep
// their numbers.
enum class TexturePicture : std::uint8_t {
  Checker, Bricks, Planks, Stripes, Tiles, Grass, Emblem, Grate, Leaves, Glow,
  Rock, Dirt, Sand, Water, Snow, Shingles,
};
inline constexpr std::uint32_t kTexturePictureCount = 16;

// Grate and Leaves have holes (alpha 0 or 255: clip maps), Glow a soft alpha; the others are opaque.
bool picture_has_holes(TexturePicture picture);
bool picture_has_alpha(TexturePicture picture);
std::string_view picture_name(TexturePicture picture);

// Sample palettes are ramps of 64 shades, dark to light, each of one hue; entry 0 is transparent
// black. Indexed sample pictures name shades of ramps only (P8 the first four, INDEX16 any of the
// 32 of a 2,048-colour palette), so that any sample palette draws them, in its own colours: a
// palette that overrides another recolours the picture and keeps its shapes.
inline constexpr std::uint32_t kPaletteRampShades = 64;
inline constexpr std::uint32_t kSamplePaletteColours = 2048;
Palette build_sample_palette(std::uint64_t seed, std::uint32_t id, std::uint32_t colours = kSamplePaletteColours);
std::vector<std::uint8_t> sample_palette(std::uint64_t seed, std::uint32_t id,
                                         std::uint32_t colours = kSamplePaletteColours);

struct TextureSampleOptions {
  std::uint32_t id = 0x06000001;
  std::uint32_t category = 0;
  std::uint32_t pixel_format = PixelFormat::Dxt1;
  std::uint32_t width = 64;  // any size from 1 up: block formats get partial edge blocks
  std::uint32_t height = 64;
  TexturePicture picture = TexturePicture::Bricks;
  std::uint32_t default_palette = 0x04000001;  // kept by P8 and INDEX16 only
};

// The picture as RGBA, 8 bits a channel, top row first: shapes from the kind, colours varied by the
// seed, a little grain. Same arguments, same pixels.
std::vector<std::uint8_t> sample_picture_rgba(std::uint64_t seed, TexturePicture picture, std::uint32_t width,
                                              std::uint32_t height);

// The picture stored in the format: DXT by libsquish (range fit; in DXT1, alpha below 128 becomes
// transparent black in three-colour blocks), JPEG by libjpeg-turbo, A8 and landscape alpha as the
// alpha (or, for opaque pictures, the brightness), indexed ones as palette ramps (see above).
// Unknown formats get no data.
RenderSurface build_sample_render_surface(std::uint64_t seed, const TextureSampleOptions& options = {});
std::vector<std::uint8_t> sample_render_surface(std::uint64_t seed, const TextureSampleOptions& options = {});

// A render surface of `width` x `height` that repeats `tile` (not JPEG; for DXT, a tile whose sides
// are multiples of 4) across and down, each copy varied by `grain_seed` as a real picture varies: in
// half the pixels, DXT colour indices move to the neighbouring shade (three-colour blocks keep their
// transparent pixels), colour channels and palette shades change in their lowest bits. So a large
// texture costs a small picture's drawing and encoding, yet does not shrink like a copied one.
RenderSurface repeat_render_surface(const RenderSurface& tile, std::uint32_t width, std::uint32_t height,
                                    std::uint64_t grain_seed);

}  // namespace qm
