// The village's terrain and records, as functions of world coordinates so that neighbouring
// landblocks agree along their edges.
#include "tools/datgen/village.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/splitmix64.h"
#include "tools/datgen/payloads.h"

namespace qm {

namespace {

constexpr float kPi = 3.14159265f;

// The nine landblocks' vertices, counted from the south-west one's corner: 0..24 on both axes.
constexpr int kGridX = (kVillageX - 1) * 8;
constexpr int kGridY = (kVillageY - 1) * 8;
constexpr int kSpan = 24;
constexpr int kFade = 8;  // vertices over which the hills fade into the world around

// The green, level under the houses: vertices 2..6 east and 3..5 north of the village landblock's corner.
constexpr int kGreenX0 = 10, kGreenX1 = 14, kGreenY0 = 11, kGreenY1 = 13;
constexpr int kGreenHeight = 110;  // 55 m
// A crossroads through the middle landblock: a street west to east, a lane south to north.
constexpr int kStreetY = 12, kLaneX = 12;

int chebyshev_outside(int x, int y, int x0, int x1, int y0, int y1) {
  return std::max({x0 - x, x - x1, y0 - y, y - y1, 0});
}

bool on_road(int x, int y) {
  const bool inside = x >= 0 && x <= kSpan && y >= 0 && y <= kSpan;
  return inside && (y == kStreetY || x == kLaneX);
}

bool near_road(int x, int y) {
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      if (on_road(x + dx, y + dy)) return true;
    }
  }
  return false;
}

// Squares of the landblock (0..7) that a farmstead's house stands in, clear of the crossroads.
struct Square {
  int x, y;
};
std::optional<Square> farm_square(std::uint64_t seed, std::uint8_t lx, std::uint8_t ly) {
  if (!in_village(lx, ly) || (lx == kVillageX && ly == kVillageY) || (lx == kDungeonX && ly == kDungeonY)) {
    return std::nullopt;
  }
  static constexpr int kClear[] = {1, 2, 5, 6};
  SplitMix64 rng(item_seed(seed, 0x6661726D, std::uint64_t{lx} << 8 | ly));
  return Square{kClear[rng.below(4)], kClear[rng.below(4)]};
}

// The farmstead whose yard (its square and the vertices around it) holds vertex (x, y) of the grid.
std::optional<Square> farm_near(std::uint64_t seed, int x, int y, int reach) {
  for (int lx = 0; lx < 3; ++lx) {
    for (int ly = 0; ly < 3; ++ly) {
      const auto sq = farm_square(seed, static_cast<std::uint8_t>(kVillageX - 1 + lx), static_cast<std::uint8_t>(kVillageY - 1 + ly));
      if (!sq) continue;
      const int x0 = lx * 8 + sq->x, y0 = ly * 8 + sq->y;
      if (chebyshev_outside(x, y, x0, x0 + 1, y0, y0 + 1) <= reach) return Square{x0, y0};
    }
  }
  return std::nullopt;
}

// Rolling hills that flatten towards the green.
int hills(std::uint64_t seed, int x, int y) {
  const auto gx = static_cast<std::uint32_t>(kGridX + x), gy = static_cast<std::uint32_t>(kGridY + y);
  int h = kGreenHeight + (smooth_field(seed, 0x68696C6C31, gx, gy, 5) - 128) / 5 +
          (smooth_field(seed, 0x68696C6C32, gx, gy, 3) - 128) / 12;
  const int from_green = chebyshev_outside(x, y, kGreenX0, kGreenX1, kGreenY0, kGreenY1);
  if (from_green < 3) h = kGreenHeight + (h - kGreenHeight) * from_green / 3;
  return h;
}

int core_height(std::uint64_t seed, int x, int y) {
  // A farmstead's square is level at the height of its south-west corner.
  if (const auto farm = farm_near(seed, x, y, 0)) return hills(seed, farm->x, farm->y);
  return hills(seed, x, y);
}

std::uint8_t height_byte(std::uint64_t seed, int x, int y) {
  return static_cast<std::uint8_t>(std::clamp(core_height(seed, x, y), 0, 255));
}

