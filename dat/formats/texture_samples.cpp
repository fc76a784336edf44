// Sample textures: pictures drawn as shades of a few materials, then stored in each pixel format.
#include "dat/formats/texture_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include <squish.h>
#include <turbojpeg.h>

#include "common/byte_writer.h"
#include "common/splitmix64.h"
#include "dat/formats/texture_pixels.h"

namespace qm {

namespace {

// One pixel of a picture before it has colours: which of four materials, how light (0..63), how opaque.
struct Texel {
  // Index into the picture's four material colours from material_colours.
  std::uint8_t material = 0;
  // Feeds shaded(). texel() keeps it between 1 and 63.
  std::uint8_t shade = 0;
  std::uint8_t alpha = 255;
};

using Rgb = std::array<int, 3>;

// Hashes the seed and a pixel into 32 bits. x goes in the high half and y in the low half, and
// that packed value is multiplied before the seed is XORed in, because * binds tighter than ^. Two
// xor-shift-multiply rounds follow, and the top 32 bits are kept, so no state is needed and any
// pixel can be asked for in any order.
std::uint32_t mix(std::uint64_t seed, std::uint32_t x, std::uint32_t y) {
  std::uint64_t z = seed ^ (std::uint64_t{x} << 32 | y) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

// Seeded noise in -amp..amp.
int grain(std::uint64_t seed, std::uint32_t x, std::uint32_t y, int amp) {
  // The hash modulo 2*amp+1, shifted down by amp. With amp 4, mix % 9 gives 0..8, which becomes
  // -4..4.
  return static_cast<int>(mix(seed, x, y) % static_cast<std::uint32_t>(2 * amp + 1)) - amp;
}

// Smooth seeded noise, 0..255, over a lattice every `cell` pixels.
int blobs(std::uint64_t seed, std::uint32_t x, std::uint32_t y, std::uint32_t cell) {
  // Bilinear blend of hashed values (0..255) at the four lattice corners around the pixel. With
  // cell 4 and x 5, the pixel sits in column 1 at fx 1, so corners are weighted 3/4 and 1/4. The
  // division by cell squared brings the result back to 0..255.
  const auto at = [&](std::uint32_t cx, std::uint32_t cy) { return static_cast<int>(mix(seed ^ 0xB10B5, cx, cy) & 0xFF); };
  const std::uint32_t cx = x / cell, cy = y / cell;
  const int c = static_cast<int>(cell), fx = static_cast<int>(x % cell), fy = static_cast<int>(y % cell);
  const int top = at(cx, cy) * (c - fx) + at(cx + 1, cy) * fx;
  const int bottom = at(cx, cy + 1) * (c - fx) + at(cx + 1, cy + 1) * fx;
  return (top * (c - fy) + bottom * fy) / (c * c);
}

// Clamps so callers can add noise and bevels without checking ranges. A shade below 1 becomes 1,
// so shade 0 never appears in a picture.
Texel texel(int material, int shade, int alpha = 255) {
  return {static_cast<std::uint8_t>(material), static_cast<std::uint8_t>(std::clamp(shade, 1, 63)),
          static_cast<std::uint8_t>(std::clamp(alpha, 0, 255))};
}

// The picture's texels, top row first.
std::vector<Texel> sketch(std::uint64_t seed, TexturePicture picture, std::uint32_t w, std::uint32_t h) {
  // Row-major: texel (x, y) is at y * w + x.
  std::vector<Texel> out(std::size_t{w} * h);
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  // The sequence generator only places leaves. Per-pixel noise comes from mix, so a pixel's value
  // never depends on the order pixels are visited.
  SplitMix64 rng(seed);
  // Leaves: a few ellipses, placed once for the whole picture.
  struct Leaf {
    float x, y, c, s, len, wid;
  };
  std::vector<Leaf> leaves;
  if (picture == TexturePicture::Leaves) {
    // Each leaf gets a centre in 0.1..0.9, the cosine and sine of an angle in 0..pi, and a
    // half-length and half-width in picture units.
    for (std::uint32_t i = rng.between(7, 12); i > 0; --i) {
      const float a = rng.real(0.0f, 3.14159f);
      leaves.push_back({rng.real(0.1f, 0.9f), rng.real(0.1f, 0.9f), std::cos(a), std::sin(a), rng.real(0.16f, 0.3f),
                        rng.real(0.06f, 0.11f)});
    }
  }

  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Pixel centres mapped to 0..1 across and down.
      const float u = (static_cast<float>(x) + 0.5f) / fw;
      const float v = (static_cast<float>(y) + 0.5f) / fh;
      // Noise of -4..4, shared by most pictures below.
      const int g = grain(seed, x, y, 4);
      Texel t;
      switch (picture) {
        case TexturePicture::Checker: {
          // About eight cells per side, at least one pixel each. Cell parity picks material 0 or
          // 1, and shade rises by up to 12 from top to bottom.
          const std::uint32_t cx = std::max<std::uint32_t>(1, w / 8), cy = std::max<std::uint32_t>(1, h / 8);
          t = texel((x / cx + y / cy) & 1, 36 + static_cast<int>(12 * v) + g);
          break;
        }
        case TexturePicture::Bricks: {
          // Bricks are an eighth of the height (at least 2) by a quarter of the width (at least
          // 4). Odd rows are shifted half a brick. For w 64, bw is 16 and odd rows use sx = x + 8.
          const std::uint32_t bh = std::max<std::uint32_t>(2, h / 8), bw = std::max<std::uint32_t>(4, w / 4);
          const std::uint32_t row = y / bh;
          const std::uint32_t sx = x + (row & 1) * bw / 2;
          const std::uint32_t in_y = y % bh, in_x = sx % bw;
          // The first row and column of each brick are mortar.
          if (in_y == 0 || in_x == 0) {
            t = texel(1, 42 + g);  // mortar
          } else {
            // A tone of 0..13 per brick, hashed from its column and row. The bevel lightens a
            // brick's top row and darkens its bottom row.
            const int own = static_cast<int>(mix(seed, sx / bw, row) % 14);
            const int bevel = in_y == 1 ? 6 : in_y + 1 == bh ? -6 : 0;
            t = texel(0, 24 + own + bevel + grain(seed, x, y, 4));
          }
          break;
        }
        case TexturePicture::Planks: {
          // Planks are a fifth of the width (at least 3). offset is a per-plank value in 0..0.999
          // that moves both the rings and the knot. The knot is a small ellipse around the plank's
          // middle at height offset.
          const std::uint32_t pw = std::max<std::uint32_t>(3, w / 5);
          const std::uint32_t plank = x / pw;
          const float across = static_cast<float>(x % pw) / static_cast<float>(pw);
          const float offset = static_cast<float>(mix(seed, plank, 7) % 1000) / 1000.0f;
          const float rings = std::sin((v * 9.0f + offset * 6.0f + 0.6f * std::sin(across * 3.0f + offset * 9.0f)) * 6.2832f);
          const float kx = across - 0.5f, ky = (v - offset) * fh / static_cast<float>(pw);
          const bool knot = kx * kx + ky * ky * 0.3f < 0.02f;
          if (x % pw == 0) {
            t = texel(1, 6);  // the gap between planks
          } else {
            t = texel(2, (knot ? 14 : 32) + static_cast<int>(7 * rings) + static_cast<int>(mix(seed, plank, 3) % 8) + g);
          }
          break;
        }
        case TexturePicture::Stripes: {
          // Diagonal stripes: the parity of (x + y) / period picks the colour, and shade falls by
          // up to 10 downwards.
          const std::uint32_t period = std::max<std::uint32_t>(2, (w + h) / 12);
          const bool stripe = ((x + y) / period) & 1;
          t = texel(stripe ? 3 : 0, 40 + g - static_cast<int>(10 * v));
          break;
        }
        case TexturePicture::Tiles: {
          // About four tiles per side, at least 4 pixels each. Grout takes row and column 0 of
          // each tile, and the next and last rows and columns are bevelled by plus or minus 10.
          // Materials 3 and 0 alternate like a checkerboard.
          const std::uint32_t ts = std::max<std::uint32_t>(4, w / 4), tsy = std::max<std::uint32_t>(4, h / 4);
          const std::uint32_t ix = x % ts, iy = y % tsy;
          if (ix == 0 || iy == 0) {
            t = texel(1, 18 + g);  // grout
          } else {
            const int bevel = ix == 1 || iy == 1 ? 10 : ix + 1 == ts || iy + 1 == tsy ? -10 : 0;
            t = texel(((x / ts + y / tsy) & 1) ? 3 : 0, 40 + bevel + g);
          }
          break;
        }
        case TexturePicture::Grass: {
          // Lattice noise above 175 marks bare dirt patches. Elsewhere blades use noise sampled at
          // y / 3, so three rows share a value and form streaks.
          const int patch = blobs(seed, x, y, std::max<std::uint32_t>(4, w / 4));
          const int blade = grain(seed ^ 0x67, x, y / 3, 9);  // short vertical streaks
          t = patch > 175 ? texel(1, 40 + g * 2) : texel(3, 24 + blade + g);
          break;
        }
        case TexturePicture::Emblem: {
          // dy is scaled by fh / fw so the shield stays round on pictures that are not square.
          // Inside radius 0.34 a band of half-width 0.07 on each axis forms the cross.
          const float dx = u - 0.5f, dy = (v - 0.5f) * fh / fw;
          const float r = std::sqrt(dx * dx + dy * dy);
          if (r < 0.34f && (std::abs(dx) < 0.07f || std::abs(dy) < 0.07f)) {
            t = texel(3, 50 + g);  // a cross on the shield
          } else if (r < 0.34f) {
            t = texel(0, 34 + static_cast<int>(20 * (0.34f - r)) + g);
          } else if (r < 0.39f) {
            t = texel(0, 58 + g);  // the rim
          } else {
            t = texel(1, 50 - static_cast<int>(36 * r) + g);  // a gradient behind it
          }
          break;
        }
        case TexturePicture::Grate: {
          // Bars run both ways, one every sixth of the width and height (at least 4 pixels), each
          // a quarter of a period thick (at least 1). The first pixel of a bar is lit brighter.
          // Everything between bars has alpha 0.
          const std::uint32_t period = std::max<std::uint32_t>(4, w / 6), bar = std::max<std::uint32_t>(1, period / 4);
          const std::uint32_t py = std::max<std::uint32_t>(4, h / 6), bary = std::max<std::uint32_t>(1, py / 4);
          const bool on_bar = x % period < bar || y % py < bary;
          t = on_bar ? texel(1, 30 + (x % period == 0 || y % py == 0 ? 12 : 0) + g) : texel(1, 1, 0);
          break;
        }
        case TexturePicture::Leaves: {
          // Starts fully transparent. A pixel inside several ellipses takes the last leaf. e < 1
          // means inside the ellipse, a narrow midrib is lightened, and shade grows along the
          // leaf's length.
          t = texel(3, 1, 0);
          for (const Leaf& l : leaves) {
            const float dx = u - l.x, dy = v - l.y;
            const float along = dx * l.c + dy * l.s, side = -dx * l.s + dy * l.c;
            const float e = (along * along) / (l.len * l.len) + (side * side) / (l.wid * l.wid);
            if (e < 1.0f) t = texel(3, (std::abs(side) < 0.008f ? 48 : 26) + static_cast<int>(12 * along / l.len) + g);
          }
          break;
        }
        case TexturePicture::Glow: {
          const float dx = u - 0.5f, dy = v - 0.5f;
          // r is 1 at half a picture from the centre and beyond. Alpha falls with (1 - r) squared,
          // so at r 0.5 it is 255 * 0.25, which truncates to 63.
          const float r = std::min(1.0f, 2.0f * std::sqrt(dx * dx + dy * dy));
          t = texel(2, 60 - static_cast<int>(20 * r), static_cast<int>(255.0f * (1 - r) * (1 - r)));
          break;
        }
        case TexturePicture::Rock: {
          // Boulders of two greys, cracked where the coarse noise crosses its middle.
          const int coarse = blobs(seed, x, y, std::max<std::uint32_t>(4, w / 6));
          const int fine = blobs(seed ^ 0x51, x, y, std::max<std::uint32_t>(2, w / 24));
          // A crack is the band where the coarse noise lies within 4 of 128. Either side of it the
          // boulders take material 0 or 1.
          const bool crack = std::abs(coarse - 128) < 5;
          t = crack ? texel(1, 10 + g) : texel(coarse > 128 ? 0 : 1, 22 + fine / 8 + g);
          break;
        }
        case TexturePicture::Dirt: {
          // Trodden earth with pebbles and a few tufts.
          const int patch = blobs(seed, x, y, std::max<std::uint32_t>(4, w / 5));
          // Pebbles are decided per 2 x 2 cell, one hash in 61. Tufts appear only where patch
          // exceeds 200, on about a third of 1 x 2 cells.
          const bool pebble = mix(seed ^ 0x9EB, x / 2, y / 2) % 61 == 0;
          const bool tuft = patch > 200 && mix(seed ^ 0x7F, x, y / 2) % 3 == 0;
          t = pebble ? texel(1, 46 + g) : tuft ? texel(3, 26 + g) : texel(0, 20 + patch / 10 + g);
          break;
        }
        case TexturePicture::Sand: {
          // Ripples across the picture over soft patches.
          const float ripple = std::sin((u * 7.0f + 0.15f * std::sin(v * 12.0f)) * 6.2832f);
          t = texel(0, 38 + static_cast<int>(5 * ripple) + blobs(seed, x, y, std::max<std::uint32_t>(4, w / 4)) / 24 + g);
          break;
        }
        case TexturePicture::Water: {
          const float wave = std::sin((v * 5.0f + 0.3f * std::sin(u * 6.2832f * 2.0f)) * 6.2832f);
          const int depth = blobs(seed, x, y, std::max<std::uint32_t>(4, w / 3));
          // Only the tops of wave crests (sine above 0.93) become foam. The rest is water whose
          // shade follows the depth noise and the wave.
          t = wave > 0.93f ? texel(1, 52 + g) : texel(0, 24 + depth / 16 + static_cast<int>(4 * wave) + g);
          break;
        }
        case TexturePicture::Snow: {
          const int drift = blobs(seed, x, y, std::max<std::uint32_t>(4, w / 4));
          // Halving the noise keeps snow smoother than the other pictures.
          t = texel(0, 36 + drift / 12 + g / 2);  // blue-grey hollows, white crests
          break;
        }
        case TexturePicture::Shingles: {
          // Rows of overlapping tiles, each row half a tile along, their lower edges rounded.
          const std::uint32_t rh = std::max<std::uint32_t>(3, h / 8), tw = std::max<std::uint32_t>(3, w / 6);
          const std::uint32_t row = y / rh;
          const std::uint32_t sx = x + (row & 1) * tw / 2;
          const float across = (static_cast<float>(sx % tw) + 0.5f) / static_cast<float>(tw) - 0.5f;
          const float down = static_cast<float>(y % rh) / static_cast<float>(rh);
          const bool shadow = down > 1.0f - 1.2f * across * across || std::abs(across) > 0.46f;
          const int own = static_cast<int>(mix(seed, sx / tw, row) % 10);
          t = shadow ? texel(1, 16 + g) : texel(0, 40 + own - static_cast<int>(14 * down) + g);
          break;
        }
      }
      out[std::size_t{y} * w + x] = t;
    }
  }
  return out;
}

// Colours of the four materials of each picture kind, before the seed varies them.
constexpr std::array<std::array<Rgb, 4>, kTexturePictureCount> kMaterials{{
    {{{60, 62, 72}, {228, 220, 196}, {0, 0, 0}, {0, 0, 0}}},           // checker: slate and cream
    {{{156, 66, 44}, {188, 184, 172}, {0, 0, 0}, {0, 0, 0}}},          // bricks, mortar
    {{{0, 0, 0}, {40, 28, 18}, {150, 100, 54}, {0, 0, 0}}},            // gaps, wood
    {{{196, 42, 40}, {0, 0, 0}, {0, 0, 0}, {236, 228, 206}}},          // stripes
    {{{44, 92, 164}, {92, 92, 96}, {0, 0, 0}, {222, 222, 228}}},       // tiles, grout
    {{{0, 0, 0}, {122, 92, 54}, {0, 0, 0}, {74, 134, 44}}},            // dirt, grass
    {{{204, 164, 44}, {62, 92, 164}, {0, 0, 0}, {184, 34, 32}}},       // gold shield, sky, red cross
    {{{0, 0, 0}, {112, 112, 122}, {0, 0, 0}, {0, 0, 0}}},              // iron
    {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {64, 144, 52}}},                // leaves
    {{{0, 0, 0}, {0, 0, 0}, {255, 196, 84}, {0, 0, 0}}},               // glow
    {{{128, 124, 118}, {96, 98, 104}, {0, 0, 0}, {0, 0, 0}}},          // rock: two stones
    {{{128, 94, 60}, {170, 160, 146}, {0, 0, 0}, {96, 118, 52}}},      // earth, pebbles, tufts
    {{{218, 196, 146}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},              // sand
    {{{40, 96, 150}, {200, 226, 240}, {0, 0, 0}, {0, 0, 0}}},          // water, foam
    {{{236, 240, 248}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},              // snow
    {{{188, 82, 50}, {72, 36, 26}, {0, 0, 0}, {0, 0, 0}}},             // fired clay, shadow
}};

// Shade 0..47 darkens the base colour, 48..63 lightens it towards white.
Rgb shaded(const Rgb& base, int shade) {
  // Shades below 48 scale the base by (shade + 8) / 56: shade 20 gives 28/56, half the base. From
  // 48 the colour moves towards white by (shade - 47) / 32, so shade 63 is halfway to white.
  // Integer division truncates.
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    out[c] = shade < 48 ? base[c] * (shade + 8) / 56 : base[c] + (255 - base[c]) * (shade - 47) / 32;
  }
  return out;
}

std::array<Rgb, 4> material_colours(std::uint64_t seed, TexturePicture picture) {
  // The constant separates this sequence from others built on the same seed. Each material gets
  // one shift of -20..20 plus -6..6 per channel, clamped to 0..255.
  SplitMix64 rng(seed ^ 0xC0104E5);
  std::array<Rgb, 4> colours = kMaterials[static_cast<std::size_t>(picture)];
  for (Rgb& c : colours) {
    const int d = static_cast<int>(rng.below(41)) - 20;
    for (int& v : c) v = std::clamp(v + d + static_cast<int>(rng.below(13)) - 6, 0, 255);
  }
  return colours;
}

std::vector<std::uint8_t> to_rgba(std::uint64_t seed, TexturePicture picture, const std::vector<Texel>& texels) {
  const auto colours = material_colours(seed, picture);
  // Four bytes per texel in R, G, B, A order, as squish and TJPF_RGBA expect.
  std::vector<std::uint8_t> rgba(texels.size() * 4);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const Rgb c = shaded(colours[texels[i].material], texels[i].shade);
    rgba[4 * i] = static_cast<std::uint8_t>(c[0]);
    rgba[4 * i + 1] = static_cast<std::uint8_t>(c[1]);
    rgba[4 * i + 2] = static_cast<std::uint8_t>(c[2]);
    rgba[4 * i + 3] = texels[i].alpha;
  }
  return rgba;
}

