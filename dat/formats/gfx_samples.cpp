// Sample graphics objects: a grid mesh with physics and drawing polygons and their trees.
#include "dat/formats/gfx_samples.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "common/byte_writer.h"
#include "common/splitmix64.h"

namespace qm {

namespace {

using Rng = SplitMix64;

constexpr std::uint32_t kMaxIds = 0xFFFF;
constexpr float kStep = 2.0f;
constexpr std::size_t kLeafPolygons = 6;
constexpr int kMaxSampleDepth = 40;  // a leaf may then hold more polygons than kLeafPolygons

Vector3 normalised(Vector3 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len == 0.0f) return {0, 0, 1};
  return {v.x / len, v.y / len, v.z / len};
}

float component(const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

struct Mesh {
  std::uint32_t width = 0;
  std::uint32_t count = 0;
  std::uint32_t tile_cols = 1;  // grid cells per repeat of the picture, across and up
  std::uint32_t tile_rows = 1;
  std::vector<Vector3> positions;
  std::vector<std::uint16_t> uv_counts;

  std::uint32_t at(std::uint32_t col, std::uint32_t row) const { return row * width + col; }
  bool has(std::uint32_t col, std::uint32_t row) const { return col < width && at(col, row) < count; }
};

// Where grid line `i` falls in its tile: as the start of the tile after it, and as the end of the
// tile before it (1 rather than 0 on a tile's edge), so that coordinates stay in 0..1.
std::pair<float, float> tile_coordinate(std::uint32_t i, std::uint32_t period) {
  const std::uint32_t k = i % period;
  const float start = static_cast<float>(k) / static_cast<float>(period);
  return {start, k == 0 && i > 0 ? 1.0f : start};
}

// Vertex (col, row) of a grid `width` columns wide on the side of a solid: the columns run once
// around it (the last meets the first), the rows go up it.
void place_on_solid(GfxShape shape, std::uint32_t col, std::uint32_t row, std::uint32_t width, SWVertex& v) {
  constexpr float kPi = 3.14159265f;
  const float t = static_cast<float>(col) / static_cast<float>(std::max<std::uint32_t>(width - 1, 1));
  const float z = static_cast<float>(row) * kStep;
  const float around = static_cast<float>(width) * kStep;
  switch (shape) {
    case GfxShape::Cylinder: {
      const float r = around / (2 * kPi);
      const float a = 2 * kPi * t;
      v.origin = {r * std::cos(a), r * std::sin(a), z};
      v.normal = {std::cos(a), std::sin(a), 0};
      break;
    }
    case GfxShape::Box: {
      // A square of side around / 4, walked corner to corner.
      const float side = around / 4;
      const float d = t * 4;
      const int edge = std::min(static_cast<int>(d), 3);
      const float f = (d - static_cast<float>(edge)) * side;
      static constexpr float kStart[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      static constexpr float kDir[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
      v.origin = {kStart[edge][0] * side + kDir[edge][0] * f - side / 2,
                  kStart[edge][1] * side + kDir[edge][1] * f - side / 2, z};
      v.normal = {kDir[edge][1], -kDir[edge][0], 0};
      break;
    }
    default: {
      // Stairs: the rows trace the profile (0,0), (d,0), (d,h), (2d,h), ...: a tread starts at every
      // even row, a riser at every odd one.
      const bool riser = row % 2 == 1;
      v.origin = {t * around / 2, static_cast<float>((row + 1) / 2) * kStep,
                  static_cast<float>(row / 2) * kStep * 0.5f};
      v.normal = riser ? Vector3{0, -1, 0} : Vector3{0, 0, 1};
      break;
    }
  }
}

Mesh build_mesh(Rng& rng, GfxObj& obj, std::uint32_t count, std::uint16_t max_uvs, GfxShape shape) {
  Mesh mesh;
  mesh.count = count;
  mesh.width = 2;
  while (mesh.width * mesh.width < count) ++mesh.width;
  // A box's corners fall on grid columns when its four faces are equally many cells wide.
  if (shape == GfxShape::Box && mesh.width > 4) mesh.width = (mesh.width + 2) / 4 * 4 + 1;
  switch (shape) {
    case GfxShape::HeightField: mesh.tile_cols = mesh.tile_rows = 4; break;
    case GfxShape::Stairs:  // a picture across a third of the width, one step (tread and riser) high
      mesh.tile_cols = std::max<std::uint32_t>(1, (mesh.width - 1) / 3);
      mesh.tile_rows = 2;
      break;
    default:  // one square picture per face of a box, four around a cylinder
      mesh.tile_cols = mesh.tile_rows = std::max<std::uint32_t>(1, (mesh.width - 1) / 4);
      break;
  }
  const auto uv_count = static_cast<std::uint16_t>(std::min<std::uint16_t>(max_uvs, 4));
  std::vector<std::pair<std::uint16_t, SWVertex>> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t col = i % mesh.width;
    const std::uint32_t row = i / mesh.width;
    SWVertex v;
    if (shape == GfxShape::HeightField) {
      v.origin = {static_cast<float>(col) * kStep + rng.real(-0.25f, 0.25f),
                  static_cast<float>(row) * kStep + rng.real(-0.25f, 0.25f), rng.real(0.0f, 1.5f)};
      v.normal = normalised({rng.real(-0.3f, 0.3f), rng.real(-0.3f, 0.3f), 1.0f});
    } else {
      place_on_solid(shape, col, row, mesh.width, v);
    }
    // Index bit 0: the end of a tile across, bit 1: the end of a tile up. Pictures are stored top
    // row first, so v runs down while the rows run up.
    const auto [u_start, u_end] = tile_coordinate(col, mesh.tile_cols);
    const auto [v_start, v_end] = tile_coordinate(row, mesh.tile_rows);
    v.num_uvs = uv_count;
    for (std::uint16_t k = 0; k < uv_count; ++k) {
      v.uvs.push_back({k & 1 ? u_end : u_start, 1.0f - (k & 2 ? v_end : v_start)});
    }
    mesh.positions.push_back(v.origin);
    mesh.uv_counts.push_back(v.num_uvs);
    entries.emplace_back(static_cast<std::uint16_t>(i), std::move(v));
  }
  obj.vertices = SortedMap<std::uint16_t, SWVertex>::from_entries(std::move(entries));
  return mesh;
}

// Grid cells of side `span` whose four corners exist, as their top-left vertex.
std::vector<std::uint32_t> grid_cells(const Mesh& mesh, std::uint32_t span) {
  std::vector<std::uint32_t> cells;
  for (std::uint32_t i = 0; i < mesh.count; ++i) {
    const std::uint32_t col = i % mesh.width;
    const std::uint32_t row = i / mesh.width;
    if (col % span != 0 || row % span != 0) continue;
    if (mesh.has(col + span, row + span)) cells.push_back(i);
  }
  return cells;
}

// The texture coordinate of vertex `v` in a polygon whose lowest grid corner is (col0, row0): the
// start of a tile on the polygon's low sides, the end of one on its high sides.
std::uint8_t uv_index(const Mesh& mesh, std::uint32_t v, std::uint32_t col0, std::uint32_t row0) {
  const std::uint32_t n = mesh.uv_counts[v];
  const std::uint32_t role = (v % mesh.width > col0 ? 1u : 0u) | (v / mesh.width > row0 ? 2u : 0u);
  return static_cast<std::uint8_t>(role < n ? role : n >= 2 ? role & 1 : 0);
}

Polygon make_polygon(Rng& rng, const Mesh& mesh, const std::vector<std::uint32_t>& corners,
                     std::uint32_t surface_count, bool physics) {
  Polygon p;
  p.point_count = static_cast<std::uint8_t>(corners.size());
  const std::uint32_t sides = rng.below(100);
  p.sides_type = physics ? (sides < 80 ? 0 : 1) : (sides < 80 ? 0 : sides < 90 ? 1 : 2);
  const bool no_uvs = std::any_of(corners.begin(), corners.end(), [&](std::uint32_t v) { return mesh.uv_counts[v] == 0; });
  // Drawn polygons keep their texture coordinates on every side they show; physics ones often drop them.
  if (no_uvs || (physics && rng.chance(50))) p.uv_flags |= Polygon::kNoPosUvs;
  if (no_uvs || (physics && p.sides_type == Polygon::kBothSides && rng.chance(30))) p.uv_flags |= Polygon::kNoNegUvs;
  std::uint32_t col0 = mesh.width;
  std::uint32_t row0 = mesh.count;
  for (std::uint32_t v : corners) {
    col0 = std::min(col0, v % mesh.width);
    row0 = std::min(row0, v / mesh.width);
  }
  // Materials in bands of tiles up the mesh: a wall of bricks under a band of planks, and so on.
  const std::uint32_t band = row0 / mesh.tile_rows;
  p.pos_surface = static_cast<std::int16_t>(surface_count == 0 ? 0 : band % surface_count);
  p.neg_surface = p.sides_type == Polygon::kBothSides ? p.pos_surface : std::int16_t{0};
  for (std::uint32_t v : corners) p.vertex_ids.push_back(static_cast<std::int16_t>(v));
  if (p.has_pos_uvs()) {
    for (std::uint32_t v : corners) p.pos_uv_indices.push_back(uv_index(mesh, v, col0, row0));
  }
  if (p.has_neg_uvs()) {
    for (std::uint32_t v : corners) p.neg_uv_indices.push_back(uv_index(mesh, v, col0, row0));
  }
  return p;
}

// Corners of polygon k: triangles (drawing) or quads (physics) over the grid, reusing cells when
// more polygons are asked for than the grid has; a strip of triangles when the mesh is too small.
std::vector<std::uint32_t> corners_of(const Mesh& mesh, const std::vector<std::uint32_t>& cells, std::uint32_t k,
                                      std::uint32_t span, bool quads) {
  if (cells.empty()) return {k % mesh.count, (k + 1) % mesh.count, (k + 2) % mesh.count};
  const std::uint32_t per_cell = quads ? 1 : 2;
  const std::uint32_t cell = cells[(k / per_cell) % cells.size()];
  const std::uint32_t a = cell;
  const std::uint32_t b = cell + span;
  const std::uint32_t c = cell + span * mesh.width + span;
  const std::uint32_t d = cell + span * mesh.width;
  if (quads) return {a, b, c, d};
  return k % 2 == 0 ? std::vector<std::uint32_t>{a, b, c} : std::vector<std::uint32_t>{a, c, d};
}

SortedMap<std::uint16_t, Polygon> build_polygons(Rng& rng, const Mesh& mesh, std::uint32_t count,
                                                 std::uint32_t surface_count, bool physics) {
  const std::uint32_t span = physics ? 2 : 1;
  const auto cells = grid_cells(mesh, span);
  std::vector<std::pair<std::uint16_t, Polygon>> entries;
  entries.reserve(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    entries.emplace_back(static_cast<std::uint16_t>(k),
                         make_polygon(rng, mesh, corners_of(mesh, cells, k, span, physics), surface_count, physics));
  }
  return SortedMap<std::uint16_t, Polygon>::from_entries(std::move(entries));
}

class TreeBuilder {
 public:
  TreeBuilder(Rng& rng, BspTreeType type, std::span<const Vector3> positions,
              const SortedMap<std::uint16_t, Polygon>& polygons)
      : rng_(rng), type_(type) {
    for (const auto& [id, polygon] : polygons) {
      Vector3 sum;
      for (std::int16_t v : polygon.vertex_ids) {
        const Vector3& p = positions[static_cast<std::uint16_t>(v)];
        sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
      }
      const float n = static_cast<float>(polygon.vertex_ids.size());
      centers_.resize(std::size_t{id} + 1);
      centers_[id] = {sum.x / n, sum.y / n, sum.z / n};
    }
  }

  BspNode build(std::vector<std::uint16_t> ids, int depth) {
    if (ids.size() <= kLeafPolygons || depth >= kMaxSampleDepth) return small(std::move(ids));
    const int axis = depth % 2;
    std::stable_sort(ids.begin(), ids.end(), [&](std::uint16_t a, std::uint16_t b) {
      return component(centers_[a], axis) < component(centers_[b], axis);
    });
    const std::size_t mid = ids.size() / 2;
    const float split = component(centers_[ids[mid]], axis);
    Plane plane{{axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, 0.0f}, -split};
    const Sphere sphere = bounds(ids);
    std::vector<std::uint16_t> low(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(mid));
    std::vector<std::uint16_t> high(ids.begin() + static_cast<std::ptrdiff_t>(mid), ids.end());

    if (type_ == BspTreeType::Drawing && depth >= 1 && rng_.chance(12)) {
      BspPortal portal;
      portal.splitting_plane = plane;
      portal.bounding_sphere = sphere;
      portal.polygons = {ids[mid]};
      const std::uint32_t openings = 1 + rng_.below(2);
      for (std::uint32_t i = 0; i < openings; ++i) {
        portal.portals.push_back({static_cast<std::uint16_t>(rng_.below(4)), ids[rng_.below(static_cast<std::uint32_t>(ids.size()))]});
      }
      portal.pos_node = std::make_unique<BspNode>(build(std::move(high), depth + 1));
      portal.neg_node = std::make_unique<BspNode>(build(std::move(low), depth + 1));
      return BspNode(std::move(portal));
    }

    InternalNode node;
    node.splitting_plane = plane;
    node.bounding_sphere = sphere;
    if (rng_.chance(12)) {
      // One side empty: the node keeps a polygon lying on its plane (drawing) and the rest go one way.
      static constexpr BspTag kOneSided[] = {kTagBPIn, kTagBPnn, kTagBpIN, kTagBpnN};
      node.tag = kOneSided[rng_.below(4)];
      if (type_ == BspTreeType::Drawing) {
        node.polygons = {ids.back()};
        ids.pop_back();
      }
      auto child = std::make_unique<BspNode>(build(std::move(ids), depth + 1));
      (bsp_tag_children(node.tag).pos ? node.pos_node : node.neg_node) = std::move(child);
      return BspNode(std::move(node));
    }
    node.tag = rng_.chance(75) ? kTagBPIN : kTagBPnN;
    if (type_ == BspTreeType::Drawing) {
      node.polygons = {high.front()};
      high.erase(high.begin());
    }
    node.pos_node = std::make_unique<BspNode>(build(std::move(high), depth + 1));
    node.neg_node = std::make_unique<BspNode>(build(std::move(low), depth + 1));
    return BspNode(std::move(node));
  }

 private:
  // Physics keeps polygons in leaves; drawing keeps them in internal nodes over empty leaves.
  BspNode small(std::vector<std::uint16_t> ids) {
    if (type_ == BspTreeType::Physics) {
      BspLeaf leaf;
      leaf.leaf_index = leaf_count_++;
      leaf.solid = rng_.chance(30) ? 1 : 0;
      leaf.bounding_sphere = bounds(ids);
      leaf.polygons = std::move(ids);
      return BspNode(std::move(leaf));
    }
    if (ids.empty()) return drawing_leaf();
    static constexpr BspTag kTags[] = {kTagBPIN, kTagBPnN, kTagBPIn, kTagBPnn, kTagBpIN, kTagBpnN};
    InternalNode node;
    node.tag = kTags[rng_.below(6)];
    const float x = centers_[ids.front()].x;
    node.splitting_plane = {{1.0f, 0.0f, 0.0f}, -x};
    node.bounding_sphere = bounds(ids);
    node.polygons = std::move(ids);
    const BspChildren children = bsp_tag_children(node.tag);
    if (children.pos) node.pos_node = std::make_unique<BspNode>(drawing_leaf());
    if (children.neg) node.neg_node = std::make_unique<BspNode>(drawing_leaf());
    return BspNode(std::move(node));
  }

  BspNode drawing_leaf() {
    BspLeaf leaf;
    leaf.leaf_index = leaf_count_++;
    return BspNode(std::move(leaf));
  }

  Sphere bounds(const std::vector<std::uint16_t>& ids) const {
    if (ids.empty()) return {{0, 0, 0}, 0};
    Vector3 sum;
    for (std::uint16_t id : ids) sum = {sum.x + centers_[id].x, sum.y + centers_[id].y, sum.z + centers_[id].z};
    const float n = static_cast<float>(ids.size());
    const Vector3 c{sum.x / n, sum.y / n, sum.z / n};
    float r2 = 0;
    for (std::uint16_t id : ids) {
      const Vector3& p = centers_[id];
      r2 = std::max(r2, (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) + (p.z - c.z) * (p.z - c.z));
    }
    return {c, std::sqrt(r2) + kStep};
  }

  Rng& rng_;
  BspTreeType type_;
  std::vector<Vector3> centers_;
  std::int32_t leaf_count_ = 0;
};

std::vector<std::uint16_t> all_ids(const SortedMap<std::uint16_t, Polygon>& polygons) {
  std::vector<std::uint16_t> ids;
  ids.reserve(polygons.size());
  for (const auto& entry : polygons) ids.push_back(entry.first);
  return ids;
}

}  // namespace

GfxObj build_sample_gfx_obj(std::uint64_t seed, const GfxSampleOptions& options) {
  Rng rng(seed);
  GfxObj obj;
  obj.id = options.id;
  obj.flags = options.extra_flags & ~(GfxObj::kHasPhysics | GfxObj::kHasDrawing | GfxObj::kHasDegradeId);
  obj.surfaces = options.surface_ids;
  if (obj.surfaces.empty()) {
    for (std::uint32_t i = 0; i < options.surface_count; ++i) obj.surfaces.push_back(0x08000000u + rng.below(0x4000));
  }
  const auto surface_count = static_cast<std::uint32_t>(obj.surfaces.size());
  obj.vertex_type = GfxObj::kSoftwareVertices;

  // Polygons need three vertices to stand on.
  const std::uint32_t vertex_count = std::max<std::uint32_t>(3, std::min(options.vertex_count, kMaxIds));
  const Mesh mesh = build_mesh(rng, obj, vertex_count, options.max_uvs, options.shape);
  Vector3 sum;
  for (const Vector3& p : mesh.positions) sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
  const float n = static_cast<float>(mesh.positions.size());
  obj.sort_center = {sum.x / n, sum.y / n, sum.z / n};

  if (options.physics) {
    obj.flags |= GfxObj::kHasPhysics;
    obj.physics_polygons = build_polygons(rng, mesh, std::min(options.physics_polygon_count, kMaxIds),
                                          surface_count, true);
    TreeBuilder tree(rng, BspTreeType::Physics, mesh.positions, obj.physics_polygons);
    obj.physics_bsp = tree.build(all_ids(obj.physics_polygons), 0);
  }
  if (options.drawing) {
    obj.flags |= GfxObj::kHasDrawing;
    obj.drawing_polygons = build_polygons(rng, mesh, std::min(options.drawing_polygon_count, kMaxIds),
                                          surface_count, false);
    TreeBuilder tree(rng, BspTreeType::Drawing, mesh.positions, obj.drawing_polygons);
    obj.drawing_bsp = tree.build(all_ids(obj.drawing_polygons), 0);
  }
  if (options.degrade) {
    obj.flags |= GfxObj::kHasDegradeId;
    obj.degrade_id = 0x11000000u | (options.id & 0xFFFFu);
  }
  return obj;
}

BspNode build_sample_bsp(std::uint64_t seed, BspTreeType type, std::span<const Vector3> positions,
                         const SortedMap<std::uint16_t, Polygon>& polygons) {
  Rng rng(seed);
  TreeBuilder tree(rng, type, positions, polygons);
  return tree.build(all_ids(polygons), 0);
}

std::vector<std::uint8_t> sample_gfx_obj(std::uint64_t seed, GfxSampleOptions options) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  // Portals always get both children and counts stay below 2^30, so packing cannot fail.
  (void)build_sample_gfx_obj(seed, options).pack(w);
  return out;
}

std::vector<std::uint8_t> truncated_gfx_obj(std::uint64_t seed, GfxSampleOptions options) {
  std::vector<std::uint8_t> bytes = sample_gfx_obj(seed, options);
  Rng rng(seed ^ 0x7472756E63617465ull);
  // Past the fixed header of id and flags, short of the last byte.
  const std::size_t cut = 8 + rng.below(static_cast<std::uint32_t>(bytes.size() - 8));
  bytes.resize(cut);
  return bytes;
}

std::vector<std::uint8_t> deep_bsp_gfx_obj(std::uint32_t id, std::uint32_t depth) {
  depth = std::max<std::uint32_t>(depth, 1);
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  w.u32(id);
  w.u32(GfxObj::kHasPhysics);
  w.u8(0);  // no surfaces
  w.u32(GfxObj::kSoftwareVertices);
  w.u32(0);  // no vertices
  w.u8(0);   // no physics polygons
  // A chain of nodes with a positive child only, closed by a leaf, then each node's sphere.
  for (std::uint32_t i = 1; i < depth; ++i) {
    w.bytes(kTagBPIn);
    Plane{{0, 0, 1}, -static_cast<float>(i)}.write(w);
  }
  w.bytes(kLeafTag);
  w.i32(0);                        // leaf_index
  w.i32(1);                        // solid
  Sphere{{0, 0, 0}, 1}.write(w);   // bounding_sphere
  w.u32(0);                        // no polygons
  for (std::uint32_t i = 1; i < depth; ++i) Sphere{{0, 0, 0}, static_cast<float>(i)}.write(w);
  Vector3{}.write(w);  // sort_center
  return out;
}

}  // namespace qm
