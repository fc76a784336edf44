// Deterministic sample payloads of setups, animations and motion tables, for tests, demo data,
// benchmarks and fuzz seeds; plus writers for the two formats the product only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/math.h"
#include "common/splitmix64.h"
#include "dat/formats/animation.h"
#include "dat/formats/motion_table.h"

namespace qm {


// Unset counts are drawn from the seed.
struct SetupSampleOptions {
  std::optional<std::uint32_t> part_count;            // default 1..8
  bool parent_indices = true;                         // flags bit 0
  bool default_scales = true;                         // flags bit 1
  std::optional<std::uint32_t> placement_count;       // default 1..3
  std::optional<std::uint32_t> light_count;           // default 0..3
  std::optional<std::uint32_t> default_motion_table;  // absent: stored as 0
  bool other_default_ids = true;                      // default animation, script, sound table, script table
  // Ids the setup names are drawn from these when not empty, else made up with the right prefix.
  std::span<const std::uint32_t> part_pool;          // parts and object-replacement hooks (0x01)
  std::span<const std::uint32_t> animation_pool;     // default animation (0x03)
  std::span<const std::uint32_t> script_pool;        // default script (0x33)
  std::span<const std::uint32_t> sound_table_pool;   // default sound table (0x20)
  std::span<const std::uint32_t> script_table_pool;  // default script table (0x34)
};

struct AnimationSampleOptions {
  std::optional<std::uint32_t> num_parts;   // default 1..6
  std::optional<std::uint32_t> num_frames;  // default 1..12
  bool position_frames = true;
  // Origins in cancelling pairs, so that they add up to exactly (0, 0, 0).
  bool zero_sum_positions = false;
  // Every position frame gets this origin (takes precedence over zero_sum_positions).
  std::optional<Vector3> constant_origin;
  std::uint32_t extra_flags = 0;  // flag bits other than bit 0, dropped by the reader
  std::uint32_t max_hooks_per_frame = 2;
  // Object-replacement hooks name graphics objects (0x01) of this list when it is not empty.
  std::span<const std::uint32_t> replacement_pool;
};

// Cycle keys are distinct; a cycle count beyond the few thousand keys of its kind is capped.
struct MotionTableSampleOptions {
  // Animations that the derived cycles (key low 16 bits 5 or 7, no velocity) play; without any,
  // no derived cycle is made. When given, every other cycle, modifier and link plays them too.
  std::vector<std::uint32_t> animation_ids;
  std::optional<std::uint32_t> default_style;            // default 0x8000003D + 0..11
  std::optional<std::uint32_t> stated_cycles;            // with a velocity, any key; default 1..4
  std::optional<std::uint32_t> derived_cycles;           // default 1..3 when animation_ids is not empty
  std::optional<std::uint32_t> plain_cycles;             // no velocity, low 16 bits neither 5 nor 7; default 0..3
  std::optional<std::uint32_t> anims_per_derived_cycle;  // default 1..3
  std::optional<float> derived_framerate;                // default 10..30 per cycle
  std::optional<std::uint32_t> style_defaults;           // default 0..3
  std::optional<std::uint32_t> modifiers;                // default 0..3
  std::optional<std::uint32_t> links;                    // default 0..3
  // When set, the default style's default substate is Ready, whose cycle plays this with no velocity:
  // what an object does when left alone.
  std::optional<MotionAnim> idle;
};

// The substate a style rests in.
inline constexpr std::uint32_t kReadySubstate = 0x41000003;
// The key of a cycle: (style << 16) | (substate & 0xFFFFFF), in u32.
constexpr std::uint32_t cycle_key(std::uint32_t style, std::uint32_t substate) {
  return style << 16 | (substate & 0xFFFFFFu);
}

std::vector<std::uint8_t> sample_setup_model(std::uint64_t seed, std::uint32_t id,
                                             const SetupSampleOptions& options = {});
std::vector<std::uint8_t> sample_animation(std::uint64_t seed, std::uint32_t id,
                                           const AnimationSampleOptions& options = {});
std::vector<std::uint8_t> sample_motion_table(std::uint64_t seed, std::uint32_t id,
                                              const MotionTableSampleOptions& options = {});

// Writers for the formats the product never rewrites. The payload starts at offset 0 of the
// returned buffer, which the motion data alignment counts from. The animation's flags are
// `extra_flags` with bit 0 set from has_position_frames; a motion data flags byte is its velocity
// and omega presence.
std::vector<std::uint8_t> pack_animation(const Animation& animation, std::uint32_t extra_flags = 0);
std::vector<std::uint8_t> pack_motion_table(const MotionTable& table);
void write_motion_data_map(ByteWriter& w, const MotionDataMap& map);

}  // namespace qm