float ground_z(std::uint64_t seed, int x, int y) { return sample_land_height(height_byte(seed, x, y)); }

// The ground's height at (x, y) metres in landblock (lx, ly): on the triangle of its square that
// holds the point, the square split corner to corner as the game splits it.
float ground_at(std::uint64_t seed, std::uint8_t lx, std::uint8_t ly, float x, float y) {
  const int sx = std::clamp(static_cast<int>(x / 24), 0, 7), sy = std::clamp(static_cast<int>(y / 24), 0, 7);
  const float fx = x / 24 - static_cast<float>(sx), fy = y / 24 - static_cast<float>(sy);
  const int gx = (lx - kVillageX + 1) * 8 + sx, gy = (ly - kVillageY + 1) * 8 + sy;
  const float h00 = ground_z(seed, gx, gy), h10 = ground_z(seed, gx + 1, gy);
  const float h01 = ground_z(seed, gx, gy + 1), h11 = ground_z(seed, gx + 1, gy + 1);
  const std::uint32_t X = lx * 8u + static_cast<std::uint32_t>(sx), Y = ly * 8u + static_cast<std::uint32_t>(sy);
  const bool south_west_to_north_east = Y * (214614067u * X + 1813693831u) - 1109124029u * X - 1369149221u >= 0x80000000u;
  if (south_west_to_north_east) {
    return fx >= fy ? h00 + (h10 - h00) * fx + (h11 - h10) * fy : h00 + (h11 - h01) * fx + (h01 - h00) * fy;
  }
  return fx + fy <= 1 ? h00 + (h10 - h00) * fx + (h01 - h00) * fy : h11 + (h01 - h11) * (1 - fx) + (h10 - h11) * (1 - fy);
}

// Placed at (x, y, z), turned counter-clockwise (seen from above) by `turn` radians about +z.
Frame frame_at(float x, float y, float z, float turn) { return {{x, y, z}, rotation_about_z(turn)}; }

// (x, y) turned counter-clockwise by `turn` radians about +z.
std::pair<float, float> turned(float x, float y, float turn) {
  const float c = std::cos(turn), s = std::sin(turn);
  return {c * x - s * y, s * x + c * y};
}

struct Builder {
  const LandblockPlan& lb;
  std::uint64_t seed;
  const VillageNames& names;
  VillageLandblock out;
  RoomPolygons house_room = house_room_polygons();
  RoomPolygons dungeon_room = dungeon_room_polygons();

  std::uint32_t model(VillageModel m) const { return names.models[static_cast<std::size_t>(m)]; }

  void stab(std::uint32_t id, Frame frame) { out.info.objects.push_back({id, frame}); }

  EnvCell& new_cell(std::uint32_t environment, Frame frame, std::vector<std::uint32_t> surfaces) {
    EnvCell cell;
    cell.id = lb.base() | static_cast<std::uint32_t>(0x0100 + out.cells.size());
    cell.second_id = cell.id;
    for (std::uint32_t s : surfaces) cell.surfaces.push_back(static_cast<std::uint16_t>(s & 0xFFFF));
    cell.environment_id = static_cast<std::uint16_t>(environment & 0xFFFF);
    cell.cell_structure = 0;
    cell.cell_position = frame;
    out.cells.push_back(std::move(cell));
    return out.cells.back();
  }

