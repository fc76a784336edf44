// Sample Environments, built from the sample meshes of graphics objects.
#include "dat/formats/environment_samples.h"

#include <algorithm>
#include <utility>

#include "common/splitmix64.h"
#include "dat/formats/gfx_samples.h"

namespace qm {

namespace {

// The same planes and shape without the drawing fields: written in the split-only flavour and read
// back.
BspNode split_only(const BspNode& drawing) {
  std::vector<std::uint8_t> bytes;
  ByteWriter w(bytes);
  (void)drawing.write(w, BspTreeType::SplitOnly);
  ByteReader r(bytes);
  return std::move(*BspNode::read(r, BspTreeType::SplitOnly));
}

}  // namespace

Environment build_sample_environment(std::uint64_t seed, const EnvironmentSampleOptions& options) {
  SplitMix64 rng(seed);
  Environment env;
  env.id = options.id;
  for (std::uint32_t k = 0; k < options.cell_structs; ++k) {
    GfxSampleOptions mesh;
    mesh.id = options.id;
    mesh.vertex_count = options.vertex_count;
    mesh.drawing_polygon_count = std::max<std::uint32_t>(options.polygon_count, 1);
    mesh.physics_polygon_count = std::max<std::uint32_t>(options.physics_polygon_count, 1);
    mesh.surface_count = std::max<std::uint32_t>(options.surface_count, 1);
    mesh.degrade = false;
    mesh.shape = GfxShape::Box;  // a room's walls
    GfxObj g = build_sample_gfx_obj(rng.next(), mesh);

    CellStruct cell;
    cell.vertex_array = {g.vertex_type, std::move(g.vertices)};
    cell.polygons = std::move(g.drawing_polygons);
    for (std::uint32_t p = 0; p < options.portal_count; ++p) {
      cell.portals.push_back(static_cast<std::uint16_t>(rng.below(static_cast<std::uint32_t>(cell.polygons.size()))));
    }
    cell.cell_bsp = split_only(*g.drawing_bsp);
    cell.physics_polygons = std::move(g.physics_polygons);
    cell.physics_bsp = std::move(*g.physics_bsp);
    if (options.drawing_tree && k % 2 == 0) cell.drawing_bsp = std::move(g.drawing_bsp);
    env.cells.insert_or_assign(k, std::move(cell));
  }
  return env;
}

std::vector<std::uint8_t> sample_environment(std::uint64_t seed, const EnvironmentSampleOptions& options) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  // The sample trees give portals both children, so packing cannot fail.
  (void)build_sample_environment(seed, options).pack(w);
  return out;
}

}  // namespace qm
