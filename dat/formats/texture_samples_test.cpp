// Sample textures: every format decodes to the picture it was made from (exactly, or within what
// the format keeps), at any size, and the pictures have shapes rather than noise.
#include "dat/formats/texture_samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "dat/formats/texture_pixels.h"

namespace qm {
namespace {

namespace pf = PixelFormat;

struct FormatCase {
  std::uint32_t format;
  TexturePicture picture;
  // Largest difference of any channel from the picture, and of the mean over all channels (x100).
  int max_error;
  int mean_error_x100;
  bool compare_alpha;
};

// Indexed formats are checked apart: their colours come from the palette, not the picture.
constexpr FormatCase kFormats[] = {
    {pf::R8G8B8, TexturePicture::Planks, 0, 0, false},
    {pf::LandscapeR8G8B8, TexturePicture::Grass, 0, 0, false},
    {pf::A8R8G8B8, TexturePicture::Leaves, 0, 0, true},
    {pf::R5G6B5, TexturePicture::Tiles, 8, 400, false},
    {pf::A4R4G4B4, TexturePicture::Glow, 17, 900, true},
    {pf::Dxt1, TexturePicture::Bricks, 80, 900, false},
    {pf::Dxt1, TexturePicture::Grate, 255, 900, true},  // holes: alpha 0 or 255 exactly where the picture has them
    {pf::Dxt3, TexturePicture::Leaves, 255, 900, true},
    {pf::Dxt5, TexturePicture::Glow, 80, 900, true},
    {pf::Jpeg, TexturePicture::Emblem, 255, 1500, false},  // the grain is what JPEG loses first
};

TEST(TextureSamples, EveryFormatDecodesToItsPictureAtOddAndEvenSizes) {
  for (const FormatCase& c : kFormats) {
    for (auto [w, h] : {std::pair{64u, 32u}, std::pair{30u, 22u}, std::pair{13u, 9u}, std::pair{1u, 1u}}) {
      SCOPED_TRACE(std::string(pf::name(c.format)) + " " + std::to_string(w) + "x" + std::to_string(h));
      TextureSampleOptions o;
      o.pixel_format = c.format;
      o.picture = c.picture;
      o.width = w;
      o.height = h;
      const RenderSurface s = build_sample_render_surface(5, o);
      if (auto length = pixel_data_length(c.format, w, h)) {
        EXPECT_EQ(s.data.size(), *length);
      }
      const auto image = decode_rgba(s, nullptr);
      ASSERT_TRUE(image) << image.error().message;
      ASSERT_EQ(image->width, w);
      ASSERT_EQ(image->height, h);
      const auto picture = sample_picture_rgba(5, c.picture, w, h);
      long total = 0;
      int worst = 0;
      for (std::size_t i = 0; i < picture.size(); ++i) {
        if (i % 4 == 3 && !c.compare_alpha) continue;
        const int d = std::abs(int{picture[i]} - int{image->rgba[i]});
        // A DXT1 hole is transparent black, whatever colour the picture had under it.
        if (c.format == pf::Dxt1 && i % 4 != 3 && picture[i - i % 4 + 3] < 128) continue;
        worst = std::max(worst, d);
        total += d;
      }
      EXPECT_LE(worst, c.max_error);
      if (w * h >= 64) {
        EXPECT_LE(total * 100 / static_cast<long>(picture.size()), c.mean_error_x100);
      }
      if (c.format == pf::Dxt1 && c.picture == TexturePicture::Grate) {
        for (std::size_t i = 3; i < picture.size(); i += 4) ASSERT_EQ(image->rgba[i], picture[i] < 128 ? 0 : 255);
      }
    }
  }
}

// The DXT1 encoding of a picture with holes uses three-colour blocks (colour 0 <= colour 1) whose
// index 3 is transparent black: the block mode decoders most often get wrong.
TEST(TextureSamples, Dxt1WithHolesHasThreeColourBlocksWithTransparency) {
  TextureSampleOptions o;
  o.pixel_format = pf::Dxt1;
  o.picture = TexturePicture::Grate;
  o.width = 30;
  o.height = 22;
  const RenderSurface s = build_sample_render_surface(2, o);
  int transparent_blocks = 0;
  for (std::size_t at = 0; at + 8 <= s.data.size(); at += 8) {
    const unsigned c0 = s.data[at] | s.data[at + 1] << 8;
    const unsigned c1 = s.data[at + 2] | s.data[at + 3] << 8;
    const std::uint32_t bits = s.data[at + 4] | s.data[at + 5] << 8 | s.data[at + 6] << 16 | static_cast<std::uint32_t>(s.data[at + 7]) << 24;
    bool index3 = false;
    for (int p = 0; p < 16; ++p) index3 |= (bits >> (2 * p) & 3) == 3;
    if (c0 <= c1 && index3) ++transparent_blocks;
  }
  EXPECT_GT(transparent_blocks, 0);
}

// An indexed picture draws with any sample palette: the same shapes (two pixels share a colour
// under one palette exactly when they do under another), other colours; holes are index 0.
TEST(TextureSamples, IndexedPicturesKeepTheirShapesUnderAnyPalette) {
  const Palette a = build_sample_palette(1, 0x04000001);
  const Palette b = build_sample_palette(2, 0x04000002);
  ASSERT_EQ(a.colours.size(), kSamplePaletteColours);
  EXPECT_EQ(a.colours[0], 0u);
  EXPECT_NE(a.colours, b.colours);
  for (std::uint32_t format : {pf::P8, pf::Index16}) {
    for (TexturePicture picture : {TexturePicture::Checker, TexturePicture::Grate}) {
      SCOPED_TRACE(std::string(pf::name(format)) + " " + std::string(picture_name(picture)));
      TextureSampleOptions o;
      o.pixel_format = format;
      o.picture = picture;
      o.width = 24;
      o.height = 17;
      o.default_palette = a.id;
      const RenderSurface s = build_sample_render_surface(7, o);
      EXPECT_EQ(s.default_palette, a.id);
      const auto under_a = decode_rgba(s, &a);
      const auto under_b = decode_rgba(s, &b);
      ASSERT_TRUE(under_a && under_b);
      EXPECT_NE(under_a->rgba, under_b->rgba);
      std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
      std::set<std::uint32_t> colours_a;
      for (std::size_t i = 0; i < under_a->rgba.size(); i += 4) {
        auto word = [&](const RgbaImage& img) {
          return static_cast<std::uint32_t>(img.rgba[i] | img.rgba[i + 1] << 8 | img.rgba[i + 2] << 16 | img.rgba[i + 3] << 24);
        };
        pairs.emplace(word(*under_a), word(*under_b));
        colours_a.insert(word(*under_a));
      }
      EXPECT_EQ(pairs.size(), colours_a.size());
      EXPECT_GT(colours_a.size(), 4u);
      if (picture_has_holes(picture)) {
        EXPECT_TRUE(colours_a.contains(0u));
      }
    }
  }
  // A palette too short for the indices is refused, not read past.
  TextureSampleOptions o;
  o.pixel_format = pf::Index16;
  const Palette short_palette = build_sample_palette(1, 0x04000003, 256);
  const auto refused = decode_rgba(build_sample_render_surface(3, o), &short_palette);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TextureError::Kind::PaletteIndex);
}

// A repeated tile decodes to the tile's picture in every copy, within a few levels of grain; holes
// stay holes; and the copies are not byte for byte the same.
TEST(TextureSamples, RepeatedTilesKeepThePictureAndVaryTheBytes) {
  const Palette palette = build_sample_palette(1, 0x04000001);
  struct Case {
    std::uint32_t format;
    TexturePicture picture;
    int tolerance;
  };
  const Case cases[] = {
      {pf::Dxt1, TexturePicture::Grate, 90}, {pf::Dxt5, TexturePicture::Bricks, 90}, {pf::R8G8B8, TexturePicture::Planks, 7},
      {pf::A8R8G8B8, TexturePicture::Leaves, 7}, {pf::R5G6B5, TexturePicture::Tiles, 8}, {pf::A4R4G4B4, TexturePicture::Emblem, 17},
      {pf::A8, TexturePicture::Glow, 7}, {pf::P8, TexturePicture::Checker, 60}, {pf::Index16, TexturePicture::Stripes, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(pf::name(c.format)));
    TextureSampleOptions o;
    o.pixel_format = c.format;
    o.picture = c.picture;
    o.width = 16;
    o.height = 8;
    const RenderSurface tile = build_sample_render_surface(4, o);
    const RenderSurface big = repeat_render_surface(tile, 40, 22, 9);
    const auto small_image = decode_rgba(tile, &palette);
    const auto big_image = decode_rgba(big, &palette);
    ASSERT_TRUE(small_image && big_image) << (big_image ? "" : big_image.error().message);
    ASSERT_EQ(big_image->width, 40u);
    int worst = 0;
    for (std::uint32_t y = 0; y < 22; ++y) {
      for (std::uint32_t x = 0; x < 40; ++x) {
        const std::uint8_t* a = &small_image->rgba[4 * ((y % 8) * 16 + x % 16)];
        const std::uint8_t* b = &big_image->rgba[4 * (y * 40 + x)];
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int{a[k]} - int{b[k]}));
        if (a[3] == 0 && c.format != pf::A8) {
          ASSERT_EQ(b[3], 0) << x << "," << y;
        }
      }
    }
    EXPECT_LE(worst, c.tolerance);
    // The first two copies along the top row, which a plain repeat would make equal.
    const bool dxt = c.format == pf::Dxt1 || c.format == pf::Dxt5;
    const auto copy = static_cast<std::ptrdiff_t>(tile.data.size() / (dxt ? 2 : 8));
    EXPECT_FALSE(std::equal(big.data.begin(), big.data.begin() + copy, big.data.begin() + copy));
  }
}

