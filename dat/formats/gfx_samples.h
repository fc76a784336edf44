// Deterministic sample graphics objects for tests, demo data, fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dat/formats/gfx_obj.h"

namespace qm {

// How the sample mesh's vertex grid is laid out in space: a bumpy sheet, or the side of a solid
// (the grid's columns run around it, its rows up it), so that a viewer shows recognisable shapes.
enum class GfxShape : std::uint8_t { HeightField, Box, Cylinder, Stairs };

struct GfxSampleOptions {
  std::uint32_t id = 0x01000001;
  // Vertex and polygon ids are u16: counts above 65,535 are clamped.
  std::uint32_t vertex_count = 64;
  std::uint32_t physics_polygon_count = 16;
  std::uint32_t drawing_polygon_count = 96;
  std::uint32_t surface_count = 3;
  // When not empty, the surface list itself (and surface_count is ignored); else seeded ids.
  std::vector<std::uint32_t> surface_ids;
  // Texture coordinates, all in 0..1: the picture repeats over tiles of the grid, and every vertex
  // gets min(max_uvs, 4) of them: its place as the start and as the end of a tile, across and up,
  // so that each polygon picks, per vertex, the one that keeps its tile whole (0: none).
  std::uint16_t max_uvs = 4;
  bool physics = true;        // physics polygons and tree
  bool drawing = true;        // drawing polygons and tree
  bool degrade = true;        // a degrade id
  std::uint32_t extra_flags = 0;  // flag bits other than the section bits, carried through
  GfxShape shape = GfxShape::HeightField;
};

// A grid mesh (a height field or the side of a solid, see GfxShape): drawing triangles over every
// grid cell, physics quads over a coarser grid (so some vertices serve drawing only), both with
// spatially split BSP trees; the drawing tree uses every internal tag and some portal nodes. Drawing
// polygons carry texture coordinates on every side they show, and their surfaces run in bands of
// tiles up the mesh. Same seed and options, same object.
GfxObj build_sample_gfx_obj(std::uint64_t seed, const GfxSampleOptions& options = {});
std::vector<std::uint8_t> sample_gfx_obj(std::uint64_t seed, GfxSampleOptions options = {});

// A tree of the kind above over any polygons whose vertex ids index `positions` (a drawing or physics
// tree; the split-only flavour is a drawing tree written without its drawing fields).
BspNode build_sample_bsp(std::uint64_t seed, BspTreeType type, std::span<const Vector3> positions,
                         const SortedMap<std::uint16_t, Polygon>& polygons);

// The sample payload cut short at a seeded point past its header: damaged data for demos and fuzz seeds.
std::vector<std::uint8_t> truncated_gfx_obj(std::uint64_t seed, GfxSampleOptions options = {});
// A valid graphics object whose physics tree is a chain of `depth` nodes: stress for anything that
// walks trees by recursion.
std::vector<std::uint8_t> deep_bsp_gfx_obj(std::uint32_t id, std::uint32_t depth);

}  // namespace qm
