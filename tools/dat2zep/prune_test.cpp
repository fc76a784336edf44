// Tests of the pruning dispatch: which types are rewritten, and that failures keep the bytes as read.
#include "tools/dat2zep/prune.h"

#include <gtest/gtest.h>

#include "common/byte_writer.h"
#include "dat/file_type.h"
#include "dat/formats/cell_samples.h"
#include "dat/formats/env_cell.h"
#include "dat/formats/environment_samples.h"
#include "dat/formats/gfx_samples.h"
#include "dat/formats/motion_samples.h"

namespace qm {
namespace {

// Builds an EnvCell payload field by field, in the order the comments give; its two 16-bit
// surfaces are the part that pruning should remove.
std::vector<std::uint8_t> cell_with_two_surfaces() {
  std::vector<std::uint8_t> bytes;
  ByteWriter w(bytes);
  w.u32(0xA9B40100);  // id
  w.u32(0);           // flags: no stabs, no restriction
  w.u32(0xA9B40100);  // second_id
  // Byte offset 12, which the test checks after pruning.
  w.u8(2);            // surface count
  w.u8(0);            // portal count
  w.u16(0);           // visible-cell count
  // The surfaces occupy offsets 16 to 19: the four bytes that pruning removes.
  w.u16(0x0100);      // surfaces
  w.u16(0x0101);
  w.u16(0x0203);  // environment_id
  w.u16(0x0004);  // cell_structure
  for (int i = 0; i < 7; ++i) w.f32(static_cast<float>(i));  // cell_position
  return bytes;
}

TEST(PrunePayload, EnvironmentCellLosesItsSurfaces) {
  const auto cell = cell_with_two_surfaces();
  PruneResult r = prune_payload(DatFileType::EnvCell, cell);
  ASSERT_TRUE(r.rewritten);
  // Two u16 surfaces are removed, so the payload is 4 bytes shorter.
  ASSERT_EQ(r.bytes.size(), cell.size() - 4);
  EXPECT_EQ(r.bytes[12], 0);  // surface count
  // Bytes 13 to 15, the portal and visible-cell counts, are unchanged.
  EXPECT_TRUE(std::equal(cell.begin() + 13, cell.begin() + 16, r.bytes.begin() + 13));
  // Everything from original offset 20 moves down to offset 16.
  EXPECT_TRUE(std::equal(cell.begin() + 20, cell.end(), r.bytes.begin() + 16));  // environment_id onwards
}

TEST(PrunePayload, EnvironmentThatReadsAsACellStaysAsRead) {
  const auto environment = sample_environment(3);
  ByteReader r(environment);
  // The sample parses as an EnvCell, so only the file type, not a parse failure, can keep it
  // untouched.
  ASSERT_TRUE(EnvCell::unpack(r).has_value());  // what makes it dangerous
  PruneResult out = prune_payload(DatFileType::Environment, environment);
  EXPECT_FALSE(out.rewritten);
  EXPECT_EQ(out.bytes, environment);
}

TEST(PrunePayload, DamagedPayloadsStayAsRead) {
  std::vector<std::vector<std::uint8_t>> payloads = {
      sample_gfx_obj(1, {}),
      sample_setup_model(2, 0x02000001, {}),
      cell_with_two_surfaces(),
  };
  const std::uint32_t types[] = {DatFileType::GfxObj, DatFileType::SetupModel, DatFileType::EnvCell};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // The intact sample must be rewritten first, so the failure below can only come from the cut.
    EXPECT_TRUE(prune_payload(types[i], payloads[i]).rewritten) << i;
    auto cut = payloads[i];
    // Halving truncates each record; the 52-byte cell keeps 26 bytes, ending inside cell_position.
    cut.resize(cut.size() / 2);
    PruneResult r = prune_payload(types[i], cut);
    EXPECT_FALSE(r.rewritten) << i;
    EXPECT_EQ(r.bytes, cut) << i;
  }
}

TEST(PrunePayload, OtherTypesAreNeverParsed) {
  const std::vector<std::uint8_t> noise = {1, 2, 3};
  // None of these is one of the three types that get rewritten, including 0xFE01, which does not
  // fit in a byte; the three noise bytes come back unchanged and not rewritten.
  for (std::uint32_t type : {0u, 3u, 9u, 0x0Eu, 0xFEu, 0xFFu, 0xFE01u}) {
    PruneResult r = prune_payload(type, noise);
    EXPECT_FALSE(r.rewritten);
    EXPECT_EQ(r.bytes, noise);
  }
}

}  // namespace
}  // namespace qm
