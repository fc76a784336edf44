// Animations: per key frame one Frame per part with its hooks, and optional root-motion frames.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/math.h"
#include "dat/formats/setup_model.h"

namespace qm {

struct Animation {
  static constexpr std::uint32_t kHasPositionFrames = 0x1;

  std::uint32_t id = 0;
  bool has_position_frames = false;  // the other flag bits are not kept
  std::uint32_t num_parts = 0;
  std::uint32_t num_frames = 0;
  std::vector<Frame> position_frames;       // num_frames entries when has_position_frames
  std::vector<AnimationFrame> part_frames;  // num_frames entries of num_parts frames each

  // Reads one animation from the start of its payload; bytes after the last key frame are ignored.
  static RecordResult<Animation> read(ByteReader& r);

  friend bool operator==(const Animation&, const Animation&) = default;
};

}  // namespace qm