// Block by block rather than through CompressImage, whose OpenMP threads spin between the many
// small pictures this is called for and cost more than the encoding; the same blocks result.
std::vector<std::uint8_t> squish_compress(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                          std::uint32_t format) {
  // Any format other than Dxt1 or Dxt3 is encoded as DXT5. Range fit is squish's fast colour fit.
  const int flags = (format == PixelFormat::Dxt1 ? squish::kDxt1 : format == PixelFormat::Dxt3 ? squish::kDxt3 : squish::kDxt5) |
                    squish::kColourRangeFit;
  const std::size_t block_bytes = format == PixelFormat::Dxt1 ? 8 : 16;
  // Block counts round up: a 10 pixel width needs 3 blocks.
  const std::uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
  std::vector<std::uint8_t> blocks(std::size_t{bw} * bh * block_bytes);
  std::array<std::uint8_t, 64> block{};
  for (std::uint32_t by = 0; by < bh; ++by) {
    for (std::uint32_t bx = 0; bx < bw; ++bx) {
      // Pixels past the picture's edge are masked out of the fit.
      int mask = 0;
      for (std::uint32_t py = 0; py < 4; ++py) {
        for (std::uint32_t px = 0; px < 4; ++px) {
          const std::uint32_t x = 4 * bx + px, y = 4 * by + py;
          if (x >= w || y >= h) continue;
          mask |= 1 << (4 * py + px);
          std::memcpy(&block[4 * (4 * py + px)], &rgba[4 * (std::size_t{y} * w + x)], 4);
        }
      }
      // Blocks are written in row-major block order.
      squish::CompressMasked(block.data(), mask, &blocks[(std::size_t{by} * bw + bx) * block_bytes], flags);
    }
  }
  return blocks;
}

