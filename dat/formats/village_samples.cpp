// Village models and rooms, built face by face: every face has its own vertices (flat normals, one
// texture coordinate each), and pictures repeat by cutting faces into tiles, so coordinates stay in 0..1.
#include "dat/formats/village_samples.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "common/byte_writer.h"
#include "common/splitmix64.h"
#include "dat/formats/gfx_samples.h"

namespace qm {

namespace {

constexpr float kPi = 3.14159265f;

Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator*(float k, Vector3 a) { return {k * a.x, k * a.y, k * a.z}; }
Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vector3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// A zero-length vector becomes +z rather than a division by zero. So a polygon whose first three
// corners are collinear still gets a finite normal.
Vector3 unit(Vector3 a) {
  const float n = length(a);
  return n == 0.0f ? Vector3{0, 0, 1} : (1.0f / n) * a;
}

// Both draws the face from either side with the same surface on its negative side.
enum class Sides : std::uint8_t { Front, Both };
enum class Solid : std::uint8_t { No, Yes };  // also a physics polygon

// Collects one mesh. Every corner passed to polygon becomes a vertex of its own, so ids follow the
// order of the calls, and positions_ holds the same corners by the same index for the BSP
// builders. The builder is consumed once, by gfx_obj or cell_struct, which move its vectors out.
class MeshBuilder {
 public:
  // A flat polygon, corners counter-clockwise seen from the side it faces.
  void polygon(std::span<const Vector3> corners, std::span<const Vec2Duv> uvs, std::int16_t surface,
               Sides sides = Sides::Front, Solid solid = Solid::Yes) {
    // The normal comes from the first three corners only, so corners listed counter-clockwise give
    // a normal towards the viewer.
    const Vector3 normal = unit(cross(corners[1] - corners[0], corners[2] - corners[0]));
    Polygon p;
    // point_count is a u8. Callers here pass 3, 4 or 10 corners.
    p.point_count = static_cast<std::uint8_t>(corners.size());
    p.sides_type = sides == Sides::Both ? Polygon::kBothSides : 0;
    p.pos_surface = surface;
    p.neg_surface = sides == Sides::Both ? surface : std::int16_t{0};
    for (std::size_t i = 0; i < corners.size(); ++i) {
      // The id is the count of corners so far, so vertex ids run 0, 1, 2... and vertices_ and
      // positions_ stay in step.
      const auto id = static_cast<std::uint16_t>(positions_.size());
      SWVertex v;
      v.num_uvs = 1;
      v.origin = corners[i];
      v.normal = normal;
      v.uvs = {uvs[i]};
      vertices_.emplace_back(id, std::move(v));
      positions_.push_back(corners[i]);
      p.vertex_ids.push_back(static_cast<std::int16_t>(id));
      // Each vertex carries one texture coordinate, so every uv index is 0.
      p.pos_uv_indices.push_back(0);
      if (sides == Sides::Both) p.neg_uv_indices.push_back(0);
    }
    // The physics copy shares the vertex ids and surfaces but stores no uvs. It is numbered in
    // physics_ order, so once a Solid::No face has been added, physics and drawing ids of the same
    // face differ.
    if (solid == Solid::Yes) {
      Polygon q;
      q.point_count = p.point_count;
      q.uv_flags = Polygon::kNoPosUvs | Polygon::kNoNegUvs;
      q.sides_type = p.sides_type;
      q.pos_surface = p.pos_surface;
      q.neg_surface = p.neg_surface;
      q.vertex_ids = p.vertex_ids;
      physics_.emplace_back(static_cast<std::uint16_t>(physics_.size()), std::move(q));
    }
    drawing_.emplace_back(static_cast<std::uint16_t>(drawing_.size()), std::move(p));
  }

  // A quad from `origin` along `across` and `up`; the picture repeats about every `tile` metres, and
  // its top row lies towards `up`. The face points along across x up.
  void panel(Vector3 origin, Vector3 across, Vector3 up, float tile, std::int16_t surface, Sides sides = Sides::Front,
             Solid solid = Solid::Yes) {
    // The face is cut into tiles of whole pictures, at least one each way. For example, 7 m across
    // with tile 2.4 gives lround(2.92) = 3 tiles of about 2.33 m.
    const int nu = std::max(1, static_cast<int>(std::lround(length(across) / tile)));
    const int nv = std::max(1, static_cast<int>(std::lround(length(up) / tile)));
    for (int i = 0; i < nu; ++i) {
      for (int j = 0; j < nv; ++j) {
        const Vector3 a = origin + (static_cast<float>(i) / nu) * across + (static_cast<float>(j) / nv) * up;
        const Vector3 du = (1.0f / nu) * across;
        const Vector3 dv = (1.0f / nv) * up;
        const Vector3 corners[] = {a, a + du, a + du + dv, a + dv};
        // v is 1 at the origin edge and 0 at the up edge, so the picture's top row lies towards
        // up.
        static constexpr Vec2Duv kUvs[] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        polygon(corners, kUvs, surface, sides, solid);
      }
    }
  }

