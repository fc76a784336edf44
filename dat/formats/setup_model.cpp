// Reading, pruning and writing of setup models, key frames and hooks.
#include "dat/formats/setup_model.h"

#include <fmt/format.h>

#include <array>

#include "common/try.h"

namespace qm {
namespace {

// Payload bytes by hook type; type 5 is sized by its content instead.
constexpr std::array<std::uint8_t, AnimationHook::kMaxType + 1> kHookPayloadSize = {
    0, 4, 4, 28, 0, 0, 4,  16, 12, 16, 12, 16, 8,  40,  // 0..13
    4, 4, 4, 0,  4, 8, 12, 16, 12, 8,  12, 4,  40,      // 14..26
};
// Its table entry is a 0 placeholder; payload_size picks 4 or 6 bytes for this type from its
// content instead.
constexpr std::uint32_t kSizedByContentHook = 5;

// Smallest encoded size of a key frame with `part_count` parts: its frames and its hook count.
std::uint64_t min_frame_size(std::uint32_t part_count) { return std::uint64_t{part_count} * Frame::kSize + 4; }

// A record read that returns the reader to the record's start on failure.
template <class T, class Fn>
RecordResult<T> rewinding(ByteReader& r, Fn&& read_fields) {
  // Saves the position before reading. After a success the reader stays past the record; after a
  // failure it is moved back here, so a caller sees no partial advance.
  const std::size_t start = r.position();
  auto result = read_fields();
  if (!result) r.seek(start);
  return result;
}

// Reads `count` pairs of an i32 key and a value, then lets from_entries order them; the setup
// tests expect a repeated key to keep its later value.
template <class V, class ReadValue>
RecordResult<SetupMap<V>> read_setup_map(ByteReader& r, std::uint64_t count, std::size_t min_value_size,
                                         ReadValue&& read_value) {
  std::vector<typename SetupMap<V>::value_type> entries;
  // One entry is at least its 4 key bytes plus the smallest encoding of its value.
  reserve_bounded(entries, count, r, 4 + min_value_size);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::int32_t key = 0;
    QM_TRY(key, r.i32());
    V value;
    // A failing key or value returns at once, and entries read so far are dropped.
    QM_TRY(value, read_value());
    entries.emplace_back(key, std::move(value));
  }
  return SetupMap<V>::from_entries(std::move(entries));
}

// Writes the count, then each key, part_id and frame: the same 32-byte layout LocationType::read
// takes.
void write_location_map(ByteWriter& w, const SetupMap<LocationType>& map) {
  w.u32(static_cast<std::uint32_t>(map.size()));
  for (const auto& [key, location] : map) {
    w.i32(key);
    w.i32(location.part_id);
    location.frame.write(w);
  }
}

// Absent writes as 0, and an optional that holds 0 also writes 0, so it reads back as absent.
void write_optional_id(ByteWriter& w, const std::optional<std::uint32_t>& id) { w.u32(id.value_or(0)); }

std::optional<std::uint32_t> optional_id(std::uint32_t stored) {
  return stored == 0 ? std::nullopt : std::optional<std::uint32_t>(stored);
}

}  // namespace

// Types above kMaxType give 0. Type 5 gives 6 in long form and 4 otherwise. Other types come from
// the table, e.g. type 3 gives 28 and type 13 gives 40.
std::size_t AnimationHook::payload_size(std::uint32_t hook_type, bool long_form) {
  if (hook_type > kMaxType) return 0;
  if (hook_type == kSizedByContentHook) return long_form ? 6 : 4;
  return kHookPayloadSize[hook_type];
}

