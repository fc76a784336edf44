// Throughput of the pruning path (unpack, prune, pack) per format, with zstd level 3 on the same
// bytes for scale: every archived entry goes through both.
#include <benchmark/benchmark.h>
#include <squish.h>
#include <turbojpeg.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "dat/formats/cell_samples.h"
#include "dat/formats/gfx_samples.h"
#include "dat/formats/texture_pixels.h"
#include "dat/lrs.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A large building mesh: a few thousand vertices and polygons, about 390 KB; or the payload in the
// file QM_BENCH_GFX_PAYLOAD names, so that other readers can be timed on the same bytes.
const Bytes& gfx_payload() {
  // Built once on first call, before any timing loop; the environment variable is read only that
  // once, so changing it needs a new process.
  static const Bytes bytes = [] {
    // A path that cannot be opened yields an empty vector rather than an error, and the unpack
    // benchmarks then report their own failure.
    if (const char* path = std::getenv("QM_BENCH_GFX_PAYLOAD")) {
      std::ifstream in(path, std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    GfxSampleOptions o;
    o.vertex_count = 3000;
    o.physics_polygon_count = 1500;
    o.drawing_polygon_count = 5000;
    o.surface_count = 8;
    return sample_gfx_obj(1, o);
  }();
  return bytes;
}

// A furnished room: 20 surfaces and 20 placed objects.
const Bytes& cell_payload() {
  // Built once, like gfx_payload, so every benchmark that uses it times the same bytes.
  static const Bytes bytes = [] {
    CellSampleOptions o;
    o.surface_count = 20;
    o.portal_count = 4;
    o.visible_cell_count = 40;
    o.stab_count = 20;
    return sample_env_cell(1, o);
  }();
  return bytes;
}

// Bytes processed counts the input per iteration, so rates from different benchmarks compare on
// the same source size; out_size is whatever the last iteration produced, or 0 if none ran.
void report(benchmark::State& state, std::size_t in_size, std::size_t out_size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in_size));
  state.counters["in_bytes"] = static_cast<double>(in_size);
  state.counters["out_bytes"] = static_cast<double>(out_size);
}

void BM_GfxObjUnpack(benchmark::State& state) {
  const Bytes& in = gfx_payload();
  for (auto _ : state) {
    // A fresh reader each pass, since unpack advances its position and a reused one would start at
    // the end.
    ByteReader r(in);
    auto obj = GfxObj::unpack(r);
    benchmark::DoNotOptimize(obj);
  }
  // Unpack produces no output, so out_bytes repeats the input size.
  report(state, in.size(), in.size());
}
BENCHMARK(BM_GfxObjUnpack);

void BM_GfxObjPrune(benchmark::State& state) {
  const Bytes& in = gfx_payload();
  std::size_t out_size = 0;
  for (auto _ : state) {
    ByteReader r(in);
    auto obj = GfxObj::unpack(r);
    if (!obj) {
      state.SkipWithError("unpack failed");
      // SkipWithError does not leave the loop by itself; the break does.
      break;
    }
    obj->prune();
    // A fresh buffer each pass, so the growth of the output vector is part of the timed work.
    Bytes out;
    ByteWriter w(out);
    if (!obj->pack(w)) {
      state.SkipWithError("pack failed");
      break;
    }
    // Only the last pass's size is kept; every pass packs the same input.
    out_size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size(), out_size);
}
BENCHMARK(BM_GfxObjPrune);

void BM_EnvCellPrune(benchmark::State& state) {
  const Bytes& in = cell_payload();
  std::size_t out_size = 0;
  for (auto _ : state) {
    ByteReader r(in);
    auto cell = EnvCell::unpack(r);
    if (!cell) {
      state.SkipWithError("unpack failed");
      break;
    }
    // Clearing the surface list stands in for prune() here; the rest of the cell is packed as
    // read.
    cell->surfaces.clear();
    Bytes out;
    ByteWriter w(out);
    if (!cell->pack(w)) {
      state.SkipWithError("pack failed");
      break;
    }
    out_size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size(), out_size);
}
BENCHMARK(BM_EnvCellPrune);