  // A triangle with the picture's bottom edge along a-b and its top at c.
  void triangle(Vector3 a, Vector3 b, Vector3 c, std::int16_t surface, Sides sides = Sides::Front,
                Solid solid = Solid::Yes) {
    const Vector3 corners[] = {a, b, c};
    // The apex takes the middle of the picture's top row.
    static constexpr Vec2Duv kUvs[] = {{0, 1}, {1, 1}, {0.5f, 0}};
    polygon(corners, kUvs, surface, sides, solid);
  }

  // An upright box of `size` standing on `base` (its bottom centre), all six faces outwards.
  void box(Vector3 base, Vector3 size, float tile, std::int16_t surface, bool bottom = true) {
    // o is the bottom south-west corner. Each panel's across x up points out of the box: X x Z is
    // -y (south), and X x Y is +z (top).
    const float hx = size.x / 2, hy = size.y / 2;
    const Vector3 o = base + Vector3{-hx, -hy, 0};
    const Vector3 X{size.x, 0, 0}, Y{0, size.y, 0}, Z{0, 0, size.z};
    panel(o, X, Z, tile, surface);                            // south
    panel(o + X, Y, Z, tile, surface);                        // east
    panel(o + X + Y, -1.0f * X, Z, tile, surface);            // north
    panel(o + Y, -1.0f * Y, Z, tile, surface);                // west
    panel(o + Z, X, Y, tile, surface);                        // top
    // The bottom can be left off where the box stands on or in something, as the chimney and the
    // lamp foot do.
    if (bottom) panel(o + Y, X, -1.0f * Y, tile, surface);    // bottom
  }

  // A ring of `segments` quads around the z axis from radius r0 at z0 to r1 at z1, facing out (or in).
  void frustum(float r0, float z0, float r1, float z1, int segments, std::int16_t surface, bool inward = false,
               Sides sides = Sides::Front) {
    for (int k = 0; k < segments; ++k) {
      // Segment k spans angles a0..a1, so the ring closes after `segments` steps.
      const float a0 = 2 * kPi * static_cast<float>(k) / static_cast<float>(segments);
      const float a1 = 2 * kPi * static_cast<float>(k + 1) / static_cast<float>(segments);
      const Vector3 p00{r0 * std::cos(a0), r0 * std::sin(a0), z0}, p10{r0 * std::cos(a1), r0 * std::sin(a1), z0};
      const Vector3 p01{r1 * std::cos(a0), r1 * std::sin(a0), z1}, p11{r1 * std::cos(a1), r1 * std::sin(a1), z1};
      // A top radius near zero makes a cone, so a triangle replaces the quad whose two top corners
      // would coincide. The inward case swaps the base corners to turn the face round.
      if (r1 < 1e-4f) {
        if (inward) {
          triangle(p10, p00, p01, surface, sides);
        } else {
          triangle(p00, p10, p01, surface, sides);
        }
        continue;
      }
      // out is counter-clockwise seen from outside. in lists the same corners reversed, facing the
      // axis, as the well's inner wall needs.
      const Vector3 out[] = {p00, p10, p11, p01};
      const Vector3 in[] = {p10, p00, p01, p11};
      static constexpr Vec2Duv kUvs[] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
      polygon(inward ? std::span<const Vector3>(in) : std::span<const Vector3>(out), kUvs, surface, sides);
    }
  }

