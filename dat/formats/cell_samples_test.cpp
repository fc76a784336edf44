// Sample environment cells: reproducible, valid in every option combination, counts clamped.
#include "dat/formats/cell_samples.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads one cell from the start of the buffer; bytes after the cell are left unread and do not
// make it fail.
RecordResult<EnvCell> unpack(const Bytes& in) {
  ByteReader r(in);
  return EnvCell::unpack(r);
}

TEST(CellSamples, SameSeedSameBytesOtherSeedOtherBytes) {
  EXPECT_EQ(sample_env_cell(9), sample_env_cell(9));
  EXPECT_NE(sample_env_cell(9), sample_env_cell(10));
}

TEST(CellSamples, OptionsShapeTheCellAndItRepacksToTheSameBytes) {
  CellSampleOptions o;
  o.id = 0x01D90105;
  o.surface_count = 1000;  // clamped to 255
  o.portal_count = 300;    // clamped to 255
  o.visible_cell_count = 40;
  o.stab_count = 20;
  o.restriction = true;
  o.extra_flags = 0x01;
  const Bytes bytes = sample_env_cell(4, o);
  auto cell = unpack(bytes);
  ASSERT_TRUE(cell.has_value()) << cell.error().to_string();
  EXPECT_EQ(cell->id, 0x01D90105u);
  // 0x0B is kHasStabs 0x02 plus kHasRestriction 0x08 plus the extra flag 0x01.
  EXPECT_EQ(cell->flags, 0x0Bu);
  EXPECT_EQ(cell->surfaces.size(), 255u);
  EXPECT_EQ(cell->cell_portals.size(), 255u);
  EXPECT_EQ(cell->visible_cells.size(), 40u);
  EXPECT_EQ(cell->stabs.size(), 20u);
  EXPECT_TRUE(cell->restriction_id.has_value());

  Bytes out;
  ByteWriter w(out);
  ASSERT_TRUE(cell->pack(w).has_value());
  // Repacking gives the sample's exact bytes, so the counts stored in the sample match the list
  // lengths read back.
  EXPECT_EQ(out, bytes);

  CellSampleOptions plain;
  plain.stabs = false;
  auto no_stabs = unpack(sample_env_cell(4, plain));
  ASSERT_TRUE(no_stabs.has_value());
  // With stabs off, the sample leaves the stab bit clear, so unpack reads no stab count.
  EXPECT_EQ(no_stabs->flags & EnvCell::kHasStabs, 0u);
  EXPECT_TRUE(no_stabs->stabs.empty());
}

TEST(CellSamples, TruncatedPayloadsFailToUnpack) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const Bytes bytes = truncated_env_cell(seed);
    // Each truncated sample is strictly shorter than the full sample from the same seed, and
    // unpack must fail on it.
    EXPECT_LT(bytes.size(), sample_env_cell(seed).size());
    EXPECT_FALSE(unpack(bytes).has_value()) << seed;
  }
}

}  // namespace
}  // namespace qm
