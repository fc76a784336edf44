// Sample payload builders and the writers for animations and motion tables.
#include "dat/formats/motion_samples.h"

#include <cmath>
#include <set>

#include "common/byte_writer.h"
#include "dat/formats/setup_model.h"

namespace qm {
namespace {

// A braced initialiser evaluates its elements left to right, so x, y and z take the draws in that
// order and the result is reproducible.
Vector3 random_vector(SplitMix64& rng, float lo, float hi) {
  return {rng.real(lo, hi), rng.real(lo, hi), rng.real(lo, hi)};
}

// A rotation: a unit quaternion, as every orientation of the game's records is.
Quaternion random_rotation(SplitMix64& rng) {
  // Four components drawn between -1 and 1, then divided by their length.
  const Quaternion q{rng.real(-1.0f, 1.0f), rng.real(-1.0f, 1.0f), rng.real(-1.0f, 1.0f), rng.real(-1.0f, 1.0f)};
  const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // A near-zero draw would divide by almost nothing, so it falls back to the identity rotation.
  if (len < 1e-3f) return {1, 0, 0, 0};
  return {q.w / len, q.x / len, q.y / len, q.z / len};
}

Frame random_frame(SplitMix64& rng) {
  Frame f;
  f.origin = random_vector(rng, -2.0f, 2.0f);
  f.orientation = random_rotation(rng);
  return f;
}

// The pool must not be empty; every caller checks that before it calls.
std::uint32_t pick_from(SplitMix64& rng, std::span<const std::uint32_t> pool) {
  return pool[rng.below(static_cast<std::uint32_t>(pool.size()))];
}

AnimationHook random_hook(SplitMix64& rng, std::uint32_t hook_type, std::span<const std::uint32_t> models) {
  AnimationHook hook;
  hook.hook_type = hook_type;
  // The direction is one of three values, 0 to 2.
  hook.direction = rng.below(3);  // forward, backward, both
  if (hook_type == 5) {
    // Object replacement: a u16 part index, then a packed graphics object id, one u16 or, when its top
    // bit is set, two. Low bytes from 0x80 up come up often: they tell the real layout from others.
    const bool long_form = rng.chance(50);
    auto put16 = [&](std::uint32_t v) {
      hook.payload.push_back(static_cast<std::uint8_t>(v & 0xFF));
      hook.payload.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    };
    put16(rng.below(64));
    if (!models.empty()) {
      // The id less the graphics object prefix: one u16 below 0x8000, else the high half with bit 15 set, then the low half.
      const std::uint32_t value = pick_from(rng, models) & 0x00FFFFFFu;
      if (value < 0x8000 && !long_form) {
        put16(value);
      } else {
        put16(0x8000 | value >> 16);
        put16(value & 0xFFFF);
      }
      return hook;
    }
    // With no models, the id is made up: 15 random bits with the top bit set only in the long
    // form, which adds a second random u16.
    put16((rng.u32() & 0x7FFF) | (long_form ? 0x8000 : 0));
    if (long_form) put16(rng.u32());
    return hook;
  }
  // Every other type has a fixed payload size, filled with random bytes.
  hook.payload.resize(AnimationHook::payload_size(hook_type));
  for (auto& b : hook.payload) b = static_cast<std::uint8_t>(rng.u32());
  return hook;
}

// Hook types drawn so that the sized-by-content type 5 and the empty types come up often.
std::uint32_t random_hook_type(SplitMix64& rng) {
  static constexpr std::uint32_t kFavoured[] = {5, 5, 4, 17, 0, 1, 3, 13, 26};
  // Half the time it draws from the favoured list, where 5 appears twice. Otherwise it draws
  // uniformly from 0 to kMaxType.
  if (rng.chance(50)) return kFavoured[rng.below(std::size(kFavoured))];
  return rng.below(AnimationHook::kMaxType + 1);
}

AnimationFrame random_key_frame(SplitMix64& rng, std::uint32_t parts, std::uint32_t max_hooks,
                                std::span<const std::uint32_t> models) {
  AnimationFrame frame;
  for (std::uint32_t i = 0; i < parts; ++i) frame.frames.push_back(random_frame(rng));
  // From 0 to max_hooks hooks, inclusive.
  const std::uint32_t hooks = rng.below(max_hooks + 1);
  for (std::uint32_t i = 0; i < hooks; ++i) frame.hooks.push_back(random_hook(rng, random_hook_type(rng), models));
  return frame;
}

// A fixed value takes no draw, so fixing one option also shifts every later draw for the same
// seed.
std::uint32_t pick(SplitMix64& rng, const std::optional<std::uint32_t>& fixed, std::uint32_t lo, std::uint32_t hi) {
  return fixed ? *fixed : rng.between(lo, hi);
}

// A repeated key replaces the earlier entry, so the map can hold fewer than count entries.
// Attempts stop at count * 4 + 64, for example 76 when count is 3.
template <class V>
SetupMap<V> random_setup_map(SplitMix64& rng, std::uint32_t count, auto&& make) {
  SetupMap<V> map;
  // Bounded, so a count beyond the key space ends (with fewer entries) instead of spinning.
  for (std::uint64_t attempts = 0; map.size() < count && attempts < std::uint64_t{count} * 4 + 64; ++attempts) {
    // Mostly small keys, sometimes ones with the top bit set, which sort first.
    const std::int32_t key = rng.chance(20) ? static_cast<std::int32_t>(rng.u32() | 0x80000000u)
                                            : static_cast<std::int32_t>(rng.below(0x70));
    map.insert_or_assign(key, make());
  }
  return map;
}

// Layout: the animation count as a u8, the bitfield, a presence byte from the optionals, zeros up
// to a multiple of 4 of the writer's position, 16 bytes per animation, then the present vectors.
void write_motion_data(ByteWriter& w, const MotionData& d) {
  // The count is cut to 8 bits, so more than 255 animations would be written short.
  w.u8(static_cast<std::uint8_t>(d.anims.size()));
  w.u8(d.bitfield);
  // Presence is worked out from the optionals, not from d.flags.
  w.u8(static_cast<std::uint8_t>((d.velocity ? MotionData::kHasVelocity : 0) | (d.omega ? MotionData::kHasOmega : 0)));
  while (w.position() % 4 != 0) w.u8(0);
  for (const auto& anim : d.anims) {
    w.u32(anim.anim_id);
    w.i32(anim.low_frame);
    w.i32(anim.high_frame);
    w.f32(anim.framerate);
  }
  if (d.velocity) d.velocity->write(w);
  if (d.omega) d.omega->write(w);
}

MotionData random_motion_data(SplitMix64& rng, bool velocity, std::uint32_t anim_count,
                              const std::vector<std::uint32_t>& anim_ids, float framerate) {
  MotionData d;
  d.bitfield = static_cast<std::uint8_t>(rng.below(4));
  for (std::uint32_t i = 0; i < anim_count; ++i) {
    MotionAnim anim;
    // The animation id comes from the pool when one is given; otherwise it is made up under the
    // 0x03000000 prefix.
    anim.anim_id = anim_ids.empty() ? 0x03000000u | rng.below(0x10000) : anim_ids[rng.below(anim_ids.size())];
    anim.low_frame = 0;
    // Half the animations get a high frame of -1; the rest get a value from 0 to 39.
    anim.high_frame = rng.chance(50) ? -1 : static_cast<std::int32_t>(rng.below(40));
    anim.framerate = framerate;
    d.anims.push_back(anim);
  }
  if (velocity) d.velocity = random_vector(rng, -4.0f, 4.0f);
  if (rng.chance(30)) d.omega = Vector3{0.0f, 0.0f, rng.real(-3.0f, 3.0f)};
  // flags mirrors the presence bits that write_motion_data computes.
  d.flags = static_cast<std::uint8_t>((d.velocity ? 1 : 0) | (d.omega ? 2 : 0));
  return d;
}

// A cycle key: a style in the high half and a motion in the low half. The styles are spread over
// 3072 values so that large sampled tables still find distinct keys.
std::uint32_t motion_key(SplitMix64& rng, std::uint16_t motion) {
  // Example: draws of 2 and 1 give style 0x3D + 2 + 0x100 = 0x013F, so motion 5 makes the key
  // 0x013F0005. There are 12 × 256 = 3072 styles.
  const std::uint32_t style = 0x003D + rng.below(12) + (rng.below(0x100) << 8);
  return style << 16 | motion;
}

}  // namespace

std::vector<std::uint8_t> sample_setup_model(std::uint64_t seed, std::uint32_t id, const SetupSampleOptions& options) {
  // Each builder mixes the seed with its own constant, so one seed gives unrelated streams to
  // setups, animations and motion tables.
  SplitMix64 rng(seed ^ 0x5E7095E7ull);
  SetupModel s;
  s.id = id;
  s.flags = (options.parent_indices ? SetupModel::kHasParentIndices : 0) |
            (options.default_scales ? SetupModel::kHasDefaultScales : 0) | (rng.chance(25) ? 0x8u : 0);
  const std::uint32_t parts = pick(rng, options.part_count, 1, 8);
  for (std::uint32_t i = 0; i < parts; ++i) {
    s.part_ids.push_back(options.part_pool.empty() ? 0x01000000u | rng.below(0x4000) : pick_from(rng, options.part_pool));
    // Part 0 gets 0xFFFFFFFF, and part i gets an index below i, so following parents always ends
    // without looping.
    if (options.parent_indices) s.parent_indices.push_back(i == 0 ? 0xFFFFFFFFu : rng.below(i));
    if (options.default_scales) {
      // Scales are uniform: the same factor on all three axes.
      const float k = rng.chance(70) ? 1.0f : rng.real(0.5f, 2.0f);
      s.default_scales.push_back({k, k, k});
    }
  }
  // The part index stays below parts, so every location names an existing part.
  const auto location = [&] { return LocationType{static_cast<std::int32_t>(rng.below(parts)), random_frame(rng)}; };
  s.holding_locations = random_setup_map<LocationType>(rng, rng.below(4), location);
  s.connection_points = random_setup_map<LocationType>(rng, rng.below(3), location);
  s.placement_frames = random_setup_map<PlacementType>(rng, pick(rng, options.placement_count, 1, 3),
                                                       [&] { return PlacementType{random_key_frame(rng, parts, 3, options.part_pool)}; });
  for (std::uint32_t i = rng.below(3); i > 0; --i) {
    s.cyl_spheres.push_back({random_vector(rng, -1.0f, 1.0f), rng.real(0.1f, 1.0f), rng.real(0.5f, 2.0f)});
  }
  for (std::uint32_t i = rng.below(4); i > 0; --i) {
    s.spheres.push_back({random_vector(rng, -1.0f, 1.0f), rng.real(0.1f, 1.5f)});
  }
  s.height = rng.real(0.5f, 3.0f);
  s.radius = rng.real(0.2f, 1.5f);
  s.step_up_height = rng.real(0.0f, 0.5f);
  s.step_down_height = rng.real(0.0f, 0.5f);
  s.sorting_sphere = {random_vector(rng, -1.0f, 1.0f), rng.real(0.5f, 3.0f)};
  s.selection_sphere = {random_vector(rng, -1.0f, 1.0f), rng.real(0.5f, 3.0f)};
  s.lights = random_setup_map<LightInfo>(rng, pick(rng, options.light_count, 0, 3), [&] {
    // The top byte of the u32 is always 0xFF.
    return LightInfo{random_frame(rng), rng.u32() | 0xFF000000u, rng.real(0.0f, 2.0f), rng.real(1.0f, 10.0f),
                     rng.real(0.0f, 1.5f)};
  });
  if (options.other_default_ids) {
    const auto id_from = [&](std::span<const std::uint32_t> pool, std::uint32_t prefix) {
      // The made-up id is drawn even when a pool is used, so each default takes the same number of
      // draws whether or not its pool is given.
      const std::uint32_t made_up = prefix | rng.between(1, 0xFFFF);
      return pool.empty() ? made_up : pick_from(rng, pool);
    };
    if (rng.chance(60)) s.default_animation = id_from(options.animation_pool, 0x03000000u);
    if (rng.chance(30)) s.default_script = id_from(options.script_pool, 0x33000000u);
    if (rng.chance(50)) s.default_sound_table = id_from(options.sound_table_pool, 0x20000000u);
    if (rng.chance(40)) s.default_script_table = id_from(options.script_table_pool, 0x34000000u);
  }
  s.default_motion_table = options.default_motion_table;
  // A zero default_motion_table option means none is set.
  if (s.default_motion_table == 0u) s.default_motion_table.reset();

  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  (void)s.pack(w);  // cannot fail into memory
  return out;
}

std::vector<std::uint8_t> sample_animation(std::uint64_t seed, std::uint32_t id,
                                           const AnimationSampleOptions& options) {
  SplitMix64 rng(seed ^ 0xA111A7E5ull);
  Animation a;
  a.id = id;
  a.num_parts = pick(rng, options.num_parts, 1, 6);
  a.num_frames = pick(rng, options.num_frames, 1, 12);
  a.has_position_frames = options.position_frames;
  if (a.has_position_frames) {
    for (std::uint32_t i = 0; i < a.num_frames; ++i) {
      Frame f = random_frame(rng);
      // A constant origin wins over zero_sum_positions.
      if (options.constant_origin) {
        f.origin = *options.constant_origin;
      } else if (options.zero_sum_positions) {
        // Pairs (v, -v) cancel exactly in any running sum; an odd last frame stays at the origin.
        if (i % 2 == 1) {
          // Example: with five frames, origins are v, -v, w, -w, then 0, and the running sum
          // returns to zero after frames 1, 3 and 4.
          f.origin = {-a.position_frames.back().origin.x, -a.position_frames.back().origin.y,
                      -a.position_frames.back().origin.z};
        } else if (i + 1 == a.num_frames) {
          f.origin = {};
        }
      }
      a.position_frames.push_back(f);
    }
  }
  // Part frames are drawn only after all the position frames.
  for (std::uint32_t i = 0; i < a.num_frames; ++i) {
    a.part_frames.push_back(random_key_frame(rng, a.num_parts, options.max_hooks_per_frame, options.replacement_pool));
  }
  return pack_animation(a, options.extra_flags);
}

std::vector<std::uint8_t> sample_motion_table(std::uint64_t seed, std::uint32_t id,
                                              const MotionTableSampleOptions& options) {
  SplitMix64 rng(seed ^ 0x3071013Bull);
  MotionTable t;
  t.id = id;
  // When not fixed, the default style is one of the 12 values from 0x8000003D up.
  t.default_style = options.default_style ? *options.default_style : 0x8000003Du + rng.below(12);

  for (std::uint32_t i = pick(rng, options.style_defaults, 0, 3); i > 0; --i) {
    // A repeated style replaces the earlier entry, so there can be fewer defaults than were drawn.
    t.style_defaults.insert_or_assign(0x8000003Du + rng.below(12), 0x41000003u + rng.below(0x10));
  }

  // A key not used yet; none once the draws keep colliding (a count beyond the key space is capped).
  std::set<std::uint32_t> used;
  // The used set is shared by stated, derived and plain cycles, so their keys never collide.
  // Modifiers and links do not use it.
  const auto fresh_key = [&](auto&& draw) -> std::optional<std::uint32_t> {
    for (int attempt = 0; attempt < 256; ++attempt) {
      const std::uint32_t key = draw();
      if (used.insert(key).second) return key;
    }
    return std::nullopt;
  };
  const auto random_framerate = [&] {
    return options.derived_framerate ? *options.derived_framerate : rng.real(10.0f, 30.0f);
  };

  for (std::uint32_t i = pick(rng, options.stated_cycles, 1, 4); i > 0; --i) {
    const auto key = fresh_key([&] { return motion_key(rng, static_cast<std::uint16_t>(rng.between(1, 0x20))); });
    if (!key) break;
    // Stated cycles always carry a velocity and have 0 to 2 animations.
    t.cycles.insert_or_assign(*key, random_motion_data(rng, true, rng.between(0, 2), options.animation_ids, random_framerate()));
  }
  // Without animation ids no derived cycles are added, whatever the option says.
  const std::uint32_t derived =
      options.derived_cycles ? *options.derived_cycles : (options.animation_ids.empty() ? 0 : rng.between(1, 3));
  if (!options.animation_ids.empty()) {
    for (std::uint32_t i = 0; i < derived; ++i) {
      // Derived cycles use motion 5 or 7 only.
      const auto key = fresh_key([&] { return motion_key(rng, rng.chance(50) ? 5 : 7); });
      if (!key) break;
      // Derived cycles carry no velocity and have at least one animation.
      const std::uint32_t anims = pick(rng, options.anims_per_derived_cycle, 1, 3);
      t.cycles.insert_or_assign(*key, random_motion_data(rng, false, anims, options.animation_ids, random_framerate()));
    }
  }
  for (std::uint32_t i = pick(rng, options.plain_cycles, 0, 3); i > 0; --i) {
    const auto key = fresh_key([&] {
      std::uint16_t motion = 5;
      while (motion == 5 || motion == 7) motion = static_cast<std::uint16_t>(rng.between(1, 0x20));
      return motion_key(rng, motion);
    });
    if (!key) break;
    t.cycles.insert_or_assign(*key, random_motion_data(rng, false, rng.between(0, 2), options.animation_ids, random_framerate()));
  }

  for (std::uint32_t i = pick(rng, options.modifiers, 0, 3); i > 0; --i) {
    // Modifiers use motions 0x20 to 0x60 and skip fresh_key, so a repeated key replaces an earlier
    // one.
    t.modifiers.insert_or_assign(motion_key(rng, static_cast<std::uint16_t>(rng.between(0x20, 0x60))),
                                 random_motion_data(rng, rng.chance(50), rng.between(0, 1), options.animation_ids, 30.0f));
  }
  for (std::uint32_t i = pick(rng, options.links, 0, 3); i > 0; --i) {
    MotionDataMap link;
    for (std::uint32_t j = rng.between(1, 3); j > 0; --j) {
      // Inner keys are 0x41000000 plus 0 to 0x1F; repeats replace.
      link.insert_or_assign(0x41000000u | rng.below(0x20),
                            random_motion_data(rng, rng.chance(20), rng.between(1, 2), options.animation_ids, 30.0f));
    }
    t.links.insert_or_assign(motion_key(rng, static_cast<std::uint16_t>(rng.between(1, 0x20))), std::move(link));
  }
  if (options.idle) {
    // This comes last, so it overwrites any earlier style default or cycle with the same keys.
    t.style_defaults.insert_or_assign(t.default_style, kReadySubstate);
    MotionData idle;
    idle.anims.push_back(*options.idle);
    t.cycles.insert_or_assign(cycle_key(t.default_style, kReadySubstate), std::move(idle));
  }
  return pack_motion_table(t);
}

std::vector<std::uint8_t> pack_animation(const Animation& a, std::uint32_t extra_flags) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  w.u32(a.id);
  // The position-frame bit comes only from has_position_frames; the caller's copy of that bit in
  // extra_flags is cleared.
  w.u32((extra_flags & ~Animation::kHasPositionFrames) | (a.has_position_frames ? Animation::kHasPositionFrames : 0));
  w.u32(a.num_parts);
  w.u32(a.num_frames);
  // The header gives num_parts and num_frames, but the loops write whatever the vectors hold.
  // Keeping the two in agreement is up to the caller.
  if (a.has_position_frames) {
    for (const auto& f : a.position_frames) f.write(w);
  }
  for (const auto& frame : a.part_frames) (void)frame.write(w);
  return out;
}

// A u32 count, then each key and its motion data in ascending key order.
void write_motion_data_map(ByteWriter& w, const MotionDataMap& map) {
  w.u32(static_cast<std::uint32_t>(map.size()));
  for (const auto& [key, data] : map) {
    w.u32(key);
    write_motion_data(w, data);
  }
}

// Layout: id, default style, style-default pairs, cycles, modifiers, then links as keys that each
// carry a nested motion data map.
std::vector<std::uint8_t> pack_motion_table(const MotionTable& t) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  w.u32(t.id);
  w.u32(t.default_style);
  w.u32(static_cast<std::uint32_t>(t.style_defaults.size()));
  for (const auto& [key, value] : t.style_defaults) {
    w.u32(key);
    w.u32(value);
  }
  write_motion_data_map(w, t.cycles);
  write_motion_data_map(w, t.modifiers);
  w.u32(static_cast<std::uint32_t>(t.links.size()));
  for (const auto& [key, map] : t.links) {
    w.u32(key);
    write_motion_data_map(w, map);
  }
  return out;
}

}  // namespace qm