  // A ball of triangles around `centre` with radii (rx, ry, rz); `bumps` moves each vertex of the
  // lattice in or out (0: smooth).
  void ball(Vector3 centre, Vector3 radii, int segments, int rings, std::int16_t surface, Sides sides, SplitMix64& rng,
            float bumps) {
    // The lattice has rings + 1 rows of `segments` points. Row 0 is the top pole (polar 0) and row
    // `rings` the bottom pole, each with all its points at one place.
    std::vector<std::vector<Vector3>> lattice(static_cast<std::size_t>(rings) + 1);
    for (int r = 0; r <= rings; ++r) {
      const float polar = kPi * static_cast<float>(r) / static_cast<float>(rings);
      for (int k = 0; k < segments; ++k) {
        const float a = 2 * kPi * static_cast<float>(k) / static_cast<float>(segments);
        // Poles are never bumped, so their points stay together.
        const float f = (r == 0 || r == rings) ? 1.0f : 1.0f + rng.real(-bumps, bumps);
        lattice[static_cast<std::size_t>(r)].push_back(
            centre + Vector3{f * radii.x * std::sin(polar) * std::cos(a), f * radii.y * std::sin(polar) * std::sin(a),
                             f * radii.z * std::cos(polar)});
      }
    }
    for (int r = 0; r < rings; ++r) {
      const auto& top = lattice[static_cast<std::size_t>(r)];
      const auto& low = lattice[static_cast<std::size_t>(r) + 1];
      for (int k = 0; k < segments; ++k) {
        // Triangles with two corners on a pole would be degenerate, so the band at each pole gives
        // one triangle per segment and the others give two. With segments 9 and rings 5, that
        // makes 9 + 9 + 3 x 18 = 72 triangles.
        const auto k0 = static_cast<std::size_t>(k), k1 = static_cast<std::size_t>((k + 1) % segments);
        // Outward: counter-clockwise seen from outside, the lower ring first.
        if (r + 1 < rings) triangle(low[k0], low[k1], top[k1], surface, sides);
        if (r > 0) triangle(top[k1], top[k0], low[k0], surface, sides);
      }
    }
  }

  // Marks the object as having physics and drawing. Its sort centre is the mean of all corners,
  // counted once for each face they belong to. The two trees get seeds seed and seed ^ 1, so they
  // are built from different streams.
  GfxObj gfx_obj(std::uint32_t id, std::vector<std::uint32_t> surfaces, std::uint64_t seed) && {
    GfxObj obj;
    obj.id = id;
    obj.flags = GfxObj::kHasPhysics | GfxObj::kHasDrawing;
    obj.surfaces = std::move(surfaces);
    obj.vertex_type = GfxObj::kSoftwareVertices;
    obj.sort_center = centre();
    obj.vertices = SortedMap<std::uint16_t, SWVertex>::from_entries(std::move(vertices_));
    obj.physics_polygons = SortedMap<std::uint16_t, Polygon>::from_entries(std::move(physics_));
    obj.drawing_polygons = SortedMap<std::uint16_t, Polygon>::from_entries(std::move(drawing_));
    // positions_ is indexed by vertex id, so it matches the vertex ids in the polygons.
    obj.physics_bsp = build_sample_bsp(seed, BspTreeType::Physics, positions_, obj.physics_polygons);
    obj.drawing_bsp = build_sample_bsp(seed ^ 1, BspTreeType::Drawing, positions_, obj.drawing_polygons);
    return obj;
  }

  // portals are drawing polygon ids, taken from next_polygon while the mesh was built.
  CellStruct cell_struct(std::vector<std::uint16_t> portals, std::uint64_t seed) && {
    CellStruct cell;
    cell.vertex_array.vertex_type = VertexArray::kSoftwareVertices;
    cell.vertex_array.vertices = SortedMap<std::uint16_t, SWVertex>::from_entries(std::move(vertices_));
    cell.polygons = SortedMap<std::uint16_t, Polygon>::from_entries(std::move(drawing_));
    cell.portals = std::move(portals);
    cell.physics_polygons = SortedMap<std::uint16_t, Polygon>::from_entries(std::move(physics_));
    cell.physics_bsp = build_sample_bsp(seed, BspTreeType::Physics, positions_, cell.physics_polygons);
    BspNode drawing = build_sample_bsp(seed ^ 1, BspTreeType::Drawing, positions_, cell.polygons);
    // The split-only tree is the drawing tree's planes and shape, written without its drawing fields.
    std::vector<std::uint8_t> bytes;
    // The drawing tree is written out before it is moved into drawing_bsp, since the write reads
    // it.
    ByteWriter w(bytes);
    (void)drawing.write(w, BspTreeType::SplitOnly);
    ByteReader r(bytes);
    cell.cell_bsp = std::move(*BspNode::read(r, BspTreeType::SplitOnly));
    cell.drawing_bsp = std::move(drawing);
    return cell;
  }

  // The id the next drawing polygon will get. room_mesh records it just before adding a portal's
  // panel.
  std::uint16_t next_polygon() const { return static_cast<std::uint16_t>(drawing_.size()); }
  std::size_t polygon_count() const { return drawing_.size(); }

 private:
  // With no positions, the sum comes back unscaled, so nothing is divided by zero.
  Vector3 centre() const {
    Vector3 sum;
    for (const Vector3& p : positions_) sum = sum + p;
    return positions_.empty() ? sum : (1.0f / static_cast<float>(positions_.size())) * sum;
  }