void BM_ZstdLevel3(benchmark::State& state, const Bytes& (*payload)()) {
  const Bytes& in = payload();
  // One context for the whole run, so its setup cost stays outside the timed loop.
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  // Sized by ZSTD_compressBound, so compression never runs out of room; a failure here means a
  // real zstd error.
  Bytes out(ZSTD_compressBound(in.size()));
  std::size_t out_size = 0;
  for (auto _ : state) {
    // Level 3 is fixed here, matching the scale comparison in the file header.
    out_size = ZSTD_compressCCtx(ctx, out.data(), out.size(), in.data(), in.size(), 3);
    if (ZSTD_isError(out_size)) {
      state.SkipWithError(ZSTD_getErrorName(out_size));
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  ZSTD_freeCCtx(ctx);
  report(state, in.size(), out_size);
}
BENCHMARK_CAPTURE(BM_ZstdLevel3, gfx_obj, gfx_payload);
BENCHMARK_CAPTURE(BM_ZstdLevel3, env_cell, cell_payload);

// Decoding an LRS-compressed payload into a fresh vector, and into a reused buffer as the reader
// does for every file flagged compressed.
void BM_LrsDecode(benchmark::State& state, const Bytes& (*payload)()) {
  // Compressed once outside the loop, so only decoding is timed.
  const Bytes packed = compress_lrs(payload());
  for (auto _ : state) {
    Bytes out = decompress_lrs(packed);
    benchmark::DoNotOptimize(out.data());
  }
  // Bytes processed is the decoded payload size, the same base as the other benchmarks; out_bytes
  // records the packed size.
  report(state, payload().size(), packed.size());
}
BENCHMARK_CAPTURE(BM_LrsDecode, gfx_obj, gfx_payload);
BENCHMARK_CAPTURE(BM_LrsDecode, env_cell, cell_payload);

void BM_LrsDecodeReused(benchmark::State& state, const Bytes& (*payload)()) {
  const Bytes packed = compress_lrs(payload());
  // The same buffer is passed to every pass, unlike BM_LrsDecode, which builds a new vector each
  // time.
  Bytes buffer;
  for (auto _ : state) benchmark::DoNotOptimize(decompress_lrs(packed, buffer).data());
  report(state, payload().size(), packed.size());
}
BENCHMARK_CAPTURE(BM_LrsDecodeReused, gfx_obj, gfx_payload);
BENCHMARK_CAPTURE(BM_LrsDecodeReused, env_cell, cell_payload);

// --- Textures to RGBA ------------------------------------------------------------------------------

Bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 512 x 512 rings over a diagonal ramp: smooth enough for JPEG and DXT, varied enough to touch every code.
Bytes rings_rgba(std::uint32_t side) {
  Bytes rgba;
  rgba.reserve(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      // Unsigned wrap is harmless here: at x=0, y=256, dx wraps to 2^32-256, yet dx*dx mod 2^32 is
      // still 65536, the same as 256 squared.
      const std::uint32_t dx = x - side / 2, dy = y - side / 2;
      // The distance squared over 64, truncated to eight bits, so the value cycles into rings:
      // 65536/64 = 1024 truncates to 0.
      const auto ring = static_cast<std::uint8_t>((dx * dx + dy * dy) / 64);
      // Channels per pixel: ring, the diagonal ramp (x+y)/4, the inverse ring, and x^y for alpha,
      // so that alpha varies too.
      rgba.insert(rgba.end(), {ring, static_cast<std::uint8_t>((x + y) / 4), static_cast<std::uint8_t>(255 - ring),
                               static_cast<std::uint8_t>(x ^ y)});
    }
  }
  return rgba;
}

// The same picture in `format`: RGBA rearranged per the format's layout, blocks by libsquish, JPEG by
// libjpeg-turbo, indices into a 256-colour grey palette.
RenderSurface bench_surface(std::uint32_t format) {
  constexpr std::uint32_t kSide = 512;
  const Bytes rgba = rings_rgba(kSide);
  // Data starts empty and is filled below per format; any other field a format needs is set
  // afterwards.
  RenderSurface s{0x06000001, 0, kSide, kSide, format, {}, std::nullopt};
  const std::size_t pixels = std::size_t{kSide} * kSide;
  // Visits all 262144 pixels in order, passing each one's four RGBA bytes.
  const auto each = [&](auto&& put) {
    for (std::size_t i = 0; i < pixels; ++i) put(&rgba[4 * i]);
  };
  switch (format) {
    // Stored as blue, green, red; the landscape variant below keeps red, green, blue.
    case PixelFormat::R8G8B8: each([&](const std::uint8_t* p) { s.data.insert(s.data.end(), {p[2], p[1], p[0]}); }); break;
    case PixelFormat::LandscapeR8G8B8: each([&](const std::uint8_t* p) { s.data.insert(s.data.end(), {p[0], p[1], p[2]}); }); break;
    // Blue, green, red, then alpha last.
    case PixelFormat::A8R8G8B8: each([&](const std::uint8_t* p) { s.data.insert(s.data.end(), {p[2], p[1], p[0], p[3]}); }); break;
    case PixelFormat::R5G6B5:
    case PixelFormat::A4R4G4B4:
    case PixelFormat::Index16:
      // Two bytes per pixel taken straight from red and green. For Index16 the high byte is
      // zeroed, so each index is at most 255 and stays inside the 256-entry grey palette.
      each([&](const std::uint8_t* p) { s.data.insert(s.data.end(), {p[0], static_cast<std::uint8_t>(format == PixelFormat::Index16 ? 0 : p[1])}); });
      break;
    case PixelFormat::A8:
    case PixelFormat::LandscapeAlpha:
    // One byte per pixel: the red channel, used as alpha or as a palette index.
    case PixelFormat::P8: each([&](const std::uint8_t* p) { s.data.push_back(p[0]); }); break;
    case PixelFormat::Dxt1:
    case PixelFormat::Dxt3:
    case PixelFormat::Dxt5: {
      // Range fit is squish's quicker colour fit; with 8-byte blocks for DXT1 and 16 for DXT3/5,
      // 512x512 needs 131072 or 262144 bytes.
      const int flags = (format == PixelFormat::Dxt1 ? squish::kDxt1 : format == PixelFormat::Dxt3 ? squish::kDxt3 : squish::kDxt5) |
                        squish::kColourRangeFit;
      s.data.resize(static_cast<std::size_t>(squish::GetStorageRequirements(kSide, kSide, flags)));
      squish::CompressImage(rgba.data(), kSide, kSide, s.data.data(), flags);
      break;
    }
    case PixelFormat::Jpeg: {
      // The handle is destroyed by tjDestroy on every path out of this block.
      const std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitCompress(), &tjDestroy);
      unsigned char* out = nullptr;
      unsigned long size = 0;
      // Pitch 0 lets TurboJPEG take width times four; 4:2:0 subsampling at quality 85, into a
      // buffer TurboJPEG allocates.
      tjCompress2(tj.get(), rgba.data(), kSide, 0, kSide, TJPF_RGBA, &out, &size, TJSAMP_420, 85, 0);
      // Copied before tjFree releases TurboJPEG's buffer.
      s.data.assign(out, out + size);
      tjFree(out);
      break;
    }
    // Unlisted formats leave data empty.
    default: break;
  }
  // Points the surface at the id grey_palette carries, so indexed decodes resolve against that
  // palette.
  if (PixelFormat::has_palette(format)) s.default_palette = 0x04000001;
  return s;
}