std::vector<std::uint8_t> jpeg_compress(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  // The handle is released by tjDestroy when the function returns, including on failure.
  const std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitCompress(), &tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> out;
  // A pitch of 0 lets the library use width * 4. The output uses 4:2:0 subsampling at quality 85,
  // and a failure leaves out empty.
  if (handle && tjCompress2(handle.get(), rgba.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGBA, &jpeg,
                            &size, TJSAMP_420, 85, 0) == 0) {
    out.assign(jpeg, jpeg + size);
  }
  // tjCompress2 allocates the JPEG buffer, so it is freed here on both paths.
  tjFree(jpeg);
  return out;
}

}  // namespace

bool picture_has_holes(TexturePicture picture) {
  // These are the pictures that contain texels with alpha 0.
  return picture == TexturePicture::Grate || picture == TexturePicture::Leaves;
}

// Glow adds partial alpha without full holes.
bool picture_has_alpha(TexturePicture picture) { return picture_has_holes(picture) || picture == TexturePicture::Glow; }

std::string_view picture_name(TexturePicture picture) {
  // Names are in the order of the TexturePicture values. The static_assert ties their count to
  // kTexturePictureCount.
  static constexpr std::string_view kNames[] = {"checker", "bricks", "planks", "stripes", "tiles",
                                                "grass",   "emblem", "grate",  "leaves",  "glow",
                                                "rock",    "dirt",   "sand",   "water",   "snow",
                                                "shingles"};
  static_assert(std::size(kNames) == kTexturePictureCount);
  return kNames[static_cast<std::size_t>(picture)];
}

