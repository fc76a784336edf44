// Animations: layout, flag handling, damaged counts and truncation.
#include "dat/formats/animation.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/testing/payload_bytes.h"
#include "dat/formats/motion_samples.h"

namespace qm {
namespace {

using testing::Bytes;
using testing::concat;
using testing::with;
using testing::words;

// IEEE-754 single-precision bit patterns for 0.0, 1.0 and 2.0, so frames can be written as raw
// words.
constexpr std::uint32_t F0 = 0x00000000;
constexpr std::uint32_t F1 = 0x3F800000;
constexpr std::uint32_t F2 = 0x40000000;

// Seven words whose first three are the origin (0, y, 0), as the origin checks below expect,
// followed by 1.0 and three zeros.
Bytes frame_at(std::uint32_t y) { return words({F0, y, F0, F1, F0, F0, F0}); }

// Two parts, two key frames, root motion (0,1,0) then (0,2,0).
Bytes two_frame_animation(std::uint32_t flags) {
  // Position frames are emitted only when flag bit 0 is set, matching the reader's rule.
  const bool positions = (flags & 1) != 0;
  return concat({
      words({0x03000007, flags, 2, 2}),  // id, flags, parts, key frames
      positions ? concat({frame_at(F1), frame_at(F2)}) : Bytes{}, frame_at(F0), frame_at(F0),
      words({0}),                                     // key frame 0: two part frames, no hooks
      frame_at(F1), frame_at(F1), words({1, 17, 0}),  // key frame 1: one empty hook of type 17
  });
}

RecordResult<Animation> read(const Bytes& bytes) {
  ByteReader r(bytes);
  return Animation::read(r);
}

TEST(Animation, ReadsPositionAndPartFrames) {
  // The three trailing bytes must stay unread, and packing the result must give back the input
  // exactly.
  const Bytes bytes = concat({two_frame_animation(1), Bytes{1, 2, 3}});  // trailing bytes ignored
  ByteReader r(bytes);
  auto a = Animation::read(r);
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  EXPECT_EQ(r.position(), bytes.size() - 3);
  EXPECT_EQ(a->id, 0x03000007u);
  EXPECT_TRUE(a->has_position_frames);
  EXPECT_EQ(a->num_parts, 2u);
  EXPECT_EQ(a->num_frames, 2u);
  ASSERT_EQ(a->position_frames.size(), 2u);
  EXPECT_EQ(a->position_frames[0].origin, (Vector3{0, 1, 0}));
  EXPECT_EQ(a->position_frames[1].origin, (Vector3{0, 2, 0}));
  ASSERT_EQ(a->part_frames.size(), 2u);
  EXPECT_EQ(a->part_frames[1].frames.size(), 2u);
  ASSERT_EQ(a->part_frames[1].hooks.size(), 1u);
  EXPECT_EQ(a->part_frames[1].hooks[0].hook_type, 17u);
  EXPECT_EQ(pack_animation(*a), two_frame_animation(1));
}

TEST(Animation, OnlyFlagBitZeroAnnouncesPositionFrames) {
  // 0xFFFFFFFE sets every flag bit except bit 0, so no position frames are written, and the reader
  // must still consume the input to its end.
  for (std::uint32_t flags : {0x0u, 0xFFFFFFFEu}) {
    const Bytes bytes = two_frame_animation(flags);
    ByteReader r(bytes);
    auto a = Animation::read(r);
    ASSERT_TRUE(a.has_value()) << a.error().to_string();
    EXPECT_FALSE(a->has_position_frames);
    EXPECT_TRUE(a->position_frames.empty());
    EXPECT_EQ(a->part_frames.size(), 2u);
    EXPECT_EQ(r.position(), bytes.size());
  }
}

TEST(Animation, HeaderAloneWhenThereAreNoKeyFrames) {
  // Huge part count with no key frames reads nothing further; flags bit 0 makes no difference.
  for (std::uint32_t parts : {0u, 3u, 0xFFFFFFFFu}) {
    // With zero key frames the read stops after the 16 header bytes, so even a part count of
    // 0xFFFFFFFF reads nothing and the trailing word is left.
    const Bytes bytes = words({0x03000001, 1, parts, 0, 0xAAAAAAAA});
    ByteReader r(bytes);
    auto a = Animation::read(r);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(r.position(), 16u);
    EXPECT_TRUE(a->position_frames.empty());
    EXPECT_TRUE(a->part_frames.empty());
  }
}

TEST(Animation, NoPartsMeansHookCountsOnly) {
  // With no parts, each of the three key frames is only a hook list, read back to back.
  const Bytes bytes = words({0x03000001, 0, 0, 3, 0, 1, 4, 2, 0});
  auto a = read(bytes);
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  ASSERT_EQ(a->part_frames.size(), 3u);
  EXPECT_TRUE(a->part_frames[0].hooks.empty());
  EXPECT_EQ(a->part_frames[1].hooks.size(), 1u);
  EXPECT_TRUE(a->part_frames[2].frames.empty());
}

TEST(Animation, DamagedCountsFailAtTheEndOfInput) {
  // Counts of billions against a short payload must neither reserve by the count nor loop by it.
  struct Case {
    std::uint32_t flags, parts, frames;
    std::size_t tail;  // zero bytes after the header
  };
  // Each case gives a damaged count with too little data behind it, including part and frame
  // counts both at 0x10000000 with nothing after the header.
  const Case cases[] = {
      {1, 0, 0xFFFFFFFF, 0},          {1, 0, 0xFFFFFFFF, 4096},         {0, 0, 0xFFFFFFFF, 65536},
      {0, 0xFFFFFFFF, 1, 4096},       {0, 0xFFFFFFFF, 0xFFFFFFFF, 100}, {1, 0xFFFFFFFF, 0xFFFFFFFF, 100},
      {0, 0x10000000, 0x10000000, 0},
  };
  for (const auto& c : cases) {
    const Bytes bytes = concat({words({0x03000001, c.flags, c.parts, c.frames}), Bytes(c.tail, 0)});
    auto a = read(bytes);
    ASSERT_FALSE(a.has_value());
    // Every case must end as end of data rather than an allocation failure or a loop bounded only
    // by the count.
    EXPECT_TRUE(a.error().is_end_of_data()) << a.error().to_string();
  }
}

TEST(Animation, UnsupportedHookFailsTheAnimation) {
  // One key frame with no parts and a single hook of type 30. The whole animation fails, and the
  // message gives the type in hex and the reader's position.
  const Bytes bytes = words({0x03000001, 0, 0, 1, 1, 30, 0});
  auto a = read(bytes);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().to_string(), "Unsupported AnimationHook type: 0x0000001E at 0x1c");
}

std::vector<Bytes> sample_fixtures() {
  // Two hand-built fixtures plus four option sets for each of four seeds, 18 in all.
  std::vector<Bytes> fixtures = {two_frame_animation(1), two_frame_animation(0)};
  const AnimationSampleOptions options[] = {
      {},
      with<AnimationSampleOptions>([&](auto& o) { o.position_frames = false; }),
      with<AnimationSampleOptions>([&](auto& o) {
        o.num_parts = 0;
        o.num_frames = 5;
      }),
      with<AnimationSampleOptions>([&](auto& o) {
        o.zero_sum_positions = true;
        o.max_hooks_per_frame = 4;
      }),
  };
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    for (const auto& o : options) fixtures.push_back(sample_animation(seed, 0x03000100, o));
  }
  return fixtures;
}