const Palette& grey_palette() {
  static const Palette palette = [] {
    Palette p{0x04000001, {}};
    // Each entry is opaque with equal channels: i = 0x80 gives 0xFF808080.
    for (std::uint32_t i = 0; i < 256; ++i) p.colours.push_back(0xFF000000 | i * 0x010101);
    return p;
  }();
  return palette;
}

void decode_loop(benchmark::State& state, const RenderSurface& s, const Palette* palette) {
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    // The decode is the whole timed body; the surface is built before the loop.
    auto image = decode_rgba(s, palette);
    if (!image) {
      state.SkipWithError(image.error().message.c_str());
      // Returns rather than breaks; the counters below are then never set for a failed run.
      return;
    }
    out_bytes = image->rgba.size();
    benchmark::DoNotOptimize(image->rgba.data());
  }
  // Throughput counts the RGBA written, the figure the browser module reports too.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out_bytes));
  // The stored size, for instance 131072 for DXT1, sits beside the RGBA throughput, so compression
  // ratio and speed can be read together.
  state.counters["stored_bytes"] = static_cast<double>(s.data.size());
}

void BM_RenderSurfaceRgbaFormat(benchmark::State& state, std::uint32_t format) {
  const RenderSurface s = bench_surface(format);
  // Every format gets the palette, indexed or not.
  decode_loop(state, s, &grey_palette());
}
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, R8G8B8, PixelFormat::R8G8B8);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, A8R8G8B8, PixelFormat::A8R8G8B8);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, R5G6B5, PixelFormat::R5G6B5);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, A4R4G4B4, PixelFormat::A4R4G4B4);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, A8, PixelFormat::A8);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, P8, PixelFormat::P8);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, INDEX16, PixelFormat::Index16);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, LSCAPE_R8G8B8, PixelFormat::LandscapeR8G8B8);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, LSCAPE_ALPHA, PixelFormat::LandscapeAlpha);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, DXT1, PixelFormat::Dxt1);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, DXT3, PixelFormat::Dxt3);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, DXT5, PixelFormat::Dxt5);
BENCHMARK_CAPTURE(BM_RenderSurfaceRgbaFormat, JPEG, PixelFormat::Jpeg);

// The RenderSurface payload in the file QM_BENCH_RENDER_SURFACE names (with the Palette payload in
// QM_BENCH_PALETTE for indexed data), so that the browser module can be timed on the same bytes.
void BM_RenderSurfaceRgba(benchmark::State& state) {
  const char* path = std::getenv("QM_BENCH_RENDER_SURFACE");
  if (path == nullptr) {
    state.SkipWithError("QM_BENCH_RENDER_SURFACE names no RenderSurface payload");
    return;
  }
  // Must outlive r, which views these bytes without copying them.
  const Bytes bytes = read_file(path);
  ByteReader r(bytes);
  auto s = RenderSurface::unpack(r);
  if (!s) {
    state.SkipWithError(s.error().to_string().c_str());
    return;
  }
  std::optional<Palette> palette;
  if (const char* palette_path = std::getenv("QM_BENCH_PALETTE")) {
    const Bytes palette_bytes = read_file(palette_path);
    ByteReader pr(palette_bytes);
    // A palette that fails to unpack is dropped silently, and decoding proceeds as if none were
    // named.
    if (auto p = Palette::unpack(pr)) palette = std::move(*p);
  }
  // Passes nullptr when there is no palette, leaving it to decode_rgba to reject indexed data.
  decode_loop(state, *s, palette ? &*palette : nullptr);
}
BENCHMARK(BM_RenderSurfaceRgba);

}  // namespace
}  // namespace qm