  // A house centred at (x, y) on level ground at z, turned by `turn` (unturned, its front faces -y):
  // two rooms, the west one behind the front door, the east one behind the back door, joined by a
  // door between.
  void house(VillageModel kind, float x, float y, float z, float turn) {
    const VillageSurfaces& s = names.surfaces;
    const std::vector<std::uint32_t> room_surfaces{s.planks, s.floor, s.planks, s.doorway};
    const auto low = [](const EnvCell& c) { return static_cast<std::uint16_t>(c.id & 0xFFFF); };
    const auto [wx, wy] = turned(-kHouseRoomX, 0, turn);
    const auto [ex, ey] = turned(kHouseRoomX, 0, turn);
    const std::uint16_t west = low(new_cell(names.house_room, frame_at(x + wx, y + wy, z + kRoomFloorZ, turn), room_surfaces));
    const std::uint16_t east = low(new_cell(names.house_room, frame_at(x + ex, y + ey, z + kRoomFloorZ, turn + kPi), room_surfaces));
    EnvCell& w = out.cells[out.cells.size() - 2];
    EnvCell& e = out.cells.back();
    // Each room's portals: its front door, to the outside through the building portal it faces, then
    // its side door, to the other room's side door (that room's portal 1).
    const std::uint16_t front = house_room.portals[kHouseRoomFront], side = house_room.portals[kHouseRoomSide];
    w.cell_portals = {{0, front, 0xFFFF, 0}, {0, side, east, 1}};
    e.cell_portals = {{0, front, 0xFFFF, 1}, {0, side, west, 1}};
    w.visible_cells = {east};
    e.visible_cells = {west};
    BuildingInfo b;
    b.model_id = model(kind);
    b.frame = frame_at(x, y, z, turn);
    b.num_leaves = 2;
    b.portals = {{0, west, 0, {west, east}}, {0, east, 0, {east, west}}};
    out.info.buildings.push_back(std::move(b));
  }

  std::uint32_t creature(std::size_t k) const {
    return names.creatures.empty() ? 0 : names.creatures[k % names.creatures.size()];
  }

  void village() {
    const float z = sample_land_height(kGreenHeight);
    // Three houses each side of the street (y = 96), fronts towards it.
    struct House {
      VillageModel kind;
      float x, y;
    };
    static constexpr House kHouses[] = {
        {VillageModel::BrickHouse, 60, 84},  {VillageModel::PlankHouse, 108, 84},  {VillageModel::BrickHouse, 132, 84},
        {VillageModel::PlankHouse, 60, 108}, {VillageModel::BrickHouse, 84, 108}, {VillageModel::PlankHouse, 132, 108},
    };
    for (const House& h : kHouses) house(h.kind, h.x, h.y, z, h.y < 96 ? kPi : 0);
    stab(model(VillageModel::Well), frame_at(88, 86, z, 0.3f));
    for (auto [x, y] : {std::pair{78.0f, 100.0f}, {114.0f, 92.0f}, {100.0f, 116.0f}, {100.0f, 76.0f}}) {
      stab(model(VillageModel::LampPost), frame_at(x, y, z, 0));
    }
    // Garden fences behind a house on each side.
    for (float x : {52.0f, 56.0f, 60.0f, 64.0f, 68.0f}) stab(model(VillageModel::Fence), frame_at(x, 75, z, 0));
    for (float x : {124.0f, 128.0f, 132.0f, 136.0f, 140.0f}) stab(model(VillageModel::Fence), frame_at(x, 117, z, kPi));
    // Shade trees and bushes between the houses, clear of the roads.
    stab(model(VillageModel::Oak), frame_at(70.5f, 117, z, 0.7f));
    stab(model(VillageModel::Oak), frame_at(120, 74, z, 2.4f));
    for (auto [x, y] : {std::pair{74.0f, 112.0f}, {54.0f, 101.0f}, {138.0f, 101.0f}}) {
      stab(model(VillageModel::Bush), frame_at(x, y, z, x));
    }
    stab(model(VillageModel::Rock), frame_at(116, 79, z, 2.0f));
    if (!names.creatures.empty()) {
      stab(creature(0), frame_at(72, 90, z, 0.5f));
      stab(creature(1), frame_at(120, 102, z, 3.6f));
    }
  }

  void farm(Square sq) {
    const float x = static_cast<float>(sq.x) * 24 + 12, y = static_cast<float>(sq.y) * 24 + 12;
    const int gx = static_cast<int>(lb.x - kVillageX + 1) * 8 + sq.x, gy = static_cast<int>(lb.y - kVillageY + 1) * 8 + sq.y;
    const float z = ground_z(seed, gx, gy);
    SplitMix64 rng(item_seed(seed, 0x7961726D, lb.base()));
    const float turn = static_cast<float>(rng.below(4)) * kPi / 2;
    house(rng.chance(50) ? VillageModel::BrickHouse : VillageModel::PlankHouse, x, y, z, turn);
    for (float along : {-2.0f, 2.0f}) {
      const auto [fx, fy] = turned(along, 8, turn);
      stab(model(VillageModel::Fence), frame_at(x + fx, y + fy, z, turn));
    }
    const auto [cx, cy] = turned(6.5f, -6.5f, turn);
    if (!names.creatures.empty()) stab(creature(2 + rng.below(8)), frame_at(x + cx, y + cy, z, rng.real(0, 2 * kPi)));
  }