namespace {

// The payload is a span over bytes taken from the reader, not a copy, so it is only valid while
// those bytes live. This lets skip avoid allocating.
struct HookInPlace {
  std::uint32_t hook_type = 0;
  std::uint32_t direction = 0;
  std::span<const std::uint8_t> payload;
};

RecordResult<HookInPlace> read_hook_in_place(ByteReader& r) {
  HookInPlace hook;
  QM_TRY(hook.hook_type, r.u32());
  QM_TRY(hook.direction, r.u32());
  // The type is checked only after the direction is read, so the error position lies past the 8
  // header bytes.
  if (hook.hook_type > AnimationHook::kMaxType) {
    return std::unexpected(
        RecordError::custom(fmt::format("Unsupported AnimationHook type: 0x{:08X}", hook.hook_type), r.position()));
  }
  bool long_form = false;
  if (hook.hook_type == kSizedByContentHook) {
    // A u16 part index, then a packed id: a u16 whose top bit announces a second u16. No padding
    // follows, so the hook may end off a 4-byte boundary.
    // Where reading the part index, then the id, would run out.
    if (r.remaining() < 4) return std::unexpected(RecordError::end_of_data(r.position() + (r.remaining() >= 2 ? 2 : 0)));
    // Peeks, without advancing, at byte 3: the high byte of the little-endian id u16. For 07 00 23
    // 81 it is 0x81, so the long form takes 6 bytes; for 07 00 34 12 it is 0x12, so 4 bytes.
    long_form = (r.data()[r.position() + 3] & 0x80) != 0;
  }
  // take fails with end of data when the payload is short, e.g. type 13 with 39 of its 40 bytes
  // left.
  QM_TRY(hook.payload, r.take(AnimationHook::payload_size(hook.hook_type, long_form)));
  return hook;
}

}  // namespace

RecordResult<AnimationHook> AnimationHook::read(ByteReader& r) {
  HookInPlace in_place;
  QM_TRY(in_place, read_hook_in_place(r));
  AnimationHook hook;
  hook.hook_type = in_place.hook_type;
  hook.direction = in_place.direction;
  // Copies the viewed bytes so the hook owns its payload after the input buffer goes away.
  hook.payload.assign(in_place.payload.begin(), in_place.payload.end());
  return hook;
}

// Runs the same checks as read, so it fails in the same cases, but drops the payload view.
RecordStatus AnimationHook::skip(ByteReader& r) {
  auto hook = read_hook_in_place(r);
  if (!hook) return std::unexpected(std::move(hook.error()));
  return {};
}

// Writes the payload as stored, without checking its length against payload_size.
void AnimationHook::write(ByteWriter& w) const {
  w.u32(hook_type);
  w.u32(direction);
  w.bytes(payload);
}

// The part count comes from the caller: `part_count` frames, then a u32 hook count, then the
// hooks.
RecordResult<AnimationFrame> AnimationFrame::read(ByteReader& r, std::uint32_t part_count) {
  AnimationFrame frame;
  reserve_bounded(frame.frames, part_count, r, Frame::kSize);
  for (std::uint32_t i = 0; i < part_count; ++i) {
    Frame f;
    QM_TRY(f, Frame::read(r));
    frame.frames.push_back(f);
  }
  std::uint32_t hook_count = 0;
  QM_TRY(hook_count, r.u32());
  // Each hook needs at least its 8 bytes of type and direction.
  reserve_bounded(frame.hooks, hook_count, r, 8);
  for (std::uint32_t i = 0; i < hook_count; ++i) {
    AnimationHook hook;
    QM_TRY(hook, AnimationHook::read(r));
    frame.hooks.push_back(std::move(hook));
  }
  return frame;
}

RecordStatus AnimationFrame::skip(ByteReader& r, std::uint32_t part_count) {
  // A part's frame is plain floats: only running out of bytes can fail it.
  // The frames are 4-byte fields: the first that does not fit is where reading them would stop.
  if (std::uint64_t{part_count} * Frame::kSize > r.remaining()) {
    // Reports where read would stop: at the last whole 4-byte field. With one part (28 bytes) and
    // 10 bytes left at p, that is p + 8, where the third float would fail.
    return std::unexpected(RecordError::end_of_data(r.position() + r.remaining() / 4 * 4));
  }
  // The product was just checked to fit in the remaining bytes, so it cannot overflow here.
  r.seek(r.position() + std::size_t{part_count} * Frame::kSize);
  std::uint32_t hook_count = 0;
  QM_TRY(hook_count, r.u32());
  for (std::uint32_t i = 0; i < hook_count; ++i) QM_CHECK(AnimationHook::skip(r));
  return {};
}

// The frame count is not written, so frames.size() must match the part count a reader will pass,
// or everything after it is misaligned.
RecordStatus AnimationFrame::write(ByteWriter& w) const {
  for (const auto& f : frames) f.write(w);
  w.u32(static_cast<std::uint32_t>(hooks.size()));
  for (const auto& hook : hooks) hook.write(w);
  return {};
}

RecordResult<PlacementType> PlacementType::read(ByteReader& r, std::uint32_t part_count) {
  PlacementType placement;
  QM_TRY(placement.frame, AnimationFrame::read(r, part_count));
  return placement;
}

