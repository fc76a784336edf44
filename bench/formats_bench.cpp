// Throughput of the pruning path (unpack, prune, pack) per format, with zstd level 3 on the same
// bytes for scale: every archived entry goes through both.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "dat/formats/cell_samples.h"
#include "dat/formats/gfx_samples.h"
#include "dat/lrs.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A large building mesh: a few thousand vertices and polygons, about 390 KB; or the payload in the
// file QM_BENCH_GFX_PAYLOAD names, so that other readers can be timed on the same bytes.
const Bytes& gfx_payload() {
  static const Bytes bytes = [] {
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

void report(benchmark::State& state, std::size_t in_size, std::size_t out_size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in_size));
  state.counters["in_bytes"] = static_cast<double>(in_size);
  state.counters["out_bytes"] = static_cast<double>(out_size);
}

void BM_GfxObjUnpack(benchmark::State& state) {
  const Bytes& in = gfx_payload();
  for (auto _ : state) {
    ByteReader r(in);
    auto obj = GfxObj::unpack(r);
    benchmark::DoNotOptimize(obj);
  }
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
      break;
    }
    obj->prune();
    Bytes out;
    ByteWriter w(out);
    if (!obj->pack(w)) {
      state.SkipWithError("pack failed");
      break;
    }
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
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  Bytes out(ZSTD_compressBound(in.size()));
  std::size_t out_size = 0;
  for (auto _ : state) {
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
  const Bytes packed = compress_lrs(payload());
  for (auto _ : state) {
    Bytes out = decompress_lrs(packed);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, payload().size(), packed.size());
}
BENCHMARK_CAPTURE(BM_LrsDecode, gfx_obj, gfx_payload);
BENCHMARK_CAPTURE(BM_LrsDecode, env_cell, cell_payload);

void BM_LrsDecodeReused(benchmark::State& state, const Bytes& (*payload)()) {
  const Bytes packed = compress_lrs(payload());
  Bytes buffer;
  for (auto _ : state) benchmark::DoNotOptimize(decompress_lrs(packed, buffer).data());
  report(state, payload().size(), packed.size());
}
BENCHMARK_CAPTURE(BM_LrsDecodeReused, gfx_obj, gfx_payload);
BENCHMARK_CAPTURE(BM_LrsDecodeReused, env_cell, cell_payload);

}  // namespace
}  // namespace qm
