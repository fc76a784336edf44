// Graphics object pool: sample meshes of log-spread sizes, varied per file by patching packed bytes.
#include "tools/datgen/gfx_pool.h"

#include <algorithm>
#include <cstring>

#include "common/byte_writer.h"
#include "common/splitmix64.h"
#include "dat/formats/gfx_samples.h"
#include "tools/datgen/plan.h"

namespace qm {

namespace {

// Vertex counts by octave, 2^2 to 2^11: most objects are small props, a few are large buildings.
std::uint32_t draw_vertex_count(SplitMix64& rng) {
  // The ten weights sum to 1000, matching the draw below, so the loop always stops at an octave
  // from 2 to 11; e.g. pick 150 passes the first weight (150 - 60 = 90), stops at the second with
  // octave 3, and the count is drawn from 8 to 15.
  static constexpr std::uint32_t kWeights[] = {60, 100, 172, 200, 180, 130, 90, 50, 15, 3};
  std::uint32_t pick = rng.below(1000);
  std::uint32_t octave = 2;
  for (std::uint32_t w : kWeights) {
    if (pick < w) break;
    pick -= w;
    ++octave;
  }
  return rng.between(1u << octave, (2u << octave) - 1);
}

// Byte length of a compressed count as packed: 1 below 0x80, 2 below 0x4000, else 4; it places the
// surface list after the surface count.
std::uint32_t compressed_u32_size(std::uint32_t v) { return v < 0x80 ? 1 : v < 0x4000 ? 2 : 4; }

// memcpy reads and writes at any offset without alignment demands, in host byte order.
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}
void put_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void add_f32(std::uint8_t* p, float d) {
  float v = 0;
  std::memcpy(&v, p, 4);
  v += d;
  std::memcpy(p, &v, 4);
}

}  // namespace

GfxObjPool::GfxObjPool(std::size_t variants, std::uint64_t seed) {
  variants_.reserve(variants);
  for (std::size_t i = 0; i < variants; ++i) {
    // Each variant has its own generator, seeded from the pool seed and its index.
    const std::uint64_t s = item_seed(seed, 0x6766786F626A, i);
    SplitMix64 rng(s);
    GfxSampleOptions o;
    o.id = 0x01000000u | static_cast<std::uint32_t>(i + 1);
    o.vertex_count = draw_vertex_count(rng);
    // Polygon counts follow vertices: 100 vertices give 25 physics and 180 drawing polygons, with
    // floors of 1 and 2 and a cap of 0xFFFF.
    o.physics_polygon_count = std::max<std::uint32_t>(1, o.vertex_count / 4);
    o.drawing_polygon_count = std::min<std::uint32_t>(0xFFFF, std::max<std::uint32_t>(2, o.vertex_count * 9 / 5));
    o.surface_count = rng.between(1, 8);
    o.max_uvs = 4;
    o.physics = rng.chance(90);
    // Drawing is forced when physics is off, so no object lacks both sections.
    o.drawing = !o.physics || rng.chance(95);
    o.degrade = rng.chance(50);
    // Props and buildings look like solids in a viewer; a few stay bumpy sheets.
    static constexpr GfxShape kShapes[] = {GfxShape::Box, GfxShape::Cylinder, GfxShape::Stairs, GfxShape::HeightField};
    o.shape = kShapes[rng.below(4)];
    const GfxObj obj = build_sample_gfx_obj(s, o);

    Variant v;
    ByteWriter w(v.bytes);
    (void)obj.pack(w);  // sample objects always pack
    v.surface_count = static_cast<std::uint32_t>(obj.surfaces.size());
    // The offsets below mirror the packed layout and must change with GfxObj::pack: surface ids
    // follow 8 leading bytes and the compressed count, e.g. 3 surfaces start at offset 9.
    v.surfaces_at = 8 + compressed_u32_size(v.surface_count);
    std::uint32_t pos = v.surfaces_at + 4 * v.surface_count + 4;  // past the vertex type
    v.vertex_count_at = pos;
    pos += 4;
    v.origins.reserve(obj.vertices.size());
    for (const auto& [vid, vertex] : obj.vertices) {
      // Each vertex takes 4 bytes, two 12-byte vectors and 8 bytes per uv; the origin is the first
      // vector.
      v.origins.push_back(pos + 4);  // past the vertex id and the uv count
      pos += 4 + 2 * 12 + 8 * static_cast<std::uint32_t>(vertex.uvs.size());
    }
    v.degrade = obj.degrade_id.has_value();
    variants_.push_back(std::move(v));
  }
}

std::vector<std::uint8_t> GfxObjPool::vary(const Variant& v, std::uint32_t id, std::uint64_t seed,
                                           const GfxObjNames& names) const {
  SplitMix64 rng(seed);
  std::vector<std::uint8_t> out = v.bytes;
  // Offset 0 holds the object id; the copy is patched in place, so its length never changes.
  put_u32(out.data(), id);
  const auto pick = [&](std::span<const std::uint32_t> ids) { return ids[rng.below(static_cast<std::uint32_t>(ids.size()))]; };
  for (std::uint32_t i = 0; i < v.surface_count; ++i) {
    const std::uint32_t surface = names.surfaces.empty() ? 0x08000000u | rng.between(1, 0x3FFF) : pick(names.surfaces);
    put_u32(out.data() + v.surfaces_at + 4 * i, surface);
  }
  const float dx = rng.real(-8.0f, 8.0f);
  const float dy = rng.real(-8.0f, 8.0f);
  const float dz = rng.real(-2.0f, 2.0f);
  for (std::uint32_t at : v.origins) {
    add_f32(out.data() + at, dx);
    add_f32(out.data() + at + 4, dy);
    add_f32(out.data() + at + 8, dz);
  }
  // Without degrade names the id is made from the object's low half: id 0x01000123 gives
  // 0x11000123.
  if (v.degrade) put_u32(out.data() + out.size() - 4, names.degrades.empty() ? 0x11000000u | (id & 0xFFFF) : pick(names.degrades));
  return out;
}

std::vector<std::uint8_t> GfxObjPool::make(std::uint32_t id, std::uint64_t seed, const GfxObjNames& names) const {
  SplitMix64 rng(seed);
  const Variant& v = variants_[rng.below(static_cast<std::uint32_t>(variants_.size()))];
  return vary(v, id, rng.next(), names);
}

std::vector<std::uint8_t> GfxObjPool::make_damaged(std::uint32_t id, std::uint64_t seed, const GfxObjNames& names) const {
  SplitMix64 rng(seed);
  const Variant& v = variants_[rng.below(static_cast<std::uint32_t>(variants_.size()))];
  std::vector<std::uint8_t> out = vary(v, id, rng.next(), names);
  if (rng.chance(50) && !v.origins.empty()) {
    // Adds 1,048,576 to the vertex count, far past the vertex data that follows.
    put_u32(out.data() + v.vertex_count_at, get_u32(out.data() + v.vertex_count_at) + 0x00100000u);
  } else {
    // Keeps from surfaces_at up to one byte short of the full length, so the leading bytes stay
    // and at least one byte is lost.
    out.resize(v.surfaces_at + rng.below(static_cast<std::uint32_t>(out.size() - v.surfaces_at)));
  }
  return out;
}

}  // namespace qm