  std::vector<std::pair<std::uint16_t, SWVertex>> vertices_;
  std::vector<Vector3> positions_;
  std::vector<std::pair<std::uint16_t, Polygon>> physics_;
  std::vector<std::pair<std::uint16_t, Polygon>> drawing_;
};

// Indices into a model's surface list, in the order the list is made.
struct Slots {
  std::vector<std::uint32_t> ids;
  // Surface slots are found by a linear search, so a repeated id reuses its index. For a plank
  // house, walls and wood are both v.planks and share slot 0, and the roof takes 1.
  std::int16_t add(std::uint32_t id) {
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at != ids.end()) return static_cast<std::int16_t>(at - ids.begin());
    ids.push_back(id);
    return static_cast<std::int16_t>(ids.size() - 1);
  }
};

// A wall along `across` from `origin`, `height` high, with a door `door_width` wide and 2.1 m high
// whose centre lies `door_at` along it (no door when door_width is 0).
void wall_with_door(MeshBuilder& m, Vector3 origin, Vector3 across, float height, float door_at, float door_width,
                    float tile, std::int16_t surface) {
  // The wall is cut into three panels: left of the door, right of it, and a lintel from 2.1 m to
  // the top. In the house room's south wall (4.5 m long, door 1.4 m wide at 2.25), the sides are
  // 1.55 m each and the lintel is 1.4 m by 0.8 m. The wall's length is a divisor, so it must be
  // nonzero.
  const float len = length(across);
  const Vector3 dir = (1.0f / len) * across;
  const Vector3 up{0, 0, height};
  if (door_width <= 0) {
    m.panel(origin, across, up, tile, surface);
    return;
  }
  constexpr float kDoorHeight = 2.1f;
  const float left = door_at - door_width / 2;
  const float right = door_at + door_width / 2;
  m.panel(origin, left * dir, up, tile, surface);
  m.panel(origin + right * dir, (len - right) * dir, up, tile, surface);
  m.panel(origin + left * dir + Vector3{0, 0, kDoorHeight}, door_width * dir, Vector3{0, 0, height - kDoorHeight}, tile,
          surface);
}

// The four walls are a box without top or bottom, each facing out.
void house(MeshBuilder& m, Slots& s, const VillageSurfaces& v, bool bricks) {
  const float w = kHouseWidth, d = kHouseDepth;
  const float wall = bricks ? 3.2f : 3.0f;
  const float ridge = wall + (bricks ? 2.6f : 3.0f);
  const std::int16_t walls = s.add(bricks ? v.bricks : v.planks);
  const std::int16_t wood = s.add(v.planks);
  const std::int16_t roof = s.add(v.roof_tiles);
  const std::int16_t glass = s.add(v.glass);
  const Vector3 sw{-w / 2, -d / 2, 0};
  const Vector3 X{w, 0, 0}, Y{0, d, 0}, Z{0, 0, wall};
  constexpr float kTile = 2.4f;
  m.panel(sw, X, Z, kTile, walls);
  m.panel(sw + X, Y, Z, kTile, walls);
  m.panel(sw + X + Y, -1.0f * X, Z, kTile, walls);
  m.panel(sw + Y, -1.0f * Y, Z, kTile, walls);
  // Gables of planks, east then west.
  m.triangle({w / 2, -d / 2, wall}, {w / 2, d / 2, wall}, {w / 2, 0, ridge}, wood);
  // Each gable's base runs so that its face points out of the house: +x for the east one and -x
  // for the west.
  m.triangle({-w / 2, d / 2, wall}, {-w / 2, -d / 2, wall}, {-w / 2, 0, ridge}, wood);
  // The roof overhangs the walls; seen from below too.
  constexpr float kEaves = 0.45f;
  // The roof runs kEaves past each wall horizontally, so its edge drops by the slope times kEaves.
  // slope_up then reaches from that edge up to y = 0, z = ridge, where the two slopes meet.
  const float drop = kEaves * (ridge - wall) / (d / 2);
  const Vector3 slope_up{0, d / 2 + kEaves, ridge - wall + drop};
  m.panel({-w / 2 - kEaves, -d / 2 - kEaves, wall - drop}, {w + 2 * kEaves, 0, 0}, slope_up, 2.0f, roof, Sides::Both);
  m.panel({w / 2 + kEaves, d / 2 + kEaves, wall - drop}, {-(w + 2 * kEaves), 0, 0},
          {0, -slope_up.y, slope_up.z}, 2.0f, roof, Sides::Both);
  // Doors a hand's breadth proud of the walls: the front one before the west room, the back one
  // behind the east room.
  constexpr float kProud = 0.04f;
  // Doors and windows are drawn only. The whole wall behind them is already solid, and the 4 cm
  // offset keeps their faces out of the wall's plane. The front door faces -y, the back one +y,
  // each 1.2 m wide and centred at plus or minus kHouseRoomX.
  m.panel({-kHouseRoomX - 0.6f, -d / 2 - kProud, 0}, {1.2f, 0, 0}, {0, 0, 2.1f}, 2.1f, wood, Sides::Front, Solid::No);
  m.panel({kHouseRoomX + 0.6f, d / 2 + kProud, 0}, {-1.2f, 0, 0}, {0, 0, 2.1f}, 2.1f, wood, Sides::Front, Solid::No);
  // Windows: panes of glass, two in front and two behind, framed by the wall around them.
  for (float x : {kHouseRoomX - 0.5f, -kHouseRoomX + 1.4f}) {
    // The panes are 1 m square, from 1.2 m to 2.2 m above the floor.
    m.panel({x, -d / 2 - kProud, 1.2f}, {1.0f, 0, 0}, {0, 0, 1.0f}, 1.0f, glass, Sides::Front, Solid::No);
  }
  for (float x : {-kHouseRoomX + 0.5f, kHouseRoomX - 1.4f}) {
    m.panel({x, d / 2 + kProud, 1.2f}, {-1.0f, 0, 0}, {0, 0, 1.0f}, 1.0f, glass, Sides::Front, Solid::No);
  }
  if (bricks) {
    // A chimney through the back slope.
    const float base = wall + (ridge - wall) * 0.5f - 0.4f;
    m.box({w / 4, d / 4, base}, {0.8f, 0.8f, ridge + 0.9f - base}, 0.8f, walls, false);
  }
}

void oak(MeshBuilder& m, Slots& s, const VillageSurfaces& v, SplitMix64& rng) {
  const std::int16_t bark = s.add(v.bark);
  const std::int16_t leaves = s.add(v.leaves);
  // The trunk is six-sided and tapers from 0.32 m to 0.2 m over 3.6 m. The crown's centre sits
  // above it at 5 m.
  m.frustum(0.32f, 0, 0.2f, 3.6f, 6, bark);
  const Vector3 crown{0, 0, 5.0f};
  m.ball(crown, {2.7f, 2.7f, 2.2f}, 9, 5, leaves, Sides::Both, rng, 0.12f);
  // Crossed sheets through the crown, so that it looks full from every side.
  for (int k = 0; k < 3; ++k) {
    // Three sheets at 0, 60 and 120 degrees, each 4.4 m wide and 3.6 m tall, centred on the crown.
    const float a = kPi * static_cast<float>(k) / 3;
    const Vector3 along{2.2f * std::cos(a), 2.2f * std::sin(a), 0};
    m.panel(crown - along - Vector3{0, 0, 1.8f}, 2.0f * along, {0, 0, 3.6f}, 2.2f, leaves, Sides::Both, Solid::No);
  }
}

void pine(MeshBuilder& m, Slots& s, const VillageSurfaces& v) {
  const std::int16_t bark = s.add(v.bark);
  const std::int16_t needles = s.add(v.needles);
  m.frustum(0.25f, 0, 0.12f, 3.0f, 6, bark);
  struct Tier {
    float radius, bottom, top;
  };
  // Each tier's bottom lies below the top of the tier under it, so the cones overlap with no gap
  // of bare trunk.
  static constexpr Tier kTiers[] = {{2.4f, 1.3f, 4.6f}, {1.8f, 3.4f, 6.4f}, {1.15f, 5.3f, 8.2f}};
  for (const Tier& t : kTiers) {
    m.frustum(t.radius, t.bottom, 0, t.top, 9, needles, false, Sides::Both);
  }
}

void bush(MeshBuilder& m, Slots& s, const VillageSurfaces& v, SplitMix64& rng) {
  const std::int16_t leaves = s.add(v.leaves);
  const Vector3 centre{0, 0, 0.55f};
  m.ball(centre, {1.1f, 1.0f, 0.75f}, 7, 4, leaves, Sides::Both, rng, 0.15f);
  for (int k = 0; k < 2; ++k) {
    // Two sheets at right angles, turned 0.4 rad off the axes.
    const float a = kPi * static_cast<float>(k) / 2 + 0.4f;
    const Vector3 along{0.9f * std::cos(a), 0.9f * std::sin(a), 0};
    m.panel(centre - along - Vector3{0, 0, 0.55f}, 2.0f * along, {0, 0, 1.2f}, 1.2f, leaves, Sides::Both, Solid::No);
  }
}

// Only the front is drawn, since the lumpy ball is closed.
void rock(MeshBuilder& m, Slots& s, const VillageSurfaces& v, SplitMix64& rng) {
  const std::int16_t stone = s.add(v.rock);
  // Sunk a little into the ground, flattened, lumpy.
  m.ball({0, 0, 0.25f}, {1.3f, 1.0f, 0.85f}, 7, 5, stone, Sides::Front, rng, 0.18f);
}

void well(MeshBuilder& m, Slots& s, const VillageSurfaces& v) {
  const std::int16_t stone = s.add(v.rock);
  const std::int16_t wood = s.add(v.planks);
  const std::int16_t roof = s.add(v.roof_tiles);
  const std::int16_t water = s.add(v.water);
  constexpr int kSides = 10;
  constexpr float kOuter = 1.0f, kInner = 0.78f, kHeight = 0.8f;
  // The outer wall faces out. The inner one faces the shaft and starts at 0.2 m.
  m.frustum(kOuter, 0, kOuter, kHeight, kSides, stone);
  m.frustum(kInner, 0.2f, kInner, kHeight, kSides, stone, true);
  // The rim, and the water a little below it.
  std::vector<Vector3> surface;
  std::vector<Vec2Duv> uvs;
  for (int k = 0; k < kSides; ++k) {
    const float a0 = 2 * kPi * static_cast<float>(k) / kSides, a1 = 2 * kPi * static_cast<float>(k + 1) / kSides;
    // Inner, outer, outer, inner is counter-clockwise seen from above, so each rim quad faces up.
    const Vector3 rim[] = {{kInner * std::cos(a0), kInner * std::sin(a0), kHeight},
                           {kOuter * std::cos(a0), kOuter * std::sin(a0), kHeight},
                           {kOuter * std::cos(a1), kOuter * std::sin(a1), kHeight},
                           {kInner * std::cos(a1), kInner * std::sin(a1), kHeight}};
    static constexpr Vec2Duv kUvs[] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    m.polygon(rim, kUvs, stone);
    // The water is one ten-cornered polygon at 0.45 m, under the rim. Its uvs map the circle into
    // the unit square with v flipped, so the picture's top row lies towards +y.
    surface.push_back({kInner * std::cos(a0), kInner * std::sin(a0), 0.45f});
    uvs.push_back({0.5f + 0.5f * std::cos(a0), 0.5f - 0.5f * std::sin(a0)});
  }
  m.polygon(surface, uvs, water, Sides::Front, Solid::No);
  // Two posts and a little roof over the shaft.
  for (float x : {-0.92f, 0.92f}) m.box({x, 0, kHeight}, {0.16f, 0.16f, 1.5f}, 0.8f, wood);
  // The windlass spans the two posts at plus or minus 0.92 m, 1 m above the rim.
  m.box({0, 0, kHeight + 1.0f}, {1.84f, 0.1f, 0.1f}, 0.8f, wood);  // the windlass
  const float eave = kHeight + 1.4f, top = kHeight + 2.0f;
  // The two slopes meet at y = 0 and are drawn from both sides.
  m.panel({-1.2f, -0.85f, eave}, {2.4f, 0, 0}, {0, 0.85f, top - eave}, 1.2f, roof, Sides::Both);
  m.panel({1.2f, 0.85f, eave}, {-2.4f, 0, 0}, {0, -0.85f, top - eave}, 1.2f, roof, Sides::Both);
}

void lamp_post(MeshBuilder& m, Slots& s, const VillageSurfaces& v) {
  const std::int16_t wood = s.add(v.planks);
  const std::int16_t light = s.add(v.lamp);
  const std::int16_t cap = s.add(v.bark);
  // The lamp sits on a 3 m post, and a four-sided cone caps it from 3.5 m.
  m.box({0, 0, 0}, {0.3f, 0.3f, 0.25f}, 0.5f, wood, false);  // foot
  m.box({0, 0, 0.25f}, {0.16f, 0.16f, 2.75f}, 1.0f, wood);
  m.box({0, 0, 3.0f}, {0.42f, 0.42f, 0.5f}, 0.5f, light);
  m.frustum(0.38f, 3.5f, 0, 3.85f, 4, cap);
}

void fence(MeshBuilder& m, Slots& s, const VillageSurfaces& v) {
  // Four metres along x, centred on the origin.
  const std::int16_t wood = s.add(v.planks);
  // The rails are offset 0.09 m in y and span y 0.065 to 0.115, just clear of the posts' front
  // faces at 0.06, so they pass in front of the posts.
  for (float x : {-1.95f, 0.0f, 1.95f}) m.box({x, 0, 0}, {0.12f, 0.12f, 1.15f}, 0.6f, wood);
  for (float z : {0.45f, 0.9f}) m.box({0, 0.09f, z}, {4.0f, 0.05f, 0.14f}, 1.0f, wood);
}

// Each part is centred on its own origin, so the frames of creature_rest_pose place it. For
// example, the 0.5 m leg runs from -0.25 to 0.25, and its frame at z = 0.25 stands it on the
// ground. The snout lies towards +y, the way the head faces.
void creature_part(MeshBuilder& m, Slots& s, const VillageSurfaces& v, VillageModel model) {
  const std::int16_t hide = s.add(v.hide);
  const std::int16_t horn = s.add(v.bark);
  switch (model) {
    case VillageModel::CreatureBody: m.box({0, 0, -0.225f}, {0.5f, 1.0f, 0.45f}, 0.5f, hide); break;
    case VillageModel::CreatureHead:
      m.box({0, 0, -0.18f}, {0.36f, 0.4f, 0.36f}, 0.4f, hide);
      m.box({0, 0.26f, -0.16f}, {0.2f, 0.14f, 0.16f}, 0.2f, horn);  // the snout
      break;
    case VillageModel::CreatureLeg: m.box({0, 0, -0.25f}, {0.14f, 0.14f, 0.5f}, 0.5f, horn); break;
    // Every other model value gets a small four-sided spine cone.
    default: m.frustum(0.08f, -0.05f, 0, 0.18f, 4, horn); break;
  }
}

}  // namespace

