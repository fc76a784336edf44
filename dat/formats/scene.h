// Scenes (0x12): the scenery objects a terrain vertex may grow, each with the odds and ranges of its placement.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/math.h"

namespace qm {

struct SceneObject {
  static constexpr std::size_t kSize = 4 + Frame::kSize + 8 * 4 + 3 * 4;
  static_assert(kSize == 76);

  std::uint32_t object_id = 0;  // a graphics object or setup
  Frame base_location;
  float frequency = 0;
  float displace_x = 0;
  float displace_y = 0;
  float min_scale = 0;
  float max_scale = 0;
  float max_rotation = 0;  // degrees
  float min_slope = 0;
  float max_slope = 0;
  std::uint32_t align = 0;
  std::uint32_t orient = 0;
  std::uint32_t weenie_object = 0;

  friend bool operator==(const SceneObject&, const SceneObject&) = default;
};

struct Scene {
  std::uint32_t id = 0;
  std::vector<SceneObject> objects;

  static RecordResult<Scene> unpack(ByteReader& r);
  void pack(ByteWriter& w) const;

  friend bool operator==(const Scene&, const Scene&) = default;
};

}  // namespace qm