// Colours come in ramps of kPaletteRampShades entries. Each ramp starts with a new hue: the high
// channel is 180..240, the low 20..80, the third 70..170. lo is hi + 1 or hi + 2 modulo 3, so it
// never equals hi. Entry i takes shade i modulo the ramp length, packed as opaque ARGB.
Palette build_sample_palette(std::uint64_t seed, std::uint32_t id, std::uint32_t colours) {
  SplitMix64 rng(seed ^ 0x9A1E77E);
  Palette p;
  p.id = id;
  p.colours.reserve(colours);
  Rgb base{};
  for (std::uint32_t i = 0; i < colours; ++i) {
    if (i % kPaletteRampShades == 0) {
      // A hue of some saturation: one channel high, one low, one between.
      const std::uint32_t hi = rng.below(3), lo = (hi + 1 + rng.below(2)) % 3;
      for (int c = 0; c < 3; ++c) base[c] = static_cast<int>(rng.between(70, 170));
      base[hi] = static_cast<int>(rng.between(180, 240));
      base[lo] = static_cast<int>(rng.between(20, 80));
    }
    if (i == 0) {
      // The first ramp's hue is still drawn above, so entries from 1 on use it.
      p.colours.push_back(0);  // transparent black: the holes of indexed clip maps
      continue;
    }
    const Rgb c = shaded(base, static_cast<int>(i % kPaletteRampShades));
    p.colours.push_back(0xFF000000u | static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 |
                        static_cast<std::uint32_t>(c[2]));
  }
  return p;
}

