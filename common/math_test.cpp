// Geometry records: byte layout, bit-exact round trips and the field contexts of short reads.
#include "common/math.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seven distinct floats 1..7, little-endian, so every field's position is visible.
const Bytes kFrameBytes = {
    0x00, 0x00, 0x80, 0x3F,  // origin.x 1.0
    0x00, 0x00, 0x00, 0x40,  // origin.y 2.0
    0x00, 0x00, 0x40, 0x40,  // origin.z 3.0
    0x00, 0x00, 0x80, 0x40,  // orientation.w 4.0
    0x00, 0x00, 0xA0, 0x40,  // orientation.x 5.0
    0x00, 0x00, 0xC0, 0x40,  // orientation.y 6.0
    0x00, 0x00, 0xE0, 0x40,  // orientation.z 7.0
};

// Frame::read must leave the reader exactly at Frame::kSize, with origin first and the orientation
// read w first (4 before 5, 6, 7); writing the parsed frame back must reproduce the input bytes,
// so reading and writing use the same field order.
TEST(Frame, ReadsOriginThenScalarFirstOrientationAndWritesTheSameBytes) {
  ByteReader r(kFrameBytes);
  auto frame = Frame::read(r);
  ASSERT_TRUE(frame.has_value()) << frame.error().to_string();
  EXPECT_EQ(r.position(), Frame::kSize);
  EXPECT_EQ(frame->origin, (Vector3{1, 2, 3}));
  EXPECT_EQ(frame->orientation, (Quaternion{4, 5, 6, 7}));

  Bytes out;
  ByteWriter w(out);
  frame->write(w);
  EXPECT_EQ(out, kFrameBytes);
}

// The bit_cast check shows that reading kept the NaN's payload bits. The write-back check covers
// all three fields, so neither direction may rewrite the bit patterns through float arithmetic or
// canonicalise them.
TEST(Vector3, KeepsNanPayloadsAndNegativeZeroBitForBit) {
  const Bytes in = {
      0x45, 0x23, 0xC1, 0x7F,  // a quiet NaN with payload bits set
      0x00, 0x00, 0x00, 0x80,  // -0.0
      0x01, 0x00, 0x80, 0xFF,  // a signalling-pattern NaN with the sign bit
  };
  ByteReader r(in);
  auto v = Vector3::read(r);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(std::bit_cast<std::uint32_t>(v->x), 0x7FC12345u);
  Bytes out;
  ByteWriter w(out);
  v->write(w);
  EXPECT_EQ(out, in);
}

// `record` selects a reader in read_record; `contexts` lists the expected context strings
// innermost first, as add_context appends them while the error travels outward.
struct ShortReadCase {
  const char* record;
  std::size_t available;  // bytes of the record present before the input ends
  std::vector<std::string> contexts;
};

// Every record reader is reduced to a RecordStatus by dropping its value, so a single test body
// can check all of them; any name that does not match falls through to Frame.
RecordStatus read_record(const std::string& record, ByteReader& r) {
  auto discard = [](auto result) -> RecordStatus {
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
  };
  if (record == "Vector3") return discard(Vector3::read(r));
  if (record == "Quaternion") return discard(Quaternion::read(r));
  if (record == "Plane") return discard(Plane::read(r));
  if (record == "Sphere") return discard(Sphere::read(r));
  return discard(Frame::read(r));
}

class ShortRead : public testing::TestWithParam<ShortReadCase> {};

TEST_P(ShortRead, NamesTheFieldAndEveryEnclosingRecord) {
  const auto& c = GetParam();
  // Every record starts at byte 0 of the frame fixture, so keeping only `available` bytes makes a
  // read fail inside whichever field covers byte `available`; `available` must not exceed the
  // fixture's 28 bytes.
  const Bytes in(kFrameBytes.begin(), kFrameBytes.begin() + static_cast<std::ptrdiff_t>(c.available));
  ByteReader r(in);
  auto result = read_record(c.record, r);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_end_of_data());
  EXPECT_EQ(result.error().message(), "failed to fill whole buffer");
  EXPECT_EQ(result.error().contexts(), c.contexts);
}

// Builds the same text that RecordError::add_context formats, so the expectations follow that
// format.
std::string ctx(const char* field, const char* record) {
  return std::string("While parsing field '") + field + "' in " + record;
}

// Each field here is a 4-byte float, so a case fails in the field starting at or before
// `available`. For example, Sphere with 8 bytes reads center.x from bytes 0–3 and y from bytes
// 4–7, then fails on z, which starts at 8. Sphere with 15 bytes finishes center at byte 12 and
// fails on radius, which has only 3 of its 4 bytes. Nested records add their own context after the
// inner one.
INSTANTIATE_TEST_SUITE_P(
    Records, ShortRead,
    testing::Values(
        ShortReadCase{"Vector3", 0, {ctx("x", "Vector3")}},
        ShortReadCase{"Vector3", 5, {ctx("y", "Vector3")}},
        ShortReadCase{"Vector3", 11, {ctx("z", "Vector3")}},
        ShortReadCase{"Quaternion", 3, {ctx("w", "Quaternion")}},
        ShortReadCase{"Quaternion", 15, {ctx("z", "Quaternion")}},
        ShortReadCase{"Plane", 4, {ctx("y", "Vector3"), ctx("normal", "Plane")}},
        ShortReadCase{"Plane", 12, {ctx("d", "Plane")}},
        ShortReadCase{"Sphere", 8, {ctx("z", "Vector3"), ctx("center", "Sphere")}},
        ShortReadCase{"Sphere", 15, {ctx("radius", "Sphere")}},
        ShortReadCase{"Frame", 0, {ctx("x", "Vector3"), ctx("origin", "Frame")}},
        ShortReadCase{"Frame", 12, {ctx("w", "Quaternion"), ctx("orientation", "Frame")}},
        ShortReadCase{"Frame", 27, {ctx("z", "Quaternion"), ctx("orientation", "Frame")}}));

}  // namespace
}  // namespace qm
