// Palette, SurfaceTexture, RenderSurface and Surface: field order, the optional fields, round trips, short input.
#include <gtest/gtest.h>

#include <functional>

#include "common/testing/payload_bytes.h"
#include "dat/formats/palette.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/surface.h"
#include "dat/formats/surface_texture.h"

namespace qm {
namespace {

using testing::Bytes;
using testing::concat;
using testing::words;


template <class T>
Bytes packed(const T& record) {
  Bytes out;
  ByteWriter w(out);
  record.pack(w);
  return out;
}

TEST(Palette, ReadsColoursAsArgbWords) {
  // The palette is laid out as an id word, a count of 2, then two 32-bit colours. The bytes 10 20
  // 30 40 read back as 0x40302010, which shows each colour is one little-endian word and not four
  // separate channel bytes.
  const Bytes bytes = concat({words({0x04000007, 2}), Bytes{0x10, 0x20, 0x30, 0x40}, words({0xFF00FF00})});
  auto p = testing::unpack_all<Palette>(bytes);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->id, 0x04000007u);
  EXPECT_EQ(p->colours, (std::vector<std::uint32_t>{0x40302010, 0xFF00FF00}));
  EXPECT_EQ(packed(*p), bytes);
}

TEST(SurfaceTexture, ReadsKindAndRenderSurfaceIds) {
  // The words are id, category 9, one byte for the kind (2, which the assertion ties to
  // kTwoDimensional), then a count of 2 and two render surface ids.
  const Bytes bytes = concat({words({0x05000003, 9}), Bytes{2}, words({2, 0x06000010, 0x06000011})});
  auto t = testing::unpack_all<SurfaceTexture>(bytes);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->category, 9u);
  EXPECT_EQ(t->texture_kind, SurfaceTexture::kTwoDimensional);
  EXPECT_EQ(t->render_surfaces, (std::vector<std::uint32_t>{0x06000010, 0x06000011}));
  EXPECT_EQ(packed(*t), bytes);
}

TEST(RenderSurface, OnlyIndexedFormatsCarryADefaultPalette) {
  struct Case {
    std::uint32_t format;
    Bytes tail;  // after the data
    std::optional<std::uint32_t> palette;
  };
  // The palette word follows the data only for P8 and Index16. For every other format the tail is
  // empty, so the reader must stop right after the data bytes.
  const Case cases[] = {
      {PixelFormat::P8, words({0x04000002}), 0x04000002},
      {PixelFormat::Index16, words({0x04000003}), 0x04000003},
      {PixelFormat::R8G8B8, {}, std::nullopt},
      {PixelFormat::Dxt1, {}, std::nullopt},
      {7, {}, std::nullopt},  // unknown formats still read: decoding is where they are refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The header words are id, a zero word, width 2, height 1, the format and a data length of 3.
    // Three data bytes and the optional tail follow. Every case passes with 3 bytes, so the length
    // word is taken as written and not worked out from the size or format.
    const Bytes bytes = concat({words({0x06000001, 0, 2, 1, c.format, 3}), Bytes{1, 2, 3}, c.tail});
    std::size_t position = 0;
    auto s = testing::unpack_all<RenderSurface>(bytes, &position);
    ASSERT_TRUE(s) << s.error().to_string();
    // Position equal to the size shows the reader used the tail exactly: it neither stopped before
    // the palette word nor read past the data.
    EXPECT_EQ(position, bytes.size());
    EXPECT_EQ(s->width, 2u);
    EXPECT_EQ(s->height, 1u);
    EXPECT_EQ(s->data, (Bytes{1, 2, 3}));
    EXPECT_EQ(s->default_palette, c.palette);
    EXPECT_EQ(packed(*s), bytes);
  }
}

TEST(RenderSurface, DataLongerThanThePayloadIsShortInputWithItsField) {
  // The length word 0xFFFFFFF0 asks for far more than the 16 bytes that follow. Reading fails as
  // end of data, and the error text names the field and record.
  const Bytes bytes = concat({words({0x06000001, 0, 4096, 4096, PixelFormat::A8R8G8B8, 0xFFFFFFF0}), Bytes(16, 0)});
  auto s = testing::unpack_all<RenderSurface>(bytes);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is_end_of_data());
  EXPECT_NE(s.error().to_string().find("While parsing field 'data' in RenderSurface"), std::string::npos);
}

TEST(Surface, TexturedAndColouredFormsDifferInLength) {
  struct Case {
    std::uint32_t flags;
    Bytes middle;
    bool textured;
  };
  // Textured forms carry two words, a texture id and a palette id (24 bytes in all). Solid colour
  // forms carry one colour word (20 bytes). The second case shows a palette id of 0 is still read
  // as textured.
  const Case cases[] = {
      {Surface::kImage, words({0x05000001, 0x04000009}), true},
      {Surface::kClipMap | Surface::kTranslucent, words({0x05000002, 0}), true},
      {Surface::kSolidColour, words({0x80FF8000}), false},
      {Surface::kSolidColour | Surface::kTranslucent, words({0x00000000}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // The last three words are single-precision floats: 0x3F000000 is 0.5, 0x3F800000 is 1.0 and
    // 0x3E800000 is 0.25. They are read as translucency, luminosity and diffuse, in that order.
    const Bytes bytes = concat({words({c.flags}), c.middle, words({0x3F000000, 0x3F800000, 0x3E800000})});
    EXPECT_EQ(bytes.size(), c.textured ? 24u : 20u);
    std::size_t position = 0;
    auto s = testing::unpack_all<Surface>(bytes, &position);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(position, bytes.size());
    EXPECT_EQ(s->has_texture(), c.textured);
    EXPECT_EQ(s->translucency, 0.5f);
    EXPECT_EQ(s->luminosity, 1.0f);
    EXPECT_EQ(s->diffuse, 0.25f);
    EXPECT_EQ(packed(*s), bytes);
  }
  // The loop cannot tell the two textured words apart, so this checks that the first is texture_id
  // and the second is palette_id.
  auto image = testing::unpack_all<Surface>(concat({words({Surface::kImage, 0x05000001, 0x04000009}), words({0, 0, 0})}));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->texture_id, 0x05000001u);
  EXPECT_EQ(image->palette_id, 0x04000009u);
}

TEST(TextureRecords, EveryPrefixEndsEarly) {
  using Read = std::function<RecordStatus(std::span<const std::uint8_t>)>;
  // Drops the unpacked value and keeps only success or the error, so readers of different record
  // types fit one std::function signature.
  const auto as_status = [](auto result) -> RecordStatus {
    if (result) return {};
    return std::unexpected(std::move(result.error()));
  };
  // Each case is a complete record that unpacks. The helper then expects every shorter prefix of
  // it to end early.
  const std::pair<Bytes, Read> cases[] = {
      {concat({words({0x04000001, 2, 1, 2})}), [&](auto b) { return as_status(testing::unpack_all<Palette>(b)); }},
      {concat({words({0x05000001, 0}), Bytes{2}, words({1, 0x06000001})}),
       [&](auto b) { return as_status(testing::unpack_all<SurfaceTexture>(b)); }},
      {concat({words({0x06000001, 0, 1, 1, PixelFormat::P8, 1}), Bytes{0}, words({0x04000001})}),
       [&](auto b) { return as_status(testing::unpack_all<RenderSurface>(b)); }},
      {words({Surface::kImage, 0x05000001, 0, 0, 0, 0}), [&](auto b) { return as_status(testing::unpack_all<Surface>(b)); }},
  };
  for (const auto& [bytes, read] : cases) testing::expect_every_prefix_ends_early(bytes, read);
}

}  // namespace
}  // namespace qm
