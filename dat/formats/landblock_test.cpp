// Landblock terrain records: field order, grid indexing, padding and short input.
#include "dat/formats/landblock.h"

#include <gtest/gtest.h>

#include "common/testing/payload_bytes.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Terrain word i is 0x1000 + i, height i is i, and the pad byte is 0xEE (padding is not checked).
Bytes sample() {
  Bytes out;
  ByteWriter w(out);
  w.u32(0xA9B4FFFF);
  w.u32(1);
  for (std::uint16_t i = 0; i < 81; ++i) w.u16(static_cast<std::uint16_t>(0x1000 + i));
  for (std::uint8_t i = 0; i < 81; ++i) w.u8(i);
  w.u8(0xEE);
  return out;
}

TEST(Landblock, ReadsTheGridsInStoredOrder) {
  const Bytes bytes = sample();
  ASSERT_EQ(bytes.size(), Landblock::kSize);
  ByteReader r(bytes);
  auto lb = Landblock::read(r);
  ASSERT_TRUE(lb) << lb.error().to_string();
  EXPECT_EQ(r.position(), Landblock::kSize);
  EXPECT_EQ(lb->id, 0xA9B4FFFFu);
  EXPECT_EQ(lb->has_objects, 1u);
  EXPECT_EQ(lb->terrain[0], 0x1000);
  EXPECT_EQ(lb->terrain[80], 0x1000 + 80);
  // x is the major index: (x = 1, y = 0) is the tenth height, (x = 0, y = 8) the ninth.
  EXPECT_EQ(lb->height(1, 0), 9);
  EXPECT_EQ(lb->height(0, 8), 8);
  EXPECT_EQ(lb->height(8, 8), 80);
}

TEST(Landblock, WritesZeroPaddingAndOtherwiseTheSameBytes) {
  Bytes bytes = sample();
  ByteReader r(bytes);
  auto lb = Landblock::read(r);
  ASSERT_TRUE(lb);
  Bytes out;
  ByteWriter w(out);
  lb->write(w);
  bytes.back() = 0;
  EXPECT_EQ(out, bytes);
}

TEST(Landblock, EveryShortRecordFails) {
  const Bytes bytes = sample();
  testing::expect_every_prefix_ends_early(bytes, [](std::span<const std::uint8_t> b) {
    ByteReader r(b);
    return Landblock::read(r);
  });
  ByteReader r(std::span<const std::uint8_t>(bytes).first(Landblock::kSize - 1));
  auto cut = Landblock::read(r);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().to_string().find("While parsing field 'padding' in Landblock"), std::string::npos);
}

}  // namespace
}  // namespace qm
