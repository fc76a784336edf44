// The motion kinematics asset's byte format.
#include "dat/formats/motion_kinematics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The write must report success; the bytes are returned either way.
Bytes write(const MotionKinematics& asset) {
  Bytes out;
  ByteWriter w(out);
  EXPECT_TRUE(asset.write(w).has_value());
  return out;
}

// Magic and version are written low byte first, then two zero counts for setups and tables: 16
// bytes in all.
TEST(MotionKinematics, EmptyAssetIs16Bytes) {
  const MotionKinematics asset;
  EXPECT_EQ(asset.magic, 0x4D4F544Bu);
  EXPECT_EQ(asset.version, 1u);
  EXPECT_EQ(write(asset), (Bytes{0x4B, 0x54, 0x4F, 0x4D, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MotionKinematics, OneSetupOneTableOneCycle) {
  MotionKinematics asset;
  asset.setup_defaults.insert_or_assign(0x02000001, 0x09000001);
  MotionKinematicsTable table(0x09000001, 0x80000001);
  table.cycles.insert_or_assign(0x10, CycleKinematics{Vector3{0, 4, 0}, std::nullopt});
  asset.tables.insert_or_assign(table.id, table);
  const Bytes expected = {
      0x4B, 0x54, 0x4F, 0x4D,  // magic "KTOM"
      0x01, 0x00, 0x00, 0x00,  // version
      0x01, 0x00, 0x00, 0x00,  // setup count
      0x01, 0x00, 0x00, 0x02,  // setup 0x02000001
      0x01, 0x00, 0x00, 0x09,  //   its motion table 0x09000001
      0x01, 0x00, 0x00, 0x00,  // table count
      0x01, 0x00, 0x00, 0x09,  // table id
      0x01, 0x00, 0x00, 0x80,  // default style 0x80000001
      0x01, 0x00, 0x00, 0x00,  // cycle count
      0x10, 0x00, 0x00, 0x00,  // cycle key
      0x01,                    // presence: velocity
      0x00, 0x00, 0x00, 0x00,  // velocity x 0
      0x00, 0x00, 0x80, 0x40,  //          y 4
      0x00, 0x00, 0x00, 0x00,  //          z 0
  };
  // 53 = 4 magic + 4 version + 4 setup count + 8 for the pair + 4 table count + 12 table head + 4
  // key + 1 presence + 12 velocity.
  ASSERT_EQ(expected.size(), 53u);
  EXPECT_EQ(write(asset), expected);
}

// Each cycle is a 4-byte key and a presence byte, plus 12 bytes for each vector: 5, 17, 17 and 29.
TEST(MotionKinematics, CycleRecordSizeFollowsPresence) {
  const struct {
    CycleKinematics cycle;
    std::uint8_t presence;
    std::size_t size;
  } cases[] = {
      {{std::nullopt, std::nullopt}, 0, 5},
      {{Vector3{1, 2, 3}, std::nullopt}, 1, 17},
      {{std::nullopt, Vector3{0, 0, 1}}, 2, 17},
      {{Vector3{1, 2, 3}, Vector3{0, 0, 1}}, 3, 29},
  };
  for (const auto& c : cases) {
    MotionKinematics asset;
    MotionKinematicsTable table(7, 8);
    table.cycles.insert_or_assign(0x41000003, c.cycle);
    asset.tables.insert_or_assign(7, table);
    const Bytes bytes = write(asset);
    // Header 16 (with empty setups), table head 12.
    ASSERT_EQ(bytes.size(), 16 + 12 + c.size);
    // Offset 32 = 16 + 12 + the 4-byte cycle key, so this is the presence byte.
    EXPECT_EQ(bytes[28 + 4], c.presence);
    if (c.cycle.omega) {
      // 1.0f is 0x3F800000, and written low byte first its last byte is 0x3F.
      EXPECT_EQ(bytes.back(), 0x3F);  // last byte of omega z = 1.0f
    }
  }
}

TEST(MotionKinematics, BytesAreInUnsignedKeyOrderWhateverTheInsertionOrder) {
  const auto build = [](bool reversed) {
    MotionKinematics asset;
    std::vector<std::uint32_t> ids = {0x80000000, 0x00000001, 0x09000002};
    if (reversed) std::reverse(ids.begin(), ids.end());
    for (std::uint32_t id : ids) {
      asset.setup_defaults.insert_or_assign(id, id + 1);
      MotionKinematicsTable table(id, 0);
      std::vector<std::uint32_t> keys = {0xFFFF0005u, 0x00000007u};
      if (reversed) std::reverse(keys.begin(), keys.end());
      for (std::uint32_t key : keys) {
        table.cycles.insert_or_assign(key, {});
      }
      asset.tables.insert_or_assign(id, table);
    }
    return asset;
  };
  const Bytes forward = write(build(false));
  EXPECT_EQ(forward, write(build(false)));  // writing does not change the value
  // Setup ids: 1, 0x09000002, 0x80000000.
  EXPECT_EQ(Bytes(forward.begin() + 12, forward.begin() + 16), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(Bytes(forward.begin() + 28, forward.begin() + 32), (Bytes{0, 0, 0, 0x80}));
  // The first table's first cycle key is the smaller one.
  EXPECT_EQ(Bytes(forward.begin() + 52, forward.begin() + 56), (Bytes{7, 0, 0, 0}));

  // Reversed insertion must give the same bytes.
  EXPECT_EQ(forward, write(build(true)));
}

TEST(MotionKinematics, LaterEntryWithTheSameKeyReplaces) {
  // from_entries keeps the last value for a repeated key and sorts by key: the pairs (5, 1) and
  // (2, 9) lose to (5, 3) and (2, 8).
  auto setups = SortedMap<std::uint32_t, std::uint32_t>::from_entries({{5, 1}, {2, 9}, {5, 3}, {2, 8}, {9, 0}});
  EXPECT_EQ(setups.entries(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 8}, {5, 3}, {9, 0}}));
  // Replacing key 5 keeps its place, and the new key 1 goes in ahead of the others.
  setups.insert_or_assign(5, 4);
  setups.insert_or_assign(1, 1);
  EXPECT_EQ(setups.entries(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {2, 8}, {5, 4}, {9, 0}}));
}

}  // namespace
}  // namespace qm
