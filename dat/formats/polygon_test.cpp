// Polygons: which UV index lists a record carries, and exact round trips.
#include "dat/formats/polygon.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A single case: the flags byte and sides_type fed into the record, and which of the two UV lists
// it should then carry.
struct UvListCase {
  std::uint8_t uv_flags;
  std::int32_t sides_type;
  bool pos;  // pos_uv_indices stored
  bool neg;  // neg_uv_indices stored
};

class PolygonUvLists : public testing::TestWithParam<UvListCase> {};

// Builds a two-point polygon that carries only the announced lists, followed by one stray byte.
// Checks that the reader stops at the record's end and that writing reproduces the record's bytes
// exactly.
TEST_P(PolygonUvLists, ReadsExactlyTheListsTheFlagsAndSidesAnnounce) {
  const auto& c = GetParam();
  // sides_type is written from its low byte alone, which is enough for the case values 0, 1 and 2.
  Bytes in = {
      0x02,                                 // point_count
      c.uv_flags,                           // uv_flags
      static_cast<std::uint8_t>(c.sides_type), 0x00, 0x00, 0x00,  // sides_type
      0x03, 0x00,                           // pos_surface 3
      0xFF, 0xFF,                           // neg_surface -1
      0x01, 0x00, 0xFF, 0xFF,               // vertex_ids 1, -1
  };
  if (c.pos) in.insert(in.end(), {0x0A, 0x0B});
  if (c.neg) in.insert(in.end(), {0x0C, 0x0D});
  const std::size_t record_size = in.size();
  // The stray 0xEE byte shows that the reader consumes exactly record_size bytes and does not run
  // on into what follows.
  in.push_back(0xEE);  // not part of the record

  ByteReader r(in);
  auto p = Polygon::read(r);
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  EXPECT_EQ(r.position(), record_size);
  EXPECT_EQ(p->pos_surface, 3);
  EXPECT_EQ(p->neg_surface, -1);
  EXPECT_EQ(p->vertex_ids, (std::vector<std::int16_t>{1, -1}));
  EXPECT_EQ(p->pos_uv_indices, (c.pos ? Bytes{0x0A, 0x0B} : Bytes{}));
  EXPECT_EQ(p->neg_uv_indices, (c.neg ? Bytes{0x0C, 0x0D} : Bytes{}));

  Bytes out;
  ByteWriter w(out);
  p->write(w);
  EXPECT_EQ(out, Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(record_size)));
}

// The negative list needs both sides_type 2 and bit 0x08 clear. For example, {0x00, 1} carries
// only the positive list, and {0x04, 1} carries none.
INSTANTIATE_TEST_SUITE_P(FlagsAndSides, PolygonUvLists,
                         testing::Values(UvListCase{0x00, 0, true, false}, UvListCase{0x00, 1, true, false},
                                         UvListCase{0x00, 2, true, true},
                                         // Bit 0x04 drops the positive list only.
                                         UvListCase{0x04, 2, false, true}, UvListCase{0x04, 1, false, false},
                                         // Bit 0x08 drops the negative list only.
                                         UvListCase{0x08, 2, true, false}, UvListCase{0x0C, 2, false, false},
                                         // Other bits are carried and change nothing.
                                         UvListCase{0xF3, 2, true, true}));

// Flags 0 and sides_type 2 would allow both lists, yet with point_count 0 nothing past the ten
// fixed bytes is read.
TEST(Polygon, WithoutPointsIsTheTenFixedBytes) {
  const Bytes in = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0xEE};
  ByteReader r(in);
  auto p = Polygon::read(r);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(r.position(), 10u);
  EXPECT_TRUE(p->vertex_ids.empty() && p->pos_uv_indices.empty() && p->neg_uv_indices.empty());
}

// The full record is 18 bytes: 10 fixed, 4 for two ids, and 2 for each UV list. Every shorter
// prefix must fail as end of data, and Polygon::read adds no field context because it reads with
// QM_TRY throughout.
TEST(Polygon, EndingInsideAnyListFailsWithoutContext) {
  const Bytes full = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x02, 0x00, 0x0A, 0x0B, 0x0C, 0x0D};
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes in(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    ByteReader r(in);
    auto p = Polygon::read(r);
    ASSERT_FALSE(p.has_value()) << n;
    EXPECT_TRUE(p.error().is_end_of_data());
    EXPECT_TRUE(p.error().contexts().empty());
  }
}

}  // namespace
}  // namespace qm
