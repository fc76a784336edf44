// Tests of file id classification by DAT kind.
#include "dat/file_type.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The special id is crossed with every kind, then both edges of several prefix ranges are probed,
// for example 0x19 classified and 0x1A not, and 0x42 classified and 0x43 not.
TEST(DatFileType, ClassifiesIdsByKind) {
  struct Case {
    std::uint32_t id;
    DatKind kind;
    std::uint32_t expected;
  };
  // A cell DAT ignores the prefix: 0x01000001 is an EnvCell there but GfxObj under Unknown. A
  // portal DAT ignores the low half, so 0xA9B4FFFF gives 0 there although it is a landblock in a
  // cell DAT.
  const Case cases[] = {
      {0xFFFF0001, DatKind::Portal, 0xFE01}, {0xFFFF0001, DatKind::Cell, 0xFE01},
      {0xFFFF0001, DatKind::Other, 0xFE01},  {0xFFFF0001, DatKind::Unknown, 0xFE01},
      {0x01000001, DatKind::Portal, 1},      {0x07000010, DatKind::Portal, 6},
      {0x0B000001, DatKind::Portal, 0},      {0x78000000, DatKind::Portal, 0x78},
      {0x00000005, DatKind::Portal, 0},      {0xA9B4FFFF, DatKind::Portal, 0},
      {0x0D000001, DatKind::Portal, 0x0D},   {0x19000001, DatKind::Portal, 0x19},
      {0x1A000001, DatKind::Portal, 0},      {0x27000001, DatKind::Portal, 0x27},
      {0x28000001, DatKind::Portal, 0},      {0x34000001, DatKind::Portal, 0x34},
      {0x35000001, DatKind::Portal, 0},      {0x39000001, DatKind::Portal, 0x39},
      {0x42000001, DatKind::Portal, 0x42},   {0x43000001, DatKind::Portal, 0},
      {0x07000010, DatKind::Other, 6},       {0x0B000001, DatKind::Other, 0},
      {0xA9B4FFFF, DatKind::Cell, 0xFE},     {0xA9B4FFFE, DatKind::Cell, 0xFF},
      {0xA9B40100, DatKind::Cell, 0xFD},     {0xA9B40000, DatKind::Cell, 0},
      {0x01000001, DatKind::Cell, 0xFD},     {0xA9B4FFFD, DatKind::Cell, 0xFD},
      {0x0100FFFF, DatKind::Unknown, 0xFE},  {0x0100FFFE, DatKind::Unknown, 0xFF},
      {0x01000001, DatKind::Unknown, 1},     {0xA9B40100, DatKind::Unknown, 0xFD},
      {0xA9B40000, DatKind::Unknown, 0},
  };
  for (const auto& c : cases) {
    // Streaming the id and kind makes a failing row identifiable.
    EXPECT_EQ(DatFileType::from_id_in_dat(c.id, c.kind), c.expected)
        << std::hex << c.id << " kind " << static_cast<int>(c.kind);
  }
}

TEST(DatKind, FromHeader) {
  // A zero magic fails even with portal sizes, and the right magic with a mismatched dataset gives
  // Other.
  EXPECT_EQ(dat_kind_from_header(0x5442, 1024, 1), DatKind::Portal);
  EXPECT_EQ(dat_kind_from_header(0x5442, 256, 2), DatKind::Cell);
  EXPECT_EQ(dat_kind_from_header(0x5442, 1024, 2), DatKind::Other);
  EXPECT_EQ(dat_kind_from_header(0, 1024, 1), DatKind::Unknown);
}

}  // namespace
}  // namespace qm
