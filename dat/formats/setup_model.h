// Setup models (multi-part model records) and the key-frame records they share with animations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/math.h"
#include "dat/formats/sorted_map.h"

namespace qm {

// One hook of a key frame. The payload is opaque: its bytes are kept as read, so writing it back
// reproduces the input.
struct AnimationHook {
  static constexpr std::uint32_t kMaxType = 26;

  std::vector<std::uint8_t> payload;
  std::uint32_t hook_type = 0;
  std::uint32_t direction = 0;

  // Payload bytes of a hook type; type 5 (object replacement) has 4 or 6 (see `long_form`), and
  // types above 26 have none.
  static std::size_t payload_size(std::uint32_t hook_type, bool long_form = false);

  static RecordResult<AnimationHook> read(ByteReader& r);
  // Moves past one hook as read() would, failing where it fails, without keeping it.
  static RecordStatus skip(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const AnimationHook&, const AnimationHook&) = default;
};

// One key frame: a Frame per part (the part count is the caller's, not stored) and its hooks.
struct AnimationFrame {
  std::vector<Frame> frames;
  std::vector<AnimationHook> hooks;

  static RecordResult<AnimationFrame> read(ByteReader& r, std::uint32_t part_count);
  // Moves past one key frame as read() would, failing exactly when it fails (with less context in
  // the error), without keeping it.
  static RecordStatus skip(ByteReader& r, std::uint32_t part_count);
  RecordStatus write(ByteWriter& w) const;
  friend bool operator==(const AnimationFrame&, const AnimationFrame&) = default;
};

struct PlacementType {
  AnimationFrame frame;

  static RecordResult<PlacementType> read(ByteReader& r, std::uint32_t part_count);
  RecordStatus write(ByteWriter& w) const { return frame.write(w); }
  friend bool operator==(const PlacementType&, const PlacementType&) = default;
};

struct LocationType {
  static constexpr std::size_t kSize = 32;
  std::int32_t part_id = 0;
  Frame frame;

  // On failure the reader is back at the start of the record.
  static RecordResult<LocationType> read(ByteReader& r);
  friend bool operator==(const LocationType&, const LocationType&) = default;
};

struct CylSphere {
  static constexpr std::size_t kSize = 20;
  Vector3 origin;
  float radius = 0;
  float height = 0;

  // On failure the reader is back at the start of the record.
  static RecordResult<CylSphere> read(ByteReader& r);
  RecordStatus write(ByteWriter& w) const;
  friend bool operator==(const CylSphere&, const CylSphere&) = default;
};

struct LightInfo {
  static constexpr std::size_t kSize = 44;
  Frame viewer_space_location;
  std::uint32_t color = 0;
  float intensity = 0;
  float falloff = 0;
  float cone_angle = 0;

  // On failure the reader is back at the start of the record.
  static RecordResult<LightInfo> read(ByteReader& r);
  RecordStatus write(ByteWriter& w) const;
  friend bool operator==(const LightInfo&, const LightInfo&) = default;
};

// Setup maps are keyed by the four key bytes taken as a signed integer and written in that order.
template <class V>
using SetupMap = SortedMap<std::int32_t, V>;

struct SetupModel {
  static constexpr std::uint32_t kHasParentIndices = 0x1;
  static constexpr std::uint32_t kHasDefaultScales = 0x2;

  std::uint32_t id = 0;
  std::uint32_t flags = 0;  // all bits kept
  std::vector<std::uint32_t> part_ids;
  std::vector<std::uint32_t> parent_indices;  // one per part when flags bit 0 is set, else empty
  std::vector<Vector3> default_scales;        // one per part when flags bit 1 is set, else empty
  SetupMap<LocationType> holding_locations;
  SetupMap<LocationType> connection_points;
  SetupMap<PlacementType> placement_frames;
  std::vector<CylSphere> cyl_spheres;
  std::vector<Sphere> spheres;
  float height = 0;
  float radius = 0;
  float step_up_height = 0;
  float step_down_height = 0;
  Sphere sorting_sphere;
  Sphere selection_sphere;
  SetupMap<LightInfo> lights;
  // A stored 0 reads as absent; absent writes as 0.
  std::optional<std::uint32_t> default_animation;
  std::optional<std::uint32_t> default_script;
  std::optional<std::uint32_t> default_motion_table;
  std::optional<std::uint32_t> default_sound_table;
  std::optional<std::uint32_t> default_script_table;

  // Reads one setup from the start of its payload; bytes after the last field are ignored.
  static RecordResult<SetupModel> unpack(ByteReader& r);
  // Drops what the stripped archives do not need: the lights.
  void prune();
  // Maps come out in ascending signed key order. A parent_indices or default_scales array whose
  // size disagrees with the part count while its flag is set is written as it is.
  RecordStatus pack(ByteWriter& w) const;

  friend bool operator==(const SetupModel&, const SetupModel&) = default;
};

}  // namespace qm