// A rotation about z in half-angle form with w first. For example, pi/2 gives w = z = 0.707.
Quaternion rotation_about_z(float radians) { return {std::cos(radians / 2), 0, 0, std::sin(radians / 2)}; }

GfxObj build_village_model(VillageModel model, std::uint32_t id, const VillageSurfaces& surfaces, std::uint64_t seed) {
  // One generator feeds the bumps first and then the BSP seed, so the same seed gives the same
  // object.
  SplitMix64 rng(seed);
  MeshBuilder m;
  Slots s;
  switch (model) {
    case VillageModel::BrickHouse: house(m, s, surfaces, true); break;
    case VillageModel::PlankHouse: house(m, s, surfaces, false); break;
    case VillageModel::Oak: oak(m, s, surfaces, rng); break;
    case VillageModel::Pine: pine(m, s, surfaces); break;
    case VillageModel::Bush: bush(m, s, surfaces, rng); break;
    case VillageModel::Rock: rock(m, s, surfaces, rng); break;
    case VillageModel::Well: well(m, s, surfaces); break;
    case VillageModel::LampPost: lamp_post(m, s, surfaces); break;
    case VillageModel::Fence: fence(m, s, surfaces); break;
    default: creature_part(m, s, surfaces, model); break;
  }
  return std::move(m).gfx_obj(id, std::move(s.ids), rng.next());
}

