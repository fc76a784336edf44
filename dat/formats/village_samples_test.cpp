// Tests of the village models and rooms: they survive their own writer and reader, face the way a
// viewer needs, fit together, and the creatures' idle stays near their resting pose.
#include "dat/formats/village_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {
namespace {

VillageSurfaces surfaces() {
  VillageSurfaces s;
  std::uint32_t id = 0x08000001;
  for (std::uint32_t* field : {&s.bricks, &s.planks, &s.roof_tiles, &s.bark, &s.leaves, &s.needles, &s.rock, &s.water,
                               &s.glass, &s.lamp, &s.hide, &s.floor, &s.doorway}) {
    *field = id++;
  }
  return s;
}

Vector3 centre_of(const Polygon& p, const SortedMap<std::uint16_t, SWVertex>& vertices) {
  Vector3 c;
  for (std::int16_t v : p.vertex_ids) {
    const Vector3& o = vertices.find(static_cast<std::uint16_t>(v))->origin;
    c = {c.x + o.x, c.y + o.y, c.z + o.z};
  }
  const float n = static_cast<float>(p.vertex_ids.size());
  return {c.x / n, c.y / n, c.z / n};
}

// The polygon's facing, from its winding: counter-clockwise seen from the front.
Vector3 facing(const Polygon& p, const SortedMap<std::uint16_t, SWVertex>& vertices) {
  const auto at = [&](std::size_t k) { return vertices.find(static_cast<std::uint16_t>(p.vertex_ids[k]))->origin; };
  const Vector3 a = at(0), b = at(1), c = at(2);
  const Vector3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

TEST(VillageModels, SurviveTheirWriterAndReaderDrawnWithTheirSurfacesInTextureSpace) {
  for (std::size_t k = 0; k < kVillageModelCount; ++k) {
    const auto model = static_cast<VillageModel>(k);
    SCOPED_TRACE(k);
    const std::vector<std::uint8_t> bytes = village_model(model, 0x01000100u + static_cast<std::uint32_t>(k), surfaces(), 9);
    ByteReader r(bytes);
    auto obj = GfxObj::unpack(r);
    ASSERT_TRUE(obj) << obj.error().message();
    EXPECT_EQ(r.remaining(), 0u);
    std::vector<std::uint8_t> again;
    ByteWriter w(again);
    ASSERT_TRUE(obj->pack(w));
    EXPECT_EQ(again, bytes);
    ASSERT_FALSE(obj->drawing_polygons.empty());
    ASSERT_FALSE(obj->physics_polygons.empty());
    for (const auto& [id, p] : obj->drawing_polygons) {
      ASSERT_LT(static_cast<std::size_t>(p.pos_surface), obj->surfaces.size());
      ASSERT_TRUE(p.has_pos_uvs());
      for (std::int16_t v : p.vertex_ids) {
        for (const Vec2Duv& uv : obj->vertices.find(static_cast<std::uint16_t>(v))->uvs) {
          EXPECT_TRUE(uv.u >= 0 && uv.u <= 1 && uv.v >= 0 && uv.v <= 1);
        }
      }
    }
    // The same seed, the same model.
    EXPECT_EQ(village_model(model, 0x01000100u + static_cast<std::uint32_t>(k), surfaces(), 9), bytes);
  }
}

// Solids of one piece face outwards, so that a viewer that culls back faces still draws them.
TEST(VillageModels, SolidsFaceOutwards) {
  for (VillageModel m : {VillageModel::Rock, VillageModel::CreatureBody, VillageModel::CreatureLeg}) {
    const GfxObj obj = build_village_model(m, 0x01000001, surfaces(), 4);
    for (const auto& [id, p] : obj.drawing_polygons) {
      const Vector3 c = centre_of(p, obj.vertices);
      const Vector3 out{c.x - obj.sort_center.x, c.y - obj.sort_center.y, c.z - obj.sort_center.z};
      EXPECT_GT(dot(facing(p, obj.vertices), out), 0) << static_cast<int>(m) << " polygon " << id;
    }
  }
}

// Rooms face inwards, and their portal polygons are the doorways of the walls the names say.
TEST(VillageRooms, FaceInwardsWithDoorwaysInTheirWalls) {
  struct Case {
    Environment env;
    RoomPolygons polygons;
    std::vector<Vector3> doors;  // the outward direction of each portal's wall, in portal order
  };
  const Case cases[] = {
      {build_house_room_environment(0x0D000001, 1), house_room_polygons(), {{0, -1, 0}, {1, 0, 0}}},
      {build_dungeon_room_environment(0x0D000002, 1), dungeon_room_polygons(), {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doors.size());
    const CellStruct& room = *c.env.cells.find(0);
    EXPECT_EQ(room.polygons.size(), c.polygons.count);
    EXPECT_EQ(room.portals, c.polygons.portals);
    ASSERT_EQ(room.portals.size(), c.doors.size());
    float top = 0;
    for (const auto& [id, v] : room.vertex_array.vertices) top = std::max(top, v.origin.z);
    const Vector3 middle{0, 0, top / 2};
    for (const auto& [id, p] : room.polygons) {
      if (p.sides_type == Polygon::kBothSides) continue;  // doorways show both ways
      const Vector3 at = centre_of(p, room.vertex_array.vertices);
      EXPECT_LT(dot(facing(p, room.vertex_array.vertices), {at.x - middle.x, at.y - middle.y, at.z - middle.z}), 0) << id;
    }
    for (std::size_t k = 0; k < room.portals.size(); ++k) {
      const Polygon* door = room.polygons.find(room.portals[k]);
      ASSERT_NE(door, nullptr);
      const Vector3 at = centre_of(*door, room.vertex_array.vertices);
      EXPECT_GT(dot(at, c.doors[k]), 1.0f) << k;  // on that wall, not in the middle of the room
      EXPECT_LT(at.z, 2.1f);
    }
    // The other environment in the same room: both trees and the cell tree parse back.
    std::vector<std::uint8_t> bytes;
    ByteWriter w(bytes);
    ASSERT_TRUE(c.env.pack(w));
    ByteReader r(bytes);
    ASSERT_TRUE(Environment::unpack(r));
  }
}

// A house's two rooms, as the village places them, stay inside its walls and under its roof.
TEST(VillageRooms, HouseRoomsFitInsideTheHouse) {
  const Environment env = build_house_room_environment(0x0D000001, 1);
  const GfxObj house = build_village_model(VillageModel::PlankHouse, 0x01000001, surfaces(), 1);  // the lower one
  float wall = 0;  // the top of the front and back walls
  for (const auto& [id, v] : house.vertices) {
    if (std::abs(v.normal.y) == 1 && std::abs(std::abs(v.origin.y) - kHouseDepth / 2) < 1e-4f) wall = std::max(wall, v.origin.z);
  }
  ASSERT_GT(wall, 2.5f);
  for (float side : {-1.0f, 1.0f}) {
    const float turn = side > 0 ? -1.0f : 1.0f;  // the east room is turned half round
    for (const auto& [id, v] : env.cells.find(0)->vertex_array.vertices) {
      const float x = side * kHouseRoomX + turn * v.origin.x, y = turn * v.origin.y;
      EXPECT_LT(std::abs(x), kHouseWidth / 2);
      EXPECT_LT(std::abs(y), kHouseDepth / 2);
      EXPECT_LT(v.origin.z + kRoomFloorZ, wall);
    }
  }
}

TEST(CreatureIdle, StaysNearTheRestingPoseAndLoops) {
  for (std::uint32_t spines : {0u, 6u}) {
    const std::vector<Frame> rest = creature_rest_pose(spines);
    ASSERT_EQ(rest.size(), 6 + spines);
    const auto frames = creature_idle_frames(rest, 16);
    ASSERT_EQ(frames.size(), 16u);
    float head_turn = 0;
    for (const auto& pose : frames) {
      ASSERT_EQ(pose.size(), rest.size());
      for (std::size_t p = 0; p < pose.size(); ++p) {
        const Vector3 d{pose[p].origin.x - rest[p].origin.x, pose[p].origin.y - rest[p].origin.y,
                        pose[p].origin.z - rest[p].origin.z};
        EXPECT_LT(std::sqrt(dot(d, d)), 0.05f);
        const Quaternion& q = pose[p].orientation;
        EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-5f);
      }
      head_turn = std::max(head_turn, std::abs(pose[1].orientation.z));
    }
    EXPECT_GT(head_turn, 0.03f) << "the head looks about";
    // Feet stay on the ground.
    for (std::size_t leg = 2; leg < 6; ++leg) EXPECT_EQ(frames[5][leg].origin.z, rest[leg].origin.z);
  }
}

}  // namespace
}  // namespace qm
