// The sample builders keep the promises their options make, reproducibly from the seed.
#include "dat/formats/motion_samples.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dat/formats/setup_model.h"

namespace qm {
namespace {

// Options with a few fields set (designated initializers would warn about the rest).
template <class T, class F>
T with(F&& set) {
  // Default-constructed first, so every field the lambda leaves alone keeps the default the option
  // struct declares, including the counts the builders draw from the seed.
  T options;
  set(options);
  return options;
}

// Parses one record of type T and checks both that it parsed and that the reader stopped exactly
// at the end of the buffer, so a sample with missing or trailing bytes fails here; on a parse
// failure it returns a default T so the caller's later expectations still run.
template <class T>
T parse(const std::vector<std::uint8_t>& bytes) {
  ByteReader r(bytes);
  // SetupModel is read through unpack and every other type through a static read; if constexpr
  // keeps the untaken call from being compiled for the other type.
  auto value = [&] {
    if constexpr (std::is_same_v<T, SetupModel>) {
      return SetupModel::unpack(r);
    } else {
      return T::read(r);
    }
  }();
  EXPECT_TRUE(value.has_value()) << value.error().to_string();
  EXPECT_EQ(r.position(), bytes.size());
  return value ? *value : T{};
}

// The same seed and id must give identical bytes for each of the three builders, and seeds 7 and 8
// must give different bytes.
TEST(MotionSamples, SameSeedSameBytesOtherSeedOtherBytes) {
  EXPECT_EQ(sample_setup_model(7, 0x02000001), sample_setup_model(7, 0x02000001));
  EXPECT_NE(sample_setup_model(7, 0x02000001), sample_setup_model(8, 0x02000001));
  EXPECT_EQ(sample_animation(7, 0x03000001), sample_animation(7, 0x03000001));
  EXPECT_NE(sample_animation(7, 0x03000001), sample_animation(8, 0x03000001));
  EXPECT_EQ(sample_motion_table(7, 0x09000001), sample_motion_table(7, 0x09000001));
  EXPECT_NE(sample_motion_table(7, 0x09000001), sample_motion_table(8, 0x09000001));
}

TEST(MotionSamples, SetupsCoverHookFormsAndHonourOptions) {
  bool short_type5 = false, long_type5 = false, empty_hook = false;
  // Forty seeds are tried because hook forms come from the seed: one seed need not yield a type 5
  // hook with a 4-byte payload, one with a longer payload and a hook with an empty payload, so the
  // three flags are only checked after the loop.
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    const auto s = parse<SetupModel>(sample_setup_model(seed, 0x02000010, with<SetupSampleOptions>([&](auto& o) {
                                                          o.part_count = 3;
                                                          o.light_count = 2;
                                                          o.default_motion_table = 0x09000003;
                                                        })));
    EXPECT_EQ(s.id, 0x02000010u);
    EXPECT_EQ(s.part_ids.size(), 3u);
    // parent_indices defaults to true, so one parent index per part is expected alongside the
    // three parts.
    EXPECT_EQ(s.parent_indices.size(), 3u);
    EXPECT_EQ(s.lights.size(), 2u);
    EXPECT_EQ(s.default_motion_table, 0x09000003u);
    for (const auto& [key, placement] : s.placement_frames) {
      // Each placement frame holds one frame per part, hence 3 for the three parts asked for.
      EXPECT_EQ(placement.frame.frames.size(), 3u);
      for (const auto& hook : placement.frame.hooks) {
        if (hook.hook_type == 5) (hook.payload.size() == 4 ? short_type5 : long_type5) = true;
        if (hook.payload.empty()) empty_hook = true;
      }
    }
  }
  EXPECT_TRUE(short_type5 && long_type5 && empty_hook);
  // With empty options default_motion_table is absent and stored as 0, which the parsed setup is
  // expected to report as no table.
  EXPECT_EQ(parse<SetupModel>(sample_setup_model(1, 0x02000011, {})).default_motion_table, std::nullopt);
}

TEST(MotionSamples, AnimationPositionOptions) {
  const auto zero = parse<Animation>(sample_animation(3, 0x03000002, with<AnimationSampleOptions>([&](auto& o) {
                                                        o.num_frames = 7;
                                                        o.zero_sum_positions = true;
                                                      })));
  ASSERT_EQ(zero.position_frames.size(), 7u);
  // Summed component by component in frame order and compared with EXPECT_EQ, so the cancelling
  // pairs must give exactly zero, not merely a small value.
  Vector3 sum;
  for (const auto& f : zero.position_frames) {
    sum.x += f.origin.x;
    sum.y += f.origin.y;
    sum.z += f.origin.z;
  }
  EXPECT_EQ(sum, Vector3{});
  // A non-zero first origin shows the zero sum is not met by leaving every origin at zero.
  EXPECT_NE(zero.position_frames[0].origin, Vector3{});

  const auto none = parse<Animation>(sample_animation(3, 0x03000002, with<AnimationSampleOptions>([&](auto& o) {
                                                        o.num_frames = 4;
                                                        o.position_frames = false;
                                                      })));
  EXPECT_TRUE(none.position_frames.empty());
  // Turning position frames off still leaves one part frame per requested frame.
  EXPECT_EQ(none.part_frames.size(), 4u);

  const auto constant = parse<Animation>(sample_animation(3, 0x03000002, with<AnimationSampleOptions>([&](auto& o) {
                                                            o.num_frames = 2;
                                                            o.constant_origin = Vector3{0, 1, 0};
                                                          })));
  EXPECT_EQ(constant.position_frames[1].origin, (Vector3{0, 1, 0}));
}

// Seven cycles are 2 stated, 3 derived and 2 plain; each key is sorted into a kind the way the
// options define them: a velocity makes it stated, else low 16 bits of 5 or 7 make it derived,
// else plain.
TEST(MotionSamples, MotionTableCycleKinds) {
  const std::vector<std::uint32_t> anims = {0x03000011, 0x03000012};
  const auto t = parse<MotionTable>(sample_motion_table(5, 0x09000004, with<MotionTableSampleOptions>([&](auto& o) {
                                                          o.animation_ids = anims;
                                                          o.stated_cycles = 2;
                                                          o.derived_cycles = 3;
                                                          o.plain_cycles = 2;
                                                          o.derived_framerate = 30.0f;
                                                        })));
  EXPECT_EQ(t.id, 0x09000004u);
  ASSERT_EQ(t.cycles.size(), 7u);
  int stated = 0, derived = 0, plain = 0;
  for (const auto& [key, d] : t.cycles) {
    const std::uint32_t motion = key & 0xFFFF;
    if (d.velocity) {
      ++stated;
    } else if (motion == 5 || motion == 7) {
      ++derived;
      ASSERT_FALSE(d.anims.empty());
      EXPECT_EQ(d.anims[0].framerate, 30.0f);
      // Every anim of a derived cycle must name one of the given ids.
      for (const auto& a : d.anims) EXPECT_NE(std::find(anims.begin(), anims.end(), a.anim_id), anims.end());
    } else {
      ++plain;
    }
  }
  EXPECT_EQ(stated, 2);
  EXPECT_EQ(derived, 3);
  EXPECT_EQ(plain, 2);

  // Without animation_ids no derived cycle is made and plain_cycles is 0, so only stated cycles
  // remain and each must carry a velocity.
  const auto no_ids = parse<MotionTable>(
      sample_motion_table(5, 0x09000004, with<MotionTableSampleOptions>([&](auto& o) { o.plain_cycles = 0; })));
  for (const auto& [key, d] : no_ids.cycles) EXPECT_TRUE(d.velocity.has_value());
}

TEST(MotionSamples, LargeCycleCountsEnd) {
  const auto big = parse<MotionTable>(sample_motion_table(9, 0x09000009, with<MotionTableSampleOptions>([](auto& o) {
    o.animation_ids = {0x03000001};
    o.stated_cycles = 0;
    o.plain_cycles = 0;
    o.derived_cycles = 1000;
  })));
  // 1000 derived cycles fit within the available keys, so the exact count is met when the other
  // kinds are 0.
  EXPECT_EQ(big.cycles.size(), 1000u);
  // More derived cycles than keys ending in 5 or 7 exist in the sampled styles: capped, not stuck.
  const auto capped = parse<MotionTable>(sample_motion_table(9, 0x09000009, with<MotionTableSampleOptions>([](auto& o) {
    o.animation_ids = {0x03000001};
    o.derived_cycles = 100000;
  })));
  // Stated and plain counts are left to the seed here, so only bounds are checked: more than 1000,
  // showing the count is not cut short early, and fewer than the 100000 asked for.
  EXPECT_GT(capped.cycles.size(), 1000u);
  EXPECT_LT(capped.cycles.size(), 100000u);
}

}  // namespace
}  // namespace qm