  // Rooms on a grid well under the lowest ground, each linked to the rooms beside it both ways.
  void dungeon() {
    int lowest = 255;
    const int x0 = static_cast<int>(lb.x - kVillageX + 1) * 8, y0 = static_cast<int>(lb.y - kVillageY + 1) * 8;
    for (int i = 0; i <= 8; ++i) {
      for (int j = 0; j <= 8; ++j) lowest = std::min<int>(lowest, height_byte(seed, x0 + i, y0 + j));
    }
    const float z = sample_land_height(static_cast<std::uint8_t>(lowest)) - 30;
    const VillageSurfaces& s = names.surfaces;
    const std::vector<std::uint32_t> surfaces{s.rock, s.floor, s.rock, s.doorway};
    const float side = kDungeonRoomSide;
    const float left = 96 - side * (kDungeonColumns - 1) / 2.0f, bottom = 96 - side * (kDungeonRows - 1) / 2.0f;
    for (std::uint32_t r = 0; r < kDungeonRows; ++r) {
      for (std::uint32_t c = 0; c < kDungeonColumns; ++c) {
        new_cell(names.dungeon_room, frame_at(left + side * static_cast<float>(c), bottom + side * static_cast<float>(r), z, 0),
                 surfaces);
      }
    }
    const auto at = [&](std::uint32_t c, std::uint32_t r) { return r * kDungeonColumns + c; };
    // The doors of each room that lead somewhere, in wall order: south, east, north, west.
    struct Door {
      std::uint16_t wall;
      std::uint32_t to;
    };
    std::vector<std::vector<Door>> doors(out.cells.size());
    for (std::uint32_t r = 0; r < kDungeonRows; ++r) {
      for (std::uint32_t c = 0; c < kDungeonColumns; ++c) {
        auto& d = doors[at(c, r)];
        if (r > 0) d.push_back({kDungeonSouth, at(c, r - 1)});
        if (c + 1 < kDungeonColumns) d.push_back({kDungeonEast, at(c + 1, r)});
        if (r + 1 < kDungeonRows) d.push_back({kDungeonNorth, at(c, r + 1)});
        if (c > 0) d.push_back({kDungeonWest, at(c - 1, r)});
      }
    }
    for (std::size_t k = 0; k < out.cells.size(); ++k) {
      EnvCell& cell = out.cells[k];
      for (const Door& door : doors[k]) {
        const auto& back = doors[door.to];
        const auto opposite = static_cast<std::uint16_t>((door.wall + 2) % 4);
        const auto index = std::find_if(back.begin(), back.end(), [&](const Door& b) { return b.wall == opposite; }) - back.begin();
        cell.cell_portals.push_back({0, dungeon_room.portals[door.wall], static_cast<std::uint16_t>(out.cells[door.to].id & 0xFFFF),
                                     static_cast<std::uint16_t>(index)});
      }
      for (std::size_t other = 0; other < out.cells.size(); ++other) {
        if (other != k) cell.visible_cells.push_back(static_cast<std::uint16_t>(out.cells[other].id & 0xFFFF));
      }
      // A lamp in a corner of every room, a boulder in some, and a creature in the middle.
      const Vector3 o = cell.cell_position.origin;
      cell.flags |= EnvCell::kHasStabs;
      cell.stabs.push_back({model(VillageModel::LampPost), frame_at(o.x + 3, o.y + 3, o.z, 0)});
      if (k % 3 == 1) cell.stabs.push_back({model(VillageModel::Rock), frame_at(o.x - 2, o.y + 1.5f, o.z, static_cast<float>(k))});
      if (k == at(1, 1) && !names.creatures.empty()) cell.stabs.push_back({creature(1), frame_at(o.x, o.y - 1, o.z, 1.2f)});
    }
    // The way down: a ring of boulders on the ground above.
    for (int k = 0; k < 5; ++k) {
      const float a = 2 * kPi * static_cast<float>(k) / 5;
      const float x = 96 + 5 * std::cos(a), y = 96 + 5 * std::sin(a);
      stab(model(VillageModel::Rock), frame_at(x, y, ground_at(seed, lb.x, lb.y, x, y) - 0.3f, a));
    }
  }
};

}  // namespace