std::vector<std::uint8_t> village_model(VillageModel model, std::uint32_t id, const VillageSurfaces& surfaces,
                                        std::uint64_t seed) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  // Few polygons, and the trees' portal nodes get both children, so packing cannot fail.
  (void)build_village_model(model, id, surfaces, seed).pack(w);
  return out;
}

namespace {

struct RoomShape {
  float width, depth, height;
  // Doors by wall (south, east, north, west): portal polygons in that order.
  bool doors[4];
};
// The house room has doors to the south and east; the dungeon room has all four.
constexpr RoomShape kHouseRoom{4.5f, 6.0f, 2.9f, {true, true, false, false}};
constexpr RoomShape kDungeonRoom{kDungeonRoomSide, kDungeonRoomSide, 4.5f, {true, true, true, true}};

// Walls face inwards; a door's opening is a portal polygon on the wall's plane.
MeshBuilder room_mesh(const RoomShape& r, std::vector<std::uint16_t>& portals) {
  MeshBuilder m;
  const float hx = r.width / 2, hy = r.depth / 2;
  // Tall rooms get bigger tiles. For the dungeon (4.5 m), lround(2.0) = 2 rows; for the house room
  // (2.9 m), lround(1.93) = 2 rows.
  const float tile = r.height >= 4 ? 2.25f : 1.5f;
  // The floor's X x Y faces up. The ceiling starts at the north edge and runs along -y, so it
  // faces down.
  m.panel({-hx, -hy, 0}, {r.width, 0, 0}, {0, r.depth, 0}, 2.0f, kRoomFloor);           // facing up
  m.panel({-hx, hy, r.height}, {r.width, 0, 0}, {0, -r.depth, 0}, 2.0f, kRoomCeiling);  // facing down
  // Walls counter-clockwise seen from inside: south, east, north, west, each from its left corner.
  const Vector3 starts[] = {{hx, -hy, 0}, {hx, hy, 0}, {-hx, hy, 0}, {-hx, -hy, 0}};
  const Vector3 alongs[] = {{-r.width, 0, 0}, {0, -r.depth, 0}, {r.width, 0, 0}, {0, r.depth, 0}};
  constexpr float kDoorWidth = 1.4f;
  for (int k = 0; k < 4; ++k) {
    const float len = length(alongs[k]);
    wall_with_door(m, starts[k], alongs[k], r.height, len / 2, r.doors[k] ? kDoorWidth : 0, tile, kRoomWall);
  }
  // The portals come after all the walls, in wall order. Each is a 1.4 m by 2.1 m panel with tile
  // 2.1, so it is exactly one quad, whose id is the one next_polygon gave. It is drawn both sides
  // and has no physics polygon, so it can be passed through.
  for (int k = 0; k < 4; ++k) {
    if (!r.doors[k]) continue;
    const float len = length(alongs[k]);
    const Vector3 dir = (1.0f / len) * alongs[k];
    portals.push_back(m.next_polygon());
    m.panel(starts[k] + (len / 2 - kDoorWidth / 2) * dir, kDoorWidth * dir, {0, 0, 2.1f}, 2.1f, kRoomDoorway,
            Sides::Both, Solid::No);
  }
  return m;
}

Environment room_environment(std::uint32_t id, std::uint64_t seed, const RoomShape& shape) {
  std::vector<std::uint16_t> portals;
  MeshBuilder m = room_mesh(shape, portals);
  Environment env;
  env.id = id;
  // The whole room is one cell, numbered 0.
  env.cells.insert_or_assign(0u, std::move(m).cell_struct(std::move(portals), seed));
  return env;
}

RoomPolygons room_polygons(const RoomShape& shape) {
  RoomPolygons out;
  // The same mesh is built just to count its polygons and collect the portal ids, so the numbers
  // match the environment built from that shape.
  out.count = static_cast<std::uint32_t>(room_mesh(shape, out.portals).polygon_count());
  return out;
}

}  // namespace

