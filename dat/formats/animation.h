// Animations: per key frame one Frame per part with its hooks, and optional root-motion frames.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/math.h"
#include "dat/formats/setup_model.h"

namespace qm {

// What motion derivation takes from an animation: its id and the origin of each root-motion frame.
struct AnimationRootMotion {
  std::uint32_t id = 0;
  std::vector<Vector3> origins;  // one per key frame when the animation has position frames
};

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
  // The id and the root-motion origins alone, for a caller that needs nothing else: the key frames
  // are checked as read() checks them but not kept. Fails exactly when read() fails; read() then
  // gives the error with its full field context.
  static RecordResult<AnimationRootMotion> read_root_motion(ByteReader& r);

  friend bool operator==(const Animation&, const Animation&) = default;
};

}  // namespace qm
