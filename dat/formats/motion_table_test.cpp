// Motion tables: layout, payload-relative alignment, flags, repeated keys and truncation.
#include "dat/formats/motion_table.h"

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

// Bit patterns of the floats 1, 4 and 30, as the expectations below read them back.
constexpr std::uint32_t F1 = 0x3F800000;
constexpr std::uint32_t F4 = 0x40800000;
constexpr std::uint32_t F30 = 0x41F00000;

// Reads from offset 0 of its own buffer, so alignment counts from the start of these bytes.
RecordResult<MotionTable> read(const Bytes& bytes) {
  ByteReader r(bytes);
  return MotionTable::read(r);
}

TEST(MotionTable, EmptyTableIs24Bytes) {
  // Id, default style, then four zero counts for style defaults, cycles, modifiers and links:
  // exactly six words.
  const Bytes bytes = words({0x09000001, 0x8000003D, 0, 0, 0, 0});
  ByteReader r(bytes);
  auto t = MotionTable::read(r);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(r.position(), 24u);
  EXPECT_EQ(t->id, 0x09000001u);
  EXPECT_EQ(t->default_style, 0x8000003Du);
  EXPECT_TRUE(t->cycles.empty() && t->modifiers.empty() && t->links.empty() && t->style_defaults.empty());
}

TEST(MotionTable, ReadsEverySection) {
  // The cycle key sits at 24, its header at 28..30, so the 0xEE at 31 is passed over and the anim
  // starts at 32; the link entry's header ends at 94 and its 0xEE at 95 steps to 96.
  const Bytes bytes = concat({
      words({0x09000002, 0x8000003D,      // id, default style
             1, 0x8000003D, 0x41000003,   // one style default
             1, 0x45000005}),             // cycles: count, key at offset 24
      Bytes{1, 0x20, 0x03, 0xEE},         // one anim, bitfield, velocity+omega, one byte passed over
      words({0x03000010, 0, 0xFFFFFFFF, F30,  // anim id, low, high (-1), frame rate 30
             0, F4, 0,                        // velocity (0, 4, 0)
             0, 0, F1,                        // omega (0, 0, 1)
             0,                               // modifiers
             1, 0x45000003,                   // one link with key 0x45000003; its map's count at 84
             1, 0x41000007}),                 // one entry, key at 88
      Bytes{0, 0, 0, 0xEE},               // no anims, flags 0, one byte passed over to 96
      Bytes{0xBB, 0xBB},                  // trailing bytes ignored
  });
  ByteReader r(bytes);
  auto t = MotionTable::read(r);
  ASSERT_TRUE(t.has_value()) << t.error().to_string();
  // Stopping two bytes short of the end shows the trailing 0xBB bytes are never read.
  EXPECT_EQ(r.position(), bytes.size() - 2);
  EXPECT_EQ(*t->style_defaults.find(0x8000003D), 0x41000003u);
  const MotionData* cycle = t->cycles.find(0x45000005);
  ASSERT_NE(cycle, nullptr);
  ASSERT_EQ(cycle->anims.size(), 1u);
  // The high frame word 0xFFFFFFFF is read as a signed i32, giving -1.
  EXPECT_EQ(cycle->anims[0], (MotionAnim{0x03000010, 0, -1, 30.0f}));
  EXPECT_EQ(cycle->bitfield, 0x20);
  EXPECT_EQ(cycle->flags, 3);
  EXPECT_EQ(cycle->velocity, (Vector3{0, 4, 0}));
  EXPECT_EQ(cycle->omega, (Vector3{0, 0, 1}));
  ASSERT_EQ(t->links.size(), 1u);
  const MotionDataMap* link = t->links.find(0x45000003);
  ASSERT_NE(link, nullptr);
  ASSERT_NE(link->find(0x41000007), nullptr);
  EXPECT_TRUE(link->find(0x41000007)->anims.empty());
}

// With lead L the header ends at L + 11: L = 0 gives 11, so one byte is skipped to 12; L = 1 gives
// 12, none; L = 2 gives 13, three; L = 3 gives 14, two.
TEST(MotionTable, AlignmentCountsFromThePayloadStart) {
  // A map read at offset `lead`: count, key at lead + 4, header, then the step to a multiple of 4.
  const struct {
    std::size_t lead;
    std::size_t skipped;
  } cases[] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lead);
    Bytes bytes(c.lead, 0xCC);
    const Bytes body = concat({words({1, 0x44000007}), Bytes{1, 0, 0}, Bytes(c.skipped, 0xEE),
                               words({0x03000001, 1, 2, F30})});
    bytes.insert(bytes.end(), body.begin(), body.end());
    ByteReader r(bytes);
    // Seeking past the lead bytes makes alignment count from the buffer start, not from the map's
    // own start.
    r.seek(c.lead);
    auto map = parse_motion_data_map(r);
    ASSERT_TRUE(map.has_value()) << map.error().to_string();
    EXPECT_EQ(r.position(), bytes.size());
    const MotionData* d = map->find(0x44000007);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->anims.size(), 1u);
    EXPECT_EQ(d->anims[0], (MotionAnim{0x03000001, 1, 2, 30.0f}));
  }
}

