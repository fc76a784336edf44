// The pixel formats of render surfaces, decoded to one form: RGBA, 8 bits a channel, top row first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "dat/formats/palette.h"
#include "dat/formats/render_surface.h"

namespace qm {

inline constexpr std::uint32_t kMaxTextureSide = 8192;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct TextureError {
  enum class Kind : std::uint8_t { UnsupportedFormat, BadSize, DataLength, MissingPalette, PaletteIndex, BadJpeg };
  Kind kind;
  std::string message;  // names the record, then the reason
};

// Bytes of pixel data `format` needs at this size: block count times block size for DXT. Nothing for
// JPEG, whose data is a whole file of any length, and for formats the decoder does not know.
std::optional<std::uint64_t> pixel_data_length(std::uint32_t format, std::uint32_t width, std::uint32_t height);

// Every size and length check comes before the image is allocated, so a damaged record costs nothing
// of what it claims. `palette` is needed by P8 and INDEX16 only: the Surface's palette when it names
// one, else the render surface's default.
std::expected<RgbaImage, TextureError> decode_rgba(const RenderSurface& surface, const Palette* palette);

}  // namespace qm