Environment build_house_room_environment(std::uint32_t id, std::uint64_t seed) {
  return room_environment(id, seed, kHouseRoom);
}
Environment build_dungeon_room_environment(std::uint32_t id, std::uint64_t seed) {
  return room_environment(id, seed, kDungeonRoom);
}
RoomPolygons house_room_polygons() { return room_polygons(kHouseRoom); }
RoomPolygons dungeon_room_polygons() { return room_polygons(kDungeonRoom); }

std::vector<Frame> creature_rest_pose(std::uint32_t spines) {
  constexpr float kLeg = 0.5f, kBody = 0.45f;
  const Quaternion upright{1, 0, 0, 0};
  std::vector<Frame> pose;
  // The frames are in a fixed order that creature_idle_frames relies on: body, head, four legs
  // (indices 2 to 5), then spines.
  pose.push_back({{0, 0, kLeg + kBody / 2}, upright});        // body
  pose.push_back({{0, 0.62f, kLeg + kBody + 0.05f}, upright});  // head, ahead and above
  for (float x : {-0.18f, 0.18f}) {
    for (float y : {-0.38f, 0.38f}) pose.push_back({{x, y, kLeg / 2}, upright});
  }
  for (std::uint32_t k = 0; k < spines; ++k) {
    // The spines spread evenly from y = -0.4 to 0.35. Four give -0.4, -0.15, 0.1 and 0.35; one
    // stands at y = 0; zero adds none.
    const float y = spines == 1 ? 0 : -0.4f + 0.75f * static_cast<float>(k) / static_cast<float>(spines - 1);
    pose.push_back({{0, y, kLeg + kBody + 0.05f}, upright});
  }
  return pose;
}

