// Pixel format decoding: the plain formats by hand, S3TC blocks by libsquish, JPEG by libjpeg-turbo.
#include "dat/formats/texture_pixels.h"

#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <squish.h>
#include <turbojpeg.h>

namespace qm {

namespace {

using Kind = TextureError::Kind;

// Far below what any real JPEG achieves (about 85 pixels a byte for a single flat colour).
constexpr std::uint64_t kJpegMinPixelsPerByte = 1024;

// Every error message starts with the record id in eight hex digits, as in "RenderSurface
// 0x06000042: ", and the tests look for that prefix.
std::unexpected<TextureError> fail(const RenderSurface& s, Kind kind, std::string reason) {
  return std::unexpected(TextureError{kind, fmt::format("RenderSurface 0x{:08X}: {}", s.id, reason)});
}

// Falls back to the decimal number when PixelFormat::name gives nothing, so a message never shows
// an empty format.
std::string format_text(std::uint32_t format) {
  const auto name = PixelFormat::name(format);
  return name.empty() ? fmt::format("{}", format) : std::string(name);
}

// Little-endian 16-bit read: the bytes {0x10, 0x84} give 0x8410.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void put(std::uint8_t* out, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

// Palette words are 0xAARRGGBB and come out as R, G, B, A bytes, so 0x80A0B0C0 becomes A0 B0 C0
// 80.
void put_argb(std::uint8_t* out, std::uint32_t argb) {
  put(out, static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb),
      static_cast<std::uint8_t>(argb >> 24));
}

// Top bits repeated into the low ones, so that full scale stays full scale.
std::uint8_t widen5(unsigned v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); }
// The 6-bit form of widen5: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
std::uint8_t widen6(unsigned v) { return static_cast<std::uint8_t>(v << 2 | v >> 4); }

std::expected<void, TextureError> decode_indexed(const RenderSurface& s, const Palette& palette, std::size_t index_bytes,
                                                 std::uint8_t* out) {
  // By the time this runs, decode_rgba has already bounded both sides to kMaxTextureSide and
  // matched the data length to pixels times index_bytes.
  const std::size_t pixels = std::size_t{s.width} * s.height;
  const std::uint8_t* in = s.data.data();
  const std::size_t colours = palette.colours.size();
  for (std::size_t i = 0; i < pixels; ++i) {
    // index_bytes is 1 for P8 and 2 for INDEX16, where each index is a little-endian u16.
    const std::size_t index = index_bytes == 1 ? in[i] : le16(in + 2 * i);
    // The first out-of-range index ends the decode. Its position is reported as (column, row):
    // index i = 1 in an image 2 wide gives (1, 0).
    if (index >= colours) {
      return fail(s, Kind::PaletteIndex,
                  fmt::format("palette index {} at pixel ({}, {}) is past the {} colours of palette 0x{:08X}", index,
                              i % s.width, i / s.width, colours, palette.id));
    }
    put_argb(out + 4 * i, palette.colours[index]);
  }
  return {};
}

