// Compressed u32 and smart vector: every form, the limits, and short or damaged input.
#include "dat/encoding.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A value paired with its exact encoded bytes; each pair is checked both in writing and in
// reading.
struct Encoding {
  std::uint32_t value;
  Bytes bytes;
};

class CompressedU32Shortest : public testing::TestWithParam<Encoding> {};

// Comparing the whole output and the final read position means a longer form or a leftover byte
// would fail the case.
TEST_P(CompressedU32Shortest, WritesTheShortestFormAndReadsItBack) {
  const auto& c = GetParam();
  Bytes out;
  ByteWriter w(out);
  ASSERT_TRUE(write_compressed_u32(w, c.value).has_value());
  EXPECT_EQ(out, c.bytes);

  ByteReader r(c.bytes);
  auto v = read_compressed_u32(r);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, c.value);
  EXPECT_EQ(r.position(), c.bytes.size());
}

// Cases sit on both sides of each form boundary, 0x7F/0x80 and 0x3FFF/0x4000, plus the largest
// encodable value 0x3FFFFFFF, which is four FF bytes.
INSTANTIATE_TEST_SUITE_P(Forms, CompressedU32Shortest,
                         testing::Values(Encoding{0, {0x00}}, Encoding{0x7F, {0x7F}}, Encoding{0x80, {0x80, 0x80}},
                                         Encoding{0x3FFF, {0xBF, 0xFF}},
                                         // Four bytes: the high 16 bits first, then the low 16 little-endian.
                                         Encoding{0x4000, {0xC0, 0x00, 0x00, 0x40}},
                                         Encoding{0x12345678, {0xD2, 0x34, 0x78, 0x56}},
                                         Encoding{0x3FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}));

// The reader does not insist on the shortest form: 5 stored in two or in four bytes still decodes
// to 5 and consumes all of its input.
TEST(CompressedU32, ReadsSmallValuesStoredInLongerForms) {
  const std::vector<Bytes> fives = {{0x80, 0x05}, {0xC0, 0x00, 0x05, 0x00}};
  for (const Bytes& in : fives) {
    ByteReader r(in);
    auto v = read_compressed_u32(r);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, 5u);
    EXPECT_EQ(r.position(), in.size());
  }
}

TEST(CompressedU32, RefusesValuesOfThirtyBitsAndMoreWithoutWriting) {
  for (std::uint32_t value : {0x40000000u, 0xFFFFFFFFu}) {
    // The writer starts with three bytes already in it, so the error position reads 0x3 and a size
    // still at 3 shows nothing was appended.
    Bytes out = {0xAA, 0xBB, 0xCC};
    ByteWriter w(out);
    auto status = write_compressed_u32(w, value);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind(), RecordError::Kind::Custom);
    EXPECT_EQ(status.error().to_string(), "u32 value too large for compressed format (>30 bits) at 0x3");
    EXPECT_EQ(out.size(), 3u);
  }
}

TEST(CompressedU32, InputEndingInsideAnyFormFails) {
  // Empty input, a two-byte form with one byte present, and a four-byte form cut after three bytes
  // or after one all end as end of data with no added context.
  const std::vector<Bytes> cases = {{}, {0x81}, {0xC1, 0x22, 0x33}, {0xC1}};
  for (const Bytes& in : cases) {
    ByteReader r(in);
    auto v = read_compressed_u32(r);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(v.error().is_end_of_data());
    EXPECT_TRUE(v.error().contexts().empty());
  }
}

// The trailing 0xEE must stay unread: 9 bytes are consumed for count 2 and two u32 values, and 1
// byte for an empty vector.
TEST(SmartVec, ReadsCountThenValues) {
  const Bytes in = {0x02, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xEE};
  ByteReader r(in);
  auto v = read_smart_vec(r);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(r.position(), 9u);

  const Bytes empty = {0x00, 0xEE};
  ByteReader r2(empty);
  auto e = read_smart_vec(r2);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->empty());
  EXPECT_EQ(r2.position(), 1u);
}

TEST(SmartVec, CountBeyondTheDataFailsWithoutReservingForIt) {
  // 2 values announced, 1 present; then the largest count with a single value behind it, which
  // would ask for 4 GiB if it were reserved as read.
  const std::vector<Bytes> cases = {{0x02, 0x01, 0x00, 0x00, 0x00},
                                    {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}};
  // The bytes FF FF FF FF decode as the count 0x3FFFFFFF, which at 4 bytes per value is the 4 GiB
  // the comment above refers to.
  for (const Bytes& in : cases) {
    ByteReader r(in);
    auto v = read_smart_vec(r);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(v.error().is_end_of_data());
  }
}

}  // namespace
}  // namespace qm