// A failure carries a field context and leaves the reader at the record's start.
RecordResult<LocationType> LocationType::read(ByteReader& r) {
  return rewinding<LocationType>(r, [&]() -> RecordResult<LocationType> {
    LocationType location;
    QM_TRY_FIELD(location.part_id, r.i32(), "part_id", "LocationType");
    QM_TRY_FIELD(location.frame, Frame::read(r), "frame", "LocationType");
    return location;
  });
}

RecordResult<CylSphere> CylSphere::read(ByteReader& r) {
  return rewinding<CylSphere>(r, [&]() -> RecordResult<CylSphere> {
    CylSphere cyl;
    QM_TRY_FIELD(cyl.origin, Vector3::read(r), "origin", "CylSphere");
    QM_TRY_FIELD(cyl.radius, r.f32(), "radius", "CylSphere");
    QM_TRY_FIELD(cyl.height, r.f32(), "height", "CylSphere");
    return cyl;
  });
}

RecordStatus CylSphere::write(ByteWriter& w) const {
  origin.write(w);
  w.f32(radius);
  w.f32(height);
  return {};
}

RecordResult<LightInfo> LightInfo::read(ByteReader& r) {
  return rewinding<LightInfo>(r, [&]() -> RecordResult<LightInfo> {
    LightInfo light;
    QM_TRY_FIELD(light.viewer_space_location, Frame::read(r), "viewer_space_location", "LightInfo");
    QM_TRY_FIELD(light.color, r.u32(), "color", "LightInfo");
    QM_TRY_FIELD(light.intensity, r.f32(), "intensity", "LightInfo");
    QM_TRY_FIELD(light.falloff, r.f32(), "falloff", "LightInfo");
    QM_TRY_FIELD(light.cone_angle, r.f32(), "cone_angle", "LightInfo");
    return light;
  });
}

RecordStatus LightInfo::write(ByteWriter& w) const {
  viewer_space_location.write(w);
  w.u32(color);
  w.f32(intensity);
  w.f32(falloff);
  w.f32(cone_angle);
  return {};
}

// The fields are read strictly in stream order, and any failure returns at once with no partial
// model.
RecordResult<SetupModel> SetupModel::unpack(ByteReader& r) {
  SetupModel s;
  QM_TRY(s.id, r.u32());
  QM_TRY(s.flags, r.u32());
  std::uint32_t part_count = 0;
  QM_TRY(part_count, r.u32());

  reserve_bounded(s.part_ids, part_count, r, 4);
  for (std::uint32_t i = 0; i < part_count; ++i) {
    std::uint32_t part = 0;
    QM_TRY(part, r.u32());
    s.part_ids.push_back(part);
  }
  // Only bits 0 and 1 steer the layout; other flag bits are kept but do not change what is read.
  if ((s.flags & kHasParentIndices) != 0) {
    reserve_bounded(s.parent_indices, part_count, r, 4);
    for (std::uint32_t i = 0; i < part_count; ++i) {
      std::uint32_t parent = 0;
      QM_TRY(parent, r.u32());
      s.parent_indices.push_back(parent);
    }
  }
  if ((s.flags & kHasDefaultScales) != 0) {
    reserve_bounded(s.default_scales, part_count, r, Vector3::kSize);
    for (std::uint32_t i = 0; i < part_count; ++i) {
      Vector3 scale;
      QM_TRY(scale, Vector3::read(r));
      s.default_scales.push_back(scale);
    }
  }

  // One reader lambda serves both location maps; `count` is reused for each one that follows.
  const auto read_location = [&] { return LocationType::read(r); };
  std::uint32_t count = 0;
  QM_TRY(count, r.u32());
  QM_TRY(s.holding_locations, read_setup_map<LocationType>(r, count, LocationType::kSize, read_location));
  QM_TRY(count, r.u32());
  QM_TRY(s.connection_points, read_setup_map<LocationType>(r, count, LocationType::kSize, read_location));

  // Read as signed, unlike the other counts, so that a negative value can be rejected with its
  // position just past the count.
  std::int32_t placement_count = 0;
  QM_TRY(placement_count, r.i32());
  if (placement_count < 0) {
    return std::unexpected(RecordError::custom(
        fmt::format("SetupModel 0x{:08X} declared negative placement count {}", s.id, placement_count), r.position()));
  }
  // The product is computed in 64 bits, since part_count can be up to 2^32−1. Two parts give 2 ×
  // 28 + 4 = 60 bytes.
  const std::uint64_t placement_size = min_frame_size(part_count);
  // The count is non-negative here, so the cast to u32 is exact.
  QM_TRY(s.placement_frames, read_setup_map<PlacementType>(r, static_cast<std::uint32_t>(placement_count),
                                                           static_cast<std::size_t>(placement_size),
                                                           [&] { return PlacementType::read(r, part_count); }));

  QM_TRY(count, r.u32());
  reserve_bounded(s.cyl_spheres, count, r, CylSphere::kSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    CylSphere cyl;
    QM_TRY(cyl, CylSphere::read(r));
    s.cyl_spheres.push_back(cyl);
  }
  QM_TRY(count, r.u32());
  reserve_bounded(s.spheres, count, r, Sphere::kSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    Sphere sphere;
    QM_TRY(sphere, Sphere::read(r));
    s.spheres.push_back(sphere);
  }

  QM_TRY(s.height, r.f32());
  QM_TRY(s.radius, r.f32());
  QM_TRY(s.step_up_height, r.f32());
  QM_TRY(s.step_down_height, r.f32());
  QM_TRY(s.sorting_sphere, Sphere::read(r));
  QM_TRY(s.selection_sphere, Sphere::read(r));

  QM_TRY(count, r.u32());
  QM_TRY(s.lights, read_setup_map<LightInfo>(r, count, LightInfo::kSize, [&] { return LightInfo::read(r); }));

  // The five ids are read in a fixed order. Anything after the last one is left unread.
  std::uint32_t stored = 0;
  QM_TRY(stored, r.u32());
  s.default_animation = optional_id(stored);
  QM_TRY(stored, r.u32());
  s.default_script = optional_id(stored);
  QM_TRY(stored, r.u32());
  s.default_motion_table = optional_id(stored);
  QM_TRY(stored, r.u32());
  s.default_sound_table = optional_id(stored);
  QM_TRY(stored, r.u32());
  s.default_script_table = optional_id(stored);
  return s;
}

