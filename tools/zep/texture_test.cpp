// texture: the chain Surface -> SurfaceTexture -> RenderSurface (+ Palette) written as PNG, and no file
// at all when any link is missing or damaged.
#include "tools/zep/texture.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <memory>

#include "dat/formats/palette.h"
#include "dat/formats/render_surface.h"
#include "dat/formats/surface.h"
#include "dat/formats/surface_texture.h"
#include "tools/zep/archive.h"
#include "tools/zep/test_support.h"

namespace qm::zep {
namespace {

using testing::capture;
using testing::FixtureEntry;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Serialises a record with its own pack, giving the bytes an archive entry holds.
template <class T>
Bytes packed(const T& record) {
  Bytes out;
  ByteWriter w(out);
  record.pack(w);
  return out;
}

// Builds a fixture entry from a namespace, an id, a type code and a payload.
FixtureEntry entry(std::string ns, std::uint32_t id, std::uint32_t type, Bytes bytes) {
  return {std::move(ns), id, type, std::move(bytes), false};
}

// A 3 x 1 P8 texture whose default palette is 0x04000001; Surface 0x08000001 names palette 0x04000002
// instead, 0x08000002 names none, and 0x08000003 is a solid colour. A high-resolution namespace holds a
// RenderSurface that the portal's texture 0x05000002 names.
std::vector<FixtureEntry> chain_entries() {
  // Pixels 0, 1, 1 index the palette, so the image is colour 0 followed by colour 1 twice.
  RenderSurface p8{0x06000001, 0, 3, 1, PixelFormat::P8, {0, 1, 1}, 0x04000001};
  // This RenderSurface exists only in eor/highres, so reaching it needs the fallback to other
  // namespaces. Its stored bytes 10, 20, 30 are expected back as 30, 20, 10 with alpha 255.
  RenderSurface rgb{0x06000002, 0, 1, 1, PixelFormat::R8G8B8, {10, 20, 30}, std::nullopt};
  // Pixel format 7 is the one the broken-link test expects decode_rgba to reject as unsupported.
  RenderSurface odd{0x06000003, 0, 2, 2, 7, {1, 2, 3, 4}, std::nullopt};
  return {
      entry("eor/portal", 0x04000001, 0x04, packed(Palette{0x04000001, {0xFF0000FF, 0xFF00FF00}})),
      entry("eor/portal", 0x04000002, 0x04, packed(Palette{0x04000002, {0x80FF0000, 0x40FFFFFF}})),
      entry("eor/portal", 0x05000001, 0x05, packed(SurfaceTexture{0x05000001, 0, 2, {0x06000001}})),
      entry("eor/portal", 0x05000002, 0x05, packed(SurfaceTexture{0x05000002, 0, 2, {0x06000002}})),
      entry("eor/portal", 0x05000003, 0x05, packed(SurfaceTexture{0x05000003, 0, 2, {0x06000009}})),
      entry("eor/portal", 0x05000004, 0x05, packed(SurfaceTexture{0x05000004, 0, 2, {0x06000003}})),
      entry("eor/portal", 0x06000001, 0x06, packed(p8)),
      entry("eor/portal", 0x06000005, 0x06, Bytes{1, 0, 0, 6}),  // cut short
      entry("eor/highres", 0x06000002, 0x06, packed(rgb)),
      entry("eor/portal", 0x06000003, 0x06, packed(odd)),
      entry("eor/portal", 0x08000001, 0x08, packed(Surface{Surface::kImage, 0x05000001, 0x04000002, 0, 0, 0, 0})),
      entry("eor/portal", 0x08000002, 0x08, packed(Surface{Surface::kClipMap, 0x05000001, 0, 0, 0, 0, 0})),
      entry("eor/portal", 0x08000003, 0x08, packed(Surface{Surface::kSolidColour, 0, 0, 0x80102030, 0, 0, 0})),
      entry("eor/portal", 0x08000004, 0x08, packed(Surface{Surface::kImage, 0x05000002, 0, 0, 0, 0, 0})),
      entry("eor/portal", 0x08000005, 0x08, packed(Surface{Surface::kImage, 0x05000003, 0, 0, 0, 0, 0})),
      entry("eor/portal", 0x08000006, 0x08, packed(Surface{Surface::kImage, 0x05000009, 0, 0, 0, 0, 0})),
      entry("eor/portal", 0x08000007, 0x08, packed(Surface{Surface::kImage, 0x05000004, 0, 0, 0, 0, 0})),
      entry("eor/portal", 0x01000001, 0x01, Bytes(8, 0)),
  };
}

// Decoded PNG contents, compared against the expected RGBA bytes.
struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// Decodes the written file back to RGBA8, so the tests check pixels rather than the encoder's
// exact bytes.
Png read_png(const std::filesystem::path& path) {
  const Bytes file = testing::read_bytes(path);
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(ctx.get(), file.data(), file.size());
  spng_ihdr ihdr{};
  EXPECT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
  std::size_t size = 0;
  spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  Png png{ihdr.width, ihdr.height, Bytes(size)};
  EXPECT_EQ(spng_decode_image(ctx.get(), png.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
  return png;
}

TEST(Texture, FollowsTheChainToRgbaPixels) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", chain_entries());
  struct Case {
    const char* name;
    std::uint32_t id;
    std::optional<std::uint32_t> palette;
    std::uint32_t width;
    Bytes rgba;
  };
  // Palette colours have alpha in the top byte: 0xFF0000FF gives 0,0,255,255 and 0xFF00FF00 gives
  // 0,255,0,255, so pixels 0,1,1 give blue, then green twice. The Surface palette's 0x80FF0000 and
  // 0x40FFFFFF give red at alpha 128, then white at alpha 64 twice.
  const Case cases[] = {
      {"RenderSurface with its default palette", 0x06000001, std::nullopt, 3, {0, 0, 255, 255, 0, 255, 0, 255, 0, 255, 0, 255}},
      {"SurfaceTexture takes its first RenderSurface", 0x05000001, std::nullopt, 3,
       {0, 0, 255, 255, 0, 255, 0, 255, 0, 255, 0, 255}},
      {"the Surface's palette overrides the default", 0x08000001, std::nullopt, 3,
       {255, 0, 0, 128, 255, 255, 255, 64, 255, 255, 255, 64}},
      {"a Surface with no palette uses the default", 0x08000002, std::nullopt, 3,
       {0, 0, 255, 255, 0, 255, 0, 255, 0, 255, 0, 255}},
      {"--palette overrides both", 0x08000001, 0x04000001, 3, {0, 0, 255, 255, 0, 255, 0, 255, 0, 255, 0, 255}},
      {"a solid colour is one pixel", 0x08000003, std::nullopt, 1, {0x10, 0x20, 0x30, 0x80}},
      {"ids found in another namespace", 0x08000004, std::nullopt, 1, {30, 20, 10, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same path, so each case overwrites the previous picture.
    const auto out = dir / "out.png";
    TextureOptions options{{"eor/portal", c.id}, out, std::nullopt};
    // The override is given in eor/portal, where 0x04000001 lives, because --palette has no
    // namespace fallback.
    if (c.palette) options.palette = EntryRef{"eor/portal", *c.palette};
    const auto run = capture([&](std::FILE* o, std::FILE* e) { return run_texture(dir / "a.zep", options, o, e); });
    // ASSERT stops the test here, so read_png never opens a file that was not written.
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    const Png png = read_png(out);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, 1u);
    EXPECT_EQ(png.rgba, c.rgba);
  }
}

// Each case puts a known file at the output path and checks that it survives byte for byte, that
// err has exactly one line and that no temporary file remains.
TEST(Texture, ABrokenLinkIsOneLineAndNoFile) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", chain_entries());
  const Bytes before{'k', 'e', 'p', 't'};
  struct Case {
    std::uint32_t id;
    const char* message;
  };
  // One case per broken link: a missing RenderSurface, a missing SurfaceTexture, a truncated
  // record, an unsupported pixel format, a wrong file type and a missing entry.
  const Case cases[] = {
      {0x08000005, "SurfaceTexture eor/portal:0x05000003 names RenderSurface 0x06000009, which is not in the archive"},
      {0x08000006, "Surface eor/portal:0x08000006 names SurfaceTexture 0x05000009, which is not in the archive"},
      {0x06000005, "eor/portal:0x06000005 (RenderSurface) does not parse: failed to fill whole buffer"},
      {0x08000007, "eor/portal:0x06000003: RenderSurface 0x06000003: unsupported pixel format 7"},
      {0x01000001, "eor/portal:0x01000001 has file type 0x00000001 GfxObj: texture takes a RenderSurface"},
      {0x0600FFFF, "no entry eor/portal:0x0600FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto out = dir / "kept.png";
    testing::write_bytes(out, before);
    TextureOptions options{{"eor/portal", c.id}, out, std::nullopt};
    const auto run = capture([&](std::FILE* o, std::FILE* e) { return run_texture(dir / "a.zep", options, o, e); });
    EXPECT_EQ(run.status, kExitDamaged);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Exactly one newline is expected; a multi-line parse error passes only because Chain::parse
    // joins its lines with ';'.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(testing::read_bytes(out), before);
    // Two directory entries are expected, the archive and kept.png; a leftover mkstemp file would
    // make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "a temporary file was left";
  }
}

TEST(Texture, AnUnwritableOutputFailsCleanly) {
  TempDir dir;
  testing::write_archive(dir / "a.zep", chain_entries());
  // The directory "missing" does not exist, so mkstemp fails and nothing is created.
  TextureOptions options{{"eor/portal", 0x06000001}, dir / "missing" / "out.png", std::nullopt};
  const auto run = capture([&](std::FILE* o, std::FILE* e) { return run_texture(dir / "a.zep", options, o, e); });
  EXPECT_EQ(run.status, kExitDamaged);
  EXPECT_NE(run.err.find("cannot create"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qm::zep
