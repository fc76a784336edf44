// Render surfaces (0x06): one image of a texture, as pixel data in one of the game's formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {

namespace PixelFormat {
inline constexpr std::uint32_t R8G8B8 = 20;
inline constexpr std::uint32_t A8R8G8B8 = 21;
inline constexpr std::uint32_t R5G6B5 = 23;
inline constexpr std::uint32_t A4R4G4B4 = 26;
inline constexpr std::uint32_t A8 = 28;
inline constexpr std::uint32_t P8 = 41;
inline constexpr std::uint32_t Index16 = 101;
inline constexpr std::uint32_t LandscapeR8G8B8 = 243;
inline constexpr std::uint32_t LandscapeAlpha = 244;
inline constexpr std::uint32_t Jpeg = 500;
inline constexpr std::uint32_t Dxt1 = 0x31545844;  // "DXT1"
inline constexpr std::uint32_t Dxt3 = 0x33545844;
inline constexpr std::uint32_t Dxt5 = 0x35545844;

// "DXT1", "P8", ...; empty for a value the decoder does not know.
std::string_view name(std::uint32_t format);
// Only indexed formats carry a default palette id after the data.
inline bool has_palette(std::uint32_t format) { return format == P8 || format == Index16; }
}  // namespace PixelFormat

struct RenderSurface {
  std::uint32_t id = 0;
  std::uint32_t category = 0;  // kept as stored
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixel_format = 0;
  std::vector<std::uint8_t> data;
  // Present exactly when the format is indexed.
  std::optional<std::uint32_t> default_palette;

  // Reads any format value and any size: whether the pixels decode is for decode_rgba to say.
  static RecordResult<RenderSurface> unpack(ByteReader& r);
  void pack(ByteWriter& w) const;

  friend bool operator==(const RenderSurface&, const RenderSurface&) = default;
};

}  // namespace qm
