// Tests of the profiles' inclusion rules.
#include "dat/manifest.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(StripperManifest, LogicOnly) {
  const auto m = StripperManifest::logic_only();
  // One rule per listed type: 13.
  EXPECT_EQ(m.rules().size(), 13u);
  // A logic-only rule ignores the namespace and the id, so any label and any id are kept when the
  // type is listed.
  EXPECT_TRUE(m.should_keep_entry("anything", 0x01000001, 0x01));
  EXPECT_FALSE(m.should_keep_entry("eor/portal", 0x03000001, 0x03));
  EXPECT_FALSE(m.should_keep_entry("eor/portal", 0x09000001, 0x09));
  // Type 0x00 is not among the listed types.
  EXPECT_FALSE(m.should_keep_entry("eor/portal", 0x00000001, 0x00));
  for (std::uint32_t type : {0xFDu, 0xFEu, 0xFFu, 0x0Du, 0x20u}) EXPECT_TRUE(m.should_keep_entry("eor/cell", 1, type));
}

TEST(StripperManifest, Micro) {
  const auto m = StripperManifest::micro();
  EXPECT_TRUE(m.should_keep_entry("eor/portal", 0x0E000002, 0x0E));
  EXPECT_TRUE(m.should_keep_entry("eor/portal", 0x0E000018, 0));
  EXPECT_FALSE(m.should_keep_entry("eor/cell", 0x0E000002, 0x0E));
  // The label must match in full, so "portal" without its prefix fails.
  EXPECT_FALSE(m.should_keep_entry("portal", 0x0E000002, 0x0E));
  // An id next to a listed one is not kept.
  EXPECT_FALSE(m.should_keep_entry("eor/portal", 0x0E000003, 0x0E));
}

TEST(StripperManifest, BootAroundAnInteriorLandblock) {
  // For 0xA9B4, x is 0xA9 and y is 0xB4, so all nine neighbours lie on the grid.
  const auto m = StripperManifest::boot(0xA9B4);
  const std::uint32_t expected[] = {0xA8B3FFFF, 0xA8B3FFFE, 0xA8B4FFFF, 0xA8B4FFFE, 0xA8B5FFFF, 0xA8B5FFFE,
                                    0xA9B3FFFF, 0xA9B3FFFE, 0xA9B4FFFF, 0xA9B4FFFE, 0xA9B5FFFF, 0xA9B5FFFE,
                                    0xAAB3FFFF, 0xAAB3FFFE, 0xAAB4FFFF, 0xAAB4FFFE, 0xAAB5FFFF, 0xAAB5FFFE};
  // Five micro rules plus two for each of the nine landblocks: 5 + 18 = 23.
  ASSERT_EQ(m.rules().size(), 23u);
  for (std::size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(m.rules()[5 + i].ns, "eor/cell");
    EXPECT_EQ(m.rules()[5 + i].file_id, expected[i]) << i;
  }
  EXPECT_TRUE(m.should_keep_entry("eor/portal", 0x0E000007, 0x0E));
  // Only the ids ending in FFFF and FFFE are kept, so another cell of the same landblock is not.
  EXPECT_FALSE(m.should_keep_entry("eor/cell", 0xA9B40100, 0xFD));
  // y 0xB6 lies two rows away, outside the 3 x 3 square.
  EXPECT_FALSE(m.should_keep_entry("eor/cell", 0xA9B6FFFF, 0xFE));
}

TEST(StripperManifest, BootAtTheEdges) {
  // At either corner only four landblocks lie on the grid: 5 + 8 = 13.
  EXPECT_EQ(StripperManifest::boot(0x0000).rules().size(), 13u);
  EXPECT_EQ(StripperManifest::boot(0xFFFF).rules().size(), 13u);
  // With x 0 and y in range, six landblocks remain: 5 + 12 = 17.
  EXPECT_EQ(StripperManifest::boot(0x00B4).rules().size(), 17u);
  // From the corner (0xFF, 0xFF) the neighbour (0xFE, 0xFE) is still included.
  EXPECT_TRUE(StripperManifest::boot(0xFFFF).should_keep_entry("eor/cell", 0xFEFEFFFE, 0xFF));
}

}  // namespace
}  // namespace qm