// The header is checked against the record before the image is allocated.
std::expected<RgbaImage, TextureError> decode_jpeg(const RenderSurface& s) {
  // tjDestroy frees the decoder handle on every return path, including the failures below.
  const std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitDecompress(), &tjDestroy);
  if (!handle) return fail(s, Kind::BadJpeg, "the JPEG decoder could not start");
  // libjpeg-turbo takes a mutable pointer but does not write through it.
  auto* data = const_cast<unsigned char*>(s.data.data());
  const auto size = static_cast<unsigned long>(s.data.size());
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colourspace) != 0) {
    return fail(s, Kind::BadJpeg, fmt::format("JPEG data does not decode: {}", tjGetErrorStr2(handle.get())));
  }
  // The header's size must match the record's before anything is allocated: a JPEG that is 8 x 8
  // in a record that says 16 x 8 is refused.
  if (static_cast<std::uint32_t>(width) != s.width || static_cast<std::uint32_t>(height) != s.height) {
    return fail(s, Kind::BadJpeg, fmt::format("JPEG data is {} x {}, the record says {} x {}", width, height, s.width, s.height));
  }
  // Even a picture of one flat colour costs several bits per 8 x 8 block, so a stream this short is damaged,
  // whatever its header claims; refusing it here keeps a few bytes from allocating up to 256 MiB.
  const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
  // Worked case: 8192 x 8192 is 67,108,864 pixels, so the stream needs at least 65,536 bytes. An 8
  // x 8 stream of a few hundred bytes whose header claims 8192 x 8192 fails here, before 256 MiB
  // of RGBA is allocated.
  if (s.data.size() < pixels / kJpegMinPixelsPerByte) {
    return fail(s, Kind::BadJpeg,
                fmt::format("JPEG data of {} bytes cannot hold {} x {} pixels", s.data.size(), s.width, s.height));
  }
  // Rows are width * 4 bytes and packed tightly, which is what the zero pitch passed to
  // tjDecompress2 asks for.
  RgbaImage image{s.width, s.height, std::vector<std::uint8_t>(pixels * 4)};
  // A warning (a cut or damaged stream) counts as a failure: the picture would be partly made up.
  if (tjDecompress2(handle.get(), data, size, image.rgba.data(), width, 0, height, TJPF_RGBA,
                    TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
    // Same message form as a bad header. A stream cut short trips the stop-on-warning flag and
    // ends up here.
    return fail(s, Kind::BadJpeg, fmt::format("JPEG data does not decode: {}", tjGetErrorStr2(handle.get())));
  }
  return image;
}

}  // namespace

// Sizes are computed in 64 bits so that 8192 x 8192 x 4 does not wrap. DXT counts 4 x 4 blocks
// rounded up on each side: 5 x 5 gives 2 x 2 = 4 blocks, or 64 bytes for DXT5.
std::optional<std::uint64_t> pixel_data_length(std::uint32_t format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t blocks = (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4);
  switch (format) {
    case PixelFormat::R8G8B8:
    case PixelFormat::LandscapeR8G8B8: return pixels * 3;
    case PixelFormat::A8R8G8B8: return pixels * 4;
    case PixelFormat::R5G6B5:
    case PixelFormat::A4R4G4B4:
    case PixelFormat::Index16: return pixels * 2;
    case PixelFormat::A8:
    case PixelFormat::P8:
    case PixelFormat::LandscapeAlpha: return pixels;
    case PixelFormat::Dxt1: return blocks * 8;
    case PixelFormat::Dxt3:
    case PixelFormat::Dxt5: return blocks * 16;
    default: return std::nullopt;
  }
}