// Only the lights go; pack then writes a light count of 0 in their place.
void SetupModel::prune() { lights.clear(); }

// Writes fields in unpack's order, with each map in ascending signed key order. Every count is the
// size of its container, cast to 32 bits.
RecordStatus SetupModel::pack(ByteWriter& w) const {
  w.u32(id);
  w.u32(flags);
  w.u32(static_cast<std::uint32_t>(part_ids.size()));
  for (std::uint32_t part : part_ids) w.u32(part);
  // With a flag clear its array is not written even if non-empty, and with it set the array is
  // written at whatever size it has.
  if ((flags & kHasParentIndices) != 0) {
    for (std::uint32_t parent : parent_indices) w.u32(parent);
  }
  if ((flags & kHasDefaultScales) != 0) {
    for (const auto& scale : default_scales) scale.write(w);
  }
  write_location_map(w, holding_locations);
  write_location_map(w, connection_points);
  // Written as u32, but unpack reads this count as i32 and rejects negative values, so more than
  // 2^31−1 placements would not read back.
  w.u32(static_cast<std::uint32_t>(placement_frames.size()));
  for (const auto& [key, placement] : placement_frames) {
    w.i32(key);
    QM_CHECK(placement.write(w));
  }
  w.u32(static_cast<std::uint32_t>(cyl_spheres.size()));
  for (const auto& cyl : cyl_spheres) QM_CHECK(cyl.write(w));
  w.u32(static_cast<std::uint32_t>(spheres.size()));
  for (const auto& sphere : spheres) sphere.write(w);
  w.f32(height);
  w.f32(radius);
  w.f32(step_up_height);
  w.f32(step_down_height);
  sorting_sphere.write(w);
  selection_sphere.write(w);
  w.u32(static_cast<std::uint32_t>(lights.size()));
  for (const auto& [key, light] : lights) {
    w.i32(key);
    QM_CHECK(light.write(w));
  }
  // The same order as the reads at the end of unpack; absent ids become 0.
  write_optional_id(w, default_animation);
  write_optional_id(w, default_script);
  write_optional_id(w, default_motion_table);
  write_optional_id(w, default_sound_table);
  write_optional_id(w, default_script_table);
  return {};
}

}  // namespace qm
