// Pixel formats to RGBA: each format's channel order and widening, S3TC blocks worked out by hand from
// the block rules, edge blocks of odd sizes, JPEG, and every refusal before an image is allocated.
#include "dat/formats/texture_pixels.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>

#include "common/testing/payload_bytes.h"

namespace qm {
namespace {

using testing::Bytes;

// Every test record carries id 0x06000042, which each error message must name. Palette formats
// also get default_palette set, but decode_rgba takes its palette only from the argument.
RenderSurface surface(std::uint32_t format, std::uint32_t width, std::uint32_t height, Bytes data) {
  RenderSurface s;
  s.id = 0x06000042;
  s.width = width;
  s.height = height;
  s.pixel_format = format;
  s.data = std::move(data);
  if (PixelFormat::has_palette(format)) s.default_palette = 0x04000001;
  return s;
}

// Index 0 is opaque 102030, index 1 is A0B0C0 at alpha 0x80, and index 2 is transparent black.
const Palette kPalette{0x04000001, {0xFF102030, 0x80A0B0C0, 0x00000000}};

// One row of the table: the stored bytes, and the RGBA bytes they must decode to.
struct PlainCase {
  const char* name;
  std::uint32_t format;
  std::uint32_t width;
  std::uint32_t height;
  Bytes data;
  Bytes rgba;
};

TEST(TexturePixels, PlainFormatsDecodeToRgba) {
  const PlainCase cases[] = {
      {"R8G8B8 is stored B, G, R", PixelFormat::R8G8B8, 2, 1, {10, 20, 30, 1, 2, 3}, {30, 20, 10, 255, 3, 2, 1, 255}},
      {"A8R8G8B8 is stored B, G, R, A", PixelFormat::A8R8G8B8, 1, 1, {10, 20, 30, 40}, {30, 20, 10, 40}},
      // 0x8410: r = 16, g = 32, b = 16, widened by their top bits.
      {"R5G6B5 widens each channel", PixelFormat::R5G6B5, 3, 1, {0x00, 0xF8, 0xE0, 0x07, 0x10, 0x84},
       {255, 0, 0, 255, 0, 255, 0, 255, 132, 130, 132, 255}},
      {"A4R4G4B4 takes each nibble times 17", PixelFormat::A4R4G4B4, 1, 1, {0x40, 0x8F}, {255, 68, 0, 136}},
      {"A8 is white with alpha", PixelFormat::A8, 2, 1, {0, 200}, {255, 255, 255, 0, 255, 255, 255, 200}},
      {"landscape R8G8B8 is stored R, G, B", PixelFormat::LandscapeR8G8B8, 1, 1, {10, 20, 30}, {10, 20, 30, 255}},
      {"landscape alpha is white with alpha", PixelFormat::LandscapeAlpha, 1, 1, {7}, {255, 255, 255, 7}},
      {"P8 looks up ARGB words", PixelFormat::P8, 3, 1, {1, 0, 2}, {0xA0, 0xB0, 0xC0, 0x80, 0x10, 0x20, 0x30, 0xFF, 0, 0, 0, 0}},
      {"INDEX16 looks up by u16", PixelFormat::Index16, 2, 1, {1, 0, 0, 0}, {0xA0, 0xB0, 0xC0, 0x80, 0x10, 0x20, 0x30, 0xFF}},
      // Rows are stored top first and stay in that order.
      {"rows stay top first", PixelFormat::A8, 1, 2, {1, 2}, {255, 255, 255, 1, 255, 255, 255, 2}},
  };
  // Every case is given kPalette; the formats without a palette ignore it.
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_rgba(surface(c.format, c.width, c.height, c.data), &kPalette);
    // On failure the decoder's message is printed with the assertion.
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->rgba, c.rgba);
  }
}

// Endpoints red (0xF800) and blue (0x001F); row 0 of the block uses indices 0, 1, 2, 3.
Bytes colour_block(std::uint16_t c0, std::uint16_t c1) {
  // Block layout: c0 and c1 as little-endian u16, then four bytes of 2-bit indices with row 0 in
  // the first byte, low bits first. 0b11100100 gives row 0 the indices 0, 1, 2, 3, and every other
  // row index 0.
  Bytes out{static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8), static_cast<std::uint8_t>(c1),
            static_cast<std::uint8_t>(c1 >> 8)};
  out.push_back(0b11100100);
  out.insert(out.end(), {0, 0, 0});
  return out;
}

// The first `pixels` RGBA pixels, which in a 4-wide image are row 0.
Bytes row0(const RgbaImage& image, std::size_t pixels = 4) {
  return Bytes(image.rgba.begin(), image.rgba.begin() + static_cast<std::ptrdiff_t>(4 * pixels));
}