// The phase goes once round the circle over `frames`, so the last frame leads back into the first;
// zero frames gives no poses. Every frame but the legs rises and falls by up to 2.5 cm. The head
// is taken as index 1, as creature_rest_pose lays it out.
std::vector<std::vector<Frame>> creature_idle_frames(const std::vector<Frame>& rest, std::uint32_t frames) {
  std::vector<std::vector<Frame>> out;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float phase = 2 * kPi * static_cast<float>(i) / static_cast<float>(frames);
    const float breath = 0.025f * std::sin(phase);
    std::vector<Frame> pose = rest;
    for (std::size_t p = 0; p < pose.size(); ++p) {
      const bool leg = p >= 2 && p < 6;
      if (!leg) pose[p].origin.z += breath;
    }
    // The head looks about and nods: a turn about z, then a small tilt about x.
    const float turn = 0.14f * std::sin(phase);
    const float nod = 0.06f * std::sin(2 * phase);
    const Quaternion t = rotation_about_z(turn);
    const Quaternion n{std::cos(nod / 2), std::sin(nod / 2), 0, 0};
    // This is the quaternion product with the zero components of t and n dropped. It replaces the
    // head's rest orientation rather than adding to it.
    pose[1].orientation = {t.w * n.w, t.w * n.x, t.z * n.x, t.z * n.w};  // t * n
    out.push_back(std::move(pose));
  }
  return out;
}

}  // namespace qm
