// Motion tables: motion keys mapped to the animations to play and their stated velocities.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_reader.h"
#include "common/math.h"
#include "dat/formats/sorted_map.h"

namespace qm {

struct MotionAnim {
  static constexpr std::size_t kSize = 16;
  std::uint32_t anim_id = 0;
  std::int32_t low_frame = 0;
  std::int32_t high_frame = 0;
  float framerate = 0;  // key frames per second

  friend bool operator==(const MotionAnim&, const MotionAnim&) = default;
};

struct MotionData {
  static constexpr std::uint8_t kHasVelocity = 0x1;
  static constexpr std::uint8_t kHasOmega = 0x2;

  std::vector<MotionAnim> anims;
  std::optional<Vector3> velocity;
  std::optional<Vector3> omega;
  std::uint8_t bitfield = 0;
  std::uint8_t flags = 0;  // only the velocity and omega bits of the stored byte

  friend bool operator==(const MotionData&, const MotionData&) = default;
};

// Keys are opaque unsigned values, kept in ascending order.
using MotionDataMap = SortedMap<std::uint32_t, MotionData>;

struct MotionTable {
  std::uint32_t id = 0;
  std::uint32_t default_style = 0;
  SortedMap<std::uint32_t, std::uint32_t> style_defaults;
  MotionDataMap cycles;
  MotionDataMap modifiers;
  SortedMap<std::uint32_t, MotionDataMap> links;

  // Reads one table from the start of its payload: the reader position must be the payload
  // offset, because motion data aligns to 4 bytes counted from there. Bytes after the last link
  // are ignored.
  static RecordResult<MotionTable> read(ByteReader& r);

  friend bool operator==(const MotionTable&, const MotionTable&) = default;
};

// One motion data map (count, then key and motion data per entry) at the reader's position.
RecordResult<MotionDataMap> parse_motion_data_map(ByteReader& r);

}  // namespace qm