TEST(TexturePixels, Dxt1FourAndThreeColourModes) {
  // c0 > c1: thirds, integer division: (2 * 255 + 0) / 3 = 170, (255 + 0) / 3 = 85.
  auto four = decode_rgba(surface(PixelFormat::Dxt1, 4, 4, colour_block(0xF800, 0x001F)), nullptr);
  ASSERT_TRUE(four) << four.error().message;
  // Index 2 is (2 * c0 + c1) / 3, so it is red 170 and blue 85; index 3 is the mirror, red 85 and
  // blue 170.
  EXPECT_EQ(row0(*four), (Bytes{255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}));
  // c0 <= c1: the midpoint (255 / 2 = 127), then transparent black.
  auto three = decode_rgba(surface(PixelFormat::Dxt1, 4, 4, colour_block(0x001F, 0xF800)), nullptr);
  ASSERT_TRUE(three) << three.error().message;
  // In three-colour mode the fourth pixel is all zero, alpha included.
  EXPECT_EQ(row0(*three), (Bytes{0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255, 0, 0, 0, 0}));
}

TEST(TexturePixels, Dxt3AndDxt5AlphaAndAlwaysFourColours) {
  // DXT3: explicit nibbles; the colour block with c0 <= c1 still uses four colours.
  Bytes dxt3{0x0F, 0x8F, 0, 0, 0, 0, 0, 0};  // row 0 alphas: 15, 0, 15, 8
  const Bytes colour = colour_block(0x001F, 0xF800);
  dxt3.insert(dxt3.end(), colour.begin(), colour.end());
  auto three = decode_rgba(surface(PixelFormat::Dxt3, 4, 4, dxt3), nullptr);
  ASSERT_TRUE(three) << three.error().message;
  // Alphas are nibble times 17 (15 → 255, 8 → 136). With c0 = blue the thirds swap: index 2 is red
  // 85, blue 170.
  EXPECT_EQ(row0(*three), (Bytes{0, 0, 255, 255, 255, 0, 0, 0, 85, 0, 170, 255, 170, 0, 85, 136}));

  // DXT5, a0 > a1 (200, 100): row 0 takes codes 0, 1, 2, 7: 200, 100, (6*200 + 100) / 7 = 185, (200 + 6*100) / 7 = 114.
  // a0 <= a1 (100, 200): codes 2, 5, 6, 7 give (4*100 + 200) / 5 = 120, (100 + 4*200) / 5 = 180, 0, 255.
  struct Case {
    std::uint8_t a0, a1;
    // 3-bit codes packed little-endian; pixels 0 to 3 use 12 bits, which fit in the first two
    // index bytes.
    std::uint32_t codes;  // first four 3-bit codes
    Bytes alphas;
  };
  const Case cases[] = {
      {200, 100, 0 | 1 << 3 | 2 << 6 | 7 << 9, {200, 100, 185, 114}},
      {100, 200, 2 | 5 << 3 | 6 << 6 | 7 << 9, {120, 180, 0, 255}},
  };
  for (const Case& c : cases) {
    Bytes dxt5{c.a0, c.a1, static_cast<std::uint8_t>(c.codes), static_cast<std::uint8_t>(c.codes >> 8), 0, 0, 0, 0};
    dxt5.insert(dxt5.end(), colour.begin(), colour.end());
    auto five = decode_rgba(surface(PixelFormat::Dxt5, 4, 4, dxt5), nullptr);
    ASSERT_TRUE(five) << five.error().message;
    // Only the alpha byte of each row-0 pixel is checked.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(five->rgba[4 * i + 3], c.alphas[i]) << "pixel " << i;
  }
}

TEST(TexturePixels, EdgeBlocksOfOddSizesDropWhatFallsOutside) {
  // 5 x 3: two blocks in one row; the second block's column 0 is the image's column 4.
  Bytes data = colour_block(0xF800, 0x001F);
  // 0x07E0 is pure green in 5:6:5. Both endpoints are equal, so index 0 (used at column 0) is
  // green.
  const Bytes second = colour_block(0x07E0, 0x07E0);  // all green
  data.insert(data.end(), second.begin(), second.end());
  // 5 wide needs two blocks across and 3 high needs one block down: two 8-byte DXT1 blocks, 16
  // bytes.
  auto image = decode_rgba(surface(PixelFormat::Dxt1, 5, 3, data), nullptr);
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_EQ(image->rgba.size(), 5u * 3 * 4);
  // Bytes 16 to 20 are pixel (4, 0), which is the second block's column 0.
  EXPECT_EQ(Bytes(image->rgba.begin() + 16, image->rgba.begin() + 20), (Bytes{0, 255, 0, 255}));
  // Bytes 20 to 24 are pixel (0, 1), which is row 1 of the first block; that row has index 0 and
  // so is red.
  EXPECT_EQ(Bytes(image->rgba.begin() + 20, image->rgba.begin() + 24), (Bytes{255, 0, 0, 255}));  // row 1 starts
}

// 4:4:4 sampling at quality 95 keeps decoded bytes close to the input. tjFree releases the buffer
// that turbojpeg allocated for the output.
Bytes jpeg_of(const Bytes& rgba, int width, int height) {
  const std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitCompress(), &tjDestroy);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj.get(), rgba.data(), width, 0, height, TJPF_RGBA, &out, &size, TJSAMP_444, 95, 0), 0);
  Bytes jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

