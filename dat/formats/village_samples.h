// Hand-shaped sample models of a village: houses, trees, props and creature parts, and the rooms
// inside houses and under ground, so that a scene built from sample data looks like a place.
#pragma once

#include <cstdint>
#include <vector>

#include "common/math.h"
#include "dat/formats/environment.h"
#include "dat/formats/gfx_obj.h"

namespace qm {

// Models stand on their origin (z up, 0 at the ground) with their front towards -y; creature parts
// are centred on theirs.
enum class VillageModel : std::uint8_t {
  BrickHouse,
  PlankHouse,
  Oak,
  Pine,
  Bush,
  Rock,
  Well,
  LampPost,
  Fence,
  CreatureBody,
  CreatureHead,
  CreatureLeg,
  CreatureSpine,
};
inline constexpr std::size_t kVillageModelCount = 13;

// Surface ids (0x08) by what they look like; a model's surface list holds those it draws with.
struct VillageSurfaces {
  std::uint32_t bricks = 0;
  std::uint32_t planks = 0;
  std::uint32_t roof_tiles = 0;
  std::uint32_t bark = 0;       // a solid brown
  std::uint32_t leaves = 0;     // clip maps: holes between the leaves
  std::uint32_t needles = 0;
  std::uint32_t rock = 0;
  std::uint32_t water = 0;
  std::uint32_t glass = 0;      // translucent
  std::uint32_t lamp = 0;       // luminous
  std::uint32_t hide = 0;       // a creature's coat
  std::uint32_t floor = 0;      // rooms
  std::uint32_t doorway = 0;    // rooms' portal polygons
};

// The footprint of both houses, which their two rooms fill: a room each side of x = 0.
inline constexpr float kHouseWidth = 9.6f;  // along x
inline constexpr float kHouseDepth = 6.6f;  // along y
// House-local centres of the rooms' floors: the west one faces the front door, the east one, turned
// half round, the back door; they meet through their east walls.
inline constexpr float kHouseRoomX = 2.35f;
inline constexpr float kRoomFloorZ = 0.05f;  // above the ground, which stays level under a house

// Room Environments: the cell structure 0 of each, with its portal polygons in this order.
inline constexpr float kDungeonRoomSide = 8.0f;  // rooms of a grid this far apart meet wall to wall
enum HouseRoomPortal : std::uint16_t { kHouseRoomFront = 0, kHouseRoomSide = 1 };
enum DungeonRoomPortal : std::uint16_t { kDungeonSouth = 0, kDungeonEast = 1, kDungeonNorth = 2, kDungeonWest = 3 };
// Each room polygon names one of these entries of its cell's surface list.
enum RoomSurface : std::int16_t { kRoomWall = 0, kRoomFloor = 1, kRoomCeiling = 2, kRoomDoorway = 3 };
inline constexpr std::uint32_t kRoomSurfaceCount = 4;

GfxObj build_village_model(VillageModel model, std::uint32_t id, const VillageSurfaces& surfaces, std::uint64_t seed);
std::vector<std::uint8_t> village_model(VillageModel model, std::uint32_t id, const VillageSurfaces& surfaces,
                                        std::uint64_t seed);

// A 4.5 x 6 x 2.9 m room with a door in its south (-y) and east (+x) walls, floor centre at the origin.
Environment build_house_room_environment(std::uint32_t id, std::uint64_t seed);
// An 8 x 8 x 4.5 m vault with a door in each wall.
Environment build_dungeon_room_environment(std::uint32_t id, std::uint64_t seed);
// Cell structure 0 of the two Environments above: how many polygons it has (keys 0 onwards), and
// which of them are its portals, in the order of the enums above.
struct RoomPolygons {
  std::uint32_t count = 0;
  std::vector<std::uint16_t> portals;
};
RoomPolygons house_room_polygons();
RoomPolygons dungeon_room_polygons();

// A quadruped of `spines` + 6 parts: body, head, four legs, then spines along its back; facing +y,
// feet at z = 0. The parts are CreatureBody, CreatureHead, CreatureLeg x 4, CreatureSpine...
std::vector<Frame> creature_rest_pose(std::uint32_t spines);
// A breathing idle around the rest pose: the body and back rise and fall a few centimetres, the head
// turns a few degrees and nods. `frames` key frames of one loop.
std::vector<std::vector<Frame>> creature_idle_frames(const std::vector<Frame>& rest, std::uint32_t frames);

// The rotation about +z by `radians` (counter-clockwise seen from above).
Quaternion rotation_about_z(float radians);

}  // namespace qm