std::vector<std::uint8_t> sample_palette(std::uint64_t seed, std::uint32_t id, std::uint32_t colours) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  build_sample_palette(seed, id, colours).pack(w);
  return out;
}

std::vector<std::uint8_t> sample_picture_rgba(std::uint64_t seed, TexturePicture picture, std::uint32_t width,
                                              std::uint32_t height) {
  return to_rgba(seed, picture, sketch(seed, picture, width, height));
}

// Copies the header fields. The default palette is kept only for formats that have one. Texels are
// sketched once, and RGBA is made only for the formats that need colours.
RenderSurface build_sample_render_surface(std::uint64_t seed, const TextureSampleOptions& o) {
  namespace pf = PixelFormat;
  RenderSurface s;
  s.id = o.id;
  s.category = o.category;
  s.width = o.width;
  s.height = o.height;
  s.pixel_format = o.pixel_format;
  if (pf::has_palette(o.pixel_format)) s.default_palette = o.default_palette;

  const std::vector<Texel> texels = sketch(seed, o.picture, o.width, o.height);
  const std::size_t n = texels.size();
  auto& d = s.data;
  const auto rgba = [&] { return to_rgba(seed, o.picture, texels); };
  switch (o.pixel_format) {
    case pf::R8G8B8:
    case pf::LandscapeR8G8B8: {
      const auto px = rgba();
      d.resize(n * 3);
      // R8G8B8 is stored as B, G, R, and LandscapeR8G8B8 as R, G, B.
      const bool bgr = o.pixel_format == pf::R8G8B8;
      for (std::size_t i = 0; i < n; ++i) {
        d[3 * i] = px[4 * i + (bgr ? 2 : 0)];
        d[3 * i + 1] = px[4 * i + 1];
        d[3 * i + 2] = px[4 * i + (bgr ? 0 : 2)];
      }
      break;
    }
    case pf::A8R8G8B8: {
      const auto px = rgba();
      d.resize(n * 4);
      for (std::size_t i = 0; i < n; ++i) {
        // Bytes B, G, R, A, which is a little-endian ARGB word.
        d[4 * i] = px[4 * i + 2];
        d[4 * i + 1] = px[4 * i + 1];
        d[4 * i + 2] = px[4 * i];
        d[4 * i + 3] = px[4 * i + 3];
      }
      break;
    }
    case pf::R5G6B5:
    case pf::A4R4G4B4: {
      const auto px = rgba();
      d.resize(n * 2);
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned r = px[4 * i], g = px[4 * i + 1], b = px[4 * i + 2], a = px[4 * i + 3];
        // Keeps the top 5, 6 and 5 bits, or the top four bits of each channel. Pure red in R5G6B5
        // is 0xF800, written low byte first as 00 F8.
        const unsigned v = o.pixel_format == pf::R5G6B5 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                                                        : (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
        d[2 * i] = static_cast<std::uint8_t>(v);
        d[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      break;
    }
    case pf::A8:
    case pf::LandscapeAlpha: {
      // A mask: the alpha of pictures that have one, else the brightness.
      const bool alpha = picture_has_alpha(o.picture);
      d.resize(n);
      // Without alpha, shade * 4 + 3 maps shades 1..63 to 7..255.
      for (std::size_t i = 0; i < n; ++i) d[i] = alpha ? texels[i].alpha : static_cast<std::uint8_t>(texels[i].shade * 4 + 3);
      break;
    }
    case pf::P8:
    case pf::Index16: {
      // P8 names the first four ramps; INDEX16 one of eight groups of four, up to index 2,047.
      const std::uint32_t group = o.pixel_format == pf::P8 ? 0 : static_cast<std::uint32_t>(seed % 8);
      const std::size_t bytes = o.pixel_format == pf::P8 ? 1 : 2;
      d.resize(n * bytes);
      for (std::size_t i = 0; i < n; ++i) {
        const Texel& t = texels[i];
        // Texels under half opacity take index 0, the palette's transparent entry. Otherwise the
        // ramp is chosen by group and material, and the shade picks the entry within it.
        const std::uint32_t index = t.alpha < 128 ? 0 : (group * 4 + t.material) * kPaletteRampShades + t.shade;
        d[bytes * i] = static_cast<std::uint8_t>(index);
        // Index16 is stored low byte first.
        if (bytes == 2) d[2 * i + 1] = static_cast<std::uint8_t>(index >> 8);
      }
      break;
    }
    case pf::Jpeg: d = jpeg_compress(rgba(), o.width, o.height); break;
    case pf::Dxt1:
    case pf::Dxt3:
    case pf::Dxt5: d = squish_compress(rgba(), o.width, o.height, o.pixel_format); break;
    // Formats not listed here get empty data.
    default: break;
  }
  return s;
}

std::vector<std::uint8_t> sample_render_surface(std::uint64_t seed, const TextureSampleOptions& options) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  build_sample_render_surface(seed, options).pack(w);
  return out;
}

// Tiles a surface's data to a new size, then adds seeded grain so the repeats do not match
// exactly. The id, category, format and palette are copied from the tile.
RenderSurface repeat_render_surface(const RenderSurface& tile, std::uint32_t width, std::uint32_t height,
                                    std::uint64_t grain_seed) {
  namespace pf = PixelFormat;
  RenderSurface out = tile;
  out.width = width;
  out.height = height;
  out.data.clear();
  SplitMix64 rng(grain_seed);
  const std::uint32_t f = tile.pixel_format;
  const bool dxt = f == pf::Dxt1 || f == pf::Dxt3 || f == pf::Dxt5;
  // Copy in units of pixels, or of 4 x 4 blocks.
  const std::uint32_t unit = dxt ? 4 : 1;
  // Bytes per pixel come from pixel_data_length for one pixel, and 0 if it has none.
  const std::size_t unit_bytes = f == pf::Dxt1 ? 8 : dxt ? 16 : pixel_data_length(f, 1, 1).value_or(0);
  // Tile size in units, at least 1. Output size rounds up to whole blocks.
  const std::uint32_t tw = std::max<std::uint32_t>(tile.width / unit, 1), th = std::max<std::uint32_t>(tile.height / unit, 1);
  const std::uint32_t ow = (width + unit - 1) / unit, oh = (height + unit - 1) / unit;
  // When the format has no unit size or the tile data is too short, the surface is returned with
  // the new size and empty data.
  if (unit_bytes == 0 || tile.data.size() < std::size_t{tw} * th * unit_bytes) return out;
  out.data.resize(std::size_t{ow} * oh * unit_bytes);
  for (std::uint32_t y = 0; y < oh; ++y) {
    // Output row y repeats tile row y % th in runs of tw units, and the last run is cut short.
    // With tw 3 and ow 8, the runs start at 0, 3 and 6 and are 3, 3 and 2 long.
    for (std::uint32_t x = 0; x < ow; x += tw) {
      const std::uint32_t n = std::min(tw, ow - x);
      std::memcpy(out.data.data() + (std::size_t{y} * ow + x) * unit_bytes,
                  tile.data.data() + std::size_t{y % th} * tw * unit_bytes, std::size_t{n} * unit_bytes);
    }
  }
  std::uint8_t* d = out.data.data();
  const std::size_t units = std::size_t{ow} * oh;
  switch (f) {
    case pf::Dxt1:
    case pf::Dxt3:
    case pf::Dxt5: {
      // Index bit 1 flips 0 <-> 2 and 1 <-> 3: neighbouring shades in a four-colour block. In a DXT1
      // three-colour block only 0 <-> 2 are neighbours, and 3 is transparent, so odd indices stay.
      const std::size_t colour_at = f == pf::Dxt1 ? 0 : 8;
      for (std::size_t b = 0; b < units; ++b) {
        std::uint8_t* block = d + b * unit_bytes + colour_at;
        std::uint32_t indices = 0;
        std::memcpy(&indices, block + 4, 4);
        std::uint32_t flip = rng.u32() & 0xAAAAAAAAu;
        const unsigned c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
        // When c0 <= c1 a DXT1 block is in three-colour mode. Shifting each index's low bit up
        // clears the flip for odd indices, so index 1 never turns into 3.
        if (f == pf::Dxt1 && c0 <= c1) flip &= ~((indices & 0x55555555u) << 1);
        indices ^= flip;
        std::memcpy(block + 4, &indices, 4);
      }
      break;
    }
    case pf::P8:
    case pf::Index16: {
      // A neighbouring shade of the same ramp; shade 0 and 1 (transparent, the ramp's edge) stay.
      const std::size_t step = f == pf::P8 ? 1 : 2;
      // One random word covers eight pixels, one bit each. XOR of the low bit swaps shades 2k and
      // 2k + 1. Only the low byte is changed, and the low six bits are read as the shade.
      for (std::size_t i = 0; i < units; i += 8) {
        std::uint64_t bits = rng.next();
        for (std::size_t k = i; k < std::min(units, i + 8); ++k, bits >>= 1) {
          if ((d[k * step] & 63) >= 2) d[k * step] ^= static_cast<std::uint8_t>(bits & 1);
        }
      }
      break;
    }
    case pf::R5G6B5:
    case pf::A4R4G4B4: {
      // 0x0821 sets bits 11, 5 and 0, the lowest bit of red, green and blue. 0x0111 sets bits 8, 4
      // and 0, which leaves alpha alone.
      const std::uint16_t mask = f == pf::R5G6B5 ? 0x0821 : 0x0111;  // the lowest colour bit of each field
      for (std::size_t i = 0; i < units; ++i) {
        std::uint16_t v = 0;
        std::memcpy(&v, d + 2 * i, 2);
        v ^= static_cast<std::uint16_t>(rng.u32() & mask);
        std::memcpy(d + 2 * i, &v, 2);
      }
      break;
    }
    default: {
      // Byte formats: the three lowest bits of colour bytes; A8R8G8B8 keeps its alpha.
      const std::size_t bytes = out.data.size();
      const bool keep_alpha = f == pf::A8R8G8B8;
      // A 64-bit word gives 21 three-bit values. In A8R8G8B8 every fourth byte is alpha and is
      // skipped, and other byte formats change every byte.
      for (std::size_t i = 0; i < bytes; i += 21) {
        std::uint64_t bits = rng.next();
        for (std::size_t k = i; k < std::min(bytes, i + 21); ++k, bits >>= 3) {
          if (!(keep_alpha && k % 4 == 3)) d[k] ^= static_cast<std::uint8_t>(bits & 7);
        }
      }
      break;
    }
  }
  return out;
}

}  // namespace qm