std::expected<RgbaImage, TextureError> decode_rgba(const RenderSurface& s, const Palette* palette) {
  const std::uint32_t format = s.pixel_format;
  const auto length = pixel_data_length(format, s.width, s.height);
  // JPEG has no fixed length, so nullopt is expected for it; nullopt for any other format means
  // the format is unknown. The format is checked before the size, so an unknown format is reported
  // as such whatever its size.
  if (!length && format != PixelFormat::Jpeg) {
    return fail(s, Kind::UnsupportedFormat, fmt::format("unsupported pixel format {}", format));
  }
  // The size is checked before the data length, so a 1 x 8193 record is refused as BadSize even
  // though it has no data.
  if (s.width == 0 || s.width > kMaxTextureSide || s.height == 0 || s.height > kMaxTextureSide) {
    return fail(s, Kind::BadSize,
                fmt::format("{} x {} is outside 1 to {} pixels a side", s.width, s.height, kMaxTextureSide));
  }
  // The match must be exact: extra bytes are refused just as missing ones are.
  if (length && *length != s.data.size()) {
    return fail(s, Kind::DataLength,
                fmt::format("{} bytes of {} data, where {} x {} needs {}", s.data.size(), format_text(format), s.width,
                            s.height, *length));
  }
  // A format that needs a palette fails here when none is passed; the P8 and INDEX16 case below
  // depends on this check to dereference the palette.
  if (PixelFormat::has_palette(format) && palette == nullptr) {
    return fail(s, Kind::MissingPalette, fmt::format("{} data needs a palette, and none was found", format_text(format)));
  }

  // JPEG leaves before the generic allocation, because decode_jpeg runs its own header checks and
  // then makes its own image.
  if (format == PixelFormat::Jpeg) return decode_jpeg(s);

  RgbaImage image{s.width, s.height, {}};
  const std::size_t pixels = std::size_t{s.width} * s.height;
  // This is the first allocation, made only after every check above has passed.
  image.rgba.resize(pixels * 4);
  std::uint8_t* out = image.rgba.data();
  const std::uint8_t* in = s.data.data();
  switch (format) {
    case PixelFormat::R8G8B8:
      // R8G8B8 is stored B, G, R, so in[2] is red; alpha is opaque.
      for (std::size_t i = 0; i < pixels; ++i, in += 3) put(out + 4 * i, in[2], in[1], in[0], 255);
      break;
    case PixelFormat::LandscapeR8G8B8:
      // The landscape variant is stored R, G, B, already in output order.
      for (std::size_t i = 0; i < pixels; ++i, in += 3) put(out + 4 * i, in[0], in[1], in[2], 255);
      break;
    case PixelFormat::A8R8G8B8:
      for (std::size_t i = 0; i < pixels; ++i, in += 4) put(out + 4 * i, in[2], in[1], in[0], in[3]);
      break;
    case PixelFormat::R5G6B5:
      for (std::size_t i = 0; i < pixels; ++i, in += 2) {
        const unsigned v = le16(in);
        // Example 0x8410: r = 16 widens to 132, g = 32 to 130, and b = 16 to 132.
        put(out + 4 * i, widen5(v >> 11), widen6(v >> 5 & 0x3F), widen5(v & 0x1F), 255);
      }
      break;
    case PixelFormat::A4R4G4B4:
      for (std::size_t i = 0; i < pixels; ++i, in += 2) {
        const unsigned v = le16(in);
        // Multiplying each nibble by 17 maps 0..15 onto 0..255: 0x8F40 gives a = 8 → 136, r = 15 →
        // 255, g = 4 → 68, b = 0.
        put(out + 4 * i, static_cast<std::uint8_t>((v >> 8 & 0xF) * 17), static_cast<std::uint8_t>((v >> 4 & 0xF) * 17),
            static_cast<std::uint8_t>((v & 0xF) * 17), static_cast<std::uint8_t>((v >> 12) * 17));
      }
      break;
    case PixelFormat::A8:
    case PixelFormat::LandscapeAlpha:
      // Alpha-only formats become white, carrying the stored byte as alpha.
      for (std::size_t i = 0; i < pixels; ++i) put(out + 4 * i, 255, 255, 255, in[i]);
      break;
    case PixelFormat::P8:
    case PixelFormat::Index16: {
      auto done = decode_indexed(s, *palette, format == PixelFormat::P8 ? 1 : 2, out);
      // On a bad index the error is passed up and the partly filled image is dropped.
      if (!done) return std::unexpected(std::move(done.error()));
      break;
    }
    case PixelFormat::Dxt1:
    case PixelFormat::Dxt3:
    case PixelFormat::Dxt5: {
      // libsquish decodes the whole image and writes only the pixels inside width x height, so
      // edge blocks of odd sizes are clipped; the data length already equals blocks times block
      // size.
      const int flags = format == PixelFormat::Dxt1 ? squish::kDxt1 : format == PixelFormat::Dxt3 ? squish::kDxt3 : squish::kDxt5;
      squish::DecompressImage(out, static_cast<int>(s.width), static_cast<int>(s.height), in, flags);
      break;
    }
    // Every format that gets a length from pixel_data_length has a case above, and JPEG has
    // already returned, so no checked record lands here.
    default: break;
  }
  return image;
}

}  // namespace qm