bool in_village(std::uint8_t x, std::uint8_t y) {
  return std::abs(int{x} - kVillageX) <= 1 && std::abs(int{y} - kVillageY) <= 1;
}

std::uint32_t village_cell_count(std::uint8_t x, std::uint8_t y) {
  if (!in_village(x, y)) return 0;
  if (x == kVillageX && y == kVillageY) return 12;  // six houses of two rooms
  if (x == kDungeonX && y == kDungeonY) return kDungeonColumns * kDungeonRows;
  return 2;  // a farmstead
}

float sample_land_height(std::uint8_t h) {
  const auto i = static_cast<float>(h);
  return i * 0.5f + (h > 160 ? (i - 160) * 1.5f : 0.0f);
}

int village_height(std::uint64_t seed, std::uint32_t gx, std::uint32_t gy, int world) {
  const int x = static_cast<int>(gx) - kGridX, y = static_cast<int>(gy) - kGridY;
  const int outside = chebyshev_outside(x, y, 0, kSpan, 0, kSpan);
  if (outside >= kFade) return world;
  const int village = core_height(seed, std::clamp(x, 0, kSpan), std::clamp(y, 0, kSpan));
  return (village * (kFade - outside) + world * outside) / kFade;
}

std::optional<std::uint16_t> village_terrain_word(std::uint64_t seed, std::uint32_t gx, std::uint32_t gy) {
  const int x = static_cast<int>(gx) - kGridX, y = static_cast<int>(gy) - kGridY;
  if (x < 0 || x > kSpan || y < 0 || y > kSpan) return std::nullopt;
  const bool road = on_road(x, y);
  const int from_green = chebyshev_outside(x, y, kGreenX0, kGreenX1, kGreenY0, kGreenY1);
  const bool yard = farm_near(seed, x, y, 1).has_value();
  std::uint32_t type = kMeadow;
  std::uint32_t odds = 40;
  if (road) {
    type = kRoad;
  } else if (from_green <= 1 || yard) {
    type = kGrass;
  } else {
    // Meadows round the green, woods thickening towards the edges, bare rock on the highest tops.
    const int wet = smooth_field(seed, 0x776F6F64, gx, gy, 4);
    const int from_middle = std::max(std::abs(x - kLaneX), std::abs(y - kStreetY));
    if (hills(seed, x, y) - kGreenHeight > 24) {
      type = kRock, odds = 50;
    } else if (wet + 14 * from_middle > 170) {
      type = kForest, odds = 85;
    } else if (wet > 120) {
      type = kLushGrass, odds = 30;
    }
  }
  SplitMix64 rng(item_seed(seed, 0x7363656E, std::uint64_t{gx} << 32 | gy));
  const bool bare = road || near_road(x, y) || from_green <= 2 || yard;
  const std::uint32_t scenery = !bare && rng.chance(odds) ? rng.between(1, 31) : 0;
  return static_cast<std::uint16_t>((road ? 1 : 0) | type << 2 | scenery << 11);
}

VillageLandblock village_landblock(const LandblockPlan& lb, std::uint64_t seed, const VillageNames& names) {
  Builder b{lb, seed, names, {}, house_room_polygons(), dungeon_room_polygons()};
  b.out.info.id = lb.base() | 0xFFFE;
  if (lb.x == kVillageX && lb.y == kVillageY) {
    b.village();
  } else if (lb.x == kDungeonX && lb.y == kDungeonY) {
    b.dungeon();
  } else if (const auto sq = farm_square(seed, lb.x, lb.y)) {
    b.farm(*sq);
  }
  b.out.info.num_cells = static_cast<std::uint32_t>(b.out.cells.size());
  return std::move(b.out);
}

}  // namespace qm