TEST(TexturePixels, JpegDecodesCloseToWhatWasEncoded) {
  constexpr int kSide = 16;
  Bytes rgba;
  for (int y = 0; y < kSide; ++y) {
    // A gradient of red across and green down, so a transposed or shifted decode would show up.
    for (int x = 0; x < kSide; ++x) rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16), 128, 255});
  }
  auto image = decode_rgba(surface(PixelFormat::Jpeg, kSide, kSide, jpeg_of(rgba, kSide, kSide)), nullptr);
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_EQ(image->rgba.size(), rgba.size());
  // JPEG is lossy, so each byte may differ from the input by up to 8.
  for (std::size_t i = 0; i < rgba.size(); ++i) ASSERT_LE(std::abs(image->rgba[i] - rgba[i]), 8) << "byte " << i;
}

// The same stream with its frame header claiming another size.
Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  // Scans for the baseline start-of-frame marker; the bound keeps i + 8 in range.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // baseline start of frame: length, precision, height, width
      // After FF C0 come a two-byte length and a one-byte precision, so the big-endian height sits
      // at i + 5 and the width at i + 7.
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  // Fails the test if the encoder wrote no baseline frame, since the size-claim case depends on
  // one.
  ADD_FAILURE() << "no baseline frame header";
  return jpeg;
}

TEST(TexturePixels, DamagedSurfacesAreRefusedWithTheirReason) {
  // An 8 x 8 flat grey JPEG: a real stream, small enough that its claimed size can be made absurd.
  const Bytes jpeg = jpeg_of(Bytes(8 * 8 * 4, 200), 8, 8);
  struct Case {
    const char* name;
    RenderSurface s;
    const Palette* palette;
    TextureError::Kind kind;
    const char* text;
  };
  // A single colour, so index 1 is already out of range.
  const Palette short_palette{0x04000005, {0xFF000000}};
  // Expected numbers: 2 x 2 R8G8B8 needs 12 bytes, so 11 is short; DXT5 at 5 x 5 rounds up to 2 x
  // 2 blocks x 16 = 64; the cut JPEG loses its last 40 bytes.
  const Case cases[] = {
      {"unknown format", surface(7, 1, 1, {0}), nullptr, TextureError::Kind::UnsupportedFormat, "unsupported pixel format 7"},
      {"width 0", surface(PixelFormat::A8, 0, 1, {}), nullptr, TextureError::Kind::BadSize, "0 x 1 is outside 1 to 8192"},
      {"height past 8192, data never checked", surface(PixelFormat::A8R8G8B8, 1, 8193, {}), nullptr,
       TextureError::Kind::BadSize, "1 x 8193"},
      {"data one byte short", surface(PixelFormat::R8G8B8, 2, 2, Bytes(11, 0)), nullptr, TextureError::Kind::DataLength,
       "11 bytes of R8G8B8 data, where 2 x 2 needs 12"},
      {"DXT length counts whole blocks", surface(PixelFormat::Dxt5, 5, 5, Bytes(16, 0)), nullptr,
       TextureError::Kind::DataLength, "needs 64"},
      {"P8 without a palette", surface(PixelFormat::P8, 1, 1, {0}), nullptr, TextureError::Kind::MissingPalette, "needs a palette"},
      {"index past the palette", surface(PixelFormat::Index16, 2, 1, {0, 0, 1, 0}), &short_palette,
       TextureError::Kind::PaletteIndex, "palette index 1 at pixel (1, 0) is past the 1 colours of palette 0x04000005"},
      {"JPEG that is not one", surface(PixelFormat::Jpeg, 8, 8, Bytes(64, 0x55)), nullptr, TextureError::Kind::BadJpeg,
       "JPEG data does not decode"},
      {"JPEG cut short", surface(PixelFormat::Jpeg, 8, 8, Bytes(jpeg.begin(), jpeg.end() - 40)), nullptr,
       TextureError::Kind::BadJpeg, "JPEG data does not decode"},
      {"JPEG header claiming far more than its bytes", surface(PixelFormat::Jpeg, 8192, 8192, with_jpeg_size(jpeg, 8192, 8192)),
       nullptr, TextureError::Kind::BadJpeg, "cannot hold 8192 x 8192 pixels"},
      {"JPEG of another size", surface(PixelFormat::Jpeg, 16, 8, jpeg), nullptr, TextureError::Kind::BadJpeg,
       "JPEG data is 8 x 8, the record says 16 x 8"},
  };
  // Each refusal is checked three ways: its kind, the record prefix in the message, and its own
  // reason text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_rgba(c.s, c.palette);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, c.kind);
    EXPECT_NE(image.error().message.find("RenderSurface 0x06000042: "), std::string::npos) << image.error().message;
    EXPECT_NE(image.error().message.find(c.text), std::string::npos) << image.error().message;
  }
}

}  // namespace
}  // namespace qm