// Masks: A8 and landscape alpha keep the alpha of pictures that have one, the brightness of others.
TEST(TextureSamples, MasksFollowAlphaOrBrightness) {
  for (std::uint32_t format : {pf::A8, pf::LandscapeAlpha}) {
    TextureSampleOptions o;
    o.pixel_format = format;
    o.picture = TexturePicture::Glow;
    o.width = 16;
    o.height = 16;
    const auto glow = decode_rgba(build_sample_render_surface(1, o), nullptr);
    ASSERT_TRUE(glow);
    const auto picture = sample_picture_rgba(1, TexturePicture::Glow, 16, 16);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
      EXPECT_EQ(glow->rgba[i], 255);
      EXPECT_EQ(glow->rgba[i + 3], picture[i + 3]);
    }
    o.picture = TexturePicture::Checker;
    const auto checker = decode_rgba(build_sample_render_surface(1, o), nullptr);
    ASSERT_TRUE(checker);
    std::set<std::uint8_t> alphas;
    for (std::size_t i = 3; i < checker->rgba.size(); i += 4) alphas.insert(checker->rgba[i]);
    EXPECT_GT(alphas.size(), 2u);
  }
}

// Pictures are shapes, not noise: most neighbouring pixels are close, yet the picture has contrast.
TEST(TextureSamples, PicturesAreSmoothWithContrast) {
  for (std::uint32_t k = 0; k < kTexturePictureCount; ++k) {
    const auto picture = static_cast<TexturePicture>(k);
    SCOPED_TRACE(std::string(picture_name(picture)));
    constexpr std::uint32_t kSide = 64;
    const auto px = sample_picture_rgba(11, picture, kSide, kSide);
    EXPECT_EQ(sample_picture_rgba(11, picture, kSide, kSide), px);
    int close = 0, lo = 255, hi = 0;
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x + 1 < kSide; ++x) {
        const std::size_t i = 4 * (y * kSide + x);
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int{px[i + c]} - int{px[i + 4 + c]}));
        close += d <= 32;
        const int luma = px[i] + px[i + 1] + px[i + 2];
        lo = std::min(lo, luma / 3);
        hi = std::max(hi, luma / 3);
      }
    }
    EXPECT_GT(close * 100, 75 * static_cast<int>(kSide * (kSide - 1)));
    EXPECT_GT(hi - lo, 40);
  }
}

}  // namespace
}  // namespace qm