TEST(MotionTable, AlignmentMayStepPastTheEnd) {
  // The last entry's header ends the payload: the step passes the end without failing...
  const Bytes map_only = concat({words({1, 0x41000003}), Bytes{0, 0, 0}});
  ByteReader r(map_only);
  auto map = parse_motion_data_map(r);
  ASSERT_TRUE(map.has_value()) << map.error().to_string();
  EXPECT_EQ(r.position(), 12u);
  // ...and the next read fails.
  EXPECT_TRUE(r.u32().error().is_end_of_data());
}

TEST(MotionTable, FlagsByteSelectsVelocityAndOmega) {
  const struct {
    std::uint8_t flags;
    bool velocity, omega;
    std::uint8_t kept;
  } cases[] = {{0xFF, true, true, 3}, {0xFC, false, false, 0}, {0x01, true, false, 1}, {0x06, false, true, 2}};
  for (const auto& c : cases) {
    // The trailing 0 is the byte passed over: the header ends at 11 and alignment steps to 12.
    Bytes bytes = concat({words({1, 0x41000003}), Bytes{0, 0, c.flags, 0}});
    if (c.velocity) bytes = concat({bytes, words({F1, F1, F1})});
    if (c.omega) bytes = concat({bytes, words({F4, F4, F4})});
    ByteReader r(bytes);
    auto map = parse_motion_data_map(r);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(r.position(), bytes.size());
    const MotionData& d = *map->find(0x41000003);
    EXPECT_EQ(d.flags, c.kept);
    EXPECT_EQ(d.velocity.has_value(), c.velocity);
    EXPECT_EQ(d.omega.has_value(), c.omega);
    if (c.omega) {
      EXPECT_EQ(d.omega->x, 4.0f);
    }
  }
}

TEST(MotionTable, RepeatedKeyKeepsTheLastAndKeysAreUnsigned) {
  // Keys 0x80000000, 1, 0x80000000 again (with one anim). Every key starts on a multiple of 4, so
  // one byte is passed over after each header.
  const Bytes bytes = concat({
      words({3}),
      words({0x80000000}), Bytes{0, 1, 0, 0},
      words({1}), Bytes{0, 2, 0, 0},
      words({0x80000000}), Bytes{1, 3, 0, 0}, words({0x03000009, 0, 0, F30}),
  });
  ByteReader r(bytes);
  auto map = parse_motion_data_map(r);
  ASSERT_TRUE(map.has_value()) << map.error().to_string();
  // Three entries with two distinct keys leave two.
  ASSERT_EQ(map->size(), 2u);
  // 1 sorts before 0x80000000, so keys compare as unsigned rather than signed.
  EXPECT_EQ(map->entries()[0].first, 1u);
  EXPECT_EQ(map->entries()[1].first, 0x80000000u);
  // Bitfield 3 and one anim come from the last of the repeated entries.
  EXPECT_EQ(map->entries()[1].second.bitfield, 3);
  EXPECT_EQ(map->entries()[1].second.anims.size(), 1u);
}

TEST(MotionTable, CutVelocityNamesTheVector) {
  // No style defaults, one cycle with key 5 and flags 1, then only two of the velocity's three
  // floats, so reading stops at z.
  const Bytes bytes = concat({words({0x09000001, 0, 0, 1, 5}), Bytes{0, 0, 1, 0}, words({F1, F1})});
  auto t = read(bytes);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().contexts(), std::vector<std::string>{"While parsing field 'z' in Vector3"});
}

// The empty table plus four option sets over four seeds, 17 fixtures in all; each must read, pack
// back to identical bytes and fail on every shorter prefix.
TEST(MotionTable, SamplesRoundTripAndEveryTruncationFails) {
  std::vector<Bytes> fixtures = {words({0x09000001, 0x8000003D, 0, 0, 0, 0})};
  const MotionTableSampleOptions options[] = {
      {},
      with<MotionTableSampleOptions>([&](auto& o) { o.animation_ids = {0x03000001, 0x03000002}; }),
      with<MotionTableSampleOptions>([&](auto& o) {
        o.animation_ids = {0x03000005};
        o.stated_cycles = 0;
        o.derived_cycles = 4;
        o.plain_cycles = 0;
        o.links = 0;
      }),
      with<MotionTableSampleOptions>([&](auto& o) { o.style_defaults = 3; o.modifiers = 3; o.links = 3; }),
  };
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    for (const auto& o : options) fixtures.push_back(sample_motion_table(seed, 0x09000100, o));
  }
  for (const auto& fixture : fixtures) {
    auto t = read(fixture);
    ASSERT_TRUE(t.has_value()) << t.error().to_string();
    EXPECT_EQ(pack_motion_table(*t), fixture);
    testing::expect_every_prefix_ends_early(fixture, [](std::span<const std::uint8_t> cut) {
      // Each prefix is copied into a fresh buffer, so it starts at offset 0 and alignment counts
      // from there, as in the full read.
      return read(Bytes(cut.begin(), cut.end()));
    });
  }
}

}  // namespace
}  // namespace qm