TEST(Animation, SamplesRoundTripAndEveryTruncationFails) {
  for (const auto& fixture : sample_fixtures()) {
    // Each fixture must read and then pack back to the same bytes, and every shorter prefix must
    // fail as ending early.
    auto a = read(fixture);
    ASSERT_TRUE(a.has_value()) << a.error().to_string();
    EXPECT_EQ(pack_animation(*a), fixture);
    testing::expect_every_prefix_ends_early(fixture, [](std::span<const std::uint8_t> cut) {
      return read(Bytes(cut.begin(), cut.end()));
    });
  }
}

TEST(Animation, RootMotionReaderAgreesWithTheFullReader) {
  // Whole samples, every prefix of them, an unsupported hook and damaged counts: the short reader
  // succeeds exactly when the full one does, stops where it stops and keeps the same origins.
  std::vector<Bytes> inputs = {words({0x03000001, 0, 0, 1, 1, 30, 0}), words({0x03000001, 1, 0xFFFFFFFF, 1, 0}),
                               words({0x03000001, 0, 0x10000000, 0x10000000})};
  for (const auto& fixture : sample_fixtures()) {
    // Every prefix from empty up to the whole fixture is added, so both readers meet the same cut
    // points.
    for (std::size_t n = 0; n <= fixture.size(); ++n) inputs.emplace_back(fixture.begin(), fixture.begin() + n);
  }
  std::size_t succeeded = 0;
  for (const auto& input : inputs) {
    ByteReader full_reader(input);
    ByteReader short_reader(input);
    auto full = Animation::read(full_reader);
    auto motion = Animation::read_root_motion(short_reader);
    // Agreement on success is asserted first; positions and origins are compared only when both
    // readers succeed.
    ASSERT_EQ(motion.has_value(), full.has_value()) << input.size() << " bytes";
    if (!full) continue;
    ++succeeded;
    EXPECT_EQ(short_reader.position(), full_reader.position());
    EXPECT_EQ(motion->id, full->id);
    std::vector<Vector3> origins;
    for (const Frame& f : full->position_frames) origins.push_back(f.origin);
    EXPECT_EQ(motion->origins, origins);
  }
  // At least as many inputs as there are whole fixtures must succeed, so the comparisons cannot
  // pass vacuously with every input failing.
  EXPECT_GE(succeeded, sample_fixtures().size());
}

}  // namespace
}  // namespace qm
